#pragma once

#include <QSplitter>

// A split view whose divider is a thin line in the palette's text colour at
// low strength, as the window's columns, panes and trees use.
class Splitter : public QSplitter {
    Q_OBJECT
public:
    explicit Splitter(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    QSplitterHandle* createHandle() override;
};
