#include "kit/FileSystemError.h"

#include "kit/FileEntry.h"

#include <cerrno>
#include <cstring>

QString quotedName(const QString& path)
{
    return QStringLiteral("“") + RemotePath::name(path) + QStringLiteral("”");
}

QString DescribedError::textOf(const std::exception_ptr& error)
{
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return textOf(e);
        } catch (...) {
            // Not an exception class: nothing to show but the generic sentence.
        }
    }
    return tr("The operation couldn’t be completed.");
}

QString DescribedError::textOf(const std::exception& error)
{
    if (const auto* described = dynamic_cast<const DescribedError*>(&error))
        return described->description();
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? tr("The operation couldn’t be completed.") : text;
}

FileSystemError::FileSystemError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

FileSystemError FileSystemError::notFound(const QString& path)
{
    return FileSystemError(tr("“%1” doesn’t exist.").arg(RemotePath::name(path)));
}

FileSystemError FileSystemError::exists(const QString& path)
{
    return FileSystemError(tr("“%1” already exists.").arg(RemotePath::name(path)));
}

FileSystemError FileSystemError::heldOtherwise(const QString& path, qint64 held, qint64 size)
{
    return FileSystemError(
        tr("The server holds %1 bytes of “%2”, but the file has %3.").arg(held).arg(RemotePath::name(path)).arg(size));
}

FileSystemError FileSystemError::brokenListing(const QString& path)
{
    return FileSystemError(
        tr("The server’s listing of “%1” is broken off or malformed, so Velmora didn’t use it.").arg(path));
}

void FileSystemError::setMessage(QString message)
{
    m_message = std::move(message);
    m_utf8 = m_message.toUtf8();
}

namespace {

QString reasonFor(int code)
{
    switch (code) {
    case ENOENT: return LocalFileError::tr("there is no such file");
    case EEXIST: return LocalFileError::tr("an item with the same name already exists");
    case EACCES:
    case EPERM: return LocalFileError::tr("you don’t have permission to access it");
    case ENOSPC:
    case EDQUOT: return LocalFileError::tr("there isn’t enough space");
    case ENOTDIR: return LocalFileError::tr("a part of its path isn’t a folder");
    case EISDIR: return LocalFileError::tr("it is a folder");
    case ENOTEMPTY: return LocalFileError::tr("the folder isn’t empty");
    case EROFS: return LocalFileError::tr("the volume is read-only");
    case EXDEV: return LocalFileError::tr("it is on another volume");
    case ENAMETOOLONG: return LocalFileError::tr("its name is too long");
    case EIO: return LocalFileError::tr("of an input/output error");
    default: return QString::fromLocal8Bit(std::strerror(code));
    }
}

} // namespace

LocalFileError::LocalFileError(int code, Operation operation, const QString& path, const QString& other)
    : m_code(code)
{
    const QString name = quotedName(path);
    const QString reason = reasonFor(code);
    switch (operation) {
    case Operation::Read:
        m_message = tr("The file %1 couldn’t be read because %2.").arg(name, reason);
        break;
    case Operation::Write:
        m_message = tr("The file %1 couldn’t be saved because %2.").arg(name, reason);
        break;
    case Operation::Open:
        m_message = tr("The file %1 couldn’t be opened because %2.").arg(name, reason);
        break;
    case Operation::Create:
        m_message = tr("%1 couldn’t be created because %2.").arg(name, reason);
        break;
    case Operation::Move:
        m_message = tr("%1 couldn’t be moved to %2 because %3.").arg(name, quotedName(other), reason);
        break;
    case Operation::Delete:
        m_message = tr("%1 couldn’t be moved to the Trash because %2.").arg(name, reason);
        break;
    case Operation::List:
        m_message = tr("The folder %1 couldn’t be opened because %2.").arg(name, reason);
        break;
    }
    m_utf8 = m_message.toUtf8();
}
