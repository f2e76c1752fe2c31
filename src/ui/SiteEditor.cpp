/*
 * Edits one site, new or stored, through a draft that is the single source for most of the form.
 * load() fills the draft, each edit by the user changes it, and showDraft() then writes it back to
 * the fields and works out which rows, notes and problems show and whether Save is on. Folder and
 * tags are the exception: the organize section holds them until save() collects them. save() hands
 * everything to the model and closes the dialog only when no error comes back. Any new field needs
 * both directions, a handler that writes the draft and a line in showDraft().
 */
#include "ui/SiteEditor.h"

#include "app/AppModel.h"
#include "kit/FileEntry.h"
#include "kit/SecretStore.h"
#include "ui/ElidedLabel.h"
#include "ui/FitsContent.h"
#include "ui/Fonts.h"
#include "ui/FormGroup.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/OrganizeSection.h"
#include "ui/SegmentedControl.h"
#include "ui/WindowHook.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 480;
constexpr int maxFormHeight = 640;
constexpr int padding = 20;
constexpr int fieldWidth = 260;

// A text field that says when a paste or a drop put text into it, as
// opposed to typing.
class PasteField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

Q_SIGNALS:
    void pasted();

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool paste = event->matches(QKeySequence::Paste);
        // The base class inserts the text first, so a slot on pasted() reads the new content. The
        // signal follows the paste key even when the clipboard gave nothing, so slots must cope
        // with unchanged text.
        QLineEdit::keyPressEvent(event);
        if (paste)
            Q_EMIT pasted();
    }

    void dropEvent(QDropEvent* event) override
    {
        QLineEdit::dropEvent(event);
        Q_EMIT pasted();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The middle button pastes the selection on X11.
        const QString before = text();
        QLineEdit::mouseReleaseEvent(event);
        // Comparing with the earlier text keeps a middle click that inserted nothing from counting
        // as a paste.
        if (event->button() == Qt::MiddleButton && text() != before)
            Q_EMIT pasted();
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        // Qt gives the standard menu's paste action this object name. The queued connection
        // delivers pasted() only after the action's own handler has put the text in.
        if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste")))
            connect(paste, &QAction::triggered, this, &PasteField::pasted, Qt::QueuedConnection);
        menu->exec(event->globalPos());
        delete menu;
    }
};

QLineEdit* makeField(const QString& name, const QString& prompt = {}, int width = fieldWidth)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(prompt);
    field->setMinimumWidth(width);
    return field;
}

// The port as typed: digits only, no group separator; empty is 0.
qint64 portValue(const QString& text)
{
    // Text that is not a number also gives 0, which portProblem() refuses.
    return text.isEmpty() ? 0 : QLocale::c().toLongLong(text);
}

// A red line under a field that says why Save is off.
QLabel* makeProblemLabel(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    // Plain text keeps Qt from reading markup in the message.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::caption(label->font()));
    Icons::keepTextColor(label, &Icons::failure);
    label->hide();
    return label;
}

// An empty optional clears the text and hides the label, so the row takes no space while the value
// is fine.
void showProblem(QLabel* label, const std::optional<QString>& problem)
{
    label->setText(problem.value_or(QString()));
    label->setVisible(problem.has_value());
}

QString portText(qint64 port)
{
    QLocale locale;
    // With the separator, port 8080 would read "8,080" in some locales, which the digits-only
    // validator does not accept.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(port);
}

void setText(QLineEdit* field, const QString& text)
{
    // Only a change from outside the field is shown, so typing keeps its cursor.
    if (field->text() != text)
        field->setText(text);
}

} // namespace

// Builds the widgets, connects them, and calls load() last, because load() ends in showDraft(),
// which touches nearly every widget made here.
SiteEditor::SiteEditor(AppModel* model, SiteEditorRequest request, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_request(std::move(request))
{
    // The default way to run the file dialog, kept in a replaceable function so that chooseKey()
    // can be driven without a user. Cancel gives no value; an accepted dialog with no file gives
    // an empty string, and chooseKey() treats both as no choice.
    keyChooser = [](QFileDialog& chooser) -> std::optional<QString> {
        if (chooser.exec() != QDialog::Accepted)
            return std::nullopt;
        return chooser.selectedFiles().value(0);
    };

    setObjectName(QStringLiteral("siteEditor"));
    // Blocks only the parent window and its ancestors while the dialog is open, not the whole
    // application.
    setWindowModality(Qt::WindowModal);
    const QString title = m_request.site ? tr("Edit Site") : tr("New Site");
    setWindowTitle(title);
    new OnScreen(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("title"));
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    heading->setContentsMargins(padding, padding, padding, 0);
    layout->addWidget(heading);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, 16, padding, 16);
    column->setSpacing(16);

    // Server.
    auto* server = new FormGroup;
    m_name = makeField(QStringLiteral("name"), tr("Web server"));
    // Typing goes into Name at once, also where the desktop focuses another field on activation.
    new WindowHook(this, m_name);
    server->addRow(tr("Name"), m_name);
    m_protocol = new QComboBox;
    m_protocol->setObjectName(QStringLiteral("protocol"));
    // Items follow allCases(). protocolPicked() turns an index back into a protocol through that
    // list, and showDraft() selects by the protocol's numeric value, so the list order and those
    // values have to agree.
    for (SiteProtocol protocol : SiteProtocol::allCases())
        m_protocol->addItem(protocol.title());
    server->addRow(tr("Protocol"), m_protocol);
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    m_note->setFont(Fonts::caption(font()));
    m_note->setForegroundRole(QPalette::PlaceholderText);
    server->addRow(m_note);
    // The class is local to this source, so the member keeps only the base type and this typed
    // pointer serves the pasted() connection below.
    auto* host = new PasteField;
    m_host = host;
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setPlaceholderText(QStringLiteral("files.example.com"));
    m_host->setMinimumWidth(fieldWidth);
    server->addRow(tr("Host"), m_host);
    m_hostProblem = makeProblemLabel(QStringLiteral("hostProblem"));
    server->addRow(m_hostProblem);
    m_port = makeField(QStringLiteral("port"), QString(), 80);
    m_port->setMaximumWidth(80);
    m_port->setAlignment(Qt::AlignRight);
    // Any count of digits up to nine: 0 and ports above 65535 stay visible, so
    // Save stays off for them instead of the number being clamped.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_port));
    server->addRow(tr("Port"), m_port);
    m_portProblem = makeProblemLabel(QStringLiteral("portProblem"));
    server->addRow(m_portProblem);
    auto* path = new PasteField;
    m_path = path;
    m_path->setObjectName(QStringLiteral("path"));
    m_path->setPlaceholderText(QStringLiteral("/remote.php/dav/files/ulvo"));
    m_path->setMinimumWidth(fieldWidth);
    m_path->setToolTip(tr("The folder on the server where WebDAV starts. You can paste the full URL."));
    m_pathLabel = server->addRow(tr("Path"), m_path);
    m_pathLabel->setToolTip(m_path->toolTip());
    m_user = makeField(QStringLiteral("user"), tr("Required"));
    server->addRow(tr("User"), m_user);
    m_passive = new QCheckBox(tr("Passive mode"));
    m_passive->setObjectName(QStringLiteral("passiveMode"));
    m_passive->setToolTip(tr("Velmora opens the data connections. Turn it off (active mode) only when the server asks for it."));
    server->addRow(m_passive);
    column->addWidget(server);

    // Login.
    m_loginGroup = new FormGroup(tr("Login"));
    // Two parallel lists: entry i of each belongs to the same login kind. The raw value is what
    // the control reports when picked, the title is what the user sees.
    QStringList authValues;
    QStringList authTitles;
    for (SiteAuth auth : SiteAuth::allCases()) {
        authValues.append(auth.rawValue());
        authTitles.append(auth.title());
    }
    m_login = new SegmentedControl(authValues, authTitles);
    m_login->setObjectName(QStringLiteral("login"));
    m_loginLabel = m_loginGroup->addRow(tr("Log in with"), m_login);
    m_password = makeField(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel = m_loginGroup->addRow(tr("Password"), m_password);
    m_keyRow = new QWidget;
    auto* keyLine = new QHBoxLayout(m_keyRow);
    keyLine->setContentsMargins(0, 0, 0, 0);
    keyLine->setSpacing(8);
    m_keyPath = new ElidedLabel(Qt::ElideMiddle);
    m_keyPath->setObjectName(QStringLiteral("keyPath"));
    m_keyPath->setForegroundRole(QPalette::PlaceholderText);
    m_keyPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // 260 - 100 leaves the path at least 160 pixels; the rest of the row's minimum width is for
    // the 8 pixel gap and the button. Longer paths are shortened in the middle, so the file name
    // stays readable.
    m_keyPath->setMinimumWidth(fieldWidth - 100);
    m_choose = new QPushButton(tr("Choose…"));
    m_choose->setObjectName(QStringLiteral("chooseKey"));
    m_choose->setAutoDefault(false);
    keyLine->addWidget(m_keyPath, 1);
    keyLine->addWidget(m_choose);
    m_keyRow->setMinimumWidth(fieldWidth);
    m_keyLabel = m_loginGroup->addRow(tr("Key File"), m_keyRow);
    m_passphrase = makeField(QStringLiteral("passphrase"), tr("Optional"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    m_passphraseLabel = m_loginGroup->addRow(tr("Passphrase"), m_passphrase);
    m_keyringUnread = new QLabel;
    m_keyringUnread->setObjectName(QStringLiteral("keyringUnread"));
    m_keyringUnread->setWordWrap(true);
    m_keyringUnread->setFont(Fonts::caption(font()));
    m_loginGroup->addRow(m_keyringUnread);
    column->addWidget(m_loginGroup);

    m_organize = new OrganizeSection(model);
    column->addWidget(m_organize);

    auto* folders = new FormGroup(tr("Start Folders"));
    m_local = makeField(QStringLiteral("local"), tr("Home folder"));
    folders->addRow(tr("Local"), m_local);
    m_remote = makeField(QStringLiteral("remote"), tr("Home folder on the server"));
    folders->addRow(tr("Remote"), m_remote);
    column->addWidget(folders);

    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    // Plain text shows any markup in an error literally, and the mouse selection below lets the
    // user copy the message.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Icons::keepTextColor(m_errorLabel, &Icons::failure);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    m_form = fitsContent(content, maxFormHeight);
    m_form->setResizesWindow(true);
    layout->addWidget(m_form);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(padding, 0, padding, padding);
    footer->setSpacing(8);
    m_keyringNote = new QLabel;
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    m_keyringNote->setFont(Fonts::caption(font()));
    m_keyringNote->setForegroundRole(QPalette::PlaceholderText);
    m_keyringNote->setWordWrap(true);
    footer->addWidget(m_keyringNote, 1);
    m_cancel = new QPushButton(tr("Cancel"));
    // Buttons in a QDialog are auto-default, so a focused one would take Enter for itself. With
    // that off here, on Save and on Choose, Enter goes to the default button, which is Save.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(tr("Save"));
    m_save->setAutoDefault(false);
    m_save->setDefault(true);
    // 84 pixels is the least width; a longer translated label takes its own size hint and is not
    // cut off.
    m_cancel->setMinimumWidth(std::max(84, m_cancel->sizeHint().width()));
    m_save->setMinimumWidth(std::max(84, m_save->sizeHint().width()));
    footer->addWidget(m_cancel);
    footer->addWidget(m_save);
    layout->addLayout(footer);
    fixWidthAtLeast(this, sheetWidth);

    // Only the user's edits reach the draft; showing the draft is no edit.
    auto bind = [this](QLineEdit* field, QString SiteDraft::*member) {
        // textEdited comes from the user's changes but not from setText(), so showDraft() can fill
        // the fields without setting off these handlers again. Each edit redraws the form, which
        // keeps the problem lines and Save current.
        connect(field, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            m_draft.*member = text;
            showDraft();
        });
    };
    bind(m_name, &SiteDraft::name);
    bind(m_host, &SiteDraft::host);
    bind(m_user, &SiteDraft::user);
    bind(m_password, &SiteDraft::password);
    bind(m_passphrase, &SiteDraft::passphrase);
    bind(m_local, &SiteDraft::localFolder);
    bind(m_remote, &SiteDraft::remoteFolder);
    // The path is read as an address only when a paste or a drop puts text
    // in, or when the field is committed: typing "https://c" must not make
    // "c" the host.
    bind(m_path, &SiteDraft::basePath);
    connect(path, &PasteField::pasted, this, &SiteEditor::takeAddress);
    // An address pasted into Host is read as one; typing stays as typed.
    connect(host, &PasteField::pasted, this, &SiteEditor::takeHostAddress);
    // Sent on Enter and when focus leaves, so an address typed in full is read then too. On Enter
    // it comes before the dialog presses its default button, so save() already sees the result.
    connect(m_host, &QLineEdit::editingFinished, this, &SiteEditor::takeHostAddress);
    connect(m_path, &QLineEdit::editingFinished, this, &SiteEditor::takeAddress);
    connect(m_port, &QLineEdit::textEdited, this, &SiteEditor::portEdited);
    // activated comes only from the user's pick; currentIndexChanged would also fire when
    // showDraft() sets the index, and would look like a new choice.
    connect(m_protocol, &QComboBox::activated, this, &SiteEditor::protocolPicked);
    connect(m_login, &SegmentedControl::picked, this, [this](const QString& value) {
        // A value that matches no login kind falls back to the password login.
        m_draft.auth = SiteAuth::fromRawValue(value).value_or(SiteAuth::password);
        showDraft();
    });
    // clicked is not sent by setChecked(), so showing the draft does not come back here as an
    // edit.
    connect(m_passive, &QCheckBox::clicked, this, [this](bool on) { m_draft.passiveMode = on; });
    connect(m_choose, &QPushButton::clicked, this, &SiteEditor::chooseKey);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SiteEditor::save);

    load();
}

// Gives the caption under the protocol box, or no value for protocols with nothing to say, and
// showDraft() then hides the label. The switch names every protocol and has no default, so the
// compiler can warn when one is added.
std::optional<QString> SiteEditor::protocolNote(SiteProtocol protocol)
{
    switch (protocol) {
    case SiteProtocol::scp: return tr("Resume needs shell access on the server");
    case SiteProtocol::ftp: return tr("FTP sends the password and files unencrypted. Use FTPS or SFTP when the server has it.");
    case SiteProtocol::webdavs:
    case SiteProtocol::webdav: return tr("WebDAV goes on with stopped downloads; a stopped upload starts over. It has no permissions.");
    case SiteProtocol::sftp:
    case SiteProtocol::ftpsExplicit:
    case SiteProtocol::ftpsImplicit: break;
    }
    return std::nullopt;
}

std::optional<QString> SiteEditor::hostProblem(const QString& host)
{
    const QString name = RemotePath::trimmedSpaces(host);
    const bool address = name.contains(QLatin1String("://"));
    // An empty host gets no red line here, and "::1" passes because single colons are allowed.
    // "files.example.com/dav" fails on the slash and "my host" on the space inside it.
    if (!address && !name.contains(QLatin1Char('/')) && !name.contains(QRegularExpression(QStringLiteral("\\s"))))
        return std::nullopt;
    return tr("Enter only the server’s name or IP address here, such as files.example.com. An address starting with "
              "https:// or http:// is read when you paste it.");
}

std::optional<QString> SiteEditor::portProblem(qint64 port)
{
    // An emptied field counts as 0 and so shows the message; 65535 passes and 65536 does not.
    if (port >= 1 && port <= 65535)
        return std::nullopt;
    return tr("The port is a number from 1 to 65535.");
}

QString SiteEditor::keyPathText(const QString& path)
{
    if (path.isEmpty())
        return tr("None");
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The slash after the home folder matters: with home /home/u, "/home/u/.ssh/key" becomes
    // "~/.ssh/key", while "/home/user2/key" stays whole. Only the label is shortened; the draft
    // keeps the full path.
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QLineEdit* SiteEditor::field(const QString& name) const
{
    // Finds a field by the object name given in the constructor, so renaming one there breaks
    // callers. An unknown name gives null.
    return findChild<QLineEdit*>(name);
}

bool SiteEditor::isShown(QWidget* control) const
{
    // Tells whether the control would show if the dialog did. isVisible() would be false for every
    // control until the dialog is on screen.
    return control && control->isVisibleTo(const_cast<SiteEditor*>(this));
}

void SiteEditor::load()
{
    const std::shared_ptr<SecretStore>& store = m_model->secrets();
    // Having no store and having one that is not available count the same; showDraft() uses this
    // flag to pick the warning in the login group.
    m_noKeyring = !store || !store->isAvailable();
    // Where a password typed here really goes.
    if (m_noKeyring)
        m_keyringNote->setText(tr("Without a keyring, Velmora asks for the password each time you connect."));
    else if (!store->keepsAcrossRuns())
        m_keyringNote->setText(tr("Passwords are kept only until Velmora quits."));
    else
        m_keyringNote->setText(tr("Passwords are kept in the keyring."));
    // A saved site fills the form as stored: neither the protocol's port rule
    // nor the address reading runs on it.
    if (const std::optional<Site> site = m_model->site(m_request.site)) {
        if (const std::shared_ptr<SecretStore>& secrets = m_model->secrets())
            m_draft = SiteDraft(*site, *secrets);
        if (site->folder)
            m_organize->setFolder(site->folder->uid);
        // The organize section works with tag ids, so the site's tags are reduced to a set of
        // them. Folder and tags are not read back from the draft, so they have to be handed over
        // here.
        QSet<QUuid> tags;
        for (const SiteTag& tag : site->tags)
            tags.insert(tag.uid);
        m_organize->setSelected(tags);
    }
    // Also runs for a new site, where the form starts from a default draft.
    showDraft();
}

// Writes the whole draft to the form and can run after any change, because it sends no edit
// signals. It must not change the draft itself: handlers update the draft first and then call
// this.
void SiteEditor::showDraft()
{
    const SiteProtocol protocol = m_draft.siteProtocol;
    // The key login counts only for SSH protocols. A draft that still has it after a switch to FTP
    // shows the password row, not the key rows.
    const bool keyLogin = protocol.isSSH() && m_draft.auth == SiteAuth::key;
    setText(m_name, m_draft.name);
    m_protocol->setCurrentIndex(int(SiteProtocol::Value(protocol)));
    const std::optional<QString> note = protocolNote(protocol);
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
    setText(m_host, m_draft.host);
    // Compares numbers, not text, so typing is left alone: "022" stays while the draft holds 22,
    // and an emptied field stays empty at 0 instead of turning into "0".
    if (portValue(m_port->text()) != m_draft.port)
        m_port->setText(portText(m_draft.port));
    setText(m_path, m_draft.basePath);
    m_path->setVisible(protocol.isWebDAV());
    m_pathLabel->setVisible(protocol.isWebDAV());
    setText(m_user, m_draft.user);
    m_passive->setChecked(m_draft.passiveMode);
    m_passive->setVisible(protocol.isFTP());

    m_login->setValue(m_draft.auth.rawValue());
    m_login->setVisible(protocol.isSSH());
    m_loginLabel->setVisible(protocol.isSSH());
    setText(m_password, m_draft.password);
    m_password->setVisible(!keyLogin);
    m_passwordLabel->setVisible(!keyLogin);
    m_keyPath->setFullText(keyPathText(m_draft.keyPath));
    m_keyRow->setVisible(keyLogin);
    m_keyLabel->setVisible(keyLogin);
    setText(m_passphrase, m_draft.passphrase);
    m_passphrase->setVisible(keyLogin);
    m_passphraseLabel->setVisible(keyLogin);
    // Each secret has its own flag, and only the one for the login on show counts, so an unread
    // passphrase raises no warning beside the password field.
    const bool unread = keyLogin ? m_draft.passphraseUnread : m_draft.passwordUnread;
    if (m_noKeyring)
        m_keyringUnread->setText(tr("No keyring is available on this desktop, so passwords and passphrases can’t be saved."));
    else
        m_keyringUnread->setText(keyLogin
                ? tr("The keyring could not be read. The saved passphrase stays as it is unless you type a new one.")
                : tr("The keyring could not be read. The saved password stays as it is unless you type a new one."));
    m_keyringUnread->setVisible(m_noKeyring || unread);

    setText(m_local, m_draft.localFolder);
    setText(m_remote, m_draft.remoteFolder);
    // The last save error stays up while the user edits and goes only when a later save replaces
    // it.
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    const std::optional<QString> badHost = hostProblem(m_draft.host);
    showProblem(m_hostProblem, badHost);
    showProblem(m_portProblem, portProblem(m_draft.port));
    // save() tests the same two conditions again, so a change to this rule belongs in both places.
    m_save->setEnabled(m_draft.canSave() && !badHost);
}

void SiteEditor::protocolPicked(int index)
{
    const QList<SiteProtocol>& protocols = SiteProtocol::allCases();
    // activated is also sent when the current item is picked again; returning then keeps
    // changeProtocol() from running without a change.
    if (index < 0 || index >= protocols.size() || protocols.at(index) == m_draft.siteProtocol)
        return;
    // Takes the new protocol and then the old one, so it has to run before the next line
    // overwrites the old value.
    m_draft.changeProtocol(protocols.at(index), m_draft.siteProtocol);
    m_draft.siteProtocol = protocols.at(index);
    showDraft();
}

void SiteEditor::portEdited(const QString& text)
{
    m_draft.port = portValue(text);
    showDraft();
}

void SiteEditor::takeAddress()
{
    // Takes the field's current text first, so the address is read from what is on screen. When it
    // cannot be read as one, the login is left alone.
    m_draft.basePath = m_path->text();
    // A port written in the address stays; only the login follows the protocol.
    if (m_draft.takeWebDAVURL() && !m_draft.siteProtocol.isSSH())
        m_draft.auth = SiteAuth::password;
    showDraft();
}

void SiteEditor::takeHostAddress()
{
    const QString text = RemotePath::trimmedSpaces(m_host->text());
    // A plain name such as "files.example.com" ends here, so leaving the field normally changes
    // nothing.
    if (!text.contains(QLatin1String("://")))
        return;
    // Read as the Path field reads a WebDAV address; anything else stays in
    // Host, where its red line says why it cannot be saved.
    SiteDraft reading = m_draft;
    // The reading needs the text in basePath, so it works on a copy. If it fails, the copy is
    // dropped and the path the user had entered is still in the draft.
    reading.basePath = text;
    if (!reading.takeWebDAVURL())
        return;
    m_draft = reading;
    // Outside SSH the form offers no login choice, so a key login left from before is set back to
    // password.
    if (!m_draft.siteProtocol.isSSH())
        m_draft.auth = SiteAuth::password;
    showDraft();
}

void SiteEditor::chooseKey()
{
    QFileDialog chooser(this, tr("Choose a Private Key"));
    // Qt's own dialog: the same on every desktop, and it runs offscreen.
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setLabelText(QFileDialog::Accept, tr("Choose"));
    // Hidden entries are needed because the .ssh folder, and often files near it, start with a
    // dot.
    chooser.setFilter(chooser.filter() | QDir::Hidden);
    const QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
    // Opens in .ssh when the user has one, otherwise in the home folder.
    chooser.setDirectory(ssh.exists() ? ssh.path() : QDir::homePath());
    const std::optional<QString> chosen = keyChooser ? keyChooser(chooser) : std::nullopt;
    // Cancelling, an empty answer or a missing chooser function leaves the earlier key path as it
    // was.
    if (!chosen || chosen->isEmpty())
        return;
    m_draft.keyPath = *chosen;
    showDraft();
}

void SiteEditor::save()
{
    // The disabled button already covers this, but save() does not depend on the button state and
    // refuses such a draft itself.
    if (!m_draft.canSave() || hostProblem(m_draft.host))
        return;
    // The request's site tells the model which one to change and is empty for a new one. The
    // returned value is an error text, or nothing on success.
    m_error = m_model->saveSite(m_draft, m_request.site, m_organize->folder(), m_organize->selected());
    // On failure the dialog stays open with the draft untouched, so the user can correct it and
    // save again.
    if (m_error) {
        showDraft();
        return;
    }
    accept();
}

void SiteEditor::showEvent(QShowEvent* event)
{
    // Sized to the form before it shows, not a moment after.
    m_form->fitWindow();
    // Comes after the fitting because QDialog places itself over its parent here and needs the
    // final size for that.
    QDialog::showEvent(event);
}

#include "SiteEditor.moc"
