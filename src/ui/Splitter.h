#pragma once

#include <QSplitter>

// A split view whose divider is a thin line in the palette's text colour at
// low strength, as the window's columns, panes and trees use. The line is one
// pixel wide but can be grabbed a few pixels to either side of it.
class Splitter : public QSplitter {
    Q_OBJECT
public:
    explicit Splitter(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Moves divider `index` towards `position` (in this widget's coordinates),
    // as dragging its handle does.
    void dragDivider(int position, int index);

protected:
    QSplitterHandle* createHandle() override;
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeGrips();

    QList<QWidget*> m_grips;
    // While set, a new child is a grip, not a pane of the split.
    bool m_placing = false;
};
