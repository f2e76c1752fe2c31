#pragma once

// What every benchmark beside a reference tool shares: rounds taken in turns,
// the ratio reported as median and spread over rounds, every output checked
// against its source by SHA-256, and the peak-memory mark restarted per case.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace bench {

// How set-up is counted everywhere: both sides pay for connecting and logging
// in inside the timed span, since a reference tool's own connect cannot be
// taken apart from its run reliably (subtracting a separately measured one
// goes wrong at long round trips).
inline constexpr const char* setupRule =
    "set-up: every time includes connecting and logging in; ours opens a fresh connection inside each timed span, "
    "as the reference tool does";

// The command line that reproduces this run, shell-quoted.
QString commandLine(int argc, char** argv);
void printCommand(int argc, char** argv);

double seconds(const std::function<void()>& work);

// Lowercase hex SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray fileDigest(const QString& path);
// Every entry under root by path relative to it: files map to their digest,
// folders to "folder", links to "link -> target".
QMap<QString, QByteArray> treeDigests(const QString& root);

// What differs between a copy and its source ("" when nothing does). A
// source's digests are kept while its entries' sizes and times stay; a
// copy's are always taken afresh.
QString compareFile(const QString& source, const QString& copy);
QString compareTree(const QString& source, const QString& copy);

// Reports a copy that differs from its source at once and remembers it, so
// that the run ends with exitCode() nonzero.
void check(const QString& caseName, const QString& side, const QString& difference);
bool allVerified();
// 0, or 1 after any mismatch.
int exitCode();

// Resident set and its peak from /proc/self/status, in KiB (-1 when unknown).
qint64 statusKiB(const char* field);
// Restarts the peak mark at the current resident size; false when the kernel
// refused (the peak then still holds every earlier case's).
bool resetPeak();

// Runs each of `sides` once, the first of them rotating with `round`, so
// every side goes first as often as the others.
void inTurns(int round, const std::vector<std::function<void()>>& sides);

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread spread(QList<double> values);

// One goal's line: a ratio's median against its floor, PASS or FAIL.
void goal(const QString& what, const Spread& ratio, double floor);

// One case over rounds: our seconds per round and each reference's, and
// the ratio reference/ours taken per round (above 1: ours is faster).
class Comparison {
public:
    Comparison(QString name, QStringList references, qint64 bytes = 0);

    void ours(int round, double seconds);
    void reference(int reference, int round, double seconds);
    // Runs work timed, with the peak mark restarted before it; keeps the rise.
    double timeOurs(int round, const std::function<void()>& work);
    double timeReference(int reference, int round, const std::function<void()>& work);
    void verifyOurs(const QString& difference) { check(m_name, QStringLiteral("ours"), difference); }
    void verifyReference(int reference, const QString& difference) { check(m_name, m_references.value(reference), difference); }

    QString name() const { return m_name; }
    Spread oursSpread() const { return spread(m_ours); }
    Spread referenceSpread(int reference) const { return spread(m_theirs.value(reference)); }
    // Ratio of a reference's time to ours over the rounds both ran.
    Spread ratio(int reference) const;
    double peakRiseMiB() const { return m_peakKiB / 1024.0; }
    bool hasPeak() const { return m_peakKiB >= 0; }

    // One block: ours, then each reference with its ratio (median, min–max).
    void print() const;

private:
    static void put(QList<double>& list, int round, double value);

    QString m_name;
    QStringList m_references;
    qint64 m_bytes = 0;
    QList<double> m_ours;
    QList<QList<double>> m_theirs;
    qint64 m_peakKiB = -1;
};

} // namespace bench
