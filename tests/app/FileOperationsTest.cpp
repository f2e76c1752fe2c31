/*
 * Drives the model's file commands on two panes and checks what happens to the panes, the files
 * and the messages shown. A test picks the active side, sets a selection by path and calls a
 * command. Some commands do their work at once; rename, new folder and delete first leave a
 * nameRequest() or confirmation() on the model, which submitName() or confirm() then carries out.
 * Work handed back as a task goes through runTask(). Commands that return early are followed by
 * waitUntil() for an expected change, or by settle() where nothing should change.
 */
#include "AppFixture.h"

#include "app/UserDefaults.h"

#include <QFile>

using namespace fixture;

namespace {

// The local pane on a temporary folder, the remote pane on an in-memory server.
class FileOperationsTest : public AppFixture {
protected:
    // Leaves both panes loaded: /home/user with docs, a.txt and b.txt on the server, and three
    // files plus sub in the local folder. The counts in the tests build on these three and four
    // entries.
    void SetUp() override
    {
        AppFixture::SetUp();
        site = addSite(QStringLiteral("Server"));
        server = makeServer();
        connectTo(site, server);
        local.write(QStringLiteral("one.txt"), "1");
        local.write(QStringLiteral("two.txt"), "22");
        local.write(QStringLiteral("three.txt"), "333");
        local.mkdir(QStringLiteral("sub"));
        // Loads after the files are written, because the pane shows what it last listed. Tests
        // that add files later have to reload.
        runTask(model->local()->load(local.path()));
    }

    QString localPath(const QString& name) const { return local.file(name); }

    // Accepts the name request with `text` as typed.
    void submit(const QString& text)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the calling test
        // goes on with its next line.
        ASSERT_TRUE(model->nameRequest().has_value());
        runTask(model->submitName(text));
    }

    Site site;
    std::shared_ptr<ScriptedFileSystem> server;
    TempDir local;
};

} // namespace

TEST_F(FileOperationsTest, NavigateReportsAFolderItCannotOpen)
{
    // The listing fails before the pane moves, so the old path stays, and the message joins the
    // folder asked for with the reason the server gave.
    server->failList(QStringLiteral("/"));
    runTask(model->navigate(model->remote(), QStringLiteral("/")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Velmora can’t open “/”. Listing / failed."));
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
}

TEST_F(FileOperationsTest, GoUpSelectsTheFolderJustLeft)
{
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/docs")));
    // goUp() returns before the parent is listed, so the test waits for the path to change. The
    // selection then holds the folder it came from, which keeps the user's place.
    model->goUp();
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user"); }));
    EXPECT_EQ(model->remote()->selection(), QSet<QString> { QStringLiteral("/home/user/docs") });

    runTask(model->navigate(model->remote(), QStringLiteral("/")));
    // The root has no parent. The count taken here shows that goUp() doesn't even list the root
    // again.
    const int listings = server->listCount(QStringLiteral("/"));
    model->goUp();
    settle();
    EXPECT_EQ(server->listCount(QStringLiteral("/")), listings);
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/"));
}

TEST_F(FileOperationsTest, RefreshReloadsBothPanesAndTheTreesOnlyWhenShown)
{
    server->addFile(QStringLiteral("/home/user/new.txt"), "n", when);
    local.write(QStringLiteral("new.txt"), "n");
    // The pane itself lists /home/user, so a listing of /home can come just from the expanded
    // tree. That makes its count a probe for whether the tree was reloaded.
    model->remote()->setTreeExpanded({ QStringLiteral("/"), QStringLiteral("/home") });
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("off"));
    model->refresh();
    // One new file on each side: 3 + 1 remote entries and 4 + 1 local ones.
    ASSERT_TRUE(waitUntil([&] { return model->remote()->entries().size() == 4 && model->local()->entries().size() == 5; }));
    // Gives an unwanted tree listing time to show up before the count is checked for zero.
    settle();
    EXPECT_EQ(server->listCount(QStringLiteral("/home")), 0);

    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("below"));
    model->refresh();
    ASSERT_TRUE(waitUntil([&] { return server->listCount(QStringLiteral("/home")) == 1; }));
}

TEST_F(FileOperationsTest, OpenEntersFoldersAndLinksToFoldersUnderTheLinkPath)
{
    ASSERT_TRUE(QFile::link(localPath(QStringLiteral("sub")), localPath(QStringLiteral("shortcut"))));
    // The target doesn't exist, so this link can't lead to a folder and opening it has to leave
    // the pane where it is.
    ASSERT_TRUE(QFile::link(localPath(QStringLiteral("nowhere")), localPath(QStringLiteral("broken"))));
    runTask(model->local()->reload());
    // Finds an entry by name in the current listing. An unknown name gives a default FileEntry,
    // which the check of the link's kind below would catch for the shortcut.
    auto entry = [&](const QString& name) {
        for (const FileEntry& e : model->local()->entries()) {
            if (e.name == name)
                return e;
        }
        return FileEntry {};
    };
    ASSERT_EQ(entry(QStringLiteral("shortcut")).kind, FileEntry::Kind::symlink);
    // A plain file and a broken link neither move the pane nor raise an error.
    model->open(entry(QStringLiteral("one.txt")), PaneSide::local);
    model->open(entry(QStringLiteral("broken")), PaneSide::local);
    settle();
    EXPECT_EQ(model->local()->path(), local.path());
    EXPECT_FALSE(model->errorMessage());
    // The pane takes the link's own path, not that of sub, so going up from it returns to the
    // folder that holds the link.
    model->open(entry(QStringLiteral("shortcut")), PaneSide::local);
    ASSERT_TRUE(waitUntil([&] { return model->local()->path() == localPath(QStringLiteral("shortcut")); }));

    // Two selected items: nothing to open; one folder: entered.
    runTask(model->navigate(model->local(), local.path()));
    model->setActiveSide(PaneSide::local);
    model->local()->setSelection({ localPath(QStringLiteral("sub")), localPath(QStringLiteral("one.txt")) });
    model->openSelection();
    settle();
    EXPECT_EQ(model->local()->path(), local.path());
    model->local()->setSelection({ localPath(QStringLiteral("sub")) });
    model->openSelection();
    ASSERT_TRUE(waitUntil([&] { return model->local()->path() == localPath(QStringLiteral("sub")); }));
}

TEST_F(FileOperationsTest, RenameChecksTheNameAndSelectsTheRenamedItem)
{
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    // Works on the active pane, which is the remote one here without a call to setActiveSide().
    model->renameSelection();
    ASSERT_TRUE(model->nameRequest());
    EXPECT_EQ(model->nameRequest()->title, QStringLiteral("Rename “a.txt”"));
    EXPECT_EQ(model->nameRequest()->initial, QStringLiteral("a.txt"));
    EXPECT_EQ(model->nameRequest()->actionTitle, QStringLiteral("Rename"));

    // The same name: no call, no message.
    const int listings = server->listCount(QStringLiteral("/home/user"));
    // The listing count stays the same, which shows that an unchanged name is dropped before
    // anything is reloaded.
    submit(QStringLiteral("a.txt"));
    EXPECT_EQ(server->listCount(QStringLiteral("/home/user")), listings);
    EXPECT_FALSE(model->errorMessage());

    // A slash would point into another folder, “..” is the parent, and spaces alone leave nothing
    // once trimmed. The message quotes the trimmed name, so the last case shows empty quotes.
    for (const QString& bad : { QStringLiteral("x/y"), QStringLiteral(".."), QStringLiteral("   ") }) {
        model->renameSelection();
        submit(bad);
        EXPECT_EQ(model->errorMessage(), QStringLiteral("“%1” can’t be used as a name.").arg(RemotePath::trimmedSpaces(bad)));
        // Cleared on each pass, or the message of the previous name could satisfy the next check.
        model->setErrorMessage(std::nullopt);
    }
    EXPECT_TRUE(server->exists(QStringLiteral("/home/user/a.txt")));

    // An existing name is refused by the file system.
    model->renameSelection();
    submit(QStringLiteral("b.txt"));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("“b.txt” already exists."));
    model->setErrorMessage(std::nullopt);

    model->renameSelection();
    // Outer spaces are trimmed before the rename, giving renamed.txt. The old contents under the
    // new path show that the file was moved, not made anew, and the selection follows because its
    // old path is gone.
    submit(QStringLiteral(" renamed.txt "));
    EXPECT_FALSE(server->exists(QStringLiteral("/home/user/a.txt")));
    EXPECT_EQ(server->contents(QStringLiteral("/home/user/renamed.txt")), QByteArray("alpha"));
    EXPECT_EQ(model->remote()->selection(), QSet<QString> { QStringLiteral("/home/user/renamed.txt") });
}

TEST_F(FileOperationsTest, NewFolderIsMadeAndSelected)
{
    // The active side decides where the folder is made.
    model->setActiveSide(PaneSide::local);
    model->newFolder();
    ASSERT_TRUE(model->nameRequest());
    EXPECT_EQ(model->nameRequest()->title, QStringLiteral("New Folder"));
    EXPECT_EQ(model->nameRequest()->initial, QStringLiteral("New Folder"));
    EXPECT_EQ(model->nameRequest()->actionTitle, QStringLiteral("Create"));
    submit(QStringLiteral("Made"));
    EXPECT_TRUE(QFileInfo(localPath(QStringLiteral("Made"))).isDir());
    EXPECT_EQ(model->local()->selection(), QSet<QString> { localPath(QStringLiteral("Made")) });

    // Not on a pane that is not ready.
    model->setNameRequest(std::nullopt);
    model->setActiveSide(PaneSide::remote);
    // A pane that is still connecting has no folder to create in, so no name is asked for. The
    // request was cleared above, so an old one can't be mistaken for a new one.
    model->remote()->setStatus(PaneModel::Status::connecting());
    model->newFolder();
    EXPECT_FALSE(model->nameRequest());
}

TEST_F(FileOperationsTest, DeleteAsksWithTheRightTexts)
{
    // One delete request and the texts it must produce. The side decides between Trash and
    // permanent deletion; the number of items decides between a name and a count, and between “it”
    // and “them”.
    struct Case {
        PaneSide side;
        QSet<QString> selection;
        QString title;
        QString message;
        QString action;
    };
    const QList<Case> cases {
        { PaneSide::local,
            { localPath(QStringLiteral("one.txt")), localPath(QStringLiteral("two.txt")),
                localPath(QStringLiteral("three.txt")) },
            QStringLiteral("Delete 3 items?"), QStringLiteral("They move to the Trash."), QStringLiteral("Move to Trash") },
        { PaneSide::local, { localPath(QStringLiteral("one.txt")) }, QStringLiteral("Delete “one.txt”?"),
            QStringLiteral("It moves to the Trash."), QStringLiteral("Move to Trash") },
        { PaneSide::remote, { QStringLiteral("/home/user/a.txt") }, QStringLiteral("Delete “a.txt”?"),
            QStringLiteral("This deletes it on the server. You can’t undo this."), QStringLiteral("Delete") },
        { PaneSide::remote, { QStringLiteral("/home/user/a.txt"), QStringLiteral("/home/user/docs") },
            QStringLiteral("Delete 2 items?"), QStringLiteral("This deletes them on the server. You can’t undo this."),
            QStringLiteral("Delete") },
    };
    for (const Case& c : cases) {
        model->setActiveSide(c.side);
        model->pane(c.side)->setSelection(c.selection);
        model->deleteSelection();
        ASSERT_TRUE(model->confirmation());
        EXPECT_EQ(model->confirmation()->title, c.title);
        EXPECT_EQ(model->confirmation()->message, c.message);
        EXPECT_EQ(model->confirmation()->actionTitle, c.action);
        EXPECT_TRUE(model->confirmation()->isDestructive);
        // Dropped without confirming, so nothing is deleted and the next pass has to produce its
        // own request.
        model->setConfirmation(std::nullopt);
    }
    // The last case left the remote pane active, so emptying its selection is enough to leave
    // nothing to delete.
    model->remote()->setSelection({});
    model->deleteSelection();
    EXPECT_FALSE(model->confirmation());
}

TEST_F(FileOperationsTest, DeleteStopsAtTheFirstFailureAndReloads)
{
    // Listing order: docs, a.txt, b.txt.
    server->failDelete(QStringLiteral("/home/user/a.txt"));
    // A set has no order, so the items are taken in listing order: docs is deleted, a.txt fails,
    // and b.txt is never tried.
    model->remote()->setSelection(
        { QStringLiteral("/home/user/b.txt"), QStringLiteral("/home/user/a.txt"), QStringLiteral("/home/user/docs") });
    model->deleteSelection();
    runTask(model->confirm());
    EXPECT_FALSE(server->exists(QStringLiteral("/home/user/docs")));
    EXPECT_TRUE(server->exists(QStringLiteral("/home/user/a.txt")));
    EXPECT_TRUE(server->exists(QStringLiteral("/home/user/b.txt")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Velmora couldn’t delete “a.txt”. The server refused."));
    // Three entries less docs. The pane is reloaded after a failure too, or it would still show
    // the deleted folder.
    EXPECT_EQ(model->remote()->entries().size(), 2);
}

TEST_F(FileOperationsTest, LocalItemsGoToTheTrash)
{
    model->setActiveSide(PaneSide::local);
    model->local()->setSelection({ localPath(QStringLiteral("two.txt")) });
    model->deleteSelection();
    runTask(model->confirm());
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("two.txt"))));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files");
    // Matches a pattern because the trash may store a file under a changed name when that name is
    // already taken.
    EXPECT_FALSE(QDir(trash).entryList({ QStringLiteral("two*.txt") }).isEmpty());
    EXPECT_EQ(model->local()->entries().size(), 3);
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(FileOperationsTest, PropertiesAndPermissions)
{
    model->remote()->setSelection({ QStringLiteral("/home/user/docs") });
    model->setActiveSide(PaneSide::local);
    // The selection is on the remote pane while the local one is active, so there is nothing to
    // show: commands never fall back to the other side.
    model->showProperties();
    EXPECT_FALSE(model->properties());
    model->setActiveSide(PaneSide::remote);
    model->showProperties();
    ASSERT_TRUE(model->properties());
    EXPECT_EQ(model->properties()->entry.path, QStringLiteral("/home/user/docs"));

    // Recursive on a folder reaches its contents; on a file only the file.
    const FileEntry docs = model->properties()->entry;
    runTask(model->applyPermissions(docs, 0700, true));
    EXPECT_EQ(server->stat(QStringLiteral("/home/user/docs/c.txt"))->permissions, 0700u);
    const FileEntry a = *server->stat(QStringLiteral("/home/user/a.txt"));
    // The recursive flag is set here as well, but a file has no contents to descend into, so its
    // neighbour b.txt keeps 0644.
    runTask(model->applyPermissions(a, 0600, true));
    EXPECT_EQ(server->stat(QStringLiteral("/home/user/a.txt"))->permissions, 0600u);
    EXPECT_EQ(server->stat(QStringLiteral("/home/user/b.txt"))->permissions, 0644u);

    // A copy of a real entry pointed at a path that doesn't exist, like an item removed after it
    // was listed. The name is changed too because the message quotes it.
    FileEntry gone = a;
    gone.path = QStringLiteral("/home/user/gone.txt");
    gone.name = QStringLiteral("gone.txt");
    runTask(model->applyPermissions(gone, 0600, false));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Velmora couldn’t change the permissions of “gone.txt”. “gone.txt” doesn’t exist."));
}

TEST_F(FileOperationsTest, CopyPathAndReveal)
{
    QStringList copied;
    QStringList revealed;
    QStringList opened;
    // The hooks are replaced by recorders, so the test sees what would be copied or shown. Copied
    // texts and opened folders add up over calls, while revealed keeps the latest list.
    model->workspace.copyText = [&](const QString& text) { copied.append(text); };
    model->workspace.reveal = [&](const QStringList& paths) { revealed = paths; };
    model->workspace.openFolder = [&](const QString& path) { opened.append(path); };

    model->setActiveSide(PaneSide::remote);
    // With nothing selected, the path of the folder itself is copied. Two selected items give one
    // text with a line for each, a.txt first although the set has no order.
    model->copyPath();
    model->remote()->setSelection({ QStringLiteral("/home/user/b.txt"), QStringLiteral("/home/user/a.txt") });
    model->copyPath();
    EXPECT_EQ(copied, (QStringList { QStringLiteral("/home/user"), QStringLiteral("/home/user/a.txt\n/home/user/b.txt") }));

    model->revealInFinder(); // remote pane active: nothing
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    model->setActiveSide(PaneSide::local);
    // Without a selection the folder itself is opened; with one, the items are revealed in it.
    model->revealInFinder();
    EXPECT_EQ(opened, QStringList { local.path() });
    model->local()->setSelection({ localPath(QStringLiteral("one.txt")) });
    model->revealInFinder();
    EXPECT_EQ(revealed, QStringList { localPath(QStringLiteral("one.txt")) });
}

// Two Latin-1 names decode to the name of a real UTF-8 file beside them, so all
// three share one path: nothing is done to that path, and the refusal names
// the item, whichever of them is selected.
TEST_F(FileOperationsTest, NothingIsDoneToAnItemThatCannotBeReached)
{
    // U+FFFD is what a decoder puts in place of bytes that aren't valid UTF-8. Here the real file
    // has that character in its name, so decoded names can collide with it.
    const QString name = QStringLiteral("a\uFFFD.txt");
    const QString path = QStringLiteral("/home/user/") + name;
    server->addFile(path, "utf-8", when);
    server->addDirectory(QStringLiteral("/home/user/d\uFFFD"), when);
    FileEntry latin1 {name, path, FileEntry::Kind::file, 5, when, 0644};
    // Marks an entry whose path can't be turned back into the name the server knows.
    latin1.addressable = false;
    FileEntry folder {QStringLiteral("d\uFFFD"), QStringLiteral("/home/user/d\uFFFD"), FileEntry::Kind::directory};
    folder.addressable = false;
    // This entry is addressable, but it shares its path with the two Latin-1 ones, so a command on
    // the path could mean any of the three.
    const FileEntry utf8 {name, path, FileEntry::Kind::file, 5, when, 0644};
    // Put into the pane directly, as a listing would show them. A reload would replace them with
    // what the server holds.
    model->remote()->setEntries({folder, latin1, latin1, utf8});
    model->setActiveSide(PaneSide::remote);
    const QString refused
        = QStringLiteral("Velmora can’t use “%1”: its name isn’t in UTF-8, so the server can’t be told which item it is.");

    struct Case {
        const char* what;
        std::function<void()> run;
    };
    // The ways a user can reach the item, by selection, by opening it and by dragging. Even
    // opening the real file or dragging it along is refused because of the shared path.
    const Case cases[] = {
        {"delete", [&] { model->deleteSelection(); }},
        {"rename", [&] { model->renameSelection(); }},
        {"copy", [&] { model->copySelection(false); }},
        {"move", [&] { model->copySelection(true); }},
        {"edit", [&] { model->editSelection(); }},
        {"properties", [&] { model->showProperties(); }},
        {"open", [&] { model->openSelection(); }},
        {"open the real file", [&] { model->open(utf8, PaneSide::remote); }},
        {"drag", [&] { model->copy({latin1, utf8}, PaneSide::remote, false); }},
    };
    for (const Case& c : cases) {
        // Selection goes by path, so this one value selects all three entries.
        model->remote()->setSelection({path});
        c.run();
        settle();
        EXPECT_EQ(model->errorMessage(), refused.arg(name)) << c.what;
        // The refusal has to come before any question: asking for a name or a confirmation first
        // would suggest that the action can work.
        EXPECT_FALSE(model->confirmation() || model->nameRequest() || model->properties()) << c.what;
        // Without this, a command that said nothing would pass on the message left by the one
        // before it.
        model->setErrorMessage(std::nullopt);
    }
    model->open(folder, PaneSide::remote);
    settle();
    EXPECT_EQ(model->errorMessage(), refused.arg(folder.name));
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
    // Copy, move, edit and drag left no transfer behind, and the file's contents are as they were
    // at the start.
    EXPECT_TRUE(model->queue()->records().isEmpty());
    EXPECT_EQ(server->contents(path), QByteArray("utf-8"));
    // Nor does the folder tree lead into it.
    EXPECT_FALSE(PaneModel::folders(model->remote()->entries()).contains(folder.path));

    // Control characters FTP cannot carry are said as such.
    FileEntry tab {QStringLiteral("a\tb"), QStringLiteral("/home/user/a\tb"), FileEntry::Kind::file};
    // Unreachable like the entries above, but for another reason: the tab in the name selects the
    // message about control characters over the one about UTF-8.
    tab.addressable = false;
    model->remote()->setEntries({tab});
    model->remote()->setSelection({tab.path});
    model->deleteSelection();
    EXPECT_EQ(model->errorMessage(),
        QStringLiteral("Velmora can’t use “a\tb”: FTP can’t carry its name, because it holds a control character such "
                       "as a tab."));
}
