#include "net/SFTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/FolderListings.h"
#include "kit/ListingParser.h"
#include "kit/LocalFile.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"

#include <QSet>

#include <algorithm>
#include <deque>
#include <future>
#include <limits>
#include <map>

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

// What a look at one item found, as an entry.
std::optional<FileEntry> entryOf(const QString& path, const SFTPClient::Attributes& attributes)
{
    const auto entries = ListingParser::entries(RemotePath::parent(path),
        {rawItem(RemotePath::name(path), QString(), attributes)}, ListingParser::Names::stat);
    if (entries.isEmpty())
        return std::nullopt;
    FileEntry entry = entries.first();
    entry.path = path;
    return entry;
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
    // A write through it was answered: the server takes them there.
    bool wrote = false;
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

// The same on the other channels, beside the transfer on the first: their
// handles join it as they come.
std::future<std::vector<Lane>> openLanesBeside(std::function<std::vector<std::shared_ptr<SFTPClient>>()> clients,
    const QString& path, quint32 flags, std::stop_token stop)
{
    return std::async(std::launch::async, [clients = std::move(clients), path, flags, stop] {
        std::vector<Lane> extra;
        try {
            openExtraLanes(extra, clients(), path, flags, stop);
        } catch (const CancellationError&) {
            // The transfer notices the stop itself.
        }
        return extra;
    });
}

// Adds the lanes opened beside a transfer once they are there (with `wait`,
// once they come); true when they joined now.
bool joinLanes(std::future<std::vector<Lane>>& joining, std::vector<Lane>& lanes, bool wait)
{
    if (!joining.valid() || (!wait && joining.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return false;
    for (Lane& lane : joining.get())
        lanes.push_back(std::move(lane));
    return true;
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
    const qint64 chunk = readChunk(client);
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

// The reads of one remote file into its local target over its lanes. They
// cover the size the server reported, and one more asks for the end; data
// beyond it means the file grew, and reads go on unbounded. Replies are taken
// in the order sent, so the file is written in order.
class FileReads {
public:
    using Sent = std::function<void(const SFTPClient::ReplyPtr&)>;

    FileReads(DownloadTarget& target, std::optional<qint64> size, quint32 chunk, Sent sent = {})
        : m_target(target)
        , m_chunk(chunk)
        , m_next(quint64(target.start()))
        , m_bounded(size.has_value())
        , m_end(quint64(size.value_or(0)))
        , m_sent(std::move(sent))
    {
    }

    // Sends reads while a lane has fewer than `perLane` in flight.
    void issue(std::vector<Lane>& lanes, int perLane)
    {
        while (!m_eof && !(m_bounded && m_endAsked && m_next >= m_end)) {
            const int lane = leastBusy(lanes, perLane);
            if (lane < 0)
                break;
            quint32 length = m_chunk;
            if (m_bounded && m_next < m_end)
                length = quint32(std::min<quint64>(m_chunk, m_end - m_next));
            else if (m_bounded)
                m_endAsked = true;
            send(lanes, m_next, length, lane, false);
            m_next += length;
        }
    }
    // Nothing in flight after issue(): the file is whole.
    bool idle() const { return m_queue.empty(); }
    bool ready() const { return !m_queue.empty() && m_queue.front().reply->isDone(); }
    // Writes the oldest read's bytes, waiting for them; the rest of a short
    // read is asked for again at once.
    void take(std::vector<Lane>& lanes, std::stop_token stop)
    {
        Read read = std::move(m_queue.front());
        m_queue.pop_front();
        --lanes[size_t(read.lane)].inFlight;
        const QByteArrayView data = read.reply->data(stop);
        if (quint64(data.size()) > read.length)
            throw SSHError::other(SFTPFileSystem::tr("The server sent more data than was asked for."));
        if (data.isEmpty()) {
            // End of file: what is still in flight lies beyond it and
            // answers nothing the file needs.
            for (const Read& rest : m_queue)
                --lanes[size_t(rest.lane)].inFlight;
            m_queue.clear();
            m_eof = true;
            return;
        }
        if (m_bounded && read.offset >= m_end)
            m_bounded = false;
        m_target.write(data);
        if (quint32(data.size()) < read.length)
            send(lanes, read.offset + quint64(data.size()), read.length - quint32(data.size()), read.lane, true);
    }

private:
    struct Read {
        quint64 offset;
        quint32 length;
        int lane;
        SFTPClient::ReplyPtr reply;
    };

    void send(std::vector<Lane>& lanes, quint64 at, quint32 length, int lane, bool front)
    {
        Lane& to = lanes[size_t(lane)];
        Read read {at, length, lane, to.client->sendRead(to.handle, at, length)};
        ++to.inFlight;
        if (m_sent)
            m_sent(read.reply);
        if (front)
            m_queue.push_front(std::move(read));
        else
            m_queue.push_back(std::move(read));
    }

    DownloadTarget& m_target;
    const quint32 m_chunk;
    quint64 m_next;
    bool m_bounded;
    const quint64 m_end;
    bool m_endAsked = false;
    bool m_eof = false;
    Sent m_sent;
    std::deque<Read> m_queue;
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
                entry.placeIn(path);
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
        return entryOf(path, followLinks ? m_sftp->stat(path, stop) : m_sftp->linkStat(path, stop));
    } catch (const SSHError& e) {
        if (e.kind() == SSHError::Kind::sftpStatus && e.statusCode() == SFTPStatus::noSuchFile)
            return std::nullopt;
        fail(std::current_exception(), Doing::lookingUp, path);
    } catch (...) {
        fail(std::current_exception(), Doing::lookingUp, path);
    }
}

QList<QList<FileEntry>> SFTPFileSystem::listEach(const QStringList& paths, std::stop_token stop)
{
    if (paths.size() < 2)
        return RemoteFileSystem::listEach(paths, stop);
    // Every folder's listing in flight at once on the one channel.
    Listings listings(*this, stop);
    QList<QList<FileEntry>> result(paths.size());
    qsizetype started = 0;
    for (qsizetype done = 0; done < paths.size(); ++done) {
        for (; started < paths.size() && started - done < listings.capacity(); ++started)
            listings.start(quint64(started), paths[started]);
        FolderListings::Listed listed = listings.next();
        result[qsizetype(listed.tag)] = std::move(listed.entries);
    }
    return result;
}

QList<bool> SFTPFileSystem::makeFolders(const QStringList& paths, std::stop_token stop)
{
    // Every look at once, then the makes a level at a time: a folder's goes
    // out once its parent stands.
    QList<bool> made(paths.size(), false);
    std::vector<SFTPClient::ReplyPtr> looks;
    looks.reserve(size_t(paths.size()));
    for (const QString& path : paths)
        looks.push_back(m_sftp->sendStat(path));
    QList<qsizetype> missing;
    QSet<QString> absent;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        std::optional<FileEntry> entry;
        try {
            entry = entryOf(paths[i], looks[size_t(i)]->attributes(stop));
        } catch (const SSHError& e) {
            if (e.kind() != SSHError::Kind::sftpStatus || e.statusCode() != SFTPStatus::noSuchFile)
                fail(std::current_exception(), Doing::lookingUp, paths[i]);
        } catch (...) {
            fail(std::current_exception(), Doing::lookingUp, paths[i]);
        }
        if (entry && entry->kind != FileEntry::Kind::directory)
            throw FileSystemError::exists(paths[i]);
        if (!entry) {
            missing.append(i);
            absent.insert(paths[i]);
        }
    }
    while (!missing.isEmpty()) {
        QList<qsizetype> later;
        std::vector<std::pair<qsizetype, SFTPClient::ReplyPtr>> makes;
        for (const qsizetype i : std::as_const(missing)) {
            if (absent.contains(RemotePath::parent(paths[i])))
                later.append(i);
            else
                makes.emplace_back(i, m_sftp->sendMakeDirectory(paths[i]));
        }
        for (const auto& [i, reply] : makes) {
            try {
                reply->status(stop);
            } catch (...) {
                fail(std::current_exception(), Doing::makingFolder, paths[i]);
            }
            made[i] = true;
            absent.remove(paths[i]);
        }
        missing = std::move(later);
    }
    return made;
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

// ---- files moving together --------------------------------------------------

bool SFTPFileSystem::HandleBudget::tryTake()
{
    std::lock_guard lock(m_mutex);
    if (m_taken >= m_limit)
        return false;
    ++m_taken;
    return true;
}

void SFTPFileSystem::HandleBudget::take(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_taken < m_limit; });
    checkCancelled(stop);
    ++m_taken;
}

void SFTPFileSystem::HandleBudget::give()
{
    {
        std::lock_guard lock(m_mutex);
        --m_taken;
    }
    m_changed.notify_all();
}

void SFTPFileSystem::HandleBudget::lower()
{
    std::lock_guard lock(m_mutex);
    m_limit = std::max(1, std::min(m_limit, m_taken));
}

// The common course of files moving together on one channel, each through a
// handle of its own: files start in order while the file system's budget of
// handles allows, so the next files' opens go out while earlier ones move.
// An open refused for want of handles waits for one of ours to close, and
// fewer stay open from then on. A file that fails lets those moving beside it
// finish, and no further file starts; the call then throws its failure.
class SFTPFileSystem::Flight {
public:
    struct File {
        SFTPClient::ReplyPtr open;
        QByteArray handle;
        // Refused for want of handles: to be opened again.
        bool waiting = false;
        // Holds a slot of the budget (from its open to its close).
        bool holds = false;
    };

    explicit Flight(SFTPFileSystem& fileSystem)
        : m_fileSystem(fileSystem)
        , m_client(*fileSystem.m_sftp)
        , m_arrivals(m_client)
        , m_budget(fileSystem.m_handles)
    {
    }

    // What one direction does with its files.
    struct Course {
        Doing doing;
        quint32 flags;
        std::function<QString(qsizetype)> remotePath;
        // Moves by itself, over all channels: a large file.
        std::function<bool(qsizetype)> alone;
        std::function<void(qsizetype)> moveAlone;
        // Makes file i's local side, calling begin(i); throws its failure.
        std::function<void(qsizetype)> prepare;
        // Takes up what arrived for file i; throws its failure.
        std::function<void(qsizetype)> advance;
        // Lets go of file i's local side.
        std::function<void(qsizetype)> forget;
    };
    // Moves files 0 to count - 1; throws the first failure, worded.
    void run(qsizetype count, const Course& course, std::stop_token stop)
    {
        qsizetype next = 0;
        try {
            for (;;) {
                // Refused files first, then new ones, while handles are free.
                reopen(course.remotePath, course.flags);
                while (!failed() && next < count && !course.alone(next) && reserve(next)) {
                    try {
                        course.prepare(next);
                    } catch (...) {
                        failedFile(next, std::current_exception());
                        course.forget(next);
                        break;
                    }
                    open(next, course.remotePath(next), course.flags);
                    ++next;
                }
                if (!moving()) {
                    if (failed() || (m_files.empty() && next == count))
                        break;
                    if (m_files.empty() && course.alone(next)) {
                        course.moveAlone(next++);
                        continue;
                    }
                    awaitRoom(stop);
                    continue;
                }
                for (const quint64 tag : m_arrivals.next(stop)) {
                    const qsizetype i = qsizetype(tag);
                    try {
                        if (m_files.count(i))
                            course.advance(i);
                    } catch (...) {
                        failedFile(i, std::current_exception());
                        course.forget(i);
                    }
                }
            }
        } catch (...) {
            for (const auto& [i, file] : m_files)
                course.forget(i);
            abandon();
            if (isCancellation(std::current_exception()))
                throw;
            m_fileSystem.fail(std::current_exception(), course.doing);
        }
        abandon();
        if (m_failure)
            m_fileSystem.fail(m_failure, course.doing, course.remotePath(m_failedIndex));
    }
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

    SFTPClient::Arrivals& arrivals() { return m_arrivals; }
    std::map<qsizetype, File>& files() { return m_files; }
    bool failed() const { return bool(m_failure); }

    // A handle for file i, when one is free (a refused file keeps waiting).
    bool reserve(qsizetype i)
    {
        const auto it = m_files.find(i);
        if (it != m_files.end() && it->second.holds)
            return true;
        if (!m_budget.tryTake())
            return false;
        m_files[i].holds = true;
        return true;
    }
    // Sends the open of file i, which holds a reserved handle.
    void open(qsizetype i, const QString& path, quint32 flags)
    {
        File& file = m_files.at(i);
        if (!moving())
            m_arrivals.restart();
        file.waiting = false;
        file.open = m_client.sendOpen(path, flags);
        m_arrivals.watch(file.open, quint64(i));
    }
    // Opens the refused files again while handles are free.
    void reopen(const std::function<QString(qsizetype)>& path, quint32 flags)
    {
        for (auto& [i, file] : m_files) {
            if (!file.waiting || m_failure)
                continue;
            if (!reserve(i))
                return;
            open(i, path(i), flags);
        }
    }
    // The handle of file i once its open is answered: empty while it is not,
    // or when the open was refused for want of handles (the file then waits).
    // Throws the open's failure.
    QByteArray opened(qsizetype i)
    {
        File& file = m_files.at(i);
        if (!file.handle.isEmpty() || !file.open || !file.open->isDone())
            return {};
        try {
            file.handle = file.open->handle({});
            file.open.reset();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!m_failure && m_client.mayOpenLater(file.open, error)) {
                release(file);
                m_budget.lower();
                m_lastRefused = file.open;
                file.open.reset();
                file.waiting = true;
                m_refusals = true;
                return {};
            }
            throw;
        }
        return file.handle;
    }
    // Closes file i's handle without waiting for the answer.
    void closeUnawaited(qsizetype i)
    {
        File& file = m_files.at(i);
        m_client.sendClose(std::exchange(file.handle, {}));
        release(file);
    }
    SFTPClient::ReplyPtr close(qsizetype i)
    {
        File& file = m_files.at(i);
        auto closed = m_client.sendClose(std::exchange(file.handle, {}));
        release(file);
        m_arrivals.watch(closed, quint64(i));
        return closed;
    }
    void release(File& file)
    {
        if (std::exchange(file.holds, false))
            m_budget.give();
    }
    // File i failed: the first failure is the call's, a stop ends everything.
    void failedFile(qsizetype i, std::exception_ptr error)
    {
        if (isCancellation(error))
            std::rethrow_exception(error);
        drop(i);
        if (!m_failure) {
            m_failure = error;
            m_failedIndex = i;
        }
    }
    void drop(qsizetype i)
    {
        const auto it = m_files.find(i);
        if (it == m_files.end())
            return;
        File& file = it->second;
        if (!file.handle.isEmpty())
            m_client.sendClose(file.handle);
        else if (file.open)
            m_client.closeWhenOpened(file.open);
        release(file);
        m_files.erase(it);
    }
    // Every file still moving, given up without waiting for the server.
    void abandon()
    {
        while (!m_files.empty())
            drop(m_files.begin()->first);
    }
    // After the loop: the failure and the file it was.
    std::exception_ptr failure() const { return m_failure; }
    qsizetype failedIndex() const { return m_failedIndex; }
    // Whether a file of ours has requests in flight.
    bool moving() const
    {
        return std::any_of(m_files.begin(), m_files.end(), [](const auto& f) { return !f.second.waiting; });
    }
    // Waits for room when nothing of ours moves: a refused open for a handle
    // of ours elsewhere to close, a new file for a free handle.
    void awaitRoom(std::stop_token stop)
    {
        if (std::exchange(m_refusals, false)) {
            m_client.waitForClose(m_lastRefused, stop);
            return;
        }
        m_budget.take(stop);
        m_budget.give();
    }

private:
    SFTPFileSystem& m_fileSystem;
    SFTPClient& m_client;
    SFTPClient::Arrivals m_arrivals;
    HandleBudget& m_budget;
    std::map<qsizetype, File> m_files;
    SFTPClient::ReplyPtr m_lastRefused;
    bool m_refusals = false;
    std::exception_ptr m_failure;
    qsizetype m_failedIndex = -1;
};

bool SFTPFileSystem::downloadWhole(const QList<WholeDownload>& files,
    const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
    std::stop_token stop)
{
    Flight flight(*this);
    struct Local {
        std::unique_ptr<DownloadTarget> target;
        std::vector<Lane> lane;
        std::unique_ptr<FileReads> reads;
    };
    std::map<qsizetype, Local> locals;
    const quint32 chunk = readChunk(*m_sftp);
    // A small file's reads all go out with its handle.
    const int perFile = int(std::clamp<qint64>(readBytesInFlight / filesInFlight / chunk, 1, maxReadsInFlight));
    // Large files and files of unknown size move alone, over all channels.
    const auto alone = [&](qsizetype i) {
        return !files[i].listedSize || *files[i].listedSize >= spreadThreshold;
    };
    auto advance = [&](qsizetype i) {
        Local& local = locals.at(i);
        if (local.lane.empty()) {
            const QByteArray handle = flight.opened(i);
            if (handle.isEmpty())
                return;
            local.lane.push_back({m_sftp, handle, 0, 0});
            local.reads = std::make_unique<FileReads>(*local.target, files[i].listedSize, chunk,
                [&flight, i](const SFTPClient::ReplyPtr& reply) { flight.arrivals().watch(reply, quint64(i)); });
        }
        while (local.reads->ready())
            local.reads->take(local.lane, {});
        local.reads->issue(local.lane, perFile);
        if (!local.reads->idle())
            return;
        // Closing a read handle loses nothing: not waited for.
        flight.closeUnawaited(i);
        local.target->finish();
        flight.drop(i);
        locals.erase(i);
        end(i);
    };
    const auto path = [&](qsizetype i) { return files[i].remotePath; };
    flight.run(files.size(),
        {Doing::reading, SFTPClient::read, path, alone,
            [&](qsizetype i) {
                fetch(files[i].remotePath, files[i].localPath, 0, begin(i), files[i].listedSize, stop);
                end(i);
            },
            [&](qsizetype i) {
                locals[i].target = std::make_unique<DownloadTarget>(files[i].localPath, 0, begin(i));
            },
            advance, [&](qsizetype i) { locals.erase(i); }},
        stop);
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

    std::future<std::vector<Lane>> joining;
    try {
        target.checkAgainst(remoteSize, [&](qint64 at, qint64 length) {
            return readRange(*m_sftp, lanes.front().handle, at, length, stop);
        });
        const qint64 remaining = remoteSize ? *remoteSize - target.start() : 0;
        const quint32 chunk = readChunk(*m_sftp);
        int perLane = 0;
        // Until the other channels join, the first keeps no more reads in
        // flight than its share once they have: the server serves channels
        // in turns and the bytes are written in order, so a backlog on the
        // first would hold up every other channel's bytes and leave the
        // server idle while it drains.
        int lanesAhead = 1;
        auto share = [&] {
            const int sharing = std::max(openLanes(lanes), lanesAhead);
            perLane = int(std::clamp<qint64>(readBytesInFlight / sharing / chunk, 1, maxReadsInFlight));
        };
        // A server reads what each channel carries in turns, a little at a
        // time, so a fast file takes several. They join the first as they
        // open, which costs round trips.
        if (remaining >= spreadThreshold && m_session) {
            lanesAhead = SFTPFileSystem::lanes;
            joining = openLanesBeside([this, remaining, stop] { return transferClients(remaining, stop); }, remotePath,
                SFTPClient::read, stop);
        }
        auto join = [&](bool wait) {
            if (!joinLanes(joining, lanes, wait))
                return;
            lanesAhead = 1;
            share();
        };
        share();
        FileReads reads(target, remoteSize, chunk);
        for (;;) {
            join(false);
            reads.issue(lanes, perLane);
            if (reads.idle())
                break;
            checkCancelled(stop);
            reads.take(lanes, stop);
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
        joinLanes(joining, lanes, true);
        abandon(lanes);
        fail(std::current_exception(), Doing::reading, remotePath);
    }
}

void SFTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    UploadSource source(localPath, offset, progress);
    if (source.resumes() && m_offsetWrites == OffsetWrites::refused)
        source.startOver();
    try {
        if (source.resumes()) {
            std::optional<qint64> remoteSize;
            try {
                remoteSize = knownSize(m_sftp->stat(remotePath, stop).size);
            } catch (const SSHError& e) {
                if (e.kind() != SSHError::Kind::sftpStatus || e.statusCode() != SFTPStatus::noSuchFile)
                    throw;
            }
            // An upload through several handles that the connection lost may
            // have left a gap anywhere among the writes it had in flight, so
            // all of those before the continuation point are compared.
            const qint64 before = source.size() >= spreadThreshold ? spreadGap : ResumeSample::sampleBytes;
            RemoteReader remote(*m_sftp, remotePath, stop);
            source.checkAgainst(remoteSize, std::ref(remote), before);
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
    Flight flight(*this);
    struct Write {
        qint64 size;
        SFTPClient::ReplyPtr reply;
    };
    struct Local {
        std::unique_ptr<UploadSource> source;
        bool opened = false;
        // Sent and not yet answered, in the order sent.
        std::deque<Write> writes;
        qint64 unanswered = 0;
        quint64 at = 0;
        bool read = false;
        SFTPClient::ReplyPtr closed;
    };
    std::map<qsizetype, Local> locals;
    const quint32 largest = m_sftp->maxWriteLength();
    const quint32 chunk = largest >= largeWriteSize ? largeWriteSize : std::min(writeSize, largest);
    QByteArray buffer(chunk, Qt::Uninitialized);
    // Large files move alone, over all channels.
    const auto alone = [&](qsizetype i) {
        return LocalFile::sizeAt(files[i].localPath).value_or(0) >= spreadThreshold;
    };
    // Sends the file's next writes and, after its last, its close at once:
    // the server handles the channel's requests in order, and the close's
    // answer still says whether all arrived.
    auto sendMore = [&](qsizetype i, Local& local) {
        const QByteArray& handle = flight.files().at(i).handle;
        while (!local.read && local.unanswered < writeBytesInFlight) {
            const qsizetype n = local.source->file().read(buffer.data(), chunk);
            if (n == 0) {
                local.read = true;
                break;
            }
            local.writes.push_back({n, m_sftp->sendWrite(handle, local.at, QByteArrayView(buffer.constData(), n))});
            flight.arrivals().watch(local.writes.back().reply, quint64(i));
            local.unanswered += n;
            local.at += quint64(n);
        }
        if (local.read && !local.closed)
            local.closed = flight.close(i);
    };
    auto advance = [&](qsizetype i) {
        Local& local = locals.at(i);
        if (!local.opened) {
            if (flight.opened(i).isEmpty())
                return;
            local.opened = true;
        }
        while (!local.writes.empty() && local.writes.front().reply->isDone()) {
            const Write done = std::move(local.writes.front());
            local.writes.pop_front();
            local.unanswered -= done.size;
            done.reply->status({});
            if (local.source->progress())
                local.source->progress()(done.size);
        }
        sendMore(i, local);
        if (!local.writes.empty() || !local.closed->isDone())
            return;
        local.closed->status({});
        flight.drop(i);
        locals.erase(i);
        end(i);
    };
    const auto path = [&](qsizetype i) { return files[i].remotePath; };
    flight.run(files.size(),
        {Doing::writing, openFlags(0), path, alone,
            [&](qsizetype i) {
                UploadSource source(files[i].localPath, 0, begin(i));
                this->send(source, files[i].remotePath, stop);
                end(i);
            },
            [&](qsizetype i) {
                locals[i].source = std::make_unique<UploadSource>(files[i].localPath, 0, begin(i));
            },
            advance, [&](qsizetype i) { locals.erase(i); }},
        stop);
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
    qint64 unanswered = 0;
    // The other channels join as their handles open, while the first writes.
    // Opened once the first open, which may cut the file, is answered: a cut
    // must never come after writes through them.
    std::future<std::vector<Lane>> joining;
    if (spread && !m_oneHandleWrites && m_session && source.size() - source.start() >= spreadThreshold) {
        joining = openLanesBeside(
            [this, bytes = source.size() - source.start(), stop] { return transferClients(bytes, stop); }, remotePath,
            SFTPClient::write, stop);
    }
    auto join = [&](bool wait) { joinLanes(joining, lanes, wait); };
    try {
        LocalFile& local = source.file();
        const quint32 largest = m_sftp->maxWriteLength();
        const quint32 large = largest >= largeWriteSize ? largeWriteSize : std::min(writeSize, largest);
        const quint32 small = std::min(writeSize, largest);
        QByteArray buffer(large, Qt::Uninitialized);
        auto settleOldest = [&] {
            Write oldest = std::move(queue.front());
            queue.pop_front();
            lanes[size_t(oldest.lane)].bytes -= oldest.size;
            unanswered -= oldest.size;
            oldest.reply->status(stop);
            lanes[size_t(oldest.lane)].wrote = true;
            counted += oldest.size;
            if (progress)
                progress(oldest.size);
        };
        // The handle with the fewest bytes in flight that has room for n more.
        auto roomFor = [&](qint64 n) {
            // While the other channels join, what is in flight grows only as
            // answers come, as TCP's window does on a new connection: their
            // opens then never queue behind writes the link cannot carry yet.
            if (joining.valid() && unanswered > 0 && unanswered + n > joiningBytesInFlight + counted)
                return -1;
            // An extra handle's first write is answered before anything
            // else goes past it: a server that writes a file only in order
            // through one handle (rclone) answers each write past a gap
            // only after a wait.
            const auto proving = [&](size_t i) { return i > 0 && !lanes[i].wrote && lanes[i].bytes > 0; };
            bool unproven = false;
            for (size_t i = 0; i < lanes.size(); ++i)
                unproven = unproven || proving(i);
            int best = -1;
            for (int i = 0; i < int(lanes.size()); ++i) {
                if (lanes[size_t(i)].handle.isEmpty() || lanes[size_t(i)].bytes + n > writeBytesInFlight)
                    continue;
                if (proving(size_t(i)) || (unproven && (i == 0 || lanes[size_t(i)].wrote)))
                    continue;
                if (best < 0 || lanes[size_t(i)].bytes < lanes[size_t(best)].bytes)
                    best = i;
            }
            return best;
        };
        // A server may write a file only in order from its start (rclone).
        // The first write where a resumed upload continues tells, refused
        // with the part still whole; the part's first bytes, which are the
        // source's, then go again at 0 through the same handle, and the
        // file follows them whole.
        if (source.resumes() && m_offsetWrites != OffsetWrites::taken) {
            if (const qsizetype n = local.read(buffer.data(), small); n > 0) {
                try {
                    lanes[0].client->sendWrite(lanes[0].handle, at, QByteArrayView(buffer.constData(), n))->status(stop);
                    m_offsetWrites = OffsetWrites::taken;
                    at += quint64(n);
                    counted += n;
                    if (progress)
                        progress(n);
                } catch (const SSHError& e) {
                    if (e.kind() != SSHError::Kind::sftpStatus)
                        throw;
                    const std::exception_ptr refused = std::current_exception();
                    const QByteArray head
                        = local.readAt(0, qsizetype(std::min<qint64>({source.start(), ResumeSample::sampleBytes, small})));
                    try {
                        lanes[0].client->sendWrite(lanes[0].handle, 0, head)->status(stop);
                    } catch (const SSHError& again) {
                        if (again.kind() != SSHError::Kind::sftpStatus)
                            throw;
                        std::rethrow_exception(refused);
                    }
                    m_offsetWrites = OffsetWrites::refused;
                    source.startOver();
                    local.seek(head.size());
                    at = quint64(head.size());
                    counted = head.size();
                    if (progress)
                        progress(head.size());
                }
            }
        }
        for (;;) {
            join(false);
            const qsizetype n = local.read(buffer.data(), joining.valid() ? small : large);
            if (n == 0)
                break;
            checkCancelled(stop);
            int lane = roomFor(n);
            while (lane < 0) {
                settleOldest();
                join(false);
                lane = roomFor(n);
            }
            Lane& to = lanes[size_t(lane)];
            queue.push_back({n, lane, to.client->sendWrite(to.handle, at, QByteArrayView(buffer.constData(), n))});
            to.bytes += n;
            unanswered += n;
            at += quint64(n);
        }
        join(true);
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
        // Handles that join after the failure had no part in it.
        const bool several = openLanes(lanes) + int(closes.size()) > 1;
        join(true);
        const std::exception_ptr error = std::current_exception();
        if (several && isCancellation(error)) {
            // The other handles' writes land after the stop, where a look at
            // the partial copy on this channel would not wait for them: they
            // are waited for a little, so that look finds the copy they leave.
            const StopAfter limit(stopDrain);
            for (const Write& pending : queue) {
                try {
                    pending.reply->wait(limit.token());
                } catch (...) {
                    break;
                }
            }
        }
        if (several && isStatusReply(error)) {
            // A server that keeps a file's writes per handle (rclone) stores
            // each handle's file at its close: a close that came after the
            // next attempt's would replace what it sent.
            for (Lane& lane : lanes)
                if (!lane.handle.isEmpty())
                    closes.push_back(lane.client->sendClose(std::exchange(lane.handle, {})));
            for (const auto& closed : closes) {
                try {
                    closed->wait(stop);
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                    // A refused close is the handle's end all the same.
                }
            }
            source.startOver(counted);
            return false;
        }
        abandon(lanes);
        fail(error, Doing::writing, remotePath);
    }
}
