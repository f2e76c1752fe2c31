#pragma once

#include "kit/DripMeter.h"
#include "kit/FileSystem.h"
#include "net/SSHError.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

struct ssh_key_struct;

// A private key ready for public-key login (a libssh key).
using SSHKey = std::shared_ptr<ssh_key_struct>;

// How the client logs in: a password or a private key.
struct SSHAuthentication {
    QString user;
    std::variant<QString, SSHKey> method;
};

// Receives what a channel delivers. Called on the connection's I/O thread only,
// so an implementation must be quick and must not call back into the session.
class SSHChannelSink {
public:
    virtual ~SSHChannelSink() = default;
    // Returns how many bytes were taken; the rest stays with the connection and
    // holds the server back (flow control).
    // A sink that takes fewer bytes either pauses (paused() true: the rest
    // waits for SSHChannel::resumeReading()) or waits for the rest of a
    // message (paused() false: the rest comes again with the next data).
    virtual size_t received(const char* data, size_t size, bool isStderr) = 0;
    virtual bool paused() const { return false; }
    // Once, when the channel is over: a null error for a normal end (an exec
    // command that exited with status 0, or a subsystem the server closed).
    virtual void ended(std::exception_ptr error) = 0;
};

class SSHSession;

// When bytes last came from the server over one connection, for whoever waits
// on it: a wait that hears nothing for the connection's limit gives up. Once
// the connection is quiet for half the limit, the I/O thread sends a keepalive
// the server must answer, so a server that is only slow (closing a large file,
// running a command that prints nothing) never reaches the limit; one that
// stops answering does. A wait also gives up while the channels' data moves
// less than DripMeter's floor over the limit, counted from when someone began
// waiting after the connection was idle: a keepalive's answer is no channel's
// data. Written on the I/O thread, read on any.
class SSHActivity {
public:
    using Clock = std::chrono::steady_clock;

    explicit SSHActivity(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return m_limit; }
    // How long one request may go unanswered while the connection itself
    // answers (an SFTP server stuck on a dead disk behind a live sshd).
    std::chrono::milliseconds requestLimit() const { return 10 * m_limit; }
    // A whole packet came; `socketBytes` came in on the socket in all.
    void received(quint64 socketBytes = 0)
    {
        m_atLast.store(socketBytes, std::memory_order_relaxed);
        m_last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    Clock::time_point last() const
    {
        return Clock::time_point(Clock::duration(m_last.load(std::memory_order_relaxed)));
    }
    // The bytes the channels moved either way so far, and those that came
    // in on the socket.
    void moved(qint64 channelBytes, quint64 socketBytes);

    // changed.wait(lock, stop, done), which also ends with an SSHError
    // (timed out: "<host> didn’t answer.") when nothing came from the
    // server since the wait began or for the limit, whichever is later, or
    // when the channels move almost nothing ("<host> sends almost nothing
    // …"; so too a silence in which bytes of a packet that never ended came).
    // Given when the awaited request was sent, it ends as unanswered once the
    // request limit passed since, however lively the connection is.
    template <typename Lock, typename Done>
    bool wait(std::condition_variable_any& changed, Lock& lock, std::stop_token stop, Done done,
        std::optional<Clock::time_point> sentAt = std::nullopt) const
    {
        const Clock::time_point began = Clock::now();
        const Waiting waiting(*this);
        while (!done()) {
            Clock::time_point deadline = std::max(began, last()) + m_limit;
            const Clock::time_point now = Clock::now();
            if (sentAt) {
                const Clock::time_point unanswered = *sentAt + requestLimit();
                if (now >= unanswered)
                    throw SSHError(SSHError::Kind::requestUnanswered, QString());
                deadline = std::min(deadline, unanswered);
            }
            if (now >= deadline)
                throw silence();
            if (const std::optional<qint64> bytes = drip(now))
                throw dripped(*bytes);
            // Woken often enough for the drip's verdict, which counts only if it holds.
            changed.wait_until(lock, stop, std::min(deadline, now + m_limit / 16), done);
            if (stop.stop_requested())
                return done();
        }
        return true;
    }

private:
    // A wait under way, for the count of those under way.
    class Waiting {
    public:
        explicit Waiting(const SSHActivity& activity)
            : m_activity(activity)
        {
            m_activity.began();
        }
        ~Waiting() { m_activity.ended(); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        const SSHActivity& m_activity;
    };
    void began() const;
    void ended() const;
    std::optional<qint64> drip(Clock::time_point now) const;
    static SSHError dripped(qint64 bytes);
    SSHError silence() const;

    const std::chrono::milliseconds m_limit;
    std::atomic<Clock::rep> m_last {Clock::now().time_since_epoch().count()};
    // The socket's bytes in, at the last whole packet and now, and when
    // they last grew.
    std::atomic<quint64> m_atLast {0};
    std::atomic<quint64> m_socketBytes {0};
    std::atomic<Clock::rep> m_socketGrew {Clock::now().time_since_epoch().count()};
    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the channels' bytes, the waits under way and
    // since when none was.
    mutable DripMeter m_channels;
    mutable int m_waits = 0;
    mutable Clock::time_point m_idleSince = Clock::now();
};

// One open channel of a connection. Thread-safe; the connection's I/O thread
// does the actual work. Destroying the handle closes the channel.
class SSHChannel {
public:
    struct State;

    SSHChannel(std::shared_ptr<SSHSession> session, std::shared_ptr<State> state);
    ~SSHChannel();
    SSHChannel(const SSHChannel&) = delete;
    SSHChannel& operator=(const SSHChannel&) = delete;

    // Queues bytes for the server; returns at once.
    void send(QByteArray data);
    // Returns once the connection has taken the bytes, so that no more than
    // `queueLimit` bytes wait to fit the channel's window; throws when the
    // channel ended first, CancellationError on stop.
    void sendAndWait(QByteArray data, std::stop_token stop, qint64 queueLimit = 0);
    // No more data from us.
    void sendEof();
    // Delivers what the sink held back.
    void resumeReading();
    void close();
    // Why the connection ended without a close of ours, once it has.
    std::exception_ptr lostWith() const;

private:
    std::shared_ptr<SSHSession> m_session;
    std::shared_ptr<State> m_state;
};

// One SSH connection. A single I/O thread owns the libssh session after login
// and serves every channel; requests come from any thread through a queue and
// a wake-up descriptor, so many SFTP requests, transfers and commands share the
// connection at once without a global lock.
class SSHSession : public std::enable_shared_from_this<SSHSession> {
public:
    struct Target {
        QString host;
        int port = 22;
        // For each of the TCP connect, the key exchange and the login.
        std::chrono::milliseconds timeout {20000};
        // How long a wait lets the server go without a word (see SSHActivity).
        std::chrono::milliseconds noProgressLimit = RemoteFileSystem::defaultNoProgressLimit;
    };
    // Called with the server's host key as "<type> <base64>" after the key
    // exchange and before any credential is sent. Throws to refuse the key.
    using HostKeyCheck = std::function<void(const QString& publicKey)>;

    // Connects, checks the host key and logs in. Throws SSHError (worded by
    // SSHError::readable), the check's error, or CancellationError.
    static std::shared_ptr<SSHSession> connect(const Target& target, const SSHAuthentication& authentication,
        const HostKeyCheck& hostKeyCheck, std::stop_token stop);

    ~SSHSession();
    SSHSession(const SSHSession&) = delete;
    SSHSession& operator=(const SSHSession&) = delete;

    // What an open does when the server refuses the channel (sshd's
    // MaxSessions): wait for a channel of this connection, or fail at once
    // (SSHError::Kind::channelRefused). A wait ends in that failure too when
    // the server keeps refusing while none of ours is open.
    enum class WhenRefused { wait, fail };

    // `greeting` follows the subsystem request before the server answers it,
    // where the channel's window has room: a round trip sooner.
    std::unique_ptr<SSHChannel> openSubsystem(const QByteArray& name, std::shared_ptr<SSHChannelSink> sink,
        std::stop_token stop, WhenRefused whenRefused, QByteArray greeting = {});
    std::unique_ptr<SSHChannel> openExec(const QByteArray& command, std::shared_ptr<SSHChannelSink> sink,
        std::stop_token stop, WhenRefused whenRefused);

    // Ends every channel and the connection; idempotent, never throws.
    void close();
    bool isOpen() const;
    // Called once on the I/O thread, before the channels hear of it, when the
    // connection ends without close(): the server ended it or it broke, as
    // `why` (the channels' error, not yet worded) says. Must be quick and
    // must not call back into the session.
    void setOnLost(std::function<void(std::exception_ptr why)> lost);
    // The `why` of that call once it has come; none before, nor where a close
    // of ours came first.
    std::exception_ptr lostWith() const;
    const std::shared_ptr<SSHActivity>& activity() const;
    // The longest exec command the server takes, in bytes.
    qsizetype longestCommand() const;
    static constexpr qsizetype usualLongestCommand = 64 * 1024;

    // What the key exchange settled on, as the protocol names them.
    struct Algorithms {
        QString keyExchange;
        // The type of the server's key: "ssh-rsa" for an RSA key, whichever
        // of the SHA-2 signatures was agreed.
        QString hostKey;
        QString cipher;
        // libssh's name; "aead-…" for a cipher that authenticates itself.
        QString mac;
    };
    const Algorithms& algorithms() const;

    struct Impl;

private:
    friend class SSHChannel;
    SSHSession();
    std::unique_ptr<SSHChannel> open(bool subsystem, const QByteArray& what, std::shared_ptr<SSHChannelSink> sink,
        std::stop_token stop, WhenRefused whenRefused, QByteArray greeting = {});

    std::unique_ptr<Impl> d;
};
