#include "ui/OnScreen.h"

#include "ui/FitsContent.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

namespace {

// Below this a scrolling area shows too little to be of use.
constexpr int smallestScroller = 120;
// How long a framed window's place must stay put before it counts as the
// window manager's last word.
constexpr std::chrono::milliseconds settleTime(150);

QScreen* screenOf(const QWidget* window)
{
    if (QScreen* at = QGuiApplication::screenAt(window->frameGeometry().center()))
        return at;
    return window->screen();
}

} // namespace

OnScreen::OnScreen(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (!m_window->isVisible() || m_fitting)
            return;
        m_fitting = true;
        fit(m_window);
        m_fitting = false;
    });
    window->installEventFilter(this);
}

bool OnScreen::eventFilter(QObject* watched, QEvent* event)
{
    const bool shown = event->type() == QEvent::Show;
    // Only growing can take a whole window off the screen; a window manager
    // that shrinks one (unmaximising) reports passing places on the way.
    bool grown = false;
    if (event->type() == QEvent::Resize && m_window->isVisible()) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        grown = resize->size().width() > resize->oldSize().width() || resize->size().height() > resize->oldSize().height();
    }
    // The window manager's frame comes after the show and can push a window
    // that fitted without it off the screen; a later move is the user's own.
    // While it frames a window it may report passing places (the screen's
    // corner before its own placement): the fit waits until the moves stop.
    const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (watched == m_window && moved && m_window->isVisible()) {
        if (!m_framed && m_window->frameGeometry() != m_window->geometry()) {
            m_framed = true;
            m_settle.start();
        } else if (m_settle.isActive()) {
            m_settle.start();
        }
    }
    if (watched == m_window && (shown || grown) && !m_fitting) {
        m_fitting = true;
        fit(m_window);
        m_fitting = false;
    }
    return QObject::eventFilter(watched, event);
}

void OnScreen::fit(QWidget* window)
{
    // The window manager places these; resizing or moving one would unmaximise it.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Known once the window manager framed the window; none before.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const int frameWidth = frame.width() - inner.width();
    const int frameHeight = frame.height() - inner.height();
    const int roomWidth = area.width() - frameWidth;
    const int roomHeight = area.height() - frameHeight;

    int excess = window->height() - roomHeight;
    if (excess > 0) {
        for (FitsContent* fits : window->findChildren<FitsContent*>()) {
            if (excess <= 0)
                break;
            if (fits->window() != window || !fits->isVisibleTo(window))
                continue;
            const int given = std::min(excess, fits->height() - smallestScroller);
            if (given <= 0)
                continue;
            fits->setMax(fits->height() - given);
            excess -= given;
        }
        if (QLayout* layout = window->layout())
            layout->activate();
    }
    const int width = std::min(window->width(), std::max(roomWidth, window->minimumWidth()));
    const int height = std::min(window->height(), std::max(roomHeight, window->minimumHeight()));
    if (width != window->width() || height != window->height())
        window->resize(width, height);

    // Inside the area, the top-left corner first when it cannot all fit.
    const QSize whole = window->frameGeometry().size();
    QPoint corner = window->pos();
    corner.setX(std::max(area.left(), std::min(corner.x(), area.right() + 1 - whole.width())));
    corner.setY(std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - whole.height())));
    if (corner != window->pos())
        window->move(corner);
}
