/*
 * Does the local side of transfers with POSIX calls. LocalFile wraps one descriptor;
 * DownloadTarget and UploadSource build on it to settle how much of an interrupted transfer is
 * kept. Each starts from the wanted offset, and checkAgainst, called before any bytes move, may
 * lower it after ResumeSample::matches has compared samples of both sides. Progress is a running
 * difference: the offset is taken as already counted by the receiver, so negative reports take
 * back what turns out not to be kept.
 */
#include "kit/LocalFile.h"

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
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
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
    // A directory opens for reading without an error, so it is caught here instead of at the first
    // read. The destructor does not run when a constructor throws, hence the close by hand.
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

std::optional<qint64> LocalFile::sizeAt(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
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

qint64 LocalFile::position() const
{
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    if (at < 0)
        throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
    return qint64(at);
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
        // A short read is passed on as it is; only an interrupted call is repeated.
        const ssize_t n = ::read(m_fd, into, size_t(max));
        if (n >= 0)
            return qsizetype(n);
        if (errno != EINTR)
            throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
    }
}

QByteArray LocalFile::readAt(qint64 offset, qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype done = 0;
    // pread may return less than asked before the end of the file, so this goes on until the
    // length is reached or a read gives 0.
    while (done < length) {
        const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw LocalFileError(errno, LocalFileError::Operation::Read, m_path);
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

void LocalFile::write(const char* data, qsizetype size)
{
    // write may take only part: if 60 of 100 bytes go out, the pointer moves on by 60 and the loop
    // sends the other 40.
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
    // The member is cleared before the close, so neither a second close() nor the destructor can
    // close a number that another thread may have been given meanwhile.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw LocalFileError(errno, LocalFileError::Operation::Write, m_path);
}

// --- the resume rule ------------------------------------------------------------

namespace ResumeSample {

bool matches(const QString& localPath, qint64 point, const RangeReader& other, qint64 before)
{
    if (point <= 0)
        return true;
    LocalFile local(localPath, LocalFile::Mode::read);
    // With the default sample of 65536 and point 200000, the ranges are 0 to 65536 and 134464 to
    // 200000. At point 100000 the second starts at 65536, so nothing is compared twice; at 50000
    // the first covers everything and the second is empty.
    const qint64 head = std::min(point, sampleBytes);
    const qint64 tail = std::max(head, point - before);
    for (const auto& [offset, length] : {std::pair {qint64(0), head}, std::pair {tail, point - tail}}) {
        if (length <= 0)
            continue;
        // The length check matters when both sides end early: their equally short answers would
        // otherwise pass as a match.
        const QByteArray mine = local.readAt(offset, qsizetype(length));
        if (mine.size() != length || other(offset, length) != mine)
            return false;
    }
    return true;
}

} // namespace ResumeSample

DownloadTarget::DownloadTarget(QString path, qint64 offset, ProgressCallback progress)
    : m_path(std::move(path))
    , m_progress(std::move(progress))
{
    // Offset 1000 with 600 bytes on disk gives a start of 600 and a report of -400; a missing file
    // gives 0 and -1000.
    if (offset > 0)
        m_start = std::min(offset, LocalFile::sizeAt(m_path).value_or(0));
    if (m_progress && offset > m_start)
        m_progress(m_start - offset);
}

void DownloadTarget::checkAgainst(std::optional<qint64> remoteSize, const RangeReader& remote)
{
    if (m_start == 0)
        return;
    // An unknown remote size does not refuse the kept part by itself; the samples then decide.
    if ((remoteSize && *remoteSize < m_start) || !ResumeSample::matches(m_path, m_start, remote))
        startOver();
}

void DownloadTarget::startOver()
{
    // Summed before both counters are cleared, as the report at the end needs the old total.
    const qint64 counted = m_start + m_written;
    m_start = 0;
    m_written = 0;
    // The file is open only once something was written. Truncating does not move the position, so
    // without the seek the next write would leave a gap of zeros at the front.
    if (m_file) {
        m_file->truncate(0);
        m_file->seek(0);
    }
    if (m_progress && counted > 0)
        m_progress(-counted);
}

void DownloadTarget::open()
{
    m_file.emplace(m_path, LocalFile::Mode::write);
    // Cut only when needed: on ext4 a cut to 0 makes close() flush the whole
    // file, which slows every fresh download.
    if (m_file->size() != m_start)
        m_file->truncate(m_start);
    m_file->seek(m_start);
}

void DownloadTarget::write(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    if (!m_file)
        open();
    m_file->write(data, size);
    m_written += size;
    if (m_progress)
        m_progress(size);
}

void DownloadTarget::finish()
{
    // A download that brought no bytes still has to create the file or cut it to the kept length.
    if (!m_file)
        open();
    m_file->close();
}

// m_size is read from m_file, so m_file must stay declared before it: members are initialised in
// order of declaration.
UploadSource::UploadSource(const QString& path, qint64 offset, ProgressCallback progress)
    : m_file(path, LocalFile::Mode::read)
    , m_progress(std::move(progress))
    , m_size(m_file.size())
    , m_start(std::max<qint64>(offset, 0))
{
}

void UploadSource::checkAgainst(std::optional<qint64> remoteSize, const RangeReader& remote, qint64 before)
{
    if (m_start == 0)
        return;
    // Offset 1000 with 700 bytes on the remote side keeps 700 and reports -300.
    const qint64 kept = std::min(m_start, remoteSize.value_or(0));
    // A remote part longer than the offset cannot be cut on every protocol,
    // and a local file shorter than the kept part has nothing to continue.
    if (!remoteSize || *remoteSize > m_start || m_size < kept) {
        // m_start is still the full offset here, so startOver takes all of it back.
        startOver();
        return;
    }
    if (m_progress && kept < m_start)
        m_progress(kept - m_start);
    // Must be lowered before the comparison: if that fails, startOver reports -700 on top of the
    // -300, which makes the full 1000.
    m_start = kept;
    if (!ResumeSample::matches(m_file.path(), m_start, remote, before))
        startOver();
    // Right in both cases, since startOver has set m_start to 0.
    m_file.seek(m_start);
}

void UploadSource::startOver(qint64 sent)
{
    // 700 kept bytes and 200 sent since give a report of -900.
    const qint64 counted = m_start + sent;
    m_start = 0;
    m_file.seek(0);
    if (m_progress && counted > 0)
        m_progress(-counted);
}

bool UploadSource::arrivedWhole(const RangeReader& remote)
{
    return ResumeSample::matches(m_file.path(), m_start, remote);
}
