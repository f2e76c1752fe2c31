/*
 * Tests connectWebDAV() and the certificate decisions behind it against an Apache server started
 * for each test. An Asker plays the user: it is handed to the connection as a callback, records
 * the questions and answers them by their number. Accepted fingerprints go to a certificate file
 * in a temporary folder, which the tests read back to see what was kept. SetUp() has to run before
 * request(), which takes the ports, the login and that store from the fixture.
 */
#include "net/WebDAVConnector.h"

#include "kit/CertificateSummary.h"
#include "kit/SiteDraft.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/ErrorText.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Answers certificate questions as a test says and remembers them.
class Asker {
public:
    // answer(n): the answer to the n-th question (1-based).
    explicit Asker(std::function<bool(int)> answer = [](int) { return true; })
        : m_answer(std::move(answer))
    {
    }
    // The returned callback holds a plain pointer to this Asker, so the Asker has to outlive every
    // connection that may still ask.
    CertificateAsk function()
    {
        return [this](const CertificateQuestion& question) {
            int n;
            {
                // The lock covers only the recording. The answer is given after it is released,
                // because a test's answer may block, and questions() must stay callable from
                // another thread meanwhile.
                std::lock_guard lock(m_mutex);
                m_questions << question;
                n = int(m_questions.size());
            }
            return m_answer(n);
        };
    }
    QList<CertificateQuestion> questions() const
    {
        // Returns a copy made under the lock, since a question may arrive from a request's thread
        // while a test looks.
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    std::function<bool(int)> m_answer;
    mutable std::mutex m_mutex;
    QList<CertificateQuestion> m_questions;
};

class WebDAVConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        certificates = std::make_shared<TrustedCertificatesFile>(folder.file(QStringLiteral("store/trusted_certificates")));
    }

    WebDAVConnectRequest request(bool secure, const CertificateAsk& ask, const QString& base = {})
    {
        WebDAVConnectRequest r;
        r.secure = secure;
        r.host = QStringLiteral("127.0.0.1");
        r.port = secure ? server.httpsPort() : server.httpPort();
        r.user = server.user();
        r.password = server.password();
        r.basePath = base;
        r.certificates = certificates;
        r.ask = ask;
        return r;
    }

    // Gives an empty string both for a file that does not exist and for an empty one; the tests
    // take either as nothing stored.
    QString storedLine() const
    {
        QFile f(certificates->path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    DavServer server;
    TempDir folder;
    // Shared by all requests a test makes, which is how a later connection finds the answer given
    // to an earlier one.
    std::shared_ptr<TrustedCertificatesFile> certificates;
};

const std::string refusedCertificate = "You didn’t trust the server’s certificate, so Velmora didn’t connect.";

} // namespace

TEST(WebDAVConnector, OriginBracketsIPv6Hosts)
{
    EXPECT_EQ(webDAVOrigin(true, QStringLiteral("dav.example.org"), 443), QStringLiteral("https://dav.example.org:443"));
    // Without the brackets, the colons of ::1 could not be told from the one before the port 8080.
    EXPECT_EQ(webDAVOrigin(false, QStringLiteral("::1"), 8080), QStringLiteral("http://[::1]:8080"));
}

TEST_F(WebDAVConnect, ChecksTheBaseFolder)
{
    server.put(QStringLiteral("site/file.txt"), "f");
    Asker asker;
    // The base comes without a leading slash and with a trailing one; homeDirectory() gives it
    // back as “/site”.
    auto fs = connectWebDAV(request(false, asker.function(), QStringLiteral("site/")), {});
    EXPECT_EQ(fs->homeDirectory(), QStringLiteral("/site"));
    EXPECT_EQ(fs->list(QStringLiteral("/site")).size(), 1);
    EXPECT_EQ(connectWebDAV(request(false, asker.function()), {})->homeDirectory(), QStringLiteral("/"));

    EXPECT_EQ(errorOf([&] { connectWebDAV(request(false, asker.function(), QStringLiteral("/no where")), {}); }),
        std::string("The folder “/no where” isn’t on the server. Check the site’s path."));
    // A base that names a file gets the same sentence as a missing one, because only a folder can
    // be opened as the site's root.
    EXPECT_EQ(errorOf([&] { connectWebDAV(request(false, asker.function(), QStringLiteral("/site/file.txt")), {}); }),
        std::string("The folder “/site/file.txt” isn’t on the server. Check the site’s path."));

    auto wrong = request(false, asker.function());
    wrong.password = QStringLiteral("nope");
    EXPECT_EQ(errorOf([&] { connectWebDAV(wrong, {}); }),
        QStringLiteral("The server didn’t accept the login for %1@127.0.0.1.").arg(server.user()).toStdString());
    auto closed = request(false, asker.function());
    closed.port = harness::freePort();
    EXPECT_EQ(errorOf([&] { connectWebDAV(closed, {}); }), std::string("127.0.0.1 refused the connection."));
    // None of these connections used TLS, so there was no certificate to ask about, not even in
    // the failing ones.
    EXPECT_TRUE(asker.questions().isEmpty());
}

// A server that sends http to https says so; a redirect to http from https,
// even on the same port, is not followed.
TEST_F(WebDAVConnect, ARedirectElsewhereSaysWhereAndIsNotFollowed)
{
    server.mkdir(QStringLiteral("live"));
    server.mkdir(QStringLiteral("downgrade"));
    Asker asker;
    auto moved = request(false, asker.function(), QStringLiteral("/live"));
    moved.port = server.redirectingPort();
    EXPECT_EQ(errorOf([&] { connectWebDAV(moved, {}); }),
        QStringLiteral("The server moved this address to https://127.0.0.1:%1/live/; set the site’s protocol to WebDAV (HTTPS).")
            .arg(server.httpsPort())
            .toStdString());
    const RemoteFileSystemPtr secure = connectWebDAV(request(true, asker.function()), {});
    EXPECT_EQ(errorOf([&] { secure->stat(QStringLiteral("/downgrade")); }),
        QStringLiteral("The server moved this address to http://127.0.0.1:%1/downgrade/.").arg(server.httpsPort()).toStdString());
    // The single question came from connecting; the later stat() goes to the same server with a
    // certificate that is already accepted.
    EXPECT_EQ(asker.questions().size(), 1);
    // The 301 has to be in the log before the next check. Otherwise the absence of a followed
    // request could just mean that the log was read too early.
    ASSERT_TRUE(server.logged(QStringLiteral("PROPFIND /downgrade HTTP/1.1 301")));
    EXPECT_TRUE(server.requests().filter(QStringLiteral("PROPFIND /downgrade/")).isEmpty()) << server.requests().join('\n').toStdString();
}

// Each folder beside the one a second reading of its path would open instead.
TEST_F(WebDAVConnect, APastedAddressOpensTheFolderItNamesWhateverItsCharacters)
{
    // inAddress is what the user pastes, folder its name after decoding once, misread what a wrong
    // reading would open. For example, “100%2541” decodes once to “100%41”, and decoding that
    // again would give “100A”. In “Q&A #3”, taking “#” for the start of a fragment would leave
    // “Q&A ”.
    const struct {
        const char* inAddress;
        const char* folder;
        const char* misread;
    } cases[] = {
        {"Q%26A%20%233/", "Q&A #3", "Q&A "},
        {"why%3F/", "why?", "why"},
        {"100%2541/", "100%41", "100A"},
        {"http://x/", "http:/x", "x"},
    };
    Asker asker;
    int n = 0;
    for (const auto& c : cases) {
        // The marker carries the case's number and the misread folder holds wrong.txt instead, so
        // the listing shows which of the two folders was opened.
        const QString marker = QStringLiteral("%1.txt").arg(++n);
        server.put(QString::fromUtf8(c.folder) + QLatin1Char('/') + marker, "f");
        server.put(QString::fromUtf8(c.misread) + QStringLiteral("/wrong.txt"), "f");
        SiteDraft draft;
        draft.basePath = webDAVOrigin(false, QStringLiteral("127.0.0.1"), server.httpPort()) + QLatin1Char('/')
            + QString::fromUtf8(c.inAddress);
        // Takes the pasted address apart in place: afterwards draft.basePath holds the path that
        // the connection below uses as its base.
        ASSERT_TRUE(draft.takeWebDAVURL()) << c.inAddress;
        auto fs = connectWebDAV(request(false, asker.function(), draft.basePath), {});
        const QList<FileEntry> listed = fs->list(fs->homeDirectory());
        ASSERT_EQ(listed.size(), 1) << c.inAddress;
        EXPECT_EQ(listed.first().name, marker) << c.inAddress;
        fs->close();
    }
}

TEST_F(WebDAVConnect, UntrustedCertificateIsAskedAboutThenRemembered)
{
    const harness::Certificate& cert = harness::selfSignedCertificate();
    Asker refuse([](int) { return false; });
    EXPECT_EQ(errorOf([&] { connectWebDAV(request(true, refuse.function()), {}); }), refusedCertificate);
    ASSERT_EQ(refuse.questions().size(), 1);
    const CertificateQuestion question = refuse.questions().first();
    EXPECT_EQ(question.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(question.port, server.httpsPort());
    EXPECT_EQ(question.certificate.fingerprint, cert.sha256Fingerprint);
    EXPECT_FALSE(question.reason.isEmpty());
    // Nothing was stored for this host and port yet, so the certificate is new, not changed.
    EXPECT_FALSE(question.changed);
    EXPECT_TRUE(storedLine().isEmpty());
    // The refused handshake never reached the server as a request.
    EXPECT_TRUE(server.requests(1, std::chrono::milliseconds(300)).isEmpty());

    Asker trust;
    auto fs = connectWebDAV(request(true, trust.function()), {});
    EXPECT_EQ(trust.questions().size(), 1);
    // One line per server: host and port, a space, the fingerprint and a line feed. The refusal
    // before it left no line behind.
    EXPECT_EQ(storedLine(), QStringLiteral("127.0.0.1:%1 %2\n").arg(server.httpsPort()).arg(cert.sha256Fingerprint));

    // Over the accepted connection everything works, without more questions.
    TempDir local;
    const QString source = local.file(QStringLiteral("s.bin"));
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A TLS record holds at most 16384 bytes, so 300000 bytes need at least 19 records in each
    // direction.
    f.write(QByteArray(300000, 'z'));
    f.close();
    fs->upload(source, QStringLiteral("/tls.bin"), 0, {});
    fs->download(QStringLiteral("/tls.bin"), local.file(QStringLiteral("back.bin")), 0, {});
    EXPECT_EQ(QFile(local.file(QStringLiteral("back.bin"))).size(), 300000);
    EXPECT_TRUE(fs->stat(QStringLiteral("/tls.bin")));

    // A new Asker on a new connection: that it gets no question shows the answer came from the
    // stored file.
    Asker again;
    connectWebDAV(request(true, again.function()), {});
    EXPECT_TRUE(again.questions().isEmpty());
}

TEST_F(WebDAVConnect, AnotherCertificateIsAskedAboutAgain)
{
    Asker asker;
    auto fs = connectWebDAV(request(true, asker.function()), {});
    ASSERT_EQ(asker.questions().size(), 1);

    // The server now presents another certificate on the same port: the next
    // request asks about it (as changed) before it goes on.
    const harness::Certificate other = harness::makeSelfSignedCertificate(QStringLiteral("other"));
    // fs stays open across the restart, so the changed certificate is met in the middle of a
    // session and not while connecting.
    ASSERT_TRUE(server.restart(other)) << server.error().toStdString();
    server.put(QStringLiteral("after.txt"), "x");
    const auto entry = fs->stat(QStringLiteral("/after.txt"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 1);
    ASSERT_EQ(asker.questions().size(), 2);
    EXPECT_TRUE(asker.questions()[1].changed);
    EXPECT_EQ(asker.questions()[1].certificate.fingerprint, other.sha256Fingerprint);
    EXPECT_TRUE(storedLine().contains(other.sha256Fingerprint));
}

TEST_F(WebDAVConnect, RefusalBelongsToTheRequestThatWasRefused)
{
    // The user says No once, then Yes: only the first request fails for it,
    // and a later failure says what it really is.
    Asker asker([](int n) { return n > 1; });
    // Built by hand because connectWebDAV() would throw on the first refusal and leave no file
    // system to send the second request through.
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.httpsPort(), server.user(),
        server.password(), certificates, asker.function());
    WebDAVFileSystem fs(server.origin(true), QStringLiteral("/"), delegate);
    EXPECT_EQ(errorOf([&] { fs.stat(QStringLiteral("/")); }), refusedCertificate);
    EXPECT_TRUE(fs.stat(QStringLiteral("/")));
    EXPECT_EQ(errorOf([&] { fs.list(QStringLiteral("/missing")); }), std::string("“missing” doesn’t exist."));
    // The refusal was not remembered, so the second request asked again. Its Yes then held for the
    // listing, which asked nothing.
    EXPECT_EQ(asker.questions().size(), 2);
}

TEST_F(WebDAVConnect, WaitingRequestsShareOneQuestion)
{
    std::mutex mutex;
    std::condition_variable answered;
    bool release = false;
    // Holds the first question open until the test sets release, so that other requests can arrive
    // while it is unanswered.
    Asker asker([&](int) {
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return release; });
        return true;
    });
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.httpsPort(), server.user(),
        server.password(), certificates, asker.function());
    WebDAVFileSystem fs(server.origin(true), QStringLiteral("/"), delegate);

    std::atomic<int> done {0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 3; ++i)
        requests.emplace_back([&] {
            if (fs.stat(QStringLiteral("/")))
                ++done;
        });
    // Goes on once a handshake has reached the question. Requests that come later either join the
    // wait or find the certificate accepted, so the count of one holds both ways.
    while (asker.questions().isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A request that is stopped while it waits for the answer ends at once.
    std::stop_source stop;
    // Joined before release is set: if a stopped request still waited for the answer, the join
    // would hang.
    std::thread stopped([&] { EXPECT_EQ(errorOf([&] { fs.stat(QStringLiteral("/"), stop.get_token()); }), "<cancelled>"); });
    stop.request_stop();
    stopped.join();
    {
        // Set under the mutex the waiter checks it with. Otherwise the change could fall between
        // its check and its sleep, and the wake-up would be lost.
        std::lock_guard lock(mutex);
        release = true;
    }
    answered.notify_all();
    for (auto& t : requests)
        t.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(asker.questions().size(), 1);
}

TEST_F(WebDAVConnect, ServerThatCannotBeJudgedFailsWithASentence)
{
    // TLS to the plain HTTP port: no certificate to decide on.
    Asker asker;
    auto r = request(true, asker.function());
    r.port = server.httpPort();
    EXPECT_EQ(errorOf([&] { connectWebDAV(r, {}); }), std::string("127.0.0.1 didn’t start a secure connection."));
    EXPECT_TRUE(asker.questions().isEmpty());
}
