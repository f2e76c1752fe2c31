/*
 * Drives PaneModel through loads, reloads, selections and tree operations, mostly against a
 * ScriptedFileSystem that can fail, hold and count its listings. A load fills path, entries,
 * selection and the tree children of the folder it listed, and the tree tests then work on those
 * children and on the set of expanded folders. The tests on overlapping work follow one pattern:
 * hold a path, start the task, wait until its listing is parked, act on the pane, then let the
 * task finish. Waiting for the parked call matters, because otherwise the action could come before
 * the listing and the overlap would not be tested.
 */
#include "app/PaneModel.h"

#include "ScriptedFileSystem.h"
#include "SignalCounter.h"
#include "support/RunTask.h"


#include <gtest/gtest.h>

namespace {

// One fixed time for the scripted items, so that two listings of an unchanged folder are equal.
const QDateTime when(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);

// The tree most tests here count on. The root has the subfolders /b and /srv and one file; /srv
// has two files and docs; below docs lies the chain 2024/q1, deep enough for the reveal tests.
std::shared_ptr<ScriptedFileSystem> server()
{
    auto fs = std::make_shared<ScriptedFileSystem>(QStringLiteral("/srv"));
    fs->addFile(QStringLiteral("/srv/a.txt"), "a", when);
    fs->addFile(QStringLiteral("/srv/b.txt"), "bb", when);
    fs->addDirectory(QStringLiteral("/srv/docs"), when);
    fs->addDirectory(QStringLiteral("/srv/docs/2024"), when);
    fs->addDirectory(QStringLiteral("/srv/docs/2024/q1"), when);
    fs->addDirectory(QStringLiteral("/b"), when);
    fs->addFile(QStringLiteral("/top.txt"), "t", when);
    return fs;
}

// Reduces rows to their paths for tests that check which rows appear and in what order, not depth
// or flags.
QStringList paths(const QList<TreeRow>& rows)
{
    QStringList result;
    for (const TreeRow& row : rows)
        result.append(row.path);
    return result;
}

// The path is /x/ plus the name, so expected paths can be written down directly; the three
// optional fields stay empty.
FileEntry entry(const QString& name, FileEntry::Kind kind)
{
    return { name, QStringLiteral("/x/") + name, kind, std::nullopt, std::nullopt, std::nullopt };
}

} // namespace

TEST(PaneSide, RawValuesAreExact)
{
    EXPECT_EQ(PaneSides::fromRaw(QStringLiteral("local")), PaneSide::local);
    EXPECT_EQ(PaneSides::fromRaw(QStringLiteral("remote")), PaneSide::remote);
    // Matching is case-sensitive: a capital letter gives no side at all rather than the nearest
    // one.
    EXPECT_EQ(PaneSides::fromRaw(QStringLiteral("Local")), std::nullopt);
    EXPECT_EQ(PaneSides::rawValue(PaneSide::remote), QStringLiteral("remote"));
}

TEST(PaneModel, StartsReadyWithAFileSystemAndDisconnectedWithout)
{
    PaneModel withFs(PaneSide::local, server());
    EXPECT_TRUE(withFs.isReady());
    EXPECT_TRUE(withFs.path().isEmpty());
    EXPECT_TRUE(withFs.entries().isEmpty());
    // The root counts as expanded before anything has been listed.
    EXPECT_EQ(withFs.treeExpanded(), QSet<QString> { QStringLiteral("/") });

    PaneModel without(PaneSide::remote, nullptr);
    EXPECT_EQ(without.status(), PaneModel::Status::disconnected());
    const QList<TreeRow> rows = without.treeRows(true);
    ASSERT_EQ(rows.size(), 1);
    // The root row exists even with nothing known below it, at depth 0. Its flag is true because
    // its subfolders are still unknown.
    EXPECT_EQ(rows[0], (TreeRow { QStringLiteral("/"), 0, true }));
    // Without a file system a load does nothing and reports nothing.
    runTask(without.load(QStringLiteral("/srv")));
    EXPECT_TRUE(without.path().isEmpty());
}

TEST(PaneModel, LoadShowsTheFolderAndSelectsTheNamedItem)
{
    struct Case {
        QString folder;
        std::optional<QString> select;
        QSet<QString> expected;
    };
    // The selected path is the folder joined with the name. The root case guards the join: / and
    // top.txt give /top.txt, without a doubled slash.
    const QList<Case> cases {
        { QStringLiteral("/srv"), QStringLiteral("a.txt"), { QStringLiteral("/srv/a.txt") } },
        { QStringLiteral("/"), QStringLiteral("top.txt"), { QStringLiteral("/top.txt") } },
        { QStringLiteral("/srv"), std::nullopt, {} },
        // Not checked against the listing.
        { QStringLiteral("/srv"), QStringLiteral("gone.txt"), { QStringLiteral("/srv/gone.txt") } },
    };
    for (const Case& c : cases) {
        PaneModel pane(PaneSide::remote, server());
        runTask(pane.load(c.folder, c.select));
        EXPECT_EQ(pane.path(), c.folder);
        EXPECT_EQ(pane.selection(), c.expected) << c.folder.toStdString();
    }
    // A selection may hold a path that has no entry. selectedEntries looks paths up in the
    // listing, so it is empty here although the selection is not. Of the three entries only docs
    // is a folder, and so it alone becomes a tree child of /srv.
    PaneModel pane(PaneSide::remote, server());
    runTask(pane.load(QStringLiteral("/srv"), QStringLiteral("gone.txt")));
    EXPECT_TRUE(pane.selectedEntries().isEmpty());
    EXPECT_EQ(pane.entries().size(), 3);
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/srv")), QStringList { QStringLiteral("/srv/docs") });
}

TEST(PaneModel, LoadKeepsTheTreeChildrenOfOtherFolders)
{
    PaneModel pane(PaneSide::remote, server());
    runTask(pane.load(QStringLiteral("/")));
    runTask(pane.load(QStringLiteral("/srv")));
    // Children are kept per folder, so listing /srv adds its own list beside the one for the root.
    // The file top.txt is in neither.
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/")),
        (QStringList { QStringLiteral("/b"), QStringLiteral("/srv") }));
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/srv")), QStringList { QStringLiteral("/srv/docs") });
}

TEST(PaneModel, AFailingLoadChangesNothing)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/srv"), QStringLiteral("a.txt")));
    // Copies the four values, so that the state after the failure can be compared with it in one
    // step.
    const auto before = std::make_tuple(pane.path(), pane.entries(), pane.selection(), pane.treeChildren());
    // The folder /b exists; the error comes from the script, not from a wrong path.
    fs->failList(QStringLiteral("/b"));
    // A failing load passes its error on to the caller, whereas the failing reload in the next
    // test ends without one.
    EXPECT_THROW(runTask(pane.load(QStringLiteral("/b"))), FileSystemError);
    EXPECT_EQ(std::make_tuple(pane.path(), pane.entries(), pane.selection(), pane.treeChildren()), before);
}

TEST(PaneModel, ReloadKeepsTheSelectedItemsThatAreStillThere)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/srv")));
    pane.setSelection({ QStringLiteral("/srv/b.txt"), QStringLiteral("/srv/a.txt") });
    // Listing order, whatever order the paths were selected in.
    ASSERT_EQ(pane.selectedEntries().size(), 2);
    EXPECT_EQ(pane.selectedEntries()[0].name, QStringLiteral("a.txt"));

    // The item vanishes on the server while it is selected, so the reload has to take it out of
    // the selection too: {a.txt, b.txt} becomes {b.txt}.
    fs->removeFile(QStringLiteral("/srv/a.txt"));
    runTask(pane.reload());
    EXPECT_EQ(pane.selection(), QSet<QString> { QStringLiteral("/srv/b.txt") });

    // A failing reload keeps the entries and drops selected paths not among them.
    pane.setSelection({ QStringLiteral("/srv/b.txt"), QStringLiteral("/srv/elsewhere") });
    // The two entries expected after this failure are b.txt and docs from the last good listing;
    // elsewhere was in no listing.
    fs->failList(QStringLiteral("/srv"));
    runTask(pane.reload());
    EXPECT_EQ(pane.entries().size(), 2);
    EXPECT_EQ(pane.selection(), QSet<QString> { QStringLiteral("/srv/b.txt") });
}

TEST(PaneModel, ARefreshThatFindsTheFolderAsItWasKeepsTheListingShown)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/srv")));
    const Listing shown = pane.listing();
    // Counting starts after the first load, whose own change would otherwise be included. The
    // unchanged reload must leave the count at 0, and the one that finds c.txt must bring it to 1.
    SignalCounter entries(&pane, &PaneModel::entriesChanged);
    runTask(pane.reload());
    EXPECT_TRUE(pane.listing().sharesWith(shown));
    EXPECT_EQ(entries.count(), 0);

    fs->addFile(QStringLiteral("/srv/c.txt"), "c", when);
    runTask(pane.reload());
    EXPECT_EQ(entries.count(), 1);
    // Positions count from 0, so 3 is the last of the four entries.
    EXPECT_EQ(pane.listing().positionOf(QStringLiteral("/srv/c.txt")), 3);
    EXPECT_EQ(pane.entries(), pane.listing().entries());
}

TEST(PaneModel, EntriesAtPathsComeInListingOrderEachListedTime)
{
    PaneModel pane(PaneSide::remote, nullptr);
    // The same entry is put into the listing twice below, which gives two rows with one path.
    const FileEntry twice = entry(QStringLiteral("twice"), FileEntry::Kind::file);
    pane.setEntries({ entry(QStringLiteral("a"), FileEntry::Kind::directory), twice,
        entry(QStringLiteral("b"), FileEntry::Kind::file), twice });
    // Three paths are selected and three entries come back, but not one for one: twice matches two
    // rows, b matches one and gone matches none.
    pane.setSelection({ QStringLiteral("/x/b"), QStringLiteral("/x/twice"), QStringLiteral("/x/gone") });
    QStringList names;
    for (const FileEntry& selected : pane.selectedEntries())
        names.append(selected.name);
    EXPECT_EQ(names, (QStringList { "twice", "b", "twice" }));
    EXPECT_EQ(pane.entriesAt({ QStringLiteral("/x/a") }).value(0).name, QStringLiteral("a"));
    // Entries are matched by whole path; the same name in another folder does not count.
    EXPECT_TRUE(pane.entriesAt({ QStringLiteral("/y/a") }).isEmpty());
}

TEST(PaneModel, EqualAssignmentsDoNotNotifyButFileSystemsAlwaysDo)
{
    PaneModel pane(PaneSide::remote, nullptr);
    SignalCounter selection(&pane, &PaneModel::selectionChanged);
    SignalCounter status(&pane, &PaneModel::statusChanged);
    SignalCounter fileSystem(&pane, &PaneModel::fileSystemChanged);
    pane.setSelection({ QStringLiteral("/a") });
    pane.setSelection({ QStringLiteral("/a") });
    EXPECT_EQ(selection.count(), 1);
    pane.setStatus(PaneModel::Status::failed(QStringLiteral("x")));
    pane.setStatus(PaneModel::Status::failed(QStringLiteral("x")));
    pane.setStatus(PaneModel::Status::failed(QStringLiteral("y")));
    // Three assignments make two changes: the repeated x is equal to the status already set, while
    // y differs in its message alone.
    EXPECT_EQ(status.count(), 2);
    auto fs = server();
    pane.setFileSystem(fs);
    pane.setFileSystem(fs);
    // Setting the same file system again still signals, unlike an equal selection or status.
    EXPECT_EQ(fileSystem.count(), 2);
}

TEST(PaneModel, ALateListingDoesNotFillAPaneThatChangedItsFileSystem)
{
    auto fs = server();
    fs->hold(QStringLiteral("/srv"));
    PaneModel pane(PaneSide::remote, fs);
    // The task begins its listing without being awaited, which lets the test step in while it is
    // under way.
    auto load = pane.load(QStringLiteral("/srv"));
    // Makes sure the listing is parked inside the file system before the pane loses it.
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    pane.setFileSystem(nullptr);
    // The listing is stopped, not left running until it returns.
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 0; }));
    // runTask would pass on an exception, as the failing load above shows, so a load overtaken
    // like this has to end quietly.
    runTask(std::move(load));
    EXPECT_TRUE(pane.path().isEmpty());
    EXPECT_TRUE(pane.entries().isEmpty());
    EXPECT_TRUE(pane.treeChildren().isEmpty());
}

// The user opens one folder and, before it lists, another: the older listing
// must not take the pane back when it returns last.
TEST(PaneModel, TheNewestLoadDecidesTheFolderWhateverReturnsLast)
{
    // The scenarios below build on one another: each starts in the folder the previous one ended
    // in, with no path held.
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/")));

    // Opening a slow folder, then another one.
    fs->hold(QStringLiteral("/srv"));
    auto slow = pane.load(QStringLiteral("/srv"));
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    runTask(pane.load(QStringLiteral("/srv/docs"), QStringLiteral("2024")));
    // The newer load stopped the older listing; it ends without the gate opening.
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 0; }));
    runTask(std::move(slow));
    // Lifts the hold on /srv, which is listed again further down.
    fs->open();
    EXPECT_EQ(pane.path(), QStringLiteral("/srv/docs"));
    EXPECT_EQ(pane.entries().size(), 1);
    EXPECT_EQ(pane.selection(), QSet<QString> { QStringLiteral("/srv/docs/2024") });

    // A refresh of the folder left behind returns after the user moved on.
    fs->hold(QStringLiteral("/srv/docs"));
    // The pane shows /srv/docs at this point, so that is the folder the reload lists and gets
    // parked on.
    auto refresh = pane.reload();
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    // /srv is not held, so this load finishes while the refresh is still parked; the refresh must
    // then change neither path nor selection.
    runTask(pane.load(QStringLiteral("/srv"), QStringLiteral("docs")));
    fs->open();
    runTask(std::move(refresh));
    EXPECT_EQ(pane.path(), QStringLiteral("/srv"));
    EXPECT_EQ(pane.selection(), QSet<QString> { QStringLiteral("/srv/docs") });

    // A refresh that starts while a folder is opening does not stop it opening,
    // whichever returns first.
    fs->hold(QStringLiteral("/srv/docs"));
    auto opening = pane.load(QStringLiteral("/srv/docs"));
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    // The path stays /srv until the new folder has been listed, so this reload lists /srv, which
    // is not held, and returns first.
    runTask(pane.reload());
    EXPECT_EQ(pane.path(), QStringLiteral("/srv"));
    fs->open();
    runTask(std::move(opening));
    EXPECT_EQ(pane.path(), QStringLiteral("/srv/docs"));

    // The same overlap again, now with both listings parked. Reaching two waiting calls shows that
    // the refresh did not stop the opening, and open() then frees both with no fixed order between
    // them.
    fs->hold(QStringLiteral("/srv"));
    opening = pane.load(QStringLiteral("/srv"));
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    fs->hold(QStringLiteral("/srv/docs"));
    refresh = pane.reload();
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 2; }));
    fs->open();
    runTask(std::move(opening));
    runTask(std::move(refresh));
    EXPECT_EQ(pane.path(), QStringLiteral("/srv"));
    // Three entries belong to /srv; /srv/docs has one, so a refresh that stored its result late
    // would show here.
    EXPECT_EQ(pane.entries().size(), 3);
}

TEST(PaneModelTree, FoldersAreOnlyFoldersInNaturalOrder)
{
    const QList<FileEntry> listing {
        entry(QStringLiteral("Beta"), FileEntry::Kind::directory),
        entry(QStringLiteral("v10"), FileEntry::Kind::directory),
        entry(QStringLiteral("file.txt"), FileEntry::Kind::file),
        entry(QStringLiteral("alpha"), FileEntry::Kind::directory),
        entry(QStringLiteral("link"), FileEntry::Kind::symlink),
        entry(QStringLiteral("v2"), FileEntry::Kind::directory),
    };
    // Natural order ignores case, which puts alpha before Beta, and compares digits as numbers,
    // which puts v2 before v10. The link is left out just like the file.
    EXPECT_EQ(PaneModel::folders(listing),
        (QStringList { QStringLiteral("/x/alpha"), QStringLiteral("/x/Beta"), QStringLiteral("/x/v2"),
            QStringLiteral("/x/v10") }));
}

TEST(PaneModelTree, RowsFollowExpansionHiddenNamesAndKnownChildren)
{
    PaneModel pane(PaneSide::remote, nullptr);
    // Covers three states: folders with children, /srv with a known empty list, and /.cache/x with
    // no list at all.
    pane.setTreeChildren({
        { QStringLiteral("/"), { QStringLiteral("/.cache"), QStringLiteral("/srv") } },
        { QStringLiteral("/.cache"), { QStringLiteral("/.cache/x") } },
        { QStringLiteral("/srv"), {} },
    });
    pane.setTreeExpanded({ QStringLiteral("/"), QStringLiteral("/.cache") });
    const QList<TreeRow> all = pane.treeRows(true);
    // The last field is not the expansion state. It is false when a folder is known to have no
    // subfolders, as /srv is, and true for /.cache/x, which is not expanded but whose children are
    // unknown.
    EXPECT_EQ(all,
        (QList<TreeRow> { { QStringLiteral("/"), 0, true }, { QStringLiteral("/.cache"), 1, true },
            { QStringLiteral("/.cache/x"), 2, true }, { QStringLiteral("/srv"), 1, false } }));
    // Leaving out a hidden folder takes its whole branch along, so /.cache/x goes as well although
    // its own name is not hidden.
    EXPECT_EQ(paths(pane.treeRows(false)), (QStringList { QStringLiteral("/"), QStringLiteral("/srv") }));

    // The root was expanded, so this collapses it, and its row alone remains.
    pane.toggleTree(QStringLiteral("/"));
    EXPECT_EQ(paths(pane.treeRows(true)), QStringList { QStringLiteral("/") });
}

TEST(PaneModelTree, ExpandingListsUnknownFoldersOnce)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    // Expanding starts a listing in the background and returns nothing to await, hence the
    // polling.
    pane.toggleTree(QStringLiteral("/srv"));
    ASSERT_TRUE(waitUntil([&] { return pane.treeChildren().contains(QStringLiteral("/srv")); }));
    EXPECT_EQ(fs->listCount(QStringLiteral("/srv")), 1);
    // Collapses and expands again. The children are known by now, so the count of listings stays
    // at 1.
    pane.toggleTree(QStringLiteral("/srv"));
    pane.toggleTree(QStringLiteral("/srv"));
    EXPECT_TRUE(pane.treeExpanded().contains(QStringLiteral("/srv")));
    EXPECT_EQ(fs->listCount(QStringLiteral("/srv")), 1);

    // A folder that cannot be listed is recorded as having no subfolders.
    fs->failList(QStringLiteral("/b"));
    // The empty list marks the folder as known, which is also what ends the wait below.
    pane.toggleTree(QStringLiteral("/b"));
    ASSERT_TRUE(waitUntil([&] { return pane.treeChildren().contains(QStringLiteral("/b")); }));
    EXPECT_TRUE(pane.treeChildren().value(QStringLiteral("/b")).isEmpty());
}

TEST(PaneModelTree, RevealExpandsTheWayDownToTheCurrentFolder)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    // Loading records children for this folder alone, so the reveal still has to list /, /srv and
    // /srv/docs.
    runTask(pane.load(QStringLiteral("/srv/docs/2024")));
    fs->failList(QStringLiteral("/srv"));
    runTask(pane.revealInTree());
    EXPECT_EQ(pane.treeExpanded(),
        (QSet<QString> { QStringLiteral("/"), QStringLiteral("/srv"), QStringLiteral("/srv/docs") }));
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/")), (QStringList { QStringLiteral("/b"), QStringLiteral("/srv") }));
    // The failed level has no subfolders; the levels below it were still walked.
    EXPECT_TRUE(pane.treeChildren().value(QStringLiteral("/srv")).isEmpty());
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/srv/docs")), QStringList { QStringLiteral("/srv/docs/2024") });
    // The reveal expands the ancestors but not the current folder itself.
    EXPECT_FALSE(pane.treeExpanded().contains(QStringLiteral("/srv/docs/2024")));

    // Known children are not listed again.
    const int before = fs->listCount(QStringLiteral("/"));
    runTask(pane.revealInTree());
    EXPECT_EQ(fs->listCount(QStringLiteral("/")), before);
}

TEST(PaneModelTree, ACancelledRevealStoresNothing)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/srv/docs")));
    // The children of /srv/docs are known from the load, but those of / and /srv are not. The
    // reveal gets past the root and is parked on /srv.
    fs->hold(QStringLiteral("/srv"));
    std::stop_source stop;
    auto reveal = pane.revealInTree(stop.get_token());
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    stop.request_stop();
    // A cancelled reveal ends without an exception, and what it was listing must not be recorded
    // as an empty folder, or the next reveal would take it as known.
    runTask(std::move(reveal));
    EXPECT_FALSE(pane.treeChildren().contains(QStringLiteral("/srv")));
    EXPECT_FALSE(pane.treeExpanded().contains(QStringLiteral("/srv/docs")));

    // The next reveal lists that folder again.
    fs->open();
    runTask(pane.revealInTree());
    EXPECT_EQ(pane.treeChildren().value(QStringLiteral("/srv")), QStringList { QStringLiteral("/srv/docs") });
}

TEST(PaneModelTree, RefreshRebuildsExpandedFoldersAndKeepsTheCurrentOne)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    runTask(pane.load(QStringLiteral("/srv")));
    // Seeds lists that differ from the server so that the outcome of each is visible: the root
    // lacks /b, /b has a list although it is collapsed, and /srv names a folder the server does
    // not have.
    pane.setTreeChildren({
        { QStringLiteral("/"), { QStringLiteral("/srv") } },
        { QStringLiteral("/b"), {} },
        { QStringLiteral("/srv"), { QStringLiteral("/srv/recorded") } },
    });
    // The folder /srv/docs is expanded while its parent is not; it is refreshed all the same.
    pane.setTreeExpanded({ QStringLiteral("/"), QStringLiteral("/srv/docs") });
    runTask(pane.refreshTree());
    const PaneModel::TreeChildren children = pane.treeChildren();
    EXPECT_EQ(children.value(QStringLiteral("/")), (QStringList { QStringLiteral("/b"), QStringLiteral("/srv") }));
    EXPECT_EQ(children.value(QStringLiteral("/srv/docs")), QStringList { QStringLiteral("/srv/docs/2024") });
    // Collapsed folders lose their lists; the current folder keeps its own.
    EXPECT_FALSE(children.contains(QStringLiteral("/b")));
    // The made-up child is still there, which shows that the current folder was not listed again.
    EXPECT_EQ(children.value(QStringLiteral("/srv")), QStringList { QStringLiteral("/srv/recorded") });
    // Then the current folder is revealed.
    EXPECT_FALSE(pane.treeExpanded().contains(QStringLiteral("/srv")));
    EXPECT_TRUE(pane.treeExpanded().contains(QStringLiteral("/")));

    PaneModel bare(PaneSide::remote, nullptr);
    bare.setTreeExpanded({ QStringLiteral("/"), QStringLiteral("/x") });
    runTask(bare.refreshTree());
    // Without a file system the expanded folders are recorded as having no subfolders, so they do
    // not stay unknown.
    EXPECT_EQ(bare.treeChildren(),
        (PaneModel::TreeChildren { { QStringLiteral("/"), {} }, { QStringLiteral("/x"), {} } }));
}

TEST(PaneModelTree, AResetDiscardsLoadsAndRefreshesInFlight)
{
    auto fs = server();
    PaneModel pane(PaneSide::remote, fs);
    // Both tasks need the root, so one hold parks the two of them before the reset.
    fs->hold(QStringLiteral("/"));
    auto refresh = pane.refreshTree();
    auto load = pane.loadTreeChildren(QStringLiteral("/"));
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 2; }));
    SignalCounter generation(&pane, &PaneModel::treeGenerationChanged);
    pane.resetTree();
    EXPECT_EQ(generation.count(), 1);
    // The generation goes from 0 to 1 here. Both tasks began before that, so what they bring back
    // must not be stored.
    EXPECT_EQ(pane.treeGeneration(), 1);
    fs->open();
    runTask(std::move(refresh));
    runTask(std::move(load));
    EXPECT_TRUE(pane.treeChildren().isEmpty());
    // After the reset the expansion is what a new pane starts with.
    EXPECT_EQ(pane.treeExpanded(), QSet<QString> { QStringLiteral("/") });
}
