/*
 * Builds one tab per settings page and keeps the tab bar and the model's settingsTab in step. A
 * click on a tab writes the choice to the model, and the model's change signal comes back through
 * showTab(), which selects that tab and then lets fitToPage() show its content and hide the
 * others. The layout sizes the window from what is shown, so it follows the page. The pages, their
 * frames and the tabs are all found by int(tab), so the three share one order.
 */
#include "ui/SettingsWindow.h"

#include "app/AppModel.h"
#include "app/ThemeStore.h"
#include "ui/AppearanceSettings.h"
#include "ui/FitsContent.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/ServersSettings.h"
#include "ui/WindowHook.h"

#include <QKeyEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr int pageWidth = 520;
constexpr int tallestPage = 640;
// The order must match the numeric values of SettingsTab: tabs are built by walking this array,
// while page(), fits() and showTab() index with int(tab).
const SettingsTab allTabs[] = { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance };

QString symbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("gear");
    case SettingsTab::servers: return QStringLiteral("server");
    case SettingsTab::appearance: return QStringLiteral("palette");
    }
    return {};
}
}

SettingsWindow::SettingsWindow(AppModel* model, GeneralSettings::Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_tabs(new QTabWidget)
    , m_general(new GeneralSettings(model, std::move(hooks)))
    , m_appearance(new AppearanceSettings(&ThemeStore::shared()))
{
    setObjectName(QStringLiteral("settings"));
    // Named for the window, not for the tab it shows: the tab's name is on the tab.
    setWindowTitle(tr("Settings"));
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setDocumentMode(true);

    auto* servers = new ServersSettings(model);
    for (SettingsTab tab : allTabs) {
        QWidget* content = tab == SettingsTab::general ? static_cast<QWidget*>(m_general)
            : tab == SettingsTab::servers             ? servers
                                                      : static_cast<QWidget*>(m_appearance);
        // The same margin around every page.
        auto* padded = new QWidget;
        auto* padding = new QVBoxLayout(padded);
        padding->setContentsMargins(20, 20, 20, 20);
        padding->addWidget(content);
        FitsContent* fits = fitsContent(padded, tallestPage);
        fits->setFixedWidth(pageWidth);
        m_fits.append(fits);
        // The tab widget measures every page it holds: a page shows its
        // content only while it is the current one.
        auto* page = new QWidget;
        // The outer page stays in the tab widget with no margins of its own, so it asks for no
        // space while its frame is hidden.
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(fits);
        m_pages.append(page);
        m_tabs->addTab(page, Icons::symbol(symbol(tab)), title(tab));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    // The window takes the shown page's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    new WindowHook(this);
    new OnScreen(this);

    // Runs before currentChanged is connected: adding the first tab already selects it, and a live
    // connection would write that over the tab the model remembers.
    showTab();
    connect(model, &AppModel::settingsTabChanged, this, &SettingsWindow::showTab);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(std::size(allTabs)))
            m_model->setSettingsTab(allTabs[index]);
    });
}

QWidget* SettingsWindow::page(SettingsTab tab) const
{
    return m_pages.value(int(tab));
}

FitsContent* SettingsWindow::fits(SettingsTab tab) const
{
    return m_fits.value(int(tab));
}

QString SettingsWindow::title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return tr("General");
    case SettingsTab::servers: return tr("Servers");
    case SettingsTab::appearance: return tr("Appearance");
    }
    return {};
}

void SettingsWindow::showTab()
{
    const SettingsTab tab = m_model->settingsTab();
    {
        // Without the blocker, selecting the model's tab here would send currentChanged and write
        // the same value back to the model.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(int(tab));
    }
    fitToPage();
}

void SettingsWindow::fitToPage()
{
    // m_pages and m_fits are filled in the same loop, so index i names the same page in both.
    for (int i = 0; i < m_pages.size(); ++i)
        m_fits.at(i)->setVisible(m_pages.at(i) == m_tabs->currentWidget());
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape closes the window; with a modifier held it goes on to QWidget like other
    // keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
