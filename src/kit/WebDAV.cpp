/*
 * Builds the XML bodies and encoded paths that WebDAV requests send, and turns the replies back
 * into paths, file entries and UTC times. Reply bytes go through MultiStatusStream::add into
 * Parse::read, whose parser events feed a MultiStatusReader; that hands each finished response to
 * a callback set by FolderReader, ItemReader or responses(). Feed a stream with add() first and
 * call finish() after the last byte, because only finish() can tell a whole document from one that
 * was cut off. Paths sent with encodedPath and hrefs read with pathFromHref share one decoded
 * form, which lets FolderReader compare them as plain strings.
 */
#include "kit/WebDAV.h"

#include "kit/ListingParser.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace WebDAV {

const QString& propfindBody()
{
    static const QString body = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/>"
        "<d:getlastmodified/></d:prop></d:propfind>");
    return body;
}

QString modifiedPatchBody(const QDateTime& time)
{
    // The C locale gives English day and month names whatever the user's language. The conversion
    // to UTC has to come first, since the quoted GMT is literal text and converts nothing.
    const QString date = QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><d:getlastmodified>%1</d:getlastmodified>"
                          "</d:prop></d:set></d:propertyupdate>")
        .arg(date);
}

bool allPropertiesSet(const QByteArray& body)
{
    // Only elements in the DAV: namespace count, and a status counts only inside a propstat, so a
    // status directly under the response is passed over. The first status that is not 2xx settles
    // the answer.
    QXmlStreamReader xml(body);
    int statuses = 0;
    bool inPropstat = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.namespaceUri() != QLatin1String("DAV:"))
            continue;
        if (xml.isStartElement() && xml.name() == QLatin1String("propstat")) {
            inPropstat = true;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("propstat")) {
            inPropstat = false;
        } else if (inPropstat && xml.isStartElement() && xml.name() == QLatin1String("status")) {
            // "HTTP/1.1 200 OK"
            const QStringList words = xml.readElementText().simplified().split(QLatin1Char(' '));
            // "HTTP/1.1 200 OK" gives "200" as its second word, which passes; "HTTP/1.1 403
            // Forbidden" fails on the first digit, and a status of a single word fails on the
            // count.
            if (words.size() < 2 || !words[1].startsWith(QLatin1Char('2')) || words[1].size() != 3)
                return false;
            ++statuses;
        }
    }
    // A reply that breaks off or names no status at all proves nothing was set, so it counts as
    // failure.
    return !xml.hasError() && statuses > 0;
}

QString encodedPath(const QString& path, bool folder)
{
    // RFC 3986 pchar without ";" and "%": the unreserved characters stay as
    // toPercentEncoding leaves them, these sub-delimiters are added.
    static const QByteArray keep = QByteArrayLiteral("!$&'()*+,=:@");
    QString result;
    // The path is split before it is encoded, so the slashes between names stay as they are while
    // everything else in a name is escaped: "/a;b%/c" becomes "/a%3Bb%25/c". Empty names are
    // dropped, so "//a" is sent as "/a".
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        result += QLatin1Char('/');
        result += QString::fromLatin1(segment.toUtf8().toPercentEncoding(keep));
    }
    // The root has no names and leaves the result empty. Returning here also keeps a folder's
    // trailing slash from turning it into "//".
    if (result.isEmpty())
        return QStringLiteral("/");
    if (folder)
        result += QLatin1Char('/');
    return result;
}

namespace {

// Repeated slashes as one, and no trailing one but the root's.
QString collapsedSlashes(QString path)
{
    // One replace pass only halves a long run, as "////" becomes "//", so it repeats until no pair
    // is left.
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding that gives up (nothing) on a bad escape or on bytes that are
// not UTF-8.
std::optional<QString> percentDecoded(const QString& text)
{
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes += raw[i];
            continue;
        }
        // Both hex digits must lie within the text: "%4" ends too early and is refused, while
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int high = hexValue(raw[i + 1]);
        const int low = hexValue(raw[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Stateless makes the decoder report a sequence cut off at the end as an error instead of
    // keeping it for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

QString pathFromHref(const QString& href)
{
    QString text = href.trimmed();
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        const qsizetype slash = text.indexOf(QLatin1Char('/'), scheme + 3);
        // A URL with no slash after its host names the root; the empty text gets its "/" further
        // down.
        text = slash < 0 ? QString() : text.mid(slash);
    }
    qsizetype cut = text.size();
    for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(c);
        if (at >= 0 && at < cut)
            cut = at;
    }
    text.truncate(cut);
    // Text with a bad escape or bytes that are not UTF-8 is kept undecoded, so a raw "%" in a name
    // does not lose the whole path.
    if (auto decoded = percentDecoded(text))
        text = *decoded;
    if (!text.startsWith(QLatin1Char('/')))
        text.prepend(QLatin1Char('/'));
    // Empty names name nothing: a path names what encodedPath sends for it.
    return collapsedSlashes(text);
}

QString normalizedBase(const QString& base)
{
    // A plain path: "?", "#", "%" and "://" are characters of its names, never
    // a query, a fragment, an escape or a scheme.
    QString path = base;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // Stops at one character so that the root keeps its slash: "dav/" gives "/dav", and both ""
    // and "//" give "/". Repeated slashes inside the path stay.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

namespace {

// A length as a server writes it: digits, perhaps after a "+"; one that no
// file can have (negative, beyond 63 bits) is unknown.
std::optional<qint64> decimalLength(const QString& value)
{
    QStringView digits(value);
    if (!digits.isEmpty() && digits.front() == QLatin1Char('+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - '0');
        // Tests before multiplying, so the sum cannot pass the limit. With 922337203685477580 read
        // so far, a next digit 7 gives exactly the 63-bit maximum and is accepted, while an 8 is
        // refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return qint64(magnitude);
}

// Reads the parser's events into responses. Only local names count, so any
// prefix bound to any namespace is accepted.
class MultiStatusReader {
public:
    explicit MultiStatusReader(MultiStatusStream::Receive receive)
        : m_receive(std::move(receive))
    {
    }

    // Each opening tag clears the text, so a value is only what stands between the last tag and
    // its own closing one. A propstat starts with an empty m_pending, so nothing leaks over from
    // the propstat before it.
    void start(QStringView name)
    {
        m_text.clear();
        if (name == u"response") {
            m_current = Response {};
        } else if (name == u"propstat") {
            m_inPropstat = true;
            m_propstatOK = true;
            m_pending = Response {};
        } else if (name == u"collection" && m_inPropstat) {
            m_pending.isCollection = true;
        }
    }

    // False when the text since the last tag grows past any value's length.
    bool characters(QStringView text)
    {
        if (m_text.size() + text.size() > longestMultiStatusPiece)
            return false;
        // The parser may deliver one text in several pieces, so they are joined here and read when
        // the element closes.
        m_text += text;
        return true;
    }

    void end(QStringView name)
    {
        const QString value = m_text.trimmed();
        // An href inside a propstat is part of a property's value and must not replace the address
        // of the response.
        if (name == u"href" && !m_inPropstat) {
            if (m_current)
                m_current->href = value;
        } else if (name == u"getcontentlength") {
            m_pending.length = decimalLength(value);
        } else if (name == u"getlastmodified") {
            m_pending.modified = httpDate(value);
        } else if (name == u"status" && m_inPropstat) {
            // The second test accepts a status line without a reason phrase, such as "HTTP/1.1
            // 200". A propstat with no status keeps the true set by start().
            m_propstatOK = value.contains(QLatin1String(" 200 ")) || value.endsWith(QLatin1String(" 200"));
        } else if (name == u"propstat") {
            m_inPropstat = false;
            // A status may follow the properties it judges, so they wait in m_pending until the
            // propstat closes. Only values that are present are copied, so a later propstat
            // without a length leaves an earlier length alone.
            if (m_propstatOK && m_current) {
                if (m_pending.isCollection)
                    m_current->isCollection = true;
                if (m_pending.length)
                    m_current->length = m_pending.length;
                if (m_pending.modified)
                    m_current->modified = m_pending.modified;
            }
        } else if (name == u"response") {
            if (m_current)
                m_receive(*m_current);
            // With m_current empty, an href or a propstat outside any response has no effect.
            m_current.reset();
        }
        m_text.clear();
    }

private:
    MultiStatusStream::Receive m_receive;
    std::optional<Response> m_current;
    Response m_pending;
    QString m_text;
    bool m_inPropstat = false;
    bool m_propstatOK = true;
};

FileEntry entryFor(const Response& response, const QString& name, const QString& path)
{
    FileEntry e;
    e.name = name;
    e.path = path;
    e.kind = response.isCollection ? FileEntry::Kind::directory : FileEntry::Kind::file;
    // A length reported for a collection is not a file size, so a directory's size is left unset.
    if (!response.isCollection)
        e.size = response.length;
    e.modified = response.modified;
    return e;
}

// The parser is handed the body in slices of this size, so a piece that
// never ends is noticed within one of them.
constexpr qsizetype sliceBytes = 64 * 1024;

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// QXmlStreamReader keeps a piece it has not seen the end of (and every open
// element) whole, so those are what is bounded here.
struct MultiStatusStream::Parse {
    explicit Parse(Receive receive)
        : reader(std::move(receive))
    {
        xml.setNamespaceProcessing(true);
    }

    QXmlStreamReader xml;
    MultiStatusReader reader;
    State state = State::reading;
    int depth = 0;
    bool ended = false;
    bool hadContent = false;
    // Bytes handed over since the parser last finished a piece.
    qsizetype unfinished = 0;

    // Pulls tokens until the parser runs out of bytes or the state leaves reading. It can be
    // called again after more data is added, and the parser goes on where it stopped.
    void read()
    {
        while (state == State::reading) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (xml.hasError()) {
                // Running out of input is the normal end of a slice, not a failure: the state
                // stays reading, and finish() decides whether more should have come. Any other
                // parser error is final.
                if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                    state = State::broken;
                return;
            }
            // A completed token shows the parser is not stuck inside one piece, so the count
            // starts again.
            unfinished = 0;
            switch (token) {
            case QXmlStreamReader::StartElement:
                // With a limit of 64, the 65th open element ends the reading. The root must be a
                // multistatus, so an HTML page that happens to be well-formed is refused at its
                // first tag.
                if (++depth > deepestMultiStatus)
                    state = State::tooLong;
                else if (depth == 1 && xml.name() != u"multistatus")
                    state = State::broken;
                else
                    reader.start(xml.name());
                break;
            case QXmlStreamReader::Characters:
                if (!reader.characters(xml.text()))
                    state = State::tooLong;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                reader.end(xml.name());
                break;
            case QXmlStreamReader::EndDocument:
                ended = true;
                break;
            default:
                break;
            }
        }
    }
};

MultiStatusStream::MultiStatusStream(Receive receive)
    : d(std::make_unique<Parse>(std::move(receive)))
{
}

// Defined here because the unique_ptr needs the complete Parse to destroy it, and the header only
// declares that type.
MultiStatusStream::~MultiStatusStream() = default;

// Feeds the parser slice by slice and checks the limit after each one, so even a huge buffer
// passed in one call is stopped early.
MultiStatusStream::State MultiStatusStream::add(QByteArrayView bytes)
{
    while (d->state == State::reading && !bytes.isEmpty()) {
        const QByteArrayView slice = bytes.first(std::min(bytes.size(), sliceBytes));
        bytes = bytes.sliced(slice.size());
        if (!d->hadContent)
            d->hadContent = !std::all_of(slice.begin(), slice.end(), isWhiteSpace);
        d->xml.addData(QByteArray(slice.data(), slice.size()));
        // Counted before read(), which sets it back to zero as soon as a token completes. A
        // comment that opens at the first byte and never closes reaches 256 KiB after four full
        // slices, which is still allowed, and is too long after the fifth.
        d->unfinished += slice.size();
        d->read();
        if (d->state == State::reading && d->unfinished > longestMultiStatusPiece)
            d->state = State::tooLong;
    }
    return d->state;
}

MultiStatusStream::State MultiStatusStream::finish()
{
    // Without the end of the document the reply is broken, and so is an empty body. Since this
    // leaves the reading state, bytes added afterwards are ignored and a second call gives the
    // same answer.
    if (d->state == State::reading)
        d->state = d->ended ? State::whole : State::broken;
    return d->state;
}

bool MultiStatusStream::hadContent() const
{
    return d->hadContent;
}

namespace {

// Scheme, host and port of an origin or of an href that names them.
struct Server {
    QString scheme;
    QString host;
    int port = 0;
};

int defaultPort(const QString& scheme)
{
    return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// "host:port", "[v6]:port", "user@host": the server part of an authority.
std::optional<Server> authority(QStringView text, const QString& scheme)
{
    // Whatever precedes the last "@" is user information and plays no part in naming the server.
    if (const qsizetype at = text.lastIndexOf(QLatin1Char('@')); at >= 0)
        text = text.sliced(at + 1);
    Server server;
    server.scheme = scheme;
    QStringView port;
    // A bracketed host contains colons of its own, so its port is looked for only after the
    // closing bracket.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        server.host = text.first(close + 1).toString();
        const QStringView rest = text.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        port = rest.isEmpty() ? rest : rest.sliced(1);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        server.host = (colon < 0 ? text : text.first(colon)).toString();
        port = colon < 0 ? QStringView() : text.sliced(colon + 1);
    }
    if (port.isEmpty()) {
        server.port = defaultPort(scheme);
    } else {
        bool ok = false;
        server.port = port.toInt(&ok);
        // toInt accepts a sign, so the first character is checked as well: "+80" is not a port.
        if (!ok || server.port <= 0 || server.port > 65535 || !port.front().isDigit())
            return std::nullopt;
    }
    return server;
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !text.front().isLetter() || text.front().unicode() > 0x7f)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.'));
    });
}

bool sameServer(const Server& a, const Server& b)
{
    return a.scheme.compare(b.scheme, Qt::CaseInsensitive) == 0 && a.host.compare(b.host, Qt::CaseInsensitive) == 0
        && a.port == b.port;
}

} // namespace

bool onServer(const QString& href, const QString& origin)
{
    const QString text = href.trimmed();
    QStringView rest;
    QString scheme;
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    const qsizetype originSeparator = origin.indexOf(QLatin1String("://"));
    // An origin without a scheme gives nothing to compare with, so only an href that names no
    // server passes.
    if (originSeparator < 0)
        return separator < 0 && !text.startsWith(QLatin1String("//"));
    const QString originScheme = origin.left(originSeparator);
    if (separator >= 0) {
        // pathFromHref drops whatever comes before "://", so whatever does must name this server.
        if (!isScheme(QStringView(text).first(separator)))
            return false;
        scheme = text.left(separator);
        rest = QStringView(text).sliced(separator + 3);
    } else if (text.startsWith(QLatin1String("//"))) {
        scheme = originScheme;
        rest = QStringView(text).sliced(2);
    } else {
        return true;
    }
    qsizetype end = rest.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    const auto named = authority(rest.first(end), scheme);
    const auto asked = authority(QStringView(origin).sliced(originSeparator + 3), originScheme);
    return named && asked && sameServer(*named, *asked);
}

FileSystemError replyTooLong()
{
    return FileSystemError(QCoreApplication::translate("WebDAV",
        "The server sent a reply far longer than any WebDAV reply; Velmora stopped reading it."));
}

namespace {

// The error of a reply that ended in `state`, about the listing of `path`.
FileSystemError unusable(MultiStatusStream::State state, const QString& path)
{
    // Meant for a state other than whole; what is not too long is reported as a broken listing of
    // the path.
    if (state == MultiStatusStream::State::tooLong)
        return replyTooLong();
    return FileSystemError::brokenListing(path);
}

} // namespace

// The callback captures this, which stays valid because the stream member makes a reader neither
// copyable nor movable. m_key is built from m_folder, so m_folder must stay declared before it.
FolderReader::FolderReader(QString folder, QString origin)
    : m_folder(std::move(folder))
    , m_key(collapsedSlashes(normalizedBase(m_folder)))
    , m_origin(std::move(origin))
    , m_stream([this](const Response& response) {
        // Has to come before pathFromHref, which drops the host and would make another server's
        // "/dav/a" look like this one's.
        if (!onServer(response.href, m_origin))
            return;
        const QString p = pathFromHref(response.href);
        // The server lists the folder itself along with its children; both sides are decoded and
        // free of trailing slashes, so plain equality finds it.
        if (p == m_key || p == QLatin1String("/"))
            return;
        // Names the other protocols cannot list either (a NUL) are no entries.
        const QString name = RemotePath::name(p);
        if (!ListingParser::isPlainChildName(name) || RemotePath::parent(p) != m_key)
            return;
        // The path is joined to the folder as the caller wrote it, not to m_key, so repeated
        // slashes in the request stay in the entries' paths.
        m_entries.append(entryFor(response, name, RemotePath::join(m_folder, name)));
    })
{
}

bool FolderReader::add(QByteArrayView bytes)
{
    return m_stream.add(bytes) == MultiStatusStream::State::reading;
}

QList<FileEntry> FolderReader::finish()
{
    const MultiStatusStream::State state = m_stream.finish();
    if (state != MultiStatusStream::State::whole)
        throw unusable(state, m_folder);
    // Moves the entries out, so the result can be taken only once.
    return FileEntry::sorted(std::move(m_entries));
}

ItemReader::ItemReader(QString path)
    : m_path(std::move(path))
    , m_stream([this](const Response& response) {
        // Later responses are ignored; the first one describes the item that was asked for.
        if (!m_first)
            m_first = response;
    })
{
}

bool ItemReader::add(QByteArrayView bytes)
{
    return m_stream.add(bytes) == MultiStatusStream::State::reading;
}

std::optional<FileEntry> ItemReader::finish()
{
    const MultiStatusStream::State state = m_stream.finish();
    // A 207 without a body says nothing is there.
    if (state == MultiStatusStream::State::broken && !m_stream.hadContent())
        return std::nullopt;
    if (state != MultiStatusStream::State::whole)
        throw unusable(state, m_path);
    if (!m_first)
        return std::nullopt;
    // Name and path come from the request, whatever href the server wrote.
    return entryFor(*m_first, RemotePath::name(m_path), m_path);
}

std::optional<QList<Response>> responses(const QByteArray& body)
{
    QList<Response> all;
    MultiStatusStream stream([&all](const Response& response) { all.append(response); });
    // The returned state can be ignored, because finish() reports the same failure.
    stream.add(body);
    if (stream.finish() != MultiStatusStream::State::whole)
        return std::nullopt;
    return all;
}

QList<FileEntry> entries(const QByteArray& body, const QString& folder, const QString& origin)
{
    FolderReader reader(folder, origin);
    reader.add(body);
    return reader.finish();
}

std::optional<FileEntry> entry(const QByteArray& body, const QString& path)
{
    ItemReader reader(path);
    reader.add(body);
    return reader.finish();
}

namespace {

int monthNumber(QStringView name)
{
    static const char* const months[] = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    // Zero means no month, and httpDate tests it as false.
    return 0;
}

bool isWeekday(QStringView name, bool full)
{
    static const char* const shortNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static const char* const fullNames[] = {
        "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (int i = 0; i < 7; ++i) {
        if (name.compare(QLatin1String(full ? fullNames[i] : shortNames[i]), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Accepts only ASCII digits, with the count in the given range. The callers ask for at most four,
// so the value cannot overflow.
std::optional<int> number(QStringView text, int minDigits, int maxDigits)
{
    if (text.size() < minDigits || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

std::optional<QTime> timeOfDay(QStringView text)
{
    const auto parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto h = number(parts[0], 2, 2);
    const auto m = number(parts[1], 2, 2);
    const auto s = number(parts[2], 2, 2);
    if (!h || !m || !s)
        return std::nullopt;
    QTime time(*h, *m, *s);
    // Hours past 23 and minutes or seconds past 59 are refused, which includes a leap second
    // written as 60.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// Seconds east of UTC for "GMT", "UTC", "UT", "Z", "+hhmm", "+hh:mm", "GMT+hh[:mm]".
std::optional<int> zoneOffset(QStringView zone)
{
    // "UTC" has to be tried before "UT", or "UTC" would leave a "C" behind and be refused.
    for (const char* utc : {"GMT", "UTC", "UT"}) {
        if (zone.startsWith(QLatin1String(utc), Qt::CaseInsensitive)) {
            zone = zone.mid(qsizetype(qstrlen(utc)));
            break;
        }
    }
    if (zone.isEmpty() || zone == u"Z")
        return 0;
    if (zone.front() != QLatin1Char('+') && zone.front() != QLatin1Char('-'))
        return std::nullopt;
    const int sign = zone.front() == QLatin1Char('-') ? -1 : 1;
    QString digits = zone.mid(1).toString();
    digits.remove(QLatin1Char(':'));
    // Hours start out unset and minutes at zero, so "+1" needs no minutes, while a length that
    // fits neither form, such as "+130", leaves hours unset and fails. "GMT+01:30" gives 3600 +
    // 1800 = 5400, and "-0800" gives -28800.
    std::optional<int> hours, minutes = 0;
    if (digits.size() <= 2) {
        hours = number(digits, 1, 2);
    } else if (digits.size() == 4) {
        hours = number(QStringView(digits).left(2), 2, 2);
        minutes = number(QStringView(digits).mid(2), 2, 2);
    }
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<QDateTime> compose(int year, int month, int day, QStringView time, int offset)
{
    const QDate date(year, month, day);
    const auto clock = timeOfDay(time);
    if (!date.isValid() || !clock)
        return std::nullopt;
    // The offset is east of UTC and is therefore subtracted: 08:49 at +01:00 is 07:49 UTC.
    return QDateTime(date, *clock, Qt::UTC).addSecs(-offset);
}

// A two-digit year falls in the 100 years that start 80 years ago.
int fullYear(int twoDigits)
{
    const int now = QDate::currentDate().year();
    // Places the two digits in the current century, then shifts by one century if needed. In 2030,
    // 49 stays 2049 and 50 becomes 1950; in 2090, 05 is first 2005 and then 2105.
    int year = now / 100 * 100 + twoDigits;
    if (year >= now + 20)
        year -= 100;
    else if (year < now - 80)
        year += 100;
    return year;
}

} // namespace

// The number of words and the form of the weekday choose the format, and a text that matches one
// but has a bad field gives nothing. The weekday must be a real name but is not checked against
// the date.
std::optional<QDateTime> httpDate(const QString& text)
{
    // simplified() joins the two spaces that asctime puts before a one-digit day, so that form
    // always has five words.
    const QStringList tokens = text.simplified().split(QLatin1Char(' '));
    if (tokens.isEmpty() || tokens.first().isEmpty())
        return std::nullopt;

    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (tokens.size() == 6 && tokens[0].endsWith(QLatin1Char(',')) && isWeekday(QStringView(tokens[0]).chopped(1), false)) {
        const auto day = number(tokens[1], 1, 2);
        const int month = monthNumber(tokens[2]);
        const auto year = number(tokens[3], 4, 4);
        const auto offset = zoneOffset(tokens[5]);
        if (day && month && year && offset)
            return compose(*year, month, *day, tokens[4], *offset);
        return std::nullopt;
    }

    // "Sunday, 06-Nov-94 08:49:37 GMT"
    if (tokens.size() == 4 && tokens[0].endsWith(QLatin1Char(',')) && isWeekday(QStringView(tokens[0]).chopped(1), true)) {
        const auto parts = QStringView(tokens[1]).split(QLatin1Char('-'));
        if (parts.size() != 3)
            return std::nullopt;
        const auto day = number(parts[0], 1, 2);
        const int month = monthNumber(parts[1]);
        const auto year = number(parts[2], 2, 2);
        const auto offset = zoneOffset(tokens[3]);
        if (day && month && year && offset)
            return compose(fullYear(*year), month, *day, tokens[2], *offset);
        return std::nullopt;
    }

    // "Sun Nov  6 08:49:37 1994"
    if (tokens.size() == 5 && isWeekday(tokens[0], false)) {
        const int month = monthNumber(tokens[1]);
        const auto day = number(tokens[2], 1, 2);
        const auto year = number(tokens[4], 4, 4);
        // This form carries no zone and is read as UTC.
        if (month && day && year)
            return compose(*year, month, *day, tokens[3], 0);
    }
    return std::nullopt;
}

} // namespace WebDAV
