/*
 * Edits a remote entry's mode through two views of one value: m_permissions holds the bits and
 * m_octalText the text as typed. A click on a box travels through boxClicked to the text, and
 * typing travels through octalEdited to the boxes; a side is written only when the modes differ,
 * which ends the echo between them. While the text is no valid mode, the bits keep their last
 * valid value and Apply is disabled. On a WebDAV site the grid and the field are not built, so
 * their pointers stay null and the methods test for that.
 */
#include "ui/PropertiesSheet.h"

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "ui/Accent.h"
#include "ui/ElidedLabel.h"
#include "ui/FitsContent.h"
#include "ui/Fonts.h"
#include "ui/FormGroup.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int sheetWidth = 440;
constexpr int padding = 20;
constexpr int maxFormHeight = 640;
}

PropertiesSheet::PropertiesSheet(AppModel* model, PropertiesRequest request, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_request(std::move(request))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_request.entry.name);
    setFixedWidth(sheetWidth);
    // The octal field does not take the keyboard focus by itself.
    new WindowHook(this);
    new OnScreen(this);

    // Asked once, here: the controls below are built for this answer. Without a connected site
    // m_webDAV stays false and the grid is shown.
    if (const std::optional<Site> site = m_model->site(m_model->connectedSite()))
        m_webDAV = site->siteProtocol().isWebDAV();
    const FileEntry& entry = m_request.entry;
    // Only the low twelve bits are kept: a mode of 0100644 becomes 0644, while the setuid, setgid
    // and sticky bits stay in. An entry that reports no permissions starts from 0644.
    m_permissions = Permissions(entry.permissions ? *entry.permissions & 07777u : 0644u);
    m_octalText = m_permissions.octal();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the entry's symbol beside its name and full path.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(padding, padding, padding, 0);
    header->setSpacing(10);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setProperty("symbol", entry.isDirectory() ? QStringLiteral("folder") : QStringLiteral("doc"));
    icon->setPixmap(Icons::pixmap(icon->property("symbol").toString(), Accent::color(this), 30, devicePixelRatioF()));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* name = new ElidedLabel(Qt::ElideMiddle);
    name->setObjectName(QStringLiteral("name"));
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    name->setFullText(entry.name);
    auto* path = new ElidedLabel(Qt::ElideLeft);
    path->setObjectName(QStringLiteral("path"));
    path->setFont(Fonts::caption(path->font()));
    path->setForegroundRole(QPalette::PlaceholderText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setFullText(entry.path);
    titles->addWidget(name);
    titles->addWidget(path);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // The form, as tall as its content up to a limit, then scrolling.
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(padding, 16, padding, 16);
    formLayout->setSpacing(16);
    auto* permissions = new FormGroup(tr("Permissions"));
    permissions->setObjectName(QStringLiteral("permissions"));
    if (m_webDAV) {
        m_notice = new QLabel(tr("WebDAV servers don’t have Unix permissions, so there’s nothing to change here."));
        m_notice->setObjectName(QStringLiteral("notice"));
        m_notice->setWordWrap(true);
        m_notice->setForegroundRole(QPalette::PlaceholderText);
        permissions->addRow(m_notice);
    } else {
        for (Permissions::Who who : Permissions::allWho) {
            auto* boxes = new QWidget;
            auto* row = new QHBoxLayout(boxes);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(16);
            for (Permissions::Access access : Permissions::allAccess) {
                auto* box = new QCheckBox(Permissions::title(access));
                m_boxes[int(who)][int(access)] = box;
                row->addWidget(box);
                // clicked comes from the user and not from setChecked, so showPermissions can set
                // the boxes without calling boxClicked.
                connect(box, &QCheckBox::clicked, this, [this, who, access](bool on) { boxClicked(who, access, on); });
            }
            permissions->addRow(Permissions::title(who), boxes);
        }
        m_octal = new QLineEdit(m_octalText);
        m_octal->setObjectName(QStringLiteral("octal"));
        m_octal->setAccessibleName(tr("Octal"));
        m_octal->setPlaceholderText(QStringLiteral("644"));
        m_octal->setToolTip(tr("Three or four digits from 0 to 7, like 640"));
        m_octal->setAlignment(Qt::AlignRight);
        m_octal->setFont(Fonts::monospace(QFontInfo(font()).pointSizeF()));
        m_octal->setFixedWidth(64);
        // textChanged also fires for setText, so what boxClicked writes comes back through
        // octalEdited. The field got its first text before this connection, so building the sheet
        // triggers nothing.
        connect(m_octal, &QLineEdit::textChanged, this, &PropertiesSheet::octalEdited);
        permissions->addRow(tr("Octal"), m_octal);
        m_hint = new QLabel(tr("Use three or four digits from 0 to 7, like 640."));
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setFont(Fonts::caption(m_hint->font()));
        Icons::keepTextColor(m_hint, &Icons::failure);
        m_hint->setAlignment(Qt::AlignRight);
        permissions->addRow(m_hint);
    }
    formLayout->addWidget(permissions);
    if (entry.kind == FileEntry::Kind::directory && !m_webDAV) {
        auto* inside = new FormGroup;
        m_recursive = new QCheckBox(tr("Apply to enclosed items"));
        m_recursive->setObjectName(QStringLiteral("recursive"));
        m_recursive->setToolTip(tr("Every file and folder inside gets the same permissions"));
        inside->addRow(m_recursive);
        formLayout->addWidget(inside);
    }
    m_fits = fitsContent(form, maxFormHeight);
    m_fits->setResizesWindow(true);
    layout->addWidget(m_fits);

    // The desktop's order for the roles.
    auto* buttons = new QDialogButtonBox(Qt::Horizontal);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->setContentsMargins(padding, 0, padding, padding);
    m_cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    // Push buttons in a dialog are auto-default, so Cancel would take over the Enter key whenever
    // it had the focus. With this off, Enter stays with Apply.
    m_cancel->setAutoDefault(false);
    m_apply = buttons->addButton(tr("Apply"), QDialogButtonBox::AcceptRole);
    m_apply->setAutoDefault(false);
    m_apply->setDefault(true);
    // Both buttons are at least 84 wide, and a longer translation widens its own button.
    m_cancel->setMinimumWidth(std::max(84, m_cancel->sizeHint().width()));
    m_apply->setMinimumWidth(std::max(84, m_apply->sizeHint().width()));
    layout->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, &PropertiesSheet::apply);

    // The boxes were made unchecked and get the entry's bits here; the hint and Apply then take
    // their first state from the text.
    showPermissions();
    updateValidity();
}

// The text as typed, which may not be a valid mode; permissions() can differ from it until it is.
QString PropertiesSheet::octal() const
{
    return m_octalText;
}

bool PropertiesSheet::recursive() const
{
    return m_recursive && m_recursive->isChecked();
}

bool PropertiesSheet::isOctalValid() const
{
    return Permissions::fromOctal(m_octalText).has_value();
}

// The enumerators index the array directly, so they have to run from 0 to 2. On a WebDAV site the
// result is null.
QCheckBox* PropertiesSheet::checkbox(Permissions::Who who, Permissions::Access access) const
{
    return m_boxes[int(who)][int(access)];
}

// Starts from the last valid bits, so a click made while the text is half typed replaces that text
// with a complete mode.
void PropertiesSheet::boxClicked(Permissions::Who who, Permissions::Access access, bool on)
{
    Permissions changed = m_permissions;
    changed.set(who, access, on);
    if (changed == m_permissions)
        return;
    // Set before the text, because setText calls octalEdited at once and that has to find the
    // modes equal to leave the boxes alone.
    m_permissions = changed;
    // A valid text that already reads as the new mode stays as typed.
    const std::optional<Permissions> typed = Permissions::fromOctal(m_octalText);
    if (!typed || typed->mode != m_permissions.mode) {
        m_octalText = m_permissions.octal();
        if (m_octal)
            m_octal->setText(m_octalText);
    }
    updateValidity();
}

// Follows each keystroke. Going from 644 to 640 passes through 64, which is too short: the boxes
// stay at 644, the hint shows and Apply is disabled. The final 0 makes the text valid and clears
// the read box for others.
void PropertiesSheet::octalEdited(const QString& text)
{
    m_octalText = text;
    const std::optional<Permissions> typed = Permissions::fromOctal(text);
    // Another spelling of the same mode, such as 0644 after 644, leaves the boxes as they are.
    if (typed && typed->mode != m_permissions.mode) {
        m_permissions = *typed;
        showPermissions();
    }
    updateValidity();
}

void PropertiesSheet::showPermissions()
{
    for (Permissions::Who who : Permissions::allWho) {
        for (Permissions::Access access : Permissions::allAccess) {
            if (QCheckBox* box = checkbox(who, access))
                box->setChecked(m_permissions.get(who, access));
        }
    }
}

// Has to run after every change of the text. The hint depends on the text alone, while Apply also
// stays disabled on a WebDAV site, where there is no hint.
void PropertiesSheet::updateValidity()
{
    const bool valid = isOctalValid();
    if (m_hint)
        m_hint->setVisible(!valid);
    m_apply->setEnabled(valid && !m_webDAV);
}

void PropertiesSheet::apply()
{
    const std::optional<Permissions> parsed = Permissions::fromOctal(m_octalText);
    if (!parsed || m_webDAV)
        return;
    // From accept on only locals are used, so the change does not depend on the sheet once it is
    // closed. The task is started detached, and its outcome is not waited for here.
    const bool inside = recursive();
    AppModel* model = m_model;
    const FileEntry entry = m_request.entry;
    accept();
    startDetached(model->applyPermissions(entry, parsed->mode, inside));
}

void PropertiesSheet::showEvent(QShowEvent* event)
{
    // Measured once the style has set the fonts and margins.
    m_fits->fitWindow();
    QDialog::showEvent(event);
}
