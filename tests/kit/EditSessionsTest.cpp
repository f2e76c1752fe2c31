#include "kit/InMemoryFileSystem.h"
#include "support/EditSessionsSuite.h"

namespace edit_suite {
namespace {

class InMemorySide : public ServerSide {
public:
    RemoteFileSystemPtr connection() override { return m_server; }
    QString folder() override { return QStringLiteral("/home/u"); }
    void put(const QString& path, const QByteArray& data, const QDateTime& modified) override
    {
        m_server->addFile(path, data, modified);
    }
    void remove(const QString& path) override { m_server->removeFile(path); }
    void makeFolder(const QString& path) override { m_server->addDirectory(path, when); }
    QByteArray contents(const QString& path) override { return m_server->contents(path).value_or("<missing>"); }

private:
    std::shared_ptr<InMemoryFileSystem> m_server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
};

// A server that calls every path a file, even one made only of dots.
class EverythingIsAFile : public InMemoryFileSystem {
public:
    EverythingIsAFile()
        : InMemoryFileSystem(QStringLiteral("/"))
    {
    }
    std::optional<FileEntry> stat(const QString& path, std::stop_token) override
    {
        return FileEntry {QStringLiteral("x"), path, FileEntry::Kind::file, 1, when, 0644};
    }
};

TEST(EditSessions, APathWithoutANameOfItsOwnIsNoFile)
{
    TempDir dir;
    TransferQueue queue;
    EditSessions sessions(&queue, dir.file(QStringLiteral("edit")), debounce);
    const QUuid site = QUuid::createUuid();
    // Its working copy would be the site's folder itself.
    EXPECT_THROW(runTask(sessions.edit(QStringLiteral("/./.."), site, std::make_shared<EverythingIsAFile>())),
        FileSystemError);
    EXPECT_TRUE(queue.records().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(InMemory, EditSessionsSuite,
    ::testing::Values(Backend {"InMemory", {}, [] { return std::unique_ptr<ServerSide>(new InMemorySide); }}),
    backendName);

} // namespace
} // namespace edit_suite
