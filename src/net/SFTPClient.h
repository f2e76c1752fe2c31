#pragma once

#include "net/SSHSession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

// A small SFTP version 3 client over one channel of an SSH connection. Requests
// are sent at once and their replies awaited later, in any order and from any
// thread, so reads and writes can be kept in flight. Failures are SSHError
// (a status reply as Kind::sftpStatus with the server's message) or
// CancellationError.
class SFTPClient {
public:
    struct Attributes {
        std::optional<quint64> size;
        std::optional<quint32> uid;
        std::optional<quint32> gid;
        std::optional<quint32> permissions;
        std::optional<quint32> accessTime;
        std::optional<quint32> modificationTime;
    };
    // One name record of a listing, its bytes as the server sent them.
    struct Name {
        QByteArray filename;
        QByteArray longname;
        Attributes attributes;
    };

    enum OpenFlag : quint32 { read = 0x01, write = 0x02, append = 0x04, create = 0x08, truncate = 0x10, exclusive = 0x20 };

    class Arrivals;
    class Listings;

    // One request in flight. Thread-safe.
    class Reply {
    public:
        // Blocks until the reply (or the channel's end) arrives.
        void wait(std::stop_token stop);
        bool isDone() const;

        // These wait too, then read the reply.
        void status(std::stop_token stop); // a status of "OK"
        QByteArray handle(std::stop_token stop);
        Attributes attributes(std::stop_token stop);
        // A DATA reply's bytes without copying (valid while the reply lives);
        // an end-of-file status gives an empty view.
        QByteArrayView data(std::stop_token stop);

    private:
        friend class SFTPClient;
        friend class SFTPClient::Arrivals;
        friend class SFTPClient::Listings;
        friend class SFTPInbox;
        // Called once, when the reply arrives or fails: on the connection's
        // I/O thread, or at once when it already has. Must be quick.
        void whenDone(std::function<void()> done);
        QByteArrayView body(); // after the id
        void complete(quint8 type, QByteArray packet);
        void fail(std::exception_ptr error);
        void throwIfStatusError();

        mutable std::mutex m_mutex;
        std::condition_variable_any m_done;
        // The connection's, so a wait gives up on a server that sends nothing.
        std::shared_ptr<const SSHActivity> m_activity;
        const SSHActivity::Clock::time_point m_sentAt = SSHActivity::Clock::now();
        bool m_finished = false;
        quint8 m_type = 0;
        QByteArray m_packet;
        std::exception_ptr m_error;
        std::function<void()> m_whenDone;
        // Closes of this client sent before the request.
        quint64 m_closesBefore = 0;
    };
    using ReplyPtr = std::shared_ptr<Reply>;

    // Replies that arrived, for one thread driving many requests at once: it
    // takes up whichever arrives first. A wait gives up on a server that stops
    // answering, as a reply's own does. Tags are noted on the I/O thread.
    class Arrivals {
    public:
        explicit Arrivals(const SFTPClient& client);
        // Notes the tag once the reply arrived or failed (at once when it has).
        void watch(const ReplyPtr& reply, quint64 tag);
        // Requests are in flight again after none were: they wait from now.
        void restart() { m_lastHeard = SSHActivity::Clock::now(); }
        // The tags that arrived since the last call; waits for one. Throws
        // CancellationError on stop.
        std::vector<quint64> next(std::stop_token stop);

    private:
        struct Shared;
        std::shared_ptr<Shared> m_shared;
        std::shared_ptr<const SSHActivity> m_activity;
        // When a reply last came while requests were in flight, or they
        // began: a request has waited at least since.
        SSHActivity::Clock::time_point m_lastHeard = SSHActivity::Clock::now();
    };

    // Many folders listed at once on this channel: each folder's OPENDIR,
    // then READDIRs kept ahead of its replies, its CLOSE sent without
    // waiting. start() sends (or queues) and returns; next() waits for
    // whichever folder is listed whole first. A server that runs out of
    // handles refuses an OPENDIR while others of ours are open: that folder
    // waits for one of them to close and fewer folders stay open at once
    // from then on; only a folder refused with no handle of ours open fails
    // for it.
    // One thread drives it; destroying it closes the handles of unfinished
    // folders without waiting for the server.
    class Listings {
    public:
        explicit Listings(std::shared_ptr<SFTPClient> client);
        ~Listings();
        Listings(const Listings&) = delete;
        Listings& operator=(const Listings&) = delete;

        // READDIRs in flight per folder: a folder of up to two server
        // replies of names (OpenSSH sends 100 a reply) ends one round trip
        // after its OPENDIR.
        static constexpr int readsAhead = 3;

        void start(quint64 tag, const QString& path);
        // The folder's names, in no particular order. Throws its failure, or
        // CancellationError on stop.
        std::pair<quint64, QList<Name>> next(std::stop_token stop);
        // The folder whose failure next() threw, if it was one folder's.
        std::optional<quint64> failed() const { return m_failed; }

    private:
        friend class SFTPClient;
        using Each = std::function<void(const Name&)>;
        // For a client that outlives it; names go to `each` as they are read.
        Listings(SFTPClient& client, Each each);

        struct Folder {
            QString path;
            ReplyPtr open;
            bool opened = false;
            QByteArray handle;
            // READDIRs sent and not yet read, in the order sent.
            std::vector<ReplyPtr> reads;
            QList<Name> names;
            // The server said the folder has no more names.
            bool ended = false;
        };
        void sendOpen(quint64 tag, Folder& folder);
        void openWaiting();
        // Moves the folder on with what arrived; true once it is listed whole.
        bool advance(quint64 tag, Folder& folder);
        // The open failed; true when the folder waits to be opened again.
        bool refused(quint64 tag, Folder& folder, std::exception_ptr error);
        void sendRead(quint64 tag, Folder& folder);

        std::shared_ptr<SFTPClient> m_owner;
        SFTPClient* m_client;
        Each m_each;
        Arrivals m_arrivals;
        std::unordered_map<quint64, Folder> m_folders;
        // Started, waiting for a handle of ours to close first.
        std::deque<quint64> m_waiting;
        // Folders with an OPENDIR sent and no CLOSE yet.
        int m_open = 0;
        // Lowered to what was open at each refusal.
        int m_openLimit = std::numeric_limits<int>::max();
        std::deque<std::pair<quint64, QList<Name>>> m_listed;
        std::optional<quint64> m_failed;
        ReplyPtr m_lastClose;
        quint64 m_closesBeforeRefusal = 0;
    };

    // Opens the "sftp" subsystem and agrees on version 3.
    static std::unique_ptr<SFTPClient> open(SSHSession& session, std::stop_token stop);
    // The same over a stand-in for the channel (a server inside the process):
    // every packet the client sends goes to `send`, and the server's bytes go
    // to `sink`, set before the first packet is sent.
    static std::unique_ptr<SFTPClient> openOver(std::function<void(QByteArray)> send,
        std::shared_ptr<SSHChannelSink>& sink, std::stop_token stop);
    ~SFTPClient();

    // Largest read and write the server accepts: what its limits say;
    // 32768 when it says nothing. The first call may wait for its answer.
    quint32 maxReadLength() const;
    quint32 maxWriteLength() const;
    // False once the channel ended; every request then fails at once.
    bool isOpen() const;

    ReplyPtr sendOpen(const QString& path, quint32 flags);
    ReplyPtr sendClose(const QByteArray& handle);
    ReplyPtr sendRead(const QByteArray& handle, quint64 offset, quint32 length);
    ReplyPtr sendWrite(const QByteArray& handle, quint64 offset, QByteArrayView data);
    ReplyPtr sendStat(const QString& path);
    // Seconds since 1970 (UTC); the reply is a status.
    ReplyPtr sendSetTimes(const QString& path, quint32 accessed, quint32 modified);
    ReplyPtr sendMakeDirectory(const QString& path);
    // The handle an OPEN brings. One refused while other handles of ours are
    // open (a server out of handles) is asked again once one of them closed;
    // `open` then holds the new request.
    QByteArray openedHandle(ReplyPtr& open, const QString& path, quint32 flags, std::stop_token stop);
    // For a thread with many opens in flight: whether an OPEN that failed so
    // may succeed once a handle of ours closed (or one closed since it went
    // out), and the wait for that close.
    bool mayOpenLater(const ReplyPtr& open, std::exception_ptr error) const;
    void waitForClose(const ReplyPtr& open, std::stop_token stop);
    // The handle an open brings is closed unused: at once when it came, else
    // with a later request, so nobody waits on a server that may not answer.
    void closeWhenOpened(ReplyPtr open);

    // One request each, waited for.
    Attributes stat(const QString& path, std::stop_token stop);
    // The item itself: a link is not followed.
    Attributes linkStat(const QString& path, std::stop_token stop);
    // Every name record of the folder, in the order received, handed to
    // `each` as its reply is read.
    void listDirectory(const QString& path, const std::function<void(const Name&)>& each, std::stop_token stop);
    QString realPath(const QString& path, std::stop_token stop);
    void rename(const QString& from, const QString& to, std::stop_token stop);
    void makeDirectory(const QString& path, std::stop_token stop);
    void remove(const QString& path, std::stop_token stop);
    void removeDirectory(const QString& path, std::stop_token stop);
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop);
    // Seconds since 1970 (UTC).
    void setTimes(const QString& path, quint32 accessed, quint32 modified, std::stop_token stop);

    void close();

private:
    friend class SFTPInbox;
    SFTPClient() = default;
    // The connection's, when there is one: waits give up on a silent server.
    std::shared_ptr<const SSHActivity> activity() const;
    static QByteArray initPacket();
    // Agrees on the version once the client sent its INIT, and asks for the
    // limits without waiting: the first requests go out beside that.
    static std::unique_ptr<SFTPClient> start(std::unique_ptr<SFTPClient> client, ReplyPtr version, std::stop_token stop);
    void settleLimits() const;
    ReplyPtr send(quint8 type, const QByteArray& body);
    ReplyPtr sendPacket(QByteArray packet, quint32 id, bool opens = false);
    quint32 nextID() { return m_nextID.fetch_add(1, std::memory_order_relaxed); }
    void closeOrphans();

    std::shared_ptr<class SFTPInbox> m_inbox;
    std::unique_ptr<SSHChannel> m_channel;
    std::function<void(QByteArray)> m_send;
    std::atomic<quint32> m_nextID {1};
    mutable std::once_flag m_limitsSettled;
    mutable ReplyPtr m_limits;
    mutable quint32 m_maxRead = 32768;
    mutable quint32 m_maxWrite = 32768;

    std::mutex m_orphansMutex;
    std::vector<ReplyPtr> m_orphans;
    std::atomic<bool> m_hasOrphans {false};
};
