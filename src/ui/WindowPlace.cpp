#include "ui/WindowPlace.h"

#include "app/UserDefaults.h"
#include "ui/OnScreen.h"

#include <QEvent>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

// "x y width height" of the window's inside, unmaximised.
std::optional<QRect> parseRect(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    return rect;
}

} // namespace

WindowPlace::WindowPlace(QWidget* window, QString key)
    : QObject(window)
    , m_window(window)
    , m_key(std::move(key))
{
    window->installEventFilter(this);
}

bool WindowPlace::restore()
{
    const UserDefaults& defaults = UserDefaults::shared();
    const std::optional<QRect> stored = parseRect(defaults.string(m_key + QStringLiteral(".geometry")));
    if (!stored)
        return false;
    m_window->setGeometry(*stored);
    // The screen it was closed on may have shrunk or gone since.
    OnScreen::fit(m_window);
    // Maximised once on the screen, so the window manager keeps the normal
    // place for an unmaximise; one mapped maximised is placed anew.
    m_maximizeWhenShown = defaults.boolean(m_key + QStringLiteral(".maximized")).value_or(false);
    return true;
}

void WindowPlace::save() const
{
    const bool maximized = m_window->windowState() & Qt::WindowMaximized;
    const bool sized = m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // What unmaximising would give back; unknown for a window that was never unmaximised.
    const QRect normal = sized ? m_window->normalGeometry() : m_window->geometry();
    UserDefaults& defaults = UserDefaults::shared();
    if (normal.isValid()) {
        defaults.setValue(m_key + QStringLiteral(".geometry"),
            QStringLiteral("%1 %2 %3 %4").arg(normal.x()).arg(normal.y()).arg(normal.width()).arg(normal.height()));
    }
    defaults.setValue(m_key + QStringLiteral(".maximized"), maximized);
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
