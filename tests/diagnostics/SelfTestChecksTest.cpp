// Each check group run on a model whose behaviour is broken on purpose, to see
// the check named after that behaviour fail, and on the real code, to see it pass.

#include "diagnostics/FileChecks.h"
#include "diagnostics/OrganizingChecks.h"
#include "diagnostics/PropertiesChecks.h"
#include "diagnostics/QueueChecks.h"
#include "diagnostics/SiteChecks.h"

#include "app/Preferences.h"
#include "app/UserDefaults.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "ui/FileTable.h"
#include "ui/FolderTreeView.h"
#include "ui/UiFixture.h"

#include "FixedFolderLock.h"
#include "StdoutCapture.h"

#include <QKeyEvent>

namespace {

// Deletes outright instead of moving to the Trash.
class DeletesOutright : public LocalFileSystem {
public:
    // The item disappears just as it would with the Trash, so only a check that looks into the
    // Trash can tell the difference. A failed removal is thrown as FileSystemError.
    void deleteItem(const FileEntry& entry, std::stop_token) override
    {
        if (!QFile::remove(entry.path))
            throw FileSystemError(QStringLiteral("not removed"));
    }
};

// Swallows Tab before the table sees it.
class SwallowsTab : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the event's delivery, so the watched table never receives the key press.
    // Other keys pass through, and so does Shift+Tab, which Qt reports as Key_Backtab.
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab;
    }
};

// Called once with true and once with false, it splits the actions into deletions and everything
// else without losing any or changing their order.
QList<SyncAction> part(const QList<SyncAction>& actions, bool deletions)
{
    QList<SyncAction> kept;
    for (const SyncAction& action : actions) {
        if ((action.group() == SyncAction::Group::deletion) == deletions)
            kept.append(action);
    }
    return kept;
}

// Deletes before copying.
QCoro::Task<void> deletingFirst(AppModel* model, QList<SyncAction> actions, QString local, QString remote)
{
    const QList<SyncAction> deletions = part(actions, true);
    const QList<SyncAction> copies = part(actions, false);
    // Awaiting each run in turn makes the deletions finish before the first copy starts.
    co_await model->runSync(deletions, local, remote);
    co_await model->runSync(copies, local, remote);
}

// Deletes after the copies whether they succeeded or not.
QCoro::Task<void> deletingRegardless(AppModel* model, QList<SyncAction> actions, QString local, QString remote)
{
    const QList<SyncAction> deletions = part(actions, true);
    const QList<SyncAction> copies = part(actions, false);
    // Split into two runs, the second contains no copies, so nothing in it can hold the deletions
    // back when a copy in the first has failed.
    co_await model->runSync(copies, local, remote);
    co_await model->runSync(deletions, local, remote);
}

// Skipping empty parts drops the one after the final line end, so the number of lines equals the
// number of lines printed.
QStringList linesOf(const QByteArray& output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The check's line as printed, in a form the test's failure messages show.
std::string lineOf(const QStringList& lines, const QString& name)
{
    for (const QString& line : lines) {
        // A PASS line has to match in full, as it carries no detail. A FAIL line may go on with ":
        // " and a detail, so only its start is compared.
        if (line == QStringLiteral("PASS ") + name || line.startsWith(QStringLiteral("FAIL ") + name))
            return line.toStdString();
    }
    return "(no line)";
}

std::string passed(const QString& name)
{
    return "PASS " + name.toStdString();
}

// With name "S-010 x" and detail "y" this gives "FAIL S-010 x: y"; without a detail the colon is
// left out too.
std::string failed(const QString& name, const QString& detail = {})
{
    return "FAIL " + name.toStdString() + (detail.isEmpty() ? std::string() : ": " + detail.toStdString());
}

} // namespace

// Runs a check group against the fixture's model and returns its printed lines. Tests call
// connectSample() before groups that need a server, and again before the broken round, so both
// rounds start from a fresh one.
class SelfTestChecks : public UiFixture {
protected:
    // What the group printed; the model stays on the S-002 server. The group
    // starts inside the capture: a task runs up to its first wait at once.
    QStringList run(const std::function<QCoro::Task<void>()>& group)
    {
        StdoutCapture out;
        runTask(group());
        return linesOf(out.text());
    }

    // A fresh self-test server, connected as S-002 leaves it.
    void connectSample()
    {
        const QStringList lines = run([&] { return SelfTest::connecting(model.get(), *store); });
        // Holds when no line is anything but a pass of S-002; otherwise the failure message shows
        // the whole output.
        ASSERT_EQ(lines.filter(QStringLiteral("PASS S-002")).size(), lines.size()) << lines.join(QLatin1Char('\n')).toStdString();
    }

    FixedFolderLock fixedFolders;
};

TEST_F(SelfTestChecks, TheTrashCheckFailsWhenF8DeletesOutright)
{
    const QString name = QStringLiteral("S-005 local items go to the Trash");
    connectSample();
    EXPECT_EQ(lineOf(run([&] { return SelfTest::fileActions(model.get()); }), name), passed(name));

    connectSample();
    // Swapped in after connecting, so that only the file actions run on the broken behaviour.
    model->local()->setFileSystem(std::make_shared<DeletesOutright>());
    const QStringList lines = run([&] { return SelfTest::fileActions(model.get()); });
    // The button still says Move to Trash, but none of the three deleted items arrived there.
    EXPECT_EQ(lineOf(lines, name), failed(name, QStringLiteral("button Move to Trash, in the Trash 0 of 3")));
    // The items are gone in either case, so this check goes on passing: the fault shows in the one
    // check named after it.
    EXPECT_EQ(lineOf(lines, QStringLiteral("S-005 after confirm the items are gone")),
        passed(QStringLiteral("S-005 after confirm the items are gone")));
}

TEST_F(SelfTestChecks, TheDeletesAfterCheckFailsOnADeletionFirstOrAfterAFailedCopy)
{
    const QString name = QStringLiteral("S-031 Synchronize copies the checked rows through the queue and deletes after");
    struct Case {
        const char* runner;
        // Left empty in the first case, which makes synchronize use the model's own way of running
        // the actions.
        SelfTest::SyncRunner run;
        std::string line;
    };
    // The detail has two parts: the order of a good run, and what happened after a copy failed.
    // Deleting first gets both wrong, with old.txt removed ahead of the copies. Deleting
    // regardless gets the order right and is caught only by the second part, where extra.txt is
    // gone despite the failed copy.
    const Case cases[] = {
        { "the model's", {}, passed(name) },
        { "deleting first", deletingFirst,
            failed(name,
                QStringLiteral("order [\"removing /home/ulvo/sync/old.txt\", \"copied /home/ulvo/sync/a.txt\", "
                                 "\"copied /home/ulvo/sync/sub/b.txt\"], after a failed copy "
                                 "[\"removing /home/ulvo/sync-guard/extra.txt\"], extra.txt gone")) },
        { "deleting regardless", deletingRegardless,
            failed(name,
                QStringLiteral("order [\"copied /home/ulvo/sync/a.txt\", \"copied /home/ulvo/sync/sub/b.txt\", "
                                 "\"removing /home/ulvo/sync/old.txt\"], after a failed copy "
                                 "[\"removing /home/ulvo/sync-guard/extra.txt\"], extra.txt gone")) },
    };
    for (const Case& c : cases) {
        connectSample();
        const QStringList lines = run([&] { return SelfTest::synchronize(model.get(), c.run); });
        // Two copies at once may end in either order.
        QString line = QString::fromStdString(lineOf(lines, name));
        // Puts a.txt ahead of b.txt if they ended the other way round, so one expected text serves
        // both. A PASS line has no lists and stays as it is.
        line.replace(QStringLiteral("\"copied /home/ulvo/sync/sub/b.txt\", \"copied /home/ulvo/sync/a.txt\""),
            QStringLiteral("\"copied /home/ulvo/sync/a.txt\", \"copied /home/ulvo/sync/sub/b.txt\""));
        EXPECT_EQ(line.toStdString(), c.line) << c.runner;
        EXPECT_EQ(lineOf(lines, QStringLiteral("S-031 Save Rule keeps the setup")), passed(QStringLiteral("S-031 Save Rule keeps the setup")))
            << c.runner;
        // The failed copy is part of the check, and it must not leave an error message standing in
        // the model.
        EXPECT_FALSE(model->errorMessage().has_value()) << c.runner;
    }
}

TEST_F(SelfTestChecks, TheParallelCheckFailsOnAQueueFixedAtTwoAndKeepsTheUsersValue)
{
    const QString name = QStringLiteral("S-010 the queue runs as many transfers at once as Settings says");
    const QString key = QStringLiteral("parallelTransfers");
    UserDefaults& defaults = UserDefaults::shared();
    // The first round needs a setting that was never stored, since it tests that the check leaves
    // no value behind.
    ASSERT_FALSE(defaults.value(key).isValid());
    EXPECT_EQ(lineOf(run([&] { return SelfTest::queueControls(model.get()); }), name), passed(name));
    // Still absent, not stored as 2: putting back the default as a value would turn it into a
    // choice of the user's.
    EXPECT_FALSE(defaults.value(key).isValid());
    EXPECT_EQ(model->queue()->maxParallel(), 2);

    // As an earlier run stored it: text, beyond the range.
    model->setParallelTransfers(8);
    // Written after setParallelTransfers, so this text is what stands whatever that call stored.
    defaults.setValue(key, QStringLiteral("12"));
    TransferQueue* queue = model->queue();
    // Turns every change of the limit back to 2, so a new setting is accepted but never takes
    // effect in the queue.
    const QMetaObject::Connection fixed
        = QObject::connect(queue, &TransferQueue::maxParallelChanged, queue, [queue] { queue->setMaxParallel(2); });
    queue->setMaxParallel(2);
    // The check chose 3, but the limit stayed at 2: of four transfers two run and two wait.
    EXPECT_EQ(lineOf(run([&] { return SelfTest::queueControls(model.get()); }), name),
        failed(name, QStringLiteral("Settings 3, queue limit 2, at once 2 (at most 2), running 2, waiting 2")));
    // Without this the last round would run on the fixed queue as well and fail.
    QObject::disconnect(fixed);
    // The user's value comes back exactly as it was, still text and still 12, neither converted
    // nor brought into range.
    EXPECT_EQ(defaults.value(key).toString().toStdString(), "12");

    // Now the stored value is 3, the same number the check chose above. It must still pass and
    // leave both the text and the queue limit at 3.
    model->setParallelTransfers(3);
    defaults.setValue(key, QStringLiteral("3"));
    EXPECT_EQ(lineOf(run([&] { return SelfTest::queueControls(model.get()); }), name), passed(name));
    EXPECT_EQ(defaults.value(key).toString().toStdString(), "3");
    EXPECT_EQ(queue->maxParallel(), 3);
}

TEST_F(SelfTestChecks, TheTabChecksFailWhenTheFileTableDoesNotSwitchPanes)
{
    const QStringList names { QStringLiteral("S-003 Tab makes the remote pane active"),
        QStringLiteral("S-003 Tab again makes the local pane active") };
    connectSample();
    const QStringList passing = run([&] { return SelfTest::browsing(model.get()); });
    for (const QString& name : names)
        EXPECT_EQ(lineOf(passing, name), passed(name));

    connectSample();
    SwallowsTab swallow;
    // Installed on every file table in the window, so Tab is lost in both directions, from local
    // to remote and back.
    for (FileTable* table : window->findChildren<FileTable*>())
        table->installEventFilter(&swallow);
    const QStringList failing = run([&] { return SelfTest::browsing(model.get()); });
    for (const QString& name : names)
        EXPECT_EQ(lineOf(failing, name), failed(name));
}

TEST_F(SelfTestChecks, TheTreeCheckFailsWhenSelectingARowOpensNothing)
{
    const QString name = QStringLiteral("S-062 selecting a folder in the tree changes the pane folder");
    showWindow();
    connectSample();
    EXPECT_EQ(lineOf(run([&] { return SelfTest::organizing(model.get(), *store); }), name), passed(name));

    connectSample();
    const QList<FolderTreeView*> trees = window->findChildren<FolderTreeView*>();
    ASSERT_FALSE(trees.isEmpty());
    // The row still becomes selected, but the selection model no longer announces it, so nothing
    // that listens for the change opens the folder.
    for (FolderTreeView* tree : trees)
        tree->selectionModel()->blockSignals(true);
    // Row /home/ulvo was selected, yet the pane is still at /home/ulvo/www, where it started.
    EXPECT_EQ(lineOf(run([&] { return SelfTest::organizing(model.get(), *store); }), name),
        failed(name, QStringLiteral("from /home/ulvo/www, row /home/ulvo, now /home/ulvo/www, active local")));
    // The trees belong to the fixture's window, which outlives this test body, so their signals
    // are turned back on.
    for (FolderTreeView* tree : trees)
        tree->selectionModel()->blockSignals(false);
}
