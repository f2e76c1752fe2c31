/*
 * Speaks enough FTP on a loopback port for a client to log in, list, fetch and store, with the
 * replies, delays and breaks a test asks for. One thread accepts connections and gives each one it
 * keeps a thread running serve(), which cuts the input into lines, records them and answers from
 * the script or through Session::handle(). Files, times, listings and the record are shared under
 * m_mutex; the switches that hold transfers are looked at again every few milliseconds, so a test
 * can flip them midway. EPSV, PASV, EPRT or PORT has to precede a transfer, as data() uses up what
 * they set.
 */
#include "net/support/ScriptedFtpServer.h"

#include <QDateTime>
#include <QLocale>

#include "net/support/Loopback.h"

#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for the descriptor to be readable; false once the server stops or
// after ten seconds.
bool readable(int fd, const std::atomic<bool>& stopping)
{
    // Polls in steps of 20 ms so that a stop is noticed soon; 500 empty steps make up the ten
    // seconds. A hang-up or an error also counts as readable, and the caller learns of it from its
    // next call on the descriptor.
    for (int waited = 0; !stopping && waited < 10000; waited += 20) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            return true;
    }
    return false;
}

// send() may take only part of the bytes, so it goes on from where the last call ended. An error
// ends it without a word; MSG_NOSIGNAL keeps a client that has left from killing the process with
// SIGPIPE.
void sendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Makes the full path that keys the file maps: "/a" and "b" give "/a/b", "/" and "b" give "/b",
// and a name that starts with a slash stands as it is.
QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    if (name.startsWith('/'))
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

} // namespace

ScriptedFtpServer::ScriptedFtpServer()
{
    m_listener = listenOnLoopback(m_port);
    m_acceptor = std::thread([this] { accept(); });
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // The order matters: once the acceptor is joined no session can be added, so the list can be
    // walked without the lock. The sessions see m_stopping in their waits and end by themselves.
    m_stopping = true;
    m_acceptor.join();
    for (std::thread& session : m_sessions)
        session.join();
    ::close(m_listener);
}

void ScriptedFtpServer::setFile(const QByteArray& path, const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    m_files.insert(path, data);
    // A fixed time, noon UTC on 1 January 2024, so tests can expect an exact answer from MDTM and
    // STAT.
    m_times.insert(path, QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
}

void ScriptedFtpServer::takeTimes(bool take)
{
    m_takeTimes = take;
}

QByteArray ScriptedFtpServer::file(const QByteArray& path) const
{
    std::lock_guard lock(m_mutex);
    return m_files.value(path);
}

// Sets what MLSD and LIST send for the folder, byte for byte; line ends have to be part of the
// text.
void ScriptedFtpServer::setListing(const QByteArray& folder, const QByteArray& mlsd, const QByteArray& list)
{
    std::lock_guard lock(m_mutex);
    m_listings.insert(folder, {mlsd, list});
}

// The line replaces the 226 after a listing set by setListing(). An empty one means no final reply
// at all: the control connection is closed instead.
void ScriptedFtpServer::endListingsWith(const QByteArray& line)
{
    std::lock_guard lock(m_mutex);
    m_listingEnd = line;
}

void ScriptedFtpServer::listStoredFiles(bool list)
{
    m_listStoredFiles = list;
}

// The prefix is compared with the whole command line, case included. Where several match, the one
// added last wins, and an empty reply added last brings back the normal handling.
void ScriptedFtpServer::setReply(const QByteArray& prefix, const QByteArray& reply)
{
    std::lock_guard lock(m_mutex);
    m_replies.append({prefix, reply});
}

// Replaces the 150 line of RETR. "{size}" in it becomes the number of bytes about to be sent,
// which is less than the file's size after a REST; an empty line brings back the default.
void ScriptedFtpServer::setOpeningReply(const QByteArray& line)
{
    std::lock_guard lock(m_mutex);
    m_opening = line;
}

QList<QByteArray> ScriptedFtpServer::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void ScriptedFtpServer::holdUploads(bool hold)
{
    m_holdUploads = hold;
}

void ScriptedFtpServer::setFeatures(const QList<QByteArray>& features)
{
    std::lock_guard lock(m_mutex);
    m_features = features;
}

// A negative count means no limit.
void ScriptedFtpServer::endUploadsAfter(qint64 bytes)
{
    m_uploadLimit = bytes;
}

void ScriptedFtpServer::holdFinalReplies(bool hold)
{
    m_holdFinalReplies = hold;
}

// Counts the sessions taken on so far, ended ones included, since threads stay in the list until
// the destructor. Connections turned away with 421 are not in it.
int ScriptedFtpServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return int(m_sessions.size());
}

// Applies to whatever transfer() sends, so to listings as well as files. A negative count lifts
// the stall and lets waiting transfers go on.
void ScriptedFtpServer::stallDownloadsAfter(qint64 bytes)
{
    m_stallDownloads = bytes;
}

void ScriptedFtpServer::ignoreQuit(bool ignore)
{
    m_ignoreQuit = ignore;
}

void ScriptedFtpServer::holdLogins(bool hold)
{
    m_holdLogins = hold;
}

// RETR of this path waits before its opening reply, so the client has no answer at all yet.
// Setting another path lets it go on.
void ScriptedFtpServer::stallDownloadOf(const QByteArray& path)
{
    std::lock_guard lock(m_mutex);
    m_stalledPath = path;
}

void ScriptedFtpServer::accept()
{
    while (!m_stopping) {
        pollfd p {m_listener, POLLIN, 0};
        // The short timeout lets the loop see m_stopping; a blocking accept would hold up the
        // destructor.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A negative m_mostOpen means no limit. With 2 and two sessions open, the third client
        // gets the 421 line and is closed without a session or a thread.
        if (m_mostOpen >= 0 && m_open >= m_mostOpen) {
            sendAll(fd, "421 Too many connections from your address.\r\n");
            ::close(fd);
            ++m_refused;
            continue;
        }
        // Counted here and not in the new thread, so the next connection is measured against this
        // one even if its thread has not run yet.
        ++m_open;
        std::lock_guard lock(m_mutex);
        m_sessions.emplace_back([this, fd] {
            serve(fd);
            --m_open;
        });
    }
}

// One control connection, its working folder, restart offset, and passive
// listener or active-mode port.
struct ScriptedFtpServer::Session {
    ScriptedFtpServer& server;
    int control;
    QByteArray folder = "/";
    // Set by REST and used up by the next RETR that finds its file.
    qint64 restart = 0;
    // The listener that EPSV or PASV opened; data() closes it after taking one connection, and
    // serve() closes one that was never used.
    int passive = -1;
    int activePort = -1;
    // The next command came before the last final reply went out, and was
    // answered then.
    bool early = false;
    // The early command already got its refusal, so serve() takes it off the input without a
    // second one.
    bool answered = false;
    // Read from the control connection, not yet handled: commands may come
    // together.
    QByteArray input;

    // Looks at both places a command can be: whole in the buffer, from an earlier read, or still
    // in the socket. It does not wait.
    bool commandWaiting()
    {
        pollfd waiting {control, POLLIN, 0};
        return input.contains("\r\n") || ::poll(&waiting, 1, 0) > 0;
    }

    void reply(const QByteArray& line) { sendAll(control, line + "\r\n"); }

    // The data connection of the last EPSV or PASV, accepted, or the one made
    // to the client's port of the last EPRT or PORT.
    int data()
    {
        // A port from EPRT or PORT goes before a passive listener and is cleared as it is used, so
        // each transfer needs a command of its own. -1 is returned when no connection comes about.
        if (activePort >= 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(std::exchange(activePort, -1)));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        // Gives the client up to ten seconds to connect.
        if (passive < 0 || !readable(passive, server.m_stopping))
            return -1;
        const int fd = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(passive);
        passive = -1;
        return fd;
    }

    // False where the control connection is to close, with no final reply.
    bool transfer(const QByteArray& bytes, const QByteArray& opening = {}, const std::optional<QByteArray>& end = {})
    {
        // The opening reply goes out before the data connection is taken, as a client may wait for
        // it before it connects.
        reply(opening.isEmpty() ? QByteArray("150 Here it comes.") : opening);
        const int fd = data();
        const qint64 stall = server.m_stallDownloads;
        qsizetype sent = 0;
        // With a stall at 100 and 1000 bytes to send, 100 go out and the rest wait until the count
        // turns negative; a body of exactly 100 bytes is not held.
        if (stall >= 0 && stall < bytes.size()) {
            sendAll(fd, bytes.first(stall));
            sent = qsizetype(stall);
            ++server.m_stalledDownloads;
            while (server.m_stallDownloads >= 0 && !server.m_stopping && !clientHungUp())
                ::poll(nullptr, 0, 2);
            // Nobody is left to answer. True is returned all the same, and serve() finds the
            // closed connection at its next read.
            if (clientHungUp()) {
                ::close(fd);
                return true;
            }
        }
        const qint64 drip = server.m_dripAfter;
        // With the drip at 10 and 13 bytes to send, the first 10 go out at once here and the other
        // 3 one by one below. After a stall it starts from what was already sent.
        if (drip >= 0 && drip > sent && drip < bytes.size()) {
            sendAll(fd, bytes.sliced(sent, drip - sent));
            sent = qsizetype(drip);
        }
        for (; drip >= 0 && sent < bytes.size() && !server.m_stopping; ++sent) {
            if (::send(fd, bytes.constData() + sent, 1, MSG_NOSIGNAL) != 1 || clientHungUp()) {
                ::close(fd);
                return true;
            }
            ::poll(nullptr, 0, int(server.m_dripEvery));
        }
        // What neither the stall nor the drip has sent; the whole body when both are off. Closing
        // the data connection then marks the end of the data for the client, ahead of the final
        // reply.
        sendAll(fd, bytes.sliced(sent));
        ::close(fd);
        if (end && end->isEmpty())
            return false;
        if (finalReplyHeld())
            return true;
        finalReply(end.value_or("226 Transfer complete."));
        return true;
    }

    // Sends the last line of a transfer and settles what happens to a command the client sent too
    // soon. m_refuseAhead decides: taken lets it be handled as usual, refusedBefore answers it 450
    // ahead of this line, answeredBefore handles it in full ahead of this line, and otherwise
    // serve() refuses it with 503 after this line. Call it without the server's lock, since an
    // early command may take it.
    void finalReply(const QByteArray& line)
    {
        awaitNextCommand();
        const Early refusal = server.m_refuseAhead;
        // Checked just before the reply goes out: what is waiting now was sent without knowing the
        // result of the transfer.
        early = refusal != Early::taken && commandWaiting();
        if (early && refusal == Early::refusedBefore) {
            ++server.m_refusedAhead;
            reply("450 Data transfer in progress.");
            answered = true;
        }
        if (early && refusal == Early::answeredBefore) {
            // The command is taken off the input here, so the flag must not stay set, or serve()
            // would refuse the one after it.
            early = false;
            ++server.m_refusedAhead;
            answerEarlyCommand();
        }
        reply(line);
    }

    // Does for one command what serve() does, but in the middle of a transfer's end. It reads on
    // until a line is whole, records it and answers it, without looking at the scripted replies.
    void answerEarlyCommand()
    {
        char buffer[4096];
        while (!input.contains("\r\n")) {
            const ssize_t n = ::read(control, buffer, sizeof buffer);
            if (n <= 0)
                return;
            input.append(buffer, n);
        }
        const qsizetype end = input.indexOf("\r\n");
        const QByteArray line = input.left(end);
        input.remove(0, end + 2);
        {
            // The lock has its own scope because handle() takes the same mutex, and locking it
            // twice in one thread would hang.
            std::lock_guard lock(server.m_mutex);
            server.m_commands.append(line);
        }
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        // Always 0, whatever the file holds, so an answer given too soon can be told from the real
        // size.
        if (verb == "SIZE")
            reply("213 0");
        else
            handle(verb, space < 0 ? QByteArray() : line.mid(space + 1));
    }

    // Holds the final reply back until the client has sent its next command, for as many final
    // replies as m_awaitNextCommand counts. After ten seconds without one the reply goes out
    // anyway and m_finalRepliesAlone records it.
    void awaitNextCommand()
    {
        if (server.m_awaitNextCommand <= 0)
            return;
        --server.m_awaitNextCommand;
        const auto alone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pollfd p {control, POLLIN, 0};
        // The poll is both the check and the 2 ms pause between rounds.
        while (!input.contains("\r\n") && ::poll(&p, 1, 2) == 0 && !server.m_stopping) {
            if (std::chrono::steady_clock::now() > alone) {
                ++server.m_finalRepliesAlone;
                return;
            }
        }
    }

    // Makes m_listTogether listings start at the same moment. With 3, the first two wait here; the
    // third sets the count back to 0 and raises the group number, which frees them. Called with
    // the server's lock held, and returns with it held.
    void waitForTheOtherListings(std::unique_lock<std::mutex>& lock)
    {
        if (server.m_listTogether <= 1)
            return;
        // The group number is compared, not the count: the count is back at 0 once the group is
        // full, and new listings may raise it again before a waiting one looks.
        const int group = server.m_listingGroups;
        if (++server.m_listingsWaiting >= server.m_listTogether) {
            server.m_listingsWaiting = 0;
            ++server.m_listingGroups;
            return;
        }
        const auto alone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.m_listingGroups == group && !server.m_stopping && !clientHungUp()) {
            if (std::chrono::steady_clock::now() > alone) {
                // Gives its place back, so a later group does not count a listing that has gone on
                // alone.
                --server.m_listingsWaiting;
                ++server.m_listedAlone;
                return;
            }
            // Without letting go of the lock the other listings could not arrive here.
            lock.unlock();
            ::poll(nullptr, 0, 2);
            lock.lock();
        }
    }

    // Asks for POLLRDHUP and not POLLIN, so commands waiting to be read do not count and stay
    // unread. It also returns at once, which lets the waiting loops call it in every round.
    bool clientHungUp() const
    {
        pollfd p {control, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    // Whether the client hung up while the final reply was held.
    bool finalReplyHeld()
    {
        if (!server.m_holdFinalReplies)
            return false;
        // Counted before the wait, so a test can tell that the reply is being held.
        ++server.m_heldReplies;
        while (server.m_holdFinalReplies && !server.m_stopping && !clientHungUp())
            ::poll(nullptr, 0, 2);
        return clientHungUp();
    }

    // What arrived on the data connection, before the final reply; nothing
    // when the client hung up first.
    std::optional<QByteArray> receive()
    {
        reply("150 Send it.");
        const int fd = data();
        // The data connection is open but unread meanwhile, so the client can send only until the
        // socket buffers are full.
        while (server.m_holdUploads && !server.m_stopping && !clientHungUp())
            ::poll(nullptr, 0, 2);
        if (clientHungUp()) {
            ::close(fd);
            return std::nullopt;
        }
        QByteArray bytes;
        char buffer[65536];
        const qint64 limit = server.m_uploadLimit;
        while (fd >= 0 && readable(fd, server.m_stopping)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // With a limit of 100 and reads of 60 bytes, the second makes 120, is cut to 100, and
            // the server ends its sending side once. Later reads find 100 bytes and do not repeat
            // that; what they bring is read and dropped, so the client's sends still go through.
            const bool wasShort = limit < 0 || bytes.size() < limit;
            bytes.append(buffer, n);
            if (limit >= 0 && bytes.size() >= limit) {
                bytes.truncate(limit);
                if (wasShort)
                    ::shutdown(fd, SHUT_WR);
            }
        }
        ::close(fd);
        return bytes;
    }

    // Whether the MLSD listing of the path's folder names it as anything but
    // a folder (a file, a link). Called with the server's lock held.
    bool listedAsNoFolder(const QByteArray& path) const
    {
        // "/pub/x" splits into "/pub" and "x", and "/x" into "/" and "x". A listing line splits at
        // its first space into facts and name, so names may hold spaces themselves. A path that is
        // not listed gives false, and CWD then accepts it.
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        for (const QByteArray& line : server.m_listings.value(parent).first.split('\n')) {
            const QByteArray entry = line.endsWith('\r') ? line.chopped(1) : line;
            const qsizetype space = entry.indexOf(' ');
            if (space >= 0 && entry.mid(space + 1) == name)
                return !entry.left(space).toLower().contains("type=dir;");
        }
        return false;
    }

    // Answers one command and updates the session. The lock is held on entry; short answers keep
    // it, while branches that wait for the client or move data release it first, so the setters
    // and other sessions can go on.
    void handle(const QByteArray& verb, const QByteArray& argument)
    {
        std::unique_lock lock(server.m_mutex);
        const QByteArray path = joined(folder, argument);
        if (verb == "USER") {
            reply("331 Password, please.");
        } else if (verb == "PASS") {
            // Released so that a held login does not block the other sessions.
            lock.unlock();
            while (server.m_holdLogins && !server.m_stopping && !clientHungUp())
                ::poll(nullptr, 0, 2);
            reply("230 Logged in.");
        } else if (verb == "PWD") {
            reply("257 \"/\" is the current directory");
        } else if (verb == "CWD") {
            if (server.m_files.contains(path) || listedAsNoFolder(path)) {
                reply("550 Not a directory.");
                return;
            }
            folder = path;
            reply("250 Folder changed.");
        } else if (verb == "TYPE" || verb == "OPTS") {
            reply("200 OK.");
        } else if (verb == "EPSV" || verb == "PASV") {
            // listenOnLoopback() fills in the port. PASV sends it as two numbers: 50000 becomes
            // 195,80, as 195 * 256 + 80 is 50000.
            int port = 0;
            passive = listenOnLoopback(port);
            if (verb == "EPSV")
                reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
            else
                reply("227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ','
                    + QByteArray::number(port % 256) + ")");
        } else if (verb == "EPRT" || verb == "PORT") {
            // "|1|127.0.0.1|port|", or "127,0,0,1,p1,p2"; the address is
            // taken to be loopback.
            const QList<QByteArray> parts = argument.split(verb == "EPRT" ? '|' : ',');
            activePort = verb == "EPRT" ? (parts.size() > 3 ? parts[3].toInt() : -1)
                                        : (parts.size() == 6 ? parts[4].toInt() * 256 + parts[5].toInt() : -1);
            reply(activePort > 0 ? "200 Active mode on." : "501 Bad address.");
        } else if (verb == "SIZE") {
            if (server.m_files.contains(path))
                reply("213 " + QByteArray::number(server.m_files.value(path).size()));
            else
                reply("550 Could not get file size.");
        } else if (verb == "FEAT") {
            // Without features set it answers like a server that does not know FEAT.
            if (server.m_features.isEmpty()) {
                reply("500 Unknown command.");
                return;
            }
            QByteArray lines = "211-Features:\r\n";
            for (const QByteArray& feature : std::as_const(server.m_features))
                lines += ' ' + feature + "\r\n";
            reply(lines + "211 End");
        } else if (verb == "STAT" && server.m_files.contains(path)) {
            // The file's long-listing line, its time in UTC.
            const QDateTime time = QDateTime::fromSecsSinceEpoch(server.m_times.value(path), Qt::UTC);
            reply("213-Status follows:\r\n-rw-r--r--    1 ftp      ftp " + QByteArray::number(server.m_files.value(path).size())
                + ' ' + QLocale::c().toString(time, QStringLiteral("MMM dd HH:mm")).toLatin1() + ' '
                + path.mid(path.lastIndexOf('/') + 1) + "\r\n213 End of status");
        } else if (verb == "MLST") {
            if (server.m_files.contains(path))
                reply("250-Listing " + path + "\r\n type=file;size=" + QByteArray::number(server.m_files.value(path).size())
                    + "; " + path + "\r\n250 End.");
            else
                reply("550 No such file.");
        } else if (verb == "MDTM") {
            // MDTM has two forms. "20240102030405 /a" sets the time: 14 digits, a space at index
            // 14 and the name from index 15. Otherwise the whole argument is a path whose time is
            // asked for, as it also is while m_takeTimes is off.
            const QByteArray stamp = argument.left(14);
            const QDateTime given = QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyyMMddHHmmss"));
            const QByteArray target = joined(folder, argument.mid(15));
            if (server.m_takeTimes && given.isValid() && argument.size() > 15 && argument[14] == ' '
                && server.m_files.contains(target)) {
                server.m_times.insert(target, QDateTime(given.date(), given.time(), Qt::UTC).toSecsSinceEpoch());
                reply("213 File modification time set.");
            } else if (server.m_files.contains(path)) {
                reply("213 "
                    + QDateTime::fromSecsSinceEpoch(server.m_times.value(path), Qt::UTC)
                          .toString(QStringLiteral("yyyyMMddHHmmss"))
                          .toLatin1());
            } else {
                reply("550 No such file or directory.");
            }
        } else if (verb == "DELE") {
            reply(server.m_files.remove(path) > 0 ? "250 Deleted." : "550 No such file.");
            server.m_times.remove(path);
        } else if (verb == "REST") {
            restart = argument.toLongLong();
            reply("350 Restart position accepted.");
        } else if (verb == "RETR") {
            if (!server.m_files.contains(path)) {
                reply("550 Failed to open file.");
                return;
            }
            // After REST 10 a file of 25 bytes sends its last 15, and "{size}" becomes 15 too. An
            // offset past the end sends nothing.
            const QByteArray bytes = server.m_files.value(path).mid(restart);
            const QByteArray opening = QByteArray(server.m_opening).replace("{size}", QByteArray::number(bytes.size()));
            restart = 0;
            // The path is compared under the lock, which is released for each pause so that
            // stallDownloadOf() can change it.
            while (server.m_stalledPath == path && !server.m_stopping && !clientHungUp()) {
                lock.unlock();
                ::poll(nullptr, 0, 2);
                lock.lock();
            }
            lock.unlock();
            transfer(bytes, opening);
        } else if (verb == "STOR" || verb == "APPE") {
            // Receiving may take as long as the client likes, so it runs without the lock.
            lock.unlock();
            const std::optional<QByteArray> bytes = receive();
            lock.lock();
            // The client left before its bytes were read, so the stored file stays as it was.
            if (!bytes)
                return;
            // A path not stored yet gets an empty entry here, so APPE to a new file works like
            // STOR.
            QByteArray& stored = server.m_files[path];
            stored = verb == "APPE" ? stored + *bytes : *bytes;
            server.m_times.insert(path, QDateTime::currentSecsSinceEpoch());
            // Stored before the answer: the client may look right after it.
            lock.unlock();
            if (!finalReplyHeld())
                finalReply("226 Stored.");
        } else if (verb == "MLSD" || verb == "LIST") {
            // Looks up the working folder; an argument to MLSD or LIST plays no part.
            const auto listing = server.m_listings.constFind(folder);
            if (verb == "MLSD" && listing == server.m_listings.cend() && server.m_listStoredFiles) {
                // Lists direct children only: in "/pub", "/pub/a" is named and "/pub/x/b" is not.
                // These generated listings do not wait for others and end with the usual 226.
                const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
                QByteArray stored;
                for (auto it = server.m_files.cbegin(); it != server.m_files.cend(); ++it) {
                    if (it.key().startsWith(prefix) && !it.key().mid(prefix.size()).contains('/'))
                        stored += "type=file;size=" + QByteArray::number(it->size()) + "; " + it.key().mid(prefix.size())
                            + "\r\n";
                }
                lock.unlock();
                transfer(stored);
                return;
            }
            if (verb == "MLSD" && listing == server.m_listings.cend()) {
                reply("500 Unknown command.");
                return;
            }
            // Copied while the lock is held: the wait below releases it, and a setListing() in
            // between could leave the iterator invalid. LIST of a folder without a listing sends
            // an empty one.
            const QByteArray bytes
                = listing == server.m_listings.cend() ? QByteArray() : (verb == "MLSD" ? listing->first : listing->second);
            const std::optional<QByteArray> end = server.m_listingEnd;
            waitForTheOtherListings(lock);
            lock.unlock();
            // Shutting the connection down, not closing it, leaves the descriptor to serve(),
            // whose next read returns 0 and ends the session.
            if (!transfer(bytes, {}, end))
                ::shutdown(control, SHUT_RDWR);
        } else if (verb == "QUIT") {
            lock.unlock();
            if (!server.m_ignoreQuit) {
                reply("221 Goodbye.");
                return;
            }
            // No reply is sent, not even when the hold is lifted later.
            while (server.m_ignoreQuit && !server.m_stopping && !clientHungUp())
                ::poll(nullptr, 0, 2);
        } else {
            // STAT for a path without a stored file ends here too.
            reply("502 Not implemented.");
        }
    }
};

void ScriptedFtpServer::serve(int control)
{
    Session session {*this, control};
    session.reply("220 Scripted FTP ready.");
    // Both counters are noted at the start, so raising one affects the connections already open
    // and not those that come later. m_idleGeneration sends 421 to a connection that is idle at
    // that moment; m_lateGeneration waits for its next command and answers that with 421.
    const int generation = m_idleGeneration;
    const int lateGeneration = m_lateGeneration;
    // The buffer belongs to the session because finalReply() has to see commands that arrived
    // together with the one being handled.
    QByteArray& input = session.input;
    char buffer[4096];
    for (;;) {
        pollfd p {control, POLLIN, 0};
        int ready = 0;
        while (!m_stopping && (ready = ::poll(&p, 1, 20)) == 0 && m_idleGeneration == generation) { }
        if (m_stopping)
            break;
        if (ready <= 0) {
            session.reply("421 Timeout.");
            break;
        }
        const ssize_t n = ::read(control, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_lateGeneration != lateGeneration) {
            std::lock_guard lock(m_mutex);
            // The mark sets it apart from commands that were handled: "NOOP" is recorded as "NOOP
            // (421)".
            m_commands.append(QByteArray(buffer, n).trimmed() + " (421)");
            session.reply("421 Timeout.");
            break;
        }
        input.append(buffer, n);
        qsizetype end;
        // One read may bring several commands or part of one; an unfinished line stays in the
        // buffer for the next read.
        while ((end = input.indexOf("\r\n")) >= 0) {
            const QByteArray line = input.left(end);
            // Removed before it is handled, so commandWaiting() sees only what came after it.
            input.remove(0, end + 2);
            const qsizetype space = line.indexOf(' ');
            const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
            const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
            QByteArray scripted;
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the answer, so a client that has its reply also finds the
                // command in commands().
                m_commands.append(line);
                for (const auto& [prefix, reply] : std::as_const(m_replies))
                    if (line.startsWith(prefix))
                        scripted = reply;
            }
            // An early command is used up here and goes neither to the script nor to handle(); the
            // refusal is sent unless finalReply() has already sent one.
            if (std::exchange(session.early, false)) {
                if (!std::exchange(session.answered, false)) {
                    ++m_refusedAhead;
                    session.reply("503 Bad sequence of commands.");
                }
            } else if (!scripted.isEmpty())
                session.reply(scripted);
            else
                session.handle(verb, argument);
            if (verb == "QUIT")
                break;
        }
    }
    if (session.passive >= 0)
        ::close(session.passive);
    ::close(control);
}
