#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

// Keeps a window whole on its screen: each time it is shown or resized, and
// once the window manager has framed it, a window taller or wider than the
// screen's free area gets smaller (the areas that fit their content give up
// height first and scroll), and one that sticks out moves inside. A maximised
// or full-screen window is left to the window manager. Main thread only.
class OnScreen : public QObject {
    Q_OBJECT
public:
    // Watches `window` and lives as long as it does.
    explicit OnScreen(QWidget* window);

    // Fits `window` to the free area of the screen it is on now.
    static void fit(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QTimer m_settle;
    bool m_fitting = false;
    bool m_framed = false;
};
