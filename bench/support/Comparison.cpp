/*
 * Times our work against reference sides round by round, checks the files produced by SHA-256 and
 * prints the outcome. A Comparison keeps seconds per round for each side, and spread() and ratio()
 * reduce them to median, lowest and highest, with -1 for what was not measured. Separately,
 * compareFile() and compareTree() describe a difference or answer an empty string, and check()
 * prints and counts such differences for the whole process. exitCode() reports that count, so it
 * belongs after the last check.
 */
#include "support/Comparison.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace bench {

namespace {

int mismatches = 0;

// Quotes a word for a POSIX shell. A quote cannot be escaped inside single quotes, so each one
// closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word
// becomes '' and so keeps its place.
QString quoted(const QString& word)
{
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+@%");
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return plain.contains(c); }))
        return word;
    QString out = word;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// A source's path with its size and time: a source rewritten (a benchmark
// reusing a path for another size) is digested again.
QString stamp(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1 %2 %3").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

QString commandLine(int argc, char** argv)
{
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << quoted(QString::fromLocal8Bit(argv[i]));
    return words.join(QLatin1Char(' '));
}

void printCommand(int argc, char** argv)
{
    std::printf("reproduce (as root, from the source folder): %s\n%s\n", qPrintable(commandLine(argc, argv)), setupRule);
    std::fflush(stdout);
}

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Answers 64 hex digits, or an empty array when the file cannot be opened or read. An empty file
// still has a digest.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), block.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

// The root itself is not listed, so a missing root and an empty one both give an empty map.
QMap<QString, QByteArray> treeDigests(const QString& root)
{
    QMap<QString, QByteArray> entries;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        // Asked before isDir(), which follows links: a link to a folder would otherwise be
        // recorded as a folder.
        if (info.isSymLink())
            entries.insert(relative, "link -> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            entries.insert(relative, "folder");
        else
            entries.insert(relative, fileDigest(path));
    }
    return entries;
}

// The source's digest is kept between calls, as the same source is compared round after round; the
// copy is read anew each time. An unreadable copy has an empty digest and is reported as
// differing.
QString compareFile(const QString& source, const QString& copy)
{
    static QHash<QString, QByteArray> sources;
    const QString key = stamp(source);
    auto known = sources.find(key);
    if (known == sources.end())
        known = sources.insert(key, fileDigest(source));
    if (known->isEmpty())
        return QStringLiteral("source %1 cannot be read").arg(source);
    if (!QFileInfo::exists(copy))
        return QStringLiteral("%1 is missing").arg(copy);
    const QByteArray digest = fileDigest(copy);
    if (digest != *known)
        return QStringLiteral("%1 has SHA-256 %2, its source %3").arg(copy, QString::fromLatin1(digest.left(16)),
            QString::fromLatin1(known->left(16)));
    return {};
}

QString compareTree(const QString& source, const QString& copy)
{
    static QHash<QString, QMap<QString, QByteArray>> sources;
    // The key joins the stamps of the source's entries, so a file added, removed, resized or
    // touched makes the tree be digested again.
    QString key = source;
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        key += QLatin1Char('\n') + stamp(it.next());
    auto known = sources.find(key);
    if (known == sources.end())
        known = sources.insert(key, treeDigests(source));
    // Refused, since an empty source would match an empty copy and prove nothing.
    if (known->isEmpty())
        return QStringLiteral("source %1 is empty or cannot be read").arg(source);
    if (!QFileInfo(copy).isDir())
        return QStringLiteral("%1 is missing").arg(copy);
    const QMap<QString, QByteArray> got = treeDigests(copy);
    QStringList missing, extra, differing;
    for (auto it = known->cbegin(); it != known->cend(); ++it) {
        const auto found = got.find(it.key());
        if (found == got.end())
            missing << it.key();
        else if (*found != *it)
            differing << it.key();
    }
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        if (!known->contains(it.key()))
            extra << it.key();
    if (missing.isEmpty() && extra.isEmpty() && differing.isEmpty())
        return {};
    auto some = [](const QStringList& names) {
        return names.mid(0, 3).join(QStringLiteral(", ")) + (names.size() > 3 ? QStringLiteral(", …") : QString());
    };
    QStringList parts;
    if (!missing.isEmpty())
        parts << QStringLiteral("%1 missing (%2)").arg(missing.size()).arg(some(missing));
    if (!differing.isEmpty())
        parts << QStringLiteral("%1 differing (%2)").arg(differing.size()).arg(some(differing));
    if (!extra.isEmpty())
        parts << QStringLiteral("%1 extra (%2)").arg(extra.size()).arg(some(extra));
    return QStringLiteral("%1 against its source's %2 entries: ").arg(copy).arg(known->size())
        + parts.join(QStringLiteral("; "));
}

void check(const QString& caseName, const QString& side, const QString& difference)
{
    if (difference.isEmpty())
        return;
    ++mismatches;
    std::printf("!! MISMATCH %s, %s: %s\n", qPrintable(caseName), qPrintable(side), qPrintable(difference));
    std::fflush(stdout);
}

bool allVerified()
{
    return mismatches == 0;
}

int exitCode()
{
    if (mismatches > 0)
        std::printf("FAIL %d output(s) differ from their source (see !! MISMATCH above)\n", mismatches);
    else
        std::printf("verified: every output of every side matched its source (files by SHA-256)\n");
    return mismatches > 0 ? 1 : 0;
}

// The field includes its colon: "VmRSS:" on a line "VmRSS: 51200 kB" leaves "51200 kB", of which
// the first word is read. Answers -1 when the file cannot be opened or has no such field.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const qsizetype length = qsizetype(std::strlen(field));
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(length).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return false;
    // QFile buffers the byte, so the kernel may see it only at close(), whose failure is not
    // reported here. Reading the marks back shows whether the peak was restarted: with 50000 KiB
    // resident, a peak of 50800 passes and 52000 does not.
    clear.close();
    // The mark now sits at the resident size; a little slack for what grew since.
    const qint64 peak = statusKiB("VmHWM:");
    const qint64 resident = statusKiB("VmRSS:");
    return peak >= 0 && resident >= 0 && peak <= resident + 1024;
}

// Each round starts one side further on, so that no side keeps the first place: with three sides,
// round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
void inTurns(int round, const std::vector<std::function<void()>>& sides)
{
    const size_t n = sides.size();
    for (size_t i = 0; i < n; ++i)
        sides[(size_t(round) + i) % n]();
}

// Takes a copy, as it filters and sorts. Written as !(v >= 0), the filter drops NaN along with the
// -1 of rounds not run: 3, -1, 1, 2, 4 leaves 1 to 4, median 2.5.
Spread spread(QList<double> values)
{
    values.removeIf([](double v) { return !(v >= 0); });
    if (values.isEmpty())
        return {-1, -1, -1};
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void goal(const QString& what, const Spread& ratio, double floor)
{
    if (ratio.median < 0) {
        std::printf("  goal %s at least %.2f: not measured\n", qPrintable(what), floor);
        return;
    }
    std::printf("  goal %s at least %.2f: median %.2f (%.2f–%.2f) %s\n", qPrintable(what), floor, ratio.median,
        ratio.min, ratio.max, ratio.median >= floor ? "PASS" : "FAIL");
}

// m_theirs is sized from the member, as the parameter has been moved from by then; this needs
// m_references declared before m_theirs in the class.
Comparison::Comparison(QString name, QStringList references, qint64 bytes)
    : m_name(std::move(name))
    , m_references(std::move(references))
    , m_bytes(bytes)
    , m_theirs(m_references.size())
{
}

// Skipped rounds hold -1: a first value for round 2 gives -1, -1, value. A second value for a
// round replaces the first.
void Comparison::put(QList<double>& list, int round, double value)
{
    while (list.size() <= round)
        list.append(-1);
    list[round] = value;
}

void Comparison::ours(int round, double seconds)
{
    put(m_ours, round, seconds);
}

void Comparison::reference(int reference, int round, double seconds)
{
    put(m_theirs[reference], round, seconds);
}

// The peak is restarted and the resident size read before the work, so the difference is the
// work's own rise: 40000 KiB before and a peak of 52288 give 12 MiB. The largest rise over the
// rounds is kept; a failed restart leaves it unchanged.
double Comparison::timeOurs(int round, const std::function<void()>& work)
{
    const bool reset = resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    const double t = seconds(work);
    if (reset && before >= 0)
        m_peakKiB = std::max(m_peakKiB, statusKiB("VmHWM:") - before);
    ours(round, t);
    return t;
}

double Comparison::timeReference(int index, int round, const std::function<void()>& work)
{
    const double t = seconds(work);
    reference(index, round, t);
    return t;
}

// Divides within each round, then takes the median of the quotients. Above 1 ours was faster: 12 s
// against our 10 s gives 1.2. Rounds lacking either time are left out, and an index out of range
// gives an unmeasured spread.
Spread Comparison::ratio(int index) const
{
    QList<double> ratios;
    const QList<double>& theirs = m_theirs.value(index);
    for (qsizetype r = 0; r < std::min(m_ours.size(), theirs.size()); ++r)
        if (m_ours[r] > 0 && theirs[r] > 0)
            ratios << theirs[r] / m_ours[r];
    return spread(ratios);
}

void Comparison::print() const
{
    // Leaves the line open, so that the peak or the ratio can follow on it. The rate comes from
    // the median: 1024 MiB in 2 s prints 512.0 MiB/s.
    auto line = [&](const QString& label, const Spread& s) {
        std::printf("  %-32s median %8.3f s (%.3f–%.3f)", qPrintable(label), s.median, s.min, s.max);
        if (m_bytes > 0 && s.median > 0)
            std::printf("  %8.1f MiB/s", double(m_bytes) / (1 << 20) / s.median);
    };
    std::printf("%s, %lld rounds\n", qPrintable(m_name), qlonglong(m_ours.size()));
    line(QStringLiteral("ours"), oursSpread());
    if (hasPeak())
        std::printf("  peak memory +%.1f MiB", peakRiseMiB());
    std::printf("\n");
    for (int i = 0; i < m_references.size(); ++i) {
        line(m_references[i], referenceSpread(i));
        const Spread r = ratio(i);
        std::printf("  ratio theirs/ours median %.2f (%.2f–%.2f)\n", r.median, r.min, r.max);
    }
    std::fflush(stdout);
}

} // namespace bench
