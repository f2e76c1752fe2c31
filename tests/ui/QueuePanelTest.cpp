/*
 * Checks the transfer queue's display from two sides: the texts that QueueRow and QueuePanel make
 * from hand-made records, and the live panel fed through the model's queue. Live tests either put
 * a ready-made record into the queue with show(), or enqueue a job whose runner blocks, fails or
 * returns at once. The queue changes first and the panel's rows follow later, so tests read
 * queue()->records() for the queue's own state and use waitUntil or refresh() before they look at
 * rows. A runner that blocks leaves its loop only when it is cancelled.
 */
#include "ui/QueuePanel.h"

#include "UiFixture.h"
#include "kit/TransferMath.h"
#include "support/QtPrinters.h"
#include "ui/CommanderView.h"
#include "ui/EmptyState.h"
#include "ui/QueueRow.h"

#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStackedWidget>
#include <QToolButton>

#include <atomic>
#include <thread>

using State = TransferRecord::State;
using ui_test::layout;

namespace {

// Builds a record in a given state without running anything. State and byte counts are set by
// hand, so they need not fit each other. The defaults describe an upload a quarter done, 500,000
// of 2,000,000 bytes. Every call makes a new id, so two calls with the same arguments give two
// distinct rows. Source and destination end in the same file name, so the expected name is
// report.pdf in both directions.
TransferRecord record(State state, TransferDirection direction = TransferDirection::upload, bool resumable = true,
    qint64 total = 2'000'000, qint64 done = 500'000, qint64 kept = 0)
{
    TransferJob job;
    job.direction = direction;
    job.source = QStringLiteral("/data/report.pdf");
    job.destination = QStringLiteral("/srv/report.pdf");
    job.canResume = resumable;
    TransferRecord r(QUuid::createUuid(), job);
    r.state = state;
    r.totalBytes = total;
    r.doneBytes = done;
    r.keptBytes = kept;
    return r;
}

// "Pause|tooltip" for each button of a row.
QStringList buttons(const TransferRecord& r)
{
    // The order of the controls is kept, so a comparison also checks which button comes first.
    QStringList result;
    for (const QueueRow::Control& control : QueueRow::controls(r))
        result.append(control.title + QLatin1Char('|') + control.tooltip);
    return result;
}

// Works on the panel inside the fixture's commander window and on the queue of the same model, so
// a change made through one side has to be seen on the other.
class QueuePanelTest : public UiFixture {
protected:
    // A transfer that runs until it is stopped.
    static TransferRunner holding()
    {
        // The runner ignores its job and its progress, so the stop token is its only way out. It
        // blocks the thread it is called on; enqueue still returns, since runners work off the
        // test's thread.
        return [](const TransferJob&, TransferProgress&, std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Leaving by this exception makes the run count as stopped. A runner that simply
            // returns ends as done, as in the context menu test.
            throw CancellationError();
        };
    }

    QueuePanel* panel() { return window->commander()->queuePanel(); }
    TransferQueue* queue() { return model->queue(); }

    // Reads the queue's own records in their order, not the panel's rows. A pause of a waiting
    // transfer shows here at once, while the rows may lag behind.
    QList<State> states()
    {
        QList<State> result;
        for (const TransferRecord& r : queue()->records())
            result.append(r.state);
        return result;
    }
};

} // namespace

// Puts a table of records through the static functions of QueueRow. They take just the record, so
// neither a window nor a queue is needed.
TEST(QueueRow, TextsAndButtonsForEachState)
{
    // Sizes go through the same helper as the rows are expected to use, so the table fixes where a
    // size appears and not how it is written.
    const QString half = TransferMath::bytes(500'000);
    const QString whole = TransferMath::bytes(2'000'000);
    const QString pause = QStringLiteral("Pause|Pause; Resume goes on from here (Ctrl+Alt+P)");
    const QString cancel = QStringLiteral("Cancel Transfer|Cancel (Ctrl+Shift+Backspace)");
    const QString sentWhole
        = QStringLiteral("The server can’t continue a file where it stopped, so Velmora sends “report.pdf” whole.");
    // Takes the record by value, so the note lands on a copy made in place for the table.
    const auto noted = [&](TransferRecord r) {
        r.note = sentWhole;
        return r;
    };
    struct Case {
        TransferRecord record;
        QString detail;
        QStringList buttons;
    };
    // The wording depends on more than the state. A waiting record leaves out its byte counts even
    // though 500,000 are set. The 480,000 kept bytes replace the done count for a cancelled
    // upload, while the same number on a cancelled download is ignored. Without canResume the
    // tooltips say that the transfer starts over. Done names the total and not doneBytes, which is
    // still 500,000 here. A paused record leaves out its note.
    const QList<Case> cases = {
        { record(State::queued), "Waiting, to server", { pause, cancel } },
        { record(State::running, TransferDirection::download), half + " of " + whole + ", to this computer", { pause, cancel } },
        { record(State::paused), "Paused, " + half + " of " + whole + ", to server",
            { "Resume|Resume from where it stopped (Ctrl+Alt+R)", cancel } },
        { record(State::paused, TransferDirection::upload, false),
            "Paused, " + half + " of " + whole + ", to server, starts over when resumed",
            { "Resume|Resume; SCP can’t go on from where it stopped, so it starts over (Ctrl+Alt+R)", cancel } },
        { record(State::cancelled), "Cancelled, " + half + " of " + whole + ", to server",
            { "Retry|Try again from where it stopped (Ctrl+Alt+R)" } },
        // What a cancelled upload left on the server is said as such, not as a copy.
        { record(State::cancelled, TransferDirection::upload, true, 2'000'000, 500'000, 480'000),
            "Cancelled: " + TransferMath::bytes(480'000) + " of " + whole + " are on the server.",
            { "Retry|Try again from where it stopped (Ctrl+Alt+R)" } },
        { record(State::cancelled, TransferDirection::download, true, 2'000'000, 500'000, 480'000),
            "Cancelled, " + half + " of " + whole + ", to this computer",
            { "Retry|Try again from where it stopped (Ctrl+Alt+R)" } },
        { record(State::failed, TransferDirection::download, false), "", { "Retry|Try again; SCP starts over (Ctrl+Alt+R)" } },
        { record(State::done, TransferDirection::download), "Done, " + whole + " to this computer", {} },
        // The run's note follows while it runs and once it is done.
        { noted(record(State::running)), half + " of " + whole + ", to server. " + sentWhole, { pause, cancel } },
        { noted(record(State::done)), "Done, " + whole + " to server. " + sentWhole, {} },
        { noted(record(State::paused)), "Paused, " + half + " of " + whole + ", to server",
            { "Resume|Resume from where it stopped (Ctrl+Alt+R)", cancel } },
    };
    // EXPECT lets the remaining cases run after a mismatch, and the state's raw name goes with the
    // message.
    for (const Case& c : cases) {
        const QString state = TransferRecord::rawValue(c.record.state);
        EXPECT_EQ(QueueRow::detail(c.record), c.detail) << state.toStdString();
        EXPECT_EQ(buttons(c.record), c.buttons) << state.toStdString();
        EXPECT_EQ(QueueRow::name(c.record), QStringLiteral("report.pdf"));
    }
    EXPECT_EQ(QueueRow::directionTooltip(record(State::queued)), QStringLiteral("Upload"));
    EXPECT_EQ(QueueRow::directionSymbol(record(State::queued, TransferDirection::download)), QStringLiteral("arrow-down"));

    // Speed and time left only while running, and only once there is a speed.
    TransferRecord running = record(State::running);
    // The record is running, but the test has given it no sent bytes and no times yet, so there is
    // nothing to work a speed out from.
    EXPECT_EQ(QueueRow::speed(running), QString());
    EXPECT_EQ(QueueRow::timeLeft(running), QString());
    // 500,000 bytes sent in 10 seconds make 50,000 bytes per second. Of the 2,000,000 bytes
    // 500,000 are done, so 1,500,000 are left, which takes 30 seconds at that speed.
    running.sentBytes = 500'000;
    running.startedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    running.updatedAt = running.startedAt->addSecs(10);
    EXPECT_EQ(QueueRow::speed(running), TransferMath::speedText(50'000));
    EXPECT_EQ(QueueRow::timeLeft(running), TransferMath::remainingText(30));
    // The figures are still in the record; leaving the running state is enough to hide the speed.
    running.state = State::paused;
    EXPECT_EQ(QueueRow::speed(running), QString());
}

// Queued and running records count together as to go. Cancelled and done ones are not counted, and
// a count of zero drops out of the text, so a list of only those has no summary.
TEST(QueuePanelSummary, CountsToGoPausedAndFailed)
{
    EXPECT_EQ(QueuePanel::summary({}), QString());
    EXPECT_EQ(QueuePanel::summary({ record(State::cancelled), record(State::done) }), QString());
    // Three queued and one running make 4 to go. Nothing is paused, so that part is missing.
    EXPECT_EQ(QueuePanel::summary({ record(State::queued), record(State::queued), record(State::queued), record(State::running),
                  record(State::failed), record(State::failed) }),
        QStringLiteral("4 to go, 2 failed"));
    // The parts come as to go, paused, failed, whatever the order of the records.
    EXPECT_EQ(QueuePanel::summary({ record(State::paused), record(State::failed), record(State::running) }),
        QStringLiteral("1 to go, 1 paused, 1 failed"));
}

TEST_F(QueuePanelTest, EmptyQueueAndClearFinished)
{
    EXPECT_EQ(panel()->emptyState()->title(), QStringLiteral("No Transfers"));
    EXPECT_EQ(panel()->emptyState()->description(), QStringLiteral("Press F5 or drag files to the other pane."));
    // The stack switches between the empty state and the list, so its current widget tells which
    // of them the user sees.
    auto* body = panel()->findChild<QStackedWidget*>();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->currentWidget(), panel()->emptyState());
    EXPECT_FALSE(panel()->clearButton()->isEnabled());
    EXPECT_EQ(panel()->clearButton()->toolTip(), QStringLiteral("Remove finished transfers from the queue"));

    // show() puts the record in as it is, without a runner. One cancelled record is enough to
    // bring up the list, but it does not enable the clear button.
    queue()->show(record(State::cancelled));
    ASSERT_TRUE(waitUntil([&] { return body->currentWidget() == panel()->list(); }));
    EXPECT_FALSE(panel()->clearButton()->isEnabled());

    queue()->show(record(State::done));
    queue()->show(record(State::failed));
    ASSERT_TRUE(waitUntil([&] { return panel()->clearButton()->isEnabled(); }));
    EXPECT_EQ(panel()->summaryLabel()->text(), QStringLiteral("1 failed"));
    // The click changes the queue directly, so its states are compared without waiting. The failed
    // record is the one that stays, and the rows catch up afterwards.
    panel()->clearButton()->click();
    EXPECT_EQ(states(), QList<State> { State::failed });
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 1; }));
    EXPECT_FALSE(panel()->clearButton()->isEnabled());
}

TEST_F(QueuePanelTest, RowButtonsActOnTheirRowWithoutSelectingIt)
{
    showWindow();
    // With a single slot the first job runs and the second has to wait, which gives one row of
    // each kind. The limit is set before the jobs go in, or both might start.
    queue()->setMaxParallel(1);
    const QUuid first = queue()->enqueue(record(State::queued).job, holding());
    const QUuid second = queue()->enqueue(record(State::queued).job, holding());
    // The clicks below go by the panel's rows, so wait for the row model and not just for the
    // queue.
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 2 && panel()->rows()->record(0).state == State::running; }));
    QueueList* list = panel()->list();
    // Clicks a button by its place in the row, 0 being the first. The event goes to the list's
    // viewport at the middle of the button's rectangle. The ASSERT leaves this lambda only; the
    // test itself goes on.
    auto click = [&](int row, int button) {
        const QRect target = list->buttonRect(row, button);
        ASSERT_FALSE(target.isEmpty()) << row << " " << button;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target.center());
    };

    click(1, 0); // Pause the queued row.
    EXPECT_EQ(states(), (QList<State> { State::running, State::paused }));
    // The click landed inside row 1, yet nothing is selected: pressing a button does not count as
    // a click on its row.
    EXPECT_TRUE(model->queueSelection().isEmpty());
    click(0, 1); // Cancel the running one.
    // A running job is cancelled only once its runner has seen the stop token, so this state is
    // waited for, unlike the pause above.
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->record(0).state == State::cancelled; }));
    // A cancelled row has Retry alone; it runs again.
    EXPECT_TRUE(list->buttonRect(0, 1).isEmpty());
    // Retry now sits at index 0, where Pause was before. The second row has to stay paused
    // although the only slot was free for a while.
    click(0, 0);
    ASSERT_TRUE(waitUntil([&] { return queue()->records().at(0).state == State::running; }));
    EXPECT_EQ(queue()->records().at(1).state, State::paused);
    // Cancelling ends the loop in holding(), which would otherwise go on after the test.
    queue()->cancel(first);
    queue()->cancel(second);
    settle();
}

TEST_F(QueuePanelTest, ContextMenuActsOnTheTargetsThatAllowIt)
{
    // Three slots let all the jobs start, so the first one, which does not end by itself, cannot
    // keep the others from finishing.
    queue()->setMaxParallel(3);
    // Counts the runs of the failing job. It is atomic because the runner works on another thread,
    // and shared so that the runner's copy stays valid for as long as the queue keeps the runner.
    auto failures = std::make_shared<std::atomic<int>>(0);
    const QUuid running = queue()->enqueue(record(State::queued).job, holding());
    const QUuid failed = queue()->enqueue(record(State::queued).job, [failures](const TransferJob&, TransferProgress&, std::stop_token) {
        ++*failures;
        throw FileSystemError(QStringLiteral("No room on the server."));
    });
    // Returning without an exception is success, so this job ends as done.
    const QUuid done = queue()->enqueue(record(State::queued).job, [](const TransferJob&, TransferProgress&, std::stop_token) {});
    ASSERT_TRUE(waitUntil([&] { return states() == QList<State> { State::running, State::failed, State::done }; }));
    QueueList* list = panel()->list();
    // Brings the rows up to date now rather than with the next update.
    panel()->rows()->refresh();

    // The menu has no parent, so the test owns it. Without targets the entries are still there,
    // but off; a done transfer gives the same menu.
    std::unique_ptr<QMenu> none(list->makeMenu({}, nullptr));
    EXPECT_EQ(layout(none.get()), (QStringList { "Pause (off)", "Resume (off)", "-", "Cancel Transfer (off)" }));
    std::unique_ptr<QMenu> finished(list->makeMenu({ done }, nullptr));
    EXPECT_EQ(layout(finished.get()), (QStringList { "Pause (off)", "Resume (off)", "-", "Cancel Transfer (off)" }));

    // An entry is on as soon as one of the targets allows it: the running transfer can be paused
    // and cancelled, the failed one can be resumed.
    std::unique_ptr<QMenu> both(list->makeMenu({ running, failed }, nullptr));
    EXPECT_EQ(layout(both.get()), (QStringList { "Pause", "Resume", "-", "Cancel Transfer" }));
    // Resume retries only the failed row; Cancel Transfer stops only the running one.
    ui_test::item(both.get(), QStringLiteral("Resume"))->trigger();
    // The first failure brought the count to 1, so 2 proves a second run. The count goes up before
    // the exception is thrown, so the failed state has to be waited for as well.
    ASSERT_TRUE(waitUntil([&] { return failures->load() == 2 && queue()->records().at(1).state == State::failed; }));
    EXPECT_EQ(queue()->records().at(0).state, State::running);
    // The same menu is used a second time, after Resume has already run; it still acts on the
    // transfers it was made for.
    ui_test::item(both.get(), QStringLiteral("Cancel Transfer"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return queue()->records().at(0).state == State::cancelled; }));
    EXPECT_EQ(queue()->records().at(1).state, State::failed);
}

TEST_F(QueuePanelTest, AStalledTransferSaysItWaitsForTheServer)
{
    showWindow();
    // Both times are set before the job starts, so they hold for the whole of its run.
    queue()->setRefreshInterval(std::chrono::milliseconds(10));
    queue()->setRecentStretch(std::chrono::milliseconds(300));
    // The server takes 500 kB, then stops answering.
    const QUuid id = queue()->enqueue(record(State::queued).job, [](const TransferJob&, TransferProgress& progress, std::stop_token stop) {
        // The record stays at 500,000 of 2,000,000 bytes from here on. The runner stays alive but
        // adds nothing more, which is what turns the row stalled.
        progress.setTotal(2'000'000);
        progress.add(500'000);
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throw CancellationError();
    });
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 1 && panel()->rows()->record(0).stalled; }));
    // A copy of the row, so the texts below describe the same moment even though the queue goes on
    // refreshing.
    const TransferRecord shown = panel()->rows()->record(0);
    // On a stalled row the waiting text takes the place of the speed and the time left goes away,
    // while the detail keeps its byte counts.
    EXPECT_EQ(QueueRow::speed(shown), QStringLiteral("Waiting for the server…"));
    EXPECT_EQ(QueueRow::timeLeft(shown), QString());
    EXPECT_EQ(QueueRow::detail(shown), TransferMath::bytes(500'000) + " of " + TransferMath::bytes(2'000'000) + ", to server");
    queue()->cancel(id);
    settle();
}

TEST_F(QueuePanelTest, SelectionIsTheModelsQueueSelection)
{
    const TransferRecord first = record(State::failed);
    const TransferRecord second = record(State::paused);
    queue()->show(first);
    queue()->show(second);
    panel()->rows()->refresh();
    QueueList* list = panel()->list();
    // From the list to the model: rows keep the order in which the records were shown, so row 1 is
    // the second record.
    list->selectionModel()->select(panel()->rows()->index(1), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(model->queueSelection(), QSet<QUuid> { second.id });
    // And from the model to the list, where the two ids have to be turned back into rows.
    model->setQueueSelection({ first.id, second.id });
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 2);
}

TEST_F(QueuePanelTest, ProgressUpdatesChangeRowsInPlace)
{
    TransferRecord shown = record(State::queued);
    queue()->show(shown);
    panel()->rows()->refresh();
    // The counters are made after the first refresh, so the arrival of the first row is not
    // counted.
    SignalCounter resets(panel()->rows(), &QAbstractItemModel::modelReset);
    SignalCounter changes(panel()->rows(), &QAbstractItemModel::dataChanged);
    // Two things change: the existing row becomes paused, and a second row arrives. The first
    // accounts for the single dataChanged. The second must come without a reset, since a reset
    // makes a view drop its selection.
    queue()->pause(shown.id);
    queue()->show(record(State::done));
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 2; }));
    EXPECT_EQ(panel()->rows()->record(0).state, State::paused);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    // Rows that go away reset the list.
    queue()->clearFinished();
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 1; }));
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(QueuePanelTest, FailureTextIsShownAsASelectableLabel)
{
    TransferRecord failed = record(State::failed);
    failed.error = QStringLiteral("The server hung up.");
    queue()->show(failed);
    panel()->rows()->refresh();
    // The label is a widget the list makes for the failed row, so pending events are handled
    // before it is looked for.
    QApplication::processEvents();
    QList<QLabel*> labels;
    // Found by object name, so that other labels in the list would not be counted.
    for (QLabel* label : panel()->list()->findChildren<QLabel*>()) {
        if (label->objectName() == QStringLiteral("failure"))
            labels.append(label);
    }
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("The server hung up."));
    EXPECT_TRUE(labels.first()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(QueuePanelTest, AFailedUploadNamesTheFileAndTheFolderItWentTo)
{
    auto server = fixture::makeServer();
    // The failure is set up for the path the upload will have, so copying, confirming and queueing
    // run as usual and only the upload itself fails.
    server->failUpload(QStringLiteral("/home/user/report.txt"));
    connectTo(addSite(QStringLiteral("Server")), server);
    selectLocalFile(QStringLiteral("report.txt"), "report");
    model->copySelection(false);
    runTask(model->confirm());
    // An idle queue is not enough, as it is idle before the upload is queued too. The row count
    // shows that the transfer has been through.
    ASSERT_TRUE(waitUntil([&] { return queue()->isIdle() && panel()->rows()->rowCount() == 1; }));
    QueueList* list = panel()->list();
    // The label may come later than its row. The cast below needs a widget that exists.
    ASSERT_TRUE(waitUntil([&] { return list->indexWidget(panel()->rows()->index(0)) != nullptr; }));
    // The server's own words stay as the detail.
    EXPECT_EQ(static_cast<QLabel*>(list->indexWidget(panel()->rows()->index(0)))->text(),
        QStringLiteral("Velmora couldn’t upload “report.txt” to “/home/user”: The disk is full."));
}

TEST_F(QueuePanelTest, FailureTextIsRedAndFitsItsTwoLines)
{
    showWindow();
    TransferRecord shortFailure = record(State::failed);
    shortFailure.error = QStringLiteral("The server hung up.");
    TransferRecord longFailure = record(State::failed);
    // 19 characters 40 times make 760, meant to be more than two lines can hold.
    longFailure.error = QStringLiteral("Permission denied. ").repeated(40);
    queue()->show(shortFailure);
    queue()->show(longFailure);
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 2; }));
    QueueList* list = panel()->list();
    // Null until the list has made the label for that row, which is what the wait below looks for.
    auto label = [&](int row) { return list->indexWidget(panel()->rows()->index(row)); };
    ASSERT_TRUE(waitUntil([&] { return label(0) && label(1); }));
    QApplication::processEvents();

    // Drawn with the role a label uses inside the list, in red.
    auto ink = [&](int row) { return label(row)->palette().color(label(row)->foregroundRole()); };
    // Red is tested as a range, over 150 red and under 80 green, so the exact shade may differ.
    EXPECT_GT(ink(0).red(), 150);
    EXPECT_LT(ink(0).green(), 80);
    // A line is not cut at its foot; a long text shows exactly two whole lines.
    const int lineHeight = label(0)->heightForWidth(label(0)->width());
    // The short text fits on one line at this width, so its height is that of one line and twice
    // that is two whole lines. The last check keeps the label from running out of its row.
    EXPECT_GE(label(0)->height(), lineHeight);
    EXPECT_EQ(label(1)->height(), 2 * lineHeight);
    EXPECT_LE(label(1)->geometry().bottom(), list->visualRect(panel()->rows()->index(1)).bottom());

    // On a highlighted row the text takes the highlighted text colour.
    list->setFocus();
    // The colour below comes from the active palette group, so the list must have the focus before
    // the texts are compared.
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    model->setQueueSelection({ shortFailure.id });
    EXPECT_EQ(ink(0), list->palette().color(QPalette::Active, QPalette::HighlightedText));
    EXPECT_GT(ink(1).red(), 150);

    // Clicking a failed row selects it and leaves the keyboard focus with the list.
    const QRect second = list->visualRect(panel()->rows()->index(1));
    // The click lands 80 pixels in and 6 down from the row's corner. It replaces the selection of
    // the first row, so the second id alone is left and its text changes colour in turn.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(second.left() + 80, second.top() + 6));
    EXPECT_EQ(model->queueSelection(), QSet<QUuid> { longFailure.id });
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(ink(1), list->palette().color(QPalette::Active, QPalette::HighlightedText));
}

TEST_F(QueuePanelTest, NewRecordsScrollIntoViewUnlessTheUserIsScrolling)
{
    showWindow();
    QueueList* list = panel()->list();
    // True only when the whole row lies inside the viewport. A row cut at the edge does not count,
    // and neither does a record without a row.
    auto shows = [&](const TransferRecord& r) {
        const int row = panel()->rows()->rowOf(r.id);
        return row >= 0 && list->viewport()->rect().contains(list->visualRect(panel()->rows()->index(row)));
    };
    for (int i = 0; i < 8; ++i)
        queue()->show(record(State::done));
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 8; }));
    // A batch shows its first record, and as many after it as fit.
    QList<TransferRecord> batch;
    // The records go in without a turn of the event loop between them, so the list can take all
    // five as one batch. Eight rows are there already, so the first of the batch is row 8.
    for (int i = 0; i < 5; ++i) {
        batch.append(record(State::paused));
        queue()->show(batch.last());
    }
    ASSERT_TRUE(waitUntil([&] { return shows(batch.first()); }));
    EXPECT_TRUE(shows(batch.at(1)));
    // This record was never put into the queue, so it has no row and shows() is false.
    EXPECT_FALSE(shows(record(State::paused)));

    // The user scrolls up with the wheel: a new record leaves the list where the user put it.
    const int before = list->verticalScrollBar()->value();
    // An angle of 120 is one notch of a wheel, and a positive one scrolls up.
    QWheelEvent wheel(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    const int scrolled = list->verticalScrollBar()->value();
    // If the wheel moved nothing, the checks below would prove nothing, so the test stops here in
    // that case.
    ASSERT_LT(scrolled, before);
    const TransferRecord late = record(State::paused);
    queue()->show(late);
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowOf(late.id) >= 0; }));
    // Gives a scroll that was left to the event loop the chance to happen; without this turn the
    // position might be read too early.
    QApplication::processEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    EXPECT_FALSE(shows(late));
}

TEST_F(QueuePanelTest, EveryRowTheListShowsIsWhole)
{
    showWindow();
    // Rows of two heights: failures of two lines among one-line rows.
    for (int i = 0; i < 12; ++i) {
        // i % 3 is 0 for rows 0, 3, 6 and 9, so four failed rows stand among eight paused ones.
        TransferRecord row = record(i % 3 ? State::paused : State::failed);
        if (row.state == State::failed)
            row.error = QStringLiteral("Permission denied. ").repeated(40);
        queue()->show(row);
    }
    ASSERT_TRUE(waitUntil([&] { return panel()->rows()->rowCount() == 12; }));
    QueueList* list = panel()->list();
    // Lists the rows that touch the viewport and marks those not wholly inside it. If rows 2 to 4
    // are in view and the last one runs past the edge, the result is 2, 3 and "4 cut".
    auto shown = [&] {
        QStringList rows;
        for (int row = 0; row < panel()->rows()->rowCount(); ++row) {
            const QRect rect = list->visualRect(panel()->rows()->index(row));
            if (rect.intersects(list->viewport()->rect()))
                rows.append(QString::number(row) + (list->viewport()->rect().contains(rect) ? QString() : QStringLiteral(" cut")));
        }
        return rows;
    };
    // From about the queue's least height up; at the top, a row down, further down and at the end.
    for (const int height : { 120, 131, 162, 205, 248 }) {
        // The panel may take the new height only with a later layout, so wait until it reports it;
        // the row rectangles mean nothing before that.
        window->commander()->holdQueueHeight(height);
        ASSERT_TRUE(waitUntil([&] { return panel()->height() == height; })) << height << " " << panel()->height();
        for (const int step : { 0, 1, 3, 99 }) {
            // A scroll bar limits values to its range, so 99 ends at the last position when there
            // are fewer steps than that.
            list->verticalScrollBar()->setValue(step);
            QApplication::processEvents();
            const QStringList rows = shown();
            // A list that shows no rows would pass the check for cut ones, so this is ruled out
            // first.
            EXPECT_FALSE(rows.isEmpty()) << height << " " << step;
            EXPECT_FALSE(rows.join(u',').contains(QStringLiteral("cut"))) << height << " " << step << ": " << rows.join(u',').toStdString();
        }
    }
}
