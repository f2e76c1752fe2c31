/*
 * Checks how SyncScanner turns a folder of a file system into a SyncTree, and how makeFolders
 * creates missing folders. Most tests run against in-memory servers derived from
 * InMemoryFileSystem: one records its calls in order and can misbehave on request, another holds
 * listings back until several overlap. The recorded calls matter as much as the result, since they
 * show what was not listed or not created. One test also walks a real folder on disk, so that
 * links are handled alike there.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/LocalFileSystem.h"
#include "kit/SyncScanner.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// An in-memory server that records its calls in order and can fail a listing
// or slip an extra entry into one.
class RecordingFileSystem : public InMemoryFileSystem {
public:
    RecordingFileSystem()
        : InMemoryFileSystem(QStringLiteral("/"))
    {
    }

    QStringList calls;
    QSet<QString> failing;
    // Keyed, like failing, by the path exactly as the scanner passes it, trailing slash included.
    QHash<QString, FileEntry> extra;

    // The call is recorded before it can fail, so a refused listing shows up in calls too.
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        calls << "list " + path;
        if (failing.contains(path))
            throw FileSystemError("No access to " + path + ".");
        // A scan of "/data/" asks for that very path. The slash is removed only for the lookup in
        // the base class, and stopping at one character keeps "/" itself.
        QString plain = path;
        while (plain.size() > 1 && plain.endsWith('/'))
            plain.chop(1);
        QList<FileEntry> entries = InMemoryFileSystem::list(plain, stop);
        if (extra.contains(path))
            entries.append(extra.value(path));
        return entries;
    }
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override
    {
        calls << "stat " + path;
        return InMemoryFileSystem::stat(path, stop);
    }
    void makeDirectory(const QString& path, std::stop_token stop = {}) override
    {
        calls << "mkdir " + path;
        InMemoryFileSystem::makeDirectory(path, stop);
    }
};

// The entries are held in a hash without a fixed order, so the keys are sorted to make them
// comparable.
QStringList keys(const SyncTree& tree)
{
    QStringList k = tree.entries.keys();
    k.sort();
    return k;
}

// Keeps the order of the calls and cuts the five characters of "list " off each, leaving the path.
QStringList listed(const RecordingFileSystem& fs)
{
    QStringList out;
    for (const QString& call : fs.calls)
        if (call.startsWith("list "))
            out << call.mid(5);
    return out;
}

// The marker text tells a call that succeeded from one that failed with an empty description.
// Exceptions of other types pass through and fail the test.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const DescribedError& e) {
        return e.description();
    }
    return "<no failure>";
}

} // namespace

TEST(SyncScanner, WalksTheTreeDepthFirstFromAStack)
{
    RecordingFileSystem fs;
    fs.addDirectory("/remote", when);
    fs.addDirectory("/remote/site", when);
    fs.addFile("/remote/site/a.txt", "aa", when);
    fs.addDirectory("/remote/site/sub", when);
    fs.addFile("/remote/site/sub/b.txt", "b", when);
    const SyncTree tree = SyncScanner::scan("/remote/site", fs, {});
    EXPECT_EQ(keys(tree), (QStringList {"a.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(tree.entries.value("sub").kind, FileEntry::Kind::directory);
    EXPECT_EQ(tree.entries.value("sub/b.txt").path, "/remote/site/sub/b.txt") << "the entry as listed";
    EXPECT_EQ(tree.entries.value("a.txt").size, 2);
    EXPECT_EQ(listed(fs), (QStringList {"/remote/site", "/remote/site/sub"}));

    // The folder found last is listed next; a listing of a/… comes before b.
    RecordingFileSystem order;
    // Listing /d puts a, b and c on the stack. c is taken first, then b, then a, whose own x is
    // pushed and listed last.
    for (const char* path : {"/d", "/d/a", "/d/a/x", "/d/b", "/d/c"})
        order.addDirectory(path, when);
    SyncScanner::scan("/d", order, {});
    EXPECT_EQ(listed(order), (QStringList {"/d", "/d/c", "/d/b", "/d/a", "/d/a/x"}));

    // Roots with a trailing "/" and the root itself join as paths do.
    RecordingFileSystem roots;
    roots.addDirectory("/home", when);
    roots.addDirectory("/data", when);
    roots.addDirectory("/data/sub", when);
    EXPECT_EQ(keys(SyncScanner::scan("/", roots, {"data"})), (QStringList {"home"}));
    SyncScanner::scan("/data/", roots, {});
    // The calls of both scans add up here. The first skips /data because it is excluded, and the
    // second joins "/data/" and sub without doubling the slash.
    EXPECT_EQ(listed(roots), (QStringList {"/", "/home", "/data/", "/data/sub"}));

    RecordingFileSystem empty;
    empty.addDirectory("/e", when);
    EXPECT_TRUE(SyncScanner::scan("/e", empty, {}).entries.isEmpty());
}

TEST(SyncScanner, LeavesOutLinksAndExcludedItems)
{
    RecordingFileSystem fs;
    fs.addDirectory("/r", when);
    fs.addDirectory("/r/web", when);
    fs.addDirectory("/r/web/node_modules", when);
    fs.addFile("/r/web/node_modules/x.js", "x", when);
    fs.addFile("/r/web/app.js", "a", when);
    // An exclude goes by name alone, so it drops this file as well as the folder under web.
    fs.addFile("/r/node_modules", "a file of that name", when);
    fs.addDirectory("/r/target", when);
    fs.addLink("/r/docs", "/r/target", when);
    fs.addLink("/r/web/file-link", "/r/web/app.js", when);
    const SyncTree tree = SyncScanner::scan("/r", fs, {"node_modules"});
    EXPECT_EQ(keys(tree), (QStringList {"target", "web", "web/app.js"}));
    // Links are noted by their relative path, whether they point to a folder or a file, and are
    // not among the entries. The planner needs them to leave those names alone.
    EXPECT_EQ(tree.links, (QSet<QString> {"docs", "web/file-link"}));
    // An excluded folder is not even listed, so its contents cost no calls.
    EXPECT_FALSE(listed(fs).contains("/r/web/node_modules"));
    EXPECT_FALSE(listed(fs).contains("/r/docs"));

    // The same on this computer's disk.
    TempDir dir;
    dir.write("keep/a.txt", "a");
    dir.write("real/b.txt", "b");
    // The link leads out of the scanned folder; following it would bring in to-real/b.txt.
    ASSERT_TRUE(QFile::link(dir.file("real"), dir.file("keep/to-real")));
    LocalFileSystem local;
    const SyncTree localTree = SyncScanner::scan(dir.file("keep"), local, {});
    EXPECT_EQ(keys(localTree), (QStringList {"a.txt"}));
    EXPECT_EQ(localTree.links, (QSet<QString> {"to-real"}));
}

TEST(SyncScanner, Failures)
{
    RecordingFileSystem fs;
    for (const char* path : {"/r", "/r/a", "/r/a/deep", "/r/b"})
        fs.addDirectory(path, when);
    fs.failing.insert("/r/a/deep");
    // One unreadable folder fails the whole scan. A partial tree would make the files below it
    // look absent, and the planner could then copy or delete because of that.
    EXPECT_EQ(failureOf([&] { SyncScanner::scan("/r", fs, {}); }), "No access to /r/a/deep.");
    EXPECT_EQ(failureOf([&] { SyncScanner::scan("/missing", fs, {}); }), failureOf([&] { fs.list("/missing"); }))
        << "a missing root fails with the file system's own error";

    std::stop_source stop;
    stop.request_stop();
    // Drops the calls recorded by the scans above, so the check below shows that a stop requested
    // beforehand prevents even the first listing.
    fs.calls.clear();
    EXPECT_THROW(SyncScanner::scan("/r", fs, {}, stop.get_token()), CancellationError);
    EXPECT_TRUE(fs.calls.isEmpty());

    // Names that would lead out of the folder, or cannot be names at all.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(""), QStringLiteral("."),
             QString::fromUtf8("nul\0x", 5)}) {
        RecordingFileSystem odd;
        odd.addDirectory("/r", when);
        odd.addDirectory("/r/sub", when);
        // The bad entry sits one level down, so checking the root's listing alone would not be
        // enough. The name with a NUL in the middle is built with an explicit length of 5; without
        // that it would end at "nul".
        odd.extra.insert("/r/sub", FileEntry { name, "/r/sub/" + name, FileEntry::Kind::file, 1, when, {} });
        EXPECT_EQ(failureOf([&] { SyncScanner::scan("/r", odd, {}); }),
            "The server listed an item with a name Velmora can’t use: “" + name + "”.");
    }
}

// Listings below the root wait at a gate until `wanted` of them are inside at
// once; later ones pass. `failing` fails a listing once the gate is open.
class GatedFileSystem : public InMemoryFileSystem {
public:
    explicit GatedFileSystem(int wanted)
        : InMemoryFileSystem(QStringLiteral("/"))
        , m_wanted(wanted)
    {
    }

    QString failing;
    int mostInside = 0;

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        // The root passes freely: until its listing returns the scanner knows no other folder, so
        // waiting here could not bring a second listing in.
        if (path != QLatin1String("/r")) {
            std::unique_lock lock(m_mutex);
            mostInside = std::max(mostInside, ++m_inside);
            m_changed.notify_all();
            // The bound only keeps a scan that never overlaps from hanging the test.
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_inside >= m_wanted || m_open; });
            // Whoever gets through leaves the gate open for good. Otherwise the first to leave
            // would lower the count below the wanted number, and those woken with it would go back
            // to waiting until the time runs out.
            m_open = true;
            --m_inside;
            // Throwing inside this block is fine for the others: the lock is released as the
            // exception leaves it.
            if (path == failing)
                throw FileSystemError("No access to " + path + ".");
        }
        return InMemoryFileSystem::list(path, stop);
    }

private:
    const int m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_open = false;
};

// Overlapping listings may finish in any order, yet the tree must not depend on it. A scan without
// overlap provides the expected result.
TEST(SyncScanner, SeveralListingsInFlightGiveTheSameTree)
{
    auto fill = [](InMemoryFileSystem& fs) {
        fs.addDirectory("/r", when);
        for (const char* folder : {"a", "b", "c", "d", "node_modules"}) {
            fs.addDirectory(QStringLiteral("/r/") + folder, when);
            fs.addDirectory(QStringLiteral("/r/") + folder + "/sub", when);
            for (int i = 0; i < 20; ++i)
                fs.addFile(QStringLiteral("/r/%1/sub/f%2").arg(folder).arg(i), "x", when);
        }
        fs.addLink("/r/a/link", "/r/b", when);
    };
    RecordingFileSystem one;
    fill(one);
    const SyncTree serial = SyncScanner::scan("/r", one, {"node_modules"});
    GatedFileSystem gated(3);
    fill(gated);
    // The gate wants three listings inside at once and a, b, c and d are ready after the root, so
    // a limit of 4 has to reach it.
    const SyncTree parallel = SyncScanner::scan("/r", gated, {"node_modules"}, {}, 4);
    EXPECT_GE(gated.mostInside, 3);
    // The keys are left unsorted on purpose: equal iteration order is a stricter check than equal
    // sets.
    EXPECT_EQ(QStringList(parallel.entries.keyBegin(), parallel.entries.keyEnd()),
        QStringList(serial.entries.keyBegin(), serial.entries.keyEnd()))
        << "the same entries, in the same order";
    // Four folders, a sub in each and 4 × 20 files. node_modules is excluded and the link is
    // counted apart.
    EXPECT_EQ(parallel.entries.size(), 4 + 4 + 80);
    EXPECT_EQ(parallel.links, serial.links);

    // One failed listing fails the scan with its own error; a stop before any listing stops it.
    GatedFileSystem failing(3);
    fill(failing);
    failing.failing = "/r/c";
    EXPECT_EQ(failureOf([&] { SyncScanner::scan("/r", failing, {}, {}, 4); }), "No access to /r/c.");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SyncScanner::scan("/r", failing, {}, stop.get_token(), 4), CancellationError);
}

TEST(SyncScanner, MakeFoldersCreatesTheMissingOnesOutermostFirst)
{
    RecordingFileSystem fs;
    fs.addDirectory("/a", when);
    fs.addFile("/a/file", "x", when);
    SyncScanner::makeFolders("/a/b/c", fs);
    // The search climbs until it meets something that exists, here /a, and then creates downwards,
    // since a folder can only be made in an existing parent.
    EXPECT_EQ(fs.calls, (QStringList {"stat /a/b/c", "stat /a/b", "stat /a", "mkdir /a/b", "mkdir /a/b/c"}));
    EXPECT_TRUE(fs.stat("/a/b/c") && fs.stat("/a/b/c")->isDirectory());

    for (const char* existing : {"/a/b", "/a/file"}) {
        fs.calls.clear();
        SyncScanner::makeFolders(existing, fs);
        EXPECT_EQ(fs.calls, (QStringList {QStringLiteral("stat ") + existing})) << "a file counts as present";
    }

    // A file system that reports nothing at "/" gets one makeDirectory there.
    class NoRoot : public RecordingFileSystem {
    public:
        std::optional<FileEntry> stat(const QString& path, std::stop_token) override
        {
            calls << "stat " + path;
            return std::nullopt;
        }
        void makeDirectory(const QString& path, std::stop_token) override { calls << "mkdir " + path; }
    } noRoot;
    SyncScanner::makeFolders("/", noRoot);
    // The root has no parent, so the climb has to end there even though nothing was found.
    EXPECT_EQ(noRoot.calls, (QStringList {"stat /", "mkdir /"}));

    // An error of makeDirectory ends it: the parent of "/x/y" is missing and cannot be made.
    RecordingFileSystem refusing;
    EXPECT_FALSE(failureOf([&] { SyncScanner::makeFolders("/x/y", refusing); }).isEmpty());

    // Another copy of the same sync makes the folder between the look and
    // the make: it is there, as asked.
    class Raced : public RecordingFileSystem {
    public:
        // The first look at /a/raced reports nothing but creates the folder at that moment, so the
        // makeDirectory that follows finds the name taken. Later looks tell the truth.
        std::optional<FileEntry> stat(const QString& path, std::stop_token stop) override
        {
            if (path == QLatin1String("/a/raced") && !raced) {
                raced = true;
                addDirectory(path, when);
                return std::nullopt;
            }
            return RecordingFileSystem::stat(path, stop);
        }
        bool raced = false;
    } raced;
    raced.addDirectory("/a", when);
    EXPECT_EQ(failureOf([&] { SyncScanner::makeFolders("/a/raced", raced); }), "<no failure>");
    raced.addFile("/a/taken", "x", when);
    // Here a file stands where the parent folder should be. It counts as present on the way up,
    // creating x inside it then fails, and as x does not exist afterwards the error must come
    // through.
    EXPECT_FALSE(failureOf([&] { SyncScanner::makeFolders("/a/taken/x", raced); }).isEmpty());
}
