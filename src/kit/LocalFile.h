#pragma once

#include "kit/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// A local file opened for a transfer: the one reader and writer of the local
// side of every protocol. Every failure is a LocalFileError that names the
// file, as the platform words it. One thread at a time.
class LocalFile {
public:
    enum class Mode {
        read,
        // Writes to an existing file, or creates it; nothing is cut.
        write,
        // Creates an empty file, replacing an existing one.
        replace,
    };

    LocalFile(const QString& path, Mode mode);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // The length of a regular file at path; nothing when there is none.
    static std::optional<qint64> sizeAt(const QString& path);

    const QString& path() const { return m_path; }
    qint64 size() const;
    // Permission bits (mode & 07777).
    quint32 permissions() const;
    void seek(qint64 offset);
    qint64 position() const;
    // Sets the length; a longer file is cut, a shorter one padded with zeros.
    void truncate(qint64 length);
    // Up to max bytes; 0 at the end of the file.
    qsizetype read(char* into, qsizetype max);
    // Up to length bytes from offset, fewer at the end of the file; the
    // position stays where it was.
    QByteArray readAt(qint64 offset, qsizetype length);
    void write(const char* data, qsizetype size);
    // Closes and reports a failure of the close.
    void close();

private:
    QString m_path;
    int m_fd = -1;
};

// Reads `length` bytes of the other side's file from `offset`; fewer when that
// file ends first.
using RangeReader = std::function<QByteArray(qint64 offset, qint64 length)>;

// The resume rule of RemoteFileSystem (kit/FileSystem.h) on the local side.
namespace ResumeSample {

// Bytes compared at each end of the kept part.
constexpr qint64 sampleBytes = 64 * 1024;

// Whether the first bytes and the `before` bytes just before `point` of the
// local file are the same as the other side's.
bool matches(const QString& localPath, qint64 point, const RangeReader& other, qint64 before = sampleBytes);

}

// The local end of a download. It keeps the part of the local file that the
// resume rule allows and touches the file only when the first byte arrives or
// the download ends well, so a refused download leaves it as it was; a failed
// or cancelled one keeps what it wrote.
class DownloadTarget {
public:
    // Reports at once the bytes of `offset` that are not there locally.
    DownloadTarget(QString path, qint64 offset, ProgressCallback progress);
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    const QString& path() const { return m_path; }
    // Where the remote bytes continue.
    qint64 start() const { return m_start; }
    // The end of what the file holds now: start() and the bytes written.
    qint64 position() const { return m_start + m_written; }
    // Keeps the local part only when the remote file holds at least start()
    // bytes that match the local ones; otherwise starts over. remoteSize:
    // when known.
    void checkAgainst(std::optional<qint64> remoteSize, const RangeReader& remote);
    // Throws away what was kept or written and takes those bytes back.
    void startOver();
    // The next remote bytes; reports them.
    void write(const char* data, qsizetype size);
    void write(QByteArrayView data) { write(data.data(), data.size()); }
    // The download ended well: the file holds exactly what arrived.
    void finish();

private:
    void open();

    QString m_path;
    ProgressCallback m_progress;
    qint64 m_start = 0;
    qint64 m_written = 0;
    std::optional<LocalFile> m_file;
};

// The local start of an upload, opened for reading, and the resume rule for
// the remote part it continues.
class UploadSource {
public:
    UploadSource(const QString& path, qint64 offset, ProgressCallback progress);
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    LocalFile& file() { return m_file; }
    const ProgressCallback& progress() const { return m_progress; }
    qint64 size() const { return m_size; }
    // Where the local bytes continue; the file is positioned there.
    qint64 start() const { return m_start; }
    bool resumes() const { return m_start > 0; }
    // Continues only from what the remote file really holds (remoteSize:
    // nothing when there is none) and only when it matches the local bytes,
    // `before` of them compared before the continuation point; otherwise
    // starts over.
    void checkAgainst(std::optional<qint64> remoteSize, const RangeReader& remote,
        qint64 before = ResumeSample::sampleBytes);
    // The whole file again: takes back the bytes counted for the kept part
    // and those sent since (`sent`).
    void startOver(qint64 sent = 0);
    // After a resumed upload: whether the remote file now matches the local one.
    bool arrivedWhole(const RangeReader& remote);

private:
    LocalFile m_file;
    ProgressCallback m_progress;
    qint64 m_size = 0;
    qint64 m_start = 0;
};
