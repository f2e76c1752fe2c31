#pragma once

#include "kit/FileSystem.h"
#include "net/SSHSession.h"

#include <QCoreApplication>
#include <QString>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class SFTPClient;

// The login material of an SSH site: a password, or a private-key file (the
// path as the user entered it, "~" allowed) with its passphrase when one is saved.
struct SFTPLogin {
    struct Password {
        QString password;
    };
    struct KeyFile {
        QString path;
        std::optional<QString> passphrase;
    };
    std::variant<Password, KeyFile> value;

    static SFTPLogin password(QString password) { return {Password {std::move(password)}}; }
    static SFTPLogin keyFile(QString path, std::optional<QString> passphrase = std::nullopt)
    {
        return {KeyFile {std::move(path), std::move(passphrase)}};
    }
};

// The remote file system of an SFTP site: every browsing call is one SFTP
// request; transfers keep up to 32 requests in flight per open remote file
// and spread large files over several SFTP channels of the connection.
class SFTPFileSystem : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(SFTPFileSystem)
public:
    // Takes over the connected client and its SFTP channel. host and user only
    // word error messages.
    SFTPFileSystem(std::shared_ptr<SSHSession> client, std::unique_ptr<SFTPClient> sftp, QString host, QString user);
    ~SFTPFileSystem() override;

    // The login for user: a password, or an OpenSSH-format Ed25519 or RSA key
    // read (and decrypted) from its file. Throws FileSystemError with the
    // sentence the user sees; reads no network.
    static SSHAuthentication authentication(const QString& user, const SFTPLogin& login);

    // The one wording of SSH, SFTP and connection failures for the user. A
    // FileSystemError or a local file error passes unchanged, and so does a
    // cancellation (it is no failure).
    static std::exception_ptr readable(std::exception_ptr error, const QString& host, const QString& user,
        bool hostKeyRejected);

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    QString homeDirectory(std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    void close() override;

    // Requests kept in flight per open remote file, and the sizes asked for.
    static constexpr int requestsInFlight = 32;
    static constexpr quint32 readSize = 32768;
    static constexpr quint32 writeSize = 32000;
    // Files at least this large spread over up to `lanes` SFTP channels.
    static constexpr qint64 spreadThreshold = 4 * 1024 * 1024;
    static constexpr int lanes = 4;

private:
    [[noreturn]] void fail(std::exception_ptr error) const;
    std::vector<std::shared_ptr<SFTPClient>> transferClients(qint64 bytes, std::stop_token stop);

    std::shared_ptr<SSHSession> m_client;
    std::shared_ptr<SFTPClient> m_sftp;
    QString m_host;
    QString m_user;

    std::mutex m_extraMutex;
    std::vector<std::shared_ptr<SFTPClient>> m_extra;
    bool m_extraTried = false;
};
