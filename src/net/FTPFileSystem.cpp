#include "net/FTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FTPListing.h"
#include "kit/FolderListings.h"
#include "kit/LongListing.h"
#include "kit/LocalFile.h"
#include "kit/WebDAV.h"
#include "net/CurlShim.h"
#include "net/FTPControl.h"
#include "net/FTPReplyReader.h"
#include "net/NetworkFailure.h"
#include "net/TCPProbe.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include <exception>
#include <future>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace {

constexpr long transferBufferSize = 262144;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CommandList = std::unique_ptr<curl_slist, ListDeleter>;

// An FTP command line cannot carry a line break, and NUL would cut it short.
bool fitsCommandLine(const QString& path)
{
    return !path.contains(QLatin1Char('\r')) && !path.contains(QLatin1Char('\n')) && !path.contains(QChar(0));
}

void checkCommandPath(const QString& path)
{
    if (!fitsCommandLine(path)) {
        throw FileSystemError(QCoreApplication::translate("FTPFileSystem",
            "FTP can’t carry the name “%1”, because it holds a line break or a NUL character.")
                                  .arg(RemotePath::name(path)));
    }
}

// libcurl refuses a URL whose path holds a control character, so no request
// that names the item in its URL (listing, transfer) can reach it.
bool fitsURL(const QString& path)
{
    return std::none_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

void checkURLPath(const QString& path)
{
    if (!fitsURL(path)) {
        throw FileSystemError(QCoreApplication::translate("FTPFileSystem",
            "FTP can’t carry the name “%1”, because it holds a control character such as a tab.")
                                  .arg(RemotePath::name(path)));
    }
}

// The size of a SIZE reply ("213 1234") when it is a plain non-negative
// decimal; anything else ("213 -1", "213 1e3") says nothing.
std::optional<qint64> announcedSize(const QStringList& replies)
{
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (!it->startsWith(QLatin1String("213 ")))
            continue;
        const QStringView digits = QStringView(*it).mid(4);
        if (digits.isEmpty() || digits.size() > 18)
            return std::nullopt;
        for (const QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        return digits.toLongLong();
    }
    return std::nullopt;
}

bool beyondAscii(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7f; });
}

// The size a RETR's opening reply gives at its end ("150 Opening BINARY mode
// data connection for a (1234 bytes)."), as most servers word it.
std::optional<qint64> openingSize(const QStringList& replies)
{
    static const QRegularExpression sized(QStringLiteral("\\((\\d{1,18}) bytes\\)\\.?$"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (!it->startsWith(QLatin1String("150 ")) && !it->startsWith(QLatin1String("125 ")))
            continue;
        const QRegularExpressionMatch match = sized.match(*it);
        return match.hasMatch() ? std::optional(match.captured(1).toLongLong()) : std::nullopt;
    }
    return std::nullopt;
}

// The entry line of an MLST reply that ends the replies ("250-Listing /a",
// " type=file;size=12; /a", "250 End"), as the replies hold it.
std::optional<QString> mlstEntry(const QStringList& replies)
{
    qsizetype end = replies.size();
    while (end > 0 && replies[end - 1].isEmpty())
        --end;
    if (end == 0 || !replies[end - 1].startsWith(QLatin1String("250 ")))
        return std::nullopt;
    for (qsizetype start = end - 2; start >= 0; --start) {
        const QString& line = replies[start];
        if (line.startsWith(QLatin1String("250-")))
            return start + 1 < end - 1 ? std::optional(replies[start + 1]) : std::nullopt;
        // Another command's final reply: this one had no entry.
        if (line.size() >= 4 && line[3] == QLatin1Char(' ') && LongListing::allDigits(QStringView(line).first(3)))
            return std::nullopt;
    }
    return std::nullopt;
}

// The size fact of the entry line of the last MLST reply.
std::optional<qint64> listedSize(const QStringList& replies)
{
    const std::optional<QString> line = mlstEntry(replies);
    if (!line)
        return std::nullopt;
    const QString& entry = *line;
    const qsizetype space = entry.indexOf(QLatin1Char(' '));
    for (const QStringView fact : QStringView(entry).first(std::max<qsizetype>(space, 0)).split(QLatin1Char(';'))) {
        if (!fact.startsWith(QLatin1String("size="), Qt::CaseInsensitive))
            continue;
        const QStringView digits = fact.mid(5);
        bool plain = !digits.isEmpty() && digits.size() <= 18;
        for (const QChar c : digits)
            plain = plain && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        return plain ? std::optional(digits.toLongLong()) : std::nullopt;
    }
    return std::nullopt;
}

// The time of an MDTM reply ("213 20240131235959", perhaps with a fraction).
std::optional<QDateTime> announcedTime(const QString& reply)
{
    if (!reply.startsWith(QLatin1String("213 ")))
        return std::nullopt;
    return FTPListing::timeval(reply.mid(4).trimmed());
}

// The first MDTM answer among the replies.
std::optional<QDateTime> firstAnnouncedTime(const QStringList& replies)
{
    for (const QString& reply : replies)
        if (const std::optional<QDateTime> time = announcedTime(reply))
            return time;
    return std::nullopt;
}

// LIST lines give the server's wall clock: in UTC once its zone is known,
// else marked as in a zone not known.
void placeListedTimes(QList<FileEntry>& entries, const ServerZone& zone)
{
    const std::optional<int> offset = zone.offset();
    for (FileEntry& entry : entries) {
        if (!entry.modified)
            continue;
        if (!offset)
            entry.modifiedZoneKnown = false;
        else if (*offset != 0)
            entry.modified = entry.modified->addSecs(-*offset);
    }
}

// The final reply line to each of some commands, paired as libcurl passes the
// conversation by: a command going out, then the lines of its reply coming in.
// Only the awaited commands are kept, so no login is.
class Conversation {
public:
    explicit Conversation(const QStringList& commands)
        : m_awaited(commands)
        , m_replies(commands.size())
    {
    }

    void watch(CURL* curl)
    {
        vc_setopt_debug_callback(curl, &Conversation::observe);
        vc_setopt_pointer(curl, CURLOPT_DEBUGDATA, this);
        vc_setopt_long(curl, CURLOPT_VERBOSE, 1);
    }

    // In the order of the commands; empty for one that got no reply.
    const QStringList& replies() const { return m_replies; }

private:
    static int observe(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* self = static_cast<Conversation*>(user);
        if (!data || (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN))
            return 0;
        for (const QByteArray& line : QByteArray(data, qsizetype(size)).split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.isEmpty())
                continue;
            if (type == CURLINFO_HEADER_OUT) {
                self->m_current = -1;
                if (self->m_next < self->m_awaited.size() && text == self->m_awaited[self->m_next])
                    self->m_current = self->m_next++;
            } else if (self->m_current >= 0 && text.size() >= 4 && text[3] == QLatin1Char(' ')) {
                // The last line of a reply repeats its code followed by a space.
                self->m_replies[self->m_current] = text;
                self->m_current = -1;
            }
        }
        return 0;
    }

    const QStringList m_awaited;
    QStringList m_replies;
    qsizetype m_next = 0;
    qsizetype m_current = -1;
};

// The reply to the last command sent.
QString lastReply(const QStringList& replies)
{
    for (auto it = replies.crbegin(); it != replies.crend(); ++it)
        if (!it->isEmpty())
            return *it;
    return {};
}

// What an upload's data connection carries: the rest of its source.
std::function<qsizetype(char*, qsizetype)> restOf(UploadSource& source)
{
    return [&source, left = source.size() - source.start()](char* into, qsizetype most) mutable {
        const qsizetype n = source.file().read(into, qsizetype(std::min<qint64>(most, left)));
        left -= n;
        return n;
    };
}

// A data connection of our own, closed unless handed on.
class DataConnection {
public:
    explicit DataConnection(int fd)
        : m_fd(fd)
    {
    }
    ~DataConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A new connection refused because the server limits connections per client;
// the request goes again on a connection that works.
struct RefusedConnection { };

// The same, with no connection of this site left to go on with.
struct RefusedAlone {
    RequestFailure failure;
};

// An FTPS data connection the server ended unanswered once libcurl began its
// TLS handshake before the transfer command; the request goes again with the
// handshake after the command's answer.
struct HandshakeTooEarly { };

// libcurl's results of a data connection that ended unanswered: as such, or
// as the replies out of step it read on the control connection after it.
bool endedDataConnection(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return true;
    default:
        return false;
    }
}

// A preliminary reply ("150 Opening data connection", "125 …").
bool preliminary(QByteArrayView line)
{
    return line.size() >= 4 && line[0] == '1' && std::isdigit(uchar(line[1])) && std::isdigit(uchar(line[2]))
        && (line[3] == ' ' || line[3] == '-');
}

// The server ended a kept connection for its idle limit just as a request
// began on it: its first reply, a 421, said so before anything was done. The
// request goes again on a new connection.
struct EndedWhileIdle { };

} // namespace

template <typename Body>
auto FTPFileSystem::attempt(const std::stop_token& stop, Body body)
{
    std::size_t waited = 0;
    for (;;) {
        std::optional<RequestFailure> alone;
        {
            CurlTransfer transfer(m_pool, stop);
            try {
                return body(transfer);
            } catch (const RefusedConnection&) {
                // The budget is smaller now: the next transfer waits for a handle that works.
                continue;
            } catch (const EndedWhileIdle&) {
                // Its place goes to a new handle; a kept one the server closed
                // meanwhile is replaced before the request.
                continue;
            } catch (const HandshakeTooEarly&) {
                continue;
            } catch (const RefusedAlone& refused) {
                alone = refused.failure;
            }
        }
        if (waited == m_options.pausesWhenRefusedAlone.size())
            throw *alone;
        pauseUnlessStopped(stop, m_options.pausesWhenRefusedAlone[waited++]);
    }
}

template <typename Body>
void FTPFileSystem::directly(const std::stop_token& stop, bool beyondAscii, Body body)
{
    attempt(stop, [&](CurlTransfer& transfer) {
        bool inDoubt = true;
        const auto doubt = qScopeGuard([&] {
            if (inDoubt)
                transfer.dropHandle();
        });
        const std::unique_ptr<FTPControl> control = speakDirectly(transfer, beyondAscii, stop);
        body(*control, inDoubt);
        inDoubt = false;
    });
}

QString FTPFileSystem::limitsConnections(const QString& host, const QString& words)
{
    return tr("%1 limits how many connections one computer may have, and refused another (%2).").arg(host, words);
}

FTPFileSystem::FTPFileSystem(Options options)
    : m_options(std::move(options))
    , m_answered(m_options.times ? m_options.times : std::make_shared<ServerTimes>())
{
    m_pool.setOpener([this](std::unique_ptr<CurlHandle> handle, std::stop_token stop) {
        openAhead(std::move(handle), std::move(stop));
    });
}

FTPFileSystem::~FTPFileSystem()
{
    // Its logins use this file system.
    m_pool.stopOpening(true);
}

void FTPFileSystem::openAhead(std::unique_ptr<CurlHandle> handle, std::stop_token stop)
{
    try {
        CurlTransfer transfer(m_pool, std::move(handle), std::move(stop));
        vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
        perform(transfer, {});
    } catch (...) {
        // A chance lost: the requests go on with the connections there are.
    }
}

QString FTPFileSystem::url(const Options& options, const QString& path, bool folder)
{
    const QString host = options.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + options.host + QLatin1Char(']')
                                                                  : options.host;
    QString pathPart = QStringLiteral("/%2F") + WebDAV::encodedPath(path, false).mid(1);
    if (folder && !pathPart.endsWith(QLatin1Char('/')))
        pathPart += QLatin1Char('/');
    const QString scheme = options.security == Security::implicitTLS ? QStringLiteral("ftps") : QStringLiteral("ftp");
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(options.port) + pathPart;
}

void FTPFileSystem::fail(const Options& options, quint32 code, const QStringList& replies,
    const QString& errorDetail)
{
    const QString detail = errorDetail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : errorDetail;
    const auto curlCode = CURLcode(code);
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        throw CurlTransfer::connectionFailure(curlCode, options.host, detail);
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        throw RequestFailure(int(code), CurlTransfer::secureFailure(curlCode, options.host, detail).value_or(detail));
    case CURLE_USE_SSL_FAILED:
        throw RequestFailure(int(code),
            tr("%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).").arg(options.host));
    case CURLE_LOGIN_DENIED:
        throw RequestFailure(int(code), tr("The server didn’t accept the login for %1@%2.").arg(options.user, options.host));
    default:
        break;
    }
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (it->isEmpty())
            continue;
        if (it->startsWith(QLatin1Char('4')) || it->startsWith(QLatin1Char('5'))) {
            if (it->size() >= 5)
                throw RequestFailure(int(code), it->mid(4));
            break;
        }
    }
    if (const auto secure = CurlTransfer::secureFailure(curlCode, options.host, detail))
        throw RequestFailure(int(code), *secure);
    throw CurlTransfer::connectionFailure(curlCode, options.host, detail);
}

QString FTPFileSystem::readable(const Options& options, quint32 code, const QStringList& replies,
    const QString& errorDetail)
{
    try {
        fail(options, code, replies, errorDetail);
    } catch (const RequestFailure& failure) {
        return failure.message();
    }
}

void FTPFileSystem::checkSupported(const Options& options)
{
    // libcurl before 8.0 breaks the data connection of active mode over TLS and
    // then waits minutes for the server's time-out; refuse at once instead.
    if (options.security != Security::none && !options.passive
        && curl_version_info(CURLVERSION_NOW)->version_num < 0x080000) {
        throw FileSystemError(tr("Active mode doesn’t work with FTPS. Turn on passive mode for this site."));
    }
}

QString FTPFileSystem::modeText(quint32 mode)
{
    const quint32 bits = mode & 07777u;
    return QStringLiteral("%1").arg(bits, bits < 01000u ? 3 : 4, 8, QLatin1Char('0'));
}

QStringList FTPFileSystem::perform(CurlTransfer& transfer, const QString& url, const QStringList& quote,
    const QStringList& prequote)
{
    checkSupported(m_options);
    transfer.watchFirstConnection();
    if (m_options.earlySocket && m_options.earlySocket->waiting())
        transfer.offerSocket(m_options.earlySocket);
    transfer.setNoProgressLimit(m_options.noProgressLimit);
    CURL* curl = transfer.curl();
    // libcurl enters no folder for a path it is told is whole; the commands' paths are.
    const QString target = url.isEmpty() ? FTPFileSystem::url(m_options, QStringLiteral("/"), true) : url;
    vc_setopt_string(curl, CURLOPT_URL, target.toUtf8().constData());
    vc_setopt_string(curl, CURLOPT_USERNAME, m_options.user.toUtf8().constData());
    vc_setopt_string(curl, CURLOPT_PASSWORD, m_options.password.toUtf8().constData());
    vc_setopt_long(curl, CURLOPT_CONNECTTIMEOUT, 20);
    vc_setopt_long(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, 60);
    // A file's whole path goes in its RETR or STOR, where entering its folder
    // first cost a round trip whenever a connection's folder changed; a
    // listing enters its folder, since LIST takes what follows it as options.
    const bool listing = !url.isEmpty() && target.endsWith(QLatin1Char('/'));
    vc_setopt_long(curl, CURLOPT_FTP_FILEMETHOD, listing ? CURLFTPMETHOD_SINGLECWD : CURLFTPMETHOD_NOCWD);
    if (!m_options.passive)
        vc_setopt_string(curl, CURLOPT_FTPPORT, "-");
    if (m_options.security != Security::none) {
        vc_setopt_long(curl, CURLOPT_USE_SSL, CURLUSESSL_ALL);
        vc_setopt_long(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        if (m_options.pinnedKey) {
            vc_setopt_long(curl, CURLOPT_SSL_VERIFYPEER, 0);
            vc_setopt_long(curl, CURLOPT_SSL_VERIFYHOST, 0);
            vc_setopt_string(curl, CURLOPT_PINNEDPUBLICKEY, m_options.pinnedKey->toUtf8().constData());
        }
    }

    const bool holding = m_options.security != Security::none && m_handshakeAfterReply;
    if (holding)
        transfer.holdDataConnections();
    // Every line, so a long FEAT keeps its first; libcurl bounds their bytes.
    QStringList lines;
    transfer.onHeader([&lines, &transfer, holding, this](QByteArrayView line) {
        if (lines.size() == FTPReplyReader::mostReplyLines) {
            transfer.dropHandle();
            throw OverlongReply(m_options.host);
        }
        if (holding && preliminary(line))
            transfer.releaseDataConnections();
        lines.append(QString::fromUtf8(line).trimmed());
    });
    // Once a connection (sent again on a kept one, it only costs a round
    // trip), and only before a name beyond ASCII can pass, where the server's
    // encoding tells: in a listing, or in a path of the request.
    const bool prepare = !transfer.connectionPrepared()
        && (listing || beyondAscii(QUrl::fromPercentEncoding(target.toUtf8()))
            || std::any_of(quote.begin(), quote.end(), beyondAscii)
            || std::any_of(prequote.begin(), prequote.end(), beyondAscii));
    CommandList commands(prepare ? curl_slist_append(nullptr, "*OPTS UTF8 ON") : nullptr);
    for (const QString& line : quote)
        commands.reset(curl_slist_append(commands.release(), line.toUtf8().constData()));
    vc_setopt_list(curl, CURLOPT_QUOTE, commands.get());
    CommandList before;
    for (const QString& line : prequote)
        before.reset(curl_slist_append(before.release(), line.toUtf8().constData()));
    if (before)
        vc_setopt_list(curl, CURLOPT_PREQUOTE, before.get());

    const CURLcode result = transfer.perform();
    if (prepare && result == CURLE_OK)
        transfer.setConnectionPrepared(true);
    // libcurl ends a request whose replies pass 300 KB as a failed read.
    long replyBytes = 0;
    vc_getinfo_long(curl, CURLINFO_HEADER_SIZE, &replyBytes);
    if (result == CURLE_RECV_ERROR && replyBytes > FTPReplyReader::longestReply) {
        transfer.dropHandle();
        throw OverlongReply(m_options.host);
    }
    // The reply libcurl left unread when the data connection broke: the
    // server's reason (a full disk's 451), which the connection's end is not.
    bool heard = false;
    if (result != CURLE_OK) {
        for (const QByteArray& line : transfer.lastWords().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.isEmpty())
                continue;
            lines.append(text);
            heard = text.size() >= 4 && text[3] == QLatin1Char(' ')
                && (text.startsWith(QLatin1Char('4')) || text.startsWith(QLatin1Char('5')));
        }
    }
    long connects = 0;
    vc_getinfo_long(curl, CURLINFO_NUM_CONNECTS, &connects);
    if (result == CURLE_OK) {
        m_loggedIn = true;
        curl_off_t ready = 0;
        vc_getinfo_offset(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (connects > 0 && ready > 0)
            m_pool.noteConnectionTime(std::chrono::microseconds(ready));
        return lines;
    }
    if (!holding && m_options.security != Security::none && endedDataConnection(result)
        && transfer.dataConnectionUnanswered()) {
        m_handshakeAfterReply = true;
        transfer.dropHandle();
        throw HandshakeTooEarly();
    }
    if (connects == 0 && !lines.isEmpty() && lines.first().startsWith(QLatin1String("421"))) {
        transfer.dropHandle();
        throw EndedWhileIdle();
    }
    if (refusesConnection(transfer, lines)) {
        if (transfer.refused())
            throw RefusedConnection();
        const QString reply = lastReply(lines);
        throw RefusedAlone {RequestFailure(int(result),
            limitsConnections(m_options.host, reply.size() > 4 ? reply.mid(4) : reply))};
    }
    // A time-out or a failed connection back from the server leaves the
    // control connection in doubt: the next request starts afresh.
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FTP_ACCEPT_TIMEOUT || result == CURLE_FTP_ACCEPT_FAILED)
        transfer.dropHandle();
    if (const std::optional<qint64> dripped = transfer.dripped())
        throw ConnectionFailure::drip(m_options.host, *dripped, int(result));
    // libcurl replaces a pooled connection found dead by a fresh one; when the
    // connection broke or no fresh one came about, and none can be made, the
    // server is gone.
    if (!heard
        && (result == CURLE_COULDNT_CONNECT || result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR
            || result == CURLE_PARTIAL_FILE || result == CURLE_GOT_NOTHING)
        && acceptsConnections(m_options.host, m_options.port, transfer.stopToken()) == false)
        connectionLost(readable(m_options, quint32(result), lines, transfer.detail(result)));
    fail(m_options, quint32(result), lines, transfer.detail(result));
}

bool FTPFileSystem::refusesConnection(CurlTransfer& transfer, const QStringList& replies) const
{
    long connects = 0;
    vc_getinfo_long(transfer.curl(), CURLINFO_NUM_CONNECTS, &connects);
    if (connects == 0)
        return false;
    for (const QString& reply : replies)
        if (reply.startsWith(QLatin1String("230")))
            return false;
    // libcurl reads a 421 as a time-out, and a refused login as a wrong
    // password; the same login worked before on another connection.
    const QString reply = lastReply(replies);
    return reply.startsWith(QLatin1String("421")) || (reply.startsWith(QLatin1String("530")) && m_loggedIn);
}

QStringList FTPFileSystem::command(const QStringList& commands, const std::stop_token& stop)
{
    return attempt(stop, [&](CurlTransfer& transfer) {
        vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
        return perform(transfer, {}, commands);
    });
}

QStringList FTPFileSystem::answers(const QStringList& commands, const std::stop_token& stop)
{
    QStringList sent;
    for (const QString& line : commands)
        sent.append(line.startsWith(QLatin1Char('*')) ? line.mid(1) : line);
    return attempt(stop, [&](CurlTransfer& transfer) {
        Conversation conversation(sent);
        vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
        conversation.watch(transfer.curl());
        perform(transfer, {}, commands);
        return conversation.replies();
    });
}

std::optional<qint64> FTPFileSystem::size(const QString& path, const std::stop_token& stop)
{
    if (!fitsCommandLine(path))
        return std::nullopt;
    // Our own SIZE: libcurl would trust any number the server sends.
    return announcedSize(command({QStringLiteral("*SIZE ") + path}, stop));
}

QByteArray FTPFileSystem::sample(const QString& path, qint64 offset, qint64 length, const std::stop_token& stop)
{
    QByteArray bytes;
    try {
        attempt(stop, [&](CurlTransfer& transfer) {
            transfer.onBody([&bytes, length](QByteArrayView data) {
                bytes.append(data.first(std::min<qsizetype>(data.size(), qsizetype(length) - bytes.size())));
            });
            const QByteArray range = QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1);
            vc_setopt_string(transfer.curl(), CURLOPT_RANGE, range.constData());
            perform(transfer, url(m_options, path, false));
        });
    } catch (const RequestFailure&) {
        // Unreadable bytes match nothing: the transfer starts over.
        return {};
    }
    return bytes;
}

QString FTPFileSystem::homeDirectory(std::stop_token stop)
{
    {
        std::lock_guard lock(m_homeMutex);
        if (m_home)
            return *m_home;
    }
    QString home = attempt(stop, [&](CurlTransfer& transfer) {
        vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
        // The features are asked once something depends on them: a job that
        // only moves files never does.
        perform(transfer, {});
        char* entry = nullptr;
        vc_getinfo_string(transfer.curl(), CURLINFO_FTP_ENTRY_PATH, &entry);
        return entry ? QString::fromUtf8(entry) : QStringLiteral("/");
    });
    if (!home.startsWith(QLatin1Char('/')))
        home = QStringLiteral("/");
    std::lock_guard lock(m_homeMutex);
    m_home = home;
    return home;
}

QList<FileEntry> FTPFileSystem::list(const QString& path, const QString& command, std::stop_token stop)
{
    checkURLPath(path);
    const bool machineListing = command == QLatin1String("MLSD");
    const auto reader = [&] {
        return machineListing ? FTPListing::Reader::mlsd(path)
                              : FTPListing::Reader::list(path, QDateTime::currentDateTimeUtc());
    };
    // Read as it arrives, while the server is still sending: a large
    // folder's lines take about as long to decode as the server to list them.
    FTPListing::Reader read = reader();
    attempt(stop, [&](CurlTransfer& transfer) {
        read = reader();
        // The line ends as sent tell a bare LF inside a name from a line's end.
        transfer.onBodyAsSent([&read](QByteArrayView data) { read.add(data); });
        vc_setopt_string(transfer.curl(), CURLOPT_CUSTOMREQUEST, command.toUtf8().constData());
        QStringList replies;
        try {
            replies = perform(transfer, url(m_options, path, true));
        } catch (const OverlongReply&) {
            throw;
        } catch (RequestFailure& failure) {
            // Once its data began, a listing that fails is one cut short;
            // a server that stopped answering still says so.
            const auto* connection = dynamic_cast<const ConnectionFailure*>(&failure);
            if (transfer.transferStarted()
                && !(connection
                    && (connection->kind() == NetworkFailure::timedOut
                        || connection->kind() == NetworkFailure::dripped)))
                failure.setMessage(FileSystemError::brokenListing(path).message());
            throw;
        }
        // Only its 226 or 250 says a listing came whole: libcurl takes a 450
        // instead ("no files found") for an empty folder, but a server says
        // it also when busy, and a sync would delete what it didn't list.
        const QString last = lastReply(replies);
        if (!last.startsWith(QLatin1String("226")) && !last.startsWith(QLatin1String("250"))) {
            if (!transfer.transferStarted())
                fail(m_options, CURLE_PARTIAL_FILE, replies, {});
            throw RequestFailure(CURLE_PARTIAL_FILE, FileSystemError::brokenListing(path).message());
        }
    });
    QList<FileEntry> entries = read.entries();
    if (!machineListing) {
        m_writes.teach(m_listZone, entries);
        placeListedTimes(entries, m_listZone);
        if (const std::optional<int> offset = m_listZone.offset())
            m_answered->placeCopies(*offset);
    }
    for (FileEntry& entry : entries)
        if (!fitsURL(entry.name))
            entry.addressable = false;
    return entries;
}

QList<FileEntry> FTPFileSystem::list(const QString& path, std::stop_token stop)
{
    QStringList candidates;
    {
        std::lock_guard lock(m_listCommandMutex);
        if (m_listCommand)
            candidates = {*m_listCommand};
    }
    if (candidates.isEmpty()) {
        candidates = {QStringLiteral("MLSD"), QStringLiteral("LIST -a"), QStringLiteral("LIST")};
        // A server whose features leave out MLST refuses MLSD: that costs a
        // data connection and libcurl's wait on it.
        if (!offers(QStringLiteral("MLST"), stop).value_or(true))
            candidates.removeFirst();
    }

    std::optional<RequestFailure> refused;
    for (const QString& candidate : candidates) {
        try {
            QList<FileEntry> entries = list(path, candidate, stop);
            std::lock_guard lock(m_listCommandMutex);
            m_listCommand = candidate;
            return entries;
        } catch (const RequestFailure& failure) {
            if (failure.code() != CURLE_FTP_COULDNT_RETR_FILE)
                throw;
            refused = failure;
        }
    }
    throw *refused;
}

QList<QList<FileEntry>> FTPFileSystem::listEach(const QStringList& paths, std::stop_token stop)
{
    if (paths.size() < 2)
        return RemoteFileSystem::listEach(paths, stop);
    const std::unique_ptr<FolderListings> listings
        = FolderListings::onThreads(*this, int(std::min<qsizetype>(paths.size(), listingsAtOnce)), stop);
    QList<QList<FileEntry>> each(paths.size());
    qsizetype started = 0;
    for (qsizetype done = 0; done < paths.size(); ++done) {
        for (; started < paths.size() && started - done < listings->capacity(); ++started)
            listings->start(quint64(started), paths[started]);
        FolderListings::Listed listed = listings->next();
        each[qsizetype(listed.tag)] = std::move(listed.entries);
    }
    return each;
}

std::optional<FileEntry> FTPFileSystem::listed(const QString& path, std::stop_token stop)
{
    QList<FileEntry> siblings;
    try {
        siblings = list(RemotePath::parent(path), stop);
    } catch (const RequestFailure& failure) {
        if (failure.code() == CURLE_REMOTE_ACCESS_DENIED)
            return std::nullopt;
        throw;
    }
    const QString name = RemotePath::name(path);
    auto found = std::find_if(siblings.begin(), siblings.end(), [&](const FileEntry& e) { return e.name == name; });
    if (found == siblings.end())
        return std::nullopt;
    FileEntry entry = *found;
    entry.path = path;
    return entry;
}

std::optional<FileEntry> FTPFileSystem::stat(const QString& path, std::stop_token stop)
{
    if (path == QLatin1String("/"))
        return FileEntry {QStringLiteral("/"), QStringLiteral("/"), FileEntry::Kind::directory, {}, {}, {}};

    auto found = listed(path, stop);
    if (!found || found->kind != FileEntry::Kind::symlink)
        return found;
    FileEntry entry = *found;

    // A link is whatever it leads to: a folder when the server lets us enter it.
    try {
        attempt(stop, [&](CurlTransfer& transfer) {
            vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
            perform(transfer, url(m_options, path, true));
        });
        entry.kind = FileEntry::Kind::directory;
        entry.size.reset();
        return entry;
    } catch (const RequestFailure&) {
        // No folder to enter: the link leads to a file, or nowhere.
    }
    entry.kind = FileEntry::Kind::file;
    entry.size = size(path, stop);
    // SIZE may be refused for other reasons (ASCII mode); a server that knows
    // MDTM and finds no file for it has nothing at the link's end.
    if (!entry.size && fitsCommandLine(path)
        && lastReply(command({QStringLiteral("*MDTM ") + path}, stop)).startsWith(QLatin1String("550")))
        return std::nullopt;
    return entry;
}

std::optional<FileEntry> FTPFileSystem::statUnfollowed(const QString& path, std::stop_token stop)
{
    if (path == QLatin1String("/") || !fitsCommandLine(path) || !looksAtOneItem(stop))
        return RemoteFileSystem::statUnfollowed(path, stop);
    const QStringList replies = command({QStringLiteral("*MLST ") + path}, stop);
    const std::optional<QString> line = mlstEntry(replies);
    const std::optional<FileEntry> entry = line ? FTPListing::mlst(*line, path) : std::nullopt;
    // A folder may be a link that MLST followed (ProFTPD does), and a folder
    // is removed with all it holds: its folder's listing shows a link as one.
    // So do a refusal (not there, or not to be asked about) and an answer
    // that does not read.
    if (!entry || entry->isDirectory())
        return RemoteFileSystem::statUnfollowed(path, stop);
    return entry;
}

bool FTPFileSystem::looksAtOneItem(std::stop_token stop)
{
    return offers(QStringLiteral("MLST"), stop).value_or(false);
}

void FTPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    checkCommandPath(from);
    checkCommandPath(to);
    forgetAnswer(from);
    forgetAnswer(to);
    // Also a link whose target is missing counts as there: RNTO would replace it.
    if (to == QLatin1String("/") || listed(to, stop))
        throw FileSystemError::exists(to);
    command({QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to}, stop);
}

void FTPFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("MKD ") + path}, stop);
}

void FTPFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    forgetAnswer(path);
    command({QStringLiteral("DELE ") + path}, stop);
}

void FTPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("RMD ") + path}, stop);
}

void FTPFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("SITE CHMOD ") + modeText(mode) + QLatin1Char(' ') + path}, stop);
}

std::optional<FTPFileSystem::TimeCommand> FTPFileSystem::timeCommand(const QString& path, const QDateTime& time,
    const std::stop_token& stop)
{
    const QDateTime utc = time.toUTC();
    if (!fitsCommandLine(path) || utc.date().year() < 1970 || utc.date().year() > 9999)
        return std::nullopt;
    if (offers(QStringLiteral("MFMT"), stop).value_or(false))
        return TimeCommand {QStringLiteral("MFMT ") + utc.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char(' ') + path,
            true, utc};
    // Servers that leave MFMT out (vsftpd) may take the time as MDTM's first
    // argument, in the zone MDTM answers in; one that does not reads the line
    // as a file's name.
    if (!offers(QStringLiteral("MDTM"), stop).value_or(false))
        return std::nullopt;
    if (!m_answerZone.offset()) {
        learnAnswerZone(path, stop);
        learnAnswerZoneFromWrite(path, stop);
    }
    const std::optional<QDateTime> face = m_answerZone.fromUTC(utc);
    if (!face || face->date().year() < 1970 || face->date().year() > 9999)
        return std::nullopt;
    return TimeCommand {QStringLiteral("MDTM ") + face->toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char(' ') + path,
        false, *face};
}

bool FTPFileSystem::setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop)
{
    forgetAnswer(path);
    const std::optional<TimeCommand> set = timeCommand(path, time, stop);
    if (!set)
        return false;
    if (set->standard) {
        try {
            command({set->line}, stop);
        } catch (const RequestFailure& e) {
            if (e.code() == CURLE_QUOTE_ERROR)
                return false;
            throw;
        }
        m_writes.dated(path, time.toUTC());
        return true;
    }
    // What MDTM reads back right after tells whether the server took it.
    const QStringList replies = answers({QLatin1Char('*') + set->line, QStringLiteral("*MDTM ") + path}, stop);
    const std::optional<QDateTime> held = announcedTime(replies[1]);
    const bool taken
        = replies[0].startsWith(QLatin1Char('2')) && held && held->toSecsSinceEpoch() == set->face.toSecsSinceEpoch();
    if (taken)
        m_writes.dated(path, time.toUTC());
    return taken;
}

void FTPFileSystem::setModificationTimes(const QList<Dated>& files, std::stop_token stop)
{
    if (files.size() == 1)
        setModificationTime(files.first().path, files.first().time, stop);
    if (files.size() <= 1)
        return;
    QStringList lines;
    QList<const Dated*> given;
    for (const Dated& file : files) {
        forgetAnswer(file.path);
        if (const std::optional<TimeCommand> set = timeCommand(file.path, file.time, stop)) {
            lines.append(QLatin1Char('*') + set->line);
            given.append(&file);
        }
    }
    // A request for many: each command still waits for its reply, but the
    // request's own round trips come once per batch. Slices of a long list go
    // on connections of their own at once, so the waits overlap.
    constexpr qsizetype batch = 100;
    constexpr qsizetype leastSlice = 25;
    constexpr qsizetype mostSlices = 4;
    const qsizetype slices = std::clamp<qsizetype>(lines.size() / leastSlice, 1, mostSlices);
    const qsizetype perSlice = (lines.size() + slices - 1) / slices;
    // A slice is its lines' positions in `lines`.
    const auto give = [this, &stop, &lines, &given](const QList<qsizetype>& slice) {
        for (qsizetype from = 0; from < slice.size(); from += batch) {
            QStringList commands;
            for (qsizetype k = from; k < std::min(from + batch, slice.size()); ++k)
                commands.append(lines[slice[k]]);
            const QStringList replies = answers(commands, stop);
            for (qsizetype k = 0; k < commands.size() && k < replies.size(); ++k)
                if (replies[k].startsWith(QLatin1Char('2')))
                    m_writes.dated(given[slice[from + k]]->path, given[slice[from + k]]->time.toUTC());
        }
    };
    const auto positions = [](qsizetype from, qsizetype count) {
        QList<qsizetype> slice;
        for (qsizetype k = from; k < from + count; ++k)
            slice.append(k);
        return slice;
    };
    QList<qsizetype> here = positions(0, std::min(perSlice, lines.size()));
    std::vector<std::future<void>> others;
    for (qsizetype from = perSlice; from < lines.size(); from += perSlice) {
        const QList<qsizetype> slice = positions(from, std::min(perSlice, lines.size() - from));
        try {
            others.push_back(std::async(std::launch::async, give, slice));
        } catch (const std::system_error&) {
            // No thread to be had: the slice goes with this thread's.
            here += slice;
        }
    }
    std::exception_ptr failure;
    try {
        give(here);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool FTPFileSystem::listsByLIST(const std::stop_token& stop)
{
    if (const std::optional<QString> command = listCommand())
        return *command != QLatin1String("MLSD");
    return !offers(QStringLiteral("MLST"), stop).value_or(false);
}

void FTPFileSystem::learnAnswerZone(const QString& path, const std::stop_token& stop, const FileEntry* listed)
{
    const bool forListing = listed && listed->modified && !listed->modifiedZoneKnown && !m_listZone.offset();
    if ((m_answerZone.offset() && !forListing) || !fitsCommandLine(path)
        || !offers(QStringLiteral("MLST"), stop).value_or(false))
        return;
    const QStringList replies = command({QStringLiteral("*MDTM ") + path, QStringLiteral("*MLST ") + path}, stop);
    const std::optional<QDateTime> answered = firstAnnouncedTime(replies);
    const std::optional<QString> line = mlstEntry(replies);
    const std::optional<FileEntry> entry = line ? FTPListing::mlst(*line, path) : std::nullopt;
    if (!entry || !entry->modified)
        return;
    if (answered)
        m_answerZone.learn(*answered, FileEntry::Precision::second, *entry->modified, *entry->modified);
    if (forListing)
        m_listZone.learn(*listed->modified, listed->modifiedPrecision, *entry->modified, *entry->modified);
}

void FTPFileSystem::learnAnswerZoneFromWrite(const QString& path, const std::stop_token& stop)
{
    if (m_answerZone.offset() || !fitsCommandLine(path))
        return;
    const std::optional<ServerWrites::Write> write = m_writes.of(path);
    if (!write)
        return;
    if (const std::optional<QDateTime> answered = firstAnnouncedTime(command({QStringLiteral("*MDTM ") + path}, stop)))
        m_answerZone.learn(*answered, FileEntry::Precision::second, write->earliest, write->latest);
}

void FTPFileSystem::learnAnswerZoneFromListing(const FileEntry& file, const std::stop_token& stop)
{
    const std::optional<QDateTime> listed = placed(file);
    if (m_answerZone.offset() || !listed || !fitsCommandLine(file.path))
        return;
    // The listing's moment, to its minute or day, is in UTC now.
    const QDateTime latest = listed->addSecs(FileEntry::spanSeconds(file.modifiedPrecision) - 1);
    if (const std::optional<QDateTime> answered
        = firstAnnouncedTime(command({QStringLiteral("*MDTM ") + file.path}, stop)))
        m_answerZone.learn(*answered, FileEntry::Precision::second, *listed, latest);
}

void FTPFileSystem::rememberWrite(const QString& path, qint64 size, const QDateTime& earliest)
{
    // Nothing left to learn: MLSD lists in UTC, or both zones are known.
    if (listCommand() == QLatin1String("MLSD") || (m_listZone.offset() && m_answerZone.offset())) {
        m_writes.clear();
        return;
    }
    m_writes.wrote(path, size, earliest, QDateTime::currentDateTimeUtc());
}

bool FTPFileSystem::findTimeZone(const QString& folder, std::stop_token stop)
{
    if (!listsByLIST(stop))
        return true;
    const bool answersMDTM = offers(QStringLiteral("MDTM"), stop).value_or(false);
    const auto known = [&] { return m_listZone.offset() && (!answersMDTM || m_answerZone.offset()); };
    if (known())
        return true;
    // Without MLST, whose times are UTC, only what Velmora itself wrote
    // tells the zone: nothing is written to find it out.
    if (!offers(QStringLiteral("MLST"), stop).value_or(false) || !fitsURL(folder))
        return false;
    {
        // One look at a time: a job started beside the one looking waits for
        // what it finds rather than going on without a zone.
        std::unique_lock lock(m_zoneMutex);
        m_zoneLooked.wait(lock, stop, [this] { return !m_zoneLooking; });
        checkCancelled(stop);
        if (known())
            return true;
        if (m_zoneTried.contains(folder))
            return false;
        m_zoneTried.insert(folder);
        m_zoneLooking = true;
    }
    const auto looked = qScopeGuard([this] {
        {
            std::lock_guard lock(m_zoneMutex);
            m_zoneLooking = false;
        }
        m_zoneLooked.notify_all();
    });
    QList<FileEntry> entries;
    try {
        entries = list(folder, stop);
    } catch (const ConnectionFailure&) {
        throw;
    } catch (const RequestFailure&) {
        // A folder that cannot be listed: the zone stays unknown.
        return false;
    }
    // A file's LIST line and MDTM against its MLST.
    for (const FileEntry& entry : std::as_const(entries)) {
        if (entry.kind == FileEntry::Kind::file && entry.modified && fitsCommandLine(entry.path)) {
            learnAnswerZone(entry.path, stop, &entry);
            break;
        }
    }
    return m_listZone.offset().has_value();
}

std::optional<QDateTime> FTPFileSystem::placed(const FileEntry& entry) const
{
    if (!entry.modified)
        return std::nullopt;
    return entry.modifiedZoneKnown ? entry.modified : m_listZone.toUTC(*entry.modified);
}

QHash<QString, QDateTime> FTPFileSystem::modificationTimes(const QList<FileEntry>& files, std::stop_token stop)
{
    QHash<QString, QDateTime> times;
    if (files.isEmpty() || !offers(QStringLiteral("MDTM"), stop).value_or(true))
        return times;
    QList<const FileEntry*> asked;
    for (const FileEntry& file : files) {
        if (!fitsCommandLine(file.path))
            continue;
        const std::optional<ServerTimes::Answer> known = m_answered->answer(file.path);
        if (known && known->listed == placed(file) && known->precision == file.modifiedPrecision
            && known->size == file.size)
            times.insert(file.path, known->exact);
        else
            asked.append(&file);
    }
    if (asked.isEmpty())
        return times;
    learnAnswerZone(asked.first()->path, stop);
    // A file of our own writing, else one whose listing is placed in UTC by now.
    for (const FileEntry* file : std::as_const(asked)) {
        if (m_answerZone.offset())
            break;
        if (m_writes.of(file->path))
            learnAnswerZoneFromWrite(file->path, stop);
    }
    if (!m_answerZone.offset() && m_listZone.offset())
        learnAnswerZoneFromListing(*asked.first(), stop);
    // A time in a zone not known would decide as wrongly as none at all.
    if (!m_answerZone.offset())
        return times;
    const QDateTime askedAt = QDateTime::currentDateTimeUtc();
    // One request asks for many: each still waits for its reply, but the
    // request's own round trips come once per batch.
    constexpr qsizetype batch = 100;
    for (qsizetype from = 0; from < asked.size(); from += batch) {
        const QList<const FileEntry*> part = asked.mid(from, batch);
        QStringList commands;
        for (const FileEntry* file : part)
            commands.append(QStringLiteral("*MDTM ") + file->path);
        const QStringList replies = answers(commands, stop);
        for (qsizetype i = 0; i < part.size(); ++i) {
            const std::optional<QDateTime> time = announcedTime(replies[i]);
            if (!time)
                continue;
            const FileEntry& file = *part[i];
            const QDateTime exact = *m_answerZone.toUTC(*time);
            times.insert(file.path, exact);
            // The listing's face value of a moment now known tells its zone.
            if (file.modified && !file.modifiedZoneKnown)
                m_listZone.learn(*file.modified, file.modifiedPrecision, exact, exact);
            remember(file, exact, askedAt);
        }
    }
    return times;
}

void FTPFileSystem::remember(const FileEntry& file, const QDateTime& exact, const QDateTime& askedAt)
{
    std::optional<QDateTime> listed = placed(file);
    if (!listed)
        return;
    FileEntry placedEntry;
    placedEntry.modified = listed;
    placedEntry.modifiedPrecision = file.modifiedPrecision;
    // Only an answer asked once the listed minute or day was over: a later
    // change of the file then lists another one, and is asked about.
    if (!placedEntry.covers(exact)
        || askedAt.addSecs(-ServerZone::clockSlack.count())
            < listed->addSecs(FileEntry::spanSeconds(file.modifiedPrecision)))
        return;
    m_answered->keepAnswer(file.path, {*listed, file.modifiedPrecision, file.size, exact});
}

void FTPFileSystem::forgetAnswer(const QString& path)
{
    // A copy downloaded before no longer counts either.
    m_answered->forget(path);
}

void FTPFileSystem::keptOwnTime(const FileEntry& listed, const FileEntry& copy)
{
    if (!listed.modified || !listed.size || !copy.modified || copy.size != listed.size)
        return;
    ServerTimes::Copy kept {*listed.modified, listed.modifiedPrecision, listed.modifiedZoneKnown, *listed.size,
        copy.path, *copy.modified};
    // The zone may have become known since the listing.
    if (const std::optional<QDateTime> utc = placed(listed)) {
        kept.listed = *utc;
        kept.listedZoneKnown = true;
    }
    m_answered->keepCopy(listed.path, kept);
}

void FTPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkURLPath(remotePath);
    DownloadTarget target(localPath, offset, progress);
    std::optional<std::optional<qint64>> held;
    if (target.start() > 0) {
        held = size(remotePath, stop);
        target.checkAgainst(*held, [&](qint64 at, qint64 length) { return sample(remotePath, at, length, stop); });
    }
    QStringList prequote;
    if (target.start() > 0)
        prequote.append(QStringLiteral("REST ") + QString::number(target.start()));
    const QStringList replies = attempt(stop, [&](CurlTransfer& transfer) {
        CURL* curl = transfer.curl();
        transfer.onBody([&target](QByteArrayView data) { target.write(data); });
        vc_setopt_long(curl, CURLOPT_BUFFERSIZE, transferBufferSize);
        // The file holds what the data connection carried, whatever a size reply
        // says: libcurl neither asks for the size nor trusts it, and the REST
        // of a resume is ours, right before the RETR.
        vc_setopt_long(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1);
        return perform(transfer, url(m_options, remotePath, false), {}, prequote);
    });
    // Most servers give the size in the RETR's opening reply, which saves a
    // SIZE a file. A name may end in the same words there, and a resume's may
    // count only the rest: SIZE decides where that size disagrees or is missing.
    if (openingSize(replies) != target.position()) {
        const auto announced = held ? *held : size(remotePath, stop);
        if (announced && *announced != target.position()) {
            throw FileSystemError(tr("The server said “%1” holds %2 bytes but sent %3.")
                                      .arg(RemotePath::name(remotePath))
                                      .arg(*announced)
                                      .arg(target.position()));
        }
    }
    target.finish();
}

std::unique_ptr<FTPControl> FTPFileSystem::speakDirectly(
    CurlTransfer& transfer, bool beyond, const std::stop_token& stop)
{
    const bool kept = transfer.firstSocket() != CURL_SOCKET_BAD;
    if (!kept) {
        vc_setopt_long(transfer.curl(), CURLOPT_NOBODY, 1);
        perform(transfer, {});
    }
    const curl_socket_t socket = transfer.firstSocket();
    if (socket == CURL_SOCKET_BAD)
        throw ConnectionFailure(NetworkFailure::ended, m_options.host, {}, CURLE_GOT_NOTHING);
    auto control = std::make_unique<FTPControl>(int(socket), m_options.host, m_options.noProgressLimit, stop);
    const bool prepare = beyond && !transfer.connectionPrepared();
    QList<QByteArray> opening;
    if (prepare)
        opening.append(QByteArrayLiteral("OPTS UTF8 ON"));
    opening.append({QByteArrayLiteral("TYPE I"), passiveCommand()});
    FTPControl::Reply typed;
    try {
        control->send(opening);
        if (prepare)
            control->reply();
        typed = control->reply();
    } catch (const ConnectionFailure&) {
        // A kept connection the server closed for its idle limit just now.
        if (!kept)
            throw;
        throw EndedWhileIdle();
    }
    if (kept && typed.code == 421)
        throw EndedWhileIdle();
    if (prepare)
        transfer.setConnectionPrepared(true);
    if (!typed.positive())
        fail(m_options, CURLE_FTP_COULDNT_SET_TYPE, typed.lines, {});
    return control;
}

FTPControl::Reply FTPFileSystem::passiveReply(FTPControl& control, bool sentAhead, std::atomic<bool>& noSendingAhead)
{
    FTPControl::Reply offer = control.reply();
    if (!offer.positive() && sentAhead) {
        // It may have refused the command for coming early.
        control.send({passiveCommand()});
        offer = control.reply();
        if (offer.positive())
            noSendingAhead = true;
    }
    if (!offer.positive() && !m_noEPSV && offer.code >= 500) {
        m_noEPSV = true;
        control.send({passiveCommand()});
        offer = control.reply();
    }
    if (!offer.positive())
        fail(m_options, CURLE_FTP_WEIRD_PASV_REPLY, offer.lines, {});
    return offer;
}

void FTPFileSystem::finalReply(
    FTPControl& control, bool& sentAhead, std::atomic<bool>& noSendingAhead, quint32 failure, bool& inDoubt)
{
    FTPControl::Reply done = control.reply();
    if (sentAhead && done.positive() && done.code >= 200 && done.code != 226 && done.code != 250) {
        // The command sent early answered before the transfer's end, as by a
        // server that reads commands meanwhile: its answer may be of the
        // moment before the end, so the command goes again in turn.
        sentAhead = false;
        noSendingAhead = true;
        done = control.reply();
    }
    if (sentAhead && !done.positive()) {
        // One reply more tells which this was.
        const FTPControl::Reply second = control.reply();
        sentAhead = false;
        if (second.code == 226 || second.code == 250) {
            // Refused for coming while the server still transferred: sent again.
            noSendingAhead = true;
            done = second;
        }
    }
    if (done.positive() && done.code >= 200)
        return;
    if (sentAhead)
        control.reply();
    inDoubt = false;
    fail(m_options, failure, done.lines, {});
}

void FTPFileSystem::uploadReplies(FTPControl& control, const std::optional<FTPControl::Reply>& early, bool whole,
    bool& sentAhead, bool& inDoubt)
{
    const FTPControl::Reply opened = early ? *early : control.reply();
    if (!opened.positive() || opened.code >= 200) {
        if (sentAhead)
            control.reply();
        inDoubt = false;
        fail(m_options, CURLE_UPLOAD_FAILED, opened.lines, {});
    }
    finalReply(control, sentAhead, m_noSendingAheadOfUploads, CURLE_UPLOAD_FAILED, inDoubt);
    if (!whole) {
        if (sentAhead)
            control.reply();
        inDoubt = false;
        throw ConnectionFailure(NetworkFailure::broken, m_options.host, {}, CURLE_SEND_ERROR);
    }
}

QByteArray FTPFileSystem::checkCommand(const QString& path, const std::stop_token& stop)
{
    bool featuresKnown = false;
    {
        std::lock_guard lock(m_featuresMutex);
        featuresKnown = m_featuresAsked;
    }
    if (!fitsCommandLine(path))
        return {};
    if (!featuresKnown || offers(QStringLiteral("SIZE"), stop).value_or(false))
        return "SIZE " + path.toUtf8();
    if (offers(QStringLiteral("MLST"), stop).value_or(false))
        return "MLST " + path.toUtf8();
    return {};
}

int FTPFileSystem::connectPassive(FTPControl& control, const FTPControl::Reply& offer)
{
    const std::optional<int> data = control.connectPassive(offer);
    if (!data)
        throw ConnectionFailure(NetworkFailure::other, m_options.host, offer.words(), CURLE_FTP_WEIRD_PASV_REPLY);
    return *data;
}

bool FTPFileSystem::downloadWhole(const QList<WholeDownload>& files,
    const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
    std::stop_token stop)
{
    if (!speaksDirectly())
        return false;
    if (files.isEmpty())
        return true;
    qsizetype next = 0;
    const bool beyond = std::any_of(
        files.cbegin(), files.cend(), [](const WholeDownload& file) { return beyondAscii(file.remotePath); });
    directly(stop, beyond, [&](FTPControl& control, bool& inDoubt) {
        bool sentAhead = false;
        while (next < files.size()) {
            const WholeDownload& file = files[next];
            DataConnection data {
                connectPassive(control, passiveReply(control, sentAhead, m_noSendingAheadOfDownloads))};
            checkURLPath(file.remotePath);
            const ProgressCallback progress = begin(next);
            control.send({"RETR " + file.remotePath.toUtf8()});
            const FTPControl::Reply opened = control.reply();
            if (!opened.positive() || opened.code >= 200) {
                inDoubt = false;
                fail(m_options, opened.code == 550 ? CURLE_REMOTE_FILE_NOT_FOUND : CURLE_FTP_COULDNT_RETR_FILE,
                    opened.lines, {});
            }
            DownloadTarget target(file.localPath, 0, progress);
            control.receive(data.release(), [&target](QByteArrayView bytes) { target.write(bytes); });
            // Most servers give the size in the opening reply; SIZE decides
            // where that disagrees or is missing, as for one file.
            const bool sized = openingSize(opened.lines) == target.position();
            const bool more = next + 1 < files.size();
            sentAhead = more && sized && !m_noSendingAheadOfDownloads;
            if (sentAhead)
                control.send({passiveCommand()});
            finalReply(control, sentAhead, m_noSendingAheadOfDownloads, CURLE_PARTIAL_FILE, inDoubt);
            if (!sized) {
                // The next passive command goes along, its reply read as the next file's.
                QList<QByteArray> asked {"SIZE " + file.remotePath.toUtf8()};
                if (more)
                    asked.append(passiveCommand());
                control.send(asked);
                const std::optional<qint64> announced = announcedSize(control.reply().lines);
                if (announced && *announced != target.position()) {
                    if (more)
                        control.reply();
                    inDoubt = false;
                    throw FileSystemError(tr("The server said “%1” holds %2 bytes but sent %3.")
                                              .arg(RemotePath::name(file.remotePath))
                                              .arg(*announced)
                                              .arg(target.position()));
                }
            } else if (more && !sentAhead) {
                control.send({passiveCommand()});
            }
            target.finish();
            end(next++);
        }
    });
    return true;
}

void FTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkURLPath(remotePath);
    forgetAnswer(remotePath);
    m_writes.forget(remotePath);
    UploadSource source(localPath, offset, progress);
    const RangeReader remote = [&](qint64 at, qint64 length) { return sample(remotePath, at, length, stop); };
    if (source.resumes())
        source.checkAgainst(size(remotePath, stop), remote);
    const qint64 resumedFrom = source.start();
    QDateTime began = QDateTime::currentDateTimeUtc();
    send(source, remotePath, stop);
    if (resumedFrom > 0 && !source.arrivedWhole(remote)) {
        source.startOver(source.size() - resumedFrom);
        began = QDateTime::currentDateTimeUtc();
        send(source, remotePath, stop);
    }
    rememberWrite(remotePath, source.size(), began);
}

void FTPFileSystem::send(UploadSource& source, const QString& remotePath, const std::stop_token& stop, bool check)
{
    // A server may end the data connection early and still answer 226: its
    // size of the file tells, when it can say. Before its features are known,
    // SIZE, which nearly every server has, is asked without asking FEAT first:
    // the first byte goes a round trip sooner, and only a refused SIZE costs
    // the FEAT.
    if (speaksDirectly()) {
        sendDirectly(source, remotePath, stop, check);
        return;
    }
    QString sizeCommand;
    bool featuresKnown = false;
    {
        std::lock_guard lock(m_featuresMutex);
        featuresKnown = m_featuresAsked;
    }
    if (check && fitsCommandLine(remotePath)) {
        if (!featuresKnown || offers(QStringLiteral("SIZE"), stop).value_or(false))
            sizeCommand = QStringLiteral("*SIZE ") + remotePath;
        else if (offers(QStringLiteral("MLST"), stop).value_or(false))
            sizeCommand = QStringLiteral("*MLST ") + remotePath;
    }
    CommandList after;
    if (!sizeCommand.isEmpty())
        after.reset(curl_slist_append(nullptr, sizeCommand.toUtf8().constData()));
    const QStringList replies = attempt(stop, [&](CurlTransfer& transfer) {
        // A pause ends the data connection in order: a server may drop what was
        // still in flight when the control connection breaks, and the resume
        // appends to what it kept.
        transfer.sendFile(source.file(), source.size() - source.start(), source.progress(), true);
        if (m_options.security == Security::none)
            transfer.hearLastWords();
        vc_setopt_long(transfer.curl(), CURLOPT_UPLOAD_BUFFERSIZE, transferBufferSize);
        // APPE: the server appends the rest to the part it has.
        if (source.start() > 0)
            vc_setopt_long(transfer.curl(), CURLOPT_APPEND, 1);
        if (after)
            vc_setopt_list(transfer.curl(), CURLOPT_POSTQUOTE, after.get());
        return perform(transfer, url(m_options, remotePath, false));
    });
    if (sizeCommand.isEmpty())
        return;
    auto held = sizeCommand.startsWith(QLatin1String("*SIZE")) ? announcedSize(replies) : listedSize(replies);
    if (!held && !featuresKnown && !offers(QStringLiteral("SIZE"), stop).value_or(false)
        && offers(QStringLiteral("MLST"), stop).value_or(false))
        held = listedSize(command({QStringLiteral("*MLST ") + remotePath}, stop));
    if (held && *held != source.size())
        throw FileSystemError::heldOtherwise(remotePath, *held, source.size());
}

void FTPFileSystem::sendDirectly(
    UploadSource& source, const QString& remotePath, const std::stop_token& stop, bool check)
{
    bool featuresKnown = false;
    {
        std::lock_guard lock(m_featuresMutex);
        featuresKnown = m_featuresAsked;
    }
    const QByteArray path = remotePath.toUtf8();
    const QByteArray checkLine = check ? checkCommand(remotePath, stop) : QByteArray();
    const bool bySize = checkLine.startsWith("SIZE");
    QStringList answer;
    directly(stop, beyondAscii(remotePath), [&](FTPControl& control, bool& inDoubt) {
        DataConnection data {connectPassive(control, passiveReply(control, false, m_noSendingAheadOfUploads))};
        // APPE: the server appends the rest to the part it has.
        control.send({(source.start() > 0 ? "APPE " : "STOR ") + path});
        qint64 reported = 0;
        bool stopped = false;
        std::optional<FTPControl::Reply> early;
        const ProgressCallback& progress = source.progress();
        // A pause after the first bytes ends the data connection in order and
        // waits a moment for the server's answer: a server may drop what was
        // still in flight when the control connection breaks, and the resume
        // appends to what it kept. What it never confirmed is taken back.
        const int failing = std::uncaught_exceptions();
        const auto unconfirmed = qScopeGuard([&] {
            if (std::uncaught_exceptions() > failing && stop.stop_requested() && inDoubt && progress && reported > 0)
                progress(-reported);
        });
        const bool whole = control.sendData(
            data.release(),
            restOf(source),
            [&](qint64 n) {
                if (reported == 0)
                    control.endInOrderOnStop(CurlTransfer::cleanEndLimit);
                reported += n;
                if (progress)
                    progress(n);
            },
            early, &stopped);
        if (stopped && reported == 0)
            throw CancellationError();
        bool sentAhead = whole && !stopped && bySize && !m_noSendingAheadOfUploads;
        if (sentAhead)
            control.send({checkLine});
        try {
            uploadReplies(control, early, whole, sentAhead, inDoubt);
        } catch (const RequestFailure&) {
            // Refused after a pause: paused all the same, with nothing confirmed.
            if (!stop.stop_requested())
                throw;
            inDoubt = true;
            throw CancellationError();
        }
        if (stopped) {
            // Answered: what was sent counts, and the connection serves on.
            inDoubt = false;
            throw CancellationError();
        }
        if (checkLine.isEmpty())
            return;
        if (!sentAhead)
            control.send({checkLine});
        FTPControl::Reply checked = control.reply();
        if (sentAhead && !checked.positive()) {
            // It may have refused the command for coming early.
            control.send({checkLine});
            checked = control.reply();
            if (checked.positive())
                m_noSendingAheadOfUploads = true;
        }
        answer = checked.lines;
    });
    if (checkLine.isEmpty())
        return;
    auto held = bySize ? announcedSize(answer) : listedSize(answer);
    if (!held && bySize && !featuresKnown && !offers(QStringLiteral("SIZE"), stop).value_or(false)
        && offers(QStringLiteral("MLST"), stop).value_or(false))
        held = listedSize(command({QStringLiteral("*MLST ") + remotePath}, stop));
    if (held && *held != source.size())
        throw FileSystemError::heldOtherwise(remotePath, *held, source.size());
}

std::optional<qint64> FTPFileSystem::heldSize(const QString& path, const std::stop_token& stop)
{
    if (const auto announced = size(path, stop))
        return announced;
    if (!fitsCommandLine(path) || !offers(QStringLiteral("MLST"), stop).value_or(false))
        return std::nullopt;
    return listedSize(command({QStringLiteral("*MLST ") + path}, stop));
}

bool FTPFileSystem::uploadWhole(const QList<WholeUpload>& files,
    const std::function<ProgressCallback(qsizetype)>& givenBegin, const std::function<void(qsizetype)>& givenEnd,
    std::stop_token stop)
{
    // Each file's write, from its begin to its end, tells the zone later.
    std::vector<QDateTime> begun(size_t(files.size()));
    std::vector<qint64> sent(size_t(files.size()), 0);
    const std::function<ProgressCallback(qsizetype)> begin = [&](qsizetype i) -> ProgressCallback {
        m_writes.forget(files[i].remotePath);
        begun[size_t(i)] = QDateTime::currentDateTimeUtc();
        return [&sent, i, progress = givenBegin(i)](qint64 delta) {
            sent[size_t(i)] += delta;
            if (progress)
                progress(delta);
        };
    };
    const std::function<void(qsizetype)> end = [&](qsizetype i) {
        rememberWrite(files[i].remotePath, sent[size_t(i)], begun[size_t(i)]);
        givenEnd(i);
    };
    QHash<QString, qsizetype> perFolder;
    for (const WholeUpload& file : files)
        ++perFolder[RemotePath::parent(file.remotePath)];
    struct Sent {
        qsizetype index;
        qint64 size;
    };
    // Sent whole into `folder`, not yet checked.
    QString folder;
    QList<Sent> unchecked;
    const auto check = [&](const std::stop_token& token) {
        if (unchecked.isEmpty())
            return;
        const QList<Sent> pending = std::exchange(unchecked, {});
        qsizetype at = 0;
        // What an interruption left unchecked stays so.
        const auto keep = qScopeGuard([&] { unchecked = pending.mid(at); });
        QHash<QString, qint64> listed;
        try {
            for (const FileEntry& entry : list(folder, token))
                if (entry.kind == FileEntry::Kind::file && entry.size)
                    listed.insert(entry.name, *entry.size);
        } catch (const RequestFailure&) {
            // A folder we may write but not list: each file is asked alone.
        }
        std::optional<FileSystemError> wrong;
        for (; at < pending.size(); ++at) {
            const Sent& sent = pending[at];
            const QString& path = files[sent.index].remotePath;
            const auto found = listed.constFind(RemotePath::name(path));
            const auto held = found != listed.cend() ? std::optional(*found) : heldSize(path, token);
            if (held && *held != sent.size) {
                if (!wrong)
                    wrong = FileSystemError::heldOtherwise(path, *held, sent.size);
            } else {
                end(sent.index);
            }
        }
        if (wrong)
            throw *wrong;
    };
    const auto byListing = [&](qsizetype i) {
        return perFolder.value(RemotePath::parent(files[i].remotePath)) >= filesCheckedByListing;
    };
    const StopMoment stopped(stop);
    try {
        qsizetype i = 0;
        while (i < files.size()) {
            checkURLPath(files[i].remotePath);
            const QString parent = RemotePath::parent(files[i].remotePath);
            if (byListing(i) && parent != folder) {
                check(stop);
                folder = parent;
            }
            // The files up to the next check.
            qsizetype span = i + 1;
            while (span < files.size() && !(byListing(span) && RemotePath::parent(files[span].remotePath) != folder))
                ++span;
            if (speaksDirectly()) {
                sendDirectly(files, i, span, byListing, begin, end, stop, [&](qsizetype k, qint64 size) {
                    unchecked.append({k, size});
                });
                i = span;
                continue;
            }
            for (; i < span; ++i) {
                const WholeUpload& file = files[i];
                checkURLPath(file.remotePath);
                forgetAnswer(file.remotePath);
                UploadSource source(file.localPath, 0, begin(i));
                send(source, file.remotePath, stop, !byListing(i));
                if (byListing(i))
                    unchecked.append({i, source.size()});
                else
                    end(i);
            }
        }
        check(stop);
    } catch (...) {
        // The files that arrived whole before a failure still end, so it is
        // its own file's alone; after a stop within a moment, so a resume
        // need not look at each of them again.
        const std::exception_ptr failure = std::current_exception();
        try {
            if (stop.stop_requested()) {
                const StopAfter limit(stopped.after(checkAfterStopLimit));
                check(limit.token());
            } else {
                check(stop);
            }
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    return true;
}

void FTPFileSystem::sendDirectly(const QList<WholeUpload>& files, qsizetype from, qsizetype to,
    const std::function<bool(qsizetype)>& byListing, const std::function<ProgressCallback(qsizetype)>& begin,
    const std::function<void(qsizetype)>& end, const std::stop_token& stop,
    const std::function<void(qsizetype, qint64)>& unchecked)
{
    qsizetype next = from;
    // Sent whole where SIZE could not say before the features were known:
    // asked by MLST once the connection is libcurl's again, as send() does.
    QList<std::pair<qsizetype, qint64>> unsure;
    const bool beyond = std::any_of(files.cbegin() + from, files.cbegin() + to,
        [](const WholeUpload& file) { return beyondAscii(file.remotePath); });
    directly(stop, beyond, [&](FTPControl& control, bool& inDoubt) {
        bool sentAhead = false;
        while (next < to) {
            const WholeUpload& file = files[next];
            const QByteArray path = file.remotePath.toUtf8();
            DataConnection data {
                connectPassive(control, passiveReply(control, sentAhead, m_noSendingAheadOfUploads))};
            checkURLPath(file.remotePath);
            forgetAnswer(file.remotePath);
            UploadSource source(file.localPath, 0, begin(next));
            // The data goes right behind the command: the server reads it
            // once it has opened the file, and its opening reply comes meanwhile.
            control.send({"STOR " + path});
            std::optional<FTPControl::Reply> early;
            const bool whole = control.sendData(
                data.release(),
                restOf(source),
                source.progress(), early);
            // What the server holds tells, as in send(); no FEAT is asked
            // here, which would need another connection.
            bool featuresKnown = false;
            {
                std::lock_guard lock(m_featuresMutex);
                featuresKnown = m_featuresAsked;
            }
            const QByteArray checkLine = byListing(next) ? QByteArray() : checkCommand(file.remotePath, stop);
            const bool more = next + 1 < to;
            // A check's reply would come after the next passive one.
            sentAhead = whole && more && checkLine.isEmpty() && !m_noSendingAheadOfUploads;
            if (sentAhead)
                control.send({passiveCommand()});
            uploadReplies(control, early, whole, sentAhead, inDoubt);
            if (byListing(next)) {
                unchecked(next, source.size());
            } else if (!checkLine.isEmpty()) {
                control.send({checkLine});
                const QStringList answer = control.reply().lines;
                const bool bySize = checkLine.startsWith("SIZE");
                const std::optional<qint64> held = bySize ? announcedSize(answer) : listedSize(answer);
                if (held && *held != source.size()) {
                    inDoubt = false;
                    throw FileSystemError::heldOtherwise(file.remotePath, *held, source.size());
                }
                if (!held && bySize && !featuresKnown)
                    unsure.append({next, source.size()});
                else
                    end(next);
            } else {
                end(next);
            }
            if (more && !sentAhead)
                control.send({passiveCommand()});
            ++next;
        }
    });
    for (const auto& [index, size] : std::as_const(unsure)) {
        const QString& path = files[index].remotePath;
        std::optional<qint64> held;
        if (!offers(QStringLiteral("SIZE"), stop).value_or(false)
            && offers(QStringLiteral("MLST"), stop).value_or(false))
            held = listedSize(command({QStringLiteral("*MLST ") + path}, stop));
        if (held && *held != size)
            throw FileSystemError::heldOtherwise(path, *held, size);
        end(index);
    }
}

std::optional<QStringList> FTPFileSystem::features(const QStringList& replies)
{
    qsizetype begin = -1;
    for (qsizetype i = replies.size() - 1; i >= 0 && begin < 0; --i)
        if (replies[i].startsWith(QLatin1String("211-")))
            begin = i;
    if (begin < 0)
        return std::nullopt;
    QStringList found;
    for (qsizetype i = begin + 1; i < replies.size() && !replies[i].startsWith(QLatin1String("211")); ++i) {
        const QString feature = replies[i].section(QLatin1Char(' '), 0, 0).toUpper();
        if (!feature.isEmpty())
            found.append(feature);
    }
    return found;
}

void FTPFileSystem::rememberFeatures(const QStringList& replies)
{
    std::lock_guard lock(m_featuresMutex);
    if (!m_featuresAsked)
        m_features = features(replies);
    m_featuresAsked = true;
}

std::optional<bool> FTPFileSystem::offers(const QString& feature, const std::stop_token& stop)
{
    bool asked = false;
    {
        std::lock_guard lock(m_featuresMutex);
        asked = m_featuresAsked;
    }
    if (!asked)
        rememberFeatures(command({QStringLiteral("*FEAT")}, stop));
    std::lock_guard lock(m_featuresMutex);
    if (!m_features)
        return std::nullopt;
    return m_features->contains(feature);
}

void FTPFileSystem::close()
{
    m_pool.stopOpening(false);
    m_pool.close(false);
}

std::optional<QString> FTPFileSystem::listCommand() const
{
    std::lock_guard lock(m_listCommandMutex);
    return m_listCommand;
}

qsizetype FTPFileSystem::idleHandles() const
{
    return m_pool.idle();
}
