#pragma once

#include "net/SSHSession.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <stop_token>

class ExecOutput;

// A command run on an exec channel: its output as ordered chunks of standard
// output and standard error, and its standard input. Holds at most a few
// megabytes of unread output; beyond that the server waits.
class SSHExec {
public:
    struct Chunk {
        QByteArray data;
        bool isStderr = false;
    };

    // With a marker, what comes on each stream before the line the command
    // prints it on is the login shell's (start-up files that print) and is
    // held back from next().
    SSHExec(SSHSession& session, const QString& command, std::stop_token stop, QByteArray marker = {});
    ~SSHExec();

    // The next chunk; nothing once the command exited with status 0. A
    // non-zero status, a signal or a broken channel throws (SSHError).
    std::optional<Chunk> next(std::stop_token stop);
    // Whether the marker's line came on standard output: the command ran.
    bool begun() const { return m_marker.isEmpty() || m_seen[0]; }
    // What came before the marker (all of it where none came), standard
    // output and then standard error, up to longestText bytes of each.
    QByteArray before() const;
    static constexpr qsizetype longestText = 64 * 1024;
    // Returns once the connection has taken the bytes, or holds at most
    // writeQueueLimit of them: reading the next piece overlaps sending this one.
    void write(QByteArray data, std::stop_token stop);
    void sendEof();

    // Output held before the server is made to wait.
    static constexpr size_t bufferLimit = 4 * 1024 * 1024;
    static constexpr qint64 writeQueueLimit = 1024 * 1024;

private:
    std::optional<Chunk> afterMarker(Chunk chunk);

    QByteArray m_marker;
    bool m_seen[2] = {false, false};
    // Before the marker: what is held while it may be the marker's start.
    QByteArray m_held[2];
    std::shared_ptr<ExecOutput> m_output;
    std::unique_ptr<SSHChannel> m_channel;
};
