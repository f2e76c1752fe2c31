#include "kit/FileSystemError.h"
#include "kit/SiteDraft.h"
#include "kit/WebDAV.h"

#include <gtest/gtest.h>

namespace {

QByteArray multistatus(const QString& responses)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">")
        + responses + QStringLiteral("</D:multistatus>"))
        .toUtf8();
}

QString response(const QString& href, const QString& props, const QString& status = QStringLiteral("HTTP/1.1 200 OK"))
{
    return QStringLiteral("<D:response><D:href>%1</D:href><D:propstat><D:prop>%2</D:prop>"
                          "<D:status>%3</D:status></D:propstat></D:response>")
        .arg(href, props, status);
}

const QString folderProps = QStringLiteral("<D:resourcetype><D:collection/></D:resourcetype>");

QString fileProps(const QString& length, const QString& date = QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"))
{
    return QStringLiteral("<D:resourcetype/><D:getcontentlength>%1</D:getcontentlength>"
                          "<D:getlastmodified>%2</D:getlastmodified>")
        .arg(length, date);
}

// The server the listings below come from.
const QString server = QStringLiteral("http://127.0.0.1:8080");

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(WebDAV, PropfindBodyIsExact)
{
    const QByteArray body = WebDAV::propfindBody().toUtf8();
    EXPECT_EQ(body.size(), 154);
    EXPECT_EQ(body.count('\n'), 1);
    EXPECT_TRUE(body.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\">"));
    EXPECT_TRUE(body.endsWith("<d:getlastmodified/></d:prop></d:propfind>"));
}

TEST(WebDAV, EncodesPathSegments)
{
    const struct {
        const char* path;
        bool folder;
        const char* encoded;
    } cases[] = {
        {"", false, "/"},
        {"/", true, "/"},
        {"//a//b/", true, "/a/b/"},
        {"/a b/c;d", false, "/a%20b/c%3Bd"},
        {"/100%.txt", false, "/100%25.txt"},
        {"/é", false, "/%C3%A9"},
        {"/-._~!$&'()*+,=:@", false, "/-._~!$&'()*+,=:@"},
        {"/q?x#y\"<>[]\\^`{|}", false, "/q%3Fx%23y%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
        {"/dav/docs", true, "/dav/docs/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDAV::encodedPath(QString::fromUtf8(c.path), c.folder), QString::fromUtf8(c.encoded)) << c.path;
}

TEST(WebDAV, DecodesHrefsToPaths)
{
    const struct {
        const char* href;
        const char* path;
    } cases[] = {
        {"https://example.org:8443/dav/My%20Files/?x=1#top", "/dav/My Files"},
        {"  /dav/a//  ", "/dav/a"},
        {"dav/a", "/dav/a"},
        {"", "/"},
        {"//", "/"},
        {"http://example.org", "/"},
        {"http://user@example.org:80/x", "/x"},
        {"/a%zz", "/a%zz"},
        {"/a%3Fb", "/a?b"},
        {"/a%23b?c", "/a#b"},
        {"/%C3%A9t%c3%a9", "/été"},
        {"/bad%FF", "/bad%FF"},
        {"/trunc%4", "/trunc%4"},
        {"2//4", "/2/4"},
        {"/dav//a%2F%2Fb//", "/dav/a/b"},
    };
    for (const auto& c : cases) {
        const QString path = WebDAV::pathFromHref(QString::fromUtf8(c.href));
        EXPECT_EQ(path, QString::fromUtf8(c.path)) << c.href;
        // Sent for it and read back, a path names itself: encodedPath leaves
        // out empty names, so the path read holds none either.
        for (const bool folder : {false, true})
            EXPECT_EQ(WebDAV::pathFromHref(WebDAV::encodedPath(path, folder)), path) << c.href;
    }
    EXPECT_EQ(WebDAV::normalizedBase(QString()), QStringLiteral("/"));
    EXPECT_EQ(WebDAV::normalizedBase(QStringLiteral("dav/")), QStringLiteral("/dav"));
}

// A folder's address pasted into the site, read once into its path, is the
// folder the requests name: nothing is cut, decoded again or taken for a scheme.
TEST(WebDAV, APastedAddressOpensTheFolderItNames)
{
    const QString origin = QStringLiteral("https://h.example");
    const auto opened = [&](const QString& address) {
        SiteDraft draft;
        draft.basePath = address;
        EXPECT_TRUE(draft.takeWebDAVURL()) << address.toStdString();
        const QString base = WebDAV::normalizedBase(draft.basePath);
        // The folder as the server reads the request for it.
        return WebDAV::pathFromHref(origin + WebDAV::encodedPath(base, true));
    };
    const struct {
        const char* address;
        const char* folder;
    } pasted[] = {
        {"https://h.example/dav/Q%26A%20%233/", "/dav/Q&A #3"},
        {"https://h.example/dav/why%3F/", "/dav/why?"},
        {"https://h.example/dav/100%2541/", "/dav/100%41"},
        {"https://h.example/dav/a:%2F%2Fb/", "/dav/a:/b"},
        {"https://h.example/dav/caf%C3%A9?x=1#top", "/dav/café"},
        {"https://h.example/dav/http://x/", "/dav/http:/x"},
    };
    for (const auto& c : pasted)
        EXPECT_EQ(opened(QString::fromUtf8(c.address)), QString::fromUtf8(c.folder)) << c.address;

    for (const char* name : {"Q&A #3", "why?", "100%41", "%2541", "a:", "http:", "#", "?", "%", "x;y=1", "+ +", "ü%20"}) {
        const QString folder = QStringLiteral("/dav/") + QString::fromUtf8(name);
        EXPECT_EQ(opened(origin + WebDAV::encodedPath(folder, true)), folder) << name;
        // Stored as typed, the path names the same folder.
        EXPECT_EQ(WebDAV::normalizedBase(folder + QLatin1Char('/')), folder) << name;
    }
    EXPECT_EQ(WebDAV::normalizedBase(QStringLiteral("/dav/a://b")), QStringLiteral("/dav/a://b"));

    // Listed, such a folder holds its children, not itself.
    const QByteArray body = multistatus(response("/dav/Q%26A%20%233/", folderProps)
        + response("/dav/Q%26A%20%233/f.txt", fileProps("1")));
    const QList<FileEntry> children = WebDAV::entries(body, QStringLiteral("/dav/Q&A #3"), server);
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0].path, QStringLiteral("/dav/Q&A #3/f.txt"));
}

TEST(WebDAV, ListsChildrenOfTheFolderOnly)
{
    const QByteArray body = multistatus(
        response("/dav/docs/", folderProps)
        + response("/", folderProps)
        + response("http://127.0.0.1:8080/dav/docs", folderProps)
        + response("/dav/docs/Sub%20Folder/", folderProps)
        + response("/dav/docs/a.txt", fileProps("12"))
        + response("/dav/docs/.", folderProps)
        + response("/dav/docs/..", folderProps)
        + response("/dav/other/x.txt", fileProps("1"))
        + response("/dav/docs/sub/deep.txt", fileProps("1"))
        + response("/dav/docs/evil%2F..%2F..%2Fetc", fileProps("1"))
        + response("/dav/docs/a%00b", fileProps("1"))
        + response("/dav/docs//double.txt", fileProps("3")));
    const auto entries = WebDAV::entries(body, QStringLiteral("/dav/docs"), server);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, QStringLiteral("Sub Folder"));
    EXPECT_EQ(entries[0].path, QStringLiteral("/dav/docs/Sub Folder"));
    EXPECT_EQ(entries[0].kind, FileEntry::Kind::directory);
    EXPECT_EQ(entries[0].size, std::nullopt);
    EXPECT_EQ(entries[1].name, QStringLiteral("a.txt"));
    EXPECT_EQ(entries[1].size, 12);
    EXPECT_EQ(entries[1].modified, utc(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(entries[1].permissions, std::nullopt);
    EXPECT_EQ(entries[2].path, QStringLiteral("/dav/docs/double.txt"));

    // The folder test works on decoded paths and is case-sensitive: a folder the
    // server spells otherwise is not a child of the folder asked for either.
    const QByteArray tilde = multistatus(response("/dav/docs/%7Euser/", folderProps)
        + response("/DAV/docs/", folderProps) + response("/dav/docs/~user/f", fileProps("1")));
    const auto underTilde = WebDAV::entries(tilde, QStringLiteral("/dav/docs/~user"), server);
    ASSERT_EQ(underTilde.size(), 1);
    EXPECT_EQ(underTilde[0].path, QStringLiteral("/dav/docs/~user/f"));

    const auto atRoot = WebDAV::entries(multistatus(response("/", folderProps) + response("/x", fileProps("1"))),
        QStringLiteral("/"), server);
    ASSERT_EQ(atRoot.size(), 1);
    EXPECT_EQ(atRoot[0].path, QStringLiteral("/x"));
}

TEST(WebDAV, ReadsPropstatsAndValues)
{
    const QString two = QStringLiteral(
        "<D:response><D:href>/d/two</D:href>"
        "<D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
        "<D:propstat><D:prop><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified></D:prop></D:propstat>"
        "<D:propstat><D:prop><D:getcontentlength/></D:prop><D:status>HTTP/1.1 200</D:status></D:propstat>"
        "</D:response>");
    const QString missing = response("/d/missing", QStringLiteral("<D:resourcetype><D:collection/></D:resourcetype>"
                                                                  "<D:getcontentlength>5</D:getcontentlength>"),
        QStringLiteral("HTTP/1.1 404 Not Found"));
    const auto entries = WebDAV::entries(multistatus(two + missing
                                             + response("/d/big-folder", folderProps + "<D:getcontentlength>4096</D:getcontentlength>")
                                             + response("/d/empty", fileProps(""))
                                             + response("/d/junk", fileProps("12a"))
                                             + response("/d/plus", fileProps("+12"))
                                             + response("/d/minus", fileProps("-1"))
                                             + response("/d/huge", fileProps("9223372036854775808"))),
        QStringLiteral("/d"), server);
    QHash<QString, FileEntry> byName;
    for (const auto& e : entries)
        byName.insert(e.name, e);
    ASSERT_EQ(byName.size(), 8);
    EXPECT_EQ(byName["two"].size, 7);
    EXPECT_EQ(byName["two"].modified, utc(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(byName["missing"].kind, FileEntry::Kind::file);
    EXPECT_EQ(byName["missing"].size, std::nullopt);
    EXPECT_EQ(byName["big-folder"].kind, FileEntry::Kind::directory);
    EXPECT_EQ(byName["big-folder"].size, std::nullopt);
    EXPECT_EQ(byName["empty"].size, std::nullopt);
    EXPECT_EQ(byName["junk"].size, std::nullopt);
    EXPECT_EQ(byName["plus"].size, 12);
    EXPECT_EQ(byName["huge"].size, std::nullopt);
    EXPECT_EQ(byName["minus"].size, std::nullopt);
}

TEST(WebDAV, AcceptsAnyPrefixButExactLocalNames)
{
    const QByteArray body = QByteArrayLiteral(
        "<multistatus xmlns=\"DAV:\" xmlns:lp1=\"DAV:\" xmlns:d=\"DAV:\">"
        "<response><href>/f/plain</href><propstat><prop><lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified>"
        "<d:getcontentlength>3</d:getcontentlength></prop></propstat></response>"
        "<d:response><HREF>/f/upper</HREF><d:href>/f/lower</d:href></d:response>"
        "<d:response><d:href><![CDATA[/f/cdata]]></d:href></d:response>"
        "</multistatus>");
    const auto all = WebDAV::responses(body).value_or(QList<WebDAV::Response>());
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].href, QStringLiteral("/f/plain"));
    EXPECT_EQ(all[0].length, 3);
    EXPECT_EQ(all[0].modified, utc(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(all[1].href, QStringLiteral("/f/lower"));
    EXPECT_EQ(all[2].href, QStringLiteral("/f/cdata"));
}

// A listing counts only when its whole body parsed as one multistatus:
// anything less would read as a folder with fewer files.
TEST(WebDAV, OnlyAWholeReplyIsAListing)
{
    const QByteArray whole = multistatus(response("/d/", folderProps) + response("/d/a", fileProps("1"))
        + response("/d/b", fileProps("2")));
    const QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"" + QByteArray(200, 'a')
        + "\"><!ENTITY b \"" + QByteArray("&a;").repeated(100) + "\">]><D:multistatus xmlns:D=\"DAV:\">"
        + response("/d/a", fileProps("1")).toUtf8() + "<D:response><D:href>&b;</D:href></D:response></D:multistatus>";
    const QByteArray gzip = QByteArray::fromHex("1f8b0800000000000203b371b1ca2dcd29c92c2e492c292d56a8c8cdc92bb672b15572710cb352d2b70300b14beb7b1f000000");
    const struct {
        const char* what;
        QByteArray body;
    } broken[] = {
        {"cut mid-element", whole.first(whole.indexOf("/d/b") + 2)},
        {"cut after an element", whole.first(whole.indexOf("<D:response><D:href>/d/b"))},
        {"not XML", "not xml at all"},
        {"another document", "<html>404</html>"},
        {"an unasked-for gzip body", gzip},
        {"entities past the expansion limit", bomb},
        {"more after the document", whole + "<x/>"},
        {"no body", ""},
        {"white space only", " \r\n"},
    };
    const std::string sentence = "The server’s listing of “/d” is broken off or malformed, so Velmora didn’t use it.";
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        try {
            WebDAV::entries(c.body, QStringLiteral("/d"), server);
            ADD_FAILURE() << "listed";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message().toStdString(), sentence);
        }
        EXPECT_EQ(WebDAV::responses(c.body), std::nullopt);
    }
    EXPECT_EQ(WebDAV::entries(whole + "\n", QStringLiteral("/d"), server).size(), 2);

    // One item's reply follows the same rule, but an empty one says nothing is there.
    EXPECT_EQ(WebDAV::entry(QByteArray(), QStringLiteral("/d/a")), std::nullopt);
    EXPECT_THROW(WebDAV::entry(whole.first(whole.indexOf("/d/b")), QStringLiteral("/d/a")), FileSystemError);
}

// However the body is split as it arrives, it reads the same.
TEST(WebDAV, ARepliesPiecesReadAsTheWhole)
{
    QString many;
    for (int i = 0; i < 300; ++i)
        many += response(QStringLiteral("/d/f%1").arg(i), fileProps(QString::number(i)));
    const QByteArray body = multistatus(response("/d/", folderProps) + many);
    const QList<FileEntry> expected = WebDAV::entries(body, QStringLiteral("/d"), server);
    ASSERT_EQ(expected.size(), 300);
    for (const qsizetype piece : {1, 7, 4096}) {
        WebDAV::FolderReader reader(QStringLiteral("/d"), server);
        for (qsizetype at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(reader.add(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at))));
        EXPECT_EQ(reader.finish(), expected) << piece;
    }
}

// A reply of pieces that never end, or elements nested without end, stops
// being read once it is past anything a server sends.
TEST(WebDAV, RepliesPastAnyListingStopBeingRead)
{
    const QByteArray head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/";
    const QByteArray name = head.first(head.indexOf("<D:response>"))
        + "<D:response><D:href>/d/a</D:href><D:propstat><D:prop><D:displayname>";
    const struct {
        const char* what;
        QByteArray start;
        QByteArray more;
    } cases[] = {
        {"a name", head, QByteArray(64 * 1024, 'a')},
        {"a comment", head + "<!--", QByteArray(64 * 1024, 'c')},
        {"a tag", head + "<D:x a=\"", QByteArray(64 * 1024, 'v')},
        {"text between comments", name, (QByteArray(1000, 'x') + "<!---->").repeated(64)},
        {"nesting", head, QByteArray("<D:a>").repeated(1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebDAV::FolderReader reader(QStringLiteral("/d"), server);
        qsizetype sent = 0;
        bool reading = reader.add(c.start);
        for (; reading && sent < 64 * 1024 * 1024; sent += c.more.size())
            reading = reader.add(c.more);
        EXPECT_FALSE(reading);
        EXPECT_LT(sent, 2 * WebDAV::longestMultiStatusPiece);
        try {
            reader.finish();
            ADD_FAILURE() << "listed";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), "The server sent a reply far longer than any WebDAV reply; Velmora stopped reading it.");
        }
    }
}

// An href of another server is no child of the folder, whatever its path.
TEST(WebDAV, HrefsOfAnotherServerAreNoChildren)
{
    const struct {
        const char* href;
        bool child;
    } cases[] = {
        {"/d/path", true},
        {"http://127.0.0.1:8080/d/same", true},
        {"HTTP://127.0.0.1:8080/d/upper-scheme", true},
        {"http://user:pw@127.0.0.1:8080/d/with-user", true},
        {"https://127.0.0.1:8080/d/other-scheme", false},
        {"http://127.0.0.2:8080/d/other-host", false},
        {"http://localhost:8080/d/other-name", false},
        {"http://127.0.0.1:8081/d/other-port", false},
        {"http://127.0.0.1/d/default-port", false},
        {"http://127.0.0.1:8080@evil.example/d/user-part", false},
        {"/d/x://evil.example/d/inside", false},
        {"javascript://127.0.0.1:8080/d/odd-scheme", false},
    };
    QString all = response("/d/", folderProps);
    for (const auto& c : cases)
        all += response(QString::fromUtf8(c.href), fileProps("1"));
    QStringList listed;
    for (const FileEntry& e : WebDAV::entries(multistatus(all), QStringLiteral("/d"), server))
        listed << e.name;
    for (const auto& c : cases) {
        const QString name = RemotePath::name(QString::fromUtf8(c.href));
        EXPECT_EQ(listed.contains(name), c.child) << c.href;
    }

    EXPECT_TRUE(WebDAV::onServer(QStringLiteral("http://H.example/d"), QStringLiteral("http://h.example:80")));
    EXPECT_TRUE(WebDAV::onServer(QStringLiteral("https://h.example/d"), QStringLiteral("https://h.example:443")));
    EXPECT_TRUE(WebDAV::onServer(QStringLiteral("http://[::1]:8080/d"), QStringLiteral("http://[::1]:8080")));
    EXPECT_FALSE(WebDAV::onServer(QStringLiteral("http://[::2]:8080/d"), QStringLiteral("http://[::1]:8080")));
    EXPECT_TRUE(WebDAV::onServer(QStringLiteral("//127.0.0.1:8080/d"), server));
    EXPECT_FALSE(WebDAV::onServer(QStringLiteral("//evil.example/d"), server));
}

TEST(WebDAV, EntryUsesThePathAskedFor)
{
    const QByteArray body = multistatus(response("/somewhere/else/", folderProps) + response("/x", fileProps("1")));
    const auto e = WebDAV::entry(body, QStringLiteral("/dav/base"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, QStringLiteral("base"));
    EXPECT_EQ(e->path, QStringLiteral("/dav/base"));
    EXPECT_EQ(e->kind, FileEntry::Kind::directory);
    EXPECT_EQ(WebDAV::entry(multistatus(QString()), QStringLiteral("/x")), std::nullopt);
}

TEST(WebDAV, ReadsTheThreeHttpDateForms)
{
    const QDateTime expected = utc(1994, 11, 6, 8, 49, 37);
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
             "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 09:49:37 +0100", "sun, 06 nov 1994 08:49:37 UTC"})
        EXPECT_EQ(WebDAV::httpDate(QString::fromLatin1(text)), expected) << text;
    for (const char* text : {"yesterday", "", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
             "Sun, 06 Nov 1994 08:49:37 CEST-ish", "06 Nov 1994 08:49:37 GMT", "Sun Nov 6 08:49 1994"})
        EXPECT_EQ(WebDAV::httpDate(QString::fromLatin1(text)), std::nullopt) << text;
}
