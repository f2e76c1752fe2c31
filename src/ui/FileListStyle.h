#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <functional>

class QAbstractItemView;
class QPainter;
class QPalette;
class QRectF;
class QStyleOptionViewItem;

// The one row style of the queue list, the file table and the folder tree:
// font by "appearance.textSize", minimum row height and control size by
// "appearance.compactRows". Views follow a change of either at once.
namespace FileListStyle {

struct Style {
    QFont font;
    // The least row height; rows grow when the font needs more.
    int minimumRowHeight = 24;
    bool smallControls = false;

    // The height a row of this style takes: the minimum, or the font's line
    // with a little air when that is taller.
    int rowHeight() const;
    int iconSize() const;
};

// "small" the callout font, "medium" the body font, "large" the title-3 font;
// any other text the body font. 18 points when compact, else 24.
Style make(const QString& textSize, bool compact, const QFont& body);
// The style of the current settings.
Style current(const QFont& body);

// Calls `apply` now and after every change of the two settings, for as long
// as `owner` lives.
void follow(QObject* owner, std::function<void()> apply);

// A selected row of a list that paints its own rows: the highlight under the
// highlighted text while the window is active; otherwise a light tint under
// the normal text, which stays readable.
QColor selectionFill(const QPalette& palette, bool windowActive);

// The keyboard focus on a list that paints its own rows: a ring around the
// current row's pill while the list holds the focus, in the selection's ink
// on a selected row and in `accent` elsewhere.
void paintFocusRing(QPainter* painter, const QRectF& pill, const QStyleOptionViewItem& option, const QColor& accent);

}
