/*
 * Pins how the live tests read their servers from environment variables, and what happens to
 * values that are wrong. parse answers nullopt for a malformed value, while fromEnvironment prints
 * a complaint and still returns a target with port 0, so a typing mistake does not pass for an
 * unset variable. The two formats treat empty fields differently: the SFTP one drops them, the one
 * for the other protocols keeps them. ScopedEnv sets the variables for one scope, and
 * StdoutCapture collects the complaints. The last test checks the port rule once more at the point
 * of connecting.
 */
#include "diagnostics/LiveTest.h"
#include "diagnostics/ProtocolLiveTest.h"
#include "kit/FileSystemError.h"

#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A target of nullopt means that the value must be refused.
struct SFTPCase {
    const char* value;
    std::optional<LiveTest::Target> target;
};

} // namespace

TEST(LiveTarget, SFTPValueSplitsThreeTimesAndDropsEmptyFields)
{
    using T = LiveTest::Target;
    // At most three splits are made. In "host:22:ulvo::k" they are used up after the user, so the
    // rest, ":k", stays whole as the key path. "host::ulvo:k" loses its empty field and is left
    // with three, one too few.
    const SFTPCase cases[] = {
        { "host:22:ulvo:/keys/id", T { "host", 22, "ulvo", "/keys/id" } },
        // Everything after the third ":" is the key path.
        { "host:22:ulvo:/keys/a:b", T { "host", 22, "ulvo", "/keys/a:b" } },
        { "host:65535:ulvo:k", T { "host", 65535, "ulvo", "k" } },
        // An empty field is dropped and does not count as a split.
        { "host::22:ulvo:k", T { "host", 22, "ulvo", "k" } },
        { "host:22:ulvo::k", T { "host", 22, "ulvo", ":k" } },
        { "host::ulvo:k", std::nullopt },
        { "host:22:ulvo", std::nullopt },
        { "host:22:ulvo:", std::nullopt },
        { "host:2x:ulvo:k", std::nullopt },
        { "host: 22:ulvo:k", std::nullopt },
        { "host:99999999999999999999:ulvo:k", std::nullopt },
    };
    for (const SFTPCase& c : cases)
        EXPECT_EQ(LiveTest::Target::parse(QString::fromUtf8(c.value)), c.target) << c.value;
}

TEST(LiveTarget, APortIsOneTo65535InDigitsOnly)
{
    // 4294967318 is 2^32 + 22: cast to int it would reach port 22.
    const char* malformed[] = { "+22", "-5", "0", "65536", "4294967318", "22\n", "22 ", " 22", "\n22", "\xd9\xa2\xd9\xa2", "" };
    for (const char* text : malformed) {
        // Each text is tried alone and inside both formats, so neither parser can accept a port
        // that the port reader refuses.
        const QString number = QString::fromUtf8(text);
        EXPECT_EQ(LiveTest::port(number), std::nullopt) << text;
        EXPECT_EQ(LiveTest::Target::parse(QStringLiteral("host:%1:ulvo:k").arg(number)), std::nullopt) << text;
        EXPECT_EQ(ProtocolLiveTest::Target::parse(SiteProtocol::ftp, QStringLiteral("host:%1:u:p").arg(number)), std::nullopt)
            << text;
    }
    EXPECT_EQ(LiveTest::port(QStringLiteral("1")), 1);
    // Leading zeros are allowed and do not mean octal: the result is 22, not 18.
    EXPECT_EQ(LiveTest::port(QStringLiteral("00022")), 22);
}

TEST(LiveTarget, AMalformedSFTPVariableComplainsOnceAndGivesAPortZeroTarget)
{
    for (const QByteArray& value : { QByteArray("host:22:ulvo"), QByteArray("host:4294967318:ulvo:k"), QByteArray("host:22\n:ulvo:k") }) {
        const ScopedEnv sftp("APP_LIVE_SFTP", value);
        // A new capture for each value, so the exact comparison also proves that the complaint
        // comes once.
        StdoutCapture out;
        const std::optional<LiveTest::Target> target = LiveTest::Target::fromEnvironment();
        EXPECT_EQ(out.text(), QByteArray("LIVETEST: APP_LIVE_SFTP must be host:port:user:keyfile\n")) << value.constData();
        ASSERT_TRUE(target);
        // No valid value can give port 0, so it marks the target as unusable.
        EXPECT_EQ(target->port, 0);
        EXPECT_TRUE(target->host.isEmpty());
    }
}

TEST(LiveTarget, UnsetOrEmptyVariablesGiveNoTargets)
{
    // All six variables are pinned, so values from the shell that runs the tests cannot leak in.
    // An empty value counts as unset and draws no complaint.
    const ScopedEnv sftp("APP_LIVE_SFTP", QByteArray(""));
    const ScopedEnv ftp("APP_LIVE_FTP", std::nullopt);
    const ScopedEnv ftps("APP_LIVE_FTPS", QByteArray(""));
    const ScopedEnv implicit("APP_LIVE_FTPS_IMPLICIT", std::nullopt);
    const ScopedEnv webdavs("APP_LIVE_WEBDAVS", std::nullopt);
    const ScopedEnv webdav("APP_LIVE_WEBDAV", std::nullopt);
    StdoutCapture out;
    EXPECT_EQ(LiveTest::Target::fromEnvironment(), std::nullopt);
    EXPECT_TRUE(ProtocolLiveTest::Target::fromEnvironment().isEmpty());
    EXPECT_EQ(out.text(), QByteArray());
}

TEST(LiveTarget, ProtocolValuesKeepEmptyFieldsAndAPathWithColons)
{
    using T = ProtocolLiveTest::Target;
    const SiteProtocol dav = SiteProtocol::webdavs;
    // Host, user and password may be empty, but the port may not. In "h:443:u::" both the password
    // and the path are empty, and a value with no path at all gives an empty path too. parse knows
    // no certificate, so that last field stays nullopt.
    const std::pair<const char*, std::optional<T>> cases[] = {
        { "h:21:u:p", T { dav, "h", 21, "u", "p", "", std::nullopt } },
        { "h:443:u:p:/dav/a:b", T { dav, "h", 443, "u", "p", "/dav/a:b", std::nullopt } },
        { "h:443:u::", T { dav, "h", 443, "u", "", "", std::nullopt } },
        { ":443::p", T { dav, "", 443, "", "p", "", std::nullopt } },
        { "h::u:p", std::nullopt },
        { "h:21:u", std::nullopt },
        { "h:x21:u:p", std::nullopt },
    };
    for (const auto& [value, target] : cases)
        EXPECT_EQ(T::parse(dav, QString::fromUtf8(value)), target) << value;
}

TEST(LiveTarget, ProtocolTargetsComeInFixedOrderWithTheirCertificates)
{
    // The variables are set in another order than the targets must come in: ftp, ftps, webdavs,
    // webdav.
    const ScopedEnv webdav("APP_LIVE_WEBDAV", QByteArray("dav.test:80:u:p:/files"));
    const ScopedEnv ftp("APP_LIVE_FTP", QByteArray("ftp.test:21:u:p"));
    // Only three fields, so this is the one value that draws the complaint.
    const ScopedEnv ftps("APP_LIVE_FTPS", QByteArray("ftps.test:21:u"));
    const ScopedEnv implicit("APP_LIVE_FTPS_IMPLICIT", std::nullopt);
    const ScopedEnv webdavs("APP_LIVE_WEBDAVS", QByteArray("davs.test:443:u:p"));
    // Set but empty gives an empty certificate, while the unset variable for webdav gives nullopt.
    const ScopedEnv webdavsCert("APP_LIVE_WEBDAVS_CERT", QByteArray(""));
    const ScopedEnv ftpCert("APP_LIVE_FTP_CERT", QByteArray("AB:CD"));
    const ScopedEnv webdavCert("APP_LIVE_WEBDAV_CERT", std::nullopt);
    StdoutCapture out;
    const QList<ProtocolLiveTest::Target> targets = ProtocolLiveTest::Target::fromEnvironment();
    EXPECT_EQ(out.text(), QByteArray("LIVETEST: APP_LIVE_FTPS must be host:port:user:password[:path]\n"));
    // The malformed target counts and the unset one does not, which makes four. The indexes below
    // need that size, so the test stops here if it is wrong.
    ASSERT_EQ(targets.size(), 4);
    EXPECT_EQ(targets[0].siteProtocol, SiteProtocol::ftp);
    EXPECT_EQ(targets[0].certificate, QStringLiteral("AB:CD"));
    // The malformed one still runs, so it fails a check.
    EXPECT_EQ(targets[1].siteProtocol, SiteProtocol::ftpsExplicit);
    EXPECT_EQ(targets[1].port, 0);
    EXPECT_EQ(targets[2].siteProtocol, SiteProtocol::webdavs);
    EXPECT_EQ(targets[2].certificate, QString());
    EXPECT_EQ(targets[3].siteProtocol, SiteProtocol::webdav);
    EXPECT_EQ(targets[3].path, QStringLiteral("/files"));
    EXPECT_EQ(targets[3].certificate, std::nullopt);
}

TEST(LiveTarget, TheReadersConnectRefusesAPortOutsideOneTo65535)
{
    for (const SiteProtocol protocol : { SiteProtocol::ftp, SiteProtocol::ftpsExplicit, SiteProtocol::webdav }) {
        // 4294967317 is 2^32 + 21: cast to int it would reach port 21.
        for (const qint64 port : { qint64(0), qint64(65536), (qint64(1) << 32) + 21 }) {
            Site site;
            site.setSiteProtocol(protocol);
            site.host = QStringLiteral("127.0.0.1");
            site.port = port;
            site.user = QStringLiteral("ulvo");
            // Stays empty if connect throws nothing, and then the comparison below fails.
            QString sentence;
            try {
                // Nothing has to listen on the local address: a failed connection would not give
                // the sentence about the port, so the refusal must come from the check of the
                // number.
                ProtocolLiveTest::readerRequest(site, QStringLiteral("secret"), nullptr).connect({});
            } catch (const DescribedError& error) {
                sentence = error.description();
            }
            EXPECT_EQ(sentence, QStringLiteral("The port is a number from 1 to 65535."))
                << protocol.rawValue().toStdString() << " " << port;
        }
    }
}
