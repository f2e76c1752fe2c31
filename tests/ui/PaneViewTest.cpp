/*
 * Drives the two panes of the commander view through the model and the panes' own buttons, then
 * reads back what a user would see: the current content widget, the path bar's title, tooltips,
 * menus and loading note. The tests decide how a connection goes by replacing the model's
 * connector before anything connects, or by going through connectTo with a server they keep hold
 * of. Results that arrive through the event loop are awaited with waitUntil, while runTask carries
 * a model task to its end so that the next line can check at once. The window, model and store
 * come from the fixture and are shared by all steps of a test, so each step starts from the state
 * the previous one left.
 */
#include "ui/PaneView.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"
#include "ui/CommanderView.h"
#include "ui/EmptyState.h"
#include "ui/FileTable.h"
#include "ui/LoadingNote.h"
#include "ui/MenuBar.h"
#include "ui/PaneBody.h"
#include "ui/PathBar.h"

#include <QPushButton>
#include <QToolButton>

using ui_test::layout;

namespace {

// Adds only a shortcut to a pane of the fixture's window; everything else the tests use comes from
// UiFixture.
class PaneViewTest : public UiFixture {
protected:
    PaneView* pane(PaneSide side) { return window->commander()->pane(side); }
};

} // namespace

// Walks one pane from disconnected through connecting and failed to ready, then into a second
// failure. The order matters: the retry relies on the first failed attempt, and the last part
// relies on the failure text set for the first.
TEST_F(PaneViewTest, RemotePaneThroughItsStates)
{
    PaneView* remote = pane(PaneSide::remote);
    EXPECT_EQ(remote->currentContent(), remote->disconnectedState());
    EXPECT_EQ(remote->disconnectedState()->title(), QStringLiteral("Not Connected"));
    EXPECT_EQ(remote->disconnectedState()->description(), QStringLiteral("Pick a site in the sidebar and connect."));
    EXPECT_EQ(remote->pathBar()->shownTitle(), QStringLiteral("Remote"));
    EXPECT_FALSE(remote->pathBar()->upButton()->isEnabled());
    EXPECT_FALSE(remote->pathBar()->bookmarks()->isVisibleTo(remote));
    // The button is fetched once and kept, so the later check proves that this same button becomes
    // enabled when a site is selected.
    QPushButton* connect = remote->disconnectedState()->actionButton();
    EXPECT_EQ(connect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(connect->isEnabled());

    // The site's name and host differ on purpose: the title after the failure must be the host,
    // not "Server". The host is saved before the site is selected, since editing the local object
    // alone leaves the store unchanged.
    Site site = addSite(QStringLiteral("Server"));
    site.host = QStringLiteral("files.example.org");
    store->save(site);
    model->setSelectedSite(site.uid);
    EXPECT_TRUE(connect->isEnabled());

    // The gate is shared because the connector keeps a copy of the pointer while the test opens
    // the gate later. Until then the attempt hangs, which gives the connecting state time to be
    // seen; the failure text then ends it in the failed state.
    auto gate = std::make_shared<fixture::Gate>();
    gate->failure = QStringLiteral("The server refused the login.");
    model->connector = [gate](Site) { return fixture::whenOpened(gate, fixture::makeServer()); };
    connect->click();
    ASSERT_TRUE(waitUntil([&] { return remote->currentContent() == remote->connectingState(); }));
    EXPECT_EQ(remote->pathBar()->shownTitle(), QStringLiteral("Connecting…"));
    EXPECT_FALSE(remote->pathBar()->upButton()->isEnabled());
    gate->open = true;
    ASSERT_TRUE(waitUntil([&] { return remote->currentContent() == remote->failedState(); }));
    EXPECT_EQ(remote->failedState()->title(), QStringLiteral("Can’t Connect"));
    EXPECT_EQ(remote->failedState()->description(), QStringLiteral("The server refused the login."));
    EXPECT_EQ(remote->failedState()->actionButton()->text(), QStringLiteral("Try Again"));
    EXPECT_EQ(remote->pathBar()->shownTitle(), QStringLiteral("files.example.org"));

    // Try Again repeats the attempt for the same site.
    model->connector = [](Site) { return fixture::immediately(fixture::makeServer()); };
    // With the selection cleared, Try Again can't take its site from the sidebar. It has to
    // remember the site of the failed attempt, which the check of connectedSite() below confirms.
    model->setSelectedSite(std::nullopt);
    remote->failedState()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->remote()->isReady(); }));
    EXPECT_EQ(remote->currentContent(), static_cast<QWidget*>(remote->body()));
    EXPECT_EQ(remote->pathBar()->shownTitle(), QStringLiteral("/home/user"));
    EXPECT_TRUE(remote->pathBar()->upButton()->isEnabled());
    EXPECT_TRUE(remote->pathBar()->bookmarks()->isVisibleTo(remote));
    EXPECT_EQ(model->connectedSite(), site.uid);

    remote->pathBar()->upButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home"); }));
    // Going up selects the folder just left, so the user keeps their place: from /home/user the
    // pane shows /home with /home/user selected.
    EXPECT_EQ(model->remote()->selection(), QSet<QString> { QStringLiteral("/home/user") });
    runTask(model->navigate(model->remote(), QStringLiteral("/")));
    // The root has no enclosing folder, so the button is off there even though the pane is
    // connected.
    EXPECT_FALSE(remote->pathBar()->upButton()->isEnabled());

    // A failure whose site is gone names no host.
    runTask(model->disconnect());
    gate->open = false;
    model->connector = [gate](Site) { return fixture::whenOpened(gate, fixture::makeServer()); };
    gate->open = true;
    // The gate still carries the earlier failure text, so this attempt fails too. It has to be
    // open before the connect begins, as runTask would otherwise wait on a gate that nothing
    // opens.
    runTask(model->connect(site.uid));
    ASSERT_EQ(remote->currentContent(), remote->failedState());
    store->remove(site);
    // The failed state stays as it was, but its title is looked up again: with the site gone from
    // the store it falls back to the plain "Remote".
    EXPECT_EQ(remote->pathBar()->shownTitle(), QStringLiteral("Remote"));
}

TEST_F(PaneViewTest, ALostConnectionSaysWhyBesideConnect)
{
    Site site = addSite(QStringLiteral("Server"));
    site.host = QStringLiteral("example.org");
    store->save(site);
    auto server = fixture::makeServer();
    connectTo(site, server);
    PaneView* remote = pane(PaneSide::remote);
    ASSERT_EQ(remote->currentContent(), static_cast<QWidget*>(remote->body()));

    // Idle, the server ends the connection.
    server->dropConnection();
    ASSERT_TRUE(waitUntil([&] { return remote->currentContent() == remote->disconnectedState(); }));
    EXPECT_EQ(remote->disconnectedState()->title(), QStringLiteral("Not Connected"));
    // The description has two parts, the host that was lost and the reason the server gave. The
    // title stays that of an ordinary disconnected pane.
    EXPECT_EQ(remote->disconnectedState()->description(),
        QStringLiteral("The connection to example.org was lost. The server ended the connection."));
    QPushButton* connect = remote->disconnectedState()->actionButton();
    ASSERT_TRUE(connect->isEnabled());

    // Connect goes to the same site again; a plain disconnect says nothing of a loss.
    model->connector = [](Site) { return fixture::immediately(fixture::makeServer()); };
    connect->click();
    ASSERT_TRUE(waitUntil([&] { return model->remote()->isReady(); }));
    EXPECT_EQ(model->connectedSite(), site.uid);
    runTask(model->disconnect());
    // The text about the loss must not outlive the new connection, so a disconnect the user asked
    // for brings back the usual hint.
    EXPECT_EQ(remote->disconnectedState()->description(), QStringLiteral("Pick a site in the sidebar and connect."));
}

TEST_F(PaneViewTest, PathBarTooltipsAndTheLocalSide)
{
    PaneView* local = pane(PaneSide::local);
    EXPECT_EQ(local->currentContent(), static_cast<QWidget*>(local->body()));
    // The local pane has no bookmarks menu at all, so bookmarks() is null here and code that
    // handles either side must check it before use.
    EXPECT_FALSE(local->pathBar()->bookmarks());
    EXPECT_EQ(local->pathBar()->shownTitle(), model->local()->path());
    EXPECT_EQ(local->pathBar()->upButton()->toolTip(), QStringLiteral("Enclosing folder (Ctrl+Up)"));
    EXPECT_EQ(local->pathBar()->upButton()->text(), QStringLiteral("Enclosing Folder"));
    EXPECT_GE(local->minimumSizeHint().width(), 360);
}

TEST_F(PaneViewTest, BookmarksMenuOfTheConnectedSite)
{
    const Site site = addSite(QStringLiteral("Server"));
    const Site other = addSite(QStringLiteral("Other"));
    // A bookmark of another site, present from the start: it must not show in the connected site's
    // menu, and it must survive the removal further down.
    Bookmark foreign;
    foreign.siteUID = other.uid;
    foreign.path = QStringLiteral("/elsewhere");
    store->save(foreign);
    connectTo(site, fixture::makeServer());
    BookmarksMenu* bookmarks = pane(PaneSide::remote)->pathBar()->bookmarks();
    EXPECT_EQ(bookmarks->toolTip(), QStringLiteral("Bookmarks (Ctrl+D adds this folder)"));

    // The menu is rebuilt before each reading, and its items are looked up afresh afterwards, so
    // that no check rests on actions from an earlier state.
    bookmarks->rebuild();
    EXPECT_EQ(layout(bookmarks->menu()), QStringList { "Add Bookmark" });
    ui_test::item(bookmarks->menu(), QStringLiteral("Add Bookmark"))->trigger();
    bookmarks->rebuild();
    // In these layouts "-" is a separator and "(off)" a disabled item. Add is disabled while the
    // shown folder is already bookmarked, which keeps the same folder from being added twice.
    EXPECT_EQ(layout(bookmarks->menu()), (QStringList { "/home/user", "-", "Add Bookmark (off)", "Remove Bookmark" }));

    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    bookmarks->rebuild();
    // In docs, which has no bookmark, Add is enabled again while the entry for /home/user stays.
    // Triggering that entry navigates back to it.
    EXPECT_EQ(layout(bookmarks->menu()), (QStringList { "/home/user", "-", "Add Bookmark", "Remove Bookmark" }));
    ui_test::item(bookmarks->menu(), QStringLiteral("/home/user"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user"); }));

    bookmarks->rebuild();
    QMenu* remove = ui_test::item(bookmarks->menu(), QStringLiteral("Remove Bookmark"))->menu();
    EXPECT_EQ(layout(remove), QStringList { "/home/user" });
    remove->actions().first()->trigger();
    EXPECT_TRUE(store->bookmarks(site.uid).isEmpty());
    EXPECT_EQ(store->bookmarks(other.uid).size(), 1);

    // A folder named with an ampersand shows it, in both menus.
    Bookmark ampersand;
    ampersand.siteUID = site.uid;
    ampersand.path = QStringLiteral("/home/user/R&D");
    store->save(ampersand);
    bookmarks->rebuild();
    // Qt reads a single ampersand in an action's text as a mnemonic mark, so "R&D" would appear as
    // "RD". The check therefore compares the text as shown with the real path.
    EXPECT_EQ(ui_test::shownTexts(bookmarks->menu()).first(), ampersand.path);
    EXPECT_EQ(ui_test::shownTexts(ui_test::item(bookmarks->menu(), QStringLiteral("Remove Bookmark"))->menu()),
        QStringList {ampersand.path});
}

// Ctrl+D shows what it did: the bookmarks button fills, and says so, while
// the folder shown is one of the bookmarks.
TEST_F(PaneViewTest, AddingABookmarkFillsTheBookmarksButton)
{
    // The bookmark is added here by pressing Ctrl+D, not by triggering a menu item, so the menu
    // bar is filled first.
    MenuBar::populate(window->menuBar(), model.get(), {});
    const Site site = addSite(QStringLiteral("Server"));
    connectTo(site, fixture::makeServer());
    showWindow();
    BookmarksMenu* bookmarks = pane(PaneSide::remote)->pathBar()->bookmarks();
    const QString offered = QStringLiteral("Bookmarks (Ctrl+D adds this folder)");
    const QString marked = QStringLiteral("Bookmarks (this folder is one of them)");
    EXPECT_EQ(bookmarks->toolTip(), offered);
    // The button's picture without a bookmark, taken before the key press. Later grabs are
    // compared with it pixel by pixel, so it also proves that the button returns to its unfilled
    // look.
    const QImage empty = bookmarks->grab().toImage();
    FileTable* table = pane(PaneSide::remote)->table();
    table->setFocus();
    ASSERT_TRUE(waitUntil([&] { return table->hasFocus(); }));

    QTest::keyClick(table, Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(store->bookmarks(site.uid).size(), 1);
    // Nothing calls rebuild() in this test: the tooltip and the icon have to follow the bookmarks
    // and the shown folder by themselves.
    EXPECT_EQ(bookmarks->toolTip(), marked);
    EXPECT_NE(bookmarks->grab().toImage(), empty);

    // Only for that folder, and no longer once it is removed.
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    EXPECT_EQ(bookmarks->toolTip(), offered);
    EXPECT_EQ(bookmarks->grab().toImage(), empty);
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user")));
    EXPECT_EQ(bookmarks->toolTip(), marked);
    model->removeBookmark(store->bookmarks(site.uid).first());
    EXPECT_EQ(bookmarks->toolTip(), offered);
    EXPECT_EQ(bookmarks->grab().toImage(), empty);
}

// A folder the server is slow to list shows that it loads, then that it waits
// for the server, with a button that stops it and leaves the folder shown.
TEST_F(PaneViewTest, AFolderSlowToListSaysItWaitsAndCanBeStopped)
{
    using namespace std::chrono_literals;
    auto server = fixture::makeServer();
    connectTo(addSite(QStringLiteral("Server")), server);
    showWindow();
    LoadingNote* note = pane(PaneSide::remote)->pathBar()->loadingNote();
    // Short times, set before the navigation starts, let both texts appear in turn without a long
    // wait.
    note->setTimes(50ms, 300ms);
    EXPECT_EQ(note->text(), QString());

    server->hold(QStringLiteral("/home/user/docs"));
    // Started detached because the listing is held: runTask would wait for an answer that doesn't
    // come, and the note could not be watched meanwhile.
    startDetached(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    EXPECT_TRUE(waitUntil([&] { return note->text() == QStringLiteral("Loading…"); }));
    EXPECT_TRUE(note->stopButton()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return note->text() == QStringLiteral("Waiting for the server…"); }));
    note->stopButton()->click();
    EXPECT_EQ(note->text(), QString());
    EXPECT_FALSE(model->remote()->isLoading());
    // Pending work gets a chance to finish before the path is checked, so a late result of the
    // stopped listing would be noticed. Stopping is the user's choice and must leave no error
    // message either.
    settle();
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or(QString()).toStdString();

    // A folder that lists at once says nothing.
    server->open();
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user/docs"));
    EXPECT_EQ(note->text(), QString());
}
