#pragma once

#include <QSplitter>

#include <functional>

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

    // Part `part` of this two-part split keeps its size while the split is
    // resized, as a sidebar does: `size`, or the size the user last dragged it
    // to, remembered under the user default `key` when one is given. It gives
    // way only where the other part would fall below its minimum, and grows
    // back once there is room again.
    void keepSize(int part, int size, const QString& key = {});
    int keptSize() const { return m_keptSize; }
    // How much of the split's length (the argument) the other part claims
    // before the kept part keeps its size, where that is more than the other
    // part's minimum. `overUsersSize`: the claim holds against a size the user
    // dragged too, not only against the starting size. None drops the claim.
    void setOtherClaim(std::function<int(int length)> claim, bool overUsersSize);

protected:
    QSplitterHandle* createHandle() override;
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeGrips();
    void applyKeptSize();
    void userMoved();

    QList<QWidget*> m_grips;
    // While set, a new child is a grip, not a pane of the split.
    bool m_placing = false;
    int m_keptPart = -1;
    int m_keptSize = 0;
    QString m_keptKey;
    // The kept size is one the user dragged, now or in an earlier run.
    bool m_keptByUser = false;
    std::function<int(int)> m_otherClaim;
    bool m_claimOverUsersSize = false;
};
