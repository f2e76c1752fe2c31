#pragma once

#include "app/PaneModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>

class AppModel;
class ObjectStore;

// The built-in self-test: with "--selftest" and a test store it drives the one
// AppModel through its check groups against in-memory servers (or runs the
// live tests when their variables name servers), prints one line per check and
// a summary on standard output, and ends the process with 0 or 1.
// Main thread only, except Counter.
namespace SelfTest {

// Does nothing without "--selftest" among the arguments. Without a test store
// it refuses (exit 1); otherwise it starts the run as a main-thread task and
// returns at once. `store` is the model's own store: the checks save and
// delete their sites there directly, as the site editor's save does.
void runIfRequested(AppModel* model, ObjectStore* store, const QStringList& arguments = QCoreApplication::arguments());

// The checks reported in one run and their lines on standard output.
class Report {
public:
    // Counts and prints one result: "PASS <name>", "FAIL <name>" or
    // "FAIL <name>: <detail>"; a passing check never shows its detail.
    void check(const QString& name, bool ok, const QString& detail = {});
    // Prints the summary of what was reported so far ("<kind> PASS <n> checks"
    // or "<kind> FAIL <f> of <n> checks") and returns the exit code it stands for.
    int summarize(const QString& kind);

    qint64 count() const { return m_count; }
    qint64 failures() const { return m_failures; }

private:
    qint64 m_count = 0;
    qint64 m_failures = 0;
};

// The report of this process's run, which every group and the live tests use.
Report& report();
inline void check(const QString& name, bool ok, const QString& detail = {})
{
    report().check(name, ok, detail);
}

// Writes one line to standard output at once, as UTF-8.
void print(const QString& line);

// Printed forms inside details: "local" or "remote"; "ready", "connecting",
// "disconnected" or failed("<message>"); ["a", "b"], each element with a
// backslash before backslashes and both kinds of quote, and tab, line feed and
// carriage return written \t, \n and \r.
QString sideText(PaneSide side);
QString statusText(const PaneModel::Status& status);
QString listText(const QStringList& texts);

// Polls the condition 100 times, sleeping 20 ms only after it was false: a
// condition that holds ends the wait without delay, one that never does after
// about 2 s. The caller tests the condition again itself.
QCoro::Task<void> wait(std::function<bool()> condition);

// One main-thread sleep on a precise timer.
QCoro::Task<void> sleep(std::chrono::milliseconds duration);

// Keeps the exit code, ends every sheet still open and asks the application
// to quit; main() then returns the code.
void finish(int code);

// The run count of a stub transfer runner, shared by the runs of its job.
// Called from the queue's worker threads.
class Counter {
public:
    // Adds 1 and returns the new value: 1 in the first run.
    qint64 next();

private:
    std::mutex m_mutex;
    qint64 m_value = 0;
};

} // namespace SelfTest
