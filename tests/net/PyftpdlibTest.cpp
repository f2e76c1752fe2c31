// The FTP file system against pyftpdlib 1.5.7, plain and with explicit TLS.

#include "net/FTPFileSystem.h"

#include "kit/CertificateSummary.h"
#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "net/support/ErrorText.h"
#include "net/support/Pyftpd.h"
#include "net/support/ServerHarness.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace harness;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FTPFileSystem::Options optionsFor(const Pyftpd& server, Pyftpd::Mode mode)
{
    FTPFileSystem::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.user = testUser().name;
    o.password = testUser().password;
    if (mode == Pyftpd::Mode::explicitTLS) {
        o.security = FTPFileSystem::Security::explicitTLS;
        o.pinnedKey = QStringLiteral("sha256//")
            + CertificateSummary::fromDER(selfSignedCertificate().der)->publicKeySHA256;
    }
    return o;
}

QStringList names(const QList<FileEntry>& entries)
{
    QStringList found;
    for (const FileEntry& entry : entries)
        found.append(entry.name);
    found.sort();
    return found;
}

} // namespace

// pyftpdlib drops a data connection on which the client speaks before the
// server has read its transfer command, and libcurl 7.88 begins the TLS
// handshake at once: listings and transfers failed ("Invalid argument.",
// "Bad PASV/EPSV response: 200") or worked by chance. Once the server has
// shown it, the handshake waits for the command's answer, as in lftp.
TEST(Pyftpdlib, ExplicitTLSListsAndMovesFilesWhole)
{
    VELMORA_REQUIRE_PYFTPD();
    Pyftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("tls"), Pyftpd::Mode::explicitTLS)) << server.error().toStdString();
    FTPFileSystem fs(optionsFor(server, Pyftpd::Mode::explicitTLS));
    TempDir temp;
    const QByteArray big = randomBytes(20 * 1024 * 1024, 3);
    const QString local = temp.write(QStringLiteral("big.bin"), big);

    ASSERT_EQ(errorOf([&] { fs.upload(local, QStringLiteral("/big.bin"), 0, {}); }), "<no error>")
        << server.log().right(3000).toStdString();
    EXPECT_TRUE(readFile(server.dataRoot() + QStringLiteral("/big.bin")) == big);
    const QString back = temp.file(QStringLiteral("back.bin"));
    ASSERT_EQ(errorOf([&] { fs.download(QStringLiteral("/big.bin"), back, 0, {}); }), "<no error>");
    EXPECT_TRUE(readFile(back) == big);

    // A folder job: a data connection a file, each held until its command is answered.
    QStringList sent;
    for (int i = 0; i < 12; ++i) {
        sent.append(QStringLiteral("f%1.txt").arg(i));
        temp.write(QStringLiteral("up/") + sent.last(), randomBytes(1000 + i, quint32(i)));
    }
    sent.sort();
    TransferJob job;
    job.direction = TransferDirection::upload;
    job.source = temp.file(QStringLiteral("up"));
    job.destination = QStringLiteral("/up");
    job.isDirectory = true;
    TransferProgress progress;
    ASSERT_EQ(errorOf([&] { TreeCopier::run(job, std::shared_ptr<RemoteFileSystem>(&fs, [](auto*) { }), progress, {}, 2); }),
        "<no error>");
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(names(fs.list(QStringLiteral("/up"))), sent);
}
