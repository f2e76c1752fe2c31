#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's own data (the store, the known hosts, the trusted certificates):
// kept as ~/.ssh is, in folders only the owner can enter and files only the
// owner can read, whatever the umask.
namespace PrivateData {

// Makes the folder and any missing folder above it; those it makes are 0700.
// Failures show later, when a file in it cannot be written.
void makeFolder(const QString& path);
// Takes group and other access away from an existing folder.
void tighten(const QString& path);
// Creates an empty file (0600) when nothing stands at the path yet.
void createFile(const QString& path);
// The whole file as UTF-8 text; nothing when it is missing, unreadable or not
// valid UTF-8 (a sequence cut off at the end included).
std::optional<QString> readText(const QString& path);
// Replaces the file atomically with the bytes, as a 0600 file; the folder is
// made as by makeFolder. False when that failed.
bool write(const QString& path, const QByteArray& bytes);

}
