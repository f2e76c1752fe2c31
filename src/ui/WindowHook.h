#pragma once

#include <QObject>

class QWidget;

// Opens a window or sheet with no field focused, or with the one given focused:
// on the event-loop turn after each show, and after the first activation that
// follows it, the window itself (or that field) takes the keyboard focus. X11 activates a window after mapping it, and Qt
// then focuses the first field; with the focus on the window, no text is
// selected and Return and Escape still reach the dialog. An activation without
// a hide in between (switching windows) leaves the focus where the user put it.
// Main thread only.
class WindowHook : public QObject {
    Q_OBJECT
public:
    // Watches `window` and lives as long as it does.
    explicit WindowHook(QWidget* window, QWidget* first = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clear();

    QWidget* m_window;
    QWidget* m_first;
    // Shown, and not yet activated since.
    bool m_reopened = false;
};
