/*
 * Filters the window's events and passes every one on to the base class. A show arms m_reopened
 * and the next activation disarms it, so later activations change nothing; both go through the
 * deferred clear().
 */
#include "ui/WindowHook.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

WindowHook::WindowHook(QWidget* window, QWidget* first)
    : QObject(window)
    , m_window(window)
    , m_first(first)
{
    window->installEventFilter(this);
}

bool WindowHook::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            m_reopened = true;
            clear();
            break;
        case QEvent::WindowActivate:
            if (m_reopened) {
                m_reopened = false;
                clear();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowHook::clear()
{
    // Later, so that whatever focuses a field on showing or activating has run.
    QTimer::singleShot(0, this, [this] {
        // The window may have been hidden again before the timer fires; the focus then stays
        // untouched.
        if (m_window->isVisible())
            (m_first ? m_first : m_window)->setFocus(Qt::OtherFocusReason);
    });
}
