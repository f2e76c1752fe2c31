#pragma once

#include "kit/DripMeter.h"
#include "net/FTPReplyReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

// A logged-in plain FTP control connection spoken on directly, so a command
// can go out before the reply to the one ahead has come: libcurl sends one
// command at a time. The socket stays its owner's (the libcurl handle held
// meanwhile); this only reads and writes it, and leaves nothing unread when
// every command sent got its reply. Passive data connections are its own.
// A stop wakes every wait, which then throws CancellationError; a wait that
// moves no byte for the no-progress limit throws a ConnectionFailure, and so
// does one while the connections together move almost nothing (DripMeter).
class FTPControl {
public:
    FTPControl(int control, QString host, std::chrono::milliseconds noProgressLimit, std::stop_token stop);
    ~FTPControl();
    FTPControl(const FTPControl&) = delete;
    FTPControl& operator=(const FTPControl&) = delete;

    using Reply = FTPReply;

    // Command lines, each without its line end, in one write.
    void send(const QList<QByteArray>& commands);
    // The next whole reply; a preliminary one (1xx) counts as a reply. One
    // past FTPReplyReader's bounds throws OverlongReply.
    Reply reply();
    // The data connection an EPSV (229) or PASV (227) reply names, at the
    // control connection's peer address: the address a PASV reply gives is
    // often one behind a NAT. Nothing for a reply of neither kind.
    std::optional<int> connectPassive(const Reply& reply);
    // Reads the data connection to its end, each chunk to `sink`; closes it.
    void receive(int data, const std::function<void(QByteArrayView)>& sink);
    // Sends what `source` gives (up to the size asked for; 0 at its end) on
    // the data connection and closes it, each chunk to `sent` once the system
    // took it. A reply that comes meanwhile (the opening one, sent as the
    // data goes) is kept in `early`; a negative one ends the sending. Whether
    // everything went: false where the server closed the data connection or
    // refused first. With `stopped`, a stop ends the sending as the source's
    // end would, and sets it: the final reply then tells whether what was
    // sent arrived (see endInOrderOnStop).
    bool sendData(int data, const std::function<qsizetype(char* into, qsizetype max)>& source,
        const std::function<void(qint64)>& sent, std::optional<Reply>& early, bool* stopped = nullptr);
    // From here on a stop ends the waits only `limit` after it, so the server
    // can still answer what was sent before it.
    void endInOrderOnStop(std::chrono::milliseconds limit) { m_inOrderLimit = limit; }
    // The port of an EPSV or PASV reply.
    static std::optional<int> passivePort(const Reply& reply);

private:
    // Waits until the descriptor is ready for `events`; throws on a stop or
    // the no-progress limit.
    void wait(int fd, short events);
    // The same for either of two; whether the second is ready.
    bool waitEither(int first, short firstEvents, int second, short secondEvents);
    [[noreturn]] void broke(int error);
    // Bytes read or written on either connection.
    void moved(qint64 bytes);

    const int m_control;
    const QString m_host;
    const std::chrono::milliseconds m_noProgressLimit;
    const std::stop_token m_stop;
    int m_wake = -1;
    std::atomic<std::int64_t> m_stoppedAt {0};
    std::optional<std::chrono::milliseconds> m_inOrderLimit;
    std::optional<std::chrono::steady_clock::time_point> m_endBy;
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
    FTPReplyReader m_replies;
    qint64 m_moved = 0;
    DripMeter m_drip;
};
