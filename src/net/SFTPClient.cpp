/*
 * Speaks SFTP version 3 over one channel: requests are numbered and sent without waiting, and the
 * inbox cuts the incoming bytes into packets and completes the Reply registered under the same id.
 * A reply is registered before its request goes out, since the answer may come at once. Callers
 * block on a single reply, or gather finished ones by tag through Arrivals, which Listings uses to
 * read several folders side by side. The inbox also counts handles and closes, so that an open
 * refused for want of handles can be sent again after a close.
 */
#include "net/SFTPClient.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "net/SSHError.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Requests are numbered below 100 and replies from 101, with the extension pair at 200 and 201.
// FXP_INIT and FXP_VERSION carry a version number where the others carry a request id, so they are
// built and delivered apart.
enum : quint8 {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_SETSTAT = 9,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};

// Flags at the head of an attribute block, one for each group of fields that follows. The fields
// come in the order of the flags here, so they must be read and written in that order.
enum : quint32 {
    ATTR_SIZE = 0x1,
    ATTR_UIDGID = 0x2,
    ATTR_PERMISSIONS = 0x4,
    ATTR_ACMODTIME = 0x8,
    ATTR_EXTENDED = 0x80000000u,
};

// Largest packet accepted from the server (OpenSSH sends at most 256 KiB).
constexpr quint32 maxIncomingPacket = 1024 * 1024;

// Returned, not thrown, so that it can also be wrapped in an exception_ptr for breakDown().
SSHError malformed()
{
    return SSHError::other(QCoreApplication::translate("SFTPClient", "The server sent a malformed SFTP reply."));
}

// Builds packet bytes in network byte order. Each append returns the writer, so a chain of calls
// reads in wire order; the packet's own length is up to the caller.
class Writer {
public:
    explicit Writer(qsizetype reserve = 64) { m_bytes.reserve(reserve); }
    Writer& u8(quint8 v)
    {
        m_bytes.append(char(v));
        return *this;
    }
    Writer& u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    Writer& u64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        m_bytes.append(b, 8);
        return *this;
    }
    // A length of four bytes, then the bytes with no terminator: "abc" becomes 00 00 00 03 61 62
    // 63.
    Writer& string(QByteArrayView v)
    {
        u32(quint32(v.size()));
        m_bytes.append(v.data(), v.size());
        return *this;
    }
    // The length counts UTF-8 bytes, not characters: "é" is written with length 2.
    Writer& string(const QString& v) { return string(QByteArrayView(v.toUtf8())); }
    // Moves the bytes out, so it must be the last call on a writer.
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads fields front to back from bytes it does not own: they must outlive the reader and the
// views string() returns. What is left is checked before each read, so a short packet throws
// malformed() instead of being read past its end.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    quint8 u8()
    {
        need(1);
        return quint8(m_bytes[m_pos++]);
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = qFromBigEndian<quint32>(m_bytes.data() + m_pos);
        m_pos += 4;
        return v;
    }
    quint64 u64()
    {
        need(8);
        const quint64 v = qFromBigEndian<quint64>(m_bytes.data() + m_pos);
        m_pos += 8;
        return v;
    }
    // The length comes from the server and is checked against what is left: a length of 5 with 3
    // bytes remaining throws.
    QByteArrayView string()
    {
        const quint32 n = u32();
        need(n);
        const QByteArrayView v = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return v;
    }
    QString text() { return QString::fromUtf8(string()); }
    bool atEnd() const { return m_pos >= m_bytes.size(); }

    // Fields whose flag is not set keep the defaults of Attributes. The position must end exactly
    // behind the block, since in a list of names the next entry starts there.
    SFTPClient::Attributes attributes()
    {
        SFTPClient::Attributes a;
        const quint32 flags = u32();
        if (flags & ATTR_SIZE)
            a.size = u64();
        if (flags & ATTR_UIDGID) {
            a.uid = u32();
            a.gid = u32();
        }
        if (flags & ATTR_PERMISSIONS)
            a.permissions = u32();
        if (flags & ATTR_ACMODTIME) {
            a.accessTime = u32();
            a.modificationTime = u32();
        }
        // Extended pairs are read past, not kept. A false count cannot loop for long: each round
        // uses up at least 8 bytes or throws.
        if (flags & ATTR_EXTENDED) {
            const quint32 count = u32();
            for (quint32 i = 0; i < count; ++i) {
                string();
                string();
            }
        }
        return a;
    }

private:
    // Where qsizetype has 32 bits, a length of 2 GiB or more turns negative, hence the first test.
    void need(qsizetype n) const
    {
        if (n < 0 || m_pos + n > m_bytes.size())
            throw malformed();
    }
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

// Appends the entries of an FXP_NAME body, copying names out of the packet as raw bytes, with no
// decoding. When an entry is malformed this throws with the earlier ones already appended, so the
// list is then not to be taken as whole.
void readNames(QByteArrayView body, QList<SFTPClient::Name>& names)
{
    Reader r(body);
    const quint32 count = r.u32();
    for (quint32 i = 0; i < count; ++i) {
        SFTPClient::Name name;
        name.filename = r.string().toByteArray();
        name.longname = r.string().toByteArray();
        name.attributes = r.attributes();
        names.append(std::move(name));
    }
}

// A status that a server out of handles gives an OPEN or OPENDIR (OpenSSH's
// for EMFILE is a bare failure): a missing or forbidden item stays so
// however few handles are open.
bool mayBeOutOfHandles(std::exception_ptr error)
{
    // Rethrown just to look at its type, so the pointer must not be null. An exception that is no
    // SSHError says nothing about handles.
    try {
        std::rethrow_exception(error);
    } catch (const SSHError& e) {
        return e.kind() == SSHError::Kind::sftpStatus && e.statusCode() != SFTPStatus::noSuchFile
            && e.statusCode() != SFTPStatus::permissionDenied;
    } catch (...) {
        return false;
    }
}

// The length field counts what follows it, one byte of type, four of id and the body: a body of 10
// bytes gives length 15 and 19 bytes in all.
QByteArray packet(quint8 type, quint32 id, QByteArrayView body)
{
    Writer w(body.size() + 9);
    w.u32(quint32(body.size() + 5)).u8(type).u32(id);
    QByteArray bytes = w.take();
    bytes.append(body.data(), body.size());
    return bytes;
}

} // namespace

// Parses what the server sends and hands each reply to its request.
class SFTPInbox : public SSHChannelSink {
public:
    // Returns how many bytes were used up. What is left must be offered again at the front of the
    // next data, as parsing starts there with a length: of 10 bytes that begin with a packet of
    // length 5, 9 are used and 1 is left.
    size_t received(const char* data, size_t size, bool isStderr) override
    {
        if (isStderr) {
            // Standard error serves as the reason in ended() if the server never starts; once it
            // has started, such text is dropped.
            if (!m_started)
                keep(m_said, data, size);
            return size;
        }
        size_t used = 0;
        if (!m_started) {
            // Text the login shell printed ahead of the server's first
            // packet, whose length (far below 16 MiB) starts with a zero.
            const char* zero = static_cast<const char*>(std::memchr(data, 0, size));
            // With "Hi" and a line feed ahead of 00 00 00 05, used becomes 3: the text is kept and
            // the packet would begin at the zero.
            used = zero ? size_t(zero - data) : size;
            keep(m_printed, data, used);
            if (!zero)
                return size;
            // Printed text adds up over calls, so text that came in an earlier piece counts too.
            // The channel is given up even though a packet may follow the text.
            if (!m_printed.isEmpty()) {
                breakDown(std::make_exception_ptr(SSHError(SSHError::Kind::sftpAfterText, words(m_printed))));
                return size;
            }
            m_started = true;
        }
        while (size - used >= 4) {
            const quint32 length = qFromBigEndian<quint32>(data + used);
            // A length of zero would leave deliver() no type byte to read. After a length that
            // cannot be right, the start of the next packet is unknown, so the whole stream is
            // given up.
            if (length == 0 || length > maxIncomingPacket) {
                breakDown(std::make_exception_ptr(malformed()));
                return size;
            }
            if (size - used - 4 < length)
                break; // the rest of the packet comes with the next data
            // The view points into the caller's buffer, so deliver() copies what a reply keeps.
            deliver(QByteArrayView(data + used + 4, length));
            used += 4 + length;
        }
        return used;
    }

    void ended(std::exception_ptr error) override
    {
        // Ended before it began, in the server's words (a login shell that
        // lets nobody in).
        if (!error && !m_started) {
            // Standard output first, then standard error. Blank text comes back empty from
            // words(), and the general message below is used instead.
            const QString said = words(m_printed + '\n' + m_said);
            if (!said.isEmpty()) {
                breakDown(std::make_exception_ptr(SSHError(SSHError::Kind::sftpRefused, said)));
                return;
            }
        }
        breakDown(error ? error
                        : std::make_exception_ptr(SSHError::other(
                            QCoreApplication::translate("SFTPClient", "The server closed the SFTP channel."))));
    }

    // The activity may be null, as when openOver() creates the inbox; replies then wait on their
    // condition variable alone.
    explicit SFTPInbox(std::shared_ptr<const SSHActivity> activity = {})
        : m_activity(std::move(activity))
    {
    }

    // `opens`: an OPEN or OPENDIR, whose handle the server may hold before
    // its reply arrives.
    SFTPClient::ReplyPtr expect(quint32 id, bool opens = false)
    {
        auto reply = std::make_shared<SFTPClient::Reply>();
        reply->m_activity = m_activity;
        // The same lock as in breakDown(): a new request either sees m_broken and fails here, or
        // is in m_pending when the breakdown empties it. Without that, a request could slip in
        // between and wait for an answer that cannot come.
        std::lock_guard lock(m_mutex);
        // Noted before the request goes out, so that after a refusal one can tell whether a handle
        // was given back in the meantime.
        reply->m_closesBefore = m_closes;
        if (m_broken) {
            // No one else has this reply yet, so it has no whenDone() callback that could run
            // under the lock.
            reply->fail(m_broken);
            return reply;
        }
        m_pending.insert(id, reply);
        if (opens)
            m_opening.insert(id);
        return reply;
    }

    // A version packet has no request id, so its reply gets a slot of its own beside m_pending.
    SFTPClient::ReplyPtr expectVersion()
    {
        auto version = std::make_shared<SFTPClient::Reply>();
        version->m_activity = m_activity;
        std::lock_guard lock(m_mutex);
        // The channel may have opened and ended before the version is asked
        // for (a login shell that lets nobody in): no reply can come then.
        if (m_broken)
            version->fail(m_broken);
        else
            m_version = version;
        return version;
    }

    const std::shared_ptr<const SSHActivity>& activity() const { return m_activity; }

    // Handles of ours the server may hold: the handles it sent less the
    // closes, and opens it has yet to answer. Replies come in any order, so
    // an open's refusal can arrive before the handle of an open it came after.
    int heldOrOpening() const
    {
        std::lock_guard lock(m_mutex);
        // Both numbers are read under one lock. deliver() moves a granted open from one to the
        // other in a single step, so it is counted once, not twice or not at all.
        return m_handles + int(m_opening.size());
    }
    quint64 closes() const
    {
        std::lock_guard lock(m_mutex);
        return m_closes;
    }
    // Counts a close as it is about to be sent, not when it is answered. m_closes only grows, so a
    // waiter that noted an earlier value sees that a close happened even if the number of handles
    // is back where it was.
    void closing()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_handles;
            ++m_closes;
        }
        m_closed.notify_all();
    }
    // Until a close went out after the first `since`, or the server holds
    // nothing of ours any more (opens that were still unanswered were
    // refused too); throws the channel's end, or CancellationError on stop.
    void waitForClose(quint64 since, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        // Tested before sleeping as well: with since at 4 and m_closes already at 5 it returns at
        // once, so a close between the refusal and this call is not missed.
        const auto roomOrNone = [&] { return m_closes > since || m_broken || (m_handles <= 0 && m_opening.empty()); };
        m_closed.wait(lock, stop, roomOrNone);
        // Looked at before the stop, so a lost channel is reported as such even when the caller
        // was cancelled too.
        if (m_broken)
            std::rethrow_exception(m_broken);
        if (!roomOrNone())
            throw CancellationError();
    }

    bool isBroken() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_broken);
    }

    // The waiting replies are taken out under the lock but failed after it, because fail() runs
    // callbacks that may come back to this inbox. The first error is the one later requests fail
    // with; a second call finds no replies left to fail.
    void breakDown(std::exception_ptr error)
    {
        QHash<quint32, SFTPClient::ReplyPtr> pending;
        SFTPClient::ReplyPtr version;
        {
            std::lock_guard lock(m_mutex);
            if (!m_broken)
                m_broken = error;
            pending.swap(m_pending);
            version = std::move(m_version);
        }
        m_closed.notify_all();
        for (const auto& reply : std::as_const(pending))
            reply->fail(error);
        if (version)
            version->fail(error);
    }

private:
    void deliver(QByteArrayView body)
    {
        // received() lets no packet of length zero through, so the type byte is there.
        const quint8 type = quint8(body[0]);
        // The move empties the slot, so a second version packet, or one that nobody asked for, is
        // dropped.
        if (type == FXP_VERSION) {
            SFTPClient::ReplyPtr version;
            {
                std::lock_guard lock(m_mutex);
                version = std::move(m_version);
            }
            if (version)
                version->complete(type, body.sliced(1).toByteArray());
            return;
        }
        // Too short to hold an id, so it cannot be matched with a request.
        if (body.size() < 5)
            return;
        const quint32 id = qFromBigEndian<quint32>(body.data() + 1);
        SFTPClient::ReplyPtr reply;
        bool answersAnOpen = false;
        {
            std::lock_guard lock(m_mutex);
            reply = m_pending.take(id);
            // An answered open leaves m_opening whatever the answer; only a handle raises
            // m_handles. A refused one thus no longer counts as ours at the server.
            answersAnOpen = m_opening.remove(id);
            if (answersAnOpen && type == FXP_HANDLE)
                ++m_handles;
        }
        // A refusal needs telling too: it may have been the last thing of ours at the server, and
        // waitForClose() ends on that as well.
        if (answersAnOpen)
            m_closed.notify_all();
        // A reply nobody waits for any more (a cancelled request) is dropped.
        if (reply)
            reply->complete(type, body.sliced(5).toByteArray());
    }

    // What came before the first packet; the server's words are short.
    static void keep(QByteArray& into, const char* data, size_t size)
    {
        // The limit holds for the sum of all pieces: with 2000 bytes kept, a piece of 100 adds 48
        // and later ones add nothing.
        constexpr qsizetype enough = 2048;
        into.append(data, qsizetype(std::min<size_t>(size, size_t(std::max<qsizetype>(0, enough - into.size())))));
    }
    static QString words(const QByteArray& bytes)
    {
        QString text = QString::fromUtf8(bytes);
        // Control characters such as ESC go, but tabs and line feeds stay, so that simplified()
        // turns them into single spaces and words on separate lines are not run together.
        text.removeIf([](QChar c) { return c.category() == QChar::Other_Control && !c.isSpace(); });
        return text.simplified();
    }

    // I/O thread only: whether the server's first packet began, and the
    // text on each stream before it.
    bool m_started = false;
    QByteArray m_printed;
    QByteArray m_said;

    const std::shared_ptr<const SSHActivity> m_activity;
    // Guards the members from here to m_closes, which the I/O thread and the requesting threads
    // share. Callbacks run after it is released, since they may send requests that take it again.
    mutable std::mutex m_mutex;
    QHash<quint32, SFTPClient::ReplyPtr> m_pending;
    SFTPClient::ReplyPtr m_version;
    // Null while the channel works; once set it stays.
    std::exception_ptr m_broken;
    int m_handles = 0;
    // Ids of opens sent and not yet answered; an id moves out on any reply.
    QSet<quint32> m_opening;
    quint64 m_closes = 0;
    // Tells of closes and of answered opens.
    std::condition_variable_any m_closed;
};

// ---------------------------------------------------------------------------

void SFTPClient::Reply::complete(quint8 type, QByteArray body)
{
    // The first outcome stands: a packet that comes after fail() changes nothing. The callback is
    // moved out and run after the lock, so it can ask this reply for its state without blocking
    // itself.
    std::function<void()> done;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_type = type;
        m_packet = std::move(body);
        m_finished = true;
        done = std::move(m_whenDone);
        m_done.notify_all();
    }
    if (done)
        done();
}

void SFTPClient::Reply::fail(std::exception_ptr error)
{
    // The error must not be null: wait() tells failure from success by m_error alone.
    std::function<void()> done;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_error = error;
        m_finished = true;
        done = std::move(m_whenDone);
        m_done.notify_all();
    }
    if (done)
        done();
}

// Holds a single callback: a second one set before the reply is done replaces the first. It runs
// in the thread that finishes the reply, or right here if that has happened already; as test and
// store share the lock, it cannot fall between the two.
void SFTPClient::Reply::whenDone(std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished) {
            m_whenDone = std::move(done);
            return;
        }
    }
    done();
}

bool SFTPClient::Reply::isDone() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

void SFTPClient::Reply::wait(std::stop_token stop)
{
    // A finished reply is used even if a stop was requested, so cancellation is thrown only when
    // there is nothing to return. Once finished, type and packet no longer change, so callers read
    // them without the lock after this.
    std::unique_lock lock(m_mutex);
    if (!m_finished) {
        auto finished = [this] { return m_finished; };
        if (m_activity)
            m_activity->wait(m_done, lock, stop, finished, m_sentAt);
        else
            m_done.wait(lock, stop, finished);
    }
    if (!m_finished)
        throw CancellationError();
    if (m_error)
        std::rethrow_exception(m_error);
}

// What follows the type and the id, which deliver() cut off. The view is good only as long as the
// reply lives.
QByteArrayView SFTPClient::Reply::body()
{
    return QByteArrayView(m_packet);
}

// Also returns for a status of ok and for packets of other types, so callers must still check that
// they got the type they need.
void SFTPClient::Reply::throwIfStatusError()
{
    if (m_type != FXP_STATUS)
        return;
    Reader r(body());
    const quint32 code = r.u32();
    if (code == SFTPStatus::ok)
        return;
    // A status that ends after its code is accepted, with an empty message.
    QString message = r.atEnd() ? QString() : r.text().trimmed();
    // OpenSSH's server sends the bare name of the code when it knows no
    // reason (a full disk): no words of its own.
    if (code == SFTPStatus::failure && message.compare(QLatin1String("Failure"), Qt::CaseInsensitive) == 0)
        message.clear();
    throw SSHError::status(code, message);
}

void SFTPClient::Reply::status(std::stop_token stop)
{
    wait(stop);
    if (m_type != FXP_STATUS)
        throw malformed();
    throwIfStatusError();
}

QByteArray SFTPClient::Reply::handle(std::stop_token stop)
{
    wait(stop);
    throwIfStatusError();
    // A status of ok ends here as well: an open has to bring a handle.
    if (m_type != FXP_HANDLE)
        throw malformed();
    Reader r(body());
    return r.string().toByteArray();
}

SFTPClient::Attributes SFTPClient::Reply::attributes(std::stop_token stop)
{
    wait(stop);
    throwIfStatusError();
    if (m_type != FXP_ATTRS)
        throw malformed();
    Reader r(body());
    return r.attributes();
}

// The end of the file comes as a status and is returned as an empty view; other statuses throw.
// The bytes are not copied, so the caller must keep the reply while using them.
QByteArrayView SFTPClient::Reply::data(std::stop_token stop)
{
    wait(stop);
    if (m_type == FXP_STATUS) {
        Reader r(body());
        if (r.u32() == SFTPStatus::eof)
            return {};
        throwIfStatusError();
        // Reached with a status of ok, which brings neither data nor the end.
        throw malformed();
    }
    if (m_type != FXP_DATA)
        throw malformed();
    Reader r(body());
    return r.string();
}

// ---------------------------------------------------------------------------

std::unique_ptr<SFTPClient> SFTPClient::open(SSHSession& session, std::stop_token stop)
{
    std::unique_ptr<SFTPClient> client(new SFTPClient());
    client->m_inbox = std::make_shared<SFTPInbox>(session.activity());
    // Asked for before the channel opens: the first packet is handed to openSubsystem(), so the
    // version may be in before that call returns.
    auto version = client->m_inbox->expectVersion();
    // Requests pipeline on one channel: a server with no room for another
    // has the connection's first one serve them all.
    try {
        client->m_channel
            = session.openSubsystem("sftp", client->m_inbox, stop, SSHSession::WhenRefused::fail, initPacket());
    } catch (const SSHError& e) {
        // A refused subsystem request gets a kind of its own, so callers can tell a server without
        // SFTP from a failed connection.
        if (e.kind() == SSHError::Kind::requestRefused)
            throw SSHError(SSHError::Kind::noSFTP, e.description());
        throw;
    }
    SSHChannel* channel = client->m_channel.get();
    client->m_send = [channel](QByteArray bytes) { channel->send(std::move(bytes)); };
    return start(std::move(client), std::move(version), stop);
}

// Runs the protocol over a transport the caller provides: it takes bytes through send and feeds
// the answers to sink. There is no channel here, so close() has just the inbox to break down.
std::unique_ptr<SFTPClient> SFTPClient::openOver(std::function<void(QByteArray)> send,
    std::shared_ptr<SSHChannelSink>& sink, std::stop_token stop)
{
    std::unique_ptr<SFTPClient> client(new SFTPClient());
    client->m_inbox = std::make_shared<SFTPInbox>();
    client->m_send = std::move(send);
    // Handed out before the first send, since the answer to it has to reach the sink while start()
    // waits.
    sink = client->m_inbox;
    auto version = client->m_inbox->expectVersion();
    client->m_send(initPacket());
    return start(std::move(client), std::move(version), stop);
}

QByteArray SFTPClient::initPacket()
{
    Writer init;
    // Length 5 is one byte of type and four of version. There is no id, so packet() would not fit.
    init.u32(5).u8(FXP_INIT).u32(3);
    return init.take();
}

std::unique_ptr<SFTPClient> SFTPClient::start(std::unique_ptr<SFTPClient> client, ReplyPtr version, std::stop_token stop)
{
    version->wait(stop);
    // Just the type was cut off here, so the body starts with the version number.
    Reader r(version->body());
    // A higher number is fine: the lower of both sides' versions applies, and this side named 3.
    if (r.u32() < 3)
        throw SSHError::other(QCoreApplication::translate("SFTPClient", "The server doesn’t speak SFTP version 3."));
    bool limits = false;
    // The rest is pairs of extension name and data; the data is read to get to the next name.
    while (!r.atEnd()) {
        const QByteArrayView name = r.string();
        r.string();
        limits = limits || name == "limits@openssh.com";
    }
    // The question goes out without waiting for its answer, which settleLimits() picks up once a
    // size is needed, so opening costs no further round trip.
    if (limits) {
        const quint32 id = client->nextID();
        client->m_limits = client->m_inbox->expect(id);
        client->m_send(packet(FXP_EXTENDED, id, Writer().string(QByteArrayView("limits@openssh.com")).take()));
    }
    return client;
}

void SFTPClient::settleLimits() const
{
    // Several threads may ask for a size at the same time: one reads the answer while the others
    // wait for it. No exception leaves the lambda, so a failure settles the matter too and the
    // default sizes stay.
    std::call_once(m_limitsSettled, [this] {
        const ReplyPtr reply = std::exchange(m_limits, nullptr);
        if (!reply)
            return;
        try {
            // Bounded by the connection's silence limit, as every wait.
            reply->wait({});
            // A server that refuses the request answers with a status, which leaves the sizes as
            // they are.
            if (reply->m_type != FXP_EXTENDED_REPLY)
                return;
            Reader l(reply->body());
            l.u64(); // packet length
            // Both are read before either is used, so a reply cut short changes neither. Zero
            // keeps the default. Reads stay 1024 bytes below maxIncomingPacket, at most 1047552,
            // so that a data packet with its type, id and length still passes the check in
            // received().
            const quint64 maxRead = l.u64();
            const quint64 maxWrite = l.u64();
            // Larger reads and writes only where the server says it takes them.
            if (maxRead > 0)
                m_maxRead = quint32(std::min<quint64>(maxRead, maxIncomingPacket - 1024));
            if (maxWrite > 0)
                m_maxWrite = quint32(std::min<quint64>(maxWrite, maxIncomingPacket));
        } catch (...) {
            // No answer, or a short one: the sizes every server takes. A
            // channel that ended fails the next request itself.
        }
    });
}

// The first call may block until the server has answered the question about its limits.
quint32 SFTPClient::maxReadLength() const
{
    settleLimits();
    return m_maxRead;
}

quint32 SFTPClient::maxWriteLength() const
{
    settleLimits();
    return m_maxWrite;
}

SFTPClient::~SFTPClient()
{
    close();
}

void SFTPClient::close()
{
    // First, so that waiting requests learn of the close, not of the channel's
    // end; of a connection already lost, they learn how it was lost, however
    // soon the close came after.
    if (m_inbox) {
        std::exception_ptr why = m_channel ? m_channel->lostWith() : nullptr;
        m_inbox->breakDown(why ? why
                               : std::make_exception_ptr(SSHError::other(
                                   QCoreApplication::translate("SSHSession", "The connection was closed."))));
    }
    if (m_channel)
        m_channel->close();
}

std::shared_ptr<const SSHActivity> SFTPClient::activity() const
{
    return m_inbox->activity();
}

bool SFTPClient::isOpen() const
{
    return !m_inbox->isBroken();
}

// Takes over an open its caller no longer waits for, so that the handle it may still bring gets
// closed. The call below deals at once with one that was already answered.
void SFTPClient::closeWhenOpened(ReplyPtr open)
{
    {
        std::lock_guard lock(m_orphansMutex);
        m_orphans.push_back(std::move(open));
        m_hasOrphans.store(true, std::memory_order_release);
    }
    closeOrphans();
}

// Run ahead of each packet sent, so stray handles are closed by the sending thread and not by the
// one that receives. The flag spares the lock when there are none.
void SFTPClient::closeOrphans()
{
    if (!m_hasOrphans.load(std::memory_order_acquire))
        return;
    std::vector<ReplyPtr> arrived;
    {
        std::lock_guard lock(m_orphansMutex);
        // Unanswered opens move to the front and stay; the answered ones behind them are taken
        // out.
        const auto waiting
            = std::partition(m_orphans.begin(), m_orphans.end(), [](const ReplyPtr& r) { return !r->isDone(); });
        arrived.assign(std::make_move_iterator(waiting), std::make_move_iterator(m_orphans.end()));
        m_orphans.erase(waiting, m_orphans.end());
        m_hasOrphans.store(!m_orphans.empty(), std::memory_order_release);
    }
    // Outside the lock, because sendClose() comes back here through sendPacket(). The opens in
    // hand have left m_orphans by then, so the nested call does not close them again.
    for (const ReplyPtr& open : arrived) {
        try {
            // The reply is done, so this does not block.
            sendClose(open->handle({}));
        } catch (...) {
            // The open failed: there is nothing to close.
        }
    }
}

SFTPClient::ReplyPtr SFTPClient::sendPacket(QByteArray bytes, quint32 id, bool opens)
{
    closeOrphans();
    auto reply = m_inbox->expect(id, opens);
    // Done before it was sent means that the channel is broken: nothing goes out, and the caller
    // meets the error when it waits.
    if (!reply->isDone())
        m_send(std::move(bytes));
    return reply;
}

SFTPClient::ReplyPtr SFTPClient::send(quint8 type, const QByteArray& body)
{
    const quint32 id = nextID();
    // These two are the requests answered with a handle, so they alone are counted as opening.
    return sendPacket(packet(type, id, body), id, type == FXP_OPEN || type == FXP_OPENDIR);
}

SFTPClient::ReplyPtr SFTPClient::sendOpen(const QString& path, quint32 flags)
{
    // The last zero is an attribute block without fields, which leaves a new file's permissions to
    // the server.
    return send(FXP_OPEN, Writer().string(path).u32(flags).u32(0).take());
}

// To be called once for each handle: the count of held handles goes down here without a check.
SFTPClient::ReplyPtr SFTPClient::sendClose(const QByteArray& handle)
{
    m_inbox->closing();
    return send(FXP_CLOSE, Writer().string(QByteArrayView(handle)).take());
}

SFTPClient::ReplyPtr SFTPClient::sendRead(const QByteArray& handle, quint64 offset, quint32 length)
{
    return send(FXP_READ, Writer().string(QByteArrayView(handle)).u64(offset).u32(length).take());
}

SFTPClient::ReplyPtr SFTPClient::sendWrite(const QByteArray& handle, quint64 offset, QByteArrayView data)
{
    // Built in one piece: the data is copied once, into the packet.
    const quint32 id = nextID();
    // For a handle of 4 bytes and 100 bytes of data this is 1 + 4 + 4 + 4 + 8 + 4 + 100 = 125; the
    // length field itself adds the 4 bytes reserved below.
    const qsizetype bodySize = 1 + 4 + 4 + handle.size() + 8 + 4 + data.size();
    Writer w(bodySize + 4);
    w.u32(quint32(bodySize)).u8(FXP_WRITE).u32(id).string(QByteArrayView(handle)).u64(offset).string(data);
    return sendPacket(w.take(), id);
}

// Waits for the handle and, while a refusal may be for want of handles, sends the open again after
// a close. path and flags must be those of the first open. Each new attempt replaces open, so
// after an exception the caller holds the last one sent.
QByteArray SFTPClient::openedHandle(ReplyPtr& open, const QString& path, quint32 flags, std::stop_token stop)
{
    for (;;) {
        try {
            return open->handle(stop);
        } catch (...) {
            if (!mayOpenLater(open, std::current_exception()))
                throw;
        }
        waitForClose(open, stop);
        open = sendOpen(path, flags);
    }
}

// With nothing held now, but 5 closes counted against 4 when the open was sent, room was made in
// between and another try may succeed.
bool SFTPClient::mayOpenLater(const ReplyPtr& open, std::exception_ptr error) const
{
    // Refused with a handle of ours held or being opened (or one closed since).
    return mayBeOutOfHandles(error) && (m_inbox->heldOrOpening() > 0 || m_inbox->closes() != open->m_closesBefore);
}

void SFTPClient::waitForClose(const ReplyPtr& open, std::stop_token stop)
{
    m_inbox->waitForClose(open->m_closesBefore, stop);
}

SFTPClient::ReplyPtr SFTPClient::sendStat(const QString& path)
{
    return send(FXP_STAT, Writer().string(path).take());
}

SFTPClient::Attributes SFTPClient::stat(const QString& path, std::stop_token stop)
{
    return sendStat(path)->attributes(stop);
}

// Describes a symbolic link itself, where stat() describes what it points to.
SFTPClient::Attributes SFTPClient::linkStat(const QString& path, std::stop_token stop)
{
    return send(FXP_LSTAT, Writer().string(path).take())->attributes(stop);
}

// Calls each on this thread as the packets arrive, so when this throws, some of the names may have
// been handed over already. The single folder can use any tag.
void SFTPClient::listDirectory(const QString& path, const std::function<void(const Name&)>& each, std::stop_token stop)
{
    Listings listing(*this, each);
    listing.start(0, path);
    listing.next(stop);
    // Once it returns, the server has let go of the folder.
    listing.m_lastClose->status(stop);
}

QString SFTPClient::realPath(const QString& path, std::stop_token stop)
{
    auto reply = send(FXP_REALPATH, Writer().string(path).take());
    reply->wait(stop);
    reply->throwIfStatusError();
    if (reply->m_type != FXP_NAME)
        throw malformed();
    Reader r(reply->body());
    // The first name is the answer; its long form and attributes are left unread.
    if (r.u32() < 1)
        throw malformed();
    return r.text();
}

// Version 3 does not promise to replace an existing target, so callers must not count on it.
void SFTPClient::rename(const QString& from, const QString& to, std::stop_token stop)
{
    send(FXP_RENAME, Writer().string(from).string(to).take())->status(stop);
}

void SFTPClient::makeDirectory(const QString& path, std::stop_token stop)
{
    sendMakeDirectory(path)->status(stop);
}

SFTPClient::ReplyPtr SFTPClient::sendMakeDirectory(const QString& path)
{
    return send(FXP_MKDIR, Writer().string(path).u32(0).take());
}

void SFTPClient::remove(const QString& path, std::stop_token stop)
{
    send(FXP_REMOVE, Writer().string(path).take())->status(stop);
}

void SFTPClient::removeDirectory(const QString& path, std::stop_token stop)
{
    send(FXP_RMDIR, Writer().string(path).take())->status(stop);
}

// The flag names the one field sent, so size, owner and times are not part of the request.
void SFTPClient::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    send(FXP_SETSTAT, Writer().string(path).u32(ATTR_PERMISSIONS).u32(mode).take())->status(stop);
}

void SFTPClient::setTimes(const QString& path, quint32 accessed, quint32 modified, std::stop_token stop)
{
    sendSetTimes(path, accessed, modified)->status(stop);
}

// One flag covers both times, so neither can be set alone. They are seconds since 1970 in 32 bits.
SFTPClient::ReplyPtr SFTPClient::sendSetTimes(const QString& path, quint32 accessed, quint32 modified)
{
    return send(FXP_SETSTAT, Writer().string(path).u32(ATTR_ACMODTIME).u32(accessed).u32(modified).take());
}

// ---------------------------------------------------------------------------

// What the I/O thread notes for the driving thread; outlives the Arrivals
// while replies it watches are outstanding.
struct SFTPClient::Arrivals::Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    // One entry for each finished reply, in the order they finished, so a tag can be in it several
    // times.
    std::vector<quint64> tags;
};

SFTPClient::Arrivals::Arrivals(const SFTPClient& client)
    : m_shared(std::make_shared<Shared>())
    , m_activity(client.activity())
{
}

// Takes the reply's only callback slot. A reply that is already done is noted at once, so it may
// be watched after it was sent without missing its arrival.
void SFTPClient::Arrivals::watch(const ReplyPtr& reply, quint64 tag)
{
    reply->whenDone([shared = m_shared, tag] {
        {
            std::lock_guard lock(shared->mutex);
            shared->tags.push_back(tag);
        }
        shared->changed.notify_all();
    });
}

// Waits until at least one tag is there, then takes them all. Tags that have arrived are returned
// even if a stop was requested.
std::vector<quint64> SFTPClient::Arrivals::next(std::stop_token stop)
{
    std::vector<quint64> arrived;
    std::unique_lock lock(m_shared->mutex);
    const auto any = [this] { return !m_shared->tags.empty(); };
    if (m_activity)
        m_activity->wait(m_shared->changed, lock, stop, any, m_lastHeard);
    else
        m_shared->changed.wait(lock, stop, any);
    if (!any())
        throw CancellationError();
    arrived.swap(m_shared->tags);
    m_lastHeard = SSHActivity::Clock::now();
    return arrived;
}

// ---------------------------------------------------------------------------

SFTPClient::Listings::Listings(std::shared_ptr<SFTPClient> client)
    : m_owner(std::move(client))
    , m_client(m_owner.get())
    , m_arrivals(*m_client)
{
}

// Does not own the client, which must outlive this object. Names go to each as they come, so the
// list next() returns is then empty.
SFTPClient::Listings::Listings(SFTPClient& client, Each each)
    : m_client(&client)
    , m_each(std::move(each))
    , m_arrivals(*m_client)
{
}

SFTPClient::Listings::~Listings()
{
    // Servers handle one channel's requests in order, so each close comes
    // after the folder's reads still in flight, whose replies are dropped.
    for (const auto& [tag, folder] : m_folders) {
        // A folder that still waits for its turn, or whose open was refused, has neither a handle
        // nor an open, so nothing is sent for it.
        if (folder.opened)
            m_client->sendClose(folder.handle);
        else if (folder.open)
            m_client->closeWhenOpened(folder.open);
    }
}

void SFTPClient::Listings::start(quint64 tag, const QString& path)
{
    if (m_folders.empty())
        m_arrivals.restart();
    // The tag must not belong to a folder still being listed, whose state this would hand back and
    // overwrite.
    Folder& folder = m_folders[tag];
    folder.path = path;
    // A new folder does not overtake those already waiting, even when there is room.
    if (m_open < m_openLimit && m_waiting.empty())
        sendOpen(tag, folder);
    else
        m_waiting.push_back(tag);
}

void SFTPClient::Listings::sendOpen(quint64 tag, Folder& folder)
{
    // Counts folders from the sending of the open until its refusal or the folder's close, for
    // comparison with m_openLimit.
    ++m_open;
    folder.open = m_client->send(FXP_OPENDIR, Writer().string(folder.path).take());
    m_arrivals.watch(folder.open, tag);
}

// Sent after the closes that made room: the server, handling the channel's
// requests in order, has let go of those handles by then.
void SFTPClient::Listings::openWaiting()
{
    while (!m_waiting.empty() && m_open < m_openLimit) {
        const quint64 tag = m_waiting.front();
        m_waiting.pop_front();
        sendOpen(tag, m_folders.at(tag));
    }
}

// Returns true when the folder is queued for another try, false when the refusal is final and the
// caller should throw.
bool SFTPClient::Listings::refused(quint64 tag, Folder& folder, std::exception_ptr error)
{
    --m_open;
    // Read before the reset, which may free the reply.
    const quint64 closesBefore = folder.open->m_closesBefore;
    folder.open.reset();
    if (!mayBeOutOfHandles(error)
        || (m_client->m_inbox->heldOrOpening() == 0 && m_client->m_inbox->closes() == closesBefore))
        return false;
    // The limit falls to the opens that remain: if the eighth of 8 is refused, 7 is the new limit.
    // It stays at 1 or more, or openWaiting() would never send again.
    m_openLimit = std::max(1, std::min(m_openLimit, m_open));
    // To the front, as it was started before the folders that wait.
    m_waiting.push_front(tag);
    m_closesBeforeRefusal = closesBefore;
    return true;
}

void SFTPClient::Listings::sendRead(quint64 tag, Folder& folder)
{
    // A read of a folder names no position, the server just goes on from where it was, so several
    // can be under way at once.
    folder.reads.push_back(m_client->send(FXP_READDIR, Writer().string(QByteArrayView(folder.handle)).take()));
    m_arrivals.watch(folder.reads.back(), tag);
}

// Takes a folder as far as its finished replies allow, without blocking; true once it is wholly
// listed and its close was sent. When it throws, the folder stays in m_folders, so the destructor
// still closes its handle.
bool SFTPClient::Listings::advance(quint64 tag, Folder& folder)
{
    if (!folder.opened) {
        // A refused folder has no open until its turn comes again.
        if (!folder.open || !folder.open->isDone())
            return false;
        try {
            folder.handle = folder.open->handle({});
        } catch (...) {
            if (refused(tag, folder, std::current_exception()))
                return false;
            throw;
        }
        folder.opened = true;
        for (int i = 0; i < readsAhead; ++i)
            sendRead(tag, folder);
        return false;
    }
    // Replies may come in any order; every read sent is waited for, so the
    // names are whole once one said the end and none is outstanding.
    for (auto it = folder.reads.begin(); it != folder.reads.end();) {
        if (!(*it)->isDone()) {
            ++it;
            continue;
        }
        const ReplyPtr reply = std::move(*it);
        it = folder.reads.erase(it);
        if (reply->m_error) {
            // Past the end nothing is missed.
            if (folder.ended)
                continue;
            std::rethrow_exception(reply->m_error);
        }
        // A listing counts only once the server said it ended: past a reply
        // it cannot read, the names it holds are not known.
        const auto broken = [&] { return FileSystemError::brokenListing(folder.path); };
        if (reply->m_type == FXP_NAME) {
            QList<Name> names;
            try {
                // With a callback the packet is read whole into a list of its own first, so a
                // malformed one hands over none of its names. Otherwise they go straight to the
                // folder and the loop below has nothing to do.
                readNames(reply->body(), m_each ? names : folder.names);
            } catch (const SSHError&) {
                throw broken();
            }
            for (const Name& name : std::as_const(names))
                m_each(name);
            // Each batch of names is followed by a new read, which keeps the number under way
            // level. Adding it may invalidate the iterator, so the search starts over; replies
            // dealt with are already erased.
            if (!folder.ended) {
                sendRead(tag, folder);
                it = folder.reads.begin();
            }
            continue;
        }
        // The size is tested first, as reading a code from a shorter body would throw malformed()
        // instead of leading to the broken listing below.
        if (reply->m_type == FXP_STATUS && reply->body().size() >= 4 && Reader(reply->body()).u32() == SFTPStatus::eof) {
            folder.ended = true;
            continue;
        }
        if (folder.ended)
            continue;
        // A proper error status goes to the caller as it is. A status that cannot be read, one of
        // ok or a reply of another type means a broken listing.
        try {
            reply->throwIfStatusError();
        } catch (const SSHError& e) {
            if (e.kind() == SSHError::Kind::sftpStatus)
                throw;
        }
        throw broken();
    }
    if (!folder.ended || !folder.reads.empty())
        return false;
    // Not waited for: a close that fails loses nothing of the listing.
    m_lastClose = m_client->sendClose(folder.handle);
    --m_open;
    return true;
}

// Returns one finished folder at a time, in whatever order they finish; the tag tells which. Some
// folder must be started and not yet returned, or there is nothing to wait for but the stop.
std::pair<quint64, QList<SFTPClient::Name>> SFTPClient::Listings::next(std::stop_token stop)
{
    for (;;) {
        // One round of arrivals can finish several folders; the others are kept for the next
        // calls.
        if (!m_listed.empty()) {
            auto listed = std::move(m_listed.front());
            m_listed.pop_front();
            return listed;
        }
        // Refused with none of ours in flight: handles held elsewhere (a
        // transfer's) must close first.
        if (m_open == 0 && !m_waiting.empty()) {
            m_client->m_inbox->waitForClose(m_closesBeforeRefusal, stop);
            openWaiting();
            continue;
        }
        for (const quint64 tag : m_arrivals.next(stop)) {
            const auto folder = m_folders.find(tag);
            // One call of advance() handles all of a folder's finished replies. If three arrived
            // together and the first tag completed the folder, the other two find it gone.
            if (folder == m_folders.end())
                continue;
            try {
                if (!advance(tag, folder->second))
                    continue;
            } catch (...) {
                // The exception does not say which folder it is about, so the tag is kept here.
                m_failed = tag;
                throw;
            }
            m_listed.emplace_back(tag, std::move(folder->second.names));
            m_folders.erase(folder);
        }
        // After the whole round, when the closes of all the folders it finished have been sent.
        openWaiting();
    }
}
