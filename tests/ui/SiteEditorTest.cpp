/*
 * Drives the site editor sheet through its real widgets and checks both what the form shows and
 * what reaches the draft, the store, the secrets and the model's selection. The main window has to
 * be shown before open() puts a request on the model and fetches the sheet presented for it. The
 * small helpers then type, paste and pick in that sheet as a user would, so the editor's own
 * reactions run. Saving, cancelling or Escape ends a sheet, and its pointer must not be used after
 * that; a further open() gives the next one. The keyring tests first rebuild model and window on a
 * secret store whose failures are switched by flags.
 */
#include "ui/SiteEditor.h"

#include "UiFixture.h"
#include "support/QtPrinters.h"
#include "ui/ElidedLabel.h"
#include "ui/FitsContent.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/OrganizeSection.h"
#include "ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <mutex>

namespace {

// Secrets that refuse every change while `refuse` is set, as a locked keyring does.
class SwitchableSecretStore final : public SecretStore {
public:
    // Both flags are checked before `memory` is touched, so a throw leaves the earlier secret as
    // it was.
    void set(const std::optional<QString>& value, const QString& account) override
    {
        // This also refuses a nullopt, so even clearing a secret fails while `refuse` is set.
        if (refuse)
            throw FileSystemError(QStringLiteral("The keyring refused the password (2)."));
        // Only storing a value fails here. A nullopt passes, so clearing a secret still works
        // without a keyring.
        if (missing && value)
            throw FileSystemError(QStringLiteral("No keyring is available on this desktop, so the password can’t be stored."));
        memory.set(value, account);
    }
    // Ignores `unreadable`, which acts on read() alone, so a test can still look up what is
    // stored.
    std::optional<QString> get(const QString& account) const override { return memory.get(account); }
    SecretReading read(const QString& account) const override
    {
        // An account with nothing stored is not reported as unreadable; it goes on to the base
        // class like any ordinary read.
        if (unreadable && memory.get(account))
            return {SecretReading::Outcome::unreadable, {}};
        return SecretStore::read(account);
    }
    bool isAvailable() const override { return !missing; }

    bool refuse = false;
    // Every stored secret cannot be read, as in a locked keyring whose unlock was dismissed.
    bool unreadable = false;
    // No keyring on this desktop.
    bool missing = false;
    // Public so that a test can check the stored value directly, past the flags.
    MemorySecretStore memory;
};

// Adds the form-filling helpers to the fixture. Those that only touch widgets are static; open()
// and useSwitchableSecrets() need the model and the window.
class SiteEditorTest : public UiFixture {
protected:
    // The model and window again, on secrets the test switches.
    std::shared_ptr<SwitchableSecretStore> useSwitchableSecrets()
    {
        // The window goes first because it holds a plain pointer to the model.
        window.reset();
        model.reset();
        // This local hides the fixture's own `secrets`, which the new model knows nothing of.
        // Tests that call this must work with the returned store instead.
        auto secrets = std::make_shared<SwitchableSecretStore>();
        // The store, known hosts and certificates are the fixture's own, so only the secrets
        // change.
        model = std::make_unique<AppModel>(store.get(), secrets, knownHosts, certificates);
        window = std::make_unique<MainWindow>(model.get());
        window->resize(1400, 860);
        // Shown here already, so callers do not call showWindow() again.
        showWindow();
        return secrets;
    }

    // Without an id this asks for a new site. Callers assert on the returned pointer before using
    // it, since the rest of the test makes no sense without a sheet.
    SiteEditor* open(std::optional<QUuid> site = std::nullopt)
    {
        model->setEditor(SiteEditorRequest::make(site));
        return presentedAs<SiteEditor>();
    }

    // Replaces the whole text of a field by key presses. The focus stays in the field afterwards,
    // which matters for fields that read an address only when they are left or Return is pressed.
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        // Sending no keys would leave the selected old text standing, so an empty text is typed as
        // one Backspace over the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // Chooses a protocol as a user does. The index is the protocol's enum value, so the picker's
    // entries must stand in the order of SiteProtocol::Value.
    static void pick(SiteEditor* editor, SiteProtocol protocol)
    {
        QComboBox* picker = editor->protocolPicker();
        picker->setCurrentIndex(int(SiteProtocol::Value(protocol)));
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so it is emitted by hand.
        Q_EMIT picker->activated(picker->currentIndex());
    }

    // Segments are found by the raw value of the login kind, the same text that value() returns.
    static void pickLogin(SiteEditor* editor, SiteAuth auth)
    {
        editor->loginPicker()->segment(auth.rawValue())->click();
    }

    // Goes through the clipboard and the paste shortcut, because the editor reads an address at
    // once when it is pasted but waits for a commit when it is typed. The clipboard's former
    // content is overwritten.
    static void paste(QLineEdit* field, const QString& text)
    {
        QApplication::clipboard()->setText(text);
        field->setFocus();
        field->selectAll();
        QTest::keySequence(field, QKeySequence::Paste);
    }

    // A new site that can be saved, as typed.
    static void fillIn(SiteEditor* editor)
    {
        // The blanks around the host are deliberate: the saved site must have them trimmed. The
        // port is left alone because a new draft starts with 22.
        type(editor->field(QStringLiteral("host")), QStringLiteral(" files.example.com "));
        type(editor->field(QStringLiteral("user")), QStringLiteral("ulvo"));
    }
};

} // namespace

// One editor goes through all protocols in turn, so each step also shows that the rows of the step
// before are taken back. After FTPS, for example, WebDAV must hide the passive switch and show the
// path.
TEST_F(SiteEditorTest, RowsAndNotePerProtocol)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("New Site"));
    EXPECT_EQ(editor->width(), 480);
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    // Building the form must not write anything into the draft, so it still equals a default one.
    EXPECT_EQ(editor->draft(), SiteDraft());
    EXPECT_EQ(editor->field(QStringLiteral("port"))->text(), QStringLiteral("22"));
    EXPECT_EQ(editor->loginPicker()->value(), QStringLiteral("password"));
    // The fixture's secrets live in memory, as a test store's do.
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("keyringNote"))->text(),
        QStringLiteral("Passwords are kept only until Velmora quits."));

    // A null `note` means that the note label is hidden for that protocol.
    struct Row {
        SiteProtocol protocol;
        const char* note;
        bool path, passive, login;
    };
    const Row rows[] = {
        { SiteProtocol::scp, "Resume needs shell access on the server", false, false, true },
        { SiteProtocol::sftp, nullptr, false, false, true },
        { SiteProtocol::ftp, "FTP sends the password and files unencrypted. Use FTPS or SFTP when the server has it.", false, true, false },
        { SiteProtocol::ftpsExplicit, nullptr, false, true, false },
        { SiteProtocol::ftpsImplicit, nullptr, false, true, false },
        { SiteProtocol::webdavs, "WebDAV goes on with stopped downloads; a stopped upload starts over. It has no permissions.", true, false, false },
        { SiteProtocol::webdav, "WebDAV goes on with stopped downloads; a stopped upload starts over. It has no permissions.", true, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protocol.rawValue().toStdString());
        pick(editor, row.protocol);
        EXPECT_EQ(editor->draft().siteProtocol, row.protocol);
        EXPECT_EQ(editor->isShown(editor->noteLabel()), row.note != nullptr);
        // While the label is hidden its text is of no interest, so it is compared only for
        // protocols that have a note.
        if (row.note) {
            EXPECT_EQ(editor->noteLabel()->text(), QString::fromUtf8(row.note));
        }
        EXPECT_EQ(editor->isShown(editor->field(QStringLiteral("path"))), row.path);
        EXPECT_EQ(editor->isShown(editor->passiveSwitch()), row.passive);
        EXPECT_EQ(editor->isShown(editor->loginPicker()), row.login);
        // A non-SSH protocol always logs in with a password.
        EXPECT_TRUE(editor->isShown(editor->field(QStringLiteral("password"))));
    }
    EXPECT_EQ(editor->field(QStringLiteral("path"))->toolTip(),
        QStringLiteral("The folder on the server where WebDAV starts. You can paste the full URL."));
}

// Every case sets the login and all three fields anew, so no case leans on what the one before
// left behind.
TEST_F(SiteEditorTest, SaveIsEnabledOnlyForASavableDraft)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    QLineEdit* host = editor->field(QStringLiteral("host"));
    QLineEdit* user = editor->field(QStringLiteral("user"));
    QLineEdit* port = editor->field(QStringLiteral("port"));

    struct Case {
        const char* name;
        QString host, user, port;
        bool key;
        bool enabled;
    };
    // Each disabled case breaks a single condition and leaves the others valid. In the last one
    // host, user and port are fine, so the missing key file alone keeps Save off.
    const Case cases[] = {
        { "filled in, no name", "h", "u", "22", false, true },
        { "blank host", " \t", "u", "22", false, false },
        { "blank user", "h", "  ", "22", false, false },
        { "port 0", "h", "u", "0", false, false },
        { "empty port", "h", "u", "", false, false },
        { "port 65536", "h", "u", "65536", false, false },
        { "port 65535", "h", "u", "65535", false, true },
        { "key login without a file", "h", "u", "22", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pickLogin(editor, c.key ? SiteAuth::key : SiteAuth::password);
        type(host, c.host);
        type(user, c.user);
        type(port, c.port);
        EXPECT_EQ(editor->saveButton()->isEnabled(), c.enabled);
        // A port Save cannot take says why under its field.
        const bool badPort = c.port.isEmpty() || c.port.toInt() < 1 || c.port.toInt() > 65535;
        // The line under the port follows the port alone. A blank host with port 22 disables Save
        // but shows no port problem, while 65536 does both. Empty text counts as bad in its own
        // right.
        EXPECT_EQ(editor->portProblemLabel()->isVisibleTo(editor), badPort);
        if (badPort) {
            EXPECT_EQ(editor->portProblemLabel()->text(), QStringLiteral("The port is a number from 1 to 65535."));
        }
    }
    // The field keeps what was typed rather than clamping it.
    type(port, QStringLiteral("70000"));
    EXPECT_EQ(port->text(), QStringLiteral("70000"));
    // The draft has to carry the value out of range as typed. A 16-bit port would wrap 70000 to
    // 4464, which would look valid.
    EXPECT_EQ(editor->draft().port, 70000);
    // Only digits go in.
    type(port, QStringLiteral("2a2"));
    // The first digit replaces the selected 70000, the letter is dropped, and the second digit
    // follows, which gives 22.
    EXPECT_EQ(port->text(), QStringLiteral("22"));
}

TEST_F(SiteEditorTest, ProtocolAndLoginSwitches)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    QLineEdit* port = editor->field(QStringLiteral("port"));

    // The default port follows the protocol; key login does not survive it.
    pickLogin(editor, SiteAuth::key);
    // Password and key login swap rows: the password field gives way to the key file and its
    // passphrase.
    EXPECT_FALSE(editor->isShown(editor->field(QStringLiteral("password"))));
    EXPECT_TRUE(editor->isShown(editor->keyLabel()));
    EXPECT_TRUE(editor->isShown(editor->field(QStringLiteral("passphrase"))));
    EXPECT_EQ(editor->field(QStringLiteral("passphrase"))->placeholderText(), QStringLiteral("Optional"));
    pick(editor, SiteProtocol::ftpsImplicit);
    // 22 was the default of the protocol being left, so it is replaced by the new default, 990.
    EXPECT_EQ(port->text(), QStringLiteral("990"));
    EXPECT_EQ(editor->draft().auth, SiteAuth::password);
    EXPECT_TRUE(editor->isShown(editor->field(QStringLiteral("password"))));
    EXPECT_FALSE(editor->isShown(editor->keyLabel()));

    // Back to SFTP: the login stays password.
    pick(editor, SiteProtocol::sftp);
    // The same rule backwards: 990 is the default of the protocol being left, so 22 comes back.
    EXPECT_EQ(port->text(), QStringLiteral("22"));
    EXPECT_EQ(editor->loginPicker()->value(), QStringLiteral("password"));

    // A port of one's own is kept; the login still becomes password.
    pickLogin(editor, SiteAuth::key);
    type(port, QStringLiteral("2222"));
    type(editor->field(QStringLiteral("password")), QString());
    pick(editor, SiteProtocol::ftpsImplicit);
    // 2222 is not the default of the protocol being left, so it counts as the user's own and
    // stays.
    EXPECT_EQ(port->text(), QStringLiteral("2222"));
    EXPECT_EQ(editor->draft().auth, SiteAuth::password);

    // What was typed for the login stays in the draft across switches.
    pick(editor, SiteProtocol::sftp);
    type(editor->field(QStringLiteral("password")), QStringLiteral("secret"));
    pick(editor, SiteProtocol::ftp);
    EXPECT_EQ(editor->field(QStringLiteral("password"))->text(), QStringLiteral("secret"));
}

TEST_F(SiteEditorTest, KeyFileRowAndChooser)
{
    // An empty path means that no key has been chosen.
    EXPECT_EQ(SiteEditor::keyPathText(QString()), QStringLiteral("None"));
    const QByteArray savedHome = qgetenv("HOME");
    TempDir home;
    // With HOME on a temporary folder, the test decides what `~` stands for and whether a .ssh
    // folder exists. The old value is put back at the end, since the environment is shared by the
    // whole process.
    qputenv("HOME", QFile::encodeName(home.path()));
    // The file has not been written yet, so the shortening works on the path text and does not
    // need the file to exist.
    EXPECT_EQ(SiteEditor::keyPathText(home.file(QStringLiteral(".ssh/id_ed25519"))), QStringLiteral("~/.ssh/id_ed25519"));
    // Home must match as a whole folder name. If home is /tmp/ab, then /tmp/aber/key only begins
    // with the same letters and must not turn into ~er/key.
    EXPECT_EQ(SiteEditor::keyPathText(home.path() + QStringLiteral("er/key")), home.path() + QStringLiteral("er/key"));

    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    pickLogin(editor, SiteAuth::key);
    EXPECT_EQ(editor->keyLabel()->fullText(), QStringLiteral("None"));

    // Without ~/.ssh the chooser starts at home; with it, there.
    QString started;
    // Takes the place of running the dialog: it receives the chooser fully set up and returns the
    // chosen path, or nullopt as if the user had cancelled.
    editor->keyChooser = [&](QFileDialog& chooser) -> std::optional<QString> {
        started = chooser.directory().absolutePath();
        return std::nullopt;
    };
    editor->chooseButton()->click();
    EXPECT_EQ(started, QDir(home.path()).absolutePath());
    // A cancelled chooser must leave the draft's key path untouched.
    EXPECT_TRUE(editor->draft().keyPath.isEmpty());

    // Writing the key also brings ~/.ssh into being, which is what moves the chooser's starting
    // folder.
    const QString key = home.write(QStringLiteral(".ssh/id_ed25519"), "key");
    editor->keyChooser = [&](QFileDialog& chooser) -> std::optional<QString> {
        EXPECT_EQ(chooser.windowTitle(), QStringLiteral("Choose a Private Key"));
        EXPECT_EQ(chooser.labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        EXPECT_EQ(chooser.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(chooser.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_TRUE(chooser.testOption(QFileDialog::DontUseNativeDialog));
        // Qt's file dialog leaves out names with a leading dot by default, so .ssh could not be
        // seen without this filter.
        EXPECT_TRUE(chooser.filter() & QDir::Hidden);
        started = chooser.directory().absolutePath();
        return key;
    };
    editor->chooseButton()->click();
    EXPECT_EQ(started, QDir(home.file(QStringLiteral(".ssh"))).absolutePath());
    EXPECT_EQ(editor->draft().keyPath, key);
    EXPECT_EQ(editor->keyLabel()->fullText(), QStringLiteral("~/.ssh/id_ed25519"));
    // text() is what the label shows at its present width, while fullText() is the whole path.
    // Even when shortened, the file name at the end has to remain readable.
    EXPECT_TRUE(editor->keyLabel()->text().endsWith(QStringLiteral("id_ed25519"))) << editor->keyLabel()->text().toStdString();
    // The key is there now, but host and user are still empty.
    EXPECT_TRUE(editor->saveButton()->isEnabled() == false);

    // A long path gives way in its middle.
    const QString deep = home.write(QStringLiteral("keys/") + QString(60, QLatin1Char('d')) + QStringLiteral("/deploy_key"), "key");
    // The folder name of 60 letters makes the path too wide for the label, which forces the
    // shortening.
    editor->keyChooser = [&](QFileDialog&) -> std::optional<QString> { return deep; };
    editor->chooseButton()->click();
    const QString shown = editor->keyLabel()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/keys/"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("deploy_key"))) << shown.toStdString();
    qputenv("HOME", savedHome);
}

// The path field reads a pasted http or https address and spreads it over protocol, port, user,
// host and path. Any other text stays in the field as pasted and leaves the rest of the form
// alone.
TEST_F(SiteEditorTest, PastedAddressFillsTheForm)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    QLineEdit* path = editor->field(QStringLiteral("path"));
    struct Case {
        const char* name;
        SiteProtocol from;
        QString pasted;
        SiteProtocol protocol;
        qint64 port;
        QString user, host, basePath;
    };
    // In the first case https turns WebDAV into its encrypted form, and with no port written the
    // default 80 becomes 443. Percent codes are decoded in both user and path: %C3%BC gives ü and
    // %20 a space. In the last three cases no part is taken out, so host and user stay empty and
    // the port is still 80.
    const Case cases[] = {
        { "https, encoded user, no port", SiteProtocol::webdav, "https://j%C3%BCrgen@cloud.example.com/remote.php/dav/files/j%C3%BCrgen%20k/",
            SiteProtocol::webdavs, 443, QStringLiteral("jürgen"), "cloud.example.com", QStringLiteral("/remote.php/dav/files/jürgen k/") },
        // The address's own port stays, whichever way the protocol goes.
        { "port written in the address", SiteProtocol::webdav, "https://h.example:80/dav", SiteProtocol::webdavs, 80, "", "h.example", "/dav" },
        { "http with a port", SiteProtocol::webdavs, " http://h.example:8080/dav ", SiteProtocol::webdav, 8080, "", "h.example", "/dav" },
        { "not an address", SiteProtocol::webdav, "/remote.php/dav", SiteProtocol::webdav, 80, "", "", "/remote.php/dav" },
        { "no host", SiteProtocol::webdav, "https:///dav", SiteProtocol::webdav, 80, "", "", "https:///dav" },
        { "other scheme", SiteProtocol::webdav, "ftp://h.example/dav", SiteProtocol::webdav, 80, "", "", "ftp://h.example/dav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going back to SFTP with port 22 makes the next pick bring in the default port of `from`.
        // Otherwise the 8080 of one case would count as the user's own port and be carried into
        // the next.
        pick(editor, SiteProtocol::sftp);
        // Host and user are emptied because the cases that are not addresses expect them to stay
        // empty.
        type(editor->field(QStringLiteral("host")), QString());
        type(editor->field(QStringLiteral("user")), QString());
        type(editor->field(QStringLiteral("port")), QStringLiteral("22"));
        pick(editor, c.from);
        paste(path, c.pasted);
        EXPECT_EQ(editor->draft().siteProtocol, c.protocol);
        EXPECT_EQ(editor->draft().port, c.port);
        EXPECT_EQ(editor->field(QStringLiteral("host"))->text(), c.host);
        EXPECT_EQ(editor->field(QStringLiteral("user"))->text(), c.user);
        EXPECT_EQ(path->text(), c.basePath);
        EXPECT_EQ(editor->draft().auth, SiteAuth::password);
    }
}

TEST_F(SiteEditorTest, TypedAddressIsReadWhenCommitted)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    pick(editor, SiteProtocol::webdav);
    QLineEdit* path = editor->field(QStringLiteral("path"));
    path->setFocus();
    QTest::keyClicks(path, QStringLiteral("https://c"));
    // Typing never takes the text apart half-way.
    EXPECT_EQ(path->text(), QStringLiteral("https://c"));
    EXPECT_EQ(editor->field(QStringLiteral("host"))->text(), QString());
    // Sent without type(), which would select the first part and replace it; these keys have to be
    // appended.
    QTest::keyClicks(path, QStringLiteral("loud.example/dav"));
    // The draft follows every key press, so until the commit its base path holds the whole
    // address.
    EXPECT_EQ(editor->draft().basePath, QStringLiteral("https://cloud.example/dav"));
    // Leaving the field commits it.
    editor->field(QStringLiteral("user"))->setFocus();
    EXPECT_EQ(editor->field(QStringLiteral("host"))->text(), QStringLiteral("cloud.example"));
    EXPECT_EQ(path->text(), QStringLiteral("/dav"));
    EXPECT_EQ(editor->draft().siteProtocol, SiteProtocol::webdavs);
    // The address names no port, so the 80 of plain WebDAV became the default of the new protocol.
    EXPECT_EQ(editor->draft().port, 443);

    // Return commits too.
    type(path, QStringLiteral("http://other.example/x"));
    // The new address is in the field but not committed, so the host is still the one from the
    // first address.
    EXPECT_EQ(editor->field(QStringLiteral("host"))->text(), QStringLiteral("cloud.example"));
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_EQ(editor->field(QStringLiteral("host"))->text(), QStringLiteral("other.example"));
    EXPECT_EQ(editor->draft().siteProtocol, SiteProtocol::webdav);
}

TEST_F(SiteEditorTest, SavingANewSiteFilesSelectsAndCloses)
{
    showWindow();
    // Folder and tag are made through the model before the sheet opens, so that both can be chosen
    // in it.
    const SiteFolder work = model->addSiteFolder(QStringLiteral("Work"));
    const SiteTag prod = *model->addTag(QStringLiteral("Prod"));
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    type(editor->field(QStringLiteral("name")), QStringLiteral("Web"));
    fillIn(editor);
    type(editor->field(QStringLiteral("password")), QStringLiteral("secret"));
    OrganizeSection* organize = editor->organizer();
    // Index 0 is the entry for no folder, so 1 is the only real folder. As in pick(), activated
    // has to be emitted by hand.
    organize->folderPicker()->setCurrentIndex(1);
    Q_EMIT organize->folderPicker()->activated(1);
    // There is just one tag, so the first menu entry is Prod.
    organize->addTagButton()->menu()->actions().first()->trigger();
    editor->saveButton()->click();

    // Saving has to end both the sheet and the model's request for it.
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->editor());
    const QList<Site> sites = store->sites();
    ASSERT_EQ(sites.size(), 1);
    const Site& site = sites.first();
    EXPECT_EQ(site.name, QStringLiteral("Web"));
    // Typed with blanks on both sides and stored without them.
    EXPECT_EQ(site.host, QStringLiteral("files.example.com"));
    EXPECT_EQ(site.folder, work);
    EXPECT_EQ(site.tags, QList<SiteTag> { prod });
    // The password is kept apart from the site, under an account name made from the site's id.
    EXPECT_EQ(secrets->get(SecretAccount::password(site.uid)), QStringLiteral("secret"));
    EXPECT_EQ(model->selectedSite(), site.uid);
}

TEST_F(SiteEditorTest, EditingLoadsTheSiteAsStored)
{
    showWindow();
    const SiteFolder work = model->addSiteFolder(QStringLiteral("Work"));
    const SiteTag prod = *model->addTag(QStringLiteral("Prod"));
    Site site = addSite(QStringLiteral("Old FTP"), QStringLiteral("ftp"));
    // Not the default for FTP, so any adjustment made while loading would show up as a changed
    // port.
    site.port = 22;
    site.folder = work;
    site.tags = { prod };
    store->save(site);
    // Stored before the sheet opens, because the password field is filled from the secrets when a
    // site is loaded.
    secrets->set(QStringLiteral("pw"), SecretAccount::password(site.uid));

    SiteEditor* editor = open(site.uid);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Edit Site"));
    // No protocol reaction on loading: port 22 stays for an FTP site.
    EXPECT_EQ(editor->field(QStringLiteral("port"))->text(), QStringLiteral("22"));
    EXPECT_EQ(editor->protocolPicker()->currentText(), QStringLiteral("FTP"));
    EXPECT_EQ(editor->field(QStringLiteral("password"))->text(), QStringLiteral("pw"));
    EXPECT_EQ(editor->organizer()->folder(), work.uid);
    EXPECT_EQ(editor->organizer()->folderPicker()->currentText(), QStringLiteral("Work"));
    EXPECT_EQ(editor->organizer()->chips(), QList<QUuid> { prod.uid });

    type(editor->field(QStringLiteral("name")), QStringLiteral("New FTP"));
    editor->organizer()->removeButton(prod.uid)->click();
    editor->saveButton()->click();
    EXPECT_TRUE(nothingPresented());
    ASSERT_EQ(store->sites().size(), 1);
    EXPECT_EQ(store->site(site.uid)->name, QStringLiteral("New FTP"));
    // Removing the chip empties the stored tags, while the folder, which was not touched, is kept.
    EXPECT_TRUE(store->site(site.uid)->tags.isEmpty());
    EXPECT_EQ(store->site(site.uid)->folder, work);

    // A site that is gone opens empty as "Edit Site"; saving makes a new one.
    const QUuid gone = QUuid::createUuid();
    editor = open(gone);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Edit Site"));
    // With no stored site to load, the form starts from the same defaults as a new one.
    EXPECT_EQ(editor->draft(), SiteDraft());
    fillIn(editor);
    editor->saveButton()->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(store->sites().size(), 2);
}

TEST_F(SiteEditorTest, PortShowsWithoutGroupSeparatorInEveryLocale)
{
    // A default-constructed QLocale is the current default locale, kept here so that it can be set
    // again at the end.
    const QLocale saved;
    // German groups digits with a dot, so a port formatted by locale would read 65.535.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Site site = addSite(QStringLiteral("High"));
    site.port = 65535;
    store->save(site);
    showWindow();
    SiteEditor* editor = open(site.uid);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->field(QStringLiteral("port"))->text(), QStringLiteral("65535"));
    type(editor->field(QStringLiteral("port")), QStringLiteral("12345"));
    EXPECT_EQ(editor->draft().port, 12345);
    QLocale::setDefault(saved);
}

// A refused password must leave everything as it was before Save: no site, no selection, the sheet
// still open with its input. The next Save then starts from the same form.
TEST_F(SiteEditorTest, ARefusedKeyringWriteShowsAndASecondSaveMakesOneSite)
{
    auto switchable = useSwitchableSecrets();
    switchable->refuse = true;
    const SiteTag prod = *model->addTag(QStringLiteral("Prod"));

    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    fillIn(editor);
    type(editor->field(QStringLiteral("password")), QStringLiteral("secret"));
    editor->organizer()->addTagButton()->menu()->actions().first()->trigger();
    editor->saveButton()->click();
    EXPECT_EQ(editor->errorLabel()->text(), QStringLiteral("The keyring refused the password (2)."));
    EXPECT_TRUE(editor->isShown(editor->errorLabel()));
    EXPECT_EQ(editor->errorLabel()->palette().color(QPalette::WindowText), Icons::failure(editor->palette()));
    EXPECT_EQ(window->presented(), editor);
    // Save stays enabled so that the user can simply try again.
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    // No half-saved site may remain without its password, and a retry would otherwise add a second
    // one.
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_FALSE(model->selectedSite());
    EXPECT_EQ(editor->field(QStringLiteral("password"))->text(), QStringLiteral("secret"));

    switchable->refuse = false;
    editor->saveButton()->click();
    EXPECT_TRUE(nothingPresented());
    const QList<Site> sites = store->sites();
    ASSERT_EQ(sites.size(), 1);
    // The tag was chosen before the refused attempt, so the choice has to survive it.
    EXPECT_EQ(sites.first().tags, QList<SiteTag> { prod });
    EXPECT_EQ(switchable->get(SecretAccount::password(sites.first().uid)), QStringLiteral("secret"));
}

TEST_F(SiteEditorTest, ASecretThatCouldNotBeReadIsSaidAndKeptOnSave)
{
    auto locked = useSwitchableSecrets();
    Site site = addSite(QStringLiteral("Old"));
    const QString account = SecretAccount::password(site.uid);
    // The account needs a stored value, since read() reports only such accounts as unreadable.
    locked->set(QStringLiteral("pw"), account);
    locked->unreadable = true;

    SiteEditor* editor = open(site.uid);
    ASSERT_TRUE(editor);
    QLabel* note = editor->findChild<QLabel*>(QStringLiteral("keyringUnread"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(editor->isShown(note));
    EXPECT_EQ(note->text(),
        QStringLiteral("The keyring could not be read. The saved password stays as it is unless you type a new one."));
    // Here an empty field means that the password is unknown, not that there is none.
    EXPECT_TRUE(editor->field(QStringLiteral("password"))->text().isEmpty());
    type(editor->field(QStringLiteral("name")), QStringLiteral("Renamed"));
    editor->saveButton()->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(store->site(site.uid)->name, QStringLiteral("Renamed"));
    // Saving with the password field untouched must not be taken as clearing it, so the old secret
    // is still there after the rename.
    EXPECT_EQ(locked->memory.get(account), QStringLiteral("pw"));

    // Read, the note goes.
    locked->unreadable = false;
    editor = open(site.uid);
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->isShown(editor->findChild<QLabel*>(QStringLiteral("keyringUnread"))));
    EXPECT_EQ(editor->field(QStringLiteral("password"))->text(), QStringLiteral("pw"));
}

// Without a keyring the form says so from the start and can still be saved, as long as no password
// has been typed.
TEST_F(SiteEditorTest, WithoutAKeyringTheEditorSaysSoAndSavesNoPassword)
{
    auto missing = useSwitchableSecrets();
    auto footer = [](SiteEditor* editor) { return editor->findChild<QLabel*>(QStringLiteral("keyringNote"))->text(); };
    SiteEditor* withKeyring = open();
    ASSERT_TRUE(withKeyring);
    EXPECT_EQ(footer(withKeyring), QStringLiteral("Passwords are kept in the keyring."));
    QTest::keyClick(withKeyring, Qt::Key_Escape);
    ASSERT_TRUE(nothingPresented());
    // Switched while no sheet is open, so the sheets opened from here on are built without a
    // keyring.
    missing->missing = true;
    const QString said = QStringLiteral("No keyring is available on this desktop, so passwords and passphrases can’t be saved.");

    // A saved site and a new one alike, once for the form.
    const Site site = addSite(QStringLiteral("Old"));
    for (const std::optional<QUuid>& which : {std::optional<QUuid>(site.uid), std::optional<QUuid>()}) {
        SiteEditor* editor = open(which);
        ASSERT_TRUE(editor);
        // Collects all labels of that name because the count matters: the form has a password and
        // a passphrase field, but the notice may appear only once.
        const QList<QLabel*> notes = editor->findChildren<QLabel*>(QStringLiteral("keyringUnread"));
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(editor->isShown(notes.at(0)));
        EXPECT_EQ(notes.at(0)->text(), said);
        // Where a password goes instead: into the connection it is asked for.
        EXPECT_EQ(footer(editor), QStringLiteral("Without a keyring, Velmora asks for the password each time you connect."));
        // Ends this sheet so that the next open() presents a fresh one.
        QTest::keyClick(editor, Qt::Key_Escape);
    }

    SiteEditor* editor = open(site.uid);
    ASSERT_TRUE(editor);
    type(editor->field(QStringLiteral("password")), QStringLiteral("pw"));
    editor->saveButton()->click();
    EXPECT_EQ(presented(), editor);
    EXPECT_EQ(editor->errorLabel()->text(),
        QStringLiteral("No keyring is available on this desktop, so the password can’t be stored."));
    // With the field empty there is no value to store, so the missing keyring no longer stands in
    // the way.
    type(editor->field(QStringLiteral("password")), QString());
    type(editor->field(QStringLiteral("name")), QStringLiteral("Renamed"));
    editor->saveButton()->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_EQ(store->site(site.uid)->name, QStringLiteral("Renamed"));
}

TEST_F(SiteEditorTest, CancelStoresNothingButANewTag)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    fillIn(editor);
    type(editor->field(QStringLiteral("password")), QStringLiteral("secret"));
    QLineEdit* newTag = editor->organizer()->newTagField();
    type(newTag, QStringLiteral("Fresh"));
    QTest::keyClick(newTag, Qt::Key_Return);
    // Return made the tag and did not save the sheet.
    EXPECT_EQ(window->presented(), editor);
    editor->cancelButton()->click();
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->editor());
    EXPECT_TRUE(store->sites().isEmpty());
    // Return puts the new tag into the store right away, independent of the site, so cancelling
    // does not take it back.
    ASSERT_EQ(store->siteTags().size(), 1);
    EXPECT_EQ(store->siteTags().first().name, QStringLiteral("Fresh"));
    EXPECT_FALSE(model->selectedSite());
}

TEST_F(SiteEditorTest, OrganizeSectionChoosesFolderAndTags)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    OrganizeSection* organize = editor->organizer();
    QComboBox* picker = organize->folderPicker();
    ASSERT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("No Folder"));
    // With no tags at all there is nothing to choose, so the button is off.
    EXPECT_FALSE(organize->addTagButton()->isEnabled());
    EXPECT_TRUE(organize->chips().isEmpty());
    EXPECT_EQ(organize->newTagField()->maximumWidth(), 160);

    // The picker follows the store, in the sidebar's order.
    model->addSiteFolder(QStringLiteral("Rack 10"));
    SiteFolder tie;
    tie.name = QStringLiteral("Rack 2");
    tie.order = 0;
    // Saved straight to the store, not through the model, while the sheet is open. The picker has
    // to notice the change by itself.
    store->save(tie);
    EXPECT_EQ(picker->count(), 3);
    // Compared letter by letter, Rack 10 would come before Rack 2; the picker shows them the other
    // way round.
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Rack 2"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Rack 10"));

    const SiteTag a = *model->addTag(QStringLiteral("A"));
    const SiteTag b = *model->addTag(QStringLiteral("B"));
    const SiteTag c = *model->addTag(QStringLiteral("C"));
    // Reads the menu anew on every call, because its entries change with each tag chosen or
    // removed.
    auto menuTitles = [&] {
        QStringList titles;
        for (QAction* item : organize->addTagButton()->menu()->actions())
            titles.append(item->text());
        return titles;
    };
    auto choose = [&](const QString& name) {
        for (QAction* item : organize->addTagButton()->menu()->actions()) {
            if (item->text() == name)
                item->trigger();
        }
        // Lets queued updates run before the menu or the chips are looked at again.
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(menuTitles(), (QStringList { "A", "B", "C" }));
    choose(QStringLiteral("C"));
    choose(QStringLiteral("A"));
    choose(QStringLiteral("B"));
    // Chips in creation order, whatever the order of choosing.
    EXPECT_EQ(organize->chips(), (QList<QUuid> { a.uid, b.uid, c.uid }));
    // All three tags are chosen, so the menu has nothing left to offer.
    EXPECT_FALSE(organize->addTagButton()->isEnabled());
    organize->removeButton(b.uid)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(menuTitles(), QStringList { "B" });
    organize->removeButton(a.uid)->click();
    QCoreApplication::processEvents();
    // B was removed before A, yet A is listed first: the menu does not follow the order of
    // removal.
    EXPECT_EQ(menuTitles(), (QStringList { "A", "B" }));

    // A chosen tag that is deleted shows no chip and blocks nothing.
    model->deleteTag(c);
    EXPECT_TRUE(organize->chips().isEmpty());
    EXPECT_TRUE(organize->addTagButton()->isEnabled());

    // An existing name in another case chooses that tag; a blank one nothing.
    QLineEdit* field = organize->newTagField();
    // The trailing blank is trimmed and case is ignored, so this finds B. The store still has two
    // tags, A and B, after C was deleted.
    type(field, QStringLiteral("b "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(organize->chips(), QList<QUuid> { b.uid });
    EXPECT_EQ(store->siteTags().size(), 2);
    type(field, QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(store->siteTags().size(), 2);
    EXPECT_EQ(organize->chips(), QList<QUuid> { b.uid });
}

TEST_F(SiteEditorTest, WrappedChipsAreNeverClipped)
{
    showWindow();
    QSet<QUuid> chosen;
    for (int i = 0; i < 24; ++i)
        chosen.insert(model->addTag(QStringLiteral("Tag number %1").arg(i))->uid);
    Site site = addSite(QStringLiteral("Tagged"));
    // Every tag is put on the site, which gives far more chips than fit in one row.
    site.tags = model->siteTags();
    store->save(site);
    SiteEditor* editor = open(site.uid);
    ASSERT_TRUE(editor);
    // Sizes mean little before the sheet is on screen, so the measuring waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    QWidget* chips = editor->organizer()->findChild<QWidget*>(QStringLiteral("chips"));
    ASSERT_TRUE(chips);
    auto* flow = static_cast<FlowLayout*>(chips->layout());
    // The right height depends on the width and may settle only after further layout passes, so it
    // is waited for rather than read once.
    EXPECT_TRUE(waitUntil([&] { return chips->height() == flow->heightForWidth(chips->width()); }))
        << chips->height() << " " << flow->heightForWidth(chips->width());
    // Several rows, each chip inside the area, and the area inside the form's content.
    EXPECT_GT(chips->height(), 3 * chips->findChildren<QToolButton*>().first()->height());
    // Only direct children are checked: their geometry is in the coordinates of the chip area,
    // while that of a nested widget would be relative to its chip.
    for (QWidget* chip : chips->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(chips->rect().contains(chip->geometry())) << chip->geometry().x() << "," << chip->geometry().y();
    QWidget* content = editor->form()->widget();
    // The content must be at least as tall as its text and chips need at this width, or the lower
    // rows would be cut off.
    EXPECT_GE(content->height(), content->heightForWidth(content->width()));
    // The sheet grows with the form, up to the cap.
    EXPECT_LE(editor->form()->height(), 640);
    // 480 is the fixed width of the sheet. Its height must be exactly what its layout asks for at
    // that width.
    EXPECT_EQ(editor->height(), editor->layout()->totalHeightForWidth(480));
}

TEST_F(SiteEditorTest, OpensAndReopensWithNameFocused)
{
    showWindow();
    // The second round shows that a sheet opened after another was dismissed gets the same focus.
    for (int round = 0; round < 2; ++round) {
        SiteEditor* editor = open();
        ASSERT_TRUE(editor);
        // A widget has keyboard focus only in the active window, so the sheet is made active
        // first.
        QApplication::setActiveWindow(editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
        EXPECT_TRUE(waitUntil([&] { return editor->field(QStringLiteral("name"))->hasFocus(); }));
        // Escape must also clear the model's request, so that the next round starts with nothing
        // presented.
        QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_TRUE(nothingPresented());
        EXPECT_FALSE(model->editor());
    }
}

TEST_F(SiteEditorTest, AnAddressInHostIsReadAsAddressOrRefusedWithAReason)
{
    showWindow();
    SiteEditor* editor = open();
    ASSERT_TRUE(editor);
    QLineEdit* host = editor->field(QStringLiteral("host"));
    // With the user filled in and the port valid, the host alone decides whether Save is enabled.
    type(editor->field(QStringLiteral("user")), QStringLiteral("ulvo"));

    // Pasted, it spreads over the form as in Path.
    paste(host, QStringLiteral("https://127.0.0.1:2381/"));
    // The draft started as SFTP, so an address pasted into the host field can change the protocol
    // too.
    EXPECT_EQ(editor->draft().siteProtocol, SiteProtocol::webdavs);
    EXPECT_EQ(editor->draft().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(editor->draft().port, 2381);
    EXPECT_EQ(editor->draft().basePath, QStringLiteral("/"));
    EXPECT_EQ(host->text(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(editor->hostProblemLabel()->isVisibleTo(editor));
    EXPECT_TRUE(editor->saveButton()->isEnabled());

    // Typed and committed, the same.
    type(host, QStringLiteral("http://files.example.com/dav"));
    // Tab moves the focus away, which commits the typed address.
    QTest::keyClick(host, Qt::Key_Tab);
    EXPECT_EQ(editor->draft().siteProtocol, SiteProtocol::webdav);
    EXPECT_EQ(editor->draft().host, QStringLiteral("files.example.com"));
    // This address names no port, so the protocol's default applies and the 2381 of the earlier
    // address does not linger. Choosing a protocol in the picker would have kept it.
    EXPECT_EQ(editor->draft().port, 80);
    EXPECT_EQ(editor->draft().basePath, QStringLiteral("/dav"));

    // What cannot be read stays, with a red line, and cannot be saved.
    for (const char* text : { "sftp://files.example.com", "files.example.com/dav", "files example.com" }) {
        SCOPED_TRACE(text);
        paste(host, QString::fromUtf8(text));
        EXPECT_EQ(host->text(), QString::fromUtf8(text));
        EXPECT_TRUE(editor->hostProblemLabel()->isVisibleTo(editor));
        EXPECT_FALSE(editor->hostProblemLabel()->text().isEmpty());
        EXPECT_FALSE(editor->saveButton()->isEnabled());
    }
    // A plain name clears the problem while it is being typed, without leaving the field.
    type(host, QStringLiteral("files.example.com"));
    EXPECT_FALSE(editor->hostProblemLabel()->isVisibleTo(editor));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
}
