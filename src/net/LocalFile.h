#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A local file opened for a transfer. Every failure is a LocalFileError that
// names the file, as the platform words it.
class LocalFile {
public:
    enum class Mode {
        read,
        // Writes to an existing file, or creates it.
        write,
        // Creates an empty file, replacing an existing one.
        replace,
    };

    LocalFile(const QString& path, Mode mode);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    static bool exists(const QString& path);

    qint64 size() const;
    // Permission bits (mode & 07777).
    quint32 permissions() const;
    void seek(qint64 offset);
    void seekToEnd();
    // Sets the length; a longer file is cut, a shorter one padded with zeros.
    void truncate(qint64 length);
    // Up to max bytes; 0 at the end of the file.
    qsizetype read(char* into, qsizetype max);
    void write(const char* data, qsizetype size);
    // Closes and reports a failure of the close.
    void close();

private:
    QString m_path;
    int m_fd = -1;
};
