/*
 * Fills a real menu bar from an AppModel backed by files in a temporary directory, then checks
 * what a user would see and what triggering the items does. Each test starts from cleared
 * settings, so expected defaults do not depend on earlier runs. Items are looked up by displayed
 * title and triggered as a click would, and results are read back from the model, the store, the
 * settings or the action's own state. Most checks follow the change directly with no waiting, so
 * enabled states and check marks have to update synchronously.
 */
#include "ui/MenuBar.h"

#include "UiFixture.h"
#include "app/AppLanguage.h"
#include "app/AppModel.h"
#include "app/UserDefaults.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TransferQueue.h"
#include "kit/TrustedCertificatesFile.h"
#include "support/RunTask.h"
#include "support/TempDir.h"
#include "ui/Mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using ui_test::shown;

class MenuBarTest : public ::testing::Test {
protected:
    // Settings are cleared before the model is built, so it cannot pick up values left by another
    // test. The wait lets the local pane obtain its path before the menus are filled; if it never
    // does, the fatal assertion ends setup and the test body is skipped.
    void SetUp() override
    {
        QSettings().clear();
        store = ObjectStore::open(dir.file(QStringLiteral("menu.store")));
        model = std::make_unique<AppModel>(store.get(), std::make_shared<MemorySecretStore>(),
            std::make_shared<KnownHostsFile>(dir.file(QStringLiteral("known_hosts"))),
            std::make_shared<TrustedCertificatesFile>(dir.file(QStringLiteral("certificates"))));
        ASSERT_TRUE(waitUntil([&] { return !model->local()->path().isEmpty(); }));
        MenuBar::populate(&bar, model.get(), { [&] { ++aboutOpened; }, {}, {} });
    }

    // The model goes first because it was given a raw pointer to the store. Clearing the settings
    // last also removes anything written up to that point.
    void TearDown() override
    {
        model.reset();
        QSettings().clear();
    }

    // Finds the first top-level menu whose displayed title equals the given one, or null.
    QMenu* menu(const QString& title)
    {
        for (QAction* action : bar.actions()) {
            if (action->menu() && shown(action->text()) == title)
                return action->menu();
        }
        return nullptr;
    }

    // Titles must match exactly, including the single "…" character. Gives null when either the
    // menu or the item is not found.
    QAction* action(const QString& menuTitle, const QString& title)
    {
        QMenu* m = menu(menuTitle);
        if (!m)
            return nullptr;
        for (QAction* a : m->actions()) {
            if (shown(a->text()) == title)
                return a;
        }
        return nullptr;
    }

    // Titles and keys of a menu; separators as "-".
    QStringList layout(const QString& menuTitle)
    {
        // Title and key are joined by a tab, so Refresh with its key becomes "Refresh\tCtrl+R".
        // PortableText keeps the key names independent of platform and language.
        QStringList rows;
        for (QAction* a : menu(menuTitle)->actions()) {
            if (a->isSeparator())
                rows.append(QStringLiteral("-"));
            else if (a->shortcut().isEmpty())
                rows.append(shown(a->text()));
            else
                rows.append(shown(a->text()) + QLatin1Char('\t') + a->shortcut().toString(QKeySequence::PortableText));
        }
        return rows;
    }

    // Members are destroyed in reverse order: the bar before the model, the model before the
    // store, and the store before the directory holding its file.
    TempDir dir;
    std::unique_ptr<ObjectStore> store;
    std::unique_ptr<AppModel> model;
    QMenuBar bar;
    int aboutOpened = 0;
};

// Each record gets a fresh id, so two of them count as separate transfers and can be selected
// individually.
TransferRecord record(TransferRecord::State state)
{
    TransferRecord r(QUuid::createUuid(), TransferJob {});
    r.state = state;
    return r;
}

} // namespace

TEST_F(MenuBarTest, MenusItemsAndKeysInOrder)
{
    QStringList titles;
    for (QAction* a : bar.actions())
        titles.append(shown(a->text()));
    EXPECT_EQ(titles, (QStringList { "File", "View", "Site", "Files", "Queue", "Help" }));

    // Whole lists are compared, so an added, missing or moved item or separator fails, as does a
    // changed key.
    EXPECT_EQ(layout("View"), (QStringList { "Show Hidden Files\tCtrl+Shift+.", "Show Folder Tree\tF9" }));
    EXPECT_EQ(layout("Site"),
        (QStringList { "Connect\tCtrl+K", "Disconnect\tCtrl+Shift+K", "-", "Edit Site…\tCtrl+Alt+I", "Duplicate Site",
            "Delete Site…", "-", "New Site Folder…\tCtrl+Shift+N", "-", "Add Bookmark\tCtrl+D" }));
    EXPECT_EQ(layout("Files"),
        (QStringList { "Copy to Other Pane\tF5", "Move to Other Pane\tF6", "Rename…\tF2", "New Folder…\tF7",
            "Delete…\tF8", "Edit in External Editor\tF4", "Properties…\tCtrl+I", "Synchronize…\tCtrl+Shift+S",
            "Copy Path\tCtrl+Alt+C", "Show in File Manager\tCtrl+Shift+R", "-", "Open\tCtrl+Down",
            "Enclosing Folder\tCtrl+Up", "Switch Pane (Tab)", "Refresh\tCtrl+R" }));
    EXPECT_EQ(layout("Queue"),
        (QStringList { "Pause\tCtrl+Alt+P", "Resume\tCtrl+Alt+R", "Cancel Transfer\tCtrl+Shift+Backspace", "-",
            "Clear Finished Transfers" }));
    EXPECT_EQ(layout("File").first(), QStringLiteral("New Site…\tCtrl+N"));

    action("Help", "About Velmora")->trigger();
    EXPECT_EQ(aboutOpened, 1);
}

TEST_F(MenuBarTest, ItemsCallTheModel)
{
    action("File", "New Site…")->trigger();
    ASSERT_TRUE(model->editor());
    // An editor without a site is the state for creating a new one.
    EXPECT_FALSE(model->editor()->site);

    action("Files", "Switch Pane (Tab)")->trigger();
    EXPECT_EQ(model->activeSide(), PaneSide::remote);
    action("Files", "Switch Pane (Tab)")->trigger();
    EXPECT_EQ(model->activeSide(), PaneSide::local);

    // Without a selected site these ask nothing.
    action("Site", "Duplicate Site")->trigger();
    action("Site", "Delete Site…")->trigger();
    // Delete would ask for confirmation and Duplicate would add a site, so both the confirmation
    // and the store must stay empty.
    EXPECT_FALSE(model->confirmation());
    EXPECT_TRUE(store->sites().isEmpty());
}

TEST_F(MenuBarTest, QueueItemsFollowTheTargetedRows)
{
    // The same action objects are kept throughout, so the queue has to update them in place.
    QAction* pause = action("Queue", "Pause");
    QAction* resume = action("Queue", "Resume");
    QAction* cancel = action("Queue", "Cancel Transfer");
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(resume->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(action("Queue", "Clear Finished Transfers")->isEnabled());

    const TransferRecord running = record(TransferRecord::State::running);
    const TransferRecord paused = record(TransferRecord::State::paused);
    model->queue()->show(running);
    model->queue()->show(paused);
    // With nothing selected the items look at the whole queue: the running transfer enables Pause
    // and the paused one enables Resume.
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_TRUE(resume->isEnabled());

    // Selecting only the paused transfer narrows the target, so Pause has nothing left to act on
    // although another transfer is still running.
    model->setQueueSelection({ paused.id });
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_TRUE(resume->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
}

TEST_F(MenuBarTest, ToggleItemsFollowAndWriteTheSettings)
{
    QAction* tree = action("View", "Show Folder Tree");
    QAction* hidden = action("View", "Show Hidden Files");
    EXPECT_TRUE(tree->isChecked());
    EXPECT_TRUE(hidden->isChecked());

    tree->trigger();
    // Switching the tree off stores "off" as the position and keeps the former position under a
    // second key, from which the next trigger restores it.
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), QStringLiteral("off"));
    EXPECT_EQ(QSettings().value("folderTree.last").toString(), QStringLiteral("beside"));
    EXPECT_FALSE(tree->isChecked());
    tree->trigger();
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), QStringLiteral("beside"));
    EXPECT_TRUE(tree->isChecked());

    // The remembered position is still "beside" here. The first trigger must replace it with
    // "above" before writing "off", or the second would bring back "beside".
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("above"));
    tree->trigger();
    tree->trigger();
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), QStringLiteral("above"));

    hidden->trigger();
    EXPECT_EQ(UserDefaults::shared().boolean(QStringLiteral("showHiddenFiles")), false);
    EXPECT_FALSE(hidden->isChecked());
    // Changed elsewhere (the settings window): the check mark follows.
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);
    EXPECT_TRUE(hidden->isChecked());
}

TEST_F(MenuBarTest, EveryMenuAndItemHasAMnemonicOfItsOwnInEnglishAndGerman)
{
    // Letters that more than one title of the same level marks, and titles that mark none.
    auto faults = [](const QList<QAction*>& actions, const QString& where) {
        QStringList found;
        // Maps each letter to the first title that uses it; later titles with that letter are
        // reported against that one.
        QHash<QChar, QString> taken;
        for (const QAction* action : actions) {
            if (action->isSeparator())
                continue;
            const QChar letter = Mnemonics::of(action->text());
            if (letter.isNull())
                found.append(where + QStringLiteral(": no mnemonic in \"") + action->text() + QLatin1Char('"'));
            else if (taken.contains(letter))
                found.append(where + QStringLiteral(": \"") + action->text() + QStringLiteral("\" and \"") + taken.value(letter)
                    + QStringLiteral("\" share ") + letter);
            else
                taken.insert(letter, action->text());
        }
        return found;
    };
    // Letters need to be unique only within one level, so the bar's titles and each menu's items
    // are checked as separate groups.
    auto check = [&](const QMenuBar& menus) {
        QStringList found = faults(menus.actions(), QStringLiteral("menu bar"));
        for (const QAction* title : menus.actions())
            found += faults(title->menu()->actions(), title->text());
        return found;
    };
    // Comparing with an empty list makes a failure print every fault found.
    EXPECT_EQ(check(bar), QStringList());

    // Copies the current default locale so it can be put back after the switch to German.
    const QLocale locale;
    AppLanguages::save(AppLanguage::de);
    AppLanguages::installTranslators(QCoreApplication::instance());
    QMenuBar german;
    MenuBar::populate(&german, model.get(), {});
    // Proves the translation took effect; otherwise the next check could pass on English titles
    // again. These are non-fatal expectations, so the cleanup below runs even when they fail.
    EXPECT_EQ(shown(german.actions().value(0)->text()), QStringLiteral("Datei"));
    EXPECT_EQ(check(german), QStringList());
    // The translators belong to the application object and would otherwise affect later tests in
    // the same process. findChildren returns a separate list, so deleting entries does not disturb
    // the loop.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(locale);
}
