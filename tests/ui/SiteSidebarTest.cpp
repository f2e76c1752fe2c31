/*
 * Drives the site sidebar of a window through the fixture's store and model, and checks its rows,
 * menus, selection, drops and painting. Tests save folders, tags and sites, rebuild the rows and
 * compare them with the list of strings that shown() makes of them. Clicks, keys, menu items and
 * drops must reach the store or the model, and changes made there must come back in the rows.
 * Indexes and rectangles belong to the rows as last rebuilt, so they are looked up after a
 * rebuild. The last test moves the pointer from a second thread while the main thread serves the
 * drag.
 */
#include "ui/SiteSidebar.h"

#include "UiFixture.h"
#include "support/Contrast.h"
#include "support/QtPrinters.h"
#include "support/Xvfb.h"
#include "ui/EmptyState.h"
#include "ui/Mnemonics.h"
#include "ui/TagDot.h"

#include <QDragMoveEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <thread>

using Kind = SiteSidebarModel::Kind;
using ui_test::layout;

namespace {

class SiteSidebarTest : public UiFixture {
protected:
    // Asked of the window on each call, since a test may replace the window; a pointer kept from
    // before that would dangle.
    SiteSidebar* sidebar() { return window->sidebar(); }
    SiteSidebarModel* rows() { return sidebar()->rows(); }

    // The rows as shown: headings in capitals, folders with their open state,
    // sites indented inside folders, filter rows with a check when active.
    QStringList shown()
    {
        // Rebuilt here, so that what a test has just saved or chosen is in the rows without
        // waiting for the model to update by itself.
        rows()->rebuild();
        QStringList result;
        for (int row = 0; row < rows()->rowCount(); ++row) {
            const QModelIndex index = rows()->index(row, 0);
            const QString title = index.data().toString();
            switch (SiteSidebarModel::kind(index)) {
            case Kind::section: result.append(title.toUpper()); break;
            case Kind::folder: result.append((index.data(SiteSidebarModel::expandedRole).toBool() ? "v " : "> ") + title); break;
            // A depth other than 0 gives the same two spaces, so this form tells inside from
            // outside a folder but not how deep.
            case Kind::site: result.append((index.data(SiteSidebarModel::depthRole).toInt() ? "  " : "") + title); break;
            case Kind::filter: result.append("# " + title + (index.data(SiteSidebarModel::activeRole).toBool() ? " ✓" : "")); break;
            }
        }
        return result;
    }

    // The returned folder is what was saved at this moment. Tests that expect a change, such as a
    // folder opened by a click, read it again from the store by its uid.
    SiteFolder addFolder(const QString& name, qint64 order, bool expanded = true)
    {
        SiteFolder folder;
        folder.name = name;
        folder.order = order;
        folder.isExpanded = expanded;
        store->save(folder);
        return folder;
    }

    SiteTag addTag(const QString& name, TagColor color)
    {
        SiteTag tag;
        tag.name = name;
        tag.setColor(color);
        store->save(tag);
        return tag;
    }

    // Replaces the folder and the whole tag list together: a call without tags clears those the
    // site had, and std::nullopt takes it out of its folder.
    Site place(Site site, std::optional<SiteFolder> folder, QList<SiteTag> tags = {})
    {
        site.folder = folder;
        site.tags = tags;
        store->save(site);
        return site;
    }
};

} // namespace

TEST_F(SiteSidebarTest, EmptyCatalogueShowsTheNotice)
{
    // The window is not shown yet, so isVisible() would be false whatever the sidebar does.
    // isVisibleTo() asks whether the notice would show once the sidebar does.
    EXPECT_TRUE(sidebar()->emptyState()->isVisibleTo(sidebar()));
    EXPECT_EQ(sidebar()->emptyState()->title(), QStringLiteral("No Sites"));
    EXPECT_EQ(sidebar()->emptyState()->description(), QStringLiteral("Add a server to start transferring files."));
    // Laid over the whole list once the window is shown, not left at its size before.
    showWindow();
    const QWidget* viewport = sidebar()->list()->viewport();
    EXPECT_EQ(sidebar()->emptyState()->geometry(), viewport->rect());
    // Guards the comparison above, which would also hold for a list squeezed to almost no height.
    EXPECT_GT(viewport->height(), 200);
    window->resize(1200, 700);
    // The new size reaches the child widgets through events, so the match is waited for instead of
    // being read at once.
    EXPECT_TRUE(waitUntil([&] { return sidebar()->emptyState()->geometry() == viewport->rect(); }));
    sidebar()->emptyState()->actionButton()->click();
    ASSERT_TRUE(model->editor());
    // The notice's button opens the editor with no site in it, as for a new entry.
    EXPECT_FALSE(model->editor()->site);
    // The notice lies over the list but does not replace its rows: the heading remains. There is
    // no TAGS heading, as no tag exists.
    EXPECT_EQ(shown(), QStringList { "SITES" });

    addSite(QStringLiteral("One"));
    ASSERT_TRUE(waitUntil([&] { return !sidebar()->emptyState()->isVisibleTo(sidebar()); }));
    EXPECT_EQ(sidebar()->addButton()->toolTip(), QStringLiteral("Add a site (Ctrl+N) or a folder"));
    EXPECT_EQ(layout(sidebar()->addButton()->menu()), (QStringList { "Add Site", "New Folder…" }));
}

TEST_F(SiteSidebarTest, FoldersSitesAndTheTagFilter)
{
    const SiteFolder work = addFolder(QStringLiteral("Work"), 0);
    // Saved closed, so the row of the site placed in it below must be missing until the folder is
    // opened.
    const SiteFolder closed = addFolder(QStringLiteral("Closed"), 1, false);
    const SiteFolder empty = addFolder(QStringLiteral("Empty"), 2);
    const SiteTag red = addTag(QStringLiteral("Prod"), TagColor::red);
    const SiteTag green = addTag(QStringLiteral("Test"), TagColor::green);
    place(addSite(QStringLiteral("Web")), work, { red });
    place(addSite(QStringLiteral("Hidden")), closed, { red });
    // A site without a name is listed by its user and host instead.
    place(addSite(QString()), std::nullopt, { green });
    place(addSite(QStringLiteral("Top")), std::nullopt);

    // Folders come first in their saved order, then the sites outside them. Closed keeps its row
    // but not its site's, Empty is listed without sites, and "All Servers" has the check while no
    // filter is set.
    EXPECT_EQ(shown(), (QStringList { "SITES", "v Work", "  Web", "> Closed", "v Empty", "ulvo@127.0.0.1", "Top", "TAGS",
                           "# All Servers ✓", "# Prod", "# Test" }));

    // Prod is on Web and on Hidden, so the folders of both stay while Empty and the two sites
    // outside folders go. The filter does not open Closed: Hidden matches but still has no row.
    sidebar()->list()->chooseFilter(red.uid);
    EXPECT_EQ(shown(), (QStringList { "SITES", "v Work", "  Web", "> Closed", "TAGS", "# All Servers", "# Prod ✓", "# Test" }));
    // Choosing the filter that is already active turns it off.
    sidebar()->list()->chooseFilter(red.uid);
    EXPECT_EQ(model->tagFilter(), std::nullopt);
    sidebar()->list()->chooseFilter(green.uid);
    // The one site with this tag is outside the folders, so no folder row is left.
    EXPECT_EQ(shown(), (QStringList { "SITES", "ulvo@127.0.0.1", "TAGS", "# All Servers", "# Prod", "# Test ✓" }));
    sidebar()->list()->chooseFilter(std::nullopt);
    EXPECT_EQ(model->tagFilter(), std::nullopt);
    Q_UNUSED(empty);

    // A click on a folder row opens or closes it, and the store keeps that.
    showWindow();
    SiteList* list = sidebar()->list();
    auto clickFolder = [&](const SiteFolder& folder) {
        // The first click opens a folder and so adds a row. Rebuilding before each click makes the
        // index and its rectangle fit the rows as they are then.
        rows()->rebuild();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows()->folderIndex(folder.uid)).center());
    };
    clickFolder(closed);
    EXPECT_TRUE(store->siteFolder(closed.uid)->isExpanded);
    clickFolder(work);
    EXPECT_FALSE(store->siteFolder(work.uid)->isExpanded);
    // Closed now shows Hidden, and Work has lost Web's row, the reverse of the first listing. The
    // filter was cleared above, so the other rows are all back.
    EXPECT_EQ(shown(), (QStringList { "SITES", "> Work", "v Closed", "  Hidden", "v Empty", "ulvo@127.0.0.1", "Top", "TAGS",
                           "# All Servers ✓", "# Prod", "# Test" }));
}

TEST_F(SiteSidebarTest, SiteRowsShowTheirConnectionAndTags)
{
    // Dots come in the tags' order of creation, not by name: a second apart, as
    // two tags made in one millisecond fall back to their names.
    SiteTag red = addTag(QStringLiteral("Prod"), TagColor::red);
    SiteTag blue = addTag(QStringLiteral("Blue"), TagColor::blue);
    // The later time is saved before the site is given the tag, so the site holds the tag with
    // that time.
    blue.createdAt = red.createdAt.addSecs(1);
    store->save(blue);
    // Given as blue, red, which is also their order by name. The red, blue expected below can
    // therefore come only from the times of creation.
    const Site site = place(addSite(QStringLiteral("Web")), std::nullopt, { blue, red });
    rows()->rebuild();
    QModelIndex row = rows()->siteIndex(site.uid);
    EXPECT_EQ(row.data(SiteSidebarModel::subtitleRole).toString(), QStringLiteral("ulvo@127.0.0.1"));
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), QStringLiteral("Double-click to connect"));
    // The role holds the colours as plain integers in a variant list, so the expected values are
    // converted in the same way.
    EXPECT_EQ(row.data(SiteSidebarModel::dotsRole).toList(), (QVariantList { int(TagColor::red), int(TagColor::blue) }));
    connectTo(site, fixture::makeServer());
    rows()->rebuild();
    // Looked up again, since a plain QModelIndex is not meant to be kept over a change of its
    // model.
    row = rows()->siteIndex(site.uid);
    EXPECT_TRUE(row.data(SiteSidebarModel::connectedRole).toBool());
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), QStringLiteral("Connected"));
}

TEST_F(SiteSidebarTest, SelectionIsTheSelectedSite)
{
    const Site a = addSite(QStringLiteral("A"));
    const Site b = addSite(QStringLiteral("B"));
    rows()->rebuild();
    SiteList* list = sidebar()->list();
    // First from the list to the model, then, with setSelectedSite() below, from the model back to
    // the list.
    list->selectionModel()->select(rows()->siteIndex(b.uid), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(model->selectedSite(), b.uid);
    model->setSelectedSite(a.uid);
    EXPECT_EQ(list->selectionModel()->selectedIndexes().value(0), rows()->siteIndex(a.uid));

    // The keyboard steps from site to site over a folder's row.
    SiteFolder folder = addFolder(QStringLiteral("F"), 0);
    Site inside = place(addSite(QStringLiteral("In")), folder);
    // The rows are now the heading, F, In, A and B: the folder and its site stand above the two
    // sites outside folders.
    rows()->rebuild();
    model->setSelectedSite(inside.uid);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(model->selectedSite(), a.uid);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(model->selectedSite(), inside.uid);
    // Above In there are only F's row and the heading. Neither is a site, so the selection stays
    // where it is instead of becoming empty.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(model->selectedSite(), inside.uid);
}

TEST_F(SiteSidebarTest, AfterARestartTheLastConnectedSiteIsSelectedOrElseTheFirstShown)
{
    const SiteFolder closed = addFolder(QStringLiteral("Closed"), 0, false);
    const SiteFolder open = addFolder(QStringLiteral("Open"), 1);
    // In the folder with the lowest order but a closed one, so this site has no row and must not
    // count as the first shown.
    const Site hidden = place(addSite(QStringLiteral("Hidden")), closed);
    const Site first = place(addSite(QStringLiteral("First")), open);
    const Site top = addSite(QStringLiteral("Top"));
    // Quit and start again on the same catalogue and settings.
    auto restart = [&] {
        // The window was given a plain pointer to the model, so it goes first and the model after
        // it. The new ones are made the other way round.
        window.reset();
        settle();
        model.reset();
        makeModel();
        window = std::make_unique<MainWindow>(model.get());
        // Read without a rebuild or a wait: the selection has to be in place once the window has
        // been constructed.
        return model->selectedSite();
    };

    // Hidden is passed over because its folder is closed. First, in the open folder, then comes
    // before Top, as sites outside folders are listed last.
    EXPECT_EQ(restart(), first.uid) << "nothing connected yet";
    connectTo(top, fixture::makeServer());
    EXPECT_EQ(restart(), top.uid);
    // Shown as the list's selected and current row, so the arrow keys go on from it.
    const QModelIndex row = rows()->siteIndex(top.uid);
    EXPECT_EQ(sidebar()->list()->selectionModel()->selectedIndexes(), QModelIndexList { row });
    EXPECT_EQ(sidebar()->list()->currentIndex(), row);
    // Connect (Ctrl+K) has a site without a click.
    useServer(fixture::makeServer());
    // No site is named here: the connection goes to the one the restart selected.
    runTask(model->connect());
    EXPECT_EQ(model->connectedSite(), top.uid);

    // Inside a closed folder, or deleted since: the first site shown.
    connectTo(hidden, fixture::makeServer());
    EXPECT_EQ(restart(), first.uid);
    connectTo(top, fixture::makeServer());
    // Removed only after it was connected, so what the settings remember is a site the catalogue
    // no longer has.
    store->remove(top);
    EXPECT_EQ(restart(), first.uid);
}

TEST_F(SiteSidebarTest, DroppedSitesMoveIntoTheFolderOrToTheTop)
{
    const SiteFolder work = addFolder(QStringLiteral("Work"), 0);
    const SiteFolder other = addFolder(QStringLiteral("Other"), 1);
    const Site site = place(addSite(QStringLiteral("Web")), other);
    SiteList* list = sidebar()->list();
    const QString drag = SiteList::dragString(site.uid);
    // The exact form of the string is fixed here: a prefix in small letters, then the uid in
    // capitals without braces. drop() below has to read the same form back.
    EXPECT_EQ(drag, "velmora-site:" + site.uid.toString(QUuid::WithoutBraces).toUpper());

    // Text that names no site is passed over; the site's string next to it is enough for the drop
    // to be taken.
    EXPECT_TRUE(list->drop({ "some text", drag }, work.uid));
    EXPECT_EQ(store->site(site.uid)->folder, work);
    // No folder as the target means the top level, so the site's folder is cleared.
    EXPECT_TRUE(list->drop({ drag }, std::nullopt));
    EXPECT_FALSE(store->site(site.uid)->folder);

    // A site uid of no site is taken and changes nothing; anything else is refused.
    EXPECT_TRUE(list->drop({ SiteList::dragString(QUuid::createUuid()) }, work.uid));
    EXPECT_FALSE(store->site(site.uid)->folder);
    // Three near misses: another prefix, the right prefix with text that is no uid, and a real uid
    // in braces under a prefix in capitals. The site is outside folders at this point, so a move
    // into Work by mistake would show below.
    EXPECT_FALSE(list->drop({ "velmora-pane:local:/tmp/x", "velmora-site:not-a-uid", "VELMORA-SITE:" + site.uid.toString() },
        work.uid));
    EXPECT_FALSE(store->site(site.uid)->folder);
}

TEST_F(SiteSidebarTest, ContextMenus)
{
    const SiteFolder work = addFolder(QStringLiteral("Work"), 0);
    const Site site = addSite(QStringLiteral("Web"));
    rows()->rebuild();
    SiteList* list = sidebar()->list();

    // An invalid index stands for the empty part of the list. With no parent given to the menu,
    // the test owns it and deletes it through the unique_ptr.
    std::unique_ptr<QMenu> empty(list->makeMenu({}, nullptr));
    EXPECT_EQ(layout(empty.get()), QStringList { "New Folder…" });
    std::unique_ptr<QMenu> folder(list->makeMenu(rows()->folderIndex(work.uid), nullptr));
    EXPECT_EQ(layout(folder.get()), (QStringList { "Rename Folder…", "Delete Folder…" }));

    std::unique_ptr<QMenu> menu(list->makeMenu(rows()->siteIndex(site.uid), nullptr));
    // Tags is off because the catalogue has no tag yet; further down, with one saved, the same
    // submenu is enabled.
    EXPECT_EQ(layout(menu.get()),
        (QStringList { "Connect", "Edit Site…", "Duplicate", "-", "Move to Folder", "Tags (off)", "-", "Delete Site…" }));
    QMenu* move = ui_test::item(menu.get(), QStringLiteral("Move to Folder"))->menu();
    // The folders of the catalogue stand between the two fixed entries. The new folder entry is
    // there too, so a site can be filed without leaving its menu.
    EXPECT_EQ(layout(move), (QStringList { "No Folder", "Work", "-", "New Folder…" }));
    ui_test::item(move, QStringLiteral("Work"))->trigger();
    EXPECT_EQ(store->site(site.uid)->folder, work);

    const SiteTag tag = addTag(QStringLiteral("Prod"), TagColor::red);
    rows()->rebuild();
    // A new menu is made because the first was filled before the tag existed.
    std::unique_ptr<QMenu> tagged(list->makeMenu(rows()->siteIndex(site.uid), nullptr));
    QMenu* tags = ui_test::item(tagged.get(), QStringLiteral("Tags"))->menu();
    ASSERT_TRUE(tags->isEnabled());
    QAction* prod = ui_test::item(tags, QStringLiteral("Prod"));
    EXPECT_FALSE(prod->isChecked());
    prod->trigger();
    EXPECT_TRUE(store->site(site.uid)->hasTag(tag.uid));

    ui_test::item(tagged.get(), QStringLiteral("Delete Site…"))->trigger();
    // The menu item goes through the model's confirmation, which has to be marked as destructive.
    ASSERT_TRUE(model->confirmation());
    EXPECT_TRUE(model->confirmation()->isDestructive);
}

TEST_F(SiteSidebarTest, NamesInMenusShowTheirAmpersands)
{
    const SiteFolder folder = addFolder(QStringLiteral("R&D"), 0);
    // In the text of a QAction one ampersand marks the next letter as the mnemonic and two show as
    // one. Unescaped, "R&D" would show as RD and "Q&&A" as Q&A, so the two names test both cases.
    const SiteTag tag = addTag(QStringLiteral("Q&&A"), TagColor::red);
    const Site site = addSite(QStringLiteral("Web"));
    rows()->rebuild();
    std::unique_ptr<QMenu> menu(sidebar()->list()->makeMenu(rows()->siteIndex(site.uid), nullptr));
    QMenu* move = ui_test::item(menu.get(), QStringLiteral("Move to Folder"))->menu();
    QMenu* tags = ui_test::item(menu.get(), QStringLiteral("Tags"))->menu();
    EXPECT_TRUE(ui_test::shownTexts(move).contains(QStringLiteral("R&D"))) << ui_test::shownTexts(move).join(u'|').toStdString();
    EXPECT_EQ(ui_test::shownTexts(tags), QStringList {QStringLiteral("Q&&A")});
    // Checks the fixed entries as well as the names: no item in either submenu may have a
    // mnemonic, which an ampersand left single would create.
    for (const QMenu* names : {move, tags})
        for (const QAction* action : names->actions())
            EXPECT_TRUE(Mnemonics::of(action->text()).isNull()) << action->text().toStdString();

    // Found by the text as shown, since the action's own text holds the escaped form. The folder
    // itself must still be stored under its real name.
    move->actions().at(ui_test::shownTexts(move).indexOf(QStringLiteral("R&D")))->trigger();
    EXPECT_EQ(store->site(site.uid)->folder, folder);
    tags->actions().first()->trigger();
    EXPECT_TRUE(store->site(site.uid)->hasTag(tag.uid));
}

TEST_F(SiteSidebarTest, ReturnOrADoubleClickOnASiteConnects)
{
    const Site a = addSite(QStringLiteral("A"));
    const Site b = addSite(QStringLiteral("B"));
    useServer(fixture::makeServer());
    showWindow();
    rows()->rebuild();
    SiteList* list = sidebar()->list();
    list->setFocus();
    // Nothing selected: Return does nothing.
    QTest::keyClick(list, Qt::Key_Return);
    // Lets a connection started by mistake get under way before the check.
    QApplication::processEvents();
    EXPECT_FALSE(model->connectedSite());

    model->setSelectedSite(b.uid);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return model->remote()->isReady(); }));
    EXPECT_EQ(model->connectedSite(), b.uid);

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows()->siteIndex(a.uid)).center());
    // The remote is already ready from the connection to B, so waiting for readiness alone could
    // end at once. The site has to have changed too.
    ASSERT_TRUE(waitUntil([&] { return model->connectedSite() == a.uid && model->remote()->isReady(); }));
}

TEST_F(SiteSidebarTest, TagDotsKeepTheirEdgeOnTheSelection)
{
    const Site site = place(addSite(QStringLiteral("Web")), std::nullopt, { addTag(QStringLiteral("Blue"), TagColor::blue) });
    showWindow();
    rows()->rebuild();
    SiteList* list = sidebar()->list();
    list->setFocus();
    model->setSelectedSite(site.uid);
    // A list may paint its selection in another colour without the focus, so the picture is taken
    // only once the list has it.
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));

    const QRect row = list->visualRect(rows()->siteIndex(site.uid));
    // Only the row is grabbed, so from here on coordinates are pixels of this image, counted from
    // the row's top left corner.
    const QImage image = list->viewport()->grab(row).toImage();
    // The dot: the pixels of the tag's own blue.
    const QColor blue = TagDot::color(TagColor::blue);
    QRect dot;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The three channel differences are added up: 10, 10 and 9 make 29 and still count as
            // the dot, 10, 10 and 10 make 30 and do not. Pixels blended into the ring or the fill
            // drop out that way.
            if (std::abs(pixel.red() - blue.red()) + std::abs(pixel.green() - blue.green()) + std::abs(pixel.blue() - blue.blue()) < 30)
                dot |= QRect(x, y, 1, 1);
        }
    }
    // An empty rectangle has no edges to measure from, so the test stops here.
    ASSERT_FALSE(dot.isEmpty());
    // Just outside it (past a pixel of smoothing), a ring that stands out from the selection's fill.
    const QColor fill = image.pixelColor(dot.left() - 6, dot.center().y());
    const QPoint centre = dot.center();
    for (const QPoint step : { QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1) }) {
        // The middle of the dot's side in the direction of the step. For (-1, 0) this is its left
        // column at centre height, and the pixels one and two further left are measured.
        const QPoint edge(step.x() < 0 ? dot.left() : step.x() > 0 ? dot.right() : centre.x(),
            step.y() < 0 ? dot.top() : step.y() > 0 ? dot.bottom() : centre.y());
        // The first pixel may be a blend of dot and ring, so the better of the two counts.
        const double ring = std::max(contrastRatio(image.pixelColor(edge + step), fill),
            contrastRatio(image.pixelColor(edge + 2 * step), fill));
        EXPECT_GE(ring, 3.0) << step.x() << "," << step.y();
    }
}

TEST_F(SiteSidebarTest, ARealPointerDragUnderXMovesASiteOntoAFolder)
{
    if (!runUnderX())
        return;

    const SiteFolder work = addFolder(QStringLiteral("Work"), 0);
    const Site site = addSite(QStringLiteral("Web"));
    // On a busy machine the window manager may still be starting: wait (for an
    // event, not a set time) until it has framed the window, so activation and
    // the screen coordinates below are its.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60'000));
    // The two geometries differ once the window manager has added its frame; until then they are
    // equal.
    ASSERT_TRUE(waitUntil([&] { return window->frameGeometry() != window->geometry(); }, std::chrono::seconds(60)))
        << "the window manager never framed the window";
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60'000));
    // Rebuilt for the last time before the drag: the two indexes and the screen positions below
    // hold only while the rows stay as they are.
    rows()->rebuild();
    QApplication::processEvents();
    SiteList* list = sidebar()->list();
    const QModelIndex siteRow = rows()->siteIndex(site.uid);
    QModelIndex folderRow;
    for (int row = 0; row < rows()->rowCount(); ++row) {
        if (SiteSidebarModel::kind(rows()->index(row, 0)) == Kind::folder)
            folderRow = rows()->index(row, 0);
    }
    ASSERT_TRUE(siteRow.isValid() && folderRow.isValid());
    // The pointer tool works in screen coordinates, so positions in the list are mapped to the
    // screen.
    const QPoint from = list->viewport()->mapToGlobal(list->visualRect(siteRow).center());
    // On the folder's name, not on its chevron or its symbol.
    const QRect folderRect = list->visualRect(folderRow);
    const QPoint to = list->viewport()->mapToGlobal(QPoint(folderRect.left() + 60, folderRect.center().y()));

    // The pointer is driven from another thread: the drag runs its own event loop here.
    std::atomic<bool> dragging = false;
    std::atomic<bool> overFolder = false;
    // Notes how far the drag has come without taking part in it. The flags are only set, never
    // cleared, so a short pass over the folder is enough.
    struct Watch : QObject {
        std::atomic<bool>* dragging;
        std::atomic<bool>* overFolder;
        SiteList* list;
        QModelIndex folder;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
                *dragging = true;
            if (event->type() == QEvent::DragMove
                && list->indexAt(static_cast<QDragMoveEvent*>(event)->position().toPoint()) == folder)
                *overFolder = true;
            // Lets the event through, so that the list itself still handles the drag.
            return false;
        }
    } watch;
    watch.dragging = &dragging;
    watch.overFolder = &overFolder;
    watch.list = list;
    watch.folder = folderRow;
    list->viewport()->installEventFilter(&watch);

    auto xdotool = [](const QString& arguments) {
        // Waits for the tool to finish and counts only exit status 0 as success.
        return std::system(("xdotool " + arguments).toLocal8Bit().constData()) == 0;
    };
    auto moveTo = [&](const QPoint& at) { return xdotool(QStringLiteral("mousemove %1 %2").arg(at.x()).arg(at.y())); };
    std::atomic<bool> driven = false;
    // The thread uses this function's locals by reference. Nothing between here and join() may
    // leave the function, which is why the checks below come after it and no ASSERT stands in
    // between.
    std::thread pointer([&] {
        moveTo(from);
        xdotool(QStringLiteral("mousedown 1"));
        // Small steps past the drag distance until the drag has begun, then on to the folder.
        for (int step = 1; step < 300 && !dragging; ++step)
            moveTo(from + QPoint(0, step % 2 ? 12 : 14));
        for (int step = 1; step <= 300 && !overFolder; ++step) {
            // Ten steps cover the way: step 5 is halfway and step 10 is on the folder. After that
            // t stays at 1 and the extra pixel on odd steps keeps move events coming.
            const qreal t = std::min(1.0, step / 10.0);
            moveTo(from + (to - from) * t + QPoint(0, step % 2));
        }
        // Reached even if the drag never began, so the button is not left pressed.
        xdotool(QStringLiteral("mouseup 1"));
        driven = true;
    });
    const bool moved = waitUntil([&] { return store->site(site.uid)->folder == work; }, std::chrono::seconds(60));
    // Keeps this thread serving events until the pointer thread is done; join() by itself would
    // block them.
    waitUntil([&] { return driven.load(); }, std::chrono::seconds(60));
    pointer.join();
    list->viewport()->removeEventFilter(&watch);
    // Checked in the order of the drag's stages, so the first failure tells how far it got.
    EXPECT_TRUE(dragging) << "the drag never started";
    EXPECT_TRUE(overFolder) << "the drag never came over the folder";
    EXPECT_TRUE(moved) << "the drop did not move the site";
}
