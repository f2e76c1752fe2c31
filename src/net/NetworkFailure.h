#pragma once

#include "net/RequestFailure.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

// How a connection failed below SSH, TLS, FTP and HTTP. The kind is a value
// from where the failure happens (a socket's errno, the resolver's code, a
// time-out of our own, libcurl's result) to where it is worded, never read
// back from a library's words.
enum class NetworkFailure {
    cannotFindHost,
    refused,
    timedOut,
    ended,       // the server closed it (end of stream)
    broken,      // reset or aborted while in use
    unreachable, // no route to the host
    notSSH,      // it answered, but not in SSH
    dripped,     // it sends, but too little to count (see DripMeter)
    other,
};

namespace NetworkFailures {

// The failure a socket's errno stands for.
NetworkFailure ofErrno(int error);
// getaddrinfo's result (not 0); `error` is errno, read for EAI_SYSTEM.
NetworkFailure ofResolver(int result, int error);
// libcurl's result, when it is a failure of the connection itself.
std::optional<NetworkFailure> ofCurl(int result);

}

// A failure of the connection itself, worded for the user, with its kind:
// "Velmora can’t find the server “<host>”.", "<host> refused the
// connection.", "<host> didn’t answer.", "The server ended the connection.",
// "The connection to <host> broke off.", "<host> can’t be reached.", "<host>
// answered with something that isn’t SSH.", "<host> sends almost nothing
// (<detail> in the last minute)." or "The connection to <host> failed
// (<detail>)." Only `other` shows the detail (the system's or the library's
// words), and `dripped`, whose detail is what came, as a size. code() is
// libcurl's result where libcurl met the failure, else 0.
class ConnectionFailure : public RequestFailure {
    Q_DECLARE_TR_FUNCTIONS(ConnectionFailure)
public:
    ConnectionFailure(NetworkFailure kind, const QString& host, const QString& detail = {}, int code = 0);

    // A server that sends almost nothing: `bytes` came in the last limit.
    static ConnectionFailure drip(const QString& host, qint64 bytes, int code = 0);

    NetworkFailure kind() const { return m_kind; }

private:
    static QString sentence(NetworkFailure kind, const QString& host, const QString& detail);

    NetworkFailure m_kind;
};
