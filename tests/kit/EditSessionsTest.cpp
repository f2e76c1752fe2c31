#include "kit/InMemoryFileSystem.h"
#include "kit/TransferQueue.h"
#include "support/EditSessionsSuite.h"
#include "support/FreshProcess.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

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

// Each copy opens in an editor that started.
void withEditor(EditSessions& sessions)
{
    sessions.open = [](const QString&) { return true; };
}

// "/home/u/<name>.txt"
QString remote(const char* name)
{
    return QStringLiteral("/home/u/%1.txt").arg(QLatin1String(name));
}

QStringList sorted(QStringList paths)
{
    paths.sort();
    return paths;
}

// An earlier version kept its working copies right in the root: the next start
// keeps them whole, unless a run is still using the root.
TEST(EditSessions, AStartKeepsWhatAnEarlierVersionLeftWithoutReplacingAnything)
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
    const auto kept = [&](const QString& name) { return unsent + QLatin1Char('/') + folder + name; };

    auto first = std::make_unique<EditSessions>(&queue, root, debounce);
    first->setUnsentFolder(unsent);
    EXPECT_EQ(sorted(runTask(first->keepLeftovers())), QStringList({kept(QStringLiteral("a 2.txt")), kept(QStringLiteral("deep/b.txt"))}));
    EXPECT_EQ(contents(kept(QStringLiteral("a.txt"))), "kept before");
    EXPECT_EQ(contents(kept(QStringLiteral("a 2.txt"))), "left a");
    EXPECT_EQ(contents(kept(QStringLiteral("deep/b.txt"))), "left b");
    EXPECT_FALSE(QFileInfo::exists(root));

    // While the first run lives, what stands there is neither taken nor removed by another.
    const QString live = dir.write(QStringLiteral("edit/") + folder + QStringLiteral("c.txt"), "live");
    auto second = std::make_unique<EditSessions>(&queue, root, debounce);
    second->setUnsentFolder(unsent);
    EXPECT_TRUE(runTask(second->keepLeftovers()).isEmpty());
    EXPECT_TRUE(second->stopAll().isEmpty());
    EXPECT_EQ(contents(live), "live");

    // Both gone without stopping: the next start keeps the copy.
    first.reset();
    second.reset();
    EditSessions third(&queue, root, debounce);
    third.setUnsentFolder(unsent);
    EXPECT_EQ(runTask(third.keepLeftovers()), QStringList {kept(QStringLiteral("c.txt"))});
    EXPECT_EQ(contents(kept(QStringLiteral("c.txt"))), "live");
    EXPECT_FALSE(QFileInfo::exists(root));
}

// A run that ended without quitting (a kill, a crash) left its folder and
// records: the next start keeps only the copies whose changes the server may
// lack, and removes the rest.
TEST(EditSessions, AStartKeepsOnlyTheCopiesWhoseChangesTheServerMayLack)
{
    TempDir dir;
    TransferQueue queue;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    auto memory = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
    for (const char* name : {"opened", "sent", "refused", "sending", "downloading", "saved"})
        memory->addFile(remote(name), "server", when);
    auto server = std::make_shared<HeldServer>(memory);
    const QUuid site = QUuid::createUuid();
    auto run = std::make_unique<EditSessions>(&queue, root, debounce);
    run->setUnsentFolder(unsent);
    EXPECT_TRUE(runTask(run->keepLeftovers()).isEmpty());
    const auto copy = [&](const char* name) { return EditRules::localURL(run->folder(), site, remote(name)); };
    const auto edit = [&](const char* name) { runTask(run->edit(remote(name), site, server)); };
    const auto lastRow = [&](State state) {
        return waitUntil([&] { return queue.records().last().state == state && run->isIdle(); });
    };

    edit("opened");
    edit("sent");
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("sent"), "sent"));
    ASSERT_TRUE(waitUntil([&] { return memory->contents(remote("sent")) == "sent"; }));
    ASSERT_TRUE(lastRow(State::done));
    edit("refused");
    server->refuseUploads(true);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("refused"), "refused"));
    ASSERT_TRUE(lastRow(State::failed));
    server->refuseUploads(false);
    edit("sending");
    server->hold(TransferDirection::upload);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("sending"), "sending"));
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    edit("saved");
    // A download on its way, part of it written.
    server->hold(TransferDirection::download);
    auto downloading = run->edit(remote("downloading"), site, server);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 2; }));
    dir.write(copy("downloading").mid(dir.path().size() + 1), "ser");
    // Inside the quiet period: no event is handled before the kill.
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("saved"), "saved"));

    const QString folder = run->folder();
    run.reset();
    EditSessions next(&queue, root, debounce);
    next.setUnsentFolder(unsent);
    const auto kept = [&](const char* name) { return EditRules::localURL(unsent, site, remote(name)); };
    EXPECT_EQ(sorted(runTask(next.keepLeftovers())), QStringList({kept("refused"), kept("saved"), kept("sending")}));
    for (const char* name : {"refused", "saved", "sending"})
        EXPECT_EQ(contents(kept(name)), name);
    for (const char* name : {"opened", "sent", "downloading"})
        EXPECT_FALSE(QFileInfo::exists(kept(name))) << name;
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral(".lock")));
    EXPECT_FALSE(QFileInfo::exists(root));
    EditSessions again(&queue, root, debounce);
    again.setUnsentFolder(unsent);
    EXPECT_TRUE(runTask(again.keepLeftovers()).isEmpty());

    for (const TransferRecord& row : queue.records())
        queue.cancel(row.id);
    server->release();
    runTask(std::move(downloading));
    EXPECT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    // The killed run's upload looks at its row every 50 ms: let it see the
    // cancel and end, so that nothing is left suspended when the test exits.
    QElapsedTimer drain;
    drain.start();
    waitUntil([&] { return drain.elapsed() >= 200; });
}

// Each run keeps its copies in a folder of its own: a run that quits leaves
// another's, whether that run still lives or was killed.
// A look at the leftovers that outlives its run closes only what it opened:
// the run's lock, closed with the run, may by then be another file's number.
TEST(EditSessions, ALookThatOutlivesItsRunClosesNothingOfAnother)
{
    TempDir dir;
    TransferQueue queue;
    const QString root = dir.file(QStringLiteral("edit"));
    auto run = std::make_unique<EditSessions>(&queue, root, debounce);
    run->setUnsentFolder(dir.file(QStringLiteral("unsent")));
    EXPECT_TRUE(runTask(run->keepLeftovers()).isEmpty());
    int lock = -1;
    for (QDirIterator it(QStringLiteral("/proc/self/fd")); it.hasNext();) {
        const QFileInfo fd(it.next());
        if (fd.symLinkTarget() == root + QStringLiteral(".lock"))
            lock = fd.fileName().toInt();
    }
    ASSERT_GE(lock, 0);
    auto again = run->keepLeftovers();
    run.reset();
    // Another file takes the number the run let go.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (other != lock) {
        ASSERT_EQ(::dup2(other, lock), lock);
        ::close(other);
    }
    runTask(std::move(again));
    EXPECT_NE(::fcntl(lock, F_GETFD), -1);
    ::close(lock);
}

TEST(EditSessions, ARunThatQuitsLeavesTheCopiesOfOtherRuns)
{
    TempDir dir;
    TransferQueue queue;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
    server->addFile(QStringLiteral("/home/u/a.txt"), "a", when);
    server->addFile(QStringLiteral("/home/u/b.txt"), "b", when);
    const QUuid site = QUuid::createUuid();
    const auto start = [&](std::chrono::milliseconds quiet) {
        auto run = std::make_unique<EditSessions>(&queue, root, quiet);
        run->setUnsentFolder(unsent);
        withEditor(*run);
        return run;
    };
    auto quitting = start(debounce);
    auto killed = start(std::chrono::hours(1));
    EXPECT_TRUE(runTask(quitting->keepLeftovers()).isEmpty());
    EXPECT_TRUE(runTask(killed->keepLeftovers()).isEmpty());
    runTask(quitting->edit(QStringLiteral("/home/u/a.txt"), site, server));
    runTask(killed->edit(QStringLiteral("/home/u/b.txt"), site, server));
    const QString copy = killed->workingCopies().value(0);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy, "unsent b"));

    EXPECT_TRUE(runTask(start(debounce)->keepLeftovers()).isEmpty());
    EXPECT_EQ(contents(copy), "unsent b");
    killed.reset();
    EXPECT_TRUE(quitting->stopAll().isEmpty());
    EXPECT_EQ(contents(copy), "unsent b");

    const QString kept = EditRules::localURL(unsent, site, QStringLiteral("/home/u/b.txt"));
    quitting.reset();
    EXPECT_EQ(runTask(start(debounce)->keepLeftovers()), QStringList {kept});
    EXPECT_EQ(contents(kept), "unsent b");
    EXPECT_FALSE(QFileInfo::exists(root));
}

// What an editor may still hold outlives its session: a save there after a
// disconnect or a quit lands in a file, which an edit of the same file or the
// next start keeps aside and names; what a quit kept aside is named by the
// next start, once.
TEST(EditSessions, LaterSavesOfEndedSessionsAreKeptAndNamed)
{
    TempDir dir;
    TransferQueue queue;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
    for (const char* name : {"a", "b", "c", "d"})
        server->addFile(remote(name), name, when);
    const QUuid site = QUuid::createUuid();
    const auto kept = [&](const char* name) { return EditRules::localURL(unsent, site, remote(name)); };
    const auto start = [&] {
        auto run = std::make_unique<EditSessions>(&queue, root, std::chrono::hours(1));
        run->setUnsentFolder(unsent);
        withEditor(*run);
        return run;
    };
    auto run = start();
    EXPECT_TRUE(runTask(run->keepLeftovers()).isEmpty());
    QStringList movedAside;
    run->movedAside = [&](const QStringList& paths) { movedAside += paths; };
    const auto copy = [&](const char* name) { return EditRules::localURL(run->folder(), site, remote(name)); };
    for (const char* name : {"a", "b", "c"})
        runTask(run->edit(remote(name), site, server));

    // Disconnected: every copy stays; later saves land, and nothing is sent.
    EXPECT_TRUE(run->stop(site).isEmpty());
    ASSERT_TRUE(saves::save(saves::Style::renameOver, copy("a"), "later a"));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("b"), "later b"));
    // Edited again in this run: the later save goes aside first, named.
    runTask(run->edit(remote("a"), site, server));
    EXPECT_EQ(movedAside, QStringList {kept("a")});
    EXPECT_EQ(contents(kept("a")), "later a");
    EXPECT_EQ(contents(copy("a")), "a");
    // An unchanged copy is fetched again without a word.
    runTask(run->edit(remote("c"), site, server));
    EXPECT_EQ(movedAside.size(), 1);

    // Quitting with an unsent change: kept aside now, and its place stays for the editor.
    runTask(run->edit(remote("d"), site, server));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copy("d"), "unsent d"));
    EXPECT_EQ(run->stopAll(), QStringList {kept("d")});
    ASSERT_TRUE(saves::save(saves::Style::renameOver, copy("d"), "later d"));
    for (const TransferRecord& row : queue.records())
        EXPECT_EQ(row.job.direction, TransferDirection::download);
    run.reset();

    auto next = start();
    EXPECT_EQ(sorted(runTask(next->keepLeftovers())),
        sorted({kept("b"), kept("d"), EditRules::localURL(unsent, site, QStringLiteral("/home/u/d 2.txt"))}));
    EXPECT_EQ(contents(kept("b")), "later b");
    EXPECT_EQ(contents(kept("d")), "unsent d");
    EXPECT_EQ(contents(EditRules::localURL(unsent, site, QStringLiteral("/home/u/d 2.txt"))), "later d");
    EXPECT_FALSE(QFileInfo::exists(kept("c")));
    next.reset();
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(runTask(start()->keepLeftovers()).isEmpty());
}

// Two processes meet at a barrier in a shared file, for as many rounds as they like.
class SharedBarrier {
public:
    // Made by the parent for two parties; opened by each child.
    explicit SharedBarrier(const QString& path, bool make = false)
    {
        const int file = ::open(QFile::encodeName(path).constData(), O_RDWR | (make ? O_CREAT : 0), 0600);
        if (file < 0 || (make && ::ftruncate(file, sizeof(pthread_barrier_t)) != 0))
            return;
        void* shared = ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        ::close(file);
        if (shared == MAP_FAILED)
            return;
        m_barrier = static_cast<pthread_barrier_t*>(shared);
        if (make) {
            pthread_barrierattr_t attributes;
            pthread_barrierattr_init(&attributes);
            pthread_barrierattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
            pthread_barrier_init(m_barrier, &attributes, 2);
            pthread_barrierattr_destroy(&attributes);
        }
    }
    ~SharedBarrier()
    {
        if (m_barrier)
            ::munmap(m_barrier, sizeof(pthread_barrier_t));
    }
    SharedBarrier(const SharedBarrier&) = delete;
    SharedBarrier& operator=(const SharedBarrier&) = delete;

    bool isReady() const { return m_barrier != nullptr; }
    void wait() { pthread_barrier_wait(m_barrier); }

private:
    pthread_barrier_t* m_barrier = nullptr;
};

constexpr int quittingRounds = 20;

QString quittingCopy(int run, int round)
{
    return QStringLiteral("/home/u/run %1 round %2.txt").arg(run).arg(round);
}

// One of the two runs: each round it starts, edits two files, changes one
// (too recently to have sent it) and quits when the other does.
void runAndQuitWithTheOther()
{
    const int run = qEnvironmentVariableIntValue("VELMORA_EDIT_RUN");
    const QUuid site = QUuid::fromString(qEnvironmentVariable("VELMORA_EDIT_SITE"));
    SharedBarrier barrier(qEnvironmentVariable("VELMORA_EDIT_BARRIER"));
    ASSERT_TRUE(barrier.isReady());
    TransferQueue queue;
    for (int round = 0; round < quittingRounds; ++round) {
        auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
        server->addFile(quittingCopy(run, round), "server", when);
        server->addFile(QStringLiteral("/home/u/sent %1.txt").arg(run), "server", when);
        EditSessions sessions(&queue, qEnvironmentVariable("VELMORA_EDIT_ROOT"), std::chrono::hours(1));
        sessions.setUnsentFolder(qEnvironmentVariable("VELMORA_EDIT_UNSENT"));
        withEditor(sessions);
        runTask(sessions.keepLeftovers());
        runTask(sessions.edit(quittingCopy(run, round), site, server));
        runTask(sessions.edit(QStringLiteral("/home/u/sent %1.txt").arg(run), site, server));
        ASSERT_EQ(sessions.workingCopies().size(), 2);
        ASSERT_TRUE(saves::save(saves::Style::inPlace, sessions.workingCopies().at(0), quittingCopy(run, round).toUtf8()));
        barrier.wait();
        sessions.stopAll();
        // Both have quit before either starts again.
        barrier.wait();
    }
}

// A logout ends every run at once: each moves its own unsent copies aside,
// and none removes another's.
TEST(EditSessions, TwoRunsQuittingAtOnceLoseNothingOfEachOther)
{
    if (qEnvironmentVariableIsSet("VELMORA_EDIT_RUN")) {
        runAndQuitWithTheOther();
        return;
    }
    TempDir dir;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    const QUuid site = QUuid::createUuid();
    SharedBarrier barrier(dir.file(QStringLiteral("barrier")), true);
    ASSERT_TRUE(barrier.isReady());
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int run = 1; run <= 2; ++run) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_EDIT_RUN"), QString::number(run));
        environment.insert(QStringLiteral("VELMORA_EDIT_SITE"), site.toString());
        environment.insert(QStringLiteral("VELMORA_EDIT_ROOT"), root);
        environment.insert(QStringLiteral("VELMORA_EDIT_UNSENT"), unsent);
        environment.insert(QStringLiteral("VELMORA_EDIT_BARRIER"), dir.file(QStringLiteral("barrier")));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
        runs.push_back(std::move(process));
    }
    for (const auto& process : runs) {
        EXPECT_TRUE(process->waitForFinished(240'000));
        const QString output = QString::fromUtf8(process->readAll());
        EXPECT_EQ(process->exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    }

    QStringList kept;
    for (QDirIterator it(unsent, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        kept.append(it.next());
    QStringList expected;
    for (int run = 1; run <= 2; ++run) {
        for (int round = 0; round < quittingRounds; ++round) {
            expected.append(EditRules::localURL(unsent, site, quittingCopy(run, round)));
            EXPECT_EQ(contents(expected.last()), quittingCopy(run, round).toUtf8());
        }
    }
    EXPECT_EQ(sorted(kept), sorted(expected));
    // The last round's copies an editor may hold are left for the next start.
    EditSessions next(nullptr, root, debounce);
    next.setUnsentFolder(unsent);
    const QStringList last = {EditRules::localURL(unsent, site, quittingCopy(1, quittingRounds - 1)),
        EditRules::localURL(unsent, site, quittingCopy(2, quittingRounds - 1))};
    EXPECT_EQ(sorted(runTask(next.keepLeftovers())), last);
    EXPECT_FALSE(QFileInfo::exists(root));
}

// The records of sent copies say what a later start may remove: each new
// version reaches the disk before it takes the old one's name, so a power
// cut never leaves an empty record of unsent edits. Seen in the system calls.
TEST(EditSessions, TheRecordsAreOnTheDiskBeforeTheyReplaceTheOld)
{
    TempDir dir;
    const QString trace = dir.file(QStringLiteral("trace"));
    if (!isFreshProcess()) {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "needs strace";
            GTEST_SKIP() << "needs strace";
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_EDIT_ROOT"), dir.file(QStringLiteral("edit")));
        // The leak checker cannot run under a tracer; a sanitizer build would fail here on its own error.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        runInFreshProcess(environment,
            {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                QStringLiteral("trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat")});
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Every record's version, put in its place by a rename or a link, has
        // a sync of its own before it.
        const QRegularExpression placed(QStringLiteral("(rename|renameat2?|link|linkat)\\(.*\"[^\"]*/sent\"[,)]"));
        const QRegularExpression synced(QStringLiteral("\\b(fsync|fdatasync)\\("));
        int placements = 0;
        bool syncedSince = false;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("= -1")))
                continue;
            if (synced.match(line).hasMatch())
                syncedSince = true;
            if (placed.match(line).hasMatch()) {
                ++placements;
                EXPECT_TRUE(syncedSince) << line.toStdString();
                syncedSince = false;
            }
        }
        // An edit records the download, then the opened copy; a second edit twice more.
        EXPECT_GE(placements, 4);
        return;
    }
    TransferQueue queue;
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/u"));
    server->addFile(QStringLiteral("/home/u/a.txt"), "a", when);
    server->addFile(QStringLiteral("/home/u/b.txt"), "b", when);
    EditSessions sessions(&queue, qEnvironmentVariable("VELMORA_EDIT_ROOT"), debounce);
    withEditor(sessions);
    const QUuid site = QUuid::createUuid();
    runTask(sessions.edit(QStringLiteral("/home/u/a.txt"), site, server));
    runTask(sessions.edit(QStringLiteral("/home/u/b.txt"), site, server));
    EXPECT_EQ(sessions.workingCopies().size(), 2);
    sessions.stopAll();
}

INSTANTIATE_TEST_SUITE_P(InMemory, EditSessionsSuite,
    ::testing::Values(Backend {"InMemory", {}, [] { return std::unique_ptr<ServerSide>(new InMemorySide); }}),
    backendName);

} // namespace
} // namespace edit_suite
