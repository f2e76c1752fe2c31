/*
 * Paints a miniature task window by hand, with no child widgets. Small rectangle helpers fix the
 * geometry, and paintEvent reads the theme from the store and the neutral colours from the palette
 * on every paint, so nothing is cached. The store's two signals only schedule a repaint. The
 * helpers and the painting share paddings and fonts, so a change to one has to be made in the
 * other. QRect's right() and bottom() name the last pixel inside, hence the many corrections by
 * one.
 */
#include "ui/AccentPreview.h"

#include "app/ThemeStore.h"
#include "ui/Appearance.h"
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int sidebarWidth = 128;
constexpr int rowHeight = 24;
// Adds up to 24, measured from the widget's top edge. The sidebar itself starts at 8, so
// selectedRowRect takes those 8 off again.
constexpr int rowsTop = 8 + 8 + 8; // inset, the three dots, the gap below them

// The floor of 6 points keeps small base fonts legible: 9 with a delta of -2 gives 7, and 7 gives
// 6. Without bold the base's weight is kept, not reset.
QFont scaled(const QFont& base, qreal delta, bool bold = false)
{
    QFont font = base;
    font.setPointSizeF(std::max(6.0, base.pointSizeF() + delta));
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}
}

AccentPreview::AccentPreview(ThemeStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("accentPreview"));
    setFixedHeight(152);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Preview of the accent color"));
    // Both signals can change the colours without a palette change, so each needs its own repaint.
    // The store is held as a raw pointer and read in each paint, so it must not be null and must
    // outlive this widget.
    connect(store, &ThemeStore::themeIDChanged, this, qOverload<>(&QWidget::update));
    connect(store, &ThemeStore::macIsMulticolorChanged, this, qOverload<>(&QWidget::update));
}

QRect AccentPreview::sidebarRect() const
{
    return QRect(8, 8, sidebarWidth, height() - 16);
}

QRect AccentPreview::contentRect() const
{
    // The sidebar covers x 8 to 135, then come 8 empty pixels and the divider at 144, so the
    // content area begins at 145. The inset of 12 moves the content's left edge to 157.
    const int left = 8 + sidebarWidth + 8 + 1;
    return QRect(left, 0, width() - left, height()).adjusted(12, 12, -12, -12);
}

QRect AccentPreview::selectedRowRect() const
{
    const QRect sidebar = sidebarRect();
    // Top edge at 8 + 24 - 8 = 24. The other rows are this one moved down, so the whole list
    // follows from here.
    return QRect(sidebar.left(), sidebar.top() + rowsTop - 8, sidebar.width(), rowHeight);
}

QRect AccentPreview::addTaskRect() const
{
    const QRect content = contentRect();
    // Must be the font the label is painted with, or the text would not fit the measured width.
    // The sum is padding 12, icon 14, gap 4, the text, padding 12.
    const QFontMetrics metrics(scaled(font(), -1, true));
    const int width = 12 + 14 + 4 + metrics.horizontalAdvance(tr("Add Task")) + 12;
    // The last pixel row of the button is that of the content: at a height of 152 the content ends
    // at 139, so the button runs from 116 to 139.
    return QRect(content.left(), content.bottom() - rowHeight + 1, width, rowHeight);
}

void AccentPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const Theme& theme = m_store->theme();
    const QColor systemAccent = Appearance::systemAccent();
    const QColor accent = theme.accent(systemAccent);
    // Three accent colours with separate uses: accent fills shapes, accentText is for text on the
    // window or a faint tint and depends on light or dark, and ink is for text and symbols on an
    // accent fill.
    const QColor accentText
        = theme.accentText(Appearance::isDark(pal) ? ColorAppearance::dark : ColorAppearance::light, systemAccent);
    const QColor ink = theme.onAccent();
    const QColor primary = pal.color(QPalette::WindowText);
    QColor secondary = primary;
    secondary.setAlphaF(0.55);
    const qreal dpr = devicePixelRatioF();

    // The window, clipped to its rounded outline.
    QPainterPath outline;
    // Half a pixel in, so that the one-pixel border drawn along this path at the end covers whole
    // pixels on the straight edges.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(rect(), pal.color(QPalette::Window));

    // Sidebar.
    const QRect sidebar = sidebarRect();
    // The sidebar has to stand out from the window colour either way, so it is made lighter in
    // dark mode and slightly darker in light mode.
    QColor sidebarFill = Appearance::isDark(pal) ? pal.color(QPalette::Window).lighter(130) : pal.color(QPalette::Window).darker(106);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sidebarFill);
    painter.drawRoundedRect(sidebar, 8, 8);
    QColor dot = primary;
    dot.setAlphaF(0.18);
    painter.setBrush(dot);
    // Dots 8 wide at a step of 12, so 4 pixels lie between them: their left edges are at 20, 32
    // and 44.
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QRectF(sidebar.left() + 4 + 8 + i * 12, sidebar.top() + 8 - 4, 8, 8));

    const QFont callout = scaled(font(), -1);
    painter.setFont(callout);
    struct Row {
        QString title;
        const char* symbol;
        bool selected;
    };
    const Row rows[] = { { tr("Inbox"), "tray", true }, { tr("Today"), "star", false }, { tr("Done"), "checkmark-circle", false } };
    for (int i = 0; i < 3; ++i) {
        // Rows are 24 high with gaps of 4, which puts their tops at 24, 52 and 80. The fill stays
        // 4 pixels clear of the sidebar's sides.
        const QRect row = selectedRowRect().translated(0, i * (rowHeight + 4)).adjusted(4, 0, -4, 0);
        const QColor text = rows[i].selected ? ink : primary;
        if (rows[i].selected) {
            painter.setBrush(accent);
            painter.drawRoundedRect(row, 8, 8);
        }
        painter.drawPixmap(QRect(row.left() + 8, row.center().y() - 7, 14, 14),
            Icons::pixmap(QString::fromLatin1(rows[i].symbol), text, 14, dpr));
        painter.setPen(text);
        painter.drawText(row.adjusted(8 + 14 + 6, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, rows[i].title);
        // Text needs a pen and fills must have none, or a selected row further down would get an
        // outline in the text colour.
        painter.setPen(Qt::NoPen);
    }

    // Divider.
    QColor line = primary;
    line.setAlphaF(0.12);
    painter.fillRect(QRect(sidebar.right() + 8 + 1, 0, 1, height()), line);

    // Content: header, two tasks, the bottom row.
    const QRect content = contentRect();
    const QFont headline = scaled(font(), 0, true);
    const QFont caption = scaled(font(), -2);
    const QFontMetrics headlineMetrics(headline);
    painter.setFont(headline);
    painter.setPen(primary);
    // Title and count share this one rectangle, aligned to opposite ends, so they stay on one line
    // at any width.
    const QRect header(content.left(), content.top(), content.width(), headlineMetrics.height());
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, tr("Inbox"));
    painter.setFont(caption);
    painter.setPen(accentText);
    painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, tr("1 left"));

    struct Task {
        QString title;
        bool done;
        QString tag;
    };
    const Task tasks[] = { { tr("Pick a color"), true, {} }, { tr("Ship the first build"), false, tr("Today") } };
    int y = header.bottom() + 8;
    const QFontMetrics calloutMetrics(callout);
    for (const Task& task : tasks) {
        // At least 16 high, so the mark of 14 fits even with a small font.
        const QRect row(content.left(), y, content.width(), std::max(16, calloutMetrics.height()));
        const QRect mark(row.left(), row.center().y() - 7, 14, 14);
        painter.drawPixmap(mark,
            task.done ? Icons::pixmap(QStringLiteral("checkmark-circle-fill"), accent, 14, dpr)
                      : Icons::pixmap(QStringLiteral("circle"), secondary, 14, dpr));
        QFont titleFont = callout;
        titleFont.setStrikeOut(task.done);
        painter.setFont(titleFont);
        painter.setPen(task.done ? secondary : primary);
        const int textLeft = mark.right() + 8;
        painter.drawText(QRect(textLeft, row.top(), row.width(), row.height()), Qt::AlignLeft | Qt::AlignVCenter, task.title);
        if (!task.tag.isEmpty()) {
            const QFont tagFont = scaled(caption, 0, true);
            const QFontMetrics tagMetrics(tagFont);
            // The tag follows the title's measured end, so the metrics must come from the very
            // font the title was drawn with.
            const int tagLeft = textLeft + QFontMetrics(titleFont).horizontalAdvance(task.title) + 8;
            // 8 pixels of padding at each end and 2 above and below, centred on the row; half the
            // height as corner radius makes it a pill.
            const QRect tag(tagLeft, row.center().y() - (tagMetrics.height() + 4) / 2,
                tagMetrics.horizontalAdvance(task.tag) + 16, tagMetrics.height() + 4);
            QColor tint = accent;
            tint.setAlphaF(0.15);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawRoundedRect(tag, tag.height() / 2.0, tag.height() / 2.0);
            painter.setFont(tagFont);
            painter.setPen(accentText);
            painter.drawText(tag, Qt::AlignCenter, task.tag);
        }
        // bottom() is the row's last pixel, so this step leaves 7 empty pixels between rows.
        y = row.bottom() + 8;
    }

    // Bottom row: the button, a caption and a switch.
    const QRect button = addTaskRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(button, button.height() / 2.0, button.height() / 2.0);
    painter.drawPixmap(QRect(button.left() + 12, button.center().y() - 7, 14, 14),
        Icons::pixmap(QStringLiteral("plus"), ink, 14, dpr));
    painter.setFont(scaled(font(), -1, true));
    painter.setPen(ink);
    // Skips the padding, icon and gap that addTaskRect counted, which leaves exactly the measured
    // text width.
    painter.drawText(button.adjusted(12 + 14 + 4, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, tr("Add Task"));

    // Its right edge is flush with the content's, and it is centred on the button's height.
    const QRect toggle(content.right() - 28 + 1, button.center().y() - 8, 28, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(toggle, 8, 8);
    // Shown switched on: the knob of 12 sits 2 pixels from the right end of the 16-high track, and
    // so 2 from its top and bottom.
    const QRectF knob(toggle.right() - 2 - 12 + 1, toggle.top() + 2, 12, 12);
    // A shadow of black at 20 percent (51 of 255), moved down by 0.75. It comes before the white
    // knob, so only a thin edge shows below it.
    painter.setBrush(QColor(0, 0, 0, 51));
    painter.drawEllipse(knob.translated(0, 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    painter.setFont(caption);
    painter.setPen(secondary);
    const int focusWidth = QFontMetrics(caption).horizontalAdvance(tr("Focus"));
    painter.drawText(QRect(toggle.left() - 8 - focusWidth, button.top(), focusWidth, button.height()),
        Qt::AlignRight | Qt::AlignVCenter, tr("Focus"));
    // Drops the clip before the border is drawn; with it, the outer half of the line would be cut
    // away.
    painter.restore();

    QColor border = primary;
    border.setAlphaF(0.16);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}
