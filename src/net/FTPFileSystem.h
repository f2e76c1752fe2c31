#pragma once

#include "kit/FileSystem.h"
#include "kit/FileSystemError.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A failed libcurl request: its result code and the sentence the user sees
// (usually the server's own reply text).
class FTPFailure : public DescribedError {
public:
    FTPFailure(quint32 code, QString message);

    quint32 code() const { return m_code; }
    const QString& message() const { return m_message; }
    QString description() const override { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    quint32 m_code;
    QString m_message;
    QByteArray m_utf8;
};

// The file system of an FTP or FTPS site, over libcurl. Blocking and
// thread-safe: each call takes an easy handle from a pool (so a handle keeps its
// logged-in control connection for the next call) and concurrent calls use
// handles of their own. A stop ends a call with CancellationError, never with
// an FTPFailure.
class FTPFileSystem final : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(FTPFileSystem)
public:
    enum class Security {
        none,
        explicitTLS, // AUTH TLS on the control connection; "ftp" URLs
        implicitTLS, // TLS from the first byte; "ftps" URLs
    };

    struct Options {
        QString host; // an IPv6 address without brackets
        int port = 21;
        QString user;
        QString password;
        Security security = Security::none;
        bool passive = true;
        // FTPS: "sha256//" + base64 SHA-256 of the certificate's public key. With a
        // pin, chain and host-name checks are off and the pin takes their place.
        std::optional<QString> pinnedKey;
    };

    explicit FTPFileSystem(Options options);
    ~FTPFileSystem() override;

    const Options& options() const { return m_options; }

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // One listing with the given command ("MLSD", "LIST -a" or "LIST"), no fallback.
    QList<FileEntry> list(const QString& path, const QString& command, std::stop_token stop = {});
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;

    // The folder the server puts the user in after login; the login check.
    QString homeDirectory(std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    // Empties the pool of idle handles, which ends their connections.
    void close() override;

    // The listing command that last worked, once one has.
    std::optional<QString> listCommand() const;
    qsizetype idleHandles() const;

    // Request URL of a path: root-relative ("/%2F…"), folders end in "/".
    static QString url(const Options& options, const QString& path, bool folder);
    // The sentence for a failed request: fixed texts for some codes, else the
    // newest negative server reply, else libcurl's detail.
    static QString readable(const Options& options, quint32 code, const QStringList& replies,
        const QString& errorDetail);
    // Throws the sentence for settings this libcurl cannot serve (active mode
    // over TLS before libcurl 8), before anything is sent.
    static void checkSupported(const Options& options);
    // SITE CHMOD digits: the low twelve bits in octal, at least three digits.
    static QString modeText(quint32 mode);

private:
    struct Handle;
    struct Exchange;

    template <typename Body>
    auto run(const std::stop_token& stop, Body&& body);
    template <typename Configure>
    void perform(Handle& handle, Exchange& exchange, const QString& url, const QStringList& quote,
        Configure&& configure);
    void command(const QStringList& commands, const std::stop_token& stop);
    std::optional<qint64> size(const QString& path, const std::stop_token& stop);

    std::unique_ptr<Handle> takeHandle();
    void returnHandle(std::unique_ptr<Handle> handle);

    const Options m_options;
    mutable std::mutex m_idleMutex;
    std::vector<std::unique_ptr<Handle>> m_idle;
    mutable std::mutex m_listCommandMutex;
    std::optional<QString> m_listCommand;
    mutable std::mutex m_homeMutex;
    std::optional<QString> m_home;
};
