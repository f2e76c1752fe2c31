/*
 * Drives the model's folder, move and tag commands and checks what the store holds afterwards.
 * Creating, renaming and deleting a folder take two steps: the first call leaves a name request or
 * a confirmation on the model, and submitName or confirm then does the work. Moving a site and
 * toggling a tag take effect in one call. The tests read sites back from the store after a change,
 * because the Site values they hold are copies from before it.
 */
#include "AppFixture.h"

#include "support/QtPrinters.h"

namespace {

class SiteFoldersTest : public AppFixture {
protected:
    SiteFolder addFolder(const QString& name, qint64 order)
    {
        SiteFolder folder;
        folder.name = name;
        folder.order = order;
        store->save(folder);
        return folder;
    }

    // Keeps the order in which the store lists the folders, so the comparisons below check the
    // order as well as the names.
    QStringList folderNames()
    {
        QStringList names;
        for (const SiteFolder& folder : store->siteFolders())
            names.append(folder.name);
        return names;
    }
};

} // namespace

TEST_F(SiteFoldersTest, NewFolderGoesLastAndCanTakeASite)
{
    // Order 7 is far above the number of folders, so an order counted from the folders would not
    // be enough to come last. Listing B before A also rules out a sort by name.
    addFolder(QStringLiteral("B"), 7);
    const Site site = addSite(QStringLiteral("Web"));
    model->newSiteFolder(site.uid);
    ASSERT_TRUE(model->nameRequest());
    EXPECT_EQ(model->nameRequest()->title, QStringLiteral("New Folder"));
    EXPECT_EQ(model->nameRequest()->initial, QString());
    EXPECT_EQ(model->nameRequest()->actionTitle, QStringLiteral("Create"));
    runTask(model->submitName(QStringLiteral("A")));
    EXPECT_EQ(folderNames(), (QStringList { "B", "A" }));
    ASSERT_TRUE(store->site(site.uid)->folder);
    EXPECT_EQ(store->site(site.uid)->folder->name, QStringLiteral("A"));

    // An empty name makes nothing.
    model->newSiteFolder();
    runTask(model->submitName(QString()));
    EXPECT_EQ(folderNames(), (QStringList { "B", "A" }));
}

TEST_F(SiteFoldersTest, RenameAndDeleteAskFirst)
{
    const SiteFolder folder = addFolder(QStringLiteral("Old"), 0);
    Site site = addSite(QStringLiteral("Web"));
    site.folder = folder;
    store->save(site);

    model->renameSiteFolder(folder.uid);
    ASSERT_TRUE(model->nameRequest());
    EXPECT_EQ(model->nameRequest()->title, QStringLiteral("Rename Folder"));
    EXPECT_EQ(model->nameRequest()->initial, QStringLiteral("Old"));
    // An empty name keeps the old one, and the test asks for the rename again before it submits a
    // real name.
    runTask(model->submitName(QString()));
    EXPECT_EQ(folderNames(), QStringList { "Old" });
    model->renameSiteFolder(folder.uid);
    runTask(model->submitName(QStringLiteral("New")));
    EXPECT_EQ(folderNames(), QStringList { "New" });

    model->deleteSiteFolder(folder.uid);
    ASSERT_TRUE(model->confirmation());
    EXPECT_EQ(model->confirmation()->title, QStringLiteral("Delete the folder “New”?"));
    EXPECT_EQ(model->confirmation()->message, QStringLiteral("Its servers move to the top level."));
    EXPECT_TRUE(model->confirmation()->isDestructive);
    // Asking has changed nothing yet; the folder goes when confirm runs.
    EXPECT_EQ(folderNames(), QStringList { "New" });
    runTask(model->confirm());
    EXPECT_TRUE(folderNames().isEmpty());
    EXPECT_FALSE(store->site(site.uid)->folder);

    // Unknown folders ask nothing.
    model->renameSiteFolder(QUuid::createUuid());
    model->deleteSiteFolder(QUuid::createUuid());
    EXPECT_FALSE(model->nameRequest());
    EXPECT_FALSE(model->confirmation());
}

TEST_F(SiteFoldersTest, MoveSiteAndToggleTag)
{
    const SiteFolder folder = addFolder(QStringLiteral("Work"), 0);
    const Site site = addSite(QStringLiteral("Web"));
    model->moveSite(site.uid, folder.uid);
    EXPECT_EQ(store->site(site.uid)->folder, folder);
    // A uid that no folder has counts as no folder: the site moves to the top level instead of
    // staying in Work.
    model->moveSite(site.uid, QUuid::createUuid());
    EXPECT_FALSE(store->site(site.uid)->folder);
    EXPECT_EQ(model->siteFolder(folder.uid), folder);
    EXPECT_FALSE(model->siteFolder(std::nullopt));

    SiteTag tag;
    tag.name = QStringLiteral("Prod");
    store->save(tag);
    model->toggleTag(tag, site);
    EXPECT_TRUE(store->site(site.uid)->hasTag(tag.uid));
    // Passes the site as it is stored now, since the local copy dates from before the tag was
    // added.
    model->toggleTag(tag, *store->site(site.uid));
    EXPECT_FALSE(store->site(site.uid)->hasTag(tag.uid));
}
