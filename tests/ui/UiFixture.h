/*
 * Shared base for UI tests: it puts a main window on the model that AppFixture prepares, and lets
 * a test change model state and then look at the dialog the window presents in response. The
 * helpers drive the model rather than click through the interface, then poll the window for up to
 * two seconds until it has caught up. The walks over windows build on those waits, opening,
 * inspecting and closing one model-driven dialog at a time. The free functions below read menus as
 * lists of strings and handle a popup while it is open.
 */
#pragma once

#include "app/AppFixture.h"
#include "app/UserDefaults.h"
#include "ui/AboutWindow.h"
#include "ui/EditorChooser.h"
#include "ui/LicenseWindow.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTest>
#include <QTimer>

// A model on a temporary store (see AppFixture) shown in a main window.
class UiFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The window receives a raw pointer to the model, so the base set-up has to come first.
        window = std::make_unique<MainWindow>(model.get());
        window->resize(1400, 860);
    }

    void TearDown() override
    {
        // Destroyed ahead of the base tear-down, so the window does not outlive the set-up it was
        // built on.
        window.reset();
        AppFixture::TearDown();
    }

    void showWindow()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        // A failed ASSERT leaves only this helper; the calling test carries on unless it checks
        // for fatal failures.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The sheet or alert open once the window has caught up with the model.
    QDialog* presented()
    {
        // The wait's result is dropped on purpose of the return value: after a timeout the caller
        // gets nullptr.
        waitUntil([&] { return window->presented() != nullptr; }, std::chrono::seconds(2));
        return window->presented();
    }

    bool nothingPresented()
    {
        return waitUntil([&] { return window->presented() == nullptr; }, std::chrono::seconds(2));
    }

    template <typename Dialog>
    Dialog* presentedAs()
    {
        // Gives nullptr both when nothing opened in time and when the open dialog is of another
        // type.
        return qobject_cast<Dialog*>(presented());
    }

    // A file of the test folder, shown in the local pane and selected there.
    QString selectLocalFile(const QString& name, const QByteArray& contents)
    {
        const QString path = dir.file(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        file.close();
        // Loaded only after the file is closed, so its contents are flushed and the listing can
        // include it; the selection follows once the load has finished.
        runTask(model->local()->load(dir.path()));
        model->setActiveSide(PaneSide::local);
        model->local()->setSelection({ path });
        return path;
    }

    // Runs `look` on a Settings window open at each tab in turn, with the tab's name.
    void eachSettingsTab(const std::function<void(SettingsWindow*, const QString&)>& look)
    {
        for (SettingsTab tab : { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }) {
            // The tab is set on the model before the window is built, and each tab gets a new
            // window that is destroyed at the end of its pass.
            model->setSettingsTab(tab);
            SettingsWindow settings(model.get(), {});
            settings.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
            look(&settings, QStringLiteral("settings ") + SettingsTabs::rawValue(tab));
        }
    }

    // Every sheet and alert the model opens, then every other window, each
    // shown in turn with its name while `look` runs: the walks that check
    // something of every window. Connects `site` on the way.
    void eachWindow(const Site& site, const std::function<void(QWidget*, const QString&)>& look)
    {
        // Runs one open, look, close cycle. Waiting for the window to be empty matters, because
        // otherwise the next cycle's presented() could return the previous sheet. EXPECT rather
        // than ASSERT lets the walk go on after a sheet that stays open. `look` receives nullptr
        // if no sheet appeared.
        auto sheet = [&](const QString& name, const std::function<void()>& open, const std::function<void()>& close) {
            open();
            look(presented(), name);
            close();
            EXPECT_TRUE(nothingPresented()) << name.toStdString();
        };
        sheet(QStringLiteral("new site"), [&] { model->setEditor(SiteEditorRequest::make(std::nullopt)); },
            [&] { model->setEditor(std::nullopt); });
        sheet(QStringLiteral("site editor"), [&] { model->setEditor(SiteEditorRequest::make(site.uid)); },
            [&] { model->setEditor(std::nullopt); });
        // The sheets from here on use the remote pane, so a connection is made unless the test
        // already has one.
        if (!model->server())
            connectTo(site, fixture::makeServer());
        sheet(QStringLiteral("properties"),
            [&] {
                model->setActiveSide(PaneSide::remote);
                model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
                model->showProperties();
            },
            [&] { model->setProperties(std::nullopt); });
        sheet(QStringLiteral("sync"),
            [&] { model->setSync(SyncRequest::make(site.uid, model->local()->path(), model->remote()->path())); },
            [&] { model->setSync(std::nullopt); });
        // The co_return makes this empty lambda a coroutine, as the confirmation's action must
        // return a task.
        auto nothing = []() -> QCoro::Task<void> { co_return; };
        sheet(QStringLiteral("confirmation"),
            [&] {
                model->setConfirmation(Confirmation::make(QStringLiteral("Delete “x”?"), QStringLiteral("Gone."),
                    QCoreApplication::translate("FileOperations", "Delete"), true, nothing));
            },
            [&] { model->setConfirmation(std::nullopt); });
        sheet(QStringLiteral("name request"),
            [&] {
                model->setNameRequest(NameRequest::make(QStringLiteral("New Folder"), QString(),
                    QCoreApplication::translate("FileOperations", "Create"), [](QString) -> QCoro::Task<void> { co_return; }));
            },
            [&] { model->setNameRequest(std::nullopt); });
        // Both questions are shown with `changed` false and then true, so `look` sees each name
        // twice.
        for (const bool changed : { false, true }) {
            sheet(QStringLiteral("host key"),
                [&] {
                    model->askTrust({ QStringLiteral("example.org"), 22, QStringLiteral("ssh-ed25519"),
                                        QStringLiteral("SHA256:abc"), changed },
                        [](bool) {});
                },
                [&] { model->answerTrust(false); });
            CertificateQuestion question { QStringLiteral("ftp.example.org"), 21, {}, {}, changed };
            question.certificate.subject = QStringLiteral("CN=ftp.example.org");
            question.certificate.fingerprint = QStringLiteral("AB:CD");
            sheet(QStringLiteral("certificate"), [&] { model->askCertificate(question, [](bool) {}); },
                [&] { model->answerCertificate(false); });
        }
        // Started detached because the question waits for its answer, which comes from the close
        // step after `look` has run. Awaiting it here would keep the walk from getting there.
        sheet(QStringLiteral("conflict"), [&] { startDetached(askConflict(model.get())); },
            [&] { model->answerConflict(ConflictAnswer::skip); });
        sheet(QStringLiteral("password"), [&] { startDetached(askPassword(model.get())); },
            [&] { model->answerPassword(std::nullopt); });
        sheet(QStringLiteral("error"), [&] { model->setErrorMessage(QStringLiteral("Denied.")); },
            [&] { model->setErrorMessage(std::nullopt); });
        sheet(QStringLiteral("notice"),
            [&] { model->setNotice(Notice::make(QStringLiteral("Kept"), QStringLiteral("In /tmp."), QStringLiteral("/tmp"))); },
            [&] { model->setNotice(std::nullopt); });
        sheet(QStringLiteral("editor failure"),
            [&] {
                model->setEditorFailure(EditorFailure::make(QCoreApplication::translate("EditCommands", "No Editor Started"),
                    QStringLiteral("No app."), [] {}));
            },
            [&] { model->setEditorFailure(std::nullopt); });

        eachSettingsTab(look);
        // This chooser, the file dialog and the about window are locals that stay open until the
        // walk returns, so later looks happen with the earlier windows still showing.
        EditorChooser chooser(window.get());
        chooser.show();
        look(&chooser, QStringLiteral("editor chooser"));
        QFileDialog files(window.get());
        // Makes Qt build the dialog from its own widgets, which `look` can inspect; a native
        // dialog would offer none. It has to be set before show().
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.show();
        look(&files, QStringLiteral("file dialog"));
        AboutWindow about(AboutWindow::Info {});
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        look(&about, QStringLiteral("about"));
        for (LicenseDocument document : { LicenseDocument::license, LicenseDocument::acknowledgements })
            look(about.openLicense(document), QStringLiteral("licence"));
    }

    static QCoro::Task<void> askConflict(AppModel* model)
    {
        co_await model->askConflict(QStringLiteral("a-rather-long-file-name-2026.tar.gz"));
    }

    static QCoro::Task<void> askPassword(AppModel* model)
    {
        PasswordQuestion question { QStringLiteral("backup@nas.example.org"),
            QCoreApplication::translate("Connections", "No password is saved for this site. Edit the site to add one.") };
        // The question lives in the coroutine's own frame until it is moved into the call.
        co_await model->askPassword(std::move(question));
    }

    std::unique_ptr<MainWindow> window;
};

namespace ui_test {

// The titles of a menu's items, separators as "-", disabled items marked "(off)".
inline QStringList layout(const QMenu* menu)
{
    QStringList rows;
    for (QAction* action : menu->actions()) {
        // Text is taken raw, mnemonic marks included: a disabled "&Paste" gives "&Paste (off)".
        if (action->isSeparator())
            rows.append(QStringLiteral("-"));
        else
            rows.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return rows;
}

// A title as a menu or button shows it: a single "&" marks the mnemonic and
// is not shown, "&&" shows one "&".
inline QString shown(const QString& title)
{
    QString text;
    for (qsizetype i = 0; i < title.size(); ++i) {
        // Skips the mark and appends the character after it without testing that one again, so
        // "&Save && Quit" becomes "Save & Quit". An "&" at the very end has nothing to mark and is
        // kept.
        if (title.at(i) == QLatin1Char('&') && i + 1 < title.size())
            ++i;
        text.append(title.at(i));
    }
    return text;
}

// The texts of a menu's items as the menu shows them.
inline QStringList shownTexts(const QMenu* menu)
{
    QStringList texts;
    // Separators are not singled out here, unlike in layout(): each adds its own text, so
    // positions match the menu's actions.
    for (const QAction* action : menu->actions())
        texts.append(shown(action->text()));
    return texts;
}

inline QAction* item(const QMenu* menu, const QString& title)
{
    // Compares the raw text, so `title` must include any "&". The first match wins, submenus are
    // not searched, and no match gives nullptr.
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Runs `inspect` on the popup menu that the next event opens, then closes it.
inline void whenMenuOpens(std::function<void(QMenu*)> inspect)
{
    // Call this before opening the menu: QMenu::exec() blocks its caller, but its nested event
    // loop still fires timers. The timer polls every 10 ms until the active popup is a QMenu,
    // passing over other kinds of popup.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Stopped before `inspect` runs, so that events processed in there cannot trigger a
            // second round. Deletion is deferred because the timer is still emitting the signal
            // that runs this lambda.
            timer->stop();
            timer->deleteLater();
            inspect(menu);
            // Closing the menu also ends a blocking exec(), letting the code that opened it
            // continue.
            menu->close();
        }
    });
    timer->start();
}

}
