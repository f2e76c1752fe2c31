#include "ui/FolderTreeView.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"
#include "ui/CommanderView.h"
#include "ui/FileTable.h"
#include "ui/PaneBody.h"
#include "ui/PaneView.h"

namespace {

class FolderTreeViewTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        server = fixture::makeServer();
        server->addDirectory(QStringLiteral("/home"), fixture::when);
        server->addDirectory(QStringLiteral("/home/user"), fixture::when);
        server->addDirectory(QStringLiteral("/home/user/docs/old"), fixture::when);
        showWindow();
        connectTo(addSite(QStringLiteral("Server")), server);
    }

    PaneBody* body() { return window->commander()->pane(PaneSide::remote)->body(); }

    QStringList rows()
    {
        QStringList result;
        for (const TreeRow& row : body()->tree()->treeModel()->rows())
            result.append(QString(int(row.depth) * 2, QLatin1Char(' ')) + RemotePath::name(row.path));
        return result;
    }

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
    ASSERT_EQ(rows(), (QStringList { "/", "  home", "    user" }));
    FolderTreeView* tree = body()->tree();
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
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));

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
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("sideways"));
    EXPECT_EQ(body()->position(), FolderTreePosition::beside);
    EXPECT_LT(body()->tree()->geometry().left(), body()->table()->geometry().left());
}
