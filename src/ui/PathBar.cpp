/*
 * Shows where a pane is, with a button to go up and, on the remote side, a bookmarks button.
 * Changes of status, path, connected site or store all lead to refresh, which reads everything
 * again from the model and keeps no copy of it. The bookmarks button works in two parts: refresh
 * updates its symbol through showMark, while its menu is rebuilt each time it is about to open.
 * Choices in the menu go straight to the model.
 */
#include "ui/PathBar.h"

#include "app/AppModel.h"
#include "kit/ObjectStore.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"
#include "ui/LoadingNote.h"
#include "ui/Mnemonics.h"
#include "ui/Shortcuts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace {

// Icon-only style keeps the text that callers set out of sight, though the button still carries
// it.
void styleIconButton(QToolButton* button)
{
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    // Reached with the keyboard, never taken by a click.
    button->setFocusPolicy(Qt::TabFocus);
}

} // namespace

BookmarksMenu::BookmarksMenu(AppModel* model, QWidget* parent)
    : QToolButton(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("bookmarks"));
    styleIconButton(this);
    setText(tr("Bookmarks"));
    showMark();
    setPopupMode(QToolButton::InstantPopup);
    // No menu arrow: the symbol alone.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(this);
    setMenu(menu);
    // Rebuilding on opening means the menu needs no signals of its own to follow bookmarks, site
    // and path.
    connect(menu, &QMenu::aboutToShow, this, &BookmarksMenu::rebuild);
    rebuild();
}

// Fills the symbol when the remote path equals a bookmark of the connected site. The match is
// exact: with "/www" bookmarked, "/www" is marked and "/www/img" is not. An empty path or no
// connected site gives the plain symbol.
void BookmarksMenu::showMark()
{
    const std::optional<QUuid> site = m_model->connectedSite();
    const QString here = m_model->remote()->path();
    const QList<Bookmark> shown = site ? m_model->bookmarks(*site) : QList<Bookmark>();
    const bool marked
        = !here.isEmpty() && std::any_of(shown.begin(), shown.end(), [&](const Bookmark& b) { return b.path == here; });
    setIcon(Icons::symbol(marked ? QStringLiteral("bookmark-fill") : QStringLiteral("bookmark")));
    setToolTip(marked ? tr("Bookmarks (this folder is one of them)")
                      : tr("Bookmarks (%1 adds this folder)").arg(Shortcuts::text(Shortcuts::Command::addBookmark)));
}

void BookmarksMenu::rebuild()
{
    QMenu* items = menu();
    items->clear();
    const std::optional<QUuid> site = m_model->connectedSite();
    const QList<Bookmark> shown = site ? m_model->bookmarks(*site) : QList<Bookmark>();
    AppModel* model = m_model;
    for (const Bookmark& bookmark : shown) {
        // Escaped because a menu reads "&" as a shortcut mark, so a path like "/R&D" would lose
        // it.
        QAction* open = items->addAction(Mnemonics::escaped(bookmark.path));
        // Model and bookmark are captured by value, since the list is gone by the time an item is
        // chosen.
        connect(open, &QAction::triggered, items, [model, bookmark] { model->open(bookmark); });
    }
    if (!shown.isEmpty())
        items->addSeparator();
    QAction* add = items->addAction(tr("Add Bookmark"));
    const QString here = m_model->remote()->path();
    // Off when the current folder is already a bookmark. none_of is true for an empty list, so
    // with no bookmarks the item is enabled.
    add->setEnabled(std::none_of(shown.begin(), shown.end(), [&](const Bookmark& b) { return b.path == here; }));
    connect(add, &QAction::triggered, items, [model] { model->addBookmark(); });
    if (!shown.isEmpty()) {
        QMenu* remove = items->addMenu(tr("Remove Bookmark"));
        for (const Bookmark& bookmark : shown) {
            QAction* item = remove->addAction(Mnemonics::escaped(bookmark.path));
            connect(item, &QAction::triggered, items, [model, bookmark] { model->removeBookmark(bookmark); });
        }
    }
}

// The title is elided on the left, so a long path keeps its last folders in view. Only the remote
// side makes m_bookmarks, which is why refresh tests it first.
PathBar::PathBar(AppModel* model, PaneSide side, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_side(side)
    , m_icon(new QLabel)
    , m_title(new ElidedLabel(Qt::ElideLeft))
    , m_loading(new LoadingNote(model->pane(side)))
    , m_up(new QToolButton)
{
    setObjectName(side == PaneSide::local ? QStringLiteral("localPathBar") : QStringLiteral("remotePathBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);

    m_icon->setObjectName(QStringLiteral("sideIcon"));
    paintSymbol();
    layout->addWidget(m_icon);

    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_loading);

    if (side == PaneSide::remote) {
        m_bookmarks = new BookmarksMenu(model);
        layout->addWidget(m_bookmarks);
    }

    m_up->setObjectName(QStringLiteral("enclosingFolder"));
    styleIconButton(m_up);
    m_up->setIcon(Icons::symbol(QStringLiteral("arrow-up")));
    m_up->setText(tr("Enclosing Folder"));
    m_up->setToolTip(tr("Enclosing folder (%1)").arg(Shortcuts::text(Shortcuts::Command::enclosingFolder)));
    layout->addWidget(m_up);
    connect(m_up, &QToolButton::clicked, this, [this] { m_model->goUp(m_side); });

    PaneModel* pane = model->pane(side);
    connect(pane, &PaneModel::statusChanged, this, &PathBar::refresh);
    connect(pane, &PaneModel::pathChanged, this, &PathBar::refresh);
    connect(model, &AppModel::connectedSiteChanged, this, &PathBar::refresh);
    // Follows every kind of record, as both the bookmarks and the host in the title of a failed
    // connection can change there. A model without a store skips this.
    if (const ObjectStore* store = model->container())
        connect(store, &ObjectStore::changed, this, &PathBar::refresh);
    refresh();
}

// The path is used only when the pane is ready. A failed connection shows the host of the site, or
// "Remote" if the model no longer finds that site.
QString PathBar::title(const AppModel* model, const PaneModel* pane)
{
    switch (pane->status().kind) {
    case PaneModel::Status::Kind::ready:
        return pane->path();
    case PaneModel::Status::Kind::connecting:
        return tr("Connecting…");
    case PaneModel::Status::Kind::failed:
        if (const std::optional<Site> site = model->site(model->connectedSite()))
            return site->host;
        return tr("Remote");
    case PaneModel::Status::Kind::disconnected:
        break;
    }
    return tr("Remote");
}

// Gives the whole title, even where the label shows it cut.
QString PathBar::shownTitle() const
{
    return m_title->fullText();
}

// Safe to call at any time and in any order of signals, because it sets each widget from the
// model's present state.
void PathBar::refresh()
{
    const PaneModel* pane = m_model->pane(m_side);
    const bool ready = pane->isReady();
    m_title->setFullText(title(m_model, pane));
    m_title->setForegroundRole(ready ? QPalette::WindowText : QPalette::PlaceholderText);
    if (m_bookmarks) {
        m_bookmarks->setVisible(ready);
        m_bookmarks->showMark();
    }
    // The root has no enclosing folder, so at "/" the button is off even when the pane is ready.
    m_up->setEnabled(ready && pane->path() != QLatin1String("/"));
}

void PathBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbol is a pixmap painted in a fixed colour, so it would keep the old shade after a
    // switch between light and dark.
    if (event->type() == QEvent::PaletteChange)
        paintSymbol();
}

void PathBar::paintSymbol()
{
    m_icon->setPixmap(Icons::pixmap(m_side == PaneSide::local ? QStringLiteral("laptop") : QStringLiteral("server"),
        Icons::secondary(palette()), 16, devicePixelRatioF()));
}
