// The live tests of the built application against real servers on loopback:
// sshd (SFTP and SCP), ProFTPD three times (plain, explicit and implicit TLS)
// and Apache mod_dav (HTTP and HTTPS, under an Alias with Debian's modules),
// each started here and stopped by pid.
#include "kit/KnownHosts.h"
#include "kit/ObjectStore.h"
#include "kit/Site.h"
#include "net/support/DavServer.h"
#include "net/support/Proftpd.h"
#include "net/support/SSHServer.h"
#include "net/support/ServerHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

namespace {

using harness::Proftpd;

// store and log are paths, while lines and errors hold text read after the process has ended. An
// exit code of -1 means it did not exit normally.
struct Outcome {
    int exitCode = -1;
    QStringList lines;
    QString log;
    QString store;
    QString errors;
};

QString target(int port, const QString& path = {})
{
    const harness::TestUser& user = harness::testUser();
    QString value = QStringLiteral("127.0.0.1:%1:%2:%3").arg(port).arg(user.name, user.password);
    if (!path.isEmpty())
        value += QLatin1Char(':') + path;
    return value;
}

// A test can put sites into the store ahead of the run because this gives both of them the same
// path for one label.
QString storePath(const QTemporaryDir& work, const QString& label)
{
    return work.filePath(label + QStringLiteral(".store"));
}

// Runs "velmora --selftest" in a D-Bus session and keyring of its own with a
// fresh test store; the whole output is kept in a log file beside the store.
Outcome runSelfTest(const QTemporaryDir& work, const QString& label, const QMap<QString, QString>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes inherited APP_ variables by prefix, so a server address set in the caller's shell
    // cannot add checks to a run whose count is compared exactly.
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QStringLiteral("APP_")))
            environment.remove(name);
    }
    environment.remove(QStringLiteral("VELMORA_TEST_SESSION"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory waits in the quarantine and counts as the process's own:
    // a small one keeps the memory checks about the file systems.
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Later options win over earlier ones, so this goes at the end: detect_leaks=0 becomes
    // detect_leaks=0:quarantine_size_mb=16.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), (options.isEmpty() ? QString() : options + QLatin1Char(':'))
            + QStringLiteral("quarantine_size_mb=16"));
#endif
    Outcome outcome;
    outcome.store = storePath(work, label);
    outcome.log = work.filePath(label + QStringLiteral(".log"));
    environment.insert(QStringLiteral("APP_STORE"), outcome.store);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());

    QProcess process;
    process.setProcessEnvironment(environment);
    // Output goes straight to files, so the log can be named by path in a failure message and the
    // process does not wait on a full pipe.
    process.setStandardOutputFile(outcome.log);
    process.setStandardErrorFile(work.filePath(label + QStringLiteral(".err")));
    process.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/test-session.sh"), { QStringLiteral(VELMORA_EXECUTABLE), QStringLiteral("--selftest") });
    // Forty minutes. The second wait collects a killed process, whose code then becomes -1; after
    // a normal end it returns at once.
    if (!process.waitForFinished(40 * 60 * 1000))
        process.kill();
    process.waitForFinished();
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QFile errors(work.filePath(label + QStringLiteral(".err")));
    if (errors.open(QIODevice::ReadOnly))
        outcome.errors = QString::fromUtf8(errors.readAll().right(4000));
    QFile log(outcome.log);
    // Blank lines are left out, so the last entry is the last line with text even if the output
    // ends with empty ones. The checks of the summary rely on that.
    if (log.open(QIODevice::ReadOnly))
        outcome.lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return outcome;
}

std::string failures(const Outcome& outcome)
{
    QStringList shown;
    // Leaves out the passed checks, which in a run of 152 would bury the failed ones, and keeps
    // everything else, information lines and summary included.
    for (const QString& line : outcome.lines) {
        if (!line.startsWith(QStringLiteral("PASS ")))
            shown.append(line);
    }
    return (QStringLiteral("exit %1, log %2:\n").arg(outcome.exitCode).arg(outcome.log) + shown.join(QLatin1Char('\n'))
        + QStringLiteral("\nstandard error (end):\n") + outcome.errors)
        .toStdString();
}

// The names of the sites in a store file.
QStringList storedSites(const QString& store)
{
    QStringList names;
    // A store that does not open gives an empty list, as one without sites does. The object is
    // gone again when the block ends, before the names are returned.
    if (const std::unique_ptr<ObjectStore> opened = ObjectStore::open(store)) {
        for (const Site& site : opened->sites())
            names.append(site.name);
    }
    return names;
}

// The run ids the output names in its test folders ("velmora-live-<id>").
QStringList runIDs(const QStringList& lines)
{
    // Eight hex digits must follow directly, so velmora-live-local-1a2b3c4d does not match. The
    // ids come out once each, in the order they first appear.
    static const QRegularExpression folder(QStringLiteral("velmora-live-([0-9a-f]{8})"));
    QStringList ids;
    for (const QString& line : lines) {
        for (const QRegularExpressionMatch& match : folder.globalMatch(line)) {
            if (!ids.contains(match.captured(1)))
                ids.append(match.captured(1));
        }
    }
    return ids;
}

// A failed assert leaves this helper, not the test that called it, so the caller's further checks
// still run. The number of checks is exact: a check added to or taken from the self-test changes
// the number to pass in.
void expectPass(const Outcome& outcome, int checks)
{
    ASSERT_FALSE(outcome.lines.isEmpty()) << failures(outcome);
    EXPECT_EQ(outcome.lines.last().toStdString(), QStringLiteral("LIVETEST PASS %1 checks").arg(checks).toStdString())
        << failures(outcome);
    EXPECT_EQ(outcome.exitCode, 0) << failures(outcome);
}

// Looks for the needed server programs before a test starts anything, and gives each test one work
// folder for its stores, logs and error output, which are told apart by label.
class LiveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SSHD();
        VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"),
            QStringLiteral("dpkg-deb"));
        QString why;
        if (Proftpd::program(&why).isEmpty()) {
            // In CI a missing ProFTPD fails the test, so it cannot go unnoticed there; elsewhere
            // the test is skipped. FAIL() returns, so the skip is not reached after it.
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
        ASSERT_TRUE(work.isValid());
    }

    QTemporaryDir work { QStringLiteral("/tmp/velmora-live-run-XXXXXX") };
};

} // namespace

TEST_F(LiveRun, EveryProtocolPassesEveryCheck)
{
    const harness::SSHServer& sshd = harness::SSHServer::shared();
    const harness::TestUser& user = harness::testUser();
    // The SCP checks want a home folder with something in it.
    QFile welcome(user.home + QStringLiteral("/welcome.txt"));
    ASSERT_TRUE(welcome.open(QIODevice::WriteOnly));
    welcome.write("hello\n");
    welcome.close();
    // The test process created the file, so it is handed to the user who logs in, as a file in
    // that home folder would be.
    ASSERT_EQ(::chown(QFile::encodeName(welcome.fileName()).constData(), user.uid, user.gid), 0);

    Proftpd plain, explicitTLS, implicitTLS;
    ASSERT_TRUE(plain.start(QStringLiteral("plain"), Proftpd::Mode::plain)) << plain.error().toStdString();
    ASSERT_TRUE(explicitTLS.start(QStringLiteral("explicit"), Proftpd::Mode::explicitTLS)) << explicitTLS.error().toStdString();
    ASSERT_TRUE(implicitTLS.start(QStringLiteral("implicit"), Proftpd::Mode::implicitTLS)) << implicitTLS.error().toStdString();
    DavServer dav;
    ASSERT_TRUE(dav.start()) << dav.error().toStdString();
    dav.mkdir(QStringLiteral("live"));
    const QString fingerprint = harness::selfSignedCertificate().sha256Fingerprint;

    // The values differ in form: one FTPS fingerprint is passed in lower case, and one WebDAV path
    // ends with a slash while the other does not. The run has to accept them all. SFTP takes a key
    // file where the others take a password.
    const QMap<QString, QString> variables {
        { QStringLiteral("APP_LIVE_SFTP"), QStringLiteral("127.0.0.1:%1:%2:%3").arg(sshd.port).arg(user.name, sshd.keyPlainEd25519) },
        { QStringLiteral("APP_LIVE_FINGERPRINTS"), KnownHosts::fingerprint(sshd.hostKey).value_or(QString()) },
        { QStringLiteral("APP_LIVE_WRONG_KEY"), sshd.keyUnknown },
        { QStringLiteral("APP_LIVE_FTP"), target(plain.port()) },
        { QStringLiteral("APP_LIVE_FTPS"), target(explicitTLS.port()) },
        { QStringLiteral("APP_LIVE_FTPS_CERT"), fingerprint },
        { QStringLiteral("APP_LIVE_FTPS_IMPLICIT"), target(implicitTLS.port()) },
        { QStringLiteral("APP_LIVE_FTPS_IMPLICIT_CERT"), fingerprint.toLower() },
        // Under the Alias, with mod_dir's folder redirects as Debian enables them.
        { QStringLiteral("APP_LIVE_WEBDAVS"), target(dav.httpsPort(), QStringLiteral("/dav/live")) },
        { QStringLiteral("APP_LIVE_WEBDAVS_CERT"), fingerprint },
        { QStringLiteral("APP_LIVE_WEBDAV"), target(dav.httpPort(), QStringLiteral("/dav/live/")) },
    };
    auto runAll = [&](const QString& label) {
        // A site of the user's own, which the run must leave alone.
        {
            // The inner block closes the store before the application opens the same file. If it
            // cannot be opened here, nothing is saved and the later comparison with "Mine" fails.
            const std::unique_ptr<ObjectStore> store = ObjectStore::open(storePath(work, label));
            Site mine;
            mine.name = QStringLiteral("Mine");
            mine.host = QStringLiteral("files.example.org");
            if (store)
                store->save(mine);
        }
        return runSelfTest(work, label, variables);
    };
    const Outcome outcome = runAll(QStringLiteral("all"));
    const QStringList ids = runIDs(outcome.lines);
    expectPass(outcome, 152);
    // One throughput line per direction and file system, shown in the test's output.
    const QStringList throughput = outcome.lines.filter(QRegularExpression(QStringLiteral("^INFO .*(up|down)load 210 MB in ")));
    // Seven file systems in two directions: SFTP, SCP, three kinds of FTP and two of WebDAV.
    EXPECT_EQ(throughput.size(), 14);
    for (const QString& line : throughput)
        std::cout << line.toStdString() << '\n';

    // Nothing of the run stays: no site of its own in the store, no folder
    // here or on a server.
    EXPECT_EQ(storedSites(outcome.store), QStringList { QStringLiteral("Mine") });
    // Six addresses were passed in, one for SSH, three for FTP and two for WebDAV. The count also
    // keeps the loop below from passing with no ids to look for.
    EXPECT_EQ(ids.size(), 6) << ids.join(QLatin1Char(' ')).toStdString();
    for (const QString& id : ids) {
        for (const QString& folder : { QStringLiteral("/tmp/velmora-live-"), QStringLiteral("/tmp/velmora-live-local-"),
                 user.home + QStringLiteral("/velmora-live-"), dav.dataPath(QStringLiteral("live/velmora-live-")) })
            EXPECT_FALSE(QFileInfo::exists(folder + id)) << (folder + id).toStdString();
    }
    EXPECT_EQ(QDir(dav.dataPath(QStringLiteral("live"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(LiveRun, PlainFTPInActiveMode)
{
    Proftpd plain;
    ASSERT_TRUE(plain.start(QStringLiteral("active"), Proftpd::Mode::plain)) << plain.error().toStdString();
    const Outcome outcome = runSelfTest(work, QStringLiteral("active"),
        { { QStringLiteral("APP_LIVE_FTP"), target(plain.port()) }, { QStringLiteral("APP_LIVE_FTP_ACTIVE"), QStringLiteral("1") } });
    expectPass(outcome, 20);
    // Active mode: the server connected back with PORT or EPRT, never PASV.
    const QString commands = plain.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("PORT")) || commands.contains(QStringLiteral("EPRT"))) << commands.toStdString();
    EXPECT_FALSE(commands.contains(QStringLiteral("PASV")) || commands.contains(QStringLiteral("EPSV")));
}

// Uses no fixture, since it starts no server and can run where the server programs are missing.
TEST(LiveRunVariables, MalformedOnesComplainOnceAndFailTheirValidityChecks)
{
    QTemporaryDir work(QStringLiteral("/tmp/velmora-live-run-XXXXXX"));
    // Each value breaks the form in its own way: an empty port, a port out of range, and a
    // password that is left out.
    const Outcome outcome = runSelfTest(work, QStringLiteral("malformed"),
        {
            { QStringLiteral("APP_LIVE_SFTP"), QStringLiteral("127.0.0.1::tester:/keys/id") },
            // 2^32 + 21: cast to int it would reach port 21.
            { QStringLiteral("APP_LIVE_FTP"), QStringLiteral("127.0.0.1:4294967317:tester:secret") },
            { QStringLiteral("APP_LIVE_WEBDAV"), QStringLiteral("127.0.0.1:80:tester") },
        });
    const QStringList expected {
        QStringLiteral("LIVETEST: APP_LIVE_FTP must be host:port:user:password[:path]"),
        QStringLiteral("LIVETEST: APP_LIVE_WEBDAV must be host:port:user:password[:path]"),
        QStringLiteral("LIVETEST: APP_LIVE_SFTP must be host:port:user:keyfile"),
        QStringLiteral("FAIL LIVE APP_LIVE_SFTP is valid"),
        QStringLiteral("FAIL LIVE FTP: the variable is valid"),
        QStringLiteral("FAIL LIVE WebDAV (HTTP): the variable is valid"),
        QStringLiteral("LIVETEST FAIL 3 of 3 checks"),
    };
    // Compares the entire output, so a complaint printed twice would fail. The complaints come in
    // a different order from the failed checks: FTP, WebDAV, SFTP against SFTP, FTP, WebDAV.
    EXPECT_EQ(outcome.lines.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString()) << failures(outcome);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(storedSites(outcome.store), QStringList());
}

TEST_F(LiveRun, AWrongCertificateFingerprintIsRefusedBeforeThePassword)
{
    Proftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("wrong-cert"), Proftpd::Mode::explicitTLS)) << server.error().toStdString();
    // A second certificate, made for this test and not handed to the server, so its fingerprint is
    // well formed but does not match.
    const harness::Certificate other = harness::makeSelfSignedCertificate(QStringLiteral("live-other"));
    const Outcome outcome = runSelfTest(work, QStringLiteral("wrong-cert"),
        { { QStringLiteral("APP_LIVE_FTPS"), target(server.port()) }, { QStringLiteral("APP_LIVE_FTPS_CERT"), other.sha256Fingerprint } });
    ASSERT_FALSE(outcome.lines.isEmpty()) << failures(outcome);
    EXPECT_TRUE(outcome.lines.last().startsWith(QStringLiteral("LIVETEST FAIL "))) << failures(outcome);
    EXPECT_EQ(outcome.exitCode, 1);
    // The first connect ends the run: a failed login, then nothing but the summary.
    ASSERT_GE(outcome.lines.size(), 2) << failures(outcome);
    EXPECT_TRUE(outcome.lines[outcome.lines.size() - 2].startsWith(
        QStringLiteral("FAIL LIVE FTPS (explicit): log in with the password and list the start folder: failed(")))
        << failures(outcome);
    // The client reached the server's TLS layer, answered the certificate No
    // and so never sent the password.
    EXPECT_TRUE(server.tlsLog().contains(QStringLiteral("TLS"))) << server.tlsLog().toStdString();
    const QString commands = server.commands();
    // A client that never connected would leave no PASS either, so this counts only together with
    // the TLS log check above.
    EXPECT_FALSE(commands.contains(QStringLiteral("PASS"))) << commands.toStdString();
    EXPECT_EQ(storedSites(outcome.store), QStringList());
}
