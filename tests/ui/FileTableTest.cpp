/*
 * Tests the file tables of both panes: rows and cells, menus, drops, keys and the selection shared
 * with the model. The fixture connects the remote pane to a scripted server with known files,
 * while tests of the local pane either put entries straight into the model or load a temporary
 * folder. Most checks act on one side, the widget or the model, and then read the other. Loading
 * and moving between folders run as tasks, so tests wait for them or poll until the result shows.
 * Commands that need an answer are checked by the question they leave in the model.
 */
#include "ui/FileTable.h"

#include "kit/TransferMath.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"
#include "ui/CommanderView.h"
#include "ui/EmptyState.h"
#include "ui/FileTableModel.h"
#include "ui/MenuBar.h"
#include "ui/PaneView.h"
#include "ui/QueuePanel.h"
#include "ui/SiteSidebar.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>

using ui_test::layout;

namespace {

// Builds an entry without any file behind it. Size, dates and permissions that aren't given stay
// unset, which the cell tests use to see how missing values are shown.
FileEntry entry(const QString& folder, const QString& name, FileEntry::Kind kind, std::optional<qint64> size = {})
{
    FileEntry e;
    e.name = name;
    e.path = RemotePath::join(folder, name);
    e.kind = kind;
    e.size = size;
    return e;
}

class FileTableTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // These additions must come before connecting, which loads the listing the tests expect.
        // They cover a hidden file, a name with a colon, and a hidden folder whose only entry is
        // hidden too.
        server = fixture::makeServer();
        server->addFile(QStringLiteral("/home/user/.hidden"), "h", fixture::when);
        server->addFile(QStringLiteral("/home/user/a:b.txt"), "colon", fixture::when);
        server->addDirectory(QStringLiteral("/home/user/.dots"), fixture::when);
        server->addFile(QStringLiteral("/home/user/.dots/.only"), "x", fixture::when);
        connectTo(addSite(QStringLiteral("Server")), server);
        local = table(PaneSide::local);
        remote = table(PaneSide::remote);
    }

    FileTable* table(PaneSide side) { return window->commander()->pane(side)->table(); }

    // Reads the rows through the table's model in display order, so both the sorting and the
    // hidden files setting are part of what the tests compare.
    QStringList names(FileTable* table)
    {
        QStringList result;
        for (int row = 0; row < table->tableModel()->rowCount(); ++row)
            result.append(table->tableModel()->entry(row).name);
        return result;
    }

    QPoint rowCenter(FileTable* table, const QString& name)
    {
        // The name is looked up in the folder the pane shows now. The position is in viewport
        // coordinates and only useful once the window has been laid out, so callers show it first.
        const int row = table->tableModel()->rowOf(RemotePath::join(table->pane()->path(), name));
        return table->visualRect(table->tableModel()->index(row, 0)).center();
    }

    std::shared_ptr<ScriptedFileSystem> server;
    FileTable* local = nullptr;
    FileTable* remote = nullptr;
};

} // namespace

TEST_F(FileTableTest, RowsFollowTheListingAndTheHiddenFilesSetting)
{
    // Folders come before files, hidden or not. That puts a.txt in row 4, counted from 0.
    EXPECT_EQ(names(remote), (QStringList { ".dots", "docs", ".hidden", "a:b.txt", "a.txt", "b.txt" }));
    FileTableModel* rows = remote->tableModel();
    EXPECT_EQ(rows->rowOf(QStringLiteral("/home/user/a.txt")), 4);
    // The setting takes effect at once: the names are compared on the next line without a reload.
    // Two hidden rows above a.txt leave, so it moves from row 4 to row 2.
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), false);
    EXPECT_EQ(names(remote), (QStringList { "docs", "a:b.txt", "a.txt", "b.txt" }));
    EXPECT_FALSE(remote->emptyState()->isVisibleTo(remote));
    // Rows by path follow the hidden ones' leaving.
    EXPECT_EQ(rows->rowOf(QStringLiteral("/home/user/a.txt")), 2);
    EXPECT_EQ(rows->rowOf(QStringLiteral("/home/user/b.txt")), 3);
    // A hidden entry is as unknown to the lookup as a path that never existed: both give -1.
    EXPECT_EQ(rows->rowOf(QStringLiteral("/home/user/.hidden")), -1);
    EXPECT_EQ(rows->rowOf(QStringLiteral("/home/user/none")), -1);

    // A folder holding only hidden entries reads as empty.
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user/.dots")));
    EXPECT_TRUE(names(remote).isEmpty());
    EXPECT_TRUE(remote->emptyState()->isVisibleTo(remote));
    EXPECT_EQ(remote->emptyState()->title(), QStringLiteral("Empty Folder"));
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);
    // Switching the setting back brings the entry in and takes the empty message away, again
    // without a new listing.
    EXPECT_EQ(names(remote), (QStringList { ".only" }));
    EXPECT_FALSE(remote->emptyState()->isVisibleTo(remote));
}

TEST_F(FileTableTest, ColumnsAndCells)
{
    FileTableModel* rows = local->tableModel();
    QStringList headers;
    for (int column = 0; column < rows->columnCount(); ++column)
        headers.append(rows->headerData(column, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (QStringList { "Name", "Size", "Modified", "Permissions" }));

    FileEntry file = entry(QStringLiteral("/x"), QStringLiteral("f.bin"), FileEntry::Kind::file, 1500);
    file.modified = QDateTime(QDate(2026, 2, 1), QTime(9, 30), Qt::UTC);
    file.permissions = 0644;
    const FileEntry bare = entry(QStringLiteral("/x"), QStringLiteral("bare"), FileEntry::Kind::file);
    const FileEntry link = entry(QStringLiteral("/x"), QStringLiteral("link"), FileEntry::Kind::symlink);
    // Replaces the pane's entries directly, so rows 0, 1 and 2 are the file, the bare entry and
    // the link. No such folder has to exist.
    model->local()->setEntries({ file, bare, link });

    auto cell = [&](int row, int column) { return rows->data(rows->index(row, column)).toString(); };
    EXPECT_EQ(cell(0, 1), TransferMath::bytes(1500));
    EXPECT_EQ(cell(0, 2), FileTableModel::modifiedText(file));
    // The time is 09:30:00, so a cell that printed the seconds would contain ":00".
    EXPECT_FALSE(cell(0, 2).contains(QStringLiteral(":00")));
    // Octal 644 gives rw- for the owner and r-- for group and others; the leading dash marks a
    // plain file.
    EXPECT_EQ(cell(0, 3), QStringLiteral("-rw-r--r--"));
    // An unknown size shows as two dashes, while an unknown date or unknown permissions leave the
    // cell empty.
    EXPECT_EQ(cell(1, 1), QStringLiteral("--"));
    EXPECT_EQ(cell(1, 2), QString());
    EXPECT_EQ(cell(1, 3), QString());
    EXPECT_EQ(cell(2, 1), QStringLiteral("--"));
    EXPECT_EQ(FileTableModel::symbol(FileEntry::Kind::symlink), QStringLiteral("symlink"));
    // One width for every glyph, whatever the font's fixed-pitch flag says.
    const QFontMetricsF permissions(rows->data(rows->index(0, 3), Qt::FontRole).value<QFont>());
    // Compares a narrow letter with a wide one. In a proportional font "i" and "M" differ in
    // width, and the permission columns would not line up.
    EXPECT_EQ(permissions.horizontalAdvance(QLatin1Char('i')), permissions.horizontalAdvance(QLatin1Char('M')));

    // The name column fills the width, the others keep at least their minimum widths.
    showWindow();
    QHeaderView* header = local->horizontalHeader();
    EXPECT_GE(header->sectionSize(0), 120);
    EXPECT_GE(header->sectionSize(1), 48);
    EXPECT_GE(header->sectionSize(2), 88);
    EXPECT_GE(header->sectionSize(3), 80);
    // The sections together are exactly as wide as the viewport: no gap at the right and no
    // sideways scrolling.
    EXPECT_EQ(header->length(), local->viewport()->width());
}

// An item whose name cannot be sent back is shown dimmed, and its name's
// tooltip says why; the others keep their look.
TEST_F(FileTableTest, AnItemThatCannotBeReachedIsDimmedAndSaysWhy)
{
    FileTableModel* rows = remote->tableModel();
    FileEntry latin1 = entry(QStringLiteral("/x"), QStringLiteral("a\uFFFD.txt"), FileEntry::Kind::file, 3);
    // U+FFFD stands for bytes that could not be decoded, but the dimming hangs on this flag, not
    // on the character in the name.
    latin1.addressable = false;
    const FileEntry plain = entry(QStringLiteral("/x"), QStringLiteral("b.txt"), FileEntry::Kind::file, 3);
    model->remote()->setEntries({latin1, plain});
    const QPalette palette = QApplication::palette();
    const auto ink = [&](int row, int column) {
        return rows->data(rows->index(row, column), Qt::ForegroundRole).value<QBrush>().color();
    };
    for (int column = 0; column < rows->columnCount(); ++column)
        EXPECT_EQ(ink(0, column), palette.color(QPalette::PlaceholderText)) << column;
    // An invalid value leaves the colour to the view, so an ordinary row keeps the look of the
    // palette, also when it is selected.
    EXPECT_FALSE(rows->data(rows->index(1, 0), Qt::ForegroundRole).isValid());
    EXPECT_EQ(rows->data(rows->index(0, 0), Qt::ToolTipRole).toString(),
        QStringLiteral("a\uFFFD.txt\nThis name isn’t in UTF-8, so Velmora can’t reach the item."));
    EXPECT_EQ(rows->data(rows->index(1, 0), Qt::ToolTipRole).toString(), QStringLiteral("b.txt"));
}

TEST_F(FileTableTest, DropsTakeOnlyTheOtherPanesListedRows)
{
    // A dragged row travels as text: this prefix with the pane's side, then the path. The path is
    // everything after the second separator, so "a:b.txt" survives with its own colon.
    const QString prefix = QStringLiteral("velmora-pane:remote:");
    struct Case {
        const char* what;
        QStringList strings;
        bool taken;
        QString title;
    };
    // One accepted row is named in the question, several are only counted. Strings of another kind
    // are passed over and don't spoil a drop that also holds a good row; with no good row left,
    // the drop is refused.
    const QList<Case> cases = {
        { "one remote row", { prefix + "/home/user/a.txt" }, true, "Copy “a.txt”?" },
        { "a path with a colon", { prefix + "/home/user/a:b.txt" }, true, "Copy “a:b.txt”?" },
        { "two rows, listing order", { prefix + "/home/user/b.txt", prefix + "/home/user/docs" }, true, "Copy 2 items?" },
        { "mixed with foreign text", { "hello", prefix + "/home/user/a.txt", "file:///tmp/x" }, true, "Copy “a.txt”?" },
        { "rows of this same table", { "velmora-pane:local:" + model->local()->path() }, false, {} },
        { "a site", { "velmora-site:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() }, false, {} },
        { "paths no longer listed", { prefix + "/elsewhere/a.txt" }, false, {} },
        { "nothing", {}, false, {} },
    };
    for (const Case& c : cases) {
        // Removes the question left by the case before. Otherwise a refused drop would seem to
        // have asked something.
        model->setConfirmation(std::nullopt);
        EXPECT_EQ(local->drop(c.strings), c.taken) << c.what;
        if (c.taken) {
            ASSERT_TRUE(model->confirmation()) << c.what;
            EXPECT_EQ(model->confirmation()->title, c.title) << c.what;
            EXPECT_EQ(model->confirmation()->actionTitle, QStringLiteral("Copy")) << c.what;
        } else {
            EXPECT_FALSE(model->confirmation()) << c.what;
        }
    }
    // The other way round: local rows dropped on the remote table.
    const QString file = model->local()->entries().isEmpty() ? QString() : model->local()->entries().first().path;
    // The local pane's starting folder isn't set up by this test, so the case needs at least one
    // entry there to drag.
    ASSERT_FALSE(file.isEmpty());
    model->setConfirmation(std::nullopt);
    EXPECT_TRUE(remote->drop({ FileTable::dragString(PaneSide::local, file) }));
    EXPECT_TRUE(model->confirmation());
    // The same string that the remote table has just taken is refused by the table it came from.
    EXPECT_FALSE(local->drop({ FileTable::dragString(PaneSide::local, file) }));
    EXPECT_EQ(FileTable::dragString(PaneSide::local, QStringLiteral("/tmp/a:b.txt")), QStringLiteral("velmora-pane:local:/tmp/a:b.txt"));
}

TEST_F(FileTableTest, ContextMenuItemsForTheClickedRows)
{
    const QSet<QString> one { QStringLiteral("/home/user/a.txt") };
    const QSet<QString> two { QStringLiteral("/home/user/a.txt"), QStringLiteral("/home/user/b.txt") };
    struct Case {
        PaneSide side;
        QSet<QString> paths;
        QStringList items;
    };
    // In the expected lists "-" is a separator and "(off)" a disabled item. Without rows only the
    // folder's commands remain. With two rows the commands for a single item stay in place but are
    // disabled. Properties is offered on the remote side, Show in File Manager on the local one.
    const QList<Case> cases = {
        { PaneSide::remote, {}, { "New Folder…", "Synchronize…", "Refresh" } },
        { PaneSide::remote, one,
            { "Open", "Edit in External Editor", "-", "Copy to Other Pane", "Move to Other Pane", "Rename…", "Delete…", "-",
                "Properties…", "Copy Path", "-", "New Folder…", "Synchronize…", "Refresh" } },
        { PaneSide::remote, two,
            { "Open (off)", "Edit in External Editor (off)", "-", "Copy to Other Pane", "Move to Other Pane", "Rename… (off)",
                "Delete…", "-", "Properties… (off)", "Copy Path", "-", "New Folder…", "Synchronize…", "Refresh" } },
        { PaneSide::local, one,
            { "Open", "Edit in External Editor", "-", "Copy to Other Pane", "Move to Other Pane", "Rename…", "Delete…", "-",
                "Copy Path", "Show in File Manager", "-", "New Folder…", "Synchronize…", "Refresh" } },
    };
    for (const Case& c : cases) {
        // The menu is made without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QMenu> menu(table(c.side)->makeMenu(c.paths, nullptr));
        EXPECT_EQ(layout(menu.get()), c.items);
    }
}

TEST_F(FileTableTest, MenuCommandsActOnThisPaneButRefreshKeepsTheActiveSide)
{
    // The menu belongs to the local table while the remote side is active, which makes it visible
    // whether a command switches sides.
    model->setActiveSide(PaneSide::remote);
    std::unique_ptr<QMenu> menu(local->makeMenu({}, nullptr));
    ui_test::item(menu.get(), QStringLiteral("Refresh"))->trigger();
    EXPECT_EQ(model->activeSide(), PaneSide::remote);
    ui_test::item(menu.get(), QStringLiteral("New Folder…"))->trigger();
    EXPECT_EQ(model->activeSide(), PaneSide::local);
    // New Folder has to switch sides and then ask for a name, so the request must be there as soon
    // as the item has been triggered.
    ASSERT_TRUE(model->nameRequest());
}

TEST_F(FileTableTest, RightClickOnARowOutsideTheSelectionSelectsItFirst)
{
    showWindow();
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    QStringList shown;
    // The callback must be in place before the click is sent, because `shown` is read as soon as
    // sendEvent returns.
    ui_test::whenMenuOpens([&](QMenu* menu) { shown = layout(menu); });
    const QPoint at = rowCenter(remote, QStringLiteral("b.txt"));
    // The event goes to the viewport, where the rows are, and carries the position twice: relative
    // to the viewport and on the screen.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, remote->viewport()->mapToGlobal(at));
    QApplication::sendEvent(remote->viewport(), &click);
    EXPECT_EQ(model->remote()->selection(), QSet<QString> { QStringLiteral("/home/user/b.txt") });
    EXPECT_EQ(shown.value(0), QStringLiteral("Open"));

    // A row inside the selection keeps the whole selection.
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt"), QStringLiteral("/home/user/b.txt") });
    ui_test::whenMenuOpens([&](QMenu* menu) { shown = layout(menu); });
    // The same click on b.txt again, but now that row is part of the selection. "Open" being off
    // shows that the menu was made for both rows.
    QApplication::sendEvent(remote->viewport(), &click);
    EXPECT_EQ(model->remote()->selection().size(), 2);
    EXPECT_EQ(shown.value(0), QStringLiteral("Open (off)"));
}

TEST_F(FileTableTest, PrimaryActionOpensOneFolder)
{
    showWindow();
    // Makes the other side active first, so the double click has to switch sides as well as open
    // the folder.
    model->setActiveSide(PaneSide::local);
    QTest::mouseDClick(remote->viewport(), Qt::LeftButton, {}, rowCenter(remote, QStringLiteral("docs")));
    ASSERT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user/docs"); }));
    EXPECT_EQ(model->activeSide(), PaneSide::remote);

    // Return with one folder selected opens it; a file or two rows do nothing.
    runTask(model->navigate(model->remote(), QStringLiteral("/home/user")));
    // Tries a file through primaryAction directly, then a folder together with a file through the
    // Return key. Neither may move the pane.
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    remote->primaryAction(model->remote()->selection());
    model->remote()->setSelection({ QStringLiteral("/home/user/docs"), QStringLiteral("/home/user/a.txt") });
    remote->setFocus();
    QTest::keyClick(remote, Qt::Key_Return);
    // Lets work that a key might have started run to its end. Checking the path at once would pass
    // even if a move were on its way.
    settle();
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
    model->remote()->setSelection({ QStringLiteral("/home/user/docs") });
    QTest::keyClick(remote, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home/user/docs"); }));
}

TEST_F(FileTableTest, DeleteAsksWhatF8AsksForTheTableWithTheFocusOnly)
{
    MenuBar::populate(window->menuBar(), model.get(), {});
    // A row in the queue, so its list is there to take the focus.
    TransferRecord done(QUuid::createUuid(), TransferJob {});
    done.state = TransferRecord::State::done;
    model->queue()->show(done);
    showWindow();
    // What the key asks, taken before the window shows it, so no alert stands
    // between the keys and the window.
    auto asked = [&](QWidget* focus, Qt::Key key) -> QStringList {
        focus->setFocus();
        // Returned as an answer of its own, so a failing comparison names the missing focus and
        // doesn't look like a key that asked nothing.
        if (!waitUntil([&] { return focus->hasFocus(); }))
            return { "no focus" };
        QTest::keyClick(focus, key);
        const std::optional<Confirmation> c = model->confirmation();
        // Takes the question away again, so that each call starts without one and reports only
        // what its own key asked.
        model->setConfirmation(std::nullopt);
        if (!c)
            return { "nothing" };
        return { c->title, c->message, c->actionTitle, c->isDestructive ? "destructive" : "" };
    };

    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    const QStringList f8 = asked(remote, Qt::Key_F8);
    // Checked against the exact title first: if both keys asked nothing, the comparison below
    // would still find them equal.
    ASSERT_EQ(f8.value(0), QStringLiteral("Delete “a.txt”?"));
    EXPECT_EQ(asked(remote, Qt::Key_Delete), f8);

    // In the local pane the same key moves to the Trash, whichever pane was active.
    TempDir folder;
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(folder.file(QStringLiteral("local.txt"))).open(QIODevice::WriteOnly);
    runTask(model->local()->load(folder.path()));
    model->local()->setSelection({ folder.file(QStringLiteral("local.txt")) });
    // Puts the active side opposite to the focused table, so the key must go by the focus and
    // switch the side itself.
    model->setActiveSide(PaneSide::remote);
    const QStringList trash = asked(local, Qt::Key_Delete);
    // Index 2 of the answer is the action's title, after the title and the message.
    EXPECT_EQ(trash.value(2), QStringLiteral("Move to Trash"));
    EXPECT_EQ(trash, asked(local, Qt::Key_F8));
    EXPECT_EQ(model->activeSide(), PaneSide::local);

    // Elsewhere the key stays where it is.
    for (QWidget* other : { static_cast<QWidget*>(window->sidebar()->list()), static_cast<QWidget*>(window->commander()->queuePanel()->list()) })
        EXPECT_EQ(asked(other, Qt::Key_Delete), QStringList { "nothing" }) << other->metaObject()->className();
    // A name being typed (F2) loses a letter, not the file.
    model->renameSelection();
    QDialog* rename = presented();
    ASSERT_TRUE(rename);
    auto* field = rename->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // With the cursor at the start, Delete removes the "l" of "local.txt". The field must use up
    // the key, leaving the selected file without a question.
    field->setCursorPosition(0);
    EXPECT_EQ(asked(field, Qt::Key_Delete), QStringList { "nothing" });
    EXPECT_EQ(field->text(), QStringLiteral("ocal.txt"));
}

// As in the desktop's file managers: Alt+Up and Backspace in a file list go
// to the enclosing folder (the one left selected) and make its pane active;
// a name being typed keeps Backspace.
TEST_F(FileTableTest, AltUpAndBackspaceGoToTheEnclosingFolder)
{
    showWindow();
    TempDir folder;
    // Two levels, so that the pane can go up twice: once with Alt+Up and once with Backspace.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("inner/deeper")));
    const QString inner = folder.file(QStringLiteral("inner"));
    runTask(model->local()->load(inner + QStringLiteral("/deeper")));
    model->setActiveSide(PaneSide::remote);
    local->setFocus();
    ASSERT_TRUE(waitUntil([&] { return local->hasFocus(); }));

    QTest::keyClick(local, Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return model->local()->path() == inner; })) << model->local()->path().toStdString();
    // The folder just left is selected in its parent, so the user can see where they came from and
    // go back in.
    EXPECT_EQ(model->local()->selection(), QSet<QString> { inner + QStringLiteral("/deeper") });
    EXPECT_EQ(model->activeSide(), PaneSide::local);
    QTest::keyClick(local, Qt::Key_Backspace);
    EXPECT_TRUE(waitUntil([&] { return model->local()->path() == folder.path(); })) << model->local()->path().toStdString();

    remote->setFocus();
    ASSERT_TRUE(waitUntil([&] { return remote->hasFocus(); }));
    QTest::keyClick(remote, Qt::Key_Backspace);
    // The fixture connects in /home/user, so one step up ends in /home.
    EXPECT_TRUE(waitUntil([&] { return model->remote()->path() == QStringLiteral("/home"); }));

    model->local()->setSelection({ inner });
    model->setActiveSide(PaneSide::local);
    model->renameSelection();
    QDialog* rename = presented();
    ASSERT_TRUE(rename);
    auto* field = rename->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // Backspace removes the character before the cursor, so the cursor has to stand at the end for
    // "inner" to become "inne".
    field->setCursorPosition(int(field->text().size()));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("inne"));
    // Gives a move to the enclosing folder the chance to happen before the path is checked.
    QApplication::processEvents();
    EXPECT_EQ(model->local()->path(), folder.path());
}

// What another program does to the folder shown shows in the local list
// without a refresh, in whichever folder the pane has moved to.
TEST_F(FileTableTest, TheLocalListFollowsChangesMadeByAnotherProgram)
{
    showWindow();
    TempDir folder;
    QFile(folder.file(QStringLiteral("kept.txt"))).open(QIODevice::WriteOnly);
    QFile(folder.file(QStringLiteral("gone.txt"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("inner")));
    runTask(model->local()->load(folder.path()));
    // A selected file that stays in the folder shows, further down, whether the automatic updates
    // keep the selection.
    model->local()->setSelection({ folder.file(QStringLiteral("kept.txt")) });
    ASSERT_EQ(names(local), (QStringList { "inner", "gone.txt", "kept.txt" }));

    ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("gone.txt"))));
    // The change is noticed through the file system some time later, so the list is polled. The
    // names go into the message to show how far it got.
    EXPECT_TRUE(waitUntil([&] { return names(local) == QStringList { "inner", "kept.txt" }; }))
        << names(local).join(", ").toStdString();
    QFile(folder.file(QStringLiteral("new.txt"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitUntil([&] { return names(local) == QStringList { "inner", "kept.txt", "new.txt" }; }))
        << names(local).join(", ").toStdString();
    EXPECT_EQ(model->local()->selection(), QSet<QString> { folder.file(QStringLiteral("kept.txt")) });

    runTask(model->local()->load(folder.file(QStringLiteral("inner"))));
    // Starting from an empty list, late.txt can only appear because the pane now follows the
    // folder it has moved to.
    ASSERT_TRUE(names(local).isEmpty());
    QFile(folder.file(QStringLiteral("inner/late.txt"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitUntil([&] { return names(local) == QStringList { "late.txt" }; }))
        << names(local).join(", ").toStdString();
}

TEST_F(FileTableTest, SelectionFollowsBothWaysAndActivatesItsSide)
{
    // Counts resets from the start, so that the check further down covers selecting in the view,
    // selecting in the model and clearing.
    SignalCounter resets(remote->tableModel(), &QAbstractItemModel::modelReset);
    model->setActiveSide(PaneSide::local);
    // Selects through the view's selection model, as a click would, and expects the pane model to
    // know at once. The active side may follow a little later and is therefore polled.
    remote->selectionModel()->select(remote->tableModel()->index(remote->tableModel()->rowOf("/home/user/b.txt"), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(model->remote()->selection(), QSet<QString> { QStringLiteral("/home/user/b.txt") });
    EXPECT_TRUE(waitUntil([&] { return model->activeSide() == PaneSide::remote; }));

    // The other direction: paths set in the model must show as selected rows in the view.
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt"), QStringLiteral("/home/user/docs") });
    EXPECT_EQ(remote->selectionModel()->selectedRows().size(), 2);

    // Clearing the selection leaves the active side alone; none of this relists the table.
    model->setActiveSide(PaneSide::local);
    model->remote()->setSelection({});
    QApplication::processEvents();
    EXPECT_EQ(model->activeSide(), PaneSide::local);
    EXPECT_EQ(resets.count(), 0);

    // A reload that restores the same selection is no change of selection.
    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    QApplication::processEvents();
    // Set after the selection has made the remote side active and its events have run. If the
    // reload counted as a new selection, the side would jump back to remote.
    model->setActiveSide(PaneSide::local);
    runTask(model->remote()->reload());
    QApplication::processEvents();
    EXPECT_EQ(model->activeSide(), PaneSide::local);
}

TEST_F(FileTableTest, HomeAndEndGoToTheEndsAndTheFocusFrameSurroundsTheRow)
{
    QList<FileEntry> entries;
    for (const char* name : { "a", "b", "c", "d", "e" })
        entries.append(entry(QStringLiteral("/x"), QString::fromLatin1(name), FileEntry::Kind::file, 10));
    model->local()->setEntries(entries);
    showWindow();
    local->setFocus();
    ASSERT_TRUE(waitUntil([&] { return local->hasFocus(); }));
    // Starts in the middle, row 2 of 0 to 4, so that both End and Home have somewhere to go.
    model->local()->setSelection({ QStringLiteral("/x/c") });

    // Plain keys select the row they go to; with Ctrl they move the current row only, as in every Qt list.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
        QString selected;
    };
    // The cases build on each other. Plain Home leaves /x/a selected in row 0; Ctrl+End then moves
    // the current row to 4 while /x/a stays selected, and Ctrl+Home brings the current row back to
    // 0, where the frame is checked below.
    for (const Case& c : { Case { Qt::Key_End, {}, 4, "/x/e" }, Case { Qt::Key_Home, {}, 0, "/x/a" },
             Case { Qt::Key_End, Qt::ControlModifier, 4, "/x/a" }, Case { Qt::Key_Home, Qt::ControlModifier, 0, "/x/a" } }) {
        QTest::keyClick(local, c.key, c.modifiers);
        EXPECT_EQ(local->currentIndex().row(), c.row) << c.key << " " << c.modifiers;
        EXPECT_EQ(model->local()->selection(), QSet<QString> { c.selected }) << c.key << " " << c.modifiers;
    }

    // One focus frame, around the whole current row, never around one cell.
    class FocusFrames : public QProxyStyle {
    public:
        QList<QRect> drawn;
        void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
            const QWidget* widget) const override
        {
            // Notes the rectangle and still draws it. drawPrimitive is const in Qt's interface, so
            // the list can only be filled through the cast.
            if (element == PE_FrameFocusRect)
                const_cast<FocusFrames*>(this)->drawn.append(option->rect);
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    };
    auto* frames = new FocusFrames;
    // setStyle doesn't take ownership of a style, so the table is made its parent and deletes it.
    frames->setParent(local);
    local->setStyle(frames);
    // Paints the viewport at once into a picture that nobody keeps; the recorded frames are what
    // counts.
    local->viewport()->grab();
    // The cells of the first and last columns joined span the whole row. Row 0 is the current one
    // after the last key case.
    const QRect row = local->visualRect(local->tableModel()->index(0, 0))
                          .united(local->visualRect(local->tableModel()->index(0, FileTableModel::columnTotal - 1)));
    // Comparing the whole list also proves the number: a frame around a single cell would add a
    // second rectangle.
    EXPECT_EQ(frames->drawn, QList<QRect> { row });
    EXPECT_EQ(local->focusFrameRect(), row);
}
