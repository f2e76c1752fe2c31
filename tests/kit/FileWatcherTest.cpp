/*
 * Runs a file watcher against real files and counts its callbacks while an event loop turns. A
 * change starts a quiet period, and one callback is due when it ends. The fixture waits for a
 * given count and then a while longer, so that extra callbacks are caught as well as missing ones.
 * The tests append to, replace, move and delete the file to see which changes are followed.
 */
#include "kit/FileWatcher.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto debounce = 100ms;

// Runs the event loop for a while, so events are read and timers run.
void pump(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool rename(const QString& from, const QString& to)
{
    // Goes to the C function because QFile::rename() won't replace an existing file.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void append(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(data);
}

// Member order matters: the file must exist before the watcher is made, and the watcher goes first
// on destruction, while calls still exists.
struct Watched {
    TempDir dir;
    QString path = dir.write(QStringLiteral("copy.txt"), "one");
    int calls = 0;
    FileWatcher watcher {path, debounce, [this] { ++calls; }};

    // Waits for the n-th callback, then one quiet period more to see that no other follows.
    bool settlesAt(int n)
    {
        // For n = 0 the wait ends at once and the quiet 300 ms do the checking.
        waitUntil([&] { return calls >= n; }, 5s);
        pump(3 * debounce);
        return calls == n;
    }
};

TEST(FileWatcher, ABurstOfWritesGivesOneCallback)
{
    Watched w;
    EXPECT_TRUE(w.watcher.isWatching());
    // Writes come 25 ms apart over 125 ms. A timer counting from the first write would have fired
    // by then, so each write has to restart it.
    for (int i = 0; i < 5; ++i) {
        append(w.path, "more");
        pump(debounce / 4);
    }
    EXPECT_EQ(w.calls, 0) << "still inside the quiet period";
    EXPECT_TRUE(w.settlesAt(1));
}

TEST(FileWatcher, ReadingTheFileIsNoChange)
{
    Watched w;
    QFile f(w.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "one");
    f.close();
    EXPECT_TRUE(w.settlesAt(0));
}

TEST(FileWatcher, FollowsAFileReplacedByRename)
{
    Watched w;
    // Save by replacement: a new file renamed over the watched one.
    const QString temporary = w.dir.write(QStringLiteral(".copy.txt.new"), "two");
    ASSERT_TRUE(rename(temporary, w.path));
    EXPECT_TRUE(w.settlesAt(1));
    EXPECT_TRUE(w.watcher.isWatching());
    append(w.path, "three");
    EXPECT_TRUE(w.settlesAt(2));

    // Save by moving the old file away first, then writing a new one.
    ASSERT_TRUE(rename(w.path, w.dir.file(QStringLiteral("copy.txt~"))));
    w.dir.write(QStringLiteral("copy.txt"), "four");
    EXPECT_TRUE(w.settlesAt(3));
    append(w.path, "five");
    EXPECT_TRUE(w.settlesAt(4));
    // The moved file must no longer be watched, so the count stays at 4.
    append(w.dir.file(QStringLiteral("copy.txt~")), "old file");
    EXPECT_TRUE(w.settlesAt(4));
}

TEST(FileWatcher, GoesBlindWhenTheFileIsDeleted)
{
    Watched w;
    ASSERT_TRUE(QFile::remove(w.path));
    EXPECT_TRUE(w.settlesAt(1));
    EXPECT_FALSE(w.watcher.isWatching());
    w.dir.write(QStringLiteral("copy.txt"), "back again");
    EXPECT_TRUE(w.settlesAt(1));
}

TEST(FileWatcher, NothingAtThePathIsNeverReported)
{
    TempDir dir;
    int calls = 0;
    FileWatcher watcher(dir.file(QStringLiteral("missing")), debounce, [&] { ++calls; });
    EXPECT_FALSE(watcher.isWatching());
    dir.write(QStringLiteral("missing"), "now here");
    pump(3 * debounce);
    EXPECT_EQ(calls, 0);
}

TEST(FileWatcher, StopCancelsAPendingCallback)
{
    Watched w;
    append(w.path, "more");
    // 50 ms is inside the quiet period, so a callback is still pending when stop() is called; the
    // second call must change nothing.
    pump(debounce / 2);
    w.watcher.stop();
    w.watcher.stop();
    EXPECT_FALSE(w.watcher.isWatching());
    append(w.path, "after the stop");
    EXPECT_TRUE(w.settlesAt(0));
}

TEST(FileWatcher, TwoWatchersOfOneFileBothReportAndLetGoApart)
{
    Watched w;
    int others = 0;
    auto other = std::make_unique<FileWatcher>(w.path, debounce, [&] { ++others; });
    append(w.path, "more");
    EXPECT_TRUE(w.settlesAt(1));
    EXPECT_EQ(others, 1);
    // The file's one kernel watch stays for the watcher that is left.
    other.reset();
    append(w.path, "again");
    EXPECT_TRUE(w.settlesAt(2));
}

} // namespace
