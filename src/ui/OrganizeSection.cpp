/*
 * Holds the folder and tags chosen for a site as uids and rebuilds the widgets that show them from
 * the model. A refetch reads the model's list, clears the combo box, or the chip row and menu, and
 * fills them again from m_folder or m_selected, so the choice outlives the widgets. User actions
 * change the choice first and refetch tags afterwards, while a store change refetches and leaves
 * the choice alone. The chip queries read the layout back, so they report what is shown, not what
 * is selected.
 */
#include "ui/OrganizeSection.h"

#include "app/AppModel.h"
#include "kit/ObjectStore.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/Mnemonics.h"
#include "ui/TagDot.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One chosen tag: its dot, its name and a button that removes it, on a
// capsule a shade apart from the form.
class TagChip : public QWidget {
public:
    // Leaves the remove button unconnected; refetchTags wires it to choose().
    TagChip(const SiteTag& tag, QWidget* parent = nullptr)
        : QWidget(parent)
        , uid(tag.uid)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 8, 2);
        row->setSpacing(4);
        auto* dot = new QLabel;
        dot->setPixmap(TagDot::pixmap(tag.color(), devicePixelRatioF()));
        row->addWidget(dot, 0, Qt::AlignVCenter);
        auto* name = new QLabel(tag.name);
        name->setObjectName(QStringLiteral("name"));
        // With automatic detection, a tag named like markup would be rendered as rich text instead
        // of shown as typed.
        name->setTextFormat(Qt::PlainText);
        row->addWidget(name, 0, Qt::AlignVCenter);
        remove = new QToolButton;
        remove->setObjectName(QStringLiteral("removeTag"));
        // The class has no Q_OBJECT, so a plain tr() would look the text up under QWidget's
        // context.
        remove->setToolTip(OrganizeSection::tr("Remove Tag"));
        remove->setAccessibleName(OrganizeSection::tr("Remove Tag"));
        remove->setAutoRaise(true);
        remove->setIcon(Icons::symbol(QStringLiteral("xmark"), QPalette::PlaceholderText));
        remove->setIconSize(QSize(10, 10));
        remove->setStyleSheet(QStringLiteral("QToolButton { padding: 1px; border: none; }"));
        row->addWidget(remove, 0, Qt::AlignVCenter);
    }

    const QUuid uid;
    QToolButton* remove;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Half a pixel comes off each side and the radius is half the height, which makes the ends
        // round: a 60 by 20 chip gives a 59 by 19 box with radius 9.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
};

} // namespace

OrganizeSection::OrganizeSection(AppModel* model, QWidget* parent)
    : FormGroup(tr("Organize"), parent)
    , m_model(model)
    , m_picker(new QComboBox)
    , m_chipArea(new QWidget)
    , m_flow(new FlowLayout(4, m_chipArea))
    , m_newName(new QLineEdit)
    , m_add(new QToolButton)
    , m_addMenu(new QMenu(m_add))
{
    setObjectName(QStringLiteral("organize"));
    m_picker->setObjectName(QStringLiteral("folder"));
    addRow(tr("Folder"), m_picker);
    // activated comes only from the user's pick, so clearing and refilling the box in
    // refetchFolders can't overwrite m_folder. The "No Folder" row carries no data, and its
    // invalid variant becomes nullopt.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant uid = m_picker->itemData(index);
        m_folder = uid.isValid() ? std::optional<QUuid>(uid.toUuid()) : std::nullopt;
    });

    auto* tags = new QWidget;
    auto* stack = new QVBoxLayout(tags);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_chipArea->setObjectName(QStringLiteral("chips"));
    stack->addWidget(m_chipArea, 0, Qt::AlignRight);
    auto* adding = new QHBoxLayout;
    adding->setSpacing(8);
    m_newName->setObjectName(QStringLiteral("newTag"));
    m_newName->setPlaceholderText(tr("New Tag"));
    m_newName->setAccessibleName(tr("New Tag"));
    m_newName->setMaximumWidth(160);
    m_newName->installEventFilter(this);
    adding->addWidget(m_newName);
    m_add->setObjectName(QStringLiteral("addTag"));
    m_add->setToolTip(tr("Add Tag"));
    m_add->setAccessibleName(tr("Add Tag"));
    m_add->setIcon(Icons::symbol(QStringLiteral("plus")));
    m_add->setAutoRaise(true);
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_add->setMenu(m_addMenu);
    adding->addWidget(m_add);
    stack->addLayout(adding);
    stack->setAlignment(adding, Qt::AlignRight);
    addRow(tr("Tags"), tags);

    // Without a store there is nothing to follow; the lists are then read below and whenever a
    // setter or a tag choice refetches.
    if (const ObjectStore* store = model->container()) {
        connect(store, &ObjectStore::changed, this, [this](ObjectStore::Records records) {
            if (records & ObjectStore::Record::siteFolder)
                refetchFolders();
            if (records & ObjectStore::Record::siteTag)
                refetchTags();
        });
    }
    refetchFolders();
    refetchTags();
}

void OrganizeSection::setFolder(const std::optional<QUuid>& folder)
{
    m_folder = folder;
    refetchFolders();
}

void OrganizeSection::setSelected(const QSet<QUuid>& tags)
{
    m_selected = tags;
    refetchTags();
}

// Walks the layout in order. The cast is dynamic_cast because qobject_cast needs Q_OBJECT, which
// TagChip lacks.
QList<QUuid> OrganizeSection::chips() const
{
    QList<QUuid> shown;
    for (int i = 0; i < m_flow->count(); ++i) {
        if (auto* chip = dynamic_cast<TagChip*>(m_flow->itemAt(i)->widget()))
            shown.append(chip->uid);
    }
    return shown;
}

// The button belongs to its chip, so the pointer is good only until the next refetchTags, which
// deletes every chip. Null means the tag has no chip.
QToolButton* OrganizeSection::removeButton(const QUuid& tag) const
{
    for (int i = 0; i < m_flow->count(); ++i) {
        if (auto* chip = dynamic_cast<TagChip*>(m_flow->itemAt(i)->widget()); chip && chip->uid == tag)
            return chip->remove;
    }
    return nullptr;
}

void OrganizeSection::refetchFolders()
{
    // Ordered as the sidebar orders them, ties decided by name.
    const QList<SiteFolder> folders = m_model->siteFolders();
    m_picker->clear();
    m_picker->addItem(tr("No Folder"));
    for (const SiteFolder& folder : folders)
        m_picker->addItem(folder.name, folder.uid);
    // A chosen folder that is gone shows as none; the choice itself stays
    // until the user makes another (saving files a gone folder at the top).
    const int index = m_folder ? m_picker->findData(*m_folder) : 0;
    // findData gives -1 for a uid that isn't listed, and max lifts that to row 0, "No Folder".
    // With two folders in rows 1 and 2, choosing the second selects 2.
    m_picker->setCurrentIndex(std::max(0, index));
}

// Puts each tag of the model in just one place: a chip if selected, else a menu item. A selected
// uid without a tag is never reached here and stays in m_selected.
void OrganizeSection::refetchTags()
{
    const QList<SiteTag> tags = m_model->siteTags();
    // Taking an item out of a layout frees neither it nor its widget, so both are deleted by hand.
    // The button inside the chip goes too, which is why this must not run from its own click.
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_addMenu->clear();
    for (const SiteTag& tag : tags) {
        const QUuid uid = tag.uid;
        if (m_selected.contains(uid)) {
            auto* chip = new TagChip(tag);
            m_flow->addWidget(chip);
            // The uid is captured by value, since the tag it comes from is gone when the click
            // arrives.
            connect(chip->remove, &QToolButton::clicked, this, [this, uid] { choose(uid, false); });
        } else {
            QAction* item = m_addMenu->addAction(Mnemonics::escaped(tag.name));
            connect(item, &QAction::triggered, this, [this, uid] { choose(uid, true); });
        }
    }
    // A hidden widget takes no spacing in the box layout, so with no chips the name field moves up
    // without a gap.
    m_chipArea->setVisible(m_flow->count() > 0);
    m_add->setEnabled(!m_addMenu->isEmpty());
}

void OrganizeSection::choose(const QUuid& tag, bool on)
{
    if (on)
        m_selected.insert(tag);
    else
        m_selected.remove(tag);
    // Later: the chip or menu item that was pressed goes away in the refetch.
    QMetaObject::invokeMethod(this, &OrganizeSection::refetchTags, Qt::QueuedConnection);
}

// Clears the field whether or not the model returns a tag. The uid joins the selection before the
// refetch, or the new tag would land in the menu instead of the chip row. A direct refetch is fine
// here because the key press comes from the name field, which the refetch doesn't delete.
void OrganizeSection::create()
{
    if (const std::optional<SiteTag> tag = m_model->addTag(m_newName->text())) {
        m_selected.insert(tag->uid);
        refetchTags();
    }
    m_newName->clear();
}

bool OrganizeSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_newName && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return makes the tag; it must not reach the sheet's Save as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            create();
            return true;
        }
    }
    return FormGroup::eventFilter(watched, event);
}
