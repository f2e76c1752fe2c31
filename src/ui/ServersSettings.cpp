/*
 * Shows the stored tags as editable rows above a field for adding another. Edits go to the model,
 * and the rows follow when the store reports a siteTag change and refetch() reads the tags again.
 * Rows are kept by tag uid in m_rows and their shown order in m_order, so an existing row keeps
 * its widgets, and with them the user's focus, across refreshes.
 */
#include "ui/ServersSettings.h"

#include "app/AppModel.h"
#include "kit/FileEntry.h"
#include "kit/ObjectStore.h"
#include "ui/FormGroup.h"
#include "ui/Icons.h"
#include "ui/TagDot.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

ServersSettings::ServersSettings(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_section(new FormGroup(tr("Tags")))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_newName(new QLineEdit)
    , m_add(new QPushButton(tr("Add Tag")))
{
    setObjectName(QStringLiteral("serversSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_section);
    layout->addStretch(1);

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    m_section->addRow(m_list);

    auto* adding = new QWidget;
    auto* addRow = new QHBoxLayout(adding);
    addRow->setContentsMargins(0, 0, 0, 0);
    m_newName->setObjectName(QStringLiteral("newTag"));
    m_newName->setPlaceholderText(tr("New Tag"));
    m_newName->setAccessibleName(tr("New Tag"));
    m_add->setObjectName(QStringLiteral("addTag"));
    // Keeps a dialog from treating this as its default button on Return; in the field, Return
    // already calls add().
    m_add->setAutoDefault(false);
    m_add->setEnabled(false);
    addRow->addWidget(m_newName, 1);
    addRow->addWidget(m_add);
    m_section->addRow(adding);
    connect(m_newName, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_add->setEnabled(!RemotePath::trimmedSpaces(text).isEmpty()); });
    connect(m_newName, &QLineEdit::returnPressed, this, &ServersSettings::add);
    connect(m_add, &QPushButton::clicked, this, &ServersSettings::add);

    // Without a store there are no change notices, and the rows come from the single refetch()
    // below.
    if (const ObjectStore* store = model->container()) {
        connect(store, &ObjectStore::changed, this, [this](ObjectStore::Records records) {
            if (records & ObjectStore::Record::siteTag)
                refetch();
        });
    }
    refetch();
}

void ServersSettings::add()
{
    // The name is read before the field is cleared. Clearing it also disables the button again
    // through textChanged.
    m_model->addTag(m_newName->text());
    m_newName->clear();
}

// Brings the rows in line with the model in three steps: make or fill a row for each tag, drop
// rows whose tag is gone, then reorder. With rows A and B and tags B and C, it makes C, drops A
// and ends with the order B, C.
void ServersSettings::refetch()
{
    const QList<SiteTag> tags = m_model->siteTags();
    QList<QUuid> order;
    for (const SiteTag& tag : tags) {
        order.append(tag.uid);
        auto found = m_rows.find(tag.uid);
        if (found == m_rows.end())
            found = m_rows.insert(tag.uid, makeRow(tag));
        fill(*found, tag);
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (order.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion is deferred because this can run from within a signal of the row's own button,
        // which must outlive its handler. erase() returns the next entry, so the loop advances
        // itself only for rows it keeps.
        it->widget->deleteLater();
        it = m_rows.erase(it);
    }
    // Inserting a widget the layout already holds moves it. Going from A, B, C to C, A, B, placing
    // C at 0 is enough to shift the others. Dropped rows still awaiting deletion end up behind the
    // placed ones.
    if (order != m_order) {
        // Moving a row in the layout keeps its field's focus and cursor.
        for (int i = 0; i < order.size(); ++i)
            m_listLayout->insertWidget(i, m_rows.value(order.at(i)).widget);
        m_order = order;
    }
    m_list->setVisible(!m_order.isEmpty());
}

ServersSettings::Row ServersSettings::makeRow(const SiteTag& tag)
{
    // The handlers below capture this copy of the uid, since the tag reference need not outlast
    // the call and the tag's other values can change while the row lives.
    const QUuid uid = tag.uid;
    Row row;
    row.widget = new QWidget;
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);

    row.color = new QToolButton;
    row.color->setObjectName(QStringLiteral("color"));
    row.color->setToolTip(tr("Color"));
    row.color->setAccessibleName(tr("Color"));
    row.color->setAutoRaise(true);
    row.color->setPopupMode(QToolButton::InstantPopup);
    row.color->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // setMenu() does not take ownership, so the button is made the menu's parent and the two are
    // deleted together.
    auto* menu = new QMenu(row.color);
    for (TagColor color : TagColor::allCases()) {
        QAction* item = menu->addAction(TagDot::icon(color), color.title());
        connect(item, &QAction::triggered, this, [this, uid, color] { m_model->setTagColor(uid, color); });
    }
    row.color->setMenu(menu);
    line->addWidget(row.color);

    row.name = new QLineEdit;
    row.name->setObjectName(QStringLiteral("name"));
    row.name->setAccessibleName(tr("Name"));
    line->addWidget(row.name, 1);
    // Only the user's edits are saved; showing the stored name is not an edit.
    connect(row.name, &QLineEdit::textEdited, this, [this, uid](const QString& text) { m_model->renameTag(uid, text); });

    row.remove = new QToolButton;
    row.remove->setObjectName(QStringLiteral("delete"));
    row.remove->setToolTip(tr("Delete Tag"));
    row.remove->setAccessibleName(tr("Delete Tag"));
    row.remove->setAutoRaise(true);
    row.remove->setIcon(Icons::tinted(QStringLiteral("trash"), Icons::failure(palette())));
    line->addWidget(row.remove);
    // Looks the tag up at the click, so that deleteTag() gets its present values and not those the
    // row was made with. If the tag or the store is gone, nothing happens.
    connect(row.remove, &QToolButton::clicked, this, [this, uid] {
        if (const std::optional<SiteTag> stored = m_model->container() ? m_model->container()->siteTag(uid) : std::nullopt)
            m_model->deleteTag(*stored);
    });
    return row;
}

void ServersSettings::fill(const Row& row, const SiteTag& tag)
{
    row.color->setIcon(TagDot::icon(tag.color()));
    row.color->setProperty("colorID", tag.colorID);
    // setText() would move the cursor to the end, so a field that already shows the name, as after
    // the user's own typing, is left alone. Otherwise the cursor is put back, limited to the new
    // length: at 5 with a three-letter name, it lands at 3.
    if (row.name->text() != tag.name) {
        const int cursor = row.name->cursorPosition();
        row.name->setText(tag.name);
        row.name->setCursorPosition(std::min(cursor, int(tag.name.size())));
    }
}
