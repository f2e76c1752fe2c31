#include "kit/TrustedCertificatesFile.h"

#include "support/TempDir.h"

#include <QFile>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString fpA = QStringLiteral("AA:") + QStringLiteral("00:").repeated(30) + QStringLiteral("01");
const QString fpB = QStringLiteral("BB:") + QStringLiteral("00:").repeated(30) + QStringLiteral("02");

CertificateSummary summary(const QString& fingerprint)
{
    CertificateSummary s;
    s.subject = QStringLiteral("CN=test");
    s.fingerprint = fingerprint;
    s.publicKeySHA256 = QStringLiteral("key");
    return s;
}

// Answers every question with `answer` and records what was asked.
struct Asker {
    bool answer = true;
    QList<CertificateQuestion> asked;
    CertificateAsk function()
    {
        return [this](const CertificateQuestion& q) {
            asked.append(q);
            return answer;
        };
    }
};

} // namespace

TEST(TrustedCertificates, ParsesLenientlyAndWritesSorted)
{
    const TrustedCertificates parsed(QStringLiteral(
        "# trusted\n\nlonely\r\nbeta:21 X1 extra\u2028  alpha:990   X2  \r\nalpha:21 old\nalpha:21 X3\n#c:1 X"));
    EXPECT_EQ(parsed.fingerprints,
        (QMap<QString, QString> {{"beta:21", "X1"}, {"alpha:990", "X2"}, {"alpha:21", "X3"}}));
    EXPECT_EQ(parsed.text(), QStringLiteral("alpha:21 X3\nalpha:990 X2\nbeta:21 X1\n"));
    EXPECT_EQ(TrustedCertificates(QStringLiteral("h:8443 A\nh:990 B\n")).text(), QStringLiteral("h:8443 A\nh:990 B\n"));
    EXPECT_EQ(TrustedCertificates().text(), QString());

    EXPECT_EQ(TrustedCertificates::serverID(QStringLiteral("FTPHost"), 990), QStringLiteral("ftphost:990"));
    EXPECT_EQ(TrustedCertificates::serverID(QStringLiteral("::1"), 21), QStringLiteral("::1:21"));

    TrustedCertificates store;
    store.trust(QStringLiteral("Host"), 21, fpA);
    using S = TrustedCertificates::Status;
    EXPECT_EQ(store.status(QStringLiteral("host"), 21, fpA), S::trusted);
    EXPECT_EQ(store.status(QStringLiteral("HOST"), 21, fpB), S::changed);
    EXPECT_EQ(store.status(QStringLiteral("host"), 990, fpA), S::unknown);
    EXPECT_EQ(store.status(QStringLiteral("host"), 21, fpA.toLower()), S::changed);
}

TEST(TrustedCertificatesFile, AsksRemembersAndPinsPerHostAndPort)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("new/folder/trusted_certificates"));
    TrustedCertificatesFile file(path);
    EXPECT_TRUE(file.load().fingerprints.isEmpty());

    Asker asker;
    EXPECT_TRUE(file.verify(QStringLiteral("FTP.Example"), 21, summary(fpA), QStringLiteral("self-signed"), asker.function()));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked[0], (CertificateQuestion {"FTP.Example", 21, summary(fpA), "self-signed", false}));
    EXPECT_EQ(dir.read(QStringLiteral("new/folder/trusted_certificates")), "ftp.example:21 " + fpA.toUtf8() + "\n");

    // Same certificate, other letter case: no question.
    EXPECT_TRUE(file.verify(QStringLiteral("ftp.EXAMPLE"), 21, summary(fpA), {}, asker.function()));
    EXPECT_EQ(asker.asked.size(), 1);

    // Other port: asked as new.
    asker.answer = false;
    EXPECT_FALSE(file.verify(QStringLiteral("ftp.example"), 990, summary(fpA), {}, asker.function()));
    EXPECT_FALSE(asker.asked.last().changed);

    // Changed certificate: refused leaves the file, trusted replaces the line.
    EXPECT_FALSE(file.verify(QStringLiteral("ftp.example"), 21, summary(fpB), QStringLiteral("r"), asker.function()));
    EXPECT_TRUE(asker.asked.last().changed);
    EXPECT_EQ(dir.read(QStringLiteral("new/folder/trusted_certificates")), "ftp.example:21 " + fpA.toUtf8() + "\n");
    asker.answer = true;
    EXPECT_TRUE(file.verify(QStringLiteral("ftp.example"), 21, summary(fpB), QStringLiteral("r"), asker.function()));
    EXPECT_EQ(dir.read(QStringLiteral("new/folder/trusted_certificates")), "ftp.example:21 " + fpB.toUtf8() + "\n");
    EXPECT_EQ(asker.asked.size(), 4);
}

TEST(TrustedCertificatesFile, RewritesWholeAndKeepsEntriesWrittenDuringTheQuestion)
{
    TempDir dir;
    const QString path = dir.write(QStringLiteral("tc"), "# trusted\n\nbeta:21 X\nalpha:21 Y Z\nalpha:21 W\n");
    TrustedCertificatesFile file(path);
    const bool trusted = file.verify(QStringLiteral("gamma"), 990, summary(fpA), {}, [&](const CertificateQuestion&) {
        // Another instance trusts a server while this question is open.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::Append));
        f.write("delta:21 V\n");
        return true;
    });
    EXPECT_TRUE(trusted);
    EXPECT_EQ(dir.read(QStringLiteral("tc")), "alpha:21 W\nbeta:21 X\ndelta:21 V\ngamma:990 " + fpA.toUtf8() + "\n");

    // A non-UTF-8 file counts as empty, also when only a sequence at its end is cut off.
    for (const QByteArray& tail : {QByteArray("\xff\n"), QByteArray("\xe2\x82")}) {
        const QString bad = dir.write(QStringLiteral("bad"), "h:21 " + fpA.toUtf8() + "\n" + tail);
        EXPECT_TRUE(TrustedCertificatesFile(bad).load().fingerprints.isEmpty()) << tail.toHex().constData();
        Asker asker;
        EXPECT_TRUE(TrustedCertificatesFile(bad).verify(QStringLiteral("h"), 21, summary(fpA), {}, asker.function()));
        EXPECT_EQ(asker.asked.size(), 1) << tail.toHex().constData();
    }
}

TEST(TrustedCertificatesFile, ConcurrentQuestionsDoNotBlockEachOtherAndLastAnswerWins)
{
    TempDir dir;
    TrustedCertificatesFile file(dir.file(QStringLiteral("tc")));
    std::latch bothAsked(2);
    std::atomic<int> order {0};
    auto askThenTrust = [&](int turn) {
        return [&, turn](const CertificateQuestion&) {
            bothAsked.count_down();
            bothAsked.wait();
            while (order.load() != turn)
                std::this_thread::yield();
            return true;
        };
    };
    std::thread first([&] {
        EXPECT_TRUE(file.verify(QStringLiteral("h"), 21, summary(fpA), {}, askThenTrust(0)));
        order = 1;
    });
    std::thread second([&] { EXPECT_TRUE(file.verify(QStringLiteral("h"), 21, summary(fpB), {}, askThenTrust(1))); });
    first.join();
    second.join();
    EXPECT_EQ(dir.read(QStringLiteral("tc")), "h:21 " + fpB.toUtf8() + "\n");
}

TEST(TrustedCertificatesFile, FailedWriteStillTrustsThisConnection)
{
    TempDir dir;
    const QString folder = dir.mkdir(QStringLiteral("ro"));
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
    // Root writes anyway; then the file in a missing folder below a file does the job.
    const QString path = ::geteuid() == 0 ? dir.write(QStringLiteral("plain"), "x") + QStringLiteral("/tc")
                                          : folder + QStringLiteral("/tc");
    Asker asker;
    TrustedCertificatesFile file(path);
    EXPECT_TRUE(file.verify(QStringLiteral("h"), 21, summary(fpA), {}, asker.function()));
    EXPECT_TRUE(file.verify(QStringLiteral("h"), 21, summary(fpA), {}, asker.function()));
    EXPECT_EQ(asker.asked.size(), 2);
    ::chmod(folder.toLocal8Bit().constData(), 0755);
}
