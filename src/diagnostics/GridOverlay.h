#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QWidget>

class GridProbes;

// The design grid: an 8-pixel grid and the registered layout regions drawn
// over the whole main window. It takes no mouse events, so clicks reach the
// views beneath. Main thread only.
class GridOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers `window` and follows its size; draws what `registry` holds.
    explicit GridOverlay(QWidget* window, GridProbes* registry);

    // APP_GRID is exactly "1"; read once, at first use.
    static bool enabled();
    static bool enabledIn(const QProcessEnvironment& environment);
    // Lays an overlay over the window when enabled; none otherwise.
    static GridOverlay* install(QWidget* window);

    // Where the grid's strips start along an extent: every multiple of 8 up
    // to and including the extent.
    static QList<double> gridLines(double extent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    GridProbes* m_registry;
};
