#include "ui/AppWindows.h"

#include "ui/SettingsWindow.h"

AppWindows::AppWindows(AppModel* model, QWidget* owner, Setup setup)
    : QObject(owner)
    , m_model(model)
    , m_owner(owner)
    , m_setup(std::move(setup))
{
}

namespace {
// A new window opens over the middle of the main window.
template <typename Window>
Window* present(Window* window, QWidget* owner)
{
    if (!window->isVisible() && !window->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        window->adjustSize();
        window->move(owner->frameGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
}

SettingsWindow* AppWindows::showSettings()
{
    if (!m_settings)
        m_settings = new SettingsWindow(m_model, m_setup.general, m_owner);
    return present(m_settings.data(), m_owner);
}

AboutWindow* AppWindows::showAbout()
{
    if (!m_about)
        m_about = new AboutWindow(m_setup.about, m_owner);
    return present(m_about.data(), m_owner);
}
