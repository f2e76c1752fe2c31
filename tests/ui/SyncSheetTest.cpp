/*
 * Takes the sheet that synchronizes a local folder with one on a server from its fields, through
 * the comparison, to the ticked plan. Each test starts with the two folders set up to differ in
 * known ways, and reads the plan as the strings that rows() makes of it. A sheet goes from editing
 * to comparing and on to reviewing, or back to editing when the comparison fails or its inputs
 * change. Some tests hold a sheet directly; those about closing it or running the plan have the
 * model present it, since the outcome shows there and in the transfer queue.
 */
#include "UiFixture.h"

#include "kit/TransferQueue.h"
#include "support/QtPrinters.h"
#include "ui/FormGroup.h"
#include "ui/SyncPlanModel.h"
#include "ui/SyncPlanView.h"
#include "ui/SyncSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using namespace fixture;
using State = SyncSheet::State;

namespace {

const QString remoteRoot = QStringLiteral("/home/user/site");

// A connected site whose folder differs from a local one: two uploads, one
// conflict (same age, other size), a server-only file and folder.
class SyncSheetTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        site = addSite(QStringLiteral("Server"));
        server = std::make_shared<ScriptedFileSystem>(QStringLiteral("/home/user"));
        server->addDirectory(remoteRoot, when);
        server->addFile(remoteRoot + "/old.txt", "old", when);
        server->addDirectory(remoteRoot + "/gone", when);
        server->addFile(remoteRoot + "/gone/x.txt", "x", when);
        local.write("a.txt", "a");
        local.write("b.txt", "bb");
        local.write("same.txt", "local");
        QFile same(local.file("same.txt"));
        // Opened for reading as well, since QFile empties a file that is opened for writing only.
        // The time is set after the contents were written, as writing would move it to now.
        same.open(QIODevice::ReadWrite);
        same.setFileTime(when, QFileDevice::FileModificationTime);
        // Seven bytes against the five of the local file at the same time, so only the size tells
        // the two apart.
        server->addFile(remoteRoot + "/same.txt", "server!", when);
        connectTo(site, server);
    }

    // Without a preset the sheet opens for editing; with one it starts comparing as soon as it is
    // constructed.
    SyncRequest request(std::optional<SyncOptions> preset = std::nullopt) const
    {
        return SyncRequest::make(site.uid, local.path(), remoteRoot, preset);
    }

    // Compares and waits for the plan (or the failure).
    static void compare(SyncSheet& sheet)
    {
        sheet.actionButton()->click();
        ASSERT_TRUE(waitUntil([&] { return sheet.state() != State::comparing; }));
    }

    static QStringList rows(const SyncSheet& sheet)
    {
        QStringList out;
        const SyncPlanModel* plan = sheet.planView()->planModel();
        for (int r = 0; r < plan->rowCount(); ++r) {
            const QModelIndex index = plan->index(r);
            QString row = index.data().toString();
            // Headers are taken by their text alone. Other rows get the tick, the note if there is
            // one and the size, as in "[ ] same.txt (Both changed) 5 bytes".
            if (!plan->isHeader(r)) {
                row = QString(index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? "[x] " : "[ ] ") + row;
                if (const QString note = index.data(SyncPlanModel::NoteRole).toString(); !note.isEmpty())
                    row += " (" + note + ")";
                // A folder to be deleted has no size, so its row ends with the name.
                if (!index.data(SyncPlanModel::SizeRole).isNull())
                    row += " " + index.data(SyncPlanModel::SizeRole).toString();
            }
            out << row;
        }
        return out;
    }

    Site site;
    std::shared_ptr<ScriptedFileSystem> server;
    TempDir local;
};

} // namespace

TEST_F(SyncSheetTest, OpensEditingWithTheRequestsFoldersAndNothingFocused)
{
    showWindow();
    SyncSheet sheet(model.get(), request(), window.get());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QApplication::processEvents();
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 560);
    // The cast also gives null when no widget at all has the focus, which is fine here.
    EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "no field takes the focus at first";
    EXPECT_EQ(sheet.state(), State::editing);
    EXPECT_EQ(sheet.localField()->text(), local.path());
    EXPECT_EQ(sheet.remoteField()->text(), remoteRoot);
    EXPECT_EQ(sheet.directionPicker()->currentText(), "Local → Remote");
    EXPECT_EQ(sheet.comparePicker()->currentText(), "Time and Size");
    EXPECT_FALSE(sheet.deleteToggle()->isChecked());
    EXPECT_TRUE(sheet.excludeField()->text().isEmpty());
    EXPECT_EQ(sheet.excludeField()->placeholderText(), ".git, node_modules, *.tmp");
    EXPECT_EQ(sheet.actionButton()->text(), "Compare");
    EXPECT_TRUE(sheet.actionButton()->isEnabled());
    EXPECT_FALSE(sheet.rulesButton()->isEnabled()) << "no rules saved for the site";
    EXPECT_FALSE(sheet.planView()->isVisible());
    EXPECT_FALSE(sheet.upToDate()->isVisible());
    EXPECT_LE(sheet.height(), 560 + 100);
}

TEST_F(SyncSheetTest, APresetComparesAtOnceAndTheReviewShowsGroupedRows)
{
    const SyncOptions preset { SyncDirection::localToRemote, SyncCompare::size, true, { ".git", "*.tmp" } };
    SyncSheet sheet(model.get(), request(preset));
    // Looked at straight after construction, before this test handles further events, so the state
    // in between can still be seen.
    EXPECT_EQ(sheet.state(), State::comparing);
    EXPECT_EQ(sheet.actionButton()->text(), "Comparing…");
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    EXPECT_EQ(sheet.excludeField()->text(), ".git, *.tmp");
    EXPECT_EQ(sheet.comparePicker()->currentText(), "Size");
    EXPECT_TRUE(sheet.deleteToggle()->isChecked());
    ASSERT_TRUE(waitUntil([&] { return sheet.state() == State::reviewing; }));
    EXPECT_EQ(sheet.actionButton()->text(), "Synchronize");
    // The uploads add up to 1 + 2 + 5 = 8 bytes. The deletions count two rows but 3 bytes, those
    // of old.txt: gone/ stands for its contents, so x.txt has no row and its byte is not added.
    EXPECT_EQ(rows(sheet), (QStringList { "Upload · 3 · 8 bytes", "[x] a.txt 1 byte", "[x] b.txt 2 bytes", "[x] same.txt 5 bytes",
                               "Delete · 2 · 3 bytes", "[x] gone/", "[x] old.txt 3 bytes" }))
        << rows(sheet).join(" | ").toStdString();
}

TEST_F(SyncSheetTest, ConflictsStartUntickedAndOnlyTickedRowsRunInPlanOrder)
{
    showWindow();
    // Handing the request to the model makes the window present the sheet, so the test can see it
    // close later.
    model->setSync(request());
    auto* sheet = presentedAs<SyncSheet>();
    ASSERT_TRUE(sheet);
    sheet->directionPicker()->setCurrentIndex(2); // Both
    sheet->comparePicker()->setCurrentIndex(1);   // Size
    compare(*sheet);
    ASSERT_EQ(sheet->state(), State::reviewing);
    // With Both, files found only on the server are downloads, not deletions, here 1 + 3 = 4
    // bytes. same.txt has equal times and different sizes, so neither side wins: it is listed as
    // an upload but left unticked.
    EXPECT_EQ(rows(*sheet), (QStringList { "Upload · 3 · 8 bytes", "[x] a.txt 1 byte", "[x] b.txt 2 bytes",
                                "[ ] same.txt (Both changed) 5 bytes", "Download · 2 · 4 bytes", "[x] gone/x.txt 1 byte",
                                "[x] old.txt 3 bytes" }))
        << rows(*sheet).join(" | ").toStdString();

    // Unticking everything disables Synchronize; ticking one again enables it.
    for (const SyncAction& action : sheet->plan()->actions)
        sheet->setTicked(action, false);
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    EXPECT_EQ(rows(*sheet).at(0), "Upload · 3 · 8 bytes") << "headers count every row, ticked or not";
    // By the list itself: a click on a row flips its tick.
    SyncPlanView* view = sheet->planView();
    // Rows are counted with the headers, which are rows 0 and 4: 3 is same.txt, 6 is old.txt and 1
    // is a.txt. They are ticked in that order, which is neither plan order nor section order, so
    // the result below cannot match by accident.
    const QRect sameRow = view->visualRect(view->model()->index(3, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, sameRow.center());
    const QRect oldRow = view->visualRect(view->model()->index(6, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, oldRow.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    EXPECT_TRUE(sheet->actionButton()->isEnabled());
    QStringList kept;
    for (const SyncAction& action : sheet->checked())
        kept << action.relative;
    EXPECT_EQ(kept, (QStringList { "a.txt", "old.txt", "same.txt" })) << "in plan order, not by section";

    QTest::keyClick(sheet, Qt::Key_Return);
    // The sheet is closed now, so from here on the test looks only at the model, the queue and the
    // files.
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->sync());
    // Both conditions are needed: the queue is idle before the jobs arrive too, and it has three
    // records before they are finished.
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().size() == 3 && model->queue()->isIdle(); }));
    QStringList queued;
    for (const TransferRecord& record : model->queue()->records())
        queued << record.job.name();
    EXPECT_EQ(queued, (QStringList { "a.txt", "old.txt", "same.txt" }));
    // Ticking the conflict runs it as listed, so the local contents replace the server's.
    EXPECT_EQ(server->contents(remoteRoot + "/same.txt"), QByteArray("local"));
    // The two rows left unticked were neither uploaded nor downloaded.
    EXPECT_FALSE(server->exists(remoteRoot + "/b.txt"));
    EXPECT_FALSE(QFile::exists(local.file("gone/x.txt")));
}

// A one-way copy over the newer file is planned as asked, marked with the side
// that holds the newer one, and ticked like any other until the user unticks it.
TEST_F(SyncSheetTest, ACopyOverTheNewerFileSaysWhereTheNewerOneIs)
{
    // notes.txt is newer on the server, draft.txt here.
    auto write = [&](const char* name, const QByteArray& contents, const QDateTime& time) {
        local.write(name, contents);
        QFile file(local.file(name));
        file.open(QIODevice::ReadWrite);
        file.setFileTime(time, QFileDevice::FileModificationTime);
    };
    write("notes.txt", "mine", when.addSecs(-3600));
    server->addFile(remoteRoot + "/notes.txt", "theirs!", when);
    write("draft.txt", "newer", when.addSecs(3600));
    server->addFile(remoteRoot + "/draft.txt", "old", when);
    SyncSheet sheet(model.get(), request());
    sheet.show();
    // The first number is the index in the direction picker, 0 to the server and 1 from it. The
    // size in a row is that of the file copied from: draft.txt has 5 bytes here and 3 on the
    // server, notes.txt 4 and 7. The note is on the file whose newer side would be overwritten.
    const std::pair<int, QStringList> cases[] = {
        { 0, { "[x] draft.txt 5 bytes", "[x] notes.txt (Newer on the server) 4 bytes" } },
        { 1, { "[x] draft.txt (Newer on this computer) 3 bytes", "[x] notes.txt 7 bytes" } },
    };
    for (const auto& [direction, expected] : cases) {
        // On the second round this changes the direction, which drops the plan of the first, so
        // compare() starts a new comparison.
        sheet.directionPicker()->setCurrentIndex(direction);
        compare(sheet);
        ASSERT_EQ(sheet.state(), State::reviewing);
        const QStringList shown = rows(sheet);
        // Leaves out the fixture's other files, which are in the plan as well.
        EXPECT_EQ(shown.filter(QRegularExpression(QStringLiteral("draft|notes"))), expected) << shown.join(" | ").toStdString();
    }
}

TEST_F(SyncSheetTest, AnEmptyPlanSaysBothFoldersAreUpToDate)
{
    SyncSheet sheet(model.get(), request());
    // The folder is made only on the next line: typing a path does not compare yet, so it has to
    // exist by the time of compare().
    sheet.localField()->setText(local.file("empty"));
    QDir(local.path()).mkdir("empty");
    server->addDirectory("/home/user/empty", when);
    sheet.remoteField()->setText("/home/user/empty");
    sheet.show();
    compare(sheet);
    EXPECT_EQ(sheet.state(), State::reviewing);
    EXPECT_TRUE(sheet.upToDate()->isVisible());
    EXPECT_FALSE(sheet.planView()->isVisible());
    // The sheet does reach the review, with its label for it, but without actions there is nothing
    // to run.
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    EXPECT_EQ(sheet.actionButton()->text(), "Synchronize");
}

TEST_F(SyncSheetTest, ChangingAnInputDropsThePlanAndAFailureStaysUntilTheNextComparison)
{
    SyncSheet sheet(model.get(), request());
    compare(sheet);
    ASSERT_EQ(sheet.state(), State::reviewing);
    sheet.excludeField()->setText("*.txt");
    EXPECT_EQ(sheet.state(), State::editing);
    EXPECT_EQ(sheet.actionButton()->text(), "Compare");

    sheet.remoteField()->setText("/home/user/missing");
    compare(sheet);
    ASSERT_TRUE(sheet.error());
    // A failed comparison goes back to editing, not on to the review, so the same button can try
    // again.
    EXPECT_EQ(sheet.state(), State::editing);
    EXPECT_TRUE(sheet.actionButton()->isEnabled());
    EXPECT_EQ(sheet.errorLabel()->text(), *sheet.error());
    sheet.remoteField()->setText(remoteRoot);
    EXPECT_TRUE(sheet.error()) << "edits keep the failure text";
    compare(sheet);
    // The next comparison that succeeds clears the failure.
    EXPECT_FALSE(sheet.error());
    EXPECT_EQ(sheet.state(), State::reviewing);

    // Picking the value a field already holds drops nothing.
    sheet.comparePicker()->setCurrentIndex(sheet.comparePicker()->currentIndex());
    EXPECT_EQ(sheet.state(), State::reviewing);
}

TEST_F(SyncSheetTest, APlanForInputsChangedMeanwhileIsDropped)
{
    // Makes the comparison wait at this folder until open(), so the edit below is sure to fall
    // while it runs.
    server->hold(remoteRoot);
    auto sheet = std::make_unique<SyncSheet>(model.get(), request());
    sheet->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    sheet->localField()->setText(local.file("elsewhere"));
    server->open();
    // The result now arrives for a folder the field no longer names. The sheet must end up editing
    // without a plan, not reviewing the old one.
    ASSERT_TRUE(waitUntil([&] { return sheet->state() != State::comparing; }));
    EXPECT_EQ(sheet->state(), State::editing);
    EXPECT_FALSE(sheet->plan());

    // A comparison outlives its closed sheet; its result goes nowhere.
    sheet->localField()->setText(local.path());
    // Held again, as open() has let go of the first hold.
    server->hold(remoteRoot);
    sheet->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    // The sheet is destroyed while its comparison still waits at the server, so the result comes
    // when there is no sheet to take it.
    sheet.reset();
    server->open();
    // Waits for the worker to finish, so that a late result arrives inside this test and not after
    // it.
    EXPECT_TRUE(waitUntil([] { return pendingWorkerCalls() == 0; }));
}

TEST_F(SyncSheetTest, TheDeleteToggleUnderBoth)
{
    SyncSheet sheet(model.get(), request());
    sheet.deleteToggle()->setChecked(true);
    sheet.directionPicker()->setCurrentIndex(2);
    EXPECT_FALSE(sheet.deleteToggle()->isEnabled());
    EXPECT_TRUE(sheet.deleteToggle()->isChecked()) << "the toggle keeps its value";
    // The toggle still reads as checked, but the options leave it out while the direction is Both.
    // Code that needs the setting has to ask currentOptions(), not the toggle.
    EXPECT_FALSE(sheet.currentOptions().deleteExtra);
    sheet.saveRuleButton()->click();
    ASSERT_EQ(sheet.rules().size(), 1);
    // The rule stores the setting in effect, not the tick in the greyed toggle.
    EXPECT_FALSE(sheet.rules()[0].deleteExtra);
    sheet.directionPicker()->setCurrentIndex(1);
    EXPECT_TRUE(sheet.deleteToggle()->isEnabled());
    EXPECT_TRUE(sheet.currentOptions().deleteExtra);
}

TEST_F(SyncSheetTest, RulesAreSavedListedAndApplied)
{
    SyncSheet sheet(model.get(), request());
    // Spaces around the patterns are dropped and the list is joined again with a comma and a
    // space, so this is saved as ".git, *.tmp".
    sheet.excludeField()->setText(" .git ,*.tmp");
    sheet.saveRuleButton()->click();
    ASSERT_TRUE(sheet.rulesButton()->isEnabled());
    QStringList titles;
    for (QAction* item : sheet.rulesButton()->menu()->actions())
        titles << item->text();
    // The title takes the last part of each path, "site" for the server's folder, then the
    // direction.
    EXPECT_EQ(titles, (QStringList { QFileInfo(local.path()).fileName() + " ↔ site · Local → Remote" }));
    EXPECT_EQ(sheet.rules()[0].excludes, ".git, *.tmp");

    // Saving the pair again changes that rule; another pair adds one.
    sheet.directionPicker()->setCurrentIndex(1);
    // A rule is found by its local and remote folder together. The direction is part of what it
    // stores, so this changes the existing rule.
    sheet.saveRuleButton()->click();
    ASSERT_EQ(sheet.rules().size(), 1);
    EXPECT_TRUE(sheet.rules()[0].title().endsWith("· Remote → Local"));
    sheet.remoteField()->setText("");
    sheet.localField()->setText("");
    sheet.saveRuleButton()->click();
    ASSERT_EQ(sheet.rules().size(), 2);
    EXPECT_EQ(sheet.rules()[1].localFolder, "") << "empty folders are saved as they are";

    // Choosing a rule fills the fields; choosing it again after comparing keeps the plan.
    sheet.rulesButton()->menu()->actions().at(0)->trigger();
    EXPECT_EQ(sheet.localField()->text(), local.path());
    EXPECT_EQ(sheet.remoteField()->text(), remoteRoot);
    EXPECT_EQ(sheet.directionPicker()->currentText(), "Remote → Local");
    EXPECT_EQ(sheet.excludeField()->text(), ".git, *.tmp");
    compare(sheet);
    ASSERT_EQ(sheet.state(), State::reviewing);
    // The fields already hold the rule's values, so applying it changes no input and the plan
    // stays.
    sheet.rulesButton()->menu()->actions().at(0)->trigger();
    EXPECT_EQ(sheet.state(), State::reviewing);
    // The second rule has two empty folders, so applying it does change the inputs and the plan is
    // dropped.
    sheet.rulesButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(sheet.state(), State::editing);

    // Fields typed to the rule's values (the excludes spaced otherwise) are that rule.
    SyncSheet typed(model.get(), request());
    typed.directionPicker()->setCurrentIndex(1);
    // The text differs from the saved ".git, *.tmp" only in its spaces. Applying the rule must
    // compare the patterns, not the text, or the plan would be lost.
    typed.excludeField()->setText(".git,*.tmp ");
    compare(typed);
    ASSERT_EQ(typed.state(), State::reviewing);
    typed.rulesButton()->menu()->actions().at(0)->trigger();
    EXPECT_EQ(typed.state(), State::reviewing);
}

TEST_F(SyncSheetTest, EscapeClosesWithoutAnythingElse)
{
    showWindow();
    // Planned with deletions, so if Escape ran the plan, old.txt would be gone from the server at
    // the end.
    model->setSync(request(SyncOptions { SyncDirection::localToRemote, SyncCompare::size, true }));
    auto* sheet = presentedAs<SyncSheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->state() == State::reviewing; }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->sync());
    EXPECT_TRUE(model->queue()->records().isEmpty());
    EXPECT_TRUE(server->exists(remoteRoot + "/old.txt"));
}

TEST_F(SyncSheetTest, AClickOnTheBoxAClickOnTheRowAndSpaceEachFlipTheTick)
{
    showWindow();
    model->setSync(request());
    auto* sheet = presentedAs<SyncSheet>();
    ASSERT_TRUE(sheet);
    compare(*sheet);
    ASSERT_EQ(sheet->state(), State::reviewing);
    SyncPlanView* view = sheet->planView();
    // Row 0 is the header, so this is the first file. The index is kept through the whole test, as
    // ticking changes a row's data but not the rows.
    const QModelIndex row = view->model()->index(1, 0);
    ASSERT_FALSE(sheet->planView()->planModel()->isHeader(1));
    auto ticked = [&] { return row.data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    ASSERT_TRUE(ticked());

    // Worked out from the row's rectangle by the view's own function, so the test clicks the box
    // wherever the style puts it.
    const QRect box = SyncPlanView::boxRect(view->visualRect(row), view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_FALSE(ticked()) << "a click on the box";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(ticked()) << "a second click on the box";
    // The middle of the row lies outside the box, so this goes the other way to the same tick.
    // Each step expects the opposite of the one before, so an action that did nothing would fail.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    EXPECT_FALSE(ticked()) << "a click on the row's name";
    view->setFocus();
    // Space acts on the current row, so it is set here instead of relying on the clicks before.
    view->setCurrentIndex(row);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(ticked()) << "Space";
}
