// Pairs the plain listing of an ls that will not show some bytes (BusyBox's)
// with the names the shell sees, for names that all show alike and for names
// that show apart, and prints the CPU time of each beside the other:
//
//   bench_scp_pairing [names]     (160,000 by default)
//
// Exits nonzero when a pairing is not the one the names call for.
#include "net/SCPListing.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Alike: "n" and two characters ls shows as "?" (in UTF-8, as BusyBox in a
// UTF-8 locale does), so every name shows as "n??"; apart: "n" and a number.
QList<QByteArray> namesOf(int count, bool alike)
{
    constexpr int span = 0x800 - 0x100;
    QList<QByteArray> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names.append(alike ? (QStringLiteral("n") + QChar(0x100 + i / span % span) + QChar(0x100 + i % span)).toUtf8()
                           : "n" + QByteArray::number(i));
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray listingOf(const QList<QByteArray>& names)
{
    QByteArray listing;
    for (const QByteArray& name : names) {
        QString shown;
        for (const uint c : QString::fromUtf8(name).toUcs4())
            shown += c >= 0x20 && c < 0x7f ? QChar(c) : QLatin1Char('?');
        listing += "-rw-r--r--    1 u        u               1 Dec 24 10:00 " + shown.toUtf8() + "\n";
    }
    return listing;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 160000;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool right = true;
    for (const bool alike : {true, false}) {
        const QList<QByteArray> names = namesOf(count, alike);
        const QByteArray listing = listingOf(names);
        const double start = cpuSeconds();
        const auto items = SCPListing::exactItems(listing, names, now);
        const double spent = cpuSeconds() - start;
        // Lines and names both in byte order: the i-th line is the i-th name.
        bool paired = items && items->size() == names.size();
        for (qsizetype i = 0; paired && i < names.size(); ++i)
            paired = items->at(i).filename == ListingParser::text(names[i]);
        right = right && paired;
        std::printf("%d names %s: paired in %.2f s of CPU%s\n", count, alike ? "that show alike" : "that show apart",
            spent, paired ? "" : " WRONG PAIRING");
    }
    return right ? 0 : 1;
}
