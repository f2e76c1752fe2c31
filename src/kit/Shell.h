#pragma once

#include <QString>

#include <optional>

// Fragments of POSIX shell command lines. Every outside text goes in single
// quotes, so nothing in it is expanded or run.
namespace Shell {

// 'text', each ' written as '\''.
QString quote(const QString& text);
// quote() of the path, with "./" before a path that begins with "-" so no
// command takes it for an option.
QString path(const QString& path);
// Prints the remote file from byte offset on.
QString tailFrom(const QString& path, qint64 offset);
// Prints at most length bytes of the remote file from byte offset on.
QString readRange(const QString& path, qint64 offset, qint64 length);
// Appends exactly count bytes of standard input to the remote file.
QString appendBytes(const QString& path, qint64 count);

// The command line an SSH server hands the account's login shell for a sh
// script. Login shells read quotes their own ways (fish takes \' inside single
// quotes as a quote, tcsh ends them at a line feed and has no VAR=value
// command), so the line holds only what sh, bash, dash, zsh, ksh, csh, tcsh
// and fish read alike: a fixed sh with a fixed program in quotes free of
// quotes, backslashes, "!" and line feeds, and the script as words of
// letters, digits and _./,:+=- (every other byte as 0 and three octal
// digits), which that program joins with backslashes and decodes.
QString loginCommand(const QString& script);
// How much of loginCommand()'s line a piece of script takes.
qsizetype loginCommandLength(const QString& piece);

}

// The control line of the SCP protocol for one file: "C<mode> <size> <name>\n".
namespace SCPMessage {

struct FileLine {
    quint32 mode = 0;
    qint64 size = 0;
    QString name;

    bool operator==(const FileLine&) const = default;
};

// Mode as four octal digits (mode & 07777); a newline in the name becomes "?".
QString fileLine(quint32 mode, qint64 size, const QString& name);
// A received line without its newline; nothing when it is no file line.
std::optional<FileLine> parseFileLine(const QString& line);

}
