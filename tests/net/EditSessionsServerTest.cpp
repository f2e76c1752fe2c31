/*
 * Runs the shared edit-session suite over SFTP, against a ServerSide that connects through the
 * test sshd but prepares and checks files directly on disk. The suite receives a factory, so every
 * call of it builds a new SFTPSide with its own connection and folder.
 */
#include "SSHTestSupport.h"
#include "support/EditSessionsSuite.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace edit_suite {
namespace {

// The test sshd serves the local disk, so the test reaches the server's files directly.
class SFTPSide : public ServerSide {
public:
    RemoteFileSystemPtr connection() override { return m_connection.connect(); }
    QString folder() override { return m_folder; }
    void put(const QString& path, const QByteArray& data, const QDateTime& modified) override
    {
        writeFile(path, data);
        ::chown(QFile::encodeName(path).constData(), harness::testUser().uid, harness::testUser().gid);
        // Set last, since writing the data moves the modification time to now. Whole seconds only:
        // 12:00:00.700 becomes 12:00:00.
        const timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
        utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    void remove(const QString& path) override { QFile::remove(path); }
    void makeFolder(const QString& path) override { harness::makeUserFolder(path); }
    QByteArray contents(const QString& path) override
    {
        // The marker tells a missing file from an empty one.
        return QFile::exists(path) ? readFile(path) : QByteArray("<missing>");
    }

private:
    SSHTestConnection m_connection;
    QString m_folder = harness::SSHServer::freshFolder(QStringLiteral("edit"));
};

void requireSSHD()
{
    VELMORA_REQUIRE_SSHD();
}

INSTANTIATE_TEST_SUITE_P(SFTP, EditSessionsSuite,
    ::testing::Values(Backend {"SFTP", requireSSHD, [] { return std::unique_ptr<ServerSide>(new SFTPSide); }}),
    backendName);

} // namespace
} // namespace edit_suite
