#include "net/LocalFile.h"

#include "kit/FileSystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LocalFile::LocalFile(const QString& path, Mode mode)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::read: flags |= O_RDONLY; break;
    case Mode::write: flags |= O_WRONLY | O_CREAT; break;
    case Mode::replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    do {
        m_fd = ::open(name.constData(), flags, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        throw LocalFileError(errno, mode == Mode::read ? LocalFileError::Operation::Open : LocalFileError::Operation::Create, path);
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw LocalFileError(EISDIR, LocalFileError::Operation::Open, path);
    }
}

LocalFile::~LocalFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LocalFile::exists(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

qint64 LocalFile::size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
    return qint64(st.st_size);
}

quint32 LocalFile::permissions() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
    return quint32(st.st_mode) & 07777u;
}

void LocalFile::seek(qint64 offset)
{
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0)
        throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
}

void LocalFile::seekToEnd()
{
    if (::lseek(m_fd, 0, SEEK_END) < 0)
        throw LocalFileError(errno, LocalFileError::Operation::Write, m_path);
}

void LocalFile::truncate(qint64 length)
{
    int rc;
    do {
        rc = ::ftruncate(m_fd, off_t(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw LocalFileError(errno, LocalFileError::Operation::Write, m_path);
}

qsizetype LocalFile::read(char* into, qsizetype max)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, into, size_t(max));
        if (n >= 0)
            return qsizetype(n);
        if (errno != EINTR)
            throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
    }
}

void LocalFile::write(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw LocalFileError(errno, LocalFileError::Operation::Write, m_path);
        }
        data += n;
        size -= n;
    }
}

void LocalFile::close()
{
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw LocalFileError(errno, LocalFileError::Operation::Write, m_path);
}
