#pragma once

#include <QWidget>

class ThemeStore;

// A small task-list window drawn in the current accent theme: a selected
// sidebar row, an accent-coloured count and tag, a button and a switch.
// Decorative: it takes no clicks and reads as one element.
class AccentPreview : public QWidget {
    Q_OBJECT
public:
    explicit AccentPreview(ThemeStore* store, QWidget* parent = nullptr);

    QSize sizeHint() const override { return { 460, 152 }; }
    QSize minimumSizeHint() const override { return { 340, 152 }; }

    // Where the selected sidebar row and the "Add Task" button are drawn.
    QRect selectedRowRect() const;
    QRect addTaskRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect sidebarRect() const;
    QRect contentRect() const;

    ThemeStore* m_store;
};
