#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Reopens a window at the size, position and maximised state it was last
// closed in (QWidget::saveGeometry), kept under the user default
// "<key>.geometry". Main thread only.
class WindowPlace : public QObject {
    Q_OBJECT
public:
    // Saves the place of `window` each time it closes; lives as long as it does.
    WindowPlace(QWidget* window, QString key);

    // Before the window is shown: puts it where it was closed last, fitted to
    // the screen it lands on. False, with nothing changed, when no place is stored.
    bool restore();
    void save() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QString m_key;
    bool m_maximizeWhenShown = false;
};
