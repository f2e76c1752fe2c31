// Lists and sorts a local folder of 100,000 entries and prints entries per second.
#include "kit/LocalFileSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Fills a temporary folder with empty files, then times three listings of it and reports the
// fastest.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    for (int i = 0; i < count; ++i) {
        // Since 7919 shares no factor with 100000, each number comes up once but out of order: i =
        // 13 gives 102947 % 100000 = 2947.
        const QByteArray name = QFile::encodeName(dir.path()) + "/File " + QByteArray::number(i * 7919 % count) + ".txt";
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    LocalFileSystem fs;
    double best = 1e9;
    qsizetype listed = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        listed = fs.list(dir.path()).size();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("listed and sorted %lld entries in %.3f s: %.0f entries/s\n", (long long)listed, best, listed / best);
    // A failed open above is skipped silently, so a missing file shows only here, as a short count
    // and exit code 1.
    return listed == count ? 0 : 1;
}
