#pragma once

#include <QString>

// The freedesktop Trash as seen from outside: finding what a delete put there.
namespace Trash {

// Removes from the Trash the item that was moved there from the absolute path
// (its file and its .trashinfo), looking in the home Trash and in the Trash at
// the top of the path's mount. Only items whose recorded original path is
// exactly this one are touched. True when one was found and removed.
bool removeTrashed(const QString& originalPath);

}
