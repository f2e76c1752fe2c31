#pragma once

#include <QScrollArea>

// A frameless scroll area exactly as tall as the widget it holds, up to a cap:
// a sheet or settings page shrinks to what it shows and scrolls only once its
// content is taller than the cap. The height follows the content whenever its
// layout changes; a content whose height depends on its width (wrapping text,
// a flow of chips) is measured at the width it is shown at.
class FitsContent : public QScrollArea {
    Q_OBJECT
public:
    FitsContent(QWidget* content, int max, QWidget* parent = nullptr);

    int max() const { return m_max; }
    // A lower cap when the window must fit a small screen.
    void setMax(int max);
    // When on, a change of height also resizes the window holding this area to
    // its layout's height at the window's width (for windows that size
    // themselves to their content, such as sheets).
    void setResizesWindow(bool on) { m_resizesWindow = on; }
    // Sizes the window to its layout's height at its width now, for example
    // before it is first shown.
    void fitWindow();
    // The content's height when shown `width` pixels wide (scroll bar excluded).
    int contentHeight(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The height this area asks for changed; a window that sizes itself to its
    // content adjusts on it.
    void heightChanged(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    int m_max;
    int m_lastHeight = -1;
    bool m_resizesWindow = false;
    bool m_fitPending = false;
    bool m_followPending = false;
};

// Wraps `content` in a FitsContent of at most `max` pixels.
FitsContent* fitsContent(QWidget* content, int max);

// Fixes `window` at `width`, or wider where its layout needs more (larger
// fonts, longer translations), so nothing in it is cut. Call once the layout
// holds every part.
void fixWidthAtLeast(QWidget* window, int width);
