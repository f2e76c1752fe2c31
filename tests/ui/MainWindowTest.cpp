/*
 * Drives a MainWindow through its model and checks what it presents: setting a request or asking a
 * question on the model opens a sheet or alert, and a key, a click or clearing the field closes it
 * and carries the answer back. Because only one presentation shows at a time, a test dismisses or
 * replaces the open one before it looks at the next. Other tests cover the toolbar, quitting while
 * transfers run and the layout at the minimum size. The tests named UnderX need a window manager
 * and check placement, keyboard focus and restored geometry.
 */
#include "ui/MainWindow.h"

#include "UiFixture.h"
#include "app/DesktopTree.h"
#include "app/AppLanguage.h"
#include "app/Tasks.h"
#include "app/UserDefaults.h"
#include "kit/Cancellation.h"
#include "support/QtPrinters.h"
#include "support/Xvfb.h"
#include "ui/Alert.h"
#include "ui/CertificateSheet.h"
#include "ui/CommanderView.h"
#include "ui/ConflictSheet.h"
#include "ui/EmptyState.h"
#include "ui/FileTable.h"
#include "ui/FileTableModel.h"
#include "ui/FileToolbar.h"
#include "ui/MenuBar.h"
#include "ui/SettingsWindow.h"
#include "ui/SiteEditor.h"
#include "ui/FolderTreeView.h"
#include "ui/PaneBody.h"
#include "ui/PaneView.h"
#include "ui/PathBar.h"
#include "ui/SyncSheet.h"
#include "ui/PropertiesSheet.h"
#include "ui/QueuePanel.h"
#include "ui/SiteSidebar.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QtTest/qtestspontaneevent.h>

#include <condition_variable>
#include <mutex>

using Presentation = MainWindow::Presentation;

namespace {

// A button's title without its mnemonic marker.
QString plain(const QPushButton* button)
{
    // remove() changes the string it is called on, so it works on a copy. Every & goes, including
    // a doubled one that Qt would show as a single character.
    return QString(button->text()).remove(QLatin1Char('&'));
}

class MainWindowTest : public UiFixture {
protected:
    // Finds a button by its title without the mnemonic, so "&Quit" is found as "Quit". The result
    // is null when no button of the dialog has that title, and order() below relies on that to
    // report a missing one.
    QPushButton* button(QDialog* dialog, const QString& text)
    {
        for (QPushButton* each : dialog->findChildren<QPushButton*>()) {
            if (plain(each) == text)
                return each;
        }
        return nullptr;
    }

    // A local file that also exists on the connected server, selected in the local pane.
    void prepareConflict()
    {
        // The connection comes first, since the conflict arises between the local file and the
        // a.txt that the server already holds.
        connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
        selectLocalFile(QStringLiteral("a.txt"), "local");
    }
};

// Gives rectangles a short form for failure messages, such as "150,110 1200×760".
std::string described(const QRect& r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Only the port and the changed flag vary. Host, key type and fingerprint are fixed, so that tests
// can compare whole alert texts with them.
HostKeyQuestion hostKey(int port, bool changed)
{
    return { QStringLiteral("example.org"), port, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc123"), changed };
}

} // namespace

TEST_F(MainWindowTest, TitleFollowsTheConnectedSite)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora"));
    // A site without a name is shown by its user and host. Removing it from the store while it is
    // connected must bring the plain program name back.
    Site site = addSite(QString());
    connectTo(site, fixture::makeServer());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ulvo@127.0.0.1"));
    store->remove(site);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora"));
}

TEST_F(MainWindowTest, ToolbarButtonsInOrderCallTheModel)
{
    // Each row joins the text, the tooltip and, for a disabled action, " (off)". One comparison
    // thus covers the order, the wording and the fact that all five actions are enabled even
    // without a connection.
    QStringList rows;
    for (QAction* action : window->toolbar()->actions())
        rows.append(action->text() + QLatin1Char('|') + action->toolTip() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(rows, (QStringList { "Copy|Copy to the other pane (F5)", "Move|Move to the other pane (F6)",
                        "New Folder|New folder (F7)", "Delete|Delete (F8)",
                        "Synchronize|Synchronize the two folders (Ctrl+Shift+S)" }));
    // The tooltips name the keys, but the actions must not carry them: if another action in the
    // window has the same shortcut, Qt treats the key as ambiguous and triggers neither.
    for (QAction* action : window->toolbar()->actions())
        EXPECT_TRUE(action->shortcut().isEmpty());

    // Without a server Copy does nothing, New Folder still acts on the local pane.
    window->toolbar()->actions().at(0)->trigger();
    EXPECT_FALSE(model->confirmation());
    window->toolbar()->actions().at(2)->trigger();
    ASSERT_TRUE(model->nameRequest());
    EXPECT_EQ(model->nameRequest()->initial, QStringLiteral("New Folder"));
}

// Each presentation appears while its field is set; Escape clears the field,
// or answers No (Skip for a conflict) to the question.
TEST_F(MainWindowTest, EachPresentationAndItsDismissal)
{
    showWindow();
    SiteEditorRequest shownEditor;
    // The factory for the site editor is replaced by one that returns a plain dialog. This shows
    // that the window presents whatever the factory returns and hands it the very request that was
    // set, which the comparison of the ids below confirms.
    window->sheets.siteEditor = [&](AppModel*, const SiteEditorRequest& request, QWidget* parent) -> QDialog* {
        shownEditor = request;
        auto* stand = new QDialog(parent);
        stand->setObjectName(QStringLiteral("standIn"));
        return stand;
    };

    model->setEditor(SiteEditorRequest::make(std::nullopt));
    ASSERT_TRUE(presented());
    EXPECT_EQ(presented()->objectName(), QStringLiteral("standIn"));
    EXPECT_EQ(window->presentation(), Presentation::siteEditor);
    EXPECT_EQ(shownEditor.id, model->editor()->id);
    // Window modality blocks the window that the sheet belongs to and leaves unrelated top-level
    // windows usable.
    EXPECT_EQ(presented()->windowModality(), Qt::WindowModal);
    QTest::keyClick(presented(), Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->editor());

    // The site id is random and belongs to no stored site, so the sheet has to open from the
    // request alone.
    model->setSync(SyncRequest::make(QUuid::createUuid(), QStringLiteral("/a"), QStringLiteral("/b")));
    ASSERT_TRUE(presentedAs<SyncSheet>());
    EXPECT_EQ(window->presentation(), Presentation::sync);
    QTest::keyClick(presented(), Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->sync());

    // Counts how often the confirmed action runs: still 0 after Escape, 1 after the button is
    // clicked.
    int ran = 0;
    auto count = [&ran]() -> QCoro::Task<void> {
        ++ran;
        co_return;
    };
    // The fourth argument decides the role of the action button: true makes it destructive, while
    // the second confirmation below passes false and gets no special role.
    model->setConfirmation(Confirmation::make("Delete “x”?", "Gone for good.", "Delete", true, count));
    auto* confirmation = presentedAs<Alert>();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->title(), QStringLiteral("Delete “x”?"));
    EXPECT_EQ(confirmation->message(), QStringLiteral("Gone for good."));
    ASSERT_EQ(confirmation->buttons().size(), 2);
    EXPECT_EQ(plain(confirmation->buttons().at(0)), QStringLiteral("Delete"));
    EXPECT_EQ(confirmation->role(confirmation->buttons().at(0)), Alert::Role::destructive);
    EXPECT_EQ(plain(confirmation->buttons().at(1)), QStringLiteral("Cancel"));
    EXPECT_EQ(confirmation->role(confirmation->buttons().at(1)), Alert::Role::cancel);
    QTest::keyClick(confirmation, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->confirmation());
    EXPECT_EQ(ran, 0);
    model->setConfirmation(Confirmation::make("Copy 2 items?", "To /x", "Copy", false, count));
    confirmation = presentedAs<Alert>();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->role(confirmation->buttons().at(0)), Alert::Role::none);
    confirmation->buttons().at(0)->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(model->confirmation());

    model->setNameRequest(NameRequest::make("Rename “a”", "a", "Rename", [](QString) -> QCoro::Task<void> { co_return; }));
    auto* name = presentedAs<Alert>();
    ASSERT_TRUE(name && name->textField());
    EXPECT_EQ(name->textField()->text(), QStringLiteral("a"));
    EXPECT_EQ(name->textField()->placeholderText(), QStringLiteral("Name"));
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->nameRequest());

    // The optional keeps three outcomes apart: no answer yet, No and Yes. Escape has to produce an
    // explicit No; leaving the callback uncalled would leave whoever asked without an answer.
    std::optional<bool> trusted;
    model->askTrust(hostKey(22, false), [&](bool answer) { trusted = answer; });
    auto* trust = presentedAs<Alert>();
    ASSERT_TRUE(trust);
    EXPECT_EQ(window->presentation(), Presentation::trust);
    QTest::keyClick(trust, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(trusted, false);
    EXPECT_FALSE(model->trustQuestion());

    std::optional<bool> certificate;
    CertificateQuestion question { QStringLiteral("ftp.example.org"), 21, {}, {}, false };
    question.certificate.fingerprint = QStringLiteral("AB:CD");
    model->askCertificate(question, [&](bool answer) { certificate = answer; });
    auto* sheet = presentedAs<CertificateSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->question(), question);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(certificate, false);
    EXPECT_FALSE(model->certificateQuestion());

    model->setErrorMessage(QStringLiteral("Velmora can’t open “x”. Denied."));
    auto* error = presentedAs<Alert>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title(), QStringLiteral("Something Went Wrong"));
    EXPECT_EQ(error->message(), QStringLiteral("Velmora can’t open “x”. Denied."));
    // An error offers nothing to choose, yet closing it still has to clear the message in the
    // model, because the alert is due for as long as the message is set.
    ASSERT_EQ(error->buttons().size(), 1);
    EXPECT_EQ(plain(error->buttons().at(0)), QStringLiteral("OK"));
    QTest::keyClick(error, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->errorMessage());
}

// The two sheets that make a folder say which kind they make.
TEST_F(MainWindowTest, TheSiteFolderSheetIsToldApartFromTheFolderSheet)
{
    MenuBar::populate(window->menuBar(), model.get(), {});
    showWindow();
    QAction* siteFolder = nullptr;
    // The actions of the menu bar stand for the top-level menus, and one without a menu is
    // skipped. The title is compared without its mnemonic, whereas the item is looked up by its
    // text with the marker in it.
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->menu() && ui_test::shown(menu->text()) == QStringLiteral("Site"))
            siteFolder = ui_test::item(menu->menu(), QStringLiteral("&New Site Folder…"));
    }
    ASSERT_TRUE(siteFolder);
    siteFolder->trigger();
    auto* sheet = presentedAs<Alert>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("New Site Folder"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Site Folder"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(nothingPresented());

    // Index 2 is New Folder, in the order that the toolbar test above pins down.
    window->toolbar()->actions().at(2)->trigger();
    sheet = presentedAs<Alert>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("New Folder"));
}

TEST_F(MainWindowTest, ANoticeOffersItsFolderInTheFileManager)
{
    showWindow();
    QStringList shown;
    // The hook that opens a folder is replaced, so no file manager starts and the path it would
    // get can be checked.
    model->workspace.openFolder = [&](const QString& path) { shown.append(path); };
    model->setNotice(Notice::make(QStringLiteral("Kept"), QStringLiteral("These files."), QStringLiteral("/tmp/kept")));
    auto* notice = presentedAs<Alert>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(window->presentation(), Presentation::notice);
    EXPECT_EQ(notice->title(), QStringLiteral("Kept"));
    EXPECT_EQ(notice->message(), QStringLiteral("These files."));
    ASSERT_EQ(notice->buttons().size(), 2);
    EXPECT_EQ(plain(notice->buttons().at(0)), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(plain(notice->buttons().at(1)), QStringLiteral("OK"));
    // OK is the default although it comes second, so Return merely puts the notice away; opening
    // the folder takes a deliberate click.
    EXPECT_EQ(notice->defaultButton(), notice->buttons().at(1));
    notice->buttons().at(0)->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(shown, QStringList {QStringLiteral("/tmp/kept")});
    EXPECT_FALSE(model->notice());

    // Read and put away: nothing is shown.
    model->setNotice(Notice::make(QStringLiteral("Kept"), QString(), QStringLiteral("/tmp/kept")));
    notice = presentedAs<Alert>();
    ASSERT_TRUE(notice);
    QTest::keyClick(notice, Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(model->notice());
}

// The title bar's close button quits, so it asks first while a transfer
// runs, and closes once the user agrees; a close the application makes
// itself (a logout, the self-test's end) is never held up.
TEST_F(MainWindowTest, ClosingFromTheTitleBarWhileATransferRunsAsksBeforeQuitting)
{
    showWindow();
    // This transfer does not end by itself, so the queue stays busy until the test cancels the
    // row.
    const QUuid row = model->queue()->enqueue(
        TransferJob {TransferDirection::upload, QStringLiteral("/tmp/big"), QStringLiteral("/big")},
        fixture::untilStopped);
    // Qt marks events that come from the window system as spontaneous, and window->close() sends
    // one that is not. The helper sets the mark by hand to imitate the title bar. The cast to
    // QObject is needed because event() is public there but protected in QWidget.
    const auto closeFromTitleBar = [&] {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        static_cast<QObject*>(window.get())->event(&close);
        return close.isAccepted();
    };
    EXPECT_FALSE(closeFromTitleBar());
    auto* question = presentedAs<Alert>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title(), QStringLiteral("Quit Velmora?"));
    EXPECT_EQ(question->message(), QStringLiteral("1 transfer will stop."));
    EXPECT_TRUE(window->isVisible());
    button(question, QStringLiteral("Quit"))->click();
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));

    showWindow();
    // This close event is not spontaneous, so it passes without a question. The row is cancelled
    // only afterwards, which keeps the two kinds of close comparable.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(model->confirmation());
    model->queue()->cancel(row);
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    showWindow();
    // With an idle queue there is nothing to ask about, so even the title bar closes the window at
    // once.
    EXPECT_TRUE(closeFromTitleBar());
}

// A transfer that ends while the Quit question is open no longer counts as
// stopping: the question says what is still under way when it is answered.
TEST_F(MainWindowTest, TheQuitQuestionCountsWhatIsStillUnderWay)
{
    showWindow();
    // Lets the test decide when the first upload ends. The worker sleeps until open is set or the
    // queue stops it; condition_variable_any is used because std::condition_variable cannot wait
    // with a stop token.
    struct Gate {
        std::mutex mutex;
        std::condition_variable_any opened;
        bool open = false;
    };
    // Shared with the job's function, so the gate outlives this test body if a failed assertion
    // returns early while the worker still waits on it.
    auto gate = std::make_shared<Gate>();
    const TransferJob upload {TransferDirection::upload, QStringLiteral("/tmp/fast"), QStringLiteral("/fast")};
    model->queue()->enqueue(upload, [gate](const TransferJob&, TransferProgress&, std::stop_token stop) {
        std::unique_lock lock(gate->mutex);
        // wait() returns the value of the predicate. False therefore means that a stop was
        // requested while the gate was still closed, and the exception makes the job end as
        // cancelled rather than done.
        if (!gate->opened.wait(lock, stop, [&] { return gate->open; }))
            throw CancellationError();
    });
    const QUuid slow = model->queue()->enqueue(upload, fixture::untilStopped);
    bool quit = false;
    // False means that quitting has to wait for an answer; the callback is kept and runs only once
    // the user agrees.
    EXPECT_FALSE(model->requestQuit([&] { quit = true; }));
    auto* question = presentedAs<Alert>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), QStringLiteral("2 transfers will stop."));

    {
        // The flag is set under the mutex, so the worker cannot test it, find it false and miss
        // the notification just before it goes to sleep.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // The upload ends on another thread, so the new text is waited for. The count goes from 2 to 1
    // here, and to nothing once slow is cancelled.
    ASSERT_TRUE(waitUntil([&] { return question->message() == QStringLiteral("1 transfer will stop."); }))
        << question->message().toStdString();
    model->queue()->cancel(slow);
    ASSERT_TRUE(waitUntil([&] { return question->message() == QStringLiteral("Nothing is under way any more."); }))
        << question->message().toStdString();
    // The text changed inside the alert that was already open; it was not replaced by another.
    // Quit still has to work when nothing is left to stop.
    EXPECT_EQ(window->presented(), question);
    button(question, QStringLiteral("Quit"))->click();
    EXPECT_TRUE(waitUntil([&] { return quit; }));
}

// F4 on a file no app takes: the alert names it and why, and Choose Editor…
// picks an editor that then opens it.
TEST_F(MainWindowTest, AnEditorThatDoesNotStartIsToldWithChooseEditorBesideIt)
{
    // The test brings its own desktop entries with a single app, Writer, which is not set to open
    // this type of file. PATH holds only the programs of the tree, so editors installed on the
    // machine are not found through it.
    DesktopTree tree;
    tree.addStandIn(QStringLiteral("writer.desktop"), QStringLiteral("Writer"));
    QProcessEnvironment env = tree.environment();
    env.insert(QStringLiteral("PATH"), tree.programsOnly());
    // The rest is meant for a process started with this environment; where the call returns false,
    // the test ends here.
    if (!runInFreshProcess(env))
        return;

    showWindow();
    // The length is given explicitly because the content starts with a zero byte, at which a plain
    // C string would end.
    const QString file = selectLocalFile(QStringLiteral("data.bin"), QByteArray("\0\1\2\3", 4));
    model->editSelection();
    auto* alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), QStringLiteral("No Editor Started"));
    EXPECT_EQ(alert->message(),
        QStringLiteral("Velmora can’t open “data.bin” in an editor. No app is set to open files of this type."));
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(plain(alert->buttons().at(0)), QStringLiteral("Choose Editor…"));
    EXPECT_EQ(plain(alert->buttons().at(1)), QStringLiteral("OK"));
    EXPECT_EQ(alert->defaultButton(), alert->buttons().at(1));
    // Writer is installed but must not be tried without being asked for: a failed edit starts
    // nothing on its own.
    EXPECT_TRUE(tree.starts().isEmpty());

    alert->buttons().at(0)->click();
    EditorChooser* chooser = nullptr;
    // The lookup and the visibility check share one condition, so a chooser that does not exist
    // yet and one that is not shown yet are both waited for.
    ASSERT_TRUE(waitUntil([&] { return (chooser = window->findChild<EditorChooser*>()) && chooser->isVisible(); }));
    ASSERT_EQ(chooser->list()->count(), 1);
    // Picked with the keys alone.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == chooser->list(); }));
    QTest::keyClick(chooser->list(), Qt::Key_Down);
    QTest::keyClick(chooser->list(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == 1; }));
    // Writer got the path of the file as its only argument, and the choice is stored by the name
    // of its desktop entry.
    EXPECT_EQ(tree.starts().value(0), QStringList {file});
    EXPECT_EQ(UserDefaults::shared().string(QStringLiteral("externalEditor")), QStringLiteral("writer.desktop"));
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->editorFailure());
}

TEST_F(MainWindowTest, PropertiesSheetOpensForItsRequestAndClosesIt)
{
    showWindow();
    connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
    // Properties are shown for the selection of the active pane, so the side and its selection are
    // set before the call.
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    model->showProperties();
    auto* sheet = presentedAs<PropertiesSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->request().entry.path, QStringLiteral("/home/user/a.txt"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->properties());
}

TEST_F(MainWindowTest, ConflictSheetAnswersSkipWhenClosedAndReplaceOnReturn)
{
    showWindow();
    prepareConflict();
    // The copy asks for confirmation first. It is started detached because it cannot finish before
    // the conflict sheet is answered further down; waiting for it at this point would never end.
    model->copySelection(false);
    // Confirming runs the copy, which waits for the answer.
    startDetached(model->confirm());
    auto* sheet = presentedAs<ConflictSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->headline(), QStringLiteral("“a.txt” already exists."));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->conflictName());
    // Gives the skipped copy time to run to its end. An empty queue then means that nothing was
    // queued, not that it has yet to happen.
    settle();
    EXPECT_TRUE(model->queue()->records().isEmpty());

    model->copySelection(false);
    // Confirming runs the copy, which waits for the answer.
    startDetached(model->confirm());
    sheet = presentedAs<ConflictSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->button(ConflictAnswer::replace)->isDefault());
    // The key goes to the sheet and not to a button, so it is the default button that answers. One
    // record in the queue shows that the copy went on after Replace.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().size() == 1; }));
}

// The user decides by what each side holds: the sheet shows the size and the
// date (as the file lists show it) of the file there and of the one being copied.
TEST_F(MainWindowTest, ConflictSheetShowsTheSizeAndDateOfBothFiles)
{
    showWindow();
    connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
    const QString path = selectLocalFile(QStringLiteral("a.txt"), "local copy");
    {
        // The local file gets a date of its own, since a sheet that mixed up the two dates could
        // not be told from a correct one if both read the same.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(fixture::when.addDays(3), QFileDevice::FileModificationTime));
    }
    // The pane listed the file before its time was changed, so the folder is loaded again and the
    // selection set anew.
    runTask(model->local()->load(dir.path()));
    model->local()->setSelection({ path });
    // Formats the date with the function that the file lists use, so the expected text holds in
    // any locale and time zone. A name that is not listed gives an empty string, which the
    // assertion on there catches.
    auto listed = [](const PaneModel* pane, const QString& name) {
        for (const FileEntry& entry : pane->entries()) {
            if (entry.name == name)
                return FileTableModel::modifiedText(entry);
        }
        return QString();
    };
    const QString there = listed(model->remote(), QStringLiteral("a.txt"));
    const QString here = listed(model->local(), QStringLiteral("a.txt"));
    ASSERT_FALSE(there.isEmpty());
    ASSERT_NE(there, here);

    model->copySelection(false);
    startDetached(model->confirm());
    auto* sheet = presentedAs<ConflictSheet>();
    ASSERT_TRUE(sheet);
    // "local copy" is 10 bytes long, while the server's file has 5, so the sizes also show which
    // line belongs to which file.
    EXPECT_EQ(sheet->details(),
        (QStringList { QStringLiteral("Existing: 5 bytes, ") + there, QStringLiteral("Copying: 10 bytes, ") + here }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(nothingPresented());
}

// A site whose password no keyring gives is still usable: the password is
// asked for in a sheet, for this connection only; Cancel leaves the reason and
// Try Again asks again.
TEST_F(MainWindowTest, APasswordNoKeyringGivesIsAskedForInASheet)
{
    showWindow();
    const Site site = addSite(QStringLiteral("Server"));
    // The same reason has to appear twice: at the start of the sheet's message and, after Cancel,
    // as the failure shown in the remote pane.
    const QString reason = QStringLiteral("No password is saved for this site. Edit the site to add one.");
    // Started detached, because the connection waits for the answer that the test gives further
    // down.
    startDetached(model->connect(site.uid));
    auto* sheet = presentedAs<Alert>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(window->presentation(), Presentation::password);
    EXPECT_EQ(sheet->title(), QStringLiteral("Password for “Server”"));
    EXPECT_EQ(sheet->message(), reason + QStringLiteral(" Type it to connect now; Velmora keeps it only for this connection."));
    ASSERT_TRUE(sheet->textField());
    EXPECT_EQ(sheet->textField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(waitUntil([&] { return sheet->textField()->hasFocus(); }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(nothingPresented());
    EXPECT_TRUE(waitUntil([&] { return model->remote()->status() == PaneModel::Status::failed(reason); }))
        << model->remote()->status().message.toStdString();

    // Try Again asks once more; what is typed goes on to the server (port 1
    // refuses it) and is written nowhere.
    window->commander()->pane(PaneSide::remote)->failedState()->actionButton()->click();
    sheet = presentedAs<Alert>();
    ASSERT_TRUE(sheet && sheet->textField());
    QTest::keyClicks(sheet->textField(), QStringLiteral("hunter2"));
    QTest::keyClick(sheet->textField(), Qt::Key_Return);
    ASSERT_TRUE(nothingPresented());
    // A failure alone is not enough, as the pane had already failed before. A different message
    // shows that the typed password carried the attempt past the point where it stopped the first
    // time.
    EXPECT_TRUE(waitUntil([&] {
        const PaneModel::Status status = model->remote()->status();
        return status.kind == PaneModel::Status::Kind::failed && status.message != reason;
    })) << model->remote()->status().message.toStdString();
    EXPECT_FALSE(secrets->get(SecretAccount::password(site.uid)));
}

TEST_F(MainWindowTest, ConflictSheetPutsTheAnswersForAllItemsApartFromThisOnes)
{
    // The sheet is built directly, without the main window or a model. It has to be on screen
    // before anything is measured, since the layout gives the buttons their places when it is
    // shown.
    ConflictSheet sheet(QStringLiteral("a.txt"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Translates the corner of a button into the coordinates of the sheet, so the four can be
    // compared whatever widgets they are nested in.
    auto box = [&](ConflictAnswer answer) {
        QPushButton* button = sheet.button(answer);
        return QRect(button->mapTo(&sheet, QPoint()), button->size());
    };
    const QRect skipAll = box(ConflictAnswer::skipAll);
    const QRect replaceAll = box(ConflictAnswer::replaceAll);
    const QRect skip = box(ConflictAnswer::skip);
    const QRect replace = box(ConflictAnswer::replace);
    // "Skip All", "Replace All", a space, "Skip", "Replace" on one row, edge to edge.
    EXPECT_EQ(skipAll.top(), replace.top());
    EXPECT_EQ(skipAll.left(), 20);
    EXPECT_LT(skipAll.right(), replaceAll.left());
    // The gap between the two groups has to be clearly wider than the one inside a group: if Skip
    // All and Replace All are 10 pixels apart, more than 30 must lie before Skip.
    EXPECT_GT(skip.left() - replaceAll.right(), 3 * (replaceAll.left() - skipAll.right()));
    EXPECT_LT(skip.right(), replace.left());
    // QRect::right() is the last pixel inside, one less than left plus width. With a margin of 20
    // in a sheet 440 wide that pixel is 419, hence 21 and not 20.
    EXPECT_EQ(replace.right(), sheet.width() - 21);
    EXPECT_EQ(sheet.width(), 440);
    EXPECT_TRUE(sheet.button(ConflictAnswer::replace)->isDefault());

    // The answers are gathered in a list, so a second signal for one key press would show up as
    // well.
    QList<ConflictAnswer> answers;
    QObject::connect(&sheet, &ConflictSheet::answered, [&](ConflictAnswer answer) { answers.append(answer); });
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(answers, QList<ConflictAnswer> { ConflictAnswer::skip });
}

TEST_F(MainWindowTest, ShowsOnePresentationAtATimeInTheirOrder)
{
    showWindow();
    // The error is set first, yet the confirmation is shown: a fixed order of presentations
    // decides, not the order in which the fields were set. The error stays set and comes up when
    // the confirmation is dismissed.
    model->setErrorMessage(QStringLiteral("Broken."));
    model->setConfirmation(Confirmation::make("Sure?", "", "Go", false, []() -> QCoro::Task<void> { co_return; }));
    ASSERT_TRUE(presented());
    EXPECT_EQ(window->presentation(), Presentation::confirmation);
    QTest::keyClick(presented(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->presentation() == Presentation::error; }));
    EXPECT_EQ(static_cast<Alert*>(presented())->message(), QStringLiteral("Broken."));

    // Cleared by the model: the alert closes and nothing is answered for it.
    model->setErrorMessage(std::nullopt);
    EXPECT_TRUE(nothingPresented());
}

TEST_F(MainWindowTest, NameAlertStartsWithEachRequestsInitialTextAndSubmitsTheField)
{
    showWindow();
    QString submitted;
    // Makes a fresh request for each round. The first round leaves "Typed" in the field and
    // cancels, so the second shows whether the initial text is back.
    auto request = [&] {
        return NameRequest::make("New Folder", "New Folder", "Create", [&submitted](QString name) -> QCoro::Task<void> {
            submitted = name;
            co_return;
        });
    };
    model->setNameRequest(request());
    auto* alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    alert->textField()->setText(QStringLiteral("Typed"));
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(nothingPresented());
    EXPECT_TRUE(submitted.isEmpty());

    model->setNameRequest(request());
    alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->textField()->text(), QStringLiteral("New Folder"));
    // White space around the name is trimmed before it is submitted: "  Photos\t" arrives as
    // "Photos".
    alert->textField()->setText(QStringLiteral("  Photos\t"));
    QTest::keyClick(alert->textField(), Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(submitted, QStringLiteral("Photos"));
    EXPECT_FALSE(model->nameRequest());
}

TEST_F(MainWindowTest, HostKeyAlertTextsAndDefaultButton)
{
    // The title has to cope with no question at all, and then reads like that of a first contact.
    EXPECT_EQ(MainWindow::trustTitle(std::nullopt), QStringLiteral("Trust this server?"));
    EXPECT_EQ(MainWindow::trustTitle(hostKey(22, false)), QStringLiteral("Trust this server?"));
    EXPECT_EQ(MainWindow::trustTitle(hostKey(22, true)), QStringLiteral("The Server’s Host Key Changed"));
    // The port is named only when it differs from 22, the default of SSH: plain "example.org"
    // here, "example.org:2222" below.
    EXPECT_EQ(MainWindow::trustMessage(hostKey(22, false)),
        QStringLiteral("Velmora hasn’t connected to example.org before. Compare the fingerprint with the one your server "
                       "admin gave you.\n\nssh-ed25519 SHA256:abc123"));
    EXPECT_EQ(MainWindow::trustMessage(hostKey(2222, true)),
        QStringLiteral("example.org:2222 sent a different host key than the one you trusted before. Someone may be "
                       "listening in. Trust the new key only if the server admin changed it.\n\nssh-ed25519 SHA256:abc123"));

    showWindow();
    // Return trusts a first contact, but never a changed key.
    for (const bool changed : { false, true }) {
        std::optional<bool> answer;
        model->askTrust(hostKey(22, changed), [&](bool trust) { answer = trust; });
        auto* alert = presentedAs<Alert>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(plain(alert->buttons().at(0)), QStringLiteral("Trust"));
        EXPECT_EQ(plain(alert->defaultButton()), changed ? QStringLiteral("Cancel") : QStringLiteral("Trust"));
        QTest::keyClick(alert, Qt::Key_Return);
        EXPECT_TRUE(nothingPresented());
        EXPECT_EQ(answer, !changed) << "changed " << changed;
    }

    // A real fingerprint stays on one line, the alert widening for it.
    HostKeyQuestion real = hostKey(22, false);
    real.fingerprint = QStringLiteral("SHA256:q3Jb5b3l5Zz9gS7nXkPq3WZg9yR8vX2d1m4H0oTqYkE");
    model->askTrust(real, [](bool) {});
    auto* alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    const auto* message = alert->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_TRUE(message);
    // The label has to be wider than key type, space and fingerprint set in its font, or the line
    // would break. The alert may grow for this, but not beyond 640 pixels.
    EXPECT_GT(message->width(), message->fontMetrics().horizontalAdvance(real.keyType + ' ' + real.fingerprint));
    EXPECT_LE(alert->width(), 640);
    // The answer comes from the model instead of a button, and the alert has to close all the
    // same.
    model->answerTrust(false);
    EXPECT_TRUE(nothingPresented());
}

TEST_F(MainWindowTest, NewerQuestionReplacesTheOpenOneWithoutAnsweringIt)
{
    showWindow();
    std::optional<bool> first;
    std::optional<bool> second;
    model->askTrust(hostKey(22, false), [&](bool trust) { first = trust; });
    ASSERT_TRUE(presented());
    model->askTrust(hostKey(2200, false), [&](bool trust) { second = trust; });
    // The model answered the first one No; the alert now asks about the second.
    EXPECT_EQ(first, false);
    // The port tells which question is on screen: 2200 is not the default, so it is part of the
    // message. The cast gives null if nothing is presented for a moment, and the wait then goes
    // on.
    ASSERT_TRUE(waitUntil([&] {
        auto* alert = qobject_cast<Alert*>(window->presented());
        return alert && alert->message().contains(QStringLiteral("example.org:2200"));
    }));
    static_cast<Alert*>(presented())->buttons().at(0)->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(second, true);
}

TEST_F(MainWindowTest, StartUpCallsRunOnceInOrderWhenFirstShown)
{
    QStringList calls;
    // The hooks are set before the window is first shown, because that is when they are called.
    // Each one notes its name, so a single list shows both the order and the number of calls.
    window->startUp.seedData = [&](AppModel*) { calls.append("seed"); };
    window->startUp.selfTest = [&](AppModel*) { calls.append("selftest"); };
    window->startUp.snapshot = [&](AppModel*, std::function<void()>) { calls.append("snapshot"); };
    EXPECT_TRUE(calls.isEmpty());
    showWindow();
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    // A second show must not call the hooks again. The events are processed before the comparison,
    // so that a call still waiting in the event loop would be noticed.
    window->hide();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(calls, (QStringList { "seed", "selftest", "snapshot" }));
}

// Half of a 1920-px screen is the test: in either language and at the large
// text size the window's minimum stays within 940 × 540, and at that minimum
// every part is usable. The folder trees make way below a width without
// touching the stored choice, and come back above it; cells elide rather
// than push the window wider, and get their room back once there is some.
TEST_F(MainWindowTest, AtItsMinimumTheWindowFitsHalfAScreenWithEveryPartUsable)
{
    connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
    // Cells as wide as a listing makes them.
    auto wideEntries = [](const QString& folder) {
        QList<FileEntry> entries;
        // The sizes read 999 bytes, 999.9 MB and 99.99 GB, which puts many digits into the size
        // column in different units.
        for (const qint64 size : { qint64(999), qint64(999'900'000), qint64(99'990'000'000) }) {
            FileEntry entry;
            entry.name = QStringLiteral("file-%1.bin").arg(size);
            entry.path = RemotePath::join(folder, entry.name);
            entry.size = size;
            entry.modified = QDateTime(QDate(2026, 12, 28), QTime(22, 58), Qt::LocalTime).toUTC();
            entry.permissions = 0755;
            entries.append(entry);
        }
        return entries;
    };
    // The entries go straight into the panes, so no files with such sizes have to exist in either
    // place.
    model->local()->setEntries(wideEntries(model->local()->path()));
    model->remote()->setEntries(wideEntries(model->remote()->path()));
    UserDefaults& defaults = UserDefaults::shared();
    // Only the last position is stored; folderTree.position stays unset. The end of each round
    // expects both to be just so, which would fail if the window stored the hiding of its trees as
    // a choice.
    defaults.setValue(QStringLiteral("folderTree.last"), QStringLiteral("below"));

    struct Case {
        const char* what;
        bool german;
        const char* textSize;
    };
    // A copy of the default locale as it is now. Installing the German translators changes the
    // default, and the end of the test puts this one back.
    const QLocale locale;
    // German has to stay the last case: its translators are removed only after the loop, so a case
    // after it would run in German too.
    for (const Case& each : { Case { "English", false, "medium" }, Case { "large text", false, "large" },
             Case { "German", true, "medium" } }) {
        SCOPED_TRACE(each.what);
        if (each.german) {
            AppLanguages::save(AppLanguage::de);
            AppLanguages::installTranslators(QCoreApplication::instance());
        }
        defaults.setValue(QStringLiteral("appearance.textSize"), QString::fromLatin1(each.textSize));
        // Built anew for each case, after language and text size are set, so that texts and widths
        // follow from them.
        window = std::make_unique<MainWindow>(model.get());
        window->resize(1600, 900);
        showWindow();
        // A new minimum climbs from the tables to the window one level per event.
        auto settleLayout = [] {
            // Handling a layout request can post another for the parent, so a single round would
            // leave the outer levels with old sizes. A round with nothing posted does nothing.
            for (int level = 0; level < 20; ++level)
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        };
        auto resizeTo = [&](QSize size) {
            window->resize(size);
            settleLayout();
            // A window does not get smaller than its minimum, so the expected size is the larger
            // of the two in each direction. For a requested 1600 × 900 that is the request itself;
            // for the minimum it is exactly the minimum.
            return waitUntil([&] { return window->size() == size.expandedTo(window->minimumSize()); });
        };
        settleLayout();
        const QSize minimum = window->minimumSize();
        // 902 wide at the medium text size; whole dates at the large one need more.
        EXPECT_LE(minimum.width(), each.textSize == QLatin1String("medium") ? 902 : 960);
        EXPECT_LE(minimum.height(), 540);
        // The lower bounds catch a minimum that is too small to be believed, such as one read
        // before the content counted towards it.
        EXPECT_GE(minimum.width(), 760);
        EXPECT_GE(minimum.height(), 480);

        // Every cell but a name whole, and every title; the permissions only
        // where there is room for them.
        auto checkColumns = [&](FileTable* table, bool permissions) {
            // Columns that need more width than there is would give the scroll bar a range; 0
            // means that they all fit into the table.
            EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "columns scroll instead of eliding";
            EXPECT_EQ(!table->isColumnHidden(FileTableModel::permissionsColumn), permissions);
            EXPECT_GE(table->horizontalHeader()->sectionSize(FileTableModel::nameColumn), 120);
            // An item view keeps the focus frame margin plus one pixel free on both sides of a
            // text. With a style margin of 2 that makes 2 × (2 + 1) = 6 pixels, which the column
            // needs on top of the text.
            const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            const int titleMargin = 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, table->horizontalHeader());
            const QFontMetrics titleMetrics(table->horizontalHeader()->font());
            for (int column = 0; column < table->tableModel()->columnCount(); ++column) {
                if (table->isColumnHidden(column))
                    continue;
                const int width = table->horizontalHeader()->sectionSize(column);
                const QString title = table->tableModel()->headerData(column, Qt::Horizontal).toString();
                EXPECT_LE(titleMetrics.horizontalAdvance(title) + titleMargin, width) << qPrintable(title);
                // Names are what gives way when room is short: the title of this column has to
                // fit, but its cells may be elided.
                if (column == FileTableModel::nameColumn)
                    continue;
                // The font is taken from the first row and used for the whole column, with the
                // table's own font where the model names none.
                const QModelIndex first = table->tableModel()->index(0, column);
                const QFont font = first.data(Qt::FontRole).isValid() ? first.data(Qt::FontRole).value<QFont>() : table->font();
                for (int row = 0; row < table->tableModel()->rowCount(); ++row) {
                    const QString text = table->tableModel()->index(row, column).data().toString();
                    EXPECT_LE(QFontMetrics(font).horizontalAdvance(text) + margin, width) << qPrintable(text);
                }
            }
        };
        // A pane may have no tree at all, and one that stepped aside still exists but is hidden,
        // so both are asked.
        auto treeShown = [&](PaneSide side) {
            const FolderTreeView* tree = window->commander()->pane(side)->body()->tree();
            return tree && tree->isVisible();
        };
        // With room to spare, the trees and the permissions column are there. The same helpers run
        // again at the minimum, where both have to be gone.
        for (const PaneSide side : { PaneSide::local, PaneSide::remote }) {
            ASSERT_TRUE(treeShown(side));
            EXPECT_GE(window->commander()->pane(side)->body()->tree()->width(), 100);
            checkColumns(window->commander()->pane(side)->table(), true);
        }

        // At the minimum: the sidebar at its own, both panes with their path
        // bars and tables, the toolbar and the queue, and no tree.
        ASSERT_TRUE(resizeTo(minimum));
        EXPECT_EQ(window->sidebar()->width(), 180);
        // QToolBar hides the buttons that do not fit and moves them to its extension menu, so a
        // visible button is one that has room.
        for (QAction* action : window->toolbar()->actions()) {
            const QWidget* button = window->toolbar()->widgetForAction(action);
            EXPECT_TRUE(button && button->isVisible()) << qPrintable(action->text());
        }
        for (const PaneSide side : { PaneSide::local, PaneSide::remote }) {
            PaneView* pane = window->commander()->pane(side);
            EXPECT_GE(pane->width(), 360);
            EXPECT_TRUE(pane->pathBar()->isVisible());
            EXPECT_EQ(pane->pathBar()->width(), pane->width() - 4);
            EXPECT_FALSE(treeShown(side));
            // The viewport is the area of the rows without the header. It has to hold three of
            // them: with rows 24 pixels high, at least 72.
            EXPECT_GE(pane->table()->viewport()->height(), 3 * pane->table()->verticalHeader()->defaultSectionSize());
            checkColumns(pane->table(), false);
        }
        QueuePanel* queue = window->commander()->queuePanel();
        EXPECT_TRUE(queue->isVisible());
        EXPECT_GE(queue->height(), 96);
        ASSERT_TRUE(queue->emptyState()->isVisible());
        // Its texts whole; the symbol too, unless it stepped aside.
        EXPECT_TRUE(queue->emptyState()->findChild<QLabel*>(QStringLiteral("title"))->isVisible());
        EXPECT_TRUE(queue->emptyState()->findChild<QLabel*>(QStringLiteral("description"))->isVisible());
        // A label can fail in two ways: squeezed below the height that its text needs, or pushed
        // partly out of the empty state. Hidden labels are left out, as the symbol may be one.
        for (const QLabel* label : queue->emptyState()->findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            EXPECT_GE(label->height(), label->minimumSizeHint().height()) << qPrintable(label->objectName());
            EXPECT_TRUE(queue->emptyState()->rect().contains(label->geometry())) << qPrintable(label->objectName());
        }
        // The empty queue leaves the panes most of a short window.
        EXPECT_LT(queue->height(), window->height() / 3) << window->height();
        // Hiding for want of room is not the user's choice.
        EXPECT_EQ(defaults.string(QStringLiteral("folderTree.position")), std::nullopt);
        EXPECT_EQ(defaults.string(QStringLiteral("folderTree.last")), QStringLiteral("below"));

        // Back above the width the trees return.
        ASSERT_TRUE(resizeTo(QSize(1600, 900)));
        for (const PaneSide side : { PaneSide::local, PaneSide::remote })
            EXPECT_TRUE(treeShown(side));
        // The window goes before the next case changes the language or the text size, so none is
        // left over from the old settings.
        window.reset();
    }
    // Later tests of this process speak English again.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(locale);
}

TEST_F(MainWindowTest, EveryQuestionPutsItsAnswersInTheDesktopsOrder)
{
    showWindow();
    // Where this desktop puts an affirmative answer: before or after Cancel.
    QDialogButtonBox reference(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // QDialogButtonBox arranges its buttons as the platform's style wants them. The box is shown
    // so that its layout places the two, and comparing them gives the order expected of every
    // sheet below.
    reference.resize(400, 40);
    reference.show();
    const bool affirmativeFirst
        = reference.button(QDialogButtonBox::Ok)->x() < reference.button(QDialogButtonBox::Cancel)->x();

    // Returns a word instead of a bool, so that a failure tells a missing button from a wrong
    // order. The events are processed first to let the layout put the buttons in their places.
    auto order = [&](QDialog* dialog, const QString& yes, const QString& no) {
        QApplication::processEvents();
        QPushButton* affirmative = button(dialog, yes);
        QPushButton* negative = button(dialog, no);
        if (!affirmative || !negative)
            return QStringLiteral("missing");
        const bool first = affirmative->mapTo(dialog, QPoint()).x() < negative->mapTo(dialog, QPoint()).x();
        return first == affirmativeFirst ? QStringLiteral("ok") : QStringLiteral("wrong");
    };
    auto nothing = []() -> QCoro::Task<void> { co_return; };

    model->setConfirmation(Confirmation::make("Delete “x”?", "Gone.", "Delete", true, nothing));
    EXPECT_EQ(order(presented(), "Delete", "Cancel"), "ok");
    model->setConfirmation(Confirmation::make("Copy “x”?", "To /x", "Copy", false, nothing));
    // The new confirmation takes the place of the open one, so presented() might still give the
    // Delete alert. Waiting for a Copy button makes sure that the new one is measured.
    ASSERT_TRUE(waitUntil([&] { return presented() && button(presented(), "Copy"); }));
    EXPECT_EQ(order(presented(), "Copy", "Cancel"), "ok");
    model->setConfirmation(std::nullopt);
    ASSERT_TRUE(nothingPresented());

    model->askTrust(hostKey(22, false), [](bool) {});
    EXPECT_EQ(order(presented(), "Trust", "Cancel"), "ok");
    model->answerTrust(false);
    ASSERT_TRUE(nothingPresented());

    CertificateQuestion question { QStringLiteral("ftp.example.org"), 21, {}, {}, false };
    model->askCertificate(question, [](bool) {});
    EXPECT_EQ(order(presented(), "Trust", "Cancel"), "ok");
    model->answerCertificate(false);
    ASSERT_TRUE(nothingPresented());

    // The properties sheet needs an entry to describe, hence the connection and the selection on
    // the server. Its affirmative button is called Apply.
    connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    model->showProperties();
    ASSERT_TRUE(presentedAs<PropertiesSheet>());
    EXPECT_EQ(order(presented(), "Apply", "Cancel"), "ok");
}

TEST_F(MainWindowTest, ReturnNeverConfirmsWhatCannotBeUndone)
{
    showWindow();
    int ran = 0;
    auto count = [&ran]() -> QCoro::Task<void> {
        ++ran;
        co_return;
    };

    // Return answers Cancel; the destructive button is reached by its mnemonic or by Tab.
    model->setConfirmation(Confirmation::make("Delete “x”?", "Gone.", "Delete", true, count));
    auto* alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(plain(alert->defaultButton()), QStringLiteral("Cancel"));
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(ran, 0);

    model->setConfirmation(Confirmation::make("Delete “x”?", "Gone.", "Delete", true, count));
    alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    // Alt+D presses Delete through its mnemonic, so the button stays within reach of the keyboard
    // although Return alone does not press it.
    QTest::keyClick(alert, Qt::Key_D, Qt::AltModifier);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(ran, 1);

    model->setConfirmation(Confirmation::make("Delete “x”?", "Gone.", "Delete", true, count));
    alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    // Keyboard focus belongs to the active window, so the alert is activated and the test waits
    // until Cancel holds the focus. Otherwise Tab might start from somewhere else.
    QApplication::setActiveWindow(alert);
    ASSERT_TRUE(waitUntil([&] { return alert->focusWidget() == alert->defaultButton(); }));
    QTest::keyClick(alert->focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(plain(qobject_cast<QPushButton*>(alert->focusWidget())), QStringLiteral("Delete"));
    // With the focus on Delete, Return presses that button instead of Cancel, and ran goes from 1
    // to 2.
    QTest::keyClick(alert->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(ran, 2);

    // What can be undone keeps its action as the default.
    model->setConfirmation(Confirmation::make("Copy “x”?", "To /x", "Copy", false, count));
    alert = presentedAs<Alert>();
    ASSERT_TRUE(alert);
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(ran, 3);
}

TEST_F(MainWindowTest, UnderXItReopensAtItsLastSizePositionAndMaximisedState)
{
    // Framing, moving and maximising are the work of a window manager, so the test ends here where
    // runUnderX() returns false.
    if (!runUnderX())
        return;

    // A wait ends as soon as its condition holds, so a generous limit costs time only when
    // something fails.
    const std::chrono::seconds patience(60);
    // As the program starts: placed, then shown and framed by the window manager.
    auto start = [&] {
        window = std::make_unique<MainWindow>(model.get());
        window->placeAtStart();
        window->show();
        // Until the window manager adds a frame, frameGeometry() and geometry() are equal. A
        // difference therefore shows that the frame is there and that positions can be compared.
        return QTest::qWaitForWindowExposed(window.get(), 60'000)
            && waitUntil([&] { return window->frameGeometry() != window->geometry(); }, patience);
    };
    // As Quit does.
    auto quit = [&] {
        // Whether the window closed has to be read before reset() destroys it. A refused close
        // would leave the window visible and make the helper return false.
        QApplication::closeAllWindows();
        const bool closed = !window->isVisible();
        window.reset();
        return closed;
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The fixture's own window is dropped, so the windows from here on come from start().
    window.reset();

    // The first start has the default size.
    ASSERT_TRUE(start()) << "the window manager never framed the window";
    EXPECT_EQ(window->size(), QSize(1480, 920));

    // Resized and moved through the window manager, as a user drags it.
    const QString id = QString::number(window->winId());
    ASSERT_EQ(std::system(qPrintable(QStringLiteral("xdotool windowsize %1 1200 760 windowmove %1 150 110").arg(id))), 0);
    // Size and position can reach Qt in separate events, so both are waited for. The corner must
    // have left the origin of the screen and that of the usable area, or the geometry noted next
    // might date from before the move.
    ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(1200, 760) && window->frameGeometry().topLeft() != QPoint(0, 0)
                                    && window->frameGeometry().topLeft() != area.topLeft(); },
        patience))
        << described(window->frameGeometry());
    // geometry() leaves out the frame. A restart that confused the two corners would bring the
    // window back shifted by its title bar and fail the comparison.
    const QRect left = window->geometry();
    ASSERT_TRUE(quit());
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntil([&] { return window->geometry() == left; }, patience))
        << described(window->geometry()) << " after " << described(left);

    // Maximised it reopens maximised, and unmaximising gives the size back.
    window->showMaximized();
    // The state and the new size may arrive one after the other. The width was 1200 before, so
    // anything above it shows that the window has grown.
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized() && window->width() > 1200; }, patience))
        << described(window->geometry()) << " state " << int(window->windowState());
    ASSERT_TRUE(quit());
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntil([&] { return window->isMaximized() && window->width() > 1200; }, patience));
    // The size from before maximising has to survive the restart as well: the window was closed
    // while maximised and still has to find its way back to left.
    window->showNormal();
    EXPECT_TRUE(waitUntil([&] { return !window->isMaximized() && window->geometry() == left; }, patience))
        << described(window->geometry()) << " after " << described(left);
    ASSERT_TRUE(quit());

    // Left on a larger screen: fitted whole onto this one.
    QWidget elsewhere;
    elsewhere.setGeometry(1700, 1000, 2600, 1600);
    UserDefaults::shared().setValue(QStringLiteral("window.geometry"), elsewhere.saveGeometry());
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntil([&] { return area.contains(window->frameGeometry()); }, patience))
        << described(window->frameGeometry()) << " on " << described(area);
    // Fitting may not shrink the window more than necessary: it keeps the width of the usable area
    // but for 40 pixels at most.
    EXPECT_GE(window->width(), area.width() - 40);
}

TEST_F(MainWindowTest, UnderXSheetsTakeTheKeysAndGiveTheFocusBack)
{
    if (!runUnderX())
        return;
    const std::chrono::seconds patience(30);
    const Site site = addSite(QStringLiteral("Production"));
    connectTo(site, fixture::makeServer());
    runTask(model->local()->load(dir.path()));
    // Filled by the menu's hook, which captures it by reference. It is null until the hook has
    // run, so the wait further down checks that first.
    std::unique_ptr<SettingsWindow> settings;
    MenuBar::populate(window->menuBar(), model.get(), { .settings = [&] {
        settings = std::make_unique<SettingsWindow>(model.get(), GeneralSettings::Hooks {});
        settings->show();
    } });
    showWindow();
    ASSERT_TRUE(waitUntil([&] { return window->frameGeometry() != window->geometry(); }, patience));
    // Keys as the desktop delivers them, to whatever holds the focus.
    auto press = [](const char* keys) { ASSERT_EQ(std::system((std::string("xdotool ") + keys).c_str()), 0); };
    FileTable* local = window->commander()->pane(PaneSide::local)->table();
    FileTable* remote = window->commander()->pane(PaneSide::remote)->table();
    // The focus is put into the remote list before a sheet opens, so there is a known place for it
    // to return to.
    remote->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == remote; }, patience));

    // New Site takes what is typed into Name; Escape cancels it.
    press("key ctrl+n");
    auto* editor = qobject_cast<SiteEditor*>(presented());
    ASSERT_TRUE(editor);
    // A transient window counts as active while its parent is, so wait for the
    // desktop to give it the keys; typed earlier, they go to the main window.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == editor->windowHandle(); }, patience));
    press("type --delay 20 Staging");
    EXPECT_TRUE(waitUntil([&] { return editor->field(QStringLiteral("name"))->text() == QStringLiteral("Staging"); }, patience))
        << editor->field(QStringLiteral("name"))->text().toStdString();
    press("key Escape");
    ASSERT_TRUE(nothingPresented());
    EXPECT_FALSE(model->editor());
    // Only Production is left: the name typed before Escape did not turn into a site.
    EXPECT_EQ(model->container()->sites().size(), 1);

    // The focus is back in the remote list, so Tab goes to the other list.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == remote; }, patience));
    press("key Tab");
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == local; }, patience));

    // Edit Site opens with Name focused too.
    model->setEditor(SiteEditorRequest::make(site.uid));
    editor = qobject_cast<SiteEditor*>(presented());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(waitUntil([&] { return editor->field(QStringLiteral("name"))->hasFocus(); }, patience));
    press("key Escape");
    ASSERT_TRUE(nothingPresented());
    // This time the focus returns to the local list, where Tab had left it. It is the last holder
    // that gets it back, not a fixed list.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == local; }, patience));

    // Settings close on Escape.
    press("key ctrl+comma");
    // Escape goes to the window that holds the keys, so it is sent only after the settings have
    // become active; sent earlier, it could end up in the main window.
    ASSERT_TRUE(waitUntil([&] { return settings && settings->isActiveWindow(); }, patience));
    press("key Escape");
    EXPECT_TRUE(waitUntil([&] { return !settings->isVisible(); }, patience));
}

// Where X itself has a window, as the desktop shows it: its corner on the
// screen and its size, whatever Qt has heard of it yet.
QRect xGeometry(const QWidget* window)
{
    QProcess probe;
    probe.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                               QString::number(window->winId()) });
    // A probe that does not finish within ten seconds, or never starts, gives an empty rectangle,
    // which the checks on the placement then reject.
    if (!probe.waitForFinished(10'000))
        return {};
    QHash<QString, int> values;
    // With --shell each line is an assignment: "X=150" is cut at the equals sign and stored as 150
    // under X. Lines without a name before the sign are skipped, and a value that never came reads
    // as 0.
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
        values.value(QStringLiteral("HEIGHT")));
}

// A sheet that changes its size while the window manager places it lands in
// the screen's corner, its title bar above the screen: the certificate
// question is sized before it shows and sits centred on the window, framed.
TEST_F(MainWindowTest, UnderXTheCertificateQuestionSitsFramedOnTheWindow)
{
    if (!runUnderX())
        return;
    const std::chrono::seconds patience(30);
    showWindow();
    ASSERT_TRUE(waitUntil([&] { return window->frameGeometry() != window->geometry(); }, patience));
    // The main window is measured through X like the sheets, so the positions compared come from
    // the same source.
    const QRect main = xGeometry(window.get());

    // The size each sheet had once its window was shown (Qt tells its parent
    // after mapping it), and every other size it took after.
    struct Sizes : QObject {
        QSize shown;
        QList<QSize> after;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The filter sits on the application and sees the events of all its objects, so it
            // picks out the sheet by its type. Sizes taken before showing are ignored, as shown is
            // invalid until then. Returning false lets each event go on to its receiver.
            if (auto* sheet = qobject_cast<CertificateSheet*>(watched)) {
                if (event->type() == QEvent::ShowToParent)
                    shown = sheet->size();
                else if (event->type() == QEvent::Resize && shown.isValid() && sheet->size() != shown)
                    after.append(sheet->size());
            }
            return false;
        }
    };
    for (const bool changed : { false, true }) {
        Sizes sizes;
        // Installed before the question is asked, so that the filter sees the sheet being shown
        // for the first time.
        qApp->installEventFilter(&sizes);
        CertificateQuestion question { QStringLiteral("127.0.0.1"), 8443, {}, QStringLiteral("Self-signed certificate"), changed };
        question.certificate.subject = QStringLiteral("CN=localhost");
        question.certificate.issuer = QStringLiteral("CN=localhost");
        question.certificate.fingerprint = QStringLiteral(
            "5C:0E:91:7A:3F:D2:48:B6:1E:A9:70:C4:2B:8D:E5:13:96:4F:0A:D7:61:B8:2C:E3:75:19:AF:06:D4:8B:3E:C2");
        model->askCertificate(question, [](bool) {});
        auto* sheet = presentedAs<CertificateSheet>();
        ASSERT_TRUE(sheet);
        // Centred on the main window, below the screen's top so its title bar shows.
        auto placed = [&] {
            // The centres may lie 40 pixels apart across and 80 down, which leaves room for the
            // frame. A top of 0 or less fails even if the centre fits.
            const QRect at = xGeometry(sheet);
            const QPoint offset = at.center() - main.center();
            return std::abs(offset.x()) <= 40 && std::abs(offset.y()) <= 80 && at.top() > 0;
        };
        EXPECT_TRUE(waitUntil(placed, patience)) << described(xGeometry(sheet)) << " on " << described(main);
        // Taken out before the sheet is dismissed, so only sizes from the time of its placement
        // count.
        qApp->removeEventFilter(&sizes);
        // The message is put together only when the check fails, which is when after holds at
        // least one size, so last() is not called on an empty list.
        EXPECT_TRUE(sizes.after.isEmpty()) << "resized after showing, from " << sizes.shown.height() << " to "
                                           << sizes.after.last().height();
        model->answerCertificate(false);
        ASSERT_TRUE(nothingPresented());
    }
}
