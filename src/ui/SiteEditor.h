#pragma once

#include "app/Requests.h"
#include "kit/SiteDraft.h"

#include <QDialog>

#include <functional>
#include <optional>

class AppModel;
class ElidedLabel;
class FitsContent;
class FormGroup;
class OrganizeSection;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class SegmentedControl;

// The sheet in which a site is made or changed: a form over a SiteDraft with
// the rows its protocol needs, a WebDAV address pasted into "Path" spread
// over the form, a private-key chooser, and the site's folder and tags. Save
// writes the site and its secrets in one step, files and selects it, and
// closes; a failure shows in red and keeps everything as typed. Window-modal;
// nothing is stored before Save except a tag made with "New Tag".
class SiteEditor : public QDialog {
    Q_OBJECT
public:
    SiteEditor(AppModel* model, SiteEditorRequest request, QWidget* parent = nullptr);

    // Runs the private-key chooser as it is set up and returns the chosen
    // file; replaceable, so tests can look at the chooser and answer it.
    std::function<std::optional<QString>(QFileDialog& chooser)> keyChooser;

    const SiteEditorRequest& request() const { return m_request; }
    const SiteDraft& draft() const { return m_draft; }
    std::optional<QString> error() const { return m_error; }
    // The caption under the protocol picker, if the protocol has one.
    static std::optional<QString> protocolNote(SiteProtocol protocol);
    // Why Host cannot be saved as typed (an address or a path in it), if it cannot.
    static std::optional<QString> hostProblem(const QString& host);
    // Why the port cannot be saved, if it cannot.
    static std::optional<QString> portProblem(qint64 port);
    // A key file as the form shows it: "~" for the home folder, "None" for no file.
    static QString keyPathText(const QString& path);

    void chooseKey();
    void save();

    // The controls, for tests.
    QLineEdit* field(const QString& name) const;
    QComboBox* protocolPicker() const { return m_protocol; }
    SegmentedControl* loginPicker() const { return m_login; }
    QCheckBox* passiveSwitch() const { return m_passive; }
    QLabel* noteLabel() const { return m_note; }
    ElidedLabel* keyLabel() const { return m_keyPath; }
    QPushButton* chooseButton() const { return m_choose; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* hostProblemLabel() const { return m_hostProblem; }
    QLabel* portProblemLabel() const { return m_portProblem; }
    OrganizeSection* organizer() const { return m_organize; }
    FitsContent* form() const { return m_form; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Whether a row of the form shows, by its control.
    bool isShown(QWidget* control) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void showDraft();
    void protocolPicked(int index);
    void portEdited(const QString& text);
    void takeAddress();
    void takeHostAddress();

    AppModel* m_model;
    SiteEditorRequest m_request;
    SiteDraft m_draft;
    // Asked once as the editor opens: without a keyring no secret can be saved.
    bool m_noKeyring = false;
    std::optional<QString> m_error;

    FitsContent* m_form = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_protocol = nullptr;
    QLabel* m_note = nullptr;
    QLineEdit* m_host = nullptr;
    QLabel* m_hostProblem = nullptr;
    QLineEdit* m_port = nullptr;
    QLabel* m_portProblem = nullptr;
    QLineEdit* m_path = nullptr;
    QLabel* m_pathLabel = nullptr;
    QLineEdit* m_user = nullptr;
    QCheckBox* m_passive = nullptr;
    FormGroup* m_loginGroup = nullptr;
    SegmentedControl* m_login = nullptr;
    QLabel* m_loginLabel = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QWidget* m_keyRow = nullptr;
    QLabel* m_keyLabel = nullptr;
    ElidedLabel* m_keyPath = nullptr;
    QPushButton* m_choose = nullptr;
    QLineEdit* m_passphrase = nullptr;
    QLabel* m_passphraseLabel = nullptr;
    QLabel* m_keyringUnread = nullptr;
    QLabel* m_keyringNote = nullptr;
    OrganizeSection* m_organize = nullptr;
    QLineEdit* m_local = nullptr;
    QLineEdit* m_remote = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};
