#include "net/SFTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/ListingParser.h"
#include "net/LocalFile.h"
#include "net/OpenSSHKey.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"

#include <libssh/libssh.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <chrono>
#include <deque>

#include <pwd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a failed or cancelled transfer waits for its requests still in
// flight before it closes the remote file (a dead connection never answers).
constexpr auto drainTime = std::chrono::seconds(5);

QString expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString who = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (who.isEmpty())
        return QDir::homePath() + rest;
    const passwd* entry = ::getpwnam(QFile::encodeName(who).constData());
    if (!entry)
        return path;
    return QFile::decodeName(entry->pw_dir) + rest;
}

RawListingItem rawItem(const QString& filename, const QString& longname, const SFTPClient::Attributes& a)
{
    RawListingItem item;
    item.filename = filename;
    item.longname = longname;
    item.mode = a.permissions;
    item.size = a.size;
    if (a.modificationTime)
        item.modified = QDateTime::fromSecsSinceEpoch(qint64(*a.modificationTime), Qt::UTC);
    return item;
}

struct Lane {
    std::shared_ptr<SFTPClient> client;
    QByteArray handle;
    int inFlight = 0;
};

// Waits a bounded time for the requests still in flight, then closes the
// remote handles; every failure is ignored. Servers handle one file's requests
// in order, so the close comes after the last of them.
void abandon(const std::vector<SFTPClient::ReplyPtr>& inFlight, const std::vector<Lane>& lanes)
{
    const auto deadline = Clock::now() + drainTime;
    for (const auto& reply : inFlight)
        reply->waitUntil(deadline);
    std::vector<SFTPClient::ReplyPtr> closes;
    for (const Lane& lane : lanes)
        if (!lane.handle.isEmpty())
            closes.push_back(lane.client->sendClose(lane.handle));
    for (const auto& reply : closes)
        reply->waitUntil(deadline);
}

int leastBusy(const std::vector<Lane>& lanes)
{
    int best = -1;
    for (int i = 0; i < int(lanes.size()); ++i) {
        if (lanes[i].handle.isEmpty() || lanes[i].inFlight >= SFTPFileSystem::requestsInFlight)
            continue;
        if (best < 0 || lanes[i].inFlight < lanes[best].inFlight)
            best = i;
    }
    return best;
}

// Opens the same remote file on the extra lanes; a lane that fails is left out.
void openExtraLanes(std::vector<Lane>& lanes, const std::vector<std::shared_ptr<SFTPClient>>& clients,
    const QString& path, quint32 flags, std::stop_token stop)
{
    std::vector<SFTPClient::ReplyPtr> opens;
    for (size_t i = 1; i < clients.size(); ++i)
        opens.push_back(clients[i]->sendOpen(path, flags));
    for (size_t i = 0; i < opens.size(); ++i) {
        Lane lane {clients[i + 1], {}, 0};
        try {
            lane.handle = opens[i]->handle(stop);
        } catch (const CancellationError&) {
            lanes.push_back(std::move(lane));
            throw;
        } catch (...) {
        }
        lanes.push_back(std::move(lane));
    }
}

} // namespace

SFTPFileSystem::SFTPFileSystem(std::shared_ptr<SSHSession> client, std::unique_ptr<SFTPClient> sftp, QString host,
    QString user)
    : m_client(std::move(client))
    , m_sftp(std::move(sftp))
    , m_host(std::move(host))
    , m_user(std::move(user))
{
}

SFTPFileSystem::~SFTPFileSystem()
{
    close();
}

// --- login and error wording ------------------------------------------------

SSHAuthentication SFTPFileSystem::authentication(const QString& user, const SFTPLogin& login)
{
    if (const auto* password = std::get_if<SFTPLogin::Password>(&login.value))
        return {user, password->password};

    const auto& keyFile = std::get<SFTPLogin::KeyFile>(login.value);
    const QString cannotRead = tr("Velmora can’t read the key file “%1”.").arg(RemotePath::name(keyFile.path));
    QFile file(expandTilde(keyFile.path));
    // A key file is a few kilobytes; anything far larger is no key.
    constexpr qint64 limit = 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(cannotRead);
    const QByteArray text = file.read(limit + 1);
    if (text.size() > limit || file.error() != QFileDevice::NoError)
        throw FileSystemError(cannotRead);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = utf8.decode(text);
    if (utf8.hasError() || text.contains('\0'))
        throw FileSystemError(cannotRead);

    const FileSystemError notUsable(
        tr("The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong."));
    const auto header = OpenSSHKey::readHeader(text);
    if (!header)
        throw notUsable;
    enum ssh_keytypes_e expected = SSH_KEYTYPE_UNKNOWN;
    if (header->keyType == QLatin1String("ssh-ed25519"))
        expected = SSH_KEYTYPE_ED25519;
    else if (header->keyType == QLatin1String("ssh-rsa"))
        expected = SSH_KEYTYPE_RSA;
    else
        throw notUsable;

    const QByteArray passphrase = keyFile.passphrase.value_or(QString()).toUtf8();
    if (header->encrypted && passphrase.isEmpty())
        throw FileSystemError(tr("The key file needs its passphrase. Add it in the site’s settings."));

    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(
        text.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr, &key);
    SSHKey owned(key, [](ssh_key_struct* k) { ssh_key_free(k); });
    if (rc != SSH_OK || !key || ssh_key_type(key) != expected || !ssh_key_is_private(key))
        throw notUsable;
    return {user, owned};
}

std::exception_ptr SFTPFileSystem::readable(std::exception_ptr error, const QString& host, const QString& user,
    bool hostKeyRejected)
{
    auto sentence = [](const QString& text) { return std::make_exception_ptr(FileSystemError(text)); };
    if (hostKeyRejected)
        return sentence(tr("You didn’t trust the server’s host key, so Velmora didn’t connect."));
    if (!error)
        return sentence(tr("The connection to %1 failed (%2).").arg(host, QString()));

    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return error;
    } catch (const SSHError& e) {
        switch (e.kind()) {
        case SSHError::Kind::authenticationFailed:
            return sentence(tr("The server didn’t accept the login for %1@%2.").arg(user, host));
        case SSHError::Kind::sftpStatus:
            return sentence(e.description());
        case SSHError::Kind::connectTimeout:
            return sentence(tr("%1 didn’t answer.").arg(host));
        case SSHError::Kind::connectionRefused:
            return sentence(tr("%1 refused the connection.").arg(host));
        case SSHError::Kind::unknownHost:
            return sentence(tr("Velmora can’t find the server “%1”.").arg(host));
        case SSHError::Kind::other:
            description = e.description();
            break;
        }
    } catch (const DescribedError&) {
        // Finished sentences, the local file system's included.
        return error;
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = tr("unknown error");
    }
    if (description.contains(QLatin1String("connectTimeout")))
        return sentence(tr("%1 didn’t answer.").arg(host));
    if (description.contains(QLatin1String("connectionRefused")) || description.contains(QLatin1String("Connection refused")))
        return sentence(tr("%1 refused the connection.").arg(host));
    if (description.contains(QLatin1String("unknownHost")) || description.contains(QLatin1String("nodename nor servname")))
        return sentence(tr("Velmora can’t find the server “%1”.").arg(host));
    return sentence(tr("The connection to %1 failed (%2).").arg(host, description));
}

void SFTPFileSystem::fail(std::exception_ptr error) const
{
    std::rethrow_exception(readable(error, m_host, m_user, false));
}

// --- browsing -------------------------------------------------------------

QList<FileEntry> SFTPFileSystem::list(const QString& path, std::stop_token stop)
{
    try {
        const auto names = m_sftp->listDirectory(path, stop);
        QList<RawListingItem> items;
        items.reserve(names.size());
        for (const auto& name : names)
            items.append(rawItem(name.filename, name.longname, name.attributes));
        return ListingParser::entries(path, items);
    } catch (...) {
        fail(std::current_exception());
    }
}

std::optional<FileEntry> SFTPFileSystem::stat(const QString& path, std::stop_token stop)
{
    try {
        const auto attributes = m_sftp->stat(path, stop);
        const auto entries = ListingParser::entries(RemotePath::parent(path),
            {rawItem(RemotePath::name(path), QString(), attributes)}, ListingParser::Names::stat);
        if (entries.isEmpty())
            return std::nullopt;
        FileEntry entry = entries.first();
        entry.path = path;
        return entry;
    } catch (const SSHError& e) {
        if (e.kind() == SSHError::Kind::sftpStatus && e.statusCode() == SFTPStatus::noSuchFile)
            return std::nullopt;
        fail(std::current_exception());
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    try {
        m_sftp->rename(from, to, stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    try {
        m_sftp->makeDirectory(path, stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

QString SFTPFileSystem::homeDirectory(std::stop_token stop)
{
    try {
        return m_sftp->realPath(QStringLiteral("."), stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    try {
        m_sftp->remove(path, stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    try {
        m_sftp->removeDirectory(path, stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    try {
        m_sftp->setPermissions(path, mode & 07777u, stop);
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::close()
{
    std::vector<std::shared_ptr<SFTPClient>> extra;
    {
        std::lock_guard lock(m_extraMutex);
        extra.swap(m_extra);
        m_extraTried = true;
    }
    for (auto& client : extra)
        client->close();
    if (m_sftp)
        m_sftp->close();
    if (m_client)
        m_client->close();
}

// --- transfers --------------------------------------------------------------

std::vector<std::shared_ptr<SFTPClient>> SFTPFileSystem::transferClients(qint64 bytes, std::stop_token stop)
{
    std::vector<std::shared_ptr<SFTPClient>> clients {m_sftp};
    if (bytes < spreadThreshold)
        return clients;
    std::lock_guard lock(m_extraMutex);
    if (!m_extraTried) {
        // Each channel's receive window is fixed, so a long round trip needs
        // several channels to keep a fast link busy.
        while (int(m_extra.size()) < lanes - 1) {
            try {
                m_extra.push_back(SFTPClient::open(*m_client, stop));
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                break;
            }
        }
        m_extraTried = true;
    }
    for (const auto& client : m_extra)
        if (client->isOpen())
            clients.push_back(client);
    return clients;
}

void SFTPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    quint64 from = quint64(std::max<qint64>(offset, 0));
    std::vector<Lane> lanes;
    std::optional<quint64> remoteSize;
    try {
        auto opened = m_sftp->sendOpen(remotePath, SFTPClient::read);
        auto sized = m_sftp->sendStat(remotePath);
        lanes.push_back({m_sftp, opened->handle(stop), 0});
        try {
            remoteSize = sized->attributes(stop).size;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
    } catch (...) {
        if (!lanes.empty())
            abandon({}, lanes);
        fail(std::current_exception());
    }

    struct Read {
        quint64 offset;
        quint32 length;
        int lane;
        SFTPClient::ReplyPtr reply;
    };
    std::deque<Read> queue;
    std::optional<LocalFile> local;
    try {
        // Resuming past the end of the remote file, or of the local one, would
        // leave zeros in the file: such a download starts over.
        if (from > 0 && ((remoteSize && *remoteSize < from) || !LocalFile::exists(localPath))) {
            if (progress)
                progress(-qint64(from));
            from = 0;
        }
        if (from > 0) {
            local.emplace(localPath, LocalFile::Mode::write);
            if (quint64(local->size()) < from) {
                if (progress)
                    progress(-qint64(from));
                from = 0;
            }
        }
        if (from == 0)
            local.emplace(localPath, LocalFile::Mode::replace);
        local->truncate(qint64(from));
        local->seek(qint64(from));
        const qint64 remaining = remoteSize ? qint64(*remoteSize) - qint64(from) : 0;
        const auto clients = transferClients(remaining, stop);
        if (clients.size() > 1)
            openExtraLanes(lanes, clients, remotePath, SFTPClient::read, stop);

        const quint32 chunk = std::min(readSize, m_sftp->maxReadLength());
        quint64 next = from;
        bool eof = false;
        auto issue = [&](quint64 at, quint32 length, int lane, bool front) {
            Read read {at, length, lane, lanes[size_t(lane)].client->sendRead(lanes[size_t(lane)].handle, at, length)};
            ++lanes[size_t(lane)].inFlight;
            if (front)
                queue.push_front(std::move(read));
            else
                queue.push_back(std::move(read));
        };

        for (;;) {
            while (!eof) {
                const int lane = leastBusy(lanes);
                if (lane < 0)
                    break;
                issue(next, chunk, lane, false);
                next += chunk;
            }
            if (queue.empty())
                break;
            checkCancelled(stop);
            Read read = std::move(queue.front());
            queue.pop_front();
            --lanes[size_t(read.lane)].inFlight;
            const QByteArrayView data = read.reply->data(stop);
            if (quint64(data.size()) > read.length)
                throw SSHError::other(tr("The server sent more data than was asked for."));
            if (data.isEmpty()) {
                // End of file: what is still in flight lies beyond it.
                for (const Read& rest : queue) {
                    try {
                        rest.reply->wait(stop);
                    } catch (const CancellationError&) {
                        throw;
                    } catch (...) {
                    }
                    --lanes[size_t(rest.lane)].inFlight;
                }
                queue.clear();
                eof = true;
                continue;
            }
            local->write(data.data(), data.size());
            if (progress)
                progress(data.size());
            if (quint32(data.size()) < read.length)
                issue(read.offset + quint64(data.size()), read.length - quint32(data.size()), read.lane, true);
        }

        std::vector<SFTPClient::ReplyPtr> closes;
        for (Lane& lane : lanes) {
            if (!lane.handle.isEmpty())
                closes.push_back(lane.client->sendClose(lane.handle));
            lane.handle.clear();
        }
        for (const auto& reply : closes)
            reply->status(stop);
        local->close();
    } catch (...) {
        const auto error = std::current_exception();
        local.reset();
        std::vector<SFTPClient::ReplyPtr> inFlight;
        for (const Read& read : queue)
            inFlight.push_back(read.reply);
        abandon(inFlight, lanes);
        fail(error);
    }
}

void SFTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    const quint64 from = quint64(std::max<qint64>(offset, 0));
    LocalFile local(localPath, LocalFile::Mode::read);
    local.seek(qint64(from));
    const qint64 remaining = local.size() - qint64(from);

    std::vector<Lane> lanes;
    const quint32 flags = SFTPClient::write | SFTPClient::create | (from == 0 ? quint32(SFTPClient::truncate) : 0u);
    try {
        lanes.push_back({m_sftp, m_sftp->sendOpen(remotePath, flags)->handle(stop), 0});
    } catch (...) {
        fail(std::current_exception());
    }

    struct Write {
        qint64 size;
        int lane;
        SFTPClient::ReplyPtr reply;
    };
    std::deque<Write> queue;
    try {
        const auto clients = transferClients(remaining, stop);
        if (clients.size() > 1)
            openExtraLanes(lanes, clients, remotePath, SFTPClient::write, stop);

        const quint32 chunk = std::min(writeSize, m_sftp->maxWriteLength());
        QByteArray buffer(chunk, Qt::Uninitialized);
        quint64 at = from;
        auto settleOldest = [&] {
            Write oldest = std::move(queue.front());
            queue.pop_front();
            --lanes[size_t(oldest.lane)].inFlight;
            oldest.reply->status(stop);
            if (progress)
                progress(oldest.size);
        };
        for (;;) {
            const qsizetype n = local.read(buffer.data(), chunk);
            if (n == 0)
                break;
            checkCancelled(stop);
            int lane = leastBusy(lanes);
            while (lane < 0) {
                settleOldest();
                lane = leastBusy(lanes);
            }
            Lane& target = lanes[size_t(lane)];
            queue.push_back({n, lane, target.client->sendWrite(target.handle, at, QByteArrayView(buffer.constData(), n))});
            ++target.inFlight;
            at += quint64(n);
        }
        while (!queue.empty())
            settleOldest();

        std::vector<SFTPClient::ReplyPtr> closes;
        for (Lane& lane : lanes) {
            if (!lane.handle.isEmpty())
                closes.push_back(lane.client->sendClose(lane.handle));
            lane.handle.clear();
        }
        for (const auto& reply : closes)
            reply->status(stop);
    } catch (...) {
        const auto error = std::current_exception();
        std::vector<SFTPClient::ReplyPtr> inFlight;
        for (const Write& write : queue)
            inFlight.push_back(write.reply);
        abandon(inFlight, lanes);
        fail(error);
    }
}
