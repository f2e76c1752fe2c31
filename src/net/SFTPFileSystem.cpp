#include "net/SFTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/FolderListings.h"
#include "kit/ListingParser.h"
#include "kit/LocalFile.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"

#include <algorithm>
#include <deque>
#include <future>
#include <limits>

namespace {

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

// A name record as an item: the name decoded by itself, and of the long name
// only its type and permission letters, which are all that is read of it.
RawListingItem rawName(const SFTPClient::Name& name)
{
    bool exact = true;
    const QString filename = ListingParser::text(name.filename, &exact);
    const QByteArrayView letters = QByteArrayView(name.longname).first(std::min<qsizetype>(name.longname.size(), 10));
    RawListingItem item = rawItem(filename, ListingParser::text(letters), name.attributes);
    item.addressable = exact;
    return item;
}

// One handle of a transfer, on one channel.
struct Lane {
    std::shared_ptr<SFTPClient> client;
    QByteArray handle;
    // Requests, and for writes their bytes, in flight on it.
    int inFlight = 0;
    qint64 bytes = 0;
};

int openLanes(const std::vector<Lane>& lanes)
{
    return int(std::count_if(lanes.begin(), lanes.end(), [](const Lane& lane) { return !lane.handle.isEmpty(); }));
}

// The size of a transfer's reads: larger where the server says it takes them
// (fewer requests for the same bytes).
quint32 readChunk(const SFTPClient& client)
{
    return client.maxReadLength() >= SFTPFileSystem::largeReadSize ? SFTPFileSystem::largeReadSize
                                                                    : std::min(SFTPFileSystem::readSize, client.maxReadLength());
}

bool isStatusReply(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SSHError& e) {
        return e.kind() == SSHError::Kind::sftpStatus;
    } catch (...) {
        return false;
    }
}

// Closes the remote handles without waiting for anything: a cancel or a
// failure never waits on a server that may have stopped answering. Servers
// handle one channel's requests in order, so each close comes after the
// requests still in flight, whose replies are dropped when they arrive.
void abandon(const std::vector<Lane>& lanes)
{
    for (const Lane& lane : lanes)
        if (!lane.handle.isEmpty())
            lane.client->sendClose(lane.handle);
}

int leastBusy(const std::vector<Lane>& lanes, int limit)
{
    int best = -1;
    for (int i = 0; i < int(lanes.size()); ++i) {
        if (lanes[i].handle.isEmpty() || lanes[i].inFlight >= limit)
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
        Lane lane {clients[i + 1], {}, 0, 0};
        try {
            lane.handle = opens[i]->handle(stop);
        } catch (const CancellationError&) {
            for (size_t j = i; j < opens.size(); ++j)
                clients[j + 1]->closeWhenOpened(opens[j]);
            throw;
        } catch (...) {
            // The file's other lanes carry the transfer without this one.
            continue;
        }
        lanes.push_back(std::move(lane));
    }
}

// A size the protocol can carry but no file can have is unknown.
std::optional<qint64> knownSize(std::optional<quint64> size)
{
    if (!size || *size > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(*size);
}

// Up to length bytes of an open remote file from offset; fewer at its end.
QByteArray readRange(SFTPClient& client, const QByteArray& handle, qint64 offset, qint64 length, std::stop_token stop)
{
    QByteArray bytes;
    const qint64 chunk = std::min<qint64>(SFTPFileSystem::readSize, client.maxReadLength());
    while (bytes.size() < length) {
        std::vector<std::pair<quint32, SFTPClient::ReplyPtr>> reads;
        for (qint64 at = bytes.size(); at < length; at += chunk) {
            const quint32 n = quint32(std::min(chunk, length - at));
            reads.emplace_back(n, client.sendRead(handle, quint64(offset + at), n));
        }
        for (const auto& [asked, reply] : reads) {
            const QByteArrayView data = reply->data(stop);
            bytes.append(data.first(std::min<qsizetype>(data.size(), asked)));
            // A short read: what follows it is asked for again.
            if (data.size() < qsizetype(asked)) {
                if (data.isEmpty())
                    return bytes;
                break;
            }
        }
    }
    return bytes;
}

// Reads ranges of a remote file through a handle of its own, opened on first use.
class RemoteReader {
public:
    RemoteReader(SFTPClient& client, const QString& path, std::stop_token stop)
        : m_client(client)
        , m_path(path)
        , m_stop(stop)
    {
    }
    ~RemoteReader()
    {
        if (!m_handle.isEmpty())
            m_client.sendClose(m_handle);
    }
    RemoteReader(const RemoteReader&) = delete;
    RemoteReader& operator=(const RemoteReader&) = delete;

    QByteArray operator()(qint64 offset, qint64 length)
    {
        if (m_handle.isEmpty()) {
            auto opened = m_client.sendOpen(m_path, SFTPClient::read);
            m_handle = m_client.openedHandle(opened, m_path, SFTPClient::read, m_stop);
        }
        return readRange(m_client, m_handle, offset, length, m_stop);
    }

private:
    SFTPClient& m_client;
    QString m_path;
    std::stop_token m_stop;
    QByteArray m_handle;
};

} // namespace

SFTPFileSystem::SFTPFileSystem(std::shared_ptr<SSHSession> session, std::unique_ptr<SFTPClient> sftp, QString host,
    QString user)
    : m_session(std::move(session))
    , m_sftp(std::move(sftp))
    , m_host(std::move(host))
    , m_user(std::move(user))
{
    // The session ends its I/O thread before this file system is gone.
    if (m_session)
        m_session->setOnLost([this](std::exception_ptr why) {
            connectionLost(DescribedError::textOf(SSHError::readable(why, m_host, m_user, false)));
        });
}

QString SFTPFileSystem::unexplained(Doing doing, const QString& name)
{
    switch (doing) {
    case Doing::reading:
        return tr("The server couldn’t read “%1”.").arg(name);
    case Doing::writing:
        return tr("The server couldn’t write “%1”.").arg(name);
    case Doing::listing:
        return tr("The server couldn’t list the folder “%1”.").arg(name);
    case Doing::renaming:
        return tr("The server couldn’t rename “%1”.").arg(name);
    case Doing::makingFolder:
        return tr("The server couldn’t create the folder “%1”.").arg(name);
    case Doing::removing:
        return tr("The server couldn’t delete “%1”.").arg(name);
    case Doing::removingFolder:
        return tr("The server couldn’t delete the folder “%1”.").arg(name);
    case Doing::changingPermissions:
        return tr("The server couldn’t change the permissions of “%1”.").arg(name);
    case Doing::lookingUp:
        return tr("The server couldn’t look up “%1”.").arg(name);
    case Doing::other:
        break;
    }
    return {};
}

SFTPFileSystem::~SFTPFileSystem()
{
    close();
}

void SFTPFileSystem::fail(std::exception_ptr error, Doing doing, const QString& path)
{
    // The server may end the SFTP channel alone: without it the site serves nothing.
    if (!m_closed && !isCancellation(error) && !m_sftp->isOpen())
        connectionLost(DescribedError::textOf(SSHError::readable(error, m_host, m_user, false)));
    if (doing != Doing::other) {
        try {
            std::rethrow_exception(error);
        } catch (const SSHError& e) {
            if (e.kind() == SSHError::Kind::sftpStatus && e.description().isEmpty())
                throw FileSystemError(unexplained(doing, RemotePath::name(path)));
        } catch (...) {
            // Worded below.
        }
    }
    std::rethrow_exception(SSHError::readable(error, m_host, m_user, false));
}

// --- browsing -------------------------------------------------------------

QList<FileEntry> SFTPFileSystem::list(const QString& path, std::stop_token stop)
{
    try {
        // Each record becomes its entry as it is read: nothing else of the
        // listing is kept. The count comes only at the end, so the entries
        // gather in batches (one growing list would hold up to twice its
        // size), and get their paths only as they move into the one list.
        constexpr qsizetype batchSize = 4096;
        std::deque<QList<FileEntry>> batches;
        qsizetype count = 0;
        m_sftp->listDirectory(
            path,
            [&](const SFTPClient::Name& name) {
                auto entry = ListingParser::entry(QString(), rawName(name));
                if (!entry)
                    return;
                if (batches.empty() || batches.back().size() == batchSize) {
                    batches.emplace_back();
                    batches.back().reserve(batchSize);
                }
                batches.back().append(std::move(*entry));
                ++count;
            },
            stop);
        QList<FileEntry> entries;
        entries.reserve(count);
        for (; !batches.empty(); batches.pop_front()) {
            for (FileEntry& entry : batches.front()) {
                entry.path = RemotePath::join(path, entry.name);
                entries.append(std::move(entry));
            }
        }
        return FileEntry::sorted(std::move(entries));
    } catch (...) {
        fail(std::current_exception(), Doing::listing, path);
    }
}

class SFTPFileSystem::Listings final : public FolderListings {
public:
    Listings(SFTPFileSystem& fileSystem, std::stop_token stop)
        : m_fileSystem(fileSystem)
        , m_listings(fileSystem.m_sftp)
        , m_stop(std::move(stop))
    {
    }

    int capacity() const override { return listingsInFlight; }

    void start(quint64 tag, const QString& path) override
    {
        m_paths.insert(tag, path);
        m_listings.start(tag, path);
    }

    Listed next() override
    {
        try {
            auto [tag, names] = m_listings.next(m_stop);
            QList<RawListingItem> items;
            items.reserve(names.size());
            for (const auto& name : std::as_const(names))
                items.append(rawName(name));
            names = {};
            return Listed {tag, ListingParser::entries(m_paths.take(tag), items)};
        } catch (...) {
            const std::optional<quint64> failed = m_listings.failed();
            m_fileSystem.fail(std::current_exception(), Doing::listing, failed ? m_paths.value(*failed) : QString());
        }
    }

private:
    SFTPFileSystem& m_fileSystem;
    SFTPClient::Listings m_listings;
    std::stop_token m_stop;
    QHash<quint64, QString> m_paths;
};

std::unique_ptr<FolderListings> SFTPFileSystem::folderListings(int, std::stop_token stop)
{
    return std::make_unique<Listings>(*this, std::move(stop));
}

std::optional<FileEntry> SFTPFileSystem::stat(const QString& path, std::stop_token stop)
{
    return entryAt(path, true, stop);
}

std::optional<FileEntry> SFTPFileSystem::statUnfollowed(const QString& path, std::stop_token stop)
{
    return entryAt(path, false, stop);
}

std::optional<FileEntry> SFTPFileSystem::entryAt(const QString& path, bool followLinks, std::stop_token stop)
{
    try {
        const auto attributes = followLinks ? m_sftp->stat(path, stop) : m_sftp->linkStat(path, stop);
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
        fail(std::current_exception(), Doing::lookingUp, path);
    } catch (...) {
        fail(std::current_exception(), Doing::lookingUp, path);
    }
}

void SFTPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    try {
        m_sftp->rename(from, to, stop);
    } catch (...) {
        fail(std::current_exception(), Doing::renaming, from);
    }
}

void SFTPFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    try {
        m_sftp->makeDirectory(path, stop);
    } catch (...) {
        fail(std::current_exception(), Doing::makingFolder, path);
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
        fail(std::current_exception(), Doing::removing, path);
    }
}

void SFTPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    try {
        m_sftp->removeDirectory(path, stop);
    } catch (...) {
        fail(std::current_exception(), Doing::removingFolder, path);
    }
}

void SFTPFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    try {
        m_sftp->setPermissions(path, mode & 07777u, stop);
    } catch (...) {
        fail(std::current_exception(), Doing::changingPermissions, path);
    }
}

bool SFTPFileSystem::setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop)
{
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds > qint64(std::numeric_limits<quint32>::max()))
        return false;
    try {
        m_sftp->setTimes(path, quint32(seconds), quint32(seconds), stop);
        return true;
    } catch (const SSHError& e) {
        // Refused (not the owner, say): the file keeps the time it has.
        if (e.kind() == SSHError::Kind::sftpStatus)
            return false;
        fail(std::current_exception());
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::setModificationTimes(const QList<Dated>& files, std::stop_token stop)
{
    std::vector<SFTPClient::ReplyPtr> replies;
    try {
        for (const Dated& file : files) {
            const qint64 seconds = file.time.toSecsSinceEpoch();
            if (seconds >= 0 && seconds <= qint64(std::numeric_limits<quint32>::max()))
                replies.push_back(m_sftp->sendSetTimes(file.path, quint32(seconds), quint32(seconds)));
        }
        for (const SFTPClient::ReplyPtr& reply : replies) {
            try {
                reply->status(stop);
            } catch (const SSHError& e) {
                // Refused: that file keeps the time it has.
                if (e.kind() != SSHError::Kind::sftpStatus)
                    throw;
            }
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void SFTPFileSystem::close()
{
    m_closed = true;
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
    if (m_session)
        m_session->close();
}

// --- transfers --------------------------------------------------------------

std::vector<std::shared_ptr<SFTPClient>> SFTPFileSystem::transferClients(qint64 bytes, std::stop_token stop)
{
    std::vector<std::shared_ptr<SFTPClient>> clients {m_sftp};
    // Without a session (a stand-in channel) there is no other channel to open.
    if (bytes < spreadThreshold || !m_session)
        return clients;
    std::lock_guard lock(m_extraMutex);
    if (!m_extraTried) {
        // The server's window on each channel caps what an upload has in
        // flight, so a long round trip needs several to keep a fast link
        // busy. Opened at once: each open costs round trips.
        std::vector<std::future<std::unique_ptr<SFTPClient>>> opening;
        for (int i = int(m_extra.size()) + 1; i < lanes; ++i) {
            try {
                opening.push_back(std::async(std::launch::async, [this, stop] { return SFTPClient::open(*m_session, stop); }));
            } catch (const std::system_error&) {
                break; // fewer lanes
            }
        }
        bool cancelled = false;
        for (auto& open : opening) {
            try {
                m_extra.push_back(open.get());
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (...) {
                // Refused (the server's limit of channels): fewer lanes.
            }
        }
        if (cancelled)
            throw CancellationError();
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
    fetch(remotePath, localPath, offset, progress, std::nullopt, stop);
}

bool SFTPFileSystem::downloadWhole(const QList<WholeDownload>& files,
    const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
    std::stop_token stop)
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        fetch(files[i].remotePath, files[i].localPath, 0, begin(i), files[i].listedSize, stop);
        end(i);
    }
    return true;
}

void SFTPFileSystem::fetch(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::optional<qint64> listedSize, std::stop_token stop)
{
    DownloadTarget target(localPath, offset, progress);
    std::vector<Lane> lanes;
    std::optional<qint64> remoteSize = listedSize;
    try {
        auto opened = m_sftp->sendOpen(remotePath, SFTPClient::read);
        auto sized = listedSize ? nullptr : m_sftp->sendStat(remotePath);
        lanes.push_back({m_sftp, m_sftp->openedHandle(opened, remotePath, SFTPClient::read, stop), 0, 0});
        try {
            if (sized)
                remoteSize = knownSize(sized->attributes(stop).size);
        } catch (const SSHError&) {
            // The file is open and serves its bytes; only its size is unknown.
        }
    } catch (...) {
        abandon(lanes);
        fail(std::current_exception(), Doing::reading, remotePath);
    }

    struct Read {
        quint64 offset;
        quint32 length;
        int lane;
        SFTPClient::ReplyPtr reply;
    };
    std::deque<Read> queue;
    std::future<std::vector<Lane>> joining;
    try {
        target.checkAgainst(remoteSize, [&](qint64 at, qint64 length) {
            return readRange(*m_sftp, lanes.front().handle, at, length, stop);
        });
        const qint64 remaining = remoteSize ? *remoteSize - target.start() : 0;
        const quint32 chunk = readChunk(*m_sftp);
        int perLane = 0;
        auto share = [&] {
            perLane = int(std::clamp<qint64>(readBytesInFlight / openLanes(lanes) / chunk, 1, maxReadsInFlight));
        };
        share();
        // A server reads what each channel carries in turns, a little at a
        // time, so a fast file takes several. They join the first as they
        // open, which costs round trips.
        if (remaining >= spreadThreshold && m_session) {
            joining = std::async(std::launch::async, [this, remaining, &remotePath, stop] {
                std::vector<Lane> extra;
                try {
                    const auto clients = transferClients(remaining, stop);
                    openExtraLanes(extra, clients, remotePath, SFTPClient::read, stop);
                } catch (const CancellationError&) {
                    // The reads notice the stop themselves.
                }
                return extra;
            });
        }
        auto join = [&](bool wait) {
            if (!joining.valid() || (!wait && joining.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
                return;
            for (Lane& lane : joining.get())
                lanes.push_back(std::move(lane));
            share();
        };
        quint64 next = quint64(target.start());
        bool eof = false;
        // Reads cover the size the server reported, and one more asks for the
        // end; data beyond it means the file grew, and reads go on unbounded.
        bool bounded = remoteSize.has_value();
        const quint64 end = remoteSize.value_or(0);
        bool endAsked = false;
        auto issue = [&](quint64 at, quint32 length, int lane, bool front) {
            Read read {at, length, lane, lanes[size_t(lane)].client->sendRead(lanes[size_t(lane)].handle, at, length)};
            ++lanes[size_t(lane)].inFlight;
            if (front)
                queue.push_front(std::move(read));
            else
                queue.push_back(std::move(read));
        };

        for (;;) {
            join(false);
            while (!eof && !(bounded && endAsked && next >= end)) {
                const int lane = leastBusy(lanes, perLane);
                if (lane < 0)
                    break;
                quint32 length = chunk;
                if (bounded && next < end)
                    length = quint32(std::min<quint64>(chunk, end - next));
                else if (bounded)
                    endAsked = true;
                issue(next, length, lane, false);
                next += length;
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
                // End of file: what is still in flight lies beyond it and
                // answers nothing the file needs.
                for (const Read& rest : queue)
                    --lanes[size_t(rest.lane)].inFlight;
                queue.clear();
                eof = true;
                continue;
            }
            if (bounded && read.offset >= end)
                bounded = false;
            target.write(data);
            if (quint32(data.size()) < read.length)
                issue(read.offset + quint64(data.size()), read.length - quint32(data.size()), read.lane, true);
        }

        // Closing a read handle loses nothing, so its answer is not awaited:
        // a round trip less for every file.
        join(true);
        for (Lane& lane : lanes) {
            if (!lane.handle.isEmpty())
                lane.client->sendClose(lane.handle);
            lane.handle.clear();
        }
        target.finish();
    } catch (...) {
        if (joining.valid())
            for (Lane& lane : joining.get())
                lanes.push_back(std::move(lane));
        abandon(lanes);
        fail(std::current_exception(), Doing::reading, remotePath);
    }
}

void SFTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    UploadSource source(localPath, offset, progress);
    try {
        if (source.resumes()) {
            std::optional<qint64> remoteSize;
            try {
                remoteSize = knownSize(m_sftp->stat(remotePath, stop).size);
            } catch (const SSHError& e) {
                if (e.kind() != SSHError::Kind::sftpStatus || e.statusCode() != SFTPStatus::noSuchFile)
                    throw;
            }
            RemoteReader remote(*m_sftp, remotePath, stop);
            source.checkAgainst(remoteSize, std::ref(remote));
        }
    } catch (...) {
        fail(std::current_exception(), Doing::writing, remotePath);
    }

    const qint64 resumedFrom = source.start();
    send(source, remotePath, stop);
    if (resumedFrom == 0)
        return;
    bool whole = false;
    try {
        RemoteReader remote(*m_sftp, remotePath, stop);
        whole = source.arrivedWhole(std::ref(remote));
    } catch (...) {
        fail(std::current_exception(), Doing::writing, remotePath);
    }
    if (!whole) {
        source.startOver(source.size() - resumedFrom);
        send(source, remotePath, stop);
    }
}

bool SFTPFileSystem::uploadWhole(const QList<WholeUpload>& files,
    const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
    std::stop_token stop)
{
    // A file begun: its local file open and its remote open sent, or what
    // went wrong on the way, which waits until the file before it is done.
    struct Begun {
        std::unique_ptr<UploadSource> source;
        SFTPClient::ReplyPtr opened;
        std::exception_ptr error;
    };
    auto start = [&](qsizetype i) {
        Begun file;
        try {
            file.source = std::make_unique<UploadSource>(files[i].localPath, 0, begin(i));
            file.opened = m_sftp->sendOpen(files[i].remotePath, openFlags(0));
        } catch (...) {
            file.error = std::current_exception();
        }
        return file;
    };
    auto drop = [this](const Begun& file) {
        if (file.opened)
            m_sftp->closeWhenOpened(file.opened);
    };

    Begun current = files.isEmpty() ? Begun {} : start(0);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (current.error)
            std::rethrow_exception(current.error);
        QByteArray handle;
        try {
            handle = m_sftp->openedHandle(current.opened, files[i].remotePath, openFlags(0), stop);
        } catch (...) {
            drop(current);
            fail(std::current_exception(), Doing::writing, files[i].remotePath);
        }
        // Sent before this file's writes: its handle arrives with their answers.
        Begun next = i + 1 < files.size() ? start(i + 1) : Begun {};
        try {
            write(*current.source, std::move(handle), files[i].remotePath, false, stop);
        } catch (...) {
            drop(next);
            throw;
        }
        end(i);
        current = std::move(next);
    }
    return true;
}

quint32 SFTPFileSystem::openFlags(qint64 from)
{
    return SFTPClient::write | SFTPClient::create | (from == 0 ? quint32(SFTPClient::truncate) : 0u);
}

void SFTPFileSystem::send(UploadSource& source, const QString& remotePath, std::stop_token stop)
{
    // The other channels open beside the first handle's open.
    const qint64 bytes = source.size() - source.start();
    std::future<void> opening;
    if (bytes >= spreadThreshold && m_session && !m_oneHandleWrites) {
        opening = std::async(std::launch::async, [this, bytes, stop] {
            try {
                transferClients(bytes, stop);
            } catch (const CancellationError&) {
                // The open beside it notices the stop itself.
            }
        });
    }
    for (bool spread = true;; spread = false) {
        auto opened = m_sftp->sendOpen(remotePath, openFlags(source.start()));
        QByteArray handle;
        try {
            handle = m_sftp->openedHandle(opened, remotePath, openFlags(source.start()), stop);
        } catch (...) {
            m_sftp->closeWhenOpened(opened);
            fail(std::current_exception(), Doing::writing, remotePath);
        }
        if (write(source, std::move(handle), remotePath, spread, stop)) {
            // What was refused through several handles went through one.
            if (!spread)
                m_oneHandleWrites = true;
            return;
        }
    }
}

bool SFTPFileSystem::write(UploadSource& source, QByteArray handle, const QString& remotePath, bool spread,
    std::stop_token stop)
{
    quint64 at = quint64(source.start());
    const auto& progress = source.progress();
    std::vector<Lane> lanes {{m_sftp, std::move(handle), 0, 0}};
    struct Write {
        qint64 size;
        int lane;
        SFTPClient::ReplyPtr reply;
    };
    std::deque<Write> queue;
    std::vector<SFTPClient::ReplyPtr> closes;
    qint64 counted = 0;
    try {
        if (spread && !m_oneHandleWrites) {
            // Opened once the first open, which may cut the file, is
            // answered: a cut must never come after writes through them.
            const auto clients = transferClients(source.size() - source.start(), stop);
            if (clients.size() > 1)
                openExtraLanes(lanes, clients, remotePath, SFTPClient::write, stop);
        }
        LocalFile& local = source.file();
        const quint32 largest = m_sftp->maxWriteLength();
        const quint32 chunk = largest >= largeWriteSize ? largeWriteSize : std::min(writeSize, largest);
        QByteArray buffer(chunk, Qt::Uninitialized);
        auto settleOldest = [&] {
            Write oldest = std::move(queue.front());
            queue.pop_front();
            lanes[size_t(oldest.lane)].bytes -= oldest.size;
            oldest.reply->status(stop);
            counted += oldest.size;
            if (progress)
                progress(oldest.size);
        };
        // The handle with the fewest bytes in flight that has room for n more.
        auto roomFor = [&](qint64 n) {
            int best = -1;
            for (int i = 0; i < int(lanes.size()); ++i) {
                if (lanes[size_t(i)].handle.isEmpty() || lanes[size_t(i)].bytes + n > writeBytesInFlight)
                    continue;
                if (best < 0 || lanes[size_t(i)].bytes < lanes[size_t(best)].bytes)
                    best = i;
            }
            return best;
        };
        for (;;) {
            const qsizetype n = local.read(buffer.data(), chunk);
            if (n == 0)
                break;
            checkCancelled(stop);
            int lane = roomFor(n);
            while (lane < 0) {
                settleOldest();
                lane = roomFor(n);
            }
            Lane& to = lanes[size_t(lane)];
            queue.push_back({n, lane, to.client->sendWrite(to.handle, at, QByteArrayView(buffer.constData(), n))});
            to.bytes += n;
            at += quint64(n);
        }
        // Each close follows its handle's last write at once: the server
        // handles one channel's requests in order, and its answer still says
        // whether all arrived.
        for (Lane& lane : lanes)
            if (!lane.handle.isEmpty())
                closes.push_back(lane.client->sendClose(std::exchange(lane.handle, {})));
        while (!queue.empty())
            settleOldest();
        for (const auto& closed : closes)
            closed->status(stop);
        return true;
    } catch (...) {
        const bool several = openLanes(lanes) + int(closes.size()) > 1;
        abandon(lanes);
        const std::exception_ptr error = std::current_exception();
        // Writes still in flight on other channels may land later: they
        // carry the same bytes to the same places as the next attempt.
        if (several && isStatusReply(error)) {
            source.startOver(counted);
            return false;
        }
        fail(error, Doing::writing, remotePath);
    }
}
