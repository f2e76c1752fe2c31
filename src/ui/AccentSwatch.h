#pragma once

#include "app/Theme.h"

#include <QAbstractButton>

// One accent theme as a 16-pixel dot: the theme's base colour (a colour wheel
// for the system theme), a small centre dot while selected. Only the circle
// takes clicks.
class AccentSwatch : public QAbstractButton {
    Q_OBJECT
public:
    explicit AccentSwatch(const Theme& theme, QWidget* parent = nullptr);

    const Theme& theme() const { return m_theme; }
    // Selected is checked, so assistive technology reads it.
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

    QSize sizeHint() const override { return { 16, 16 }; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    Theme m_theme;
};
