#pragma once

#include <QString>

// Working folders at fixed paths in a shared place (/tmp) that the self-test
// and the demo data empty and make again. Anyone may have put something at such
// a path first, so the path is walked without following a symbolic link at any
// step, only a real folder owned by this user is ever emptied, and what is made
// is private to the user.
namespace PrivateFolder {

// Removes the folder at the absolute path with everything in it and makes it
// again, empty, with mode 0700 (missing parents too, with the same mode).
// False, with nothing removed, when a component of the path is a symbolic
// link, not a folder, or a folder of another user (root's excepted above it).
bool recreate(const QString& path);

// Removes the folder with everything in it under the same rules. True when
// nothing is left at the path.
bool remove(const QString& path);

}
