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

// A logout, a kill or a crash left working copies: the next start keeps them
// aside, unless another run is still using them.
TEST(EditSessions, AStartKeepsWhatAnEarlierRunLeftWithoutReplacingAnything)
{
    TempDir dir;
    TransferQueue queue;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    const QString site = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString folder = site + QStringLiteral("/home/u/");
    dir.write(QStringLiteral("edit/") + folder + QStringLiteral("a.txt"), "left a");
    dir.write(QStringLiteral("edit/") + folder + QStringLiteral("deep/b.txt"), "left b");
    dir.write(QStringLiteral("unsent/") + folder + QStringLiteral("a.txt"), "kept before");
    const auto kept = [&](const QString& name) { return contents(unsent + QLatin1Char('/') + folder + name); };

    auto first = std::make_unique<EditSessions>(&queue, root, debounce);
    first->setUnsentFolder(unsent);
    EXPECT_EQ(first->keepLeftovers(), unsent);
    EXPECT_EQ(kept(QStringLiteral("a.txt")), "kept before");
    EXPECT_EQ(kept(QStringLiteral("a 2.txt")), "left a");
    EXPECT_EQ(kept(QStringLiteral("deep/b.txt")), "left b");
    EXPECT_FALSE(QFileInfo::exists(root));

    // While the first run lives, its copies are neither taken nor removed by another.
    const QString live = dir.write(QStringLiteral("edit/") + folder + QStringLiteral("c.txt"), "live");
    auto second = std::make_unique<EditSessions>(&queue, root, debounce);
    second->setUnsentFolder(unsent);
    EXPECT_EQ(second->keepLeftovers(), std::nullopt);
    EXPECT_EQ(second->stopAll(), std::nullopt);
    EXPECT_EQ(contents(live), "live");

    // Both gone without stopping: the next start keeps the copy.
    first.reset();
    second.reset();
    EditSessions third(&queue, root, debounce);
    third.setUnsentFolder(unsent);
    EXPECT_EQ(third.keepLeftovers(), unsent);
    EXPECT_EQ(kept(QStringLiteral("c.txt")), "live");
    EXPECT_FALSE(QFileInfo::exists(root));
}

INSTANTIATE_TEST_SUITE_P(InMemory, EditSessionsSuite,
    ::testing::Values(Backend {"InMemory", {}, [] { return std::unique_ptr<ServerSide>(new InMemorySide); }}),
    backendName);

} // namespace
} // namespace edit_suite
