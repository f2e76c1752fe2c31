#include "ui/WindowPlace.h"

#include "app/UserDefaults.h"
#include "ui/OnScreen.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

WindowPlace::WindowPlace(QWidget* window, QString key)
    : QObject(window)
    , m_window(window)
    , m_key(std::move(key))
{
    window->installEventFilter(this);
}

bool WindowPlace::restore()
{
    const QByteArray stored = UserDefaults::shared().value(m_key + QStringLiteral(".geometry")).toByteArray();
    if (stored.isEmpty() || !m_window->restoreGeometry(stored))
        return false;
    // Maximised once on the screen, so the window manager keeps the normal
    // place for an unmaximise; one mapped maximised is placed anew.
    m_maximizeWhenShown = m_window->windowState() & Qt::WindowMaximized;
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
    // Qt moves a window that would be lost back onto the screen; a part left
    // over the edge is fitted too.
    OnScreen::fit(m_window);
    return true;
}

void WindowPlace::save() const
{
    UserDefaults::shared().setValue(m_key + QStringLiteral(".geometry"), m_window->saveGeometry());
}

bool WindowPlace::eventFilter(QObject* watched, QEvent* event)
{
    if (m_maximizeWhenShown && watched == m_window && event->type() == QEvent::Show) {
        if (QWindow* handle = m_window->windowHandle())
            handle->installEventFilter(this);
    }
    if (m_maximizeWhenShown && watched == m_window->windowHandle() && event->type() == QEvent::Expose
        && m_window->windowHandle()->isExposed()) {
        m_maximizeWhenShown = false;
        watched->removeEventFilter(this);
        QTimer::singleShot(0, m_window, [window = m_window] { window->setWindowState(window->windowState() | Qt::WindowMaximized); });
    }
    // A window that was never shown has no place of its own to keep.
    if (watched == m_window && event->type() == QEvent::Close && m_window->isVisible())
        save();
    return QObject::eventFilter(watched, event);
}
