#pragma once

#include "app/AppFixture.h"
#include "app/UserDefaults.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

// A model on a temporary store (see AppFixture) shown in a main window.
class UiFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        window = std::make_unique<MainWindow>(model.get());
        window->resize(1400, 860);
    }

    void TearDown() override
    {
        window.reset();
        AppFixture::TearDown();
    }

    void showWindow()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The sheet or alert open once the window has caught up with the model.
    QDialog* presented()
    {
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
        runTask(model->local()->load(dir.path()));
        model->setActiveSide(PaneSide::local);
        model->local()->setSelection({ path });
        return path;
    }

    // Runs `look` on a Settings window open at each tab in turn, with the tab's name.
    void eachSettingsTab(const std::function<void(SettingsWindow*, const QString&)>& look)
    {
        for (SettingsTab tab : { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }) {
            model->setSettingsTab(tab);
            SettingsWindow settings(model.get(), {});
            settings.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
            look(&settings, QStringLiteral("settings ") + SettingsTabs::rawValue(tab));
        }
    }

    std::unique_ptr<MainWindow> window;
};

namespace ui_test {

// The titles of a menu's items, separators as "-", disabled items marked "(off)".
inline QStringList layout(const QMenu* menu)
{
    QStringList rows;
    for (QAction* action : menu->actions()) {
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
    for (const QAction* action : menu->actions())
        texts.append(shown(action->text()));
    return texts;
}

inline QAction* item(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Runs `inspect` on the popup menu that the next event opens, then closes it.
inline void whenMenuOpens(std::function<void(QMenu*)> inspect)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            timer->stop();
            timer->deleteLater();
            inspect(menu);
            menu->close();
        }
    });
    timer->start();
}

}
