/*
 * Turns the store's sites, folders and tags into one flat list of rows, paints them, and sends
 * clicks, keys, menus and drops on as requests to the app model. The handlers don't edit rows: a
 * change signal from the store or app model schedules a rebuild, which replaces all rows and then
 * announces it, so that the list can find its selection again and the sidebar can show or hide its
 * empty state. The selected site lives in the app model and is mirrored in the view, with a flag
 * to stop the two from echoing each other. Rows are looked up by kind and uid, because an index
 * doesn't outlive a rebuild.
 */
#include "ui/SiteSidebar.h"

#include "app/AppModel.h"
#include "kit/ObjectStore.h"
#include "kit/SiteFilter.h"
#include "ui/Accent.h"
#include "ui/DragStrings.h"
#include "ui/EmptyState.h"
#include "ui/FileListStyle.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Mnemonics.h"
#include "ui/Shortcuts.h"
#include "ui/TagDot.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Kind = SiteSidebarModel::Kind;

// Marks a dragged string as a site. dragString() writes it, and holdsSite() and drop() look for
// it, so text dragged from elsewhere is not taken for a site.
const QString sitePrefix = QStringLiteral("velmora-site:");
// Row geometry in logical pixels. The rounded fill begins 8 from the row's edge and the content at
// 14, so content sits 6 inside the fill; a site within a folder begins at 14 + 18 = 32.
constexpr int inset = 8;
constexpr int leading = 14;
constexpr int folderIndent = 18;

// Derived from the application font on each call. sizeHint() and paint() must both measure with
// it, or the second line of a site row would no longer fit the height reserved for it.
QFont captionFont()
{
    return Fonts::caption(QApplication::font());
}

// Paints the rows entirely by itself, without the base class, so selection, hover, focus and drop
// marks have to be drawn here. The heights in sizeHint() and the offsets in paint() belong
// together and must change together.
class SidebarDelegate : public QStyledItemDelegate {
public:
    SidebarDelegate(QListView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    // The folder row under a drag, set through SiteList::setDropTarget(). Being persistent, it
    // turns invalid when a rebuild clears the rows, so the highlight can't land on another row
    // that took the same position.
    QPersistentModelIndex dropTarget;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics body(option.font);
        switch (SiteSidebarModel::kind(index)) {
        case Kind::section:
            // The heading is drawn 4 above the row's bottom, so of these 14 extra pixels 10 are
            // left above it as a gap from the rows before.
            return QSize(option.rect.width(), QFontMetrics(captionFont()).height() + 14);
        case Kind::site:
            // Two lines of text and 10 spare pixels; paint() centres the block, which leaves 5
            // above and 5 below.
            return QSize(option.rect.width(), body.height() + QFontMetrics(captionFont()).height() + 10);
        default:
            // At least 26, so the 16 pixel icon keeps room around it with a small font: a body
            // height of 15 gives 25 and is raised to 26, while 18 gives 28.
            return QSize(option.rect.width(), std::max(26, body.height() + 10));
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view paints its rows with one painter, so pen, brush, font and render hint must be
        // put back by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette& palette = option.palette;
        const QRect row = option.rect;
        const qreal ratio = painter->device()->devicePixelRatioF();
        const bool selected = option.state & QStyle::State_Selected;
        const bool active = option.state & QStyle::State_Active;
        // The highlight's text colour is used only on the active selection fill; in an inactive
        // window a selected row keeps the ordinary text colour.
        const bool strong = selected && active;
        const QColor text = strong ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        QColor muted = text;
        muted.setAlphaF(strong ? 0.85 : 0.6);
        // One pixel is left free at top and bottom, so the fills of two neighbouring rows stay 2
        // pixels apart.
        const QRectF pill = QRectF(row.adjusted(inset, 1, -inset, -1));
        const Kind kind = SiteSidebarModel::kind(index);

        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(FileListStyle::selectionFill(palette, active));
            painter->drawRoundedRect(pill, 6, 6);
        } else if (kind == Kind::filter && (option.state & QStyle::State_MouseOver)) {
            // Hover is shown on filter rows alone. They can't be selected, so this tint never
            // competes with the selection fill.
            QColor hover = palette.color(QPalette::Text);
            hover.setAlphaF(0.06);
            painter->setPen(Qt::NoPen);
            painter->setBrush(hover);
            painter->drawRoundedRect(pill, 6, 6);
        }
        if (dropTarget.isValid() && dropTarget == index) {
            QColor accent = Accent::color(m_view);
            QColor fill = accent;
            fill.setAlphaF(0.18);
            painter->setPen(QPen(accent, 1.5));
            painter->setBrush(fill);
            // A pen 1.5 wide straddles the outline it draws. Moving the outline in by half of
            // that, 0.75, keeps the outer edge of the stroke on the edge of the fill.
            painter->drawRoundedRect(pill.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        }
        FileListStyle::paintFocusRing(painter, pill, option, Accent::color(m_view));

        const QString title = index.data(Qt::DisplayRole).toString();
        QFont font = option.font;
        switch (kind) {
        case Kind::section: {
            QFont heading = captionFont();
            heading.setBold(true);
            painter->setFont(heading);
            painter->setPen(muted);
            painter->drawText(row.adjusted(leading, 0, -leading, -4), Qt::AlignLeft | Qt::AlignBottom, title);
            break;
        }
        case Kind::folder: {
            const bool expanded = index.data(SiteSidebarModel::expandedRole).toBool();
            const int mid = row.center().y();
            painter->drawPixmap(QRect(leading - 2, mid - 5, 10, 10),
                Icons::pixmap(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), muted, 10, ratio));
            // The folder icon spans 14 + 18 - 4 = 28 to 44, and the name begins at 14 + 18 + 18 =
            // 50, 6 pixels after it.
            painter->drawPixmap(QRect(leading + folderIndent - 4, mid - 8, 16, 16),
                Icons::pixmap(QStringLiteral("folder"), text, 16, ratio));
            painter->setFont(font);
            painter->setPen(text);
            const QRect box = row.adjusted(leading + folderIndent + 18, 0, -leading, 0);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, option.fontMetrics.elidedText(title, Qt::ElideRight, box.width()));
            break;
        }
        case Kind::site: {
            const int depth = index.data(SiteSidebarModel::depthRole).toInt();
            const bool connected = index.data(SiteSidebarModel::connectedRole).toBool();
            const int x = leading + depth * folderIndent;
            const int mid = row.center().y();
            // On the active selection the icon takes the text colour even for the connected site,
            // as the accent could be lost on the fill.
            const QColor iconColor = strong ? text : connected ? Accent::color(m_view) : muted;
            painter->drawPixmap(QRect(x, mid - 8, 16, 16), Icons::pixmap(QStringLiteral("server"), iconColor, 16, ratio));
            // Tag dots at the trailing edge, 4 points apart.
            const QVariantList dots = index.data(SiteSidebarModel::dotsRole).toList();
            int right = row.right() - leading;
            // Goes from the last tag to the first while moving left, so the dots read in tag order
            // from left to right. What remains in "right" afterwards is the limit for the text, so
            // more dots mean an earlier ellipsis.
            for (qsizetype i = dots.size() - 1; i >= 0; --i) {
                const QPointF center(right - TagDot::size / 2.0, mid + 0.5);
                const TagColor tag(TagColor::Value(dots.at(i).toInt()));
                // On the selection's fill a blue dot would all but vanish.
                if (strong)
                    TagDot::paint(painter, center, tag, text);
                else
                    TagDot::paint(painter, center, tag);
                right -= TagDot::size + 4;
            }
            const int textLeft = x + 16 + 8;
            // In a narrow list the dots can reach past the start of the text; the width then stays
            // at 0 instead of going negative.
            const int width = std::max(0, right - textLeft);
            const QFontMetrics titleMetrics(font);
            const QFont caption = captionFont();
            const QFontMetrics captionMetrics(caption);
            const int block = titleMetrics.height() + captionMetrics.height();
            // Centres title and caption as one block: with a row of 42 and lines of 18 and 14, the
            // block is 32 high and begins 5 below the row's top.
            const int top = row.top() + (row.height() - block) / 2;
            painter->setFont(font);
            painter->setPen(text);
            painter->drawText(QRect(textLeft, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                titleMetrics.elidedText(title, Qt::ElideRight, width));
            painter->setFont(caption);
            painter->setPen(muted);
            painter->drawText(QRect(textLeft, top + titleMetrics.height(), width, captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                captionMetrics.elidedText(index.data(SiteSidebarModel::subtitleRole).toString(), Qt::ElideRight, width));
            break;
        }
        case Kind::filter: {
            const bool active = index.data(SiteSidebarModel::activeRole).toBool();
            // A tag's row holds a single colour in this role, where a site's row holds a list of
            // them. "All Servers" has no value here and gets the server icon.
            const QVariant dot = index.data(SiteSidebarModel::dotsRole);
            const int mid = row.center().y();
            if (dot.isValid())
                TagDot::paint(painter, QPointF(leading + 8, mid + 0.5), TagColor(TagColor::Value(dot.toInt())));
            else
                painter->drawPixmap(QRect(leading, mid - 8, 16, 16), Icons::pixmap(QStringLiteral("server"), muted, 16, ratio));
            int right = row.right() - leading;
            if (active) {
                painter->drawPixmap(QRect(right - 12, mid - 6, 12, 12), Icons::pixmap(QStringLiteral("checkmark"), muted, 12, ratio));
                right -= 12 + 6;
            }
            font.setWeight(active ? QFont::DemiBold : QFont::Normal);
            painter->setFont(font);
            painter->setPen(text);
            const QRect box(leading + 24, row.top(), std::max(0, right - leading - 24), row.height());
            // Measured with the font as just weighted, not with option.fontMetrics: the active row
            // is demi-bold, and measuring it at normal weight could cut the name in the wrong
            // place.
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(title, Qt::ElideRight, box.width()));
            break;
        }
        }
        painter->restore();
    }

private:
    QListView* m_view;
};

// Makes a row and fixes by its kind what the view may do with it: a site can be selected and
// dragged, a folder takes drops, headings and filters are merely enabled. The caller owns the item
// until rebuild() hands it to the model.
QStandardItem* makeItem(Kind kind, const QString& title)
{
    auto* item = new QStandardItem(title);
    item->setData(int(kind), SiteSidebarModel::kindRole);
    item->setEditable(false);
    switch (kind) {
    case Kind::site:
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        break;
    case Kind::folder:
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
        break;
    default:
        item->setFlags(Qt::ItemIsEnabled);
        break;
    }
    return item;
}

} // namespace

// The rows.

SiteSidebarModel::SiteSidebarModel(AppModel* model, QObject* parent)
    : QStandardItemModel(parent)
    , m_model(model)
{
    // Without a store there is nothing to watch, and rebuild() then works with empty lists.
    if (const ObjectStore* store = model->container())
        connect(store, &ObjectStore::changed, this, &SiteSidebarModel::scheduleRebuild);
    connect(model, &AppModel::tagFilterChanged, this, &SiteSidebarModel::scheduleRebuild);
    connect(model, &AppModel::connectedSiteChanged, this, &SiteSidebarModel::scheduleRebuild);
    // Runs at once, so the rows exist before any view is attached. Nobody can be connected to
    // rebuilt() yet, which is why SiteList and SiteSidebar each bring themselves up to date in
    // their constructors.
    rebuild();
}

// Check the index first: an invalid one has no data, which converts to 0 and so passes for
// whichever kind has that value.
SiteSidebarModel::Kind SiteSidebarModel::kind(const QModelIndex& index)
{
    return Kind(index.data(kindRole).toInt());
}

// Empty for headings and for "All Servers", which are made without a uid. chooseFilter() and
// filterIndex() rely on this to mean "no tag".
std::optional<QUuid> SiteSidebarModel::uid(const QModelIndex& index)
{
    const QVariant value = index.data(uidRole);
    if (!value.isValid())
        return std::nullopt;
    return value.value<QUuid>();
}

// Joins several changes into one rebuild on the next turn of the event loop. The delay also keeps
// rows from being cleared under a mouse or key handler that caused the change and still holds an
// index. Until then the rows show the former state.
void SiteSidebarModel::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild() in the meantime has cleared the flag and done the work already.
        if (m_rebuildPending)
            rebuild();
    });
}

// Builds the complete set of rows from the current state before touching the model. Order: the
// "Sites" heading, folders with their sites when expanded, sites without a folder, then the tag
// filters.
void SiteSidebarModel::rebuild()
{
    m_rebuildPending = false;
    const ObjectStore* store = m_model->container();
    const QList<Site> sites = store ? store->sites() : QList<Site>();
    const QList<SiteFolder> folders = store ? store->siteFolders() : QList<SiteFolder>();
    const QList<SiteTag> tags = store ? store->siteTags() : QList<SiteTag>();
    const std::optional<QUuid> filter = m_model->tagFilter();
    const std::optional<QUuid> connected = m_model->connectedSite();
    const QList<Site> visible = SiteFilter::sites(sites, filter);

    auto siteItem = [&](const Site& site, int depth) {
        QStandardItem* item = makeItem(Kind::site, site.title());
        item->setData(QVariant::fromValue(site.uid), uidRole);
        item->setData(tr("%1@%2").arg(site.user, site.host), subtitleRole);
        const bool isConnected = connected && *connected == site.uid;
        item->setData(isConnected, connectedRole);
        item->setData(isConnected ? tr("Connected") : tr("Double-click to connect"), Qt::ToolTipRole);
        item->setData(depth, depthRole);
        QVariantList dots;
        for (const SiteTag& tag : site.sortedTags())
            dots.append(int(TagColor::Value(tag.color())));
        item->setData(dots, dotsRole);
        return item;
    };

    QList<QStandardItem*> items;
    items.append(makeItem(Kind::section, tr("Sites")));
    for (const SiteFolder& folder : folders) {
        // Pointers into "visible", which stays unchanged until the function ends; this avoids
        // copying the sites.
        QList<const Site*> inside;
        for (const Site& site : visible) {
            if (site.folder && site.folder->uid == folder.uid)
                inside.append(&site);
        }
        // While a tag filter is on, a folder with no matching site is left out. Without a filter
        // an empty folder stays, so sites can still be dropped on it.
        if (filter && inside.isEmpty())
            continue;
        QStandardItem* item = makeItem(Kind::folder, folder.name);
        item->setData(QVariant::fromValue(folder.uid), uidRole);
        item->setData(folder.isExpanded, expandedRole);
        items.append(item);
        // A collapsed folder contributes no site rows. siteIndex() then finds nothing for a site
        // in it, and the list shows no selection although the app model still has that site
        // selected.
        if (folder.isExpanded) {
            for (const Site* site : std::as_const(inside))
                items.append(siteItem(*site, 1));
        }
    }
    for (const Site& site : visible) {
        if (!site.folder)
            items.append(siteItem(site, 0));
    }
    // With no tags the whole section is dropped, "All Servers" included, and filterIndex() finds
    // nothing even for an empty tag.
    if (!tags.isEmpty()) {
        items.append(makeItem(Kind::section, tr("Tags")));
        QStandardItem* all = makeItem(Kind::filter, tr("All Servers"));
        all->setData(!filter, activeRole);
        items.append(all);
        for (const SiteTag& tag : tags) {
            QStandardItem* item = makeItem(Kind::filter, tag.name);
            item->setData(QVariant::fromValue(tag.uid), uidRole);
            item->setData(int(TagColor::Value(tag.color())), dotsRole);
            item->setData(filter && *filter == tag.uid, activeRole);
            items.append(item);
        }
    }

    // From here on older plain indexes are invalid. The model takes over the new items, and the
    // signal comes last because its receivers look rows up again by uid.
    clear();
    invisibleRootItem()->appendRows(items);
    Q_EMIT rebuilt();
}

// The kind is compared as well as the uid, since folders and tags carry uids too. Returns an
// invalid index for a site that is filtered out or sits in a collapsed folder.
QModelIndex SiteSidebarModel::siteIndex(const QUuid& site) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex at = index(row, 0);
        if (kind(at) == Kind::site && uid(at) == site)
            return at;
    }
    return {};
}

QModelIndex SiteSidebarModel::folderIndex(const QUuid& folder) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex at = index(row, 0);
        if (kind(at) == Kind::folder && uid(at) == folder)
            return at;
    }
    return {};
}

// An empty tag finds "All Servers", as two empty optionals are equal. The headings have no uid
// either and are kept out by the kind test.
QModelIndex SiteSidebarModel::filterIndex(const std::optional<QUuid>& tag) const
{
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex at = index(row, 0);
        if (kind(at) == Kind::filter && uid(at) == tag)
            return at;
    }
    return {};
}

// The list.

SiteList::SiteList(AppModel* model, SiteSidebarModel* rows, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_rows(rows)
{
    setObjectName(QStringLiteral("siteList"));
    setModel(rows);
    // The view doesn't take ownership of a delegate, so the list is made its parent.
    // setDropTarget() casts the delegate back to this type, so another type can't be installed
    // without changing that too.
    setItemDelegate(new SidebarDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    // The delegate draws its own mark around the target folder in place of the view's line between
    // rows.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    viewport()->setAutoFillBackground(false);

    connect(rows, &SiteSidebarModel::rebuilt, this, &SiteList::showSelectedSite);
    connect(model, &AppModel::selectedSiteChanged, this, &SiteList::showSelectedSite);
    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SiteList::takeViewSelection);
    showSelectedSite();
    selectAtStart();
}

void SiteList::selectAtStart()
{
    // The site commands act on the selected site: one is selected from the
    // start, the last connected one while the list shows it, else the first.
    if (m_model->selectedSite())
        return;
    const std::optional<QUuid> last = m_model->lastConnectedSite();
    QModelIndex chosen = last ? m_rows->siteIndex(*last) : QModelIndex();
    // Also reached when the last connected site is hidden by a filter or a collapsed folder. Row 0
    // is the "Sites" heading, so the search tests kinds instead of taking the first row; with no
    // site row nothing is selected.
    for (int row = 0; !chosen.isValid() && row < m_rows->rowCount(); ++row) {
        if (SiteSidebarModel::kind(m_rows->index(row, 0)) == SiteSidebarModel::Kind::site)
            chosen = m_rows->index(row, 0);
    }
    if (chosen.isValid())
        m_model->setSelectedSite(SiteSidebarModel::uid(chosen));
}

// Gives the prefix followed by the uid in capitals without braces, such as "velmora-site:" and
// then "0A1B2C3D-…". QUuid::fromString() reads that form back, so drop() needs no conversion.
QString SiteList::dragString(const QUuid& site)
{
    return sitePrefix + site.toString(QUuid::WithoutBraces).toUpper();
}

// Carries the selection from the app model to the view, both when it changes and after a rebuild
// has wiped the view's own selection.
void SiteList::showSelectedSite()
{
    const std::optional<QUuid> selected = m_model->selectedSite();
    const QModelIndex index = selected ? m_rows->siteIndex(*selected) : QModelIndex();
    // Changing the selection calls takeViewSelection() at once. Without the flag, clearing it for
    // a site that is merely hidden would deselect that site in the app model too.
    m_syncing = true;
    if (index.isValid()) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    } else {
        selectionModel()->clearSelection();
    }
    m_syncing = false;
}

// The other direction: carries what the user selected in the view to the app model. An empty
// selection is passed on as no site.
void SiteList::takeViewSelection()
{
    if (m_syncing)
        return;
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    std::optional<QUuid> site;
    if (!chosen.isEmpty() && SiteSidebarModel::kind(chosen.first()) == SiteSidebarModel::Kind::site)
        site = SiteSidebarModel::uid(chosen.first());
    m_syncing = true;
    m_model->setSelectedSite(site);
    m_syncing = false;
}

// An empty tag, from "All Servers", clears the filter however often it is chosen; the toggle
// applies to real tags alone.
void SiteList::chooseFilter(const std::optional<QUuid>& tag)
{
    // Choosing the active tag again shows every site.
    if (tag && m_model->tagFilter() == tag)
        m_model->setTagFilter(std::nullopt);
    else
        m_model->setTagFilter(tag);
}

// Lets the base class propose a row and walks on from there to a site. Take the rows heading,
// folder, site, heading, filter, numbered 0 to 4: Home proposes 0 and ends at 2, End proposes 4
// and goes back to 2, and Down from 2 runs off the end and stays at 2.
QModelIndex SiteList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex start = currentIndex();
    QModelIndex next = QListView::moveCursor(action, modifiers);
    // Past the rows that cannot be selected: onwards for a move down or to the
    // top, backwards for a move up or to the end.
    const bool onwards = action == MoveDown || action == MoveNext || action == MovePageDown || action == MoveHome;
    const int step = onwards ? 1 : -1;
    while (next.isValid() && SiteSidebarModel::kind(next) != SiteSidebarModel::Kind::site) {
        const int row = next.row() + step;
        if (row < 0 || row >= m_rows->rowCount())
            return start;
        next = m_rows->index(row, 0);
    }
    return next.isValid() ? next : start;
}

void SiteList::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        const QModelIndexList chosen = selectionModel()->selectedIndexes();
        if (!chosen.isEmpty() && SiteSidebarModel::kind(chosen.first()) == SiteSidebarModel::Kind::site) {
            if (const std::optional<QUuid> site = SiteSidebarModel::uid(chosen.first()))
                m_model->requestConnect(*site);
        }
        // Accepted even with no site selected, so the key goes neither to the base class nor to a
        // parent widget.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Left clicks on filters, folders, headings and empty space end here. The base class would treat
// them as a selection change and could drop the selected site; only clicks on sites and other
// buttons reach it.
void SiteList::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        if (!index.isValid()) {
            // Empty space keeps the selected site.
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
        switch (SiteSidebarModel::kind(index)) {
        case SiteSidebarModel::Kind::filter:
            chooseFilter(SiteSidebarModel::uid(index));
            event->accept();
            return;
        case SiteSidebarModel::Kind::folder:
            // The state to flip is read from the app model, not from the row, which may be waiting
            // for a rebuild. A folder that is no longer found is left alone.
            if (const std::optional<SiteFolder> folder = m_model->siteFolder(SiteSidebarModel::uid(index)))
                m_model->setSiteFolderExpanded(folder->uid, !folder->isExpanded);
            event->accept();
            return;
        case SiteSidebarModel::Kind::section:
            event->accept();
            return;
        case SiteSidebarModel::Kind::site:
            break;
        }
    }
    QListView::mousePressEvent(event);
}

// Qt sends the second press of a double click as this event and not as a press, so without the
// hand-over a quick second click on a folder would be lost. On a folder the two clicks open and
// close it again.
void SiteList::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || SiteSidebarModel::kind(index) != SiteSidebarModel::Kind::site) {
        // Folders and filter rows take a double click as two clicks.
        mousePressEvent(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
    if (const std::optional<QUuid> site = SiteSidebarModel::uid(index))
        m_model->requestConnect(*site);
}

// The actions capture uids and copies, never the index, since a rebuild while the menu is open
// would invalidate it. The menu is the context of the connections, so they end with it. The caller
// disposes of the menu.
QMenu* SiteList::makeMenu(const QModelIndex& index, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    AppModel* model = m_model;
    // Empty space counts as a heading. Headings, filter rows and a site the app model no longer
    // finds all end up with the menu that just offers a new folder.
    const SiteSidebarModel::Kind kind = index.isValid() ? SiteSidebarModel::kind(index) : SiteSidebarModel::Kind::section;
    const std::optional<QUuid> uid = index.isValid() ? SiteSidebarModel::uid(index) : std::nullopt;

    if (kind == SiteSidebarModel::Kind::folder && uid) {
        const QUuid folder = *uid;
        connect(menu->addAction(tr("Rename Folder…")), &QAction::triggered, menu, [model, folder] { model->renameSiteFolder(folder); });
        connect(menu->addAction(tr("Delete Folder…")), &QAction::triggered, menu, [model, folder] { model->deleteSiteFolder(folder); });
        return menu;
    }
    const std::optional<Site> site = kind == SiteSidebarModel::Kind::site ? model->site(uid) : std::nullopt;
    if (!site) {
        connect(menu->addAction(tr("New Folder…")), &QAction::triggered, menu, [model] { model->newSiteFolder(std::nullopt); });
        return menu;
    }
    const QUuid id = site->uid;
    connect(menu->addAction(tr("Connect")), &QAction::triggered, menu, [model, id] { model->requestConnect(id); });
    connect(menu->addAction(tr("Edit Site…")), &QAction::triggered, menu, [model, id] { model->editSite(id); });
    connect(menu->addAction(tr("Duplicate")), &QAction::triggered, menu, [model, id] { model->duplicateSite(id); });
    menu->addSeparator();

    QMenu* move = menu->addMenu(tr("Move to Folder"));
    connect(move->addAction(tr("No Folder")), &QAction::triggered, menu, [model, id] { model->moveSite(id, std::nullopt); });
    const QList<SiteFolder> folders = model->container() ? model->container()->siteFolders() : QList<SiteFolder>();
    for (const SiteFolder& folder : folders) {
        const QUuid target = folder.uid;
        // Menus read "&" as the mark of a shortcut letter, so an unescaped folder "R&D" would show
        // as "RD".
        connect(move->addAction(Mnemonics::escaped(folder.name)), &QAction::triggered, menu, [model, id, target] { model->moveSite(id, target); });
    }
    move->addSeparator();
    connect(move->addAction(tr("New Folder…")), &QAction::triggered, menu, [model, id] { model->newSiteFolder(id); });

    QMenu* tagsMenu = menu->addMenu(tr("Tags"));
    const QList<SiteTag> tags = model->container() ? model->container()->siteTags() : QList<SiteTag>();
    tagsMenu->setEnabled(!tags.isEmpty());
    for (const SiteTag& tag : tags) {
        QAction* toggle = tagsMenu->addAction(Mnemonics::escaped(tag.name));
        toggle->setCheckable(true);
        toggle->setChecked(site->hasTag(tag.uid));
        const Site current = *site;
        // triggered comes from the user's choice and not from setChecked(), so showing the present
        // state above doesn't toggle the tag.
        connect(toggle, &QAction::triggered, menu, [model, tag, current] { model->toggleTag(tag, current); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(tr("Delete Site…"));
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, menu, [model, id] { model->deleteSite(id); });
    return menu;
}

void SiteList::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu(indexAt(event->pos()), this);
    menu->exec(event->globalPos());
    // exec() blocks until the menu closes. Without this each right click would leave another menu
    // behind as a child of the list.
    delete menu;
}

// Moves the sites named in the strings to the folder, or out of their folders when it is empty.
// Strings without the prefix or with a malformed uid are skipped; false means that none was usable
// and nothing was moved.
bool SiteList::drop(const QStringList& strings, const std::optional<QUuid>& folder)
{
    QList<QUuid> uids;
    for (const QString& string : strings) {
        if (!string.startsWith(sitePrefix))
            continue;
        const QUuid uid = QUuid::fromString(QStringView(string).mid(sitePrefix.size()));
        if (!uid.isNull())
            uids.append(uid);
    }
    if (uids.isEmpty())
        return false;
    for (const QUuid& uid : std::as_const(uids))
        m_model->moveSite(uid, folder);
    return true;
}

// Replaces the base class's drag, which would pack the model's row data and remove the row after a
// move. Here the drag carries one string, and rows change only through a rebuild.
void SiteList::startDrag(Qt::DropActions)
{
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (chosen.isEmpty() || SiteSidebarModel::kind(chosen.first()) != SiteSidebarModel::Kind::site)
        return;
    const std::optional<QUuid> site = SiteSidebarModel::uid(chosen.first());
    if (!site)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(DragStrings::make({ dragString(*site) }));
    const QRect row = visualRect(chosen.first());
    // Sized in device pixels: a row of 200 by 40 at ratio 2 needs 400 by 80. Setting the same
    // ratio on the pixmap makes it draw at 200 by 40 again.
    QPixmap image(row.size() * devicePixelRatioF());
    image.setDevicePixelRatio(devicePixelRatioF());
    // A new pixmap's content is undefined, and the row doesn't paint all of its area.
    image.fill(Qt::transparent);
    viewport()->render(&image, QPoint(), QRegion(row));
    drag->setPixmap(image);
    // The pointer's place within the row, so the image stays under the pointer where the row was
    // gripped.
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - row.topLeft());
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

// Only a folder's own row names a folder. A drop on a site, even one listed inside a folder, or on
// empty space gives none and so takes the site out of its folder.
std::optional<QUuid> SiteList::dropFolder(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (index.isValid() && SiteSidebarModel::kind(index) == SiteSidebarModel::Kind::folder)
        return SiteSidebarModel::uid(index);
    return std::nullopt;
}

// Returns early when nothing changed, as this is called for each move of a drag. Otherwise the
// whole viewport is repainted, since both the old and the new row look different.
void SiteList::setDropTarget(const QModelIndex& index)
{
    auto* delegate = static_cast<SidebarDelegate*>(itemDelegate());
    if (delegate->dropTarget == index)
        return;
    delegate->dropTarget = index;
    viewport()->update();
}

namespace {
// Applies the same test as drop(), so a drag is welcomed exactly when dropping it would move at
// least one site.
bool holdsSite(const QMimeData* data)
{
    const QStringList strings = DragStrings::read(data);
    return std::any_of(strings.begin(), strings.end(), [](const QString& s) {
        return s.startsWith(sitePrefix) && !QUuid::fromString(QStringView(s).mid(sitePrefix.size())).isNull();
    });
}
}

void SiteList::dragEnterEvent(QDragEnterEvent* event)
{
    if (holdsSite(event->mimeData())) {
        // Sets the action outright instead of accepting the proposed one, which may be a copy when
        // a modifier key is held; a drop here always moves.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SiteList::dragMoveEvent(QDragMoveEvent* event)
{
    if (!holdsSite(event->mimeData())) {
        setDropTarget({});
        event->ignore();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // Other rows and empty space accept the drop too but get no mark, since there it means "no
    // folder".
    setDropTarget(index.isValid() && SiteSidebarModel::kind(index) == SiteSidebarModel::Kind::folder ? index : QModelIndex());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void SiteList::dragLeaveEvent(QDragLeaveEvent* event)
{
    // A drag that leaves brings no drop event, so the mark has to be removed here.
    setDropTarget({});
    QListView::dragLeaveEvent(event);
}

// Doesn't call the base class, which would hand the data to the item model as new rows. The move
// goes to the app model, and the rows follow with the next rebuild.
void SiteList::dropEvent(QDropEvent* event)
{
    setDropTarget({});
    if (drop(DragStrings::read(event->mimeData()), dropFolder(event->position().toPoint()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The sidebar.

SiteSidebar::SiteSidebar(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_rows(new SiteSidebarModel(model, this))
    , m_list(new SiteList(model, m_rows))
    , m_empty(new EmptyState(QStringLiteral("server"), tr("No Sites"), tr("Add a server to start transferring files.")))
    , m_add(new QToolButton)
{
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(180);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_list, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    m_add->setObjectName(QStringLiteral("add"));
    m_add->setIcon(Icons::symbol(QStringLiteral("plus")));
    m_add->setText(tr("Add"));
    m_add->setToolTip(tr("Add a site (%1) or a folder").arg(Shortcuts::text(Shortcuts::Command::newSite)));
    m_add->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_add->setAutoRaise(true);
    m_add->setIconSize(QSize(16, 16));
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // Keeps the keyboard focus where it was, so a click on the button doesn't take it from the
    // list.
    m_add->setFocusPolicy(Qt::NoFocus);
    // setMenu() doesn't take ownership, so the button is made the menu's parent.
    auto* addMenu = new QMenu(m_add);
    connect(addMenu->addAction(tr("Add Site")), &QAction::triggered, this,
        [this] { m_model->setEditor(SiteEditorRequest::make(std::nullopt)); });
    connect(addMenu->addAction(tr("New Folder…")), &QAction::triggered, this, [this] { m_model->newSiteFolder(std::nullopt); });
    m_add->setMenu(addMenu);
    bar->addWidget(m_add);
    bar->addStretch(1);
    layout->addLayout(bar);

    // Over the list while the catalogue holds no site at all.
    m_empty->setParent(m_list->viewport());
    QPushButton* addSite = m_empty->setAction(tr("Add Site"));
    connect(addSite, &QPushButton::clicked, this, [this] { m_model->setEditor(SiteEditorRequest::make(std::nullopt)); });
    // Store changes already lead to a rebuild, so this one signal covers sites being added and
    // removed.
    connect(m_rows, &SiteSidebarModel::rebuilt, this, &SiteSidebar::updateEmptyState);
    // The viewport gets its size after the sidebar's own resize, on first show only when shown.
    m_list->viewport()->installEventFilter(this);
    updateEmptyState();
}

// Keeps the empty state the size of the viewport, as no layout manages it. The event is passed on,
// so the viewport still handles its own resize.
bool SiteSidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        m_empty->setGeometry(m_list->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

// Asks the store and not the rows: a filter that hides all sites doesn't bring up the empty state,
// while a store with folders but no site does. Having no store counts as having no sites.
void SiteSidebar::updateEmptyState()
{
    const ObjectStore* store = m_model->container();
    const bool none = !store || store->sites().isEmpty();
    m_empty->setVisible(none);
    m_empty->setGeometry(m_list->viewport()->rect());
}
