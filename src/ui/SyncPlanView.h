#pragma once

#include <QListView>

class SyncPlanModel;

// The rows of a plan in one list: bold group headers, and per action a tick,
// its path (shortened in the middle), what to decide it by ("Both changed",
// "Newer on the server") and its size. A click on an action row, or Space on the current one, flips its tick.
class SyncPlanView : public QListView {
    Q_OBJECT
public:
    explicit SyncPlanView(SyncPlanModel* model, QWidget* parent = nullptr);

    SyncPlanModel* planModel() const { return m_model; }
    // The height of one row (headers and actions alike).
    int rowHeight() const;
    // Rows shown without scrolling at most; a longer plan scrolls.
    static constexpr int visibleRows = 12;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Where an action row's tick box is drawn.
    static QRect boxRect(const QRect& row, const QWidget* widget);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void toggle(const QModelIndex& index);
    void fitHeight();

    SyncPlanModel* m_model;
};
