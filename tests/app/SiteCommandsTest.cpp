/*
 * Runs AppModel's commands for sites, bookmarks, site folders and tags, and checks the result in
 * the object store and the secret store. Commands that need an answer only leave a request on the
 * model: a confirmation that confirm() carries out, or a name request that submitName() completes.
 * Most tests therefore look at the request, check that nothing has changed yet, then answer it and
 * read the objects back from the store. Objects held in the tests are copies, so they do not
 * follow later changes.
 */
#include "AppFixture.h"

#include "app/SiteTimes.h"
#include "app/Store.h"

#include "support/QtPrinters.h"

#include <QFile>

using namespace fixture;

using SiteCommandsTest = AppFixture;

TEST_F(SiteCommandsTest, EditSiteOpensANewRequestEachTime)
{
    // Without an argument the command means the selected site. With none selected, or with an
    // unknown id, no editor opens.
    model->editSite();
    EXPECT_FALSE(model->editor());
    model->editSite(QUuid::createUuid());
    EXPECT_FALSE(model->editor());

    const Site site = addSite(QStringLiteral("Production"));
    model->setSelectedSite(site.uid);
    SignalCounter editor(model.get(), &AppModel::editorChanged);
    model->editSite();
    ASSERT_TRUE(model->editor());
    const QUuid first = model->editor()->id;
    EXPECT_EQ(model->editor()->site, site.uid);
    model->editSite(site.uid);
    // The request has an id of its own, so asking for the same site twice still counts as a new
    // request and signals again.
    EXPECT_NE(model->editor()->id, first);
    EXPECT_EQ(editor.count(), 2);
}

TEST_F(SiteCommandsTest, DuplicateCopiesTheSiteAndItsSecrets)
{
    SiteFolder folder;
    folder.name = QStringLiteral("Work");
    store->save(folder);
    SiteTag tag;
    tag.name = QStringLiteral("live");
    store->save(tag);
    // Fills the copied fields with recognisable values, so that one the copy leaves out shows up
    // in the comparison below.
    Site source = addSite(QStringLiteral("Production"), QStringLiteral("ftpsImplicit"));
    source.port = 990;
    source.authID = QStringLiteral("key");
    source.keyPath = QStringLiteral("~/.ssh/id");
    source.localFolder = QStringLiteral("~/work");
    source.remoteFolder = QStringLiteral("/srv");
    source.passiveMode = false;
    source.basePath = QStringLiteral("/dav");
    source.folder = folder;
    source.tags = { tag };
    // Far in the past, so the later time expected of the copy can only mean that it got its own.
    source.createdAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    store->save(source);
    secrets->set(QStringLiteral("pw"), SecretAccount::password(source.uid));
    secrets->set(QStringLiteral("phrase"), SecretAccount::passphrase(source.uid));

    // The copy becomes the selected site, and that is how the test finds its id.
    model->duplicateSite(source.uid);
    ASSERT_TRUE(model->selectedSite());
    ASSERT_NE(model->selectedSite(), source.uid);
    const std::optional<Site> copy = store->site(*model->selectedSite());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, QStringLiteral("Production copy"));
    EXPECT_GT(copy->createdAt, source.createdAt);
    // The id, name and creation time are left out of the tuples because the copy has its own.
    EXPECT_EQ(std::make_tuple(copy->protocolID, copy->host, copy->port, copy->user, copy->authID, copy->keyPath,
                  copy->localFolder, copy->remoteFolder, copy->passiveMode, copy->basePath),
        std::make_tuple(source.protocolID, source.host, source.port, source.user, source.authID, source.keyPath,
            source.localFolder, source.remoteFolder, source.passiveMode, source.basePath));
    EXPECT_EQ(copy->folder, folder);
    EXPECT_EQ(copy->tags, QList<SiteTag> { tag });
    // Secrets are filed under the site's id, so the copy needs entries of its own; it would not
    // find those of the source.
    EXPECT_EQ(secrets->get(SecretAccount::password(copy->uid)), QStringLiteral("pw"));
    EXPECT_EQ(secrets->get(SecretAccount::passphrase(copy->uid)), QStringLiteral("phrase"));
    EXPECT_EQ(store->site(source.uid)->name, QStringLiteral("Production"));
    EXPECT_FALSE(model->editor());

    // Unnamed and without secrets: an unnamed copy without secrets.
    const Site bare = addSite(QString());
    // An empty name gets no suffix, or the copy would be called just “copy”.
    model->duplicateSite(bare.uid);
    const std::optional<Site> bareCopy = store->site(*model->selectedSite());
    ASSERT_TRUE(bareCopy);
    EXPECT_NE(bareCopy->uid, bare.uid);
    EXPECT_TRUE(bareCopy->name.isEmpty());
    EXPECT_FALSE(secrets->get(SecretAccount::password(bareCopy->uid)));
}

TEST_F(SiteCommandsTest, DeleteAsksThenRemovesTheSiteWithEverythingItOwns)
{
    const Site doomed = addSite(QStringLiteral("Old"));
    const Site other = addSite(QStringLiteral("Other"));
    secrets->set(QStringLiteral("pw"), SecretAccount::password(doomed.uid));
    secrets->set(QStringLiteral("phrase"), SecretAccount::passphrase(doomed.uid));
    // Both sites get the same path and folders, so only the site id can decide which bookmark and
    // rule go.
    for (const Site& site : { doomed, other }) {
        Bookmark bookmark;
        bookmark.siteUID = site.uid;
        bookmark.path = QStringLiteral("/srv");
        store->save(bookmark);
        SyncRule rule;
        rule.siteUID = site.uid;
        rule.localFolder = QStringLiteral("/tmp");
        rule.remoteFolder = QStringLiteral("/srv");
        store->save(rule);
    }
    // What each server showed of its times, written as a disconnect writes it.
    const auto timesFile = [](const Site& site) {
        // The file is named after the site's id without braces.
        return Store::serverTimesURL() + '/' + site.uid.toString(QUuid::WithoutBraces);
    };
    auto fs = makeServer();
    // Both sites share one file system, so its close count adds up the connections of both. The
    // doomed site comes last and is the one connected when the loop ends.
    for (const Site& site : { other, doomed }) {
        connectTo(site, fs);
        model->siteTimes()->of(site.uid)->keepUpload(QStringLiteral("/home/user/a.txt"), { fixture::when, 5, fixture::when });
    }
    // Connecting again ends the doomed site's running connection, and that disconnect writes its
    // times file. The other site's file was written when the doomed site took over.
    runTask(model->connect(doomed.uid));
    ASSERT_TRUE(QFile::exists(timesFile(other)));
    ASSERT_TRUE(QFile::exists(timesFile(doomed)));
    model->setSelectedSite(doomed.uid);

    // Only asks. The checks up to confirm() cover the wording and that site and connection are
    // still there.
    model->deleteSite(doomed.uid);
    ASSERT_TRUE(model->confirmation());
    EXPECT_EQ(model->confirmation()->title, QStringLiteral("Delete “Old”?"));
    EXPECT_EQ(model->confirmation()->message, QStringLiteral("Its saved password is removed from the keyring too."));
    EXPECT_EQ(model->confirmation()->actionTitle, QStringLiteral("Delete"));
    EXPECT_TRUE(model->confirmation()->isDestructive);
    // Nothing happens before the user accepts.
    EXPECT_TRUE(store->site(doomed.uid));
    EXPECT_EQ(model->server(), fs);

    runTask(model->confirm());
    EXPECT_FALSE(store->site(doomed.uid));
    EXPECT_FALSE(secrets->get(SecretAccount::password(doomed.uid)));
    EXPECT_FALSE(secrets->get(SecretAccount::passphrase(doomed.uid)));
    EXPECT_TRUE(model->bookmarks(doomed.uid).isEmpty());
    EXPECT_TRUE(model->syncRules(doomed.uid).isEmpty());
    // The other site's bookmark and rule are the control: a deletion that ignored the site id
    // would take them too.
    EXPECT_EQ(model->bookmarks(other.uid).size(), 1);
    EXPECT_EQ(model->syncRules(other.uid).size(), 1);
    EXPECT_FALSE(QFile::exists(timesFile(doomed)));
    EXPECT_TRUE(QFile::exists(timesFile(other)));
    // The connected site was disconnected first; the selection went with it.
    EXPECT_EQ(fs->closeCount(), 3);
    EXPECT_FALSE(model->connectedSite());
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected());
    EXPECT_FALSE(model->selectedSite());
}

TEST_F(SiteCommandsTest, DeletingAnotherSiteKeepsTheConnectionAndTheSelection)
{
    const Site connected = addSite(QStringLiteral("Live"));
    const Site other = addSite(QStringLiteral("Other"));
    auto fs = makeServer();
    connectTo(connected, fs);
    model->setSelectedSite(connected.uid);
    model->deleteSite(other.uid);
    runTask(model->confirm());
    EXPECT_FALSE(store->site(other.uid));
    EXPECT_EQ(model->server(), fs);
    EXPECT_EQ(model->selectedSite(), connected.uid);
    // The deleted site was not the connected one, so the connection is not touched.
    EXPECT_EQ(fs->closeCount(), 0);
}

namespace {

// A keyring that reads but refuses every change, as a locked one may.
class RefusingSecretStore final : public SecretStore {
public:
    // Throws whether a secret is being stored or removed, so both duplicating and deleting run
    // into it.
    void set(const std::optional<QString>&, const QString&) override
    {
        throw FileSystemError(QStringLiteral("The keyring refused the password (2)."));
    }
    // Answers for any account, which gives duplicateSite a password to copy and so a reason to
    // call set.
    std::optional<QString> get(const QString&) const override { return QStringLiteral("pw"); }
};

} // namespace

TEST_F(SiteCommandsTest, AKeyringRefusalIsShownAndTheSiteCommandStillCompletes)
{
    const Site site = addSite(QStringLiteral("Production"));
    // Replaces the fixture's model with one on the same object store but with the refusing
    // keyring; the site was saved before that.
    model = std::make_unique<AppModel>(store.get(), std::make_shared<RefusingSecretStore>(), knownHosts, certificates);
    const QString refused = QStringLiteral("The keyring refused the password (2).");

    model->duplicateSite(site.uid);
    EXPECT_EQ(model->errorMessage(), refused);
    ASSERT_TRUE(model->selectedSite());
    // The copy is saved and selected although its password could not be stored.
    EXPECT_TRUE(store->site(*model->selectedSite()));

    // Cleared first, so that the message found after the deletion must come from the deletion.
    model->setErrorMessage(std::nullopt);
    model->deleteSite(site.uid);
    runTask(model->confirm());
    EXPECT_EQ(model->errorMessage(), refused);
    EXPECT_FALSE(store->site(site.uid));
}

TEST_F(SiteCommandsTest, BookmarksAreAddedOncePerPathAndReopened)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    model->addBookmark(); // not connected
    EXPECT_TRUE(model->bookmarks(site.uid).isEmpty());

    connectTo(site, fs);
    model->addBookmark();
    // The same path again, which must not add a second bookmark.
    model->addBookmark();
    runTask(model->navigate(model->remote(), QStringLiteral("/")));
    model->addBookmark();
    const QList<Bookmark> saved = model->bookmarks(site.uid);
    // Three calls while connected leave two bookmarks, in the order they were added.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].path, QStringLiteral("/home/user"));
    EXPECT_EQ(saved[1].path, QStringLiteral("/"));

    // While the pane is connecting, addBookmark leaves the saved list alone; the count stays at
    // two.
    model->remote()->setStatus(PaneModel::Status::connecting());
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    model->addBookmark();
    EXPECT_EQ(model->bookmarks(site.uid).size(), 2);
    model->remote()->setStatus(PaneModel::Status::ready());

    model->open(saved[0]);
    // Opening a bookmark returns no task to run, so the test polls for the new path.
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user"); }));
    EXPECT_TRUE(model->remote()->selection().isEmpty());

    // A bookmark that was not saved and whose folder does not exist; opening it must report the
    // error and leave the pane where it was.
    Bookmark gone;
    gone.siteUID = site.uid;
    gone.path = QStringLiteral("/gone");
    model->open(gone);
    ASSERT_TRUE(waitUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Velmora can’t open “gone”. “gone” doesn’t exist."));
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
}

namespace {

class SiteFoldersTest : public AppFixture {
protected:
    // Saves straight to the store with the given order, past the model's own numbering, so that
    // tests can set up gaps and ties.
    SiteFolder addFolder(const QString& name, qint64 order)
    {
        SiteFolder folder;
        folder.name = name;
        folder.order = order;
        store->save(folder);
        return folder;
    }

    // Keeps the order in which the store returns the folders, since several tests compare it.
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
    // The order of 7 and the name B make sure that the new folder A comes last by its number and
    // not by its name.
    addFolder(QStringLiteral("B"), 7);
    const Site site = addSite(QStringLiteral("Web"));
    // The site is remembered with the request and is put into the folder once the name has been
    // submitted.
    model->newSiteFolder(site.uid);
    ASSERT_TRUE(model->nameRequest());
    // Told apart from the sheet that makes a folder on a disk.
    EXPECT_EQ(model->nameRequest()->title, QStringLiteral("New Site Folder"));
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
    // An empty name drops the rename and keeps the old name.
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
    // Still listed, since the question has not been answered.
    EXPECT_EQ(folderNames(), QStringList { "New" });
    runTask(model->confirm());
    EXPECT_TRUE(folderNames().isEmpty());
    // The site itself is kept and merely loses its folder.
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
    // An unknown folder means the top level, so the site leaves Work rather than staying there.
    model->moveSite(site.uid, QUuid::createUuid());
    EXPECT_FALSE(store->site(site.uid)->folder);
    EXPECT_EQ(model->siteFolder(folder.uid), folder);
    EXPECT_FALSE(model->siteFolder(std::nullopt));

    SiteTag tag;
    tag.name = QStringLiteral("Prod");
    store->save(tag);
    model->toggleTag(tag, site);
    EXPECT_TRUE(store->site(site.uid)->hasTag(tag.uid));
    // Passes the site as read back from the store, because the local copy still has no tag.
    model->toggleTag(tag, *store->site(site.uid));
    EXPECT_FALSE(store->site(site.uid)->hasTag(tag.uid));

    model->setSiteFolderExpanded(folder.uid, false);
    EXPECT_FALSE(store->siteFolder(folder.uid)->isExpanded);
    model->setSiteFolderExpanded(folder.uid, true);
    EXPECT_TRUE(store->siteFolder(folder.uid)->isExpanded);
    model->setSiteFolderExpanded(QUuid::createUuid(), false);
    // Still one folder: the call with an unknown id neither failed nor created anything.
    EXPECT_EQ(store->siteFolders().size(), 1);
}

TEST_F(SiteFoldersTest, AddedFoldersGoAfterTheHighestOrderAndSortByNumberOnTies)
{
    // In an empty store the numbering begins at 0.
    EXPECT_EQ(model->addSiteFolder(QStringLiteral("First")).order, 0);
    addFolder(QStringLiteral("Three"), 3);
    const SiteFolder added = model->addSiteFolder(QStringLiteral(" Spaced "));
    // One more than the highest order present: 3 gives 4, whatever the number of folders.
    EXPECT_EQ(added.order, 4);
    // The spaces around the name are kept, in contrast to tag names, which are trimmed.
    EXPECT_EQ(store->siteFolder(added.uid)->name, QStringLiteral(" Spaced "));

    // Two folders with the same order. The names then decide, without regard to case and with
    // digits read as numbers, so “rack 2” comes before “Rack 10”.
    addFolder(QStringLiteral("Rack 10"), 9);
    addFolder(QStringLiteral("rack 2"), 9);
    QStringList names;
    for (const SiteFolder& folder : model->siteFolders())
        names.append(folder.name);
    EXPECT_EQ(names, (QStringList { "First", "Three", " Spaced ", "rack 2", "Rack 10" }));

    // A name of spaces only makes nothing.
    model->newSiteFolder();
    runTask(model->submitName(QStringLiteral("   ")));
    // The five are First, Three, Spaced and the two racks; the blank name added none.
    EXPECT_EQ(store->siteFolders().size(), 5);
}

TEST_F(SiteFoldersTest, DeletingAFolderMovesItsSitesUpAndKeepsTheOthersOrder)
{
    const SiteFolder doomed = addFolder(QStringLiteral("Old"), 1);
    const SiteFolder kept = addFolder(QStringLiteral("Kept"), 5);
    QList<QUuid> sites;
    // Several sites in the folder, so that a deletion that handled just the first would be
    // noticed.
    for (const QString& name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
        const Site site = addSite(name);
        model->moveSite(site.uid, doomed.uid);
        sites.append(site.uid);
    }
    model->deleteSiteFolder(doomed.uid);
    runTask(model->confirm());
    for (const QUuid& uid : sites) {
        ASSERT_TRUE(store->site(uid));
        EXPECT_FALSE(store->site(uid)->folder);
    }
    EXPECT_EQ(store->siteFolders(), QList<SiteFolder> { kept });
    // The remaining folder keeps its 5; deleting does not close the gap in the numbering.
    EXPECT_EQ(store->siteFolders().first().order, 5);
}

TEST_F(SiteFoldersTest, AddTagFindsByNameOrMakesOneInTheNextColour)
{
    EXPECT_FALSE(model->addTag(QString()));
    // A name made of spaces and tabs is empty once trimmed, and so no tag is made.
    EXPECT_FALSE(model->addTag(QStringLiteral(" \t ")));
    EXPECT_TRUE(store->siteTags().isEmpty());

    const std::optional<SiteTag> prod = model->addTag(QStringLiteral("\tProd "));
    ASSERT_TRUE(prod);
    EXPECT_EQ(store->siteTag(prod->uid)->name, QStringLiteral("Prod"));
    // Letter case and surrounding spaces find the same tag, unchanged.
    const std::optional<SiteTag> again = model->addTag(QStringLiteral("  pROD"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uid, prod->uid);
    EXPECT_EQ(again->name, QStringLiteral("Prod"));
    // Numbers are compared as written.
    const std::optional<SiteTag> tag1 = model->addTag(QStringLiteral("Tag1"));
    // A comparison that read digits as numbers would take these two for the same tag.
    const std::optional<SiteTag> tag01 = model->addTag(QStringLiteral("Tag01"));
    ASSERT_TRUE(tag1 && tag01);
    EXPECT_NE(tag1->uid, tag01->uid);

    // Five more after Prod, Tag1 and Tag01 make eight tags. There are seven colours, so the eighth
    // starts again at red.
    for (const char* name : { "d", "e", "f", "g", "h" })
        model->addTag(QString::fromLatin1(name));
    QStringList colours;
    for (const SiteTag& tag : model->siteTags())
        colours.append(tag.colorID);
    EXPECT_EQ(colours, (QStringList { "red", "orange", "yellow", "green", "blue", "purple", "gray", "red" }));
}

TEST_F(SiteFoldersTest, DeletingATagDropsItFromSitesAndFromTheFilter)
{
    const Site site = addSite(QStringLiteral("Web"));
    const SiteTag prod = *model->addTag(QStringLiteral("Prod"));
    const SiteTag test = *model->addTag(QStringLiteral("Test"));
    model->organize(site, std::nullopt, { prod.uid, test.uid });

    // The filter has to survive the deletion of another tag and be cleared with its own, or it
    // would point at a tag that no longer exists.
    model->setTagFilter(prod.uid);
    model->deleteTag(test);
    EXPECT_EQ(model->tagFilter(), prod.uid);
    model->deleteTag(prod);
    EXPECT_FALSE(model->tagFilter());
    EXPECT_TRUE(store->siteTags().isEmpty());
    // The site had both tags, so each deletion also had to update the site.
    EXPECT_TRUE(store->site(site.uid)->tags.isEmpty());
}

TEST_F(SiteFoldersTest, OrganizeSetsFolderAndTagsInTagOrder)
{
    const SiteFolder folder = addFolder(QStringLiteral("Work"), 0);
    const Site site = addSite(QStringLiteral("Web"));
    const SiteTag a = *model->addTag(QStringLiteral("A"));
    const SiteTag b = *model->addTag(QStringLiteral("B"));
    // Made and deleted at once, to have an id that no longer leads to a tag.
    const SiteTag gone = *model->addTag(QStringLiteral("Gone"));
    model->deleteTag(gone);

    // Passed as B, Gone, A but stored as A, B: the order is that of the tags, not of the argument,
    // and the deleted one is dropped.
    model->organize(site, folder.uid, { b.uid, gone.uid, a.uid });
    Site stored = *store->site(site.uid);
    EXPECT_EQ(stored.folder, folder);
    EXPECT_EQ(stored.tags, (QList<SiteTag> { a, b }));

    // No folder and no tags replace what was there; the call sets the whole arrangement instead of
    // adding to it.
    model->organize(site, std::nullopt, {});
    stored = *store->site(site.uid);
    EXPECT_FALSE(stored.folder);
    EXPECT_TRUE(stored.tags.isEmpty());

    // A folder that no longer exists is the top level; an unknown site is left alone.
    model->organize(site, QUuid::createUuid(), { a.uid });
    EXPECT_FALSE(store->site(site.uid)->folder);
    // This site was not saved. The count of one shows that organizing it did not put it into the
    // store.
    Site unknown;
    model->organize(unknown, folder.uid, { a.uid });
    EXPECT_EQ(store->sites().size(), 1);
}

TEST_F(SiteFoldersTest, TagsAreRenamedAndRecolouredInPlace)
{
    const SiteTag tag = *model->addTag(QStringLiteral("Prod"));
    // A tag accepts an empty name here, unlike a site folder, whose rename is then dropped.
    model->renameTag(tag.uid, QString());
    EXPECT_EQ(store->siteTag(tag.uid)->name, QString());
    model->renameTag(tag.uid, QStringLiteral("Live"));
    model->setTagColor(tag.uid, TagColor::purple);

    // Store and model are both let go, so the values below are read from the file and not from
    // memory.
    store.reset();
    model.reset();
    store = ObjectStore::open(dir.file(QStringLiteral("test.store")));
    const std::optional<SiteTag> reread = store->siteTag(tag.uid);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->name, QStringLiteral("Live"));
    EXPECT_EQ(reread->color(), TagColor::purple);
}
