/*
 * Tests the settings window against the places its choices go to: the stored settings, the model,
 * the transfer queue and the palette of the open windows. Tests open it through open(), which
 * replaces an earlier window, so a second call stands for a later visit or a new launch. Choices
 * are made on the widgets and read back through a fresh QSettings, which shows what was stored and
 * not just what the page displays. Tests that depend on installed applications bring their own
 * desktop tree and run in a fresh process.
 */
#include "ui/SettingsWindow.h"

#include "Contrast.h"
#include "UiFixture.h"
#include "app/AppLanguage.h"
#include "app/DesktopTree.h"
#include "app/ThemeStore.h"
#include "kit/EditorChoice.h"
#include "ui/AboutWindow.h"
#include "ui/Appearance.h"
#include "ui/AppearanceSettings.h"
#include "ui/EditorChooser.h"
#include "ui/FitsContent.h"
#include "ui/GeneralSettings.h"
#include "ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include <thread>

namespace {

class SettingsWindowTest : public UiFixture {
protected:
    void TearDown() override
    {
        // The window works on the model, so it is destroyed before the base class cleans up.
        settings.reset();
        UiFixture::TearDown();
    }

    // The new window is built before the old one is destroyed, so for a moment both exist on the
    // same model. The fixture owns the window; the returned pointer is good until the next open()
    // or TearDown.
    SettingsWindow* open(GeneralSettings::Hooks hooks = {})
    {
        settings = std::make_unique<SettingsWindow>(model.get(), std::move(hooks));
        settings->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(settings.get()));
        return settings.get();
    }

    void pickLanguage(const QString& raw)
    {
        QComboBox* picker = settings->general()->languagePicker();
        // Languages are found by their stored form, such as "de" or "system", which the picker
        // keeps as item data, and not by the text it shows.
        const int index = picker->findData(raw);
        picker->setCurrentIndex(index);
        // Qt sends activated only for a choice made by the user and not for setCurrentIndex, so it
        // is sent by hand here.
        Q_EMIT picker->activated(index);
    }

    // The window's height once the shown page has been measured.
    int settledHeight()
    {
        // The height counts as settled when two rounds in a row read the same. No window is -1
        // high, so the first round cannot match and events are handled at least twice.
        int last = -1;
        waitUntil([&] {
            QCoreApplication::processEvents();
            const int now = settings->height();
            const bool same = now == last;
            last = now;
            return same;
        });
        return settings->height();
    }

    std::unique_ptr<SettingsWindow> settings;
};

TEST_F(SettingsWindowTest, ShowsTheModelsTabAndSavesEveryChoice)
{
    // Set before the window exists, so the window has to take up the model's tab while it is being
    // built.
    model->setSettingsTab(SettingsTab::servers);
    open();
    QTabWidget* tabs = settings->tabs();
    // The enum's values serve as tab indexes, so the tabs have to stay in the order of the enum.
    EXPECT_EQ(tabs->currentIndex(), int(SettingsTab::servers));
    EXPECT_EQ(settings->windowTitle(), "Settings");
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(2), "Appearance");

    // A click on a tab is the model's tab, stored at once.
    tabs->tabBar()->setCurrentIndex(int(SettingsTab::appearance));
    EXPECT_EQ(model->settingsTab(), SettingsTab::appearance);
    // The setting holds the tab's name and not its index.
    EXPECT_EQ(QSettings().value("settings.tab").toString(), "appearance");
    EXPECT_EQ(settings->windowTitle(), "Settings");

    // Set elsewhere (the screenshot mode): the window follows.
    model->setSettingsTab(SettingsTab::general);
    EXPECT_EQ(tabs->currentIndex(), int(SettingsTab::general));
    EXPECT_EQ(settings->windowTitle(), "Settings");

    // A new window opens where the last one was left.
    model->setSettingsTab(SettingsTab::appearance);
    open();
    EXPECT_EQ(settings->tabs()->currentIndex(), int(SettingsTab::appearance));
}

TEST_F(SettingsWindowTest, TheWindowIsAsTallAsTheShownPage)
{
    open();
    std::map<SettingsTab, int> heights;
    for (SettingsTab tab : { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }) {
        // The model switches the page, and the height is read only after it has settled, since the
        // layout may need later turns of the event loop.
        model->setSettingsTab(tab);
        heights[tab] = settledHeight();
        FitsContent* fits = settings->fits(tab);
        EXPECT_EQ(fits->width(), 520);
        // Nothing to scroll, nothing cut off.
        EXPECT_EQ(fits->viewport()->height(), fits->widget()->height()) << int(tab);
        EXPECT_LE(fits->height(), 640);
    }
    // The two heights have to differ, or the return to the short page below would not show that
    // the window shrinks.
    EXPECT_LT(heights[SettingsTab::general], heights[SettingsTab::appearance]);
    // Back to the short page: the window shrinks again.
    model->setSettingsTab(SettingsTab::general);
    EXPECT_EQ(settledHeight(), heights[SettingsTab::general]);
}

TEST_F(SettingsWindowTest, RestartRowShowsWhileThePickDiffersFromTheLaunchLanguage)
{
    QStringList calls;
    QString program;
    QStringList arguments;
    // The hooks write down the calls instead of starting a program or quitting, which would end
    // the test itself. They refer to the locals above; the second open() below drops the window
    // that was given them.
    open({ [&](const QString& p, const QStringList& a) {
              program = p;
              arguments = a;
              calls.append(QStringLiteral("relaunch"));
          },
        [&] { calls.append(QStringLiteral("quit")); } });
    GeneralSettings* page = settings->general();
    // The launch language belongs to the page and does not change with the picks below, each of
    // which is compared with it.
    EXPECT_EQ(page->launchLanguage(), AppLanguage::system);
    EXPECT_EQ(page->languagePicker()->currentText(), "System");
    EXPECT_EQ(page->languagePicker()->itemText(1), "Deutsch");
    EXPECT_EQ(page->languagePicker()->itemText(2), "English");
    EXPECT_FALSE(page->restartRow()->isVisibleTo(page));

    pickLanguage(QStringLiteral("de"));
    EXPECT_TRUE(page->restartRow()->isVisibleTo(page));
    EXPECT_EQ(QSettings().value("AppleLanguages").toStringList(), QStringList { "de" });

    // Back at the launch language the row goes away again. Picking the system language removes the
    // stored key instead of writing a value.
    pickLanguage(QStringLiteral("system"));
    EXPECT_FALSE(page->restartRow()->isVisibleTo(page));
    EXPECT_FALSE(QSettings().contains("AppleLanguages"));

    pickLanguage(QStringLiteral("en"));
    QTest::mouseClick(page->restartButton(), Qt::LeftButton);
    // The order counts: the new process is started before this one is told to quit.
    EXPECT_EQ(calls, (QStringList { "relaunch", "quit" }));
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    // The first argument is the program itself, which is passed separately, so it is left out
    // here.
    EXPECT_EQ(arguments, QCoreApplication::arguments().mid(1));

    // Launched with English: the page starts there, without the row.
    open();
    // English needed a restart a moment ago. The new page takes the stored pick as its launch
    // language, so the same choice now needs none.
    EXPECT_EQ(settings->general()->launchLanguage(), AppLanguage::en);
    EXPECT_EQ(settings->general()->languagePicker()->currentData().toString(), "en");
    EXPECT_FALSE(settings->general()->restartRow()->isVisibleTo(settings->general()));
}

TEST_F(SettingsWindowTest, StepperPushesTheNewLimitIntoTheQueue)
{
    TransferQueue* queue = model->queue();
    // Counts anew on every call, so it can be used as a condition to wait for.
    auto running = [queue] {
        return std::count_if(queue->records().begin(), queue->records().end(),
            [](const TransferRecord& r) { return r.state == TransferRecord::State::running; });
    };
    const TransferRunner holding = [](const TransferJob&, TransferProgress&, std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throw CancellationError();
    };
    // Five jobs are queued, one more than the limit of 4 set below, so the limit decides how many
    // run and not the number of jobs.
    TransferJob job;
    job.source = QStringLiteral("/data/a");
    job.destination = QStringLiteral("/srv/a");
    for (int i = 0; i < 5; ++i)
        queue->enqueue(job, holding);
    // Two jobs run before the window is opened, the same number the stepper then starts with.
    ASSERT_TRUE(waitUntil([&] { return running() == 2; }));

    open();
    QSpinBox* stepper = settings->general()->parallelStepper();
    EXPECT_EQ(stepper->value(), 2);
    EXPECT_EQ(stepper->minimum(), 1);
    EXPECT_EQ(stepper->maximum(), 8);

    // One step has three effects: the number is stored, the queue gets it as its limit, and two
    // more of the waiting jobs start.
    stepper->setValue(4);
    EXPECT_EQ(QSettings().value("parallelTransfers").toInt(), 4);
    EXPECT_EQ(queue->maxParallel(), 4);
    EXPECT_TRUE(waitUntil([&] { return running() == 4; }));

    // Lowering the limit stops nothing that runs.
    stepper->setValue(1);
    EXPECT_EQ(queue->maxParallel(), 1);
    // There is no event to wait for when nothing should happen, so the queue is given 50
    // milliseconds in which a job could still stop.
    QTest::qWait(50);
    EXPECT_EQ(running(), 4);

    // Changed elsewhere: the stepper follows without writing back.
    UserDefaults::shared().setValue(QStringLiteral("parallelTransfers"), 6);
    // The stepper takes over the 6, but the queue keeps the 1 it got last: a value that comes from
    // the settings is shown and not passed on.
    EXPECT_EQ(stepper->value(), 6);
    EXPECT_EQ(queue->maxParallel(), 1);

    // These jobs end only through their stop token, so they are cancelled before the fixture goes
    // away.
    for (const TransferRecord& r : queue->records())
        queue->cancel(r.id);
}

// The desktop's applications come from a tree of our own; GIO reads it once
// per process, so each case runs in a fresh one.
TEST_F(SettingsWindowTest, EditorRowNamesTheChosenAppAndResetForgetsIt)
{
    DesktopTree tree;
    const QString icon = tree.root() + QStringLiteral("/zed.svg");
    // Copied out of the program's resources, so that the Icon line below names a real file.
    QFile::copy(QStringLiteral(":/app/velmora.svg"), icon);
    const QString text = QStringLiteral("MimeType=text/plain;\n");
    // The entries run sh because it can be found on the system, which makes them count as
    // installed. The one called Gone names a program that does not exist and is left out of the
    // list for that reason.
    tree.add(QStringLiteral("zed.desktop"), QStringLiteral("Name=Zed Editor\nExec=sh %f\nIcon=%1\n").arg(icon) + text);
    tree.add(QStringLiteral("alpha.desktop"), QStringLiteral("Name=alpha Notes\nExec=sh %f\n") + text);
    tree.add(QStringLiteral("beta.desktop"), QStringLiteral("Name=beta Pad\nExec=sh %f\n") + text);
    tree.add(QStringLiteral("quiet.desktop"), QStringLiteral("Name=Quiet\nExec=sh %f\nNoDisplay=true\n") + text);
    tree.add(QStringLiteral("gone.desktop"), QStringLiteral("Name=Gone\nExec=/nonexistent/ed %f\n") + text);
    // No editors: a shell, an image tool, an FTP client.
    tree.add(QStringLiteral("shell.desktop"), QStringLiteral("Name=A Shell\nExec=sh\nTerminal=true\n"));
    tree.add(QStringLiteral("paint.desktop"), QStringLiteral("Name=A Paint Tool\nExec=sh %f\nMimeType=image/png;\n"));
    tree.add(QStringLiteral("ftp.desktop"), QStringLiteral("Name=An FTP Client\nExec=sh %u\nMimeType=x-scheme-handler/ftp;\n"));
    // Being the default is what puts Zed Editor first; by name it would come last of the three.
    tree.setDefault(QStringLiteral("text/plain"), QStringLiteral("zed.desktop"));
    // Everything below runs only where this returns true, in a process that had the tree's
    // environment from its start.
    if (!runInFreshProcess(tree.environment()))
        return;

    open();
    GeneralSettings* page = settings->general();
    EXPECT_EQ(page->editorName()->text(), "System default app");
    EXPECT_FALSE(page->editorIcon()->isVisibleTo(page));
    EXPECT_FALSE(page->resetButton()->isEnabled());

    // Opens the dialog and finds it among the page's children. The click returns while the dialog
    // is still open, so the test can go on to use it.
    auto chooser = [&] {
        QTest::mouseClick(page->chooseButton(), Qt::LeftButton);
        return page->findChild<EditorChooser*>();
    };
    EditorChooser* dialog = chooser();
    ASSERT_TRUE(dialog);
    QStringList listed;
    for (int row = 0; row < dialog->list()->count(); ++row)
        listed.append(dialog->list()->item(row)->text());
    // What takes plain text, the default for it first, the rest by name;
    // hidden and uninstalled entries are not offered.
    EXPECT_EQ(listed, (QStringList { "Zed Editor", "alpha Notes", "beta Pad" }));
    // No row is chosen at first, so there is nothing to confirm until one is set.
    EXPECT_FALSE(dialog->chooseButton()->isEnabled());
    dialog->list()->setCurrentRow(0);
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    // The id of the desktop entry is stored; the page looks up the name and icon for it.
    EXPECT_EQ(QSettings().value("externalEditor").toString(), "zed.desktop");
    EXPECT_EQ(page->editorName()->text(), "Zed Editor");
    EXPECT_TRUE(page->editorIcon()->isVisibleTo(page));
    EXPECT_TRUE(page->resetButton()->isEnabled());

    // Cancelled: the earlier choice stays.
    dialog = chooser();
    ASSERT_TRUE(dialog);
    dialog->list()->setCurrentRow(1);
    dialog->reject();
    EXPECT_EQ(QSettings().value("externalEditor").toString(), "zed.desktop");

    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    // A reset keeps the key in the settings instead of removing it, and the page still goes back
    // to naming the system default.
    EXPECT_TRUE(QSettings().contains("externalEditor"));
    EXPECT_EQ(QSettings().value("externalEditor").toString(), "");
    EXPECT_EQ(page->editorName()->text(), "System default app");
    EXPECT_FALSE(page->editorIcon()->isVisibleTo(page));
    EXPECT_FALSE(page->resetButton()->isEnabled());
}

TEST_F(SettingsWindowTest, WithNothingChosenTheRowNamesTheDefaultEditor)
{
    DesktopTree tree;
    // The entry is filed under the default editor's own id and lists no file types, so it has to
    // be found by that id.
    tree.add(QString::fromLatin1(EditorChoice::defaultEditorBundleID), QStringLiteral("Name=Text Editor\nExec=sh %f\n"));
    if (!runInFreshProcess(tree.environment()))
        return;

    // The tree has no entry with this id, so the row cannot name the stored choice and falls back
    // to the default editor.
    UserDefaults::shared().setValue(QStringLiteral("externalEditor"), QStringLiteral("missing.desktop"));
    open();
    EXPECT_EQ(settings->general()->editorName()->text(), "Text Editor");
    // Something is stored, even though it is not installed.
    EXPECT_TRUE(settings->general()->resetButton()->isEnabled());
}

TEST_F(SettingsWindowTest, DarkAndSystemReachEveryWindow)
{
    Appearance::start();
    // Something in every part of the window: a connected site, a failed
    // transfer, the remote pane's title.
    connectTo(addSite(QStringLiteral("Production")), fixture::makeServer());
    TransferJob job;
    job.source = QStringLiteral("/data/a");
    job.destination = QStringLiteral("/srv/a");
    model->queue()->enqueue(job, [](const TransferJob&, TransferProgress&, std::stop_token) {
        throw FileSystemError(QStringLiteral("Permission denied"));
    });
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    showWindow();
    open();
    AboutWindow about(AboutWindow::Info {});
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    LicenseWindow* license = about.openLicense(LicenseDocument::license);
    // All four windows are open before the switch, so they have to change while they are on screen
    // and not just start out dark.
    const QList<QWidget*> windows { window.get(), settings.get(), &about, license };
    // The offscreen desktop is light, so System is light.
    ASSERT_FALSE(Appearance::isDark(Appearance::desktopPalette()));

    model->setSettingsTab(SettingsTab::appearance);
    SegmentedControl* mode = settings->appearance()->modePicker();
    QTest::mouseClick(mode->segment(QStringLiteral("dark")), Qt::LeftButton);
    EXPECT_EQ(QSettings().value("appearance.mode").toString(), "dark");
    // Open widgets hear of the new palette on the next turn of the event loop.
    QCoreApplication::processEvents();
    for (QWidget* w : windows) {
        EXPECT_TRUE(Appearance::isDark(w->palette())) << w->objectName().toStdString();
        // Another dark palette would pass the check above, so the base colour is compared with the
        // app's own as well.
        EXPECT_EQ(w->palette().color(QPalette::Base), Appearance::darkPalette().color(QPalette::Base));
        // Colours chosen before the switch follow it: every text still reads.
        for (const QLabel* label : w->findChildren<QLabel*>()) {
            // Labels that are hidden or empty draw no text, so there is nothing to read on them.
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            const auto [ink, ground] = ui_test::inkAndGround(label);
            // The text colour and the ground behind it need a contrast of at least 3. A label that
            // kept its dark ink from the light palette would fall short on the dark ground.
            EXPECT_GE(ui_test::contrast(ink, ground), 3.0) << label->text().toStdString() << " " << ink.name().toStdString()
                                                           << " on " << ground.name().toStdString();
        }
    }

    // The desktop was found to be light above, so following the system has to turn all four
    // windows light again.
    QTest::mouseClick(mode->segment(QStringLiteral("system")), Qt::LeftButton);
    EXPECT_EQ(QSettings().value("appearance.mode").toString(), "system");
    QCoreApplication::processEvents();
    for (QWidget* w : windows)
        EXPECT_FALSE(Appearance::isDark(w->palette())) << w->objectName().toStdString();
}

} // namespace
