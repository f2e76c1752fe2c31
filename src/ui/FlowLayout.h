#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>

// Places its children left to right at their size hints and starts a new row
// below when the next child would not fit. `spacing` is both the gap between
// neighbours and between rows. Its height depends on its width; its minimum
// width is that of the widest child, so a form holding it wraps the children
// instead of widening.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The rows for an available width: the size they take (the widest row, the
    // rows' heights with the gaps) and each child's top-left corner.
    struct Arrangement {
        QSize size;
        QList<QPoint> origins;
    };
    Arrangement arrange(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int spacing() const override { return m_spacing; }
    void setSpacing(int spacing) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> m_items;
    int m_spacing;
};
