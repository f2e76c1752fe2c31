/*
 * Runs the check groups one after another on the main event loop, prints a line for each check and
 * ends the application with a matching exit code. runIfRequested() starts the detached run, which
 * chooses between the live targets and the built-in groups; both report into the same Report,
 * whose summary gives the code for finish(). The groups share one model and one store, so they
 * must not overlap. The other functions here are the tools of the groups: waiting without blocking
 * the event loop, and turning values into text.
 */
#include "diagnostics/SelfTest.h"

#include "app/AppModel.h"
#include "app/SelfTestExit.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "diagnostics/EditChecks.h"
#include "diagnostics/FileChecks.h"
#include "diagnostics/LiveTest.h"
#include "diagnostics/OrganizingChecks.h"
#include "diagnostics/PropertiesChecks.h"
#include "diagnostics/ProtocolChecks.h"
#include "diagnostics/ProtocolLiveTest.h"
#include "diagnostics/QueueChecks.h"
#include "diagnostics/BookmarkChecks.h"
#include "diagnostics/SiteChecks.h"
#include "kit/FileSystemError.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// A group that throws is a fault of the self-test itself: it shows as a
// failure and the run goes on, so the process never waits for ever.
QCoro::Task<void> guarded(const char* group, QCoro::Task<void> task)
{
    // A QCoro task starts when it is called, so the group may already have run in part. Its
    // exception is kept in the task and comes out at this co_await, inside the try.
    try {
        co_await std::move(task);
    } catch (...) {
        SelfTest::check(QStringLiteral("%1 runs to its end").arg(QLatin1String(group)), false,
            DescribedError::textOf(std::current_exception()));
    }
}

QCoro::Task<void> runGroups(AppModel* model, ObjectStore* store)
{
    // Each group is awaited before the next one is called; calling them together would let them
    // change the same model at once.
    co_await guarded("S-001", SelfTest::sites(model, *store));
    co_await guarded("S-002", SelfTest::connecting(model, *store));
    co_await guarded("S-003", SelfTest::browsing(model));
    co_await guarded("S-004", SelfTest::copying(model));
    co_await guarded("S-005", SelfTest::fileActions(model));
    co_await guarded("S-006", SelfTest::queue(model));
    co_await guarded("S-010", SelfTest::queueControls(model));
    co_await guarded("S-011", SelfTest::properties(model));
    co_await guarded("S-030", SelfTest::synchronize(model));
    co_await guarded("S-052", SelfTest::bookmarks(model));
    co_await guarded("S-060", SelfTest::organizing(model, *store));
    co_await guarded("S-040", SelfTest::externalEdit(model));
    // scpSites() is a plain function and throws at the call itself, before guarded() could be
    // entered, so it needs a try of its own.
    try {
        SelfTest::scpSites(model, *store);
    } catch (...) {
        SelfTest::check(QStringLiteral("S-012 runs to its end"), false, DescribedError::textOf(std::current_exception()));
    }
    co_await guarded("S-020", SelfTest::moreProtocols(model, *store));
}

QCoro::Task<void> runLive(AppModel* model, ObjectStore* store, std::optional<LiveTest::Target> sftp, QList<ProtocolLiveTest::Target> targets)
{
    if (sftp) {
        co_await guarded("LIVE", LiveTest::run(model, *store, *sftp));
        // Also reached when the group threw, because guarded() turns that into a failed check. The
        // next target thus begins after a disconnect.
        co_await model->disconnect();
    }
    for (const ProtocolLiveTest::Target& target : std::as_const(targets)) {
        co_await guarded("LIVE", ProtocolLiveTest::run(model, *store, target));
        co_await model->disconnect();
    }
}

QCoro::Task<void> run(AppModel* model, ObjectStore* store)
{
    co_await SelfTest::sleep(std::chrono::milliseconds(500));
    // Each read once, the protocol list first, so a malformed value complains once.
    const QList<ProtocolLiveTest::Target> targets = ProtocolLiveTest::Target::fromEnvironment();
    const std::optional<LiveTest::Target> sftp = LiveTest::Target::fromEnvironment();
    // A single live target is enough to skip the built-in groups. A malformed protocol variable
    // counts too, since it gives a target with port 0.
    if (sftp || !targets.isEmpty()) {
        co_await runLive(model, store, sftp, targets);
        SelfTest::finish(SelfTest::report().summarize(QStringLiteral("LIVETEST")));
        co_return;
    }
    co_await runGroups(model, store);
    co_await model->disconnect();
    SelfTest::finish(SelfTest::report().summarize(QStringLiteral("SELFTEST")));
}

} // namespace

void SelfTest::runIfRequested(AppModel* model, ObjectStore* store, const QStringList& arguments)
{
    if (!SelfTestExit::requested(arguments))
        return;
    // Gives line buffering to output that doesn't go through print(), which flushes by itself.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Comes before the first check, because the groups work on the store they are given.
    if (!Store::isOverridden()) {
        print(QStringLiteral("SELFTEST refused: set APP_STORE to a file in /tmp"));
        finish(1);
        return;
    }
    startDetached(run(model, store));
}

void SelfTest::print(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Written by length as UTF-8, so percent signs in a file name or an error are not taken for a
    // format.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

SelfTest::Report& SelfTest::report()
{
    // Made at the first call and kept until the process ends, so every group adds to the same
    // totals.
    static Report run;
    return run;
}

// The detail is printed for a failure only, after a colon; a passed check drops it.
void SelfTest::Report::check(const QString& name, bool ok, const QString& detail)
{
    ++m_count;
    if (!ok)
        ++m_failures;
    if (ok)
        print(QStringLiteral("PASS ") + name);
    else if (detail.isEmpty())
        print(QStringLiteral("FAIL ") + name);
    else
        print(QStringLiteral("FAIL ") + name + QStringLiteral(": ") + detail);
}

// The result is the exit code: 2 failures in 40 checks print "SELFTEST FAIL 2 of 40 checks" and
// give 1, no failure gives 0.
int SelfTest::Report::summarize(const QString& kind)
{
    // QString::number, not printf: once QApplication exists printf follows LC_NUMERIC.
    if (m_failures == 0)
        print(kind + QStringLiteral(" PASS ") + QString::number(m_count) + QStringLiteral(" checks"));
    else
        print(kind + QStringLiteral(" FAIL ") + QString::number(m_failures) + QStringLiteral(" of ")
            + QString::number(m_count) + QStringLiteral(" checks"));
    return m_failures != 0 ? 1 : 0;
}

QString SelfTest::sideText(PaneSide side)
{
    return PaneSides::rawValue(side);
}

QString SelfTest::statusText(const PaneModel::Status& status)
{
    switch (status.kind) {
    case PaneModel::Status::Kind::ready:
        return QStringLiteral("ready");
    case PaneModel::Status::Kind::connecting:
        return QStringLiteral("connecting");
    case PaneModel::Status::Kind::disconnected:
        return QStringLiteral("disconnected");
    case PaneModel::Status::Kind::failed:
        // Leaves the switch for the last line, the only form that carries a message.
        break;
    }
    return QStringLiteral("failed(\"%1\")").arg(status.message);
}

// Makes lists comparable and readable in one line: the texts a"b and c become ["a\"b", "c"], and
// an empty list becomes [].
QString SelfTest::listText(const QStringList& texts)
{
    QStringList quoted;
    for (const QString& text : texts) {
        QString escaped;
        for (const QChar c : text) {
            switch (c.unicode()) {
            // The backslash is escaped as well, so a name with a real tab looks different from one
            // with a backslash and a t.
            case '\\':
            case '"':
            case '\'':
                escaped += QLatin1Char('\\') + c;
                break;
            case '\t':
                escaped += QStringLiteral("\\t");
                break;
            case '\n':
                escaped += QStringLiteral("\\n");
                break;
            case '\r':
                escaped += QStringLiteral("\\r");
                break;
            default:
                escaped += c;
            }
        }
        quoted.append(QLatin1Char('"') + escaped + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Evaluates the condition exactly 100 times and sleeps 20 ms after each false answer, so it gives
// up after about 2 seconds. A true answer doesn't end the loop, it only skips the sleep, so the
// condition must be cheap and free of side effects. The outcome isn't returned: callers check the
// state themselves.
QCoro::Task<void> SelfTest::wait(std::function<bool()> condition)
{
    for (int evaluation = 0; evaluation < 100; ++evaluation) {
        if (!condition())
            co_await sleep(std::chrono::milliseconds(20));
    }
}

QCoro::Task<void> SelfTest::sleep(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine's frame, so it survives the suspension while the event loop
    // goes on serving the application.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

void SelfTest::finish(int code)
{
    // The code is stored first, since quit() only asks the event loop to end and carries no code.
    SelfTestExit::setCode(code);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<QDialog*>(window);
        // Only visible window-modal dialogs are dismissed, as if cancelled; hidden ones and other
        // windows are left as they are.
        if (sheet && sheet->isVisible() && sheet->windowModality() == Qt::WindowModal)
            sheet->reject();
    }
    QCoreApplication::quit();
}

qint64 SelfTest::Counter::next()
{
    const std::lock_guard lock(m_mutex);
    // Counting and reading are one step under the lock, so two worker threads can't get the same
    // number.
    return ++m_value;
}
