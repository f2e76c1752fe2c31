/*
 * Serves a pane's listing to the table view as rows, cell texts, icons and colours. The
 * constructor, the pane's entriesChanged signal and a change of the hidden-files preference all
 * lead to rebuild(), which takes the listing again and settles whether rows are filtered. After
 * that, rowCount(), entry() and rowOf() must agree on m_filtered, because it decides whether a row
 * number is a listing position or an index into the unhidden positions. data() finds its entry
 * through entry() and hands it to the static text helpers.
 */
#include "ui/FileTableModel.h"

#include "app/Reach.h"
#include "app/UserDefaults.h"
#include "kit/TransferMath.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QFontInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString showHiddenKey = QStringLiteral("showHiddenFiles");

// With no stored value this is true, so hidden files show until the preference is turned off.
bool readShowHidden()
{
    return UserDefaults::shared().boolean(showHiddenKey).value_or(true);
}

// The icons are made on the first call, when the application already exists, and then kept, so
// painting a cell only picks one.
const QIcon& iconFor(FileEntry::Kind kind, bool dimmed)
{
    static const QIcon file = Icons::symbol(QStringLiteral("doc"), QPalette::Text);
    static const QIcon folder = Icons::symbol(QStringLiteral("folder"), QPalette::Text);
    static const QIcon link = Icons::symbol(QStringLiteral("symlink"), QPalette::Text);
    static const QIcon dimFile = Icons::symbol(QStringLiteral("doc"), QPalette::PlaceholderText);
    static const QIcon dimFolder = Icons::symbol(QStringLiteral("folder"), QPalette::PlaceholderText);
    static const QIcon dimLink = Icons::symbol(QStringLiteral("symlink"), QPalette::PlaceholderText);
    switch (kind) {
    case FileEntry::Kind::directory: return dimmed ? dimFolder : folder;
    case FileEntry::Kind::symlink: return dimmed ? dimLink : link;
    default: return dimmed ? dimFile : file;
    }
}

} // namespace

FileTableModel::FileTableModel(PaneModel* pane, QObject* parent)
    : QAbstractTableModel(parent)
    , m_pane(pane)
    , m_showHidden(readShowHidden())
{
    // QFontInfo gives the resolved point size even for a font set in pixels, where
    // QFont::pointSizeF() would return -1.
    m_mono = Fonts::monospace(QFontInfo(QApplication::font()).pointSizeF());
    connect(m_pane, &PaneModel::entriesChanged, this, &FileTableModel::rebuild);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key != showHiddenKey)
            return;
        const bool show = readShowHidden();
        // Going from unset to true reads the same, and a needless reset would cost the view its
        // selection.
        if (show == m_showHidden)
            return;
        m_showHidden = show;
        rebuild();
    });
    rebuild();
}

void FileTableModel::rebuild()
{
    beginResetModel();
    m_listing = m_pane->listing();
    // Changed only inside the reset, together with the listing, so a view never pairs the old row
    // count with new entries. m_showHidden may already have changed, which is why the row methods
    // don't read it.
    m_filtered = !m_showHidden;
    endResetModel();
}

int FileTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_filtered ? m_listing.unhidden().size() : m_listing.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

// With unhidden positions {1, 3, 4}, row 2 is listing position 4. The row must be in range, and
// the reference must not be kept across a rebuild().
const FileEntry& FileTableModel::entry(int row) const
{
    return m_listing.entries().at(m_filtered ? m_listing.unhidden().at(row) : row);
}

int FileTableModel::rowOf(const QString& path) const
{
    const qsizetype at = m_listing.positionOf(path);
    if (at < 0 || !m_filtered)
        return int(at);
    const QList<int>& rows = m_listing.unhidden();
    // The search needs the unhidden positions in ascending order. With {1, 3, 4}, position 3 gives
    // row 1, while position 2 lands on 3, does not match and gives -1.
    const auto row = std::lower_bound(rows.begin(), rows.end(), at);
    return row != rows.end() && *row == at ? int(row - rows.begin()) : -1;
}

QString FileTableModel::sizeText(const FileEntry& entry)
{
    // A size of zero is still a size; only an absent one becomes dashes.
    return entry.size ? TransferMath::bytes(*entry.size) : QStringLiteral("--");
}

namespace {

// The locale's numeric date with hours and minutes; the C locale (no LANG)
// reads as US English rather than as its long, seconds-carrying form.
struct DateStyle {
    QLocale locale;
    QString format;
    // The default locale this style was made for.
    QString made = QLocale().name();

    DateStyle()
    {
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QString time = locale.timeFormat(QLocale::ShortFormat);
        // Drops the seconds with their separator: "h:mm:ss AP" becomes "h:mm AP".
        time.remove(QRegularExpression(QStringLiteral("[.:]ss")));
        format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time;
    }
};

const DateStyle& dateStyle()
{
    thread_local DateStyle style;
    // Rebuilds the cached style only when the default locale changes. The comparison uses the
    // default's own name, so a C locale shown as US English still matches.
    if (style.made != QLocale().name())
        style = DateStyle();
    return style;
}

} // namespace

QString FileTableModel::modifiedText(const FileEntry& entry)
{
    if (!entry.modified)
        return {};
    const DateStyle& style = dateStyle();
    return style.locale.toString(entry.modified->toLocalTime(), style.format);
}

QString FileTableModel::symbol(FileEntry::Kind kind)
{
    switch (kind) {
    case FileEntry::Kind::directory: return QStringLiteral("folder");
    case FileEntry::Kind::symlink: return QStringLiteral("symlink");
    default: return QStringLiteral("doc");
    }
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const
{
    // entry() does no range check, so stale rows are stopped here.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileEntry& item = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case nameColumn: return item.name;
        case sizeColumn: return sizeText(item);
        case modifiedColumn: return modifiedText(item);
        case permissionsColumn: return item.permissionText();
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == nameColumn)
            return iconFor(item.kind, !item.addressable);
        break;
    case Qt::ToolTipRole:
        if (index.column() == nameColumn)
            return item.addressable ? item.name : item.name + QLatin1Char('\n') + Reach::why(item);
        break;
    case Qt::ForegroundRole:
        // Dimmed: shown, but nothing can be done to it.
        if (!item.addressable)
            return QApplication::palette().brush(QPalette::PlaceholderText);
        // Tested after addressability, so an unaddressable entry is dimmed across its whole row.
        // An addressable name returns nothing and keeps the view's own text colour.
        if (index.column() != nameColumn)
            return Icons::secondary(QApplication::palette());
        break;
    case Qt::FontRole:
        if (index.column() == permissionsColumn)
            return m_mono;
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == sizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    // Answered for every column, so any cell of a row yields its path.
    case pathRole:
        return item.path;
    }
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case nameColumn: return tr("Name");
        case sizeColumn: return tr("Size");
        case modifiedColumn: return tr("Modified");
        case permissionsColumn: return tr("Permissions");
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == sizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the space outside the rows, which keeps an empty folder a drop
    // target.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}
