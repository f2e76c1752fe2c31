/*
 * Exercises the folder tree of the remote pane inside a whole main window, connected to a scripted
 * server. The fixture fills the server, shows the window and connects; the tests then navigate
 * through the model, click rows and chevrons, change settings or drag the divider, and read back
 * rows, selection and geometry. Listings and navigation finish later, so those results are polled,
 * while chevron clicks, settings and divider drags are checked at once and must take effect
 * synchronously.
 */
#include "ui/FolderTreeView.h"

#include "UiFixture.h"
#include "app/Tasks.h"
#include "support/QtPrinters.h"
#include "ui/CommanderView.h"
#include "ui/FileTable.h"
#include "ui/PaneBody.h"
#include "ui/PaneView.h"
#include "ui/Splitter.h"

#include <QScrollBar>


namespace {

class FolderTreeViewTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The folders are added before connecting, so the first listings already contain them.
        server = fixture::makeServer();
        server->addDirectory(QStringLiteral("/home"), fixture::when);
        server->addDirectory(QStringLiteral("/home/user"), fixture::when);
        server->addDirectory(QStringLiteral("/home/user/docs/old"), fixture::when);
        showWindow();
        connectTo(addSite(QStringLiteral("Server")), server);
    }

    // Looked up on each call rather than stored, so it stays right after a setting removes the
    // tree or a test replaces the window.
    PaneBody* body() { return window->commander()->pane(PaneSide::remote)->body(); }

    // The visible rows as text, two spaces for each level: "/home/user" has depth 2 and reads "
    // user".
    QStringList rows()
    {
        QStringList result;
        for (const TreeRow& row : body()->tree()->treeModel()->rows())
            result.append(QString(int(row.depth) * 2, QLatin1Char(' ')) + RemotePath::name(row.path));
        return result;
    }

    // In viewport coordinates, which is what a click on the viewport takes. The path must be a row
    // of the tree at that moment.
    QPoint rowCenter(const QString& path)
    {
        FolderTreeView* tree = body()->tree();
        return tree->visualRect(tree->treeModel()->index(tree->treeModel()->rowOf(path))).center();
    }

    std::shared_ptr<ScriptedFileSystem> server;
};

} // namespace

TEST_F(FolderTreeViewTest, RevealsTheCurrentFolderAndHighlightsIt)
{
    ASSERT_TRUE(body()->tree());
    // The current folder shows, its ancestors open; it is not opened itself.
    waitUntil([&] { return rows().size() == 3; }, std::chrono::seconds(2));
    // The wait above only lets the rows settle; this comparison decides the test and prints the
    // actual rows when they differ.
    ASSERT_EQ(rows(), (QStringList { "/", "  home", "    user" }));
    FolderTreeView* tree = body()->tree();
    // Must stop the test on failure, since the next line takes the first element of the list.
    ASSERT_EQ(tree->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(tree->selectionModel()->selectedIndexes().first().data(FolderTreeModel::pathRole).toString(),
        QStringLiteral("/home/user"));
}

TEST_F(FolderTreeViewTest, ChoosingARowOpensItAndTheChevronExpands)
{
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }));
    FolderTreeView* tree = body()->tree();
    const QModelIndex user = tree->treeModel()->index(tree->treeModel()->rowOf(QStringLiteral("/home/user")));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->chevronRect(user).center());
    // Its subfolders are known from its own listing: nothing is listed again.
    ASSERT_EQ(rows(), (QStringList { "/", "  home", "    user", "      docs" }));
    // Expanding a row leaves the pane in the folder it was showing.
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));

    // Makes the other pane active first, so the check below proves that the click itself activates
    // the remote one.
    model->setActiveSide(PaneSide::local);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rowCenter(QStringLiteral("/home/user/docs")));
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user/docs"); }));
    EXPECT_EQ(model->activeSide(), PaneSide::remote);
    EXPECT_TRUE(model->remote()->selection().isEmpty());

    // The chevron of "home" collapses it without opening it.
    const QModelIndex home = tree->treeModel()->index(tree->treeModel()->rowOf(QStringLiteral("/home")));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->chevronRect(home).center());
    EXPECT_EQ(rows(), (QStringList { "/", "  home" }));
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user/docs"));
    // The current folder lies inside the collapsed branch, so no row is left to highlight; the
    // highlight does not move to an ancestor.
    EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(FolderTreeViewTest, PositionSettingLaysThePaneOut)
{
    EXPECT_EQ(body()->position(), FolderTreePosition::beside);
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("off"));
    EXPECT_FALSE(body()->tree());
    EXPECT_TRUE(body()->table()->isVisibleTo(body()));
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("below"));
    ASSERT_TRUE(body()->tree());
    EXPECT_GT(body()->tree()->geometry().top(), body()->table()->geometry().top());
    // An unknown value falls back to the tree beside the table.
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("sideways"));
    EXPECT_EQ(body()->position(), FolderTreePosition::beside);
    EXPECT_LT(body()->tree()->geometry().left(), body()->table()->geometry().left());
}

TEST_F(FolderTreeViewTest, TreeStartsReadableAndKeepsTheWidthDraggedPerPane)
{
    window->resize(1800, 900);
    // Reads the window through the fixture at each call, so it measures the new window once the
    // test has replaced it.
    auto treeWidth = [&](PaneSide side) { return window->commander()->pane(side)->body()->tree()->width(); };
    ASSERT_TRUE(waitUntil([&] { return treeWidth(PaneSide::remote) == 200; })) << treeWidth(PaneSide::remote);
    EXPECT_EQ(treeWidth(PaneSide::local), 200);

    auto* split = body()->findChild<Splitter*>();
    ASSERT_TRUE(split);
    // The first argument is where the divider goes: 260 gives a tree 260 wide, and the width is
    // stored under a key of the remote pane's own.
    split->dragDivider(260, 1);
    EXPECT_EQ(treeWidth(PaneSide::remote), 260);
    EXPECT_EQ(UserDefaults::shared().integer(QStringLiteral("folderTree.remoteWidth")), 260);
    EXPECT_EQ(treeWidth(PaneSide::local), 200);

    // A narrower window takes width from the tree only once the table's cells
    // would elide; it comes back.
    window->resize(1300, 900);
    // Squeezing must not overwrite the dragged width, or the tree could not return to 260 when the
    // window widens again.
    ASSERT_TRUE(waitUntil([&] { return treeWidth(PaneSide::remote) < 260; }));
    EXPECT_TRUE(body()->tree()->isVisible());
    EXPECT_GE(treeWidth(PaneSide::remote), 100);
    EXPECT_GE(body()->table()->width(), body()->table()->sizeHint().width());
    window->resize(1800, 900);
    ASSERT_TRUE(waitUntil([&] { return treeWidth(PaneSide::remote) == 260; })) << treeWidth(PaneSide::remote);

    // Never wider than 320 points.
    split->dragDivider(600, 1);
    EXPECT_EQ(treeWidth(PaneSide::remote), 320);
    // Puts back 260 after the clamped drag, since the new window below is expected to start with
    // it.
    split->dragDivider(260, 1);

    // A new window starts with each pane's own width.
    window = std::make_unique<MainWindow>(model.get());
    window->resize(1800, 900);
    showWindow();
    ASSERT_TRUE(waitUntil([&] { return treeWidth(PaneSide::remote) == 260; })) << treeWidth(PaneSide::remote);
    EXPECT_EQ(treeWidth(PaneSide::local), 200);
}

TEST_F(FolderTreeViewTest, TheCurrentFolderIsScrolledIntoView)
{
    for (int i = 0; i < 60; ++i)
        server->addDirectory(QStringLiteral("/home/user/folder-%1").arg(i, 2, 10, QLatin1Char('0')), fixture::when);
    for (const char* deep : { "/home/user/zeta", "/home/user/zeta/one", "/home/user/zeta/one/two", "/home/user/zeta/one/two/three" })
        server->addDirectory(QString::fromLatin1(deep), fixture::when);
    model->refresh();
    // The 60 numbered folders and "zeta" make at least 61, so this holds only once the new listing
    // has arrived.
    ASSERT_TRUE(waitUntil([&] { return model->remote()->treeChildren().value(QStringLiteral("/home/user")).size() > 60; }));
    window->resize(1600, 700);
    FolderTreeView* tree = body()->tree();
    // The whole row must lie inside the viewport; one cut off at an edge does not count. The row
    // is negative while the tree does not have the folder yet.
    auto shows = [&](const QString& path) {
        const int row = tree->treeModel()->rowOf(path);
        return row >= 0 && tree->viewport()->rect().contains(tree->visualRect(tree->treeModel()->index(row)));
    };
    // Jumps between distant rows, so a position left over from the previous folder does not
    // satisfy the next check by chance.
    for (const QString path : { "/home/user/zeta/one/two/three", "/home/user/folder-00", "/home/user/zeta/one" }) {
        startDetached(model->navigate(model->remote(), path));
        EXPECT_TRUE(waitUntil([&] { return model->remote()->path() == path && shows(path); })) << qPrintable(path);
    }
    // Also when the window gets shorter.
    startDetached(model->navigate(model->remote(), QStringLiteral("/home/user/zeta/one/two/three")));
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("/home/user/zeta/one/two/three")); }));
    window->resize(1600, window->minimumHeight());
    // The height condition waits for the resize to reach the tree; without it the check could pass
    // on the layout from before.
    EXPECT_TRUE(waitUntil([&] { return tree->height() < 300 && shows(QStringLiteral("/home/user/zeta/one/two/three")); }));
}

TEST_F(FolderTreeViewTest, DeepFoldersStepInLessSoTheirNamesShow)
{
    QString path = QStringLiteral("/home/user");
    // Each pass nests one level deeper, from "/home/user/a1" down to "current", which ends up at
    // depth 9.
    for (const char* level : { "a1", "a2", "a3", "a4", "a5", "a6", "current" }) {
        path += QLatin1Char('/') + QString::fromLatin1(level);
        server->addDirectory(path, fixture::when);
    }
    model->refresh();
    // The two children are "docs" and "a1".
    ASSERT_TRUE(waitUntil([&] { return model->remote()->treeChildren().value(QStringLiteral("/home/user")).size() == 2; }));
    window->resize(1800, 900);
    FolderTreeView* tree = body()->tree();
    ASSERT_TRUE(waitUntil([&] { return tree->width() == 200; }));
    // Taken after the width has settled at 200, so that a smaller indent later comes from the
    // depth and not from a resize.
    const int shallow = tree->indent();
    startDetached(model->navigate(model->remote(), path));
    ASSERT_TRUE(waitUntil([&] { return tree->treeModel()->rowOf(path) >= 0; }));
    EXPECT_LT(tree->indent(), shallow);

    // The name of the deepest folder fits after its chevron and symbol; in a
    // tree too narrow even for that, the tree scrolls sideways to it.
    const QModelIndex current = tree->treeModel()->index(tree->treeModel()->rowOf(path));
    // The name is taken to start 4 + 16 + 6 = 26 past the chevron and must end 10 short of the
    // right edge. The chevron must show as well, so scrolling too far fails too.
    auto nameShows = [&] {
        const int nameStarts = tree->chevronRect(current).right() + 4 + 16 + 6;
        return tree->chevronRect(current).left() >= 0
            && nameStarts + tree->fontMetrics().horizontalAdvance(QStringLiteral("current")) <= tree->viewport()->width() - 10;
    };
    EXPECT_TRUE(nameShows());
    // At 200 wide the smaller indent alone makes room, with nothing to scroll sideways.
    EXPECT_EQ(tree->horizontalScrollBar()->maximum(), 0);
    body()->findChild<Splitter*>()->dragDivider(100, 1);
    ASSERT_EQ(tree->width(), 100);
    EXPECT_TRUE(waitUntil(nameShows));
}
