// Copies a tree of 10,000 small local files to the in-memory file system:
// straight through the file system (the floor), through the tree copier, and
// through the transfer queue as one folder job and as one job per file, all on
// the worker pool. Prints files per second and what the copier and the queue
// add per file.
#include "kit/InMemoryFileSystem.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "kit/Worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <future>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Tree {
    QString root;
    QStringList folders;           // relative
    QList<QPair<QString, QString>> files; // local path, relative path
};

// Each block of perFolder files gets a folder numbered i / perFolder, padded to three digits: with
// 100 per folder, file 250 becomes d002/f250.txt. The folder is made when i % perFolder is 0, so
// it exists before its first file is written.
Tree makeTree(const QString& root, int count, int perFolder)
{
    Tree tree {root, {}, {}};
    // The buffer can start uninitialized because the loop below fills every byte before each
    // write.
    QByteArray data(1024, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("d%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        if (i % perFolder == 0) {
            QDir(root).mkdir(folder);
            tree.folders << folder;
        }
        const QString relative = folder + QStringLiteral("/f%1.txt").arg(i);
        const QString path = root + QLatin1Char('/') + relative;
        // The alphabet pattern shifts by one letter per file, so neighbouring files differ: file 0
        // starts with 'a', file 1 with 'b', file 26 with 'a' again.
        for (int k = 0; k < data.size(); ++k)
            data[k] = char('a' + (i + k) % 26);
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, data.constData(), size_t(data.size()));
            (void)written;
            ::close(fd);
        }
        tree.files << qMakePair(path, relative);
    }
    return tree;
}

// A new file system for each measured run means no run meets files left by an earlier one.
std::shared_ptr<InMemoryFileSystem> freshServer()
{
    auto fs = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/bench"));
    return fs;
}

// The file system alone: every folder made and every file uploaded directly.
double direct(const Tree& tree, qint64& bytes)
{
    auto fs = freshServer();
    QElapsedTimer timer;
    timer.start();
    const QString dest = QStringLiteral("/home/bench/tree");
    // Parents come before children: the destination, then its folders, then the files.
    fs->makeDirectory(dest);
    for (const QString& folder : tree.folders)
        fs->makeDirectory(dest + QLatin1Char('/') + folder);
    qint64 moved = 0;
    const ProgressCallback count = [&moved](qint64 delta) { moved += delta; };
    for (const auto& [path, relative] : tree.files)
        fs->upload(path, dest + QLatin1Char('/') + relative, 0, count);
    // Assigned rather than added, so after several rounds it holds the last round's total, which
    // main compares with the expected size.
    bytes = moved;
    return timer.nsecsElapsed() / 1e9;
}

TransferJob folderJob(const Tree& tree)
{
    return TransferJob {TransferDirection::upload, tree.root, QStringLiteral("/home/bench/tree"), true, false, true};
}

double copier(const Tree& tree)
{
    auto fs = freshServer();
    TransferProgress progress;
    QElapsedTimer timer;
    timer.start();
    TreeCopier::run(folderJob(tree), fs, progress);
    return timer.nsecsElapsed() / 1e9;
}

void runUntilIdle(TransferQueue& queue)
{
    // The connection is made before the idle check. If the queue is already idle the loop must not
    // start, because there may be no further signal to end it.
    QEventLoop loop;
    QObject::connect(&queue, &TransferQueue::recordsChanged, &loop, [&] {
        if (queue.isIdle())
            loop.quit();
    });
    if (!queue.isIdle())
        loop.exec();
}

TransferRunner copierRunner(std::shared_ptr<InMemoryFileSystem> fs)
{
    // The shared pointer is captured by value, so the file system lives as long as any copy of the
    // runner.
    return [fs](const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(job, fs, progress, stop);
    };
}

double queuedFolder(const Tree& tree, bool& ok)
{
    auto fs = freshServer();
    TransferQueue queue;
    QElapsedTimer timer;
    timer.start();
    queue.enqueue(folderJob(tree), copierRunner(fs));
    runUntilIdle(queue);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The outcome is read after the clock, so checking it is not part of the measured time.
    ok = queue.records().size() == 1 && queue.records()[0].state == TransferRecord::State::done;
    return seconds;
}

double queuedFiles(const Tree& tree, bool& ok)
{
    auto fs = freshServer();
    const QString dest = QStringLiteral("/home/bench/tree");
    // Each job carries a single file, so the folders are made up front and stay outside the timed
    // part.
    fs->makeDirectory(dest);
    for (const QString& folder : tree.folders)
        fs->makeDirectory(dest + QLatin1Char('/') + folder);
    TransferQueue queue;
    queue.setMaxParallel(8);
    const TransferRunner runner = copierRunner(fs);
    QElapsedTimer timer;
    // The timed part covers enqueueing all the jobs as well as running them.
    timer.start();
    for (const auto& [path, relative] : tree.files)
        queue.enqueue(TransferJob {TransferDirection::upload, path, dest + QLatin1Char('/') + relative, false, false,
                          true},
            runner);
    runUntilIdle(queue);
    const double seconds = timer.nsecsElapsed() / 1e9;
    ok = true;
    for (const TransferRecord& r : queue.records())
        ok = ok && r.state == TransferRecord::State::done;
    return seconds;
}

// Runs f on the worker pool, where the queue runs its runners, and waits.
template <typename F>
double onPool(F f)
{
    // The task refers to locals of this call, which is valid because get() blocks until the value
    // is set. Call it from outside the pool: a pool thread waiting here could hold the very thread
    // the task needs.
    std::promise<double> result;
    workerPool().start([&] { result.set_value(f()); });
    return result.get_future().get();
}

template <typename F>
double best(int rounds, F f)
{
    // Starts above any real time so the first round replaces it. The minimum is kept because other
    // load on the machine mostly adds time.
    double result = 1e18;
    for (int i = 0; i < rounds; ++i)
        result = std::min(result, f());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before runUntilIdle starts an event loop.
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = 3;
    // Deletes the source tree when main returns, so it has to outlive every run.
    QTemporaryDir dir;
    const Tree tree = makeTree(dir.path(), count, 100);

    qint64 bytes = 0;
    bool ok = true;
    // Both on the pool: the same thread context as the queue's runners.
    const double floor = best(rounds, [&] { return onPool([&] { return direct(tree, bytes); }); });
    const double copied = best(rounds, [&] { return onPool([&] { return copier(tree); }); });
    // Called from the main thread, not through onPool, since runUntilIdle needs an event loop here
    // while the runners work on the pool. One bad round leaves ok false for good.
    const double folder = best(rounds, [&] {
        bool good = false;
        const double s = queuedFolder(tree, good);
        ok = ok && good;
        return s;
    });
    const double perFile = best(rounds, [&] {
        bool good = false;
        const double s = queuedFiles(tree, good);
        ok = ok && good;
        return s;
    });

    auto line = [&](const char* what, double seconds) {
        // Extra time over the floor, shared among the files, in microseconds: 0.15 s against a
        // floor of 0.10 s for 10,000 files gives 5. It is negative when a run beats the floor.
        const double overhead = (seconds - floor) / count * 1e6;
        std::printf("%-34s %8.3f s  %9.0f files/s  overhead %7.1f us/file\n", what, seconds, count / seconds,
            overhead);
    };
    std::printf("%d files of 1 KiB in %lld folders, %lld bytes, best of %d\n", count, (long long)tree.folders.size(),
        (long long)bytes, rounds);
    std::printf("%-34s %8.3f s  %9.0f files/s\n", "file system alone", floor, count / floor);
    line("tree copier, one folder job", copied);
    line("queue + copier, one folder job", folder);
    line("queue + copier, one job per file", perFile);
    const double worst = (std::max(folder, perFile) - floor) / count * 1e6;
    std::printf("queue and copier overhead: %.1f us per file (limit 1000 us): %s\n", worst,
        worst < 1000 ? "within" : "EXCEEDED");
    // The exit code reflects failed jobs and the byte count of the direct run, 10,240,000 for
    // 10,000 files. Exceeding the overhead limit only changes the printed text.
    return ok && bytes == qint64(count) * 1024 ? 0 : 1;
}
