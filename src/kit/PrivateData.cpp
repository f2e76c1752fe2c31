/*
 * Creates, reads and replaces files that only their owner may use. Writing first makes the missing
 * folders, then fills a temporary file that takes the target's place on commit. Reading gives the
 * complete text or nothing.
 */
#include "kit/PrivateData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateData {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

}

void makeFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    // Whatever stands at the path ends the recursion, and an existing folder keeps its mode.
    if (::stat(native.constData(), &st) == 0)
        return;
    const QString parent = QFileInfo(clean).path();
    // The root is its own parent; without this test the recursion could go on forever.
    if (parent != clean)
        makeFolder(parent);
    ::mkdir(native.constData(), folderMode);
}

void tighten(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is left alone. A folder at 0755 becomes
    // 0700.
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 07700);
}

void createFile(const QString& path)
{
    // O_EXCL makes the call fail when the name is taken, so existing contents are kept.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd >= 0)
        ::close(fd);
}

std::optional<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() can return the bytes read before a failure; partial text must not pass for the
    // whole file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless: a stateful decoder keeps a cut-off sequence at the end for
    // more input and reports no error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool write(const QString& path, const QByteArray& bytes)
{
    makeFolder(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file is renamed into place with its mode.
    if (::fchmod(file.handle(), fileMode) != 0) {
        file.cancelWriting();
        return false;
    }
    file.write(bytes);
    // commit() also fails after an earlier write error, so the result of write() needs no check of
    // its own.
    return file.commit();
}

}
