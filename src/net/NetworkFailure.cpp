#include "net/NetworkFailure.h"

#include "kit/TransferMath.h"

#include <curl/curl.h>

#include <cerrno>
#include <netdb.h>

namespace NetworkFailures {

NetworkFailure ofErrno(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return NetworkFailure::refused;
    case ETIMEDOUT:
        return NetworkFailure::timedOut;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
        return NetworkFailure::broken;
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return NetworkFailure::unreachable;
    default:
        return NetworkFailure::other;
    }
}

NetworkFailure ofResolver(int result, int error)
{
    switch (result) {
    case EAI_SYSTEM:
        return ofErrno(error);
    case EAI_MEMORY:
        return NetworkFailure::other;
    default:
        return NetworkFailure::cannotFindHost;
    }
}

std::optional<NetworkFailure> ofCurl(int result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return NetworkFailure::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return NetworkFailure::refused;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return NetworkFailure::timedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return NetworkFailure::ended;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return NetworkFailure::broken;
    default:
        return std::nullopt;
    }
}

}

ConnectionFailure::ConnectionFailure(NetworkFailure kind, const QString& host, const QString& detail, int code)
    : RequestFailure(code, sentence(kind, host, detail))
    , m_kind(kind)
{
}

ConnectionFailure ConnectionFailure::drip(const QString& host, qint64 bytes, int code)
{
    return ConnectionFailure(NetworkFailure::dripped, host, TransferMath::bytes(bytes), code);
}

QString ConnectionFailure::sentence(NetworkFailure kind, const QString& host, const QString& detail)
{
    switch (kind) {
    case NetworkFailure::cannotFindHost:
        return tr("Velmora can’t find the server “%1”.").arg(host);
    case NetworkFailure::refused:
        return tr("%1 refused the connection.").arg(host);
    case NetworkFailure::timedOut:
        return tr("%1 didn’t answer.").arg(host);
    case NetworkFailure::ended:
        return tr("The server ended the connection.");
    case NetworkFailure::broken:
        return tr("The connection to %1 broke off.").arg(host);
    case NetworkFailure::unreachable:
        return tr("%1 can’t be reached.").arg(host);
    case NetworkFailure::notSSH:
        return tr("%1 answered with something that isn’t SSH.").arg(host);
    case NetworkFailure::dripped:
        return tr("%1 sends almost nothing (%2 in the last minute).").arg(host, detail);
    case NetworkFailure::other:
        break;
    }
    return tr("The connection to %1 failed (%2).").arg(host, detail);
}
