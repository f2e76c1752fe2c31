/*
 * Lays out the main window and shows the model's pending questions as dialogs, one at a time. Each
 * kind of question has a slot in m_slots that tells whether it is set, which question it is, how
 * to build its dialog and how to dismiss it. Model signals lead through scheduleSync to sync,
 * which compares the open dialog with the model, closes or updates it, and opens the first slot
 * that is set. Buttons answer the model directly; finished() covers a dialog closed without an
 * answer. The rest handles focus regions, window size, quitting and the start-up hooks.
 */
#include "ui/MainWindow.h"

#include "app/AppModel.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "kit/ObjectStore.h"
#include "ui/Alert.h"
#include "ui/CertificateSheet.h"
#include "ui/CommanderView.h"
#include "ui/ConflictSheet.h"
#include "ui/EditorChooser.h"
#include "ui/FileTable.h"
#include "ui/FileToolbar.h"
#include "ui/OnScreen.h"
#include "ui/PaneView.h"
#include "ui/PathBar.h"
#include "ui/PropertiesSheet.h"
#include "ui/QueuePanel.h"
#include "ui/SiteEditor.h"
#include "ui/SiteSidebar.h"
#include "ui/SyncSheet.h"
#include "ui/Splitter.h"
#include "ui/WindowPlace.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

MainWindow::MainWindow(AppModel* model, QWidget* parent)
    : QMainWindow(parent)
    , m_model(model)
    , m_toolbar(new FileToolbar(model, this))
    , m_columns(new Splitter(Qt::Horizontal))
    , m_sidebar(new SiteSidebar(model))
    , m_commander(new CommanderView(model))
{
    setObjectName(QStringLiteral("mainWindow"));
    new OnScreen(this);
    // With an overridden store no WindowPlace is made, and placeAtStart works out a size instead.
    if (!Store::isOverridden())
        m_place = new WindowPlace(this, QStringLiteral("window"));
    fitMinimumSize();
    setUnifiedTitleAndToolBarOnMac(true);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_columns->setObjectName(QStringLiteral("columns"));
    m_columns->setHandleWidth(1);
    m_columns->addWidget(m_sidebar);
    m_columns->addWidget(m_commander);
    // Neither the sidebar nor the panes can be pushed closed: the window's
    // minimum size leaves room for both.
    m_columns->setChildrenCollapsible(false);
    // Extra width goes to the panes while the sidebar keeps its own.
    m_columns->setStretchFactor(0, 0);
    m_columns->setStretchFactor(1, 1);
    m_columns->keepSize(0, 212, QStringLiteral("window.sidebarWidth"));
    setCentralWidget(m_columns);

    // Tab stays with the file tables (it switches panes there); these keys
    // are the way to every other part of the window.
    auto* nextRegion = new QAction(this);
    nextRegion->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    connect(nextRegion, &QAction::triggered, this, [this] { moveFocusRegion(true); });
    auto* previousRegion = new QAction(this);
    // Shift turns Tab into Backtab on some keyboards and not on others.
    previousRegion->setShortcuts({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab) });
    connect(previousRegion, &QAction::triggered, this, [this] { moveFocusRegion(false); });
    addActions({ nextRegion, previousRegion });

    connect(model, &AppModel::connectedSiteChanged, this, &MainWindow::updateTitle);
    // The title is taken from a site, so a change in the store may change it too, not only a new
    // connection. Without a store only the connection is followed.
    if (const ObjectStore* store = model->container())
        connect(store, &ObjectStore::changed, this, &MainWindow::updateTitle);
    updateTitle();

    // The slots must exist before the first sync, which goes through them.
    makeSlots();
    // One handler serves all these signals because sync reads the model's state and not what a
    // signal carries. A new slot needs its signal in this list, or its dialog appears only when
    // something else triggers a sync.
    for (auto signal : { &AppModel::editorChanged, &AppModel::propertiesChanged, &AppModel::syncChanged,
             &AppModel::confirmationChanged, &AppModel::nameRequestChanged, &AppModel::trustQuestionChanged,
             &AppModel::certificateQuestionChanged, &AppModel::conflictNameChanged, &AppModel::errorMessageChanged,
             &AppModel::noticeChanged, &AppModel::passwordQuestionChanged, &AppModel::editorFailureChanged })
        connect(model, signal, this, &MainWindow::scheduleSync);
    // Picks up a question that was set before this window was connected.
    scheduleSync();
}

MainWindow::~MainWindow()
{
    // The window goes first; its dialogs must not answer anything on the way.
    closeQuietly();
}

QString MainWindow::titleText() const
{
    if (const std::optional<Site> site = m_model->site(m_model->connectedSite()))
        return site->title();
    return QStringLiteral("Velmora");
}

void MainWindow::placeAtStart()
{
    if (m_place && m_place->restore())
        return;
    // Roomy enough for both panes with their trees and every column.
    const QSize room = screen() ? screen()->availableSize() : QSize(1440, 900);
    // A screen with 1920 by 1080 available gives 1480 by 920, the upper limits; one with 1366 by
    // 768 gives 1229 by 691.
    resize(std::min(1480, room.width() * 9 / 10), std::min(920, room.height() * 9 / 10));
}

void MainWindow::updateTitle()
{
    setWindowTitle(titleText());
}

QString MainWindow::trustTitle(const std::optional<HostKeyQuestion>& question)
{
    return question && question->changed ? tr("The Server’s Host Key Changed") : tr("Trust this server?");
}

QString MainWindow::trustMessage(const HostKeyQuestion& question)
{
    // Port 22, the SSH default, is left out; port 2222 on "host" shows as "host:2222".
    const QString host = question.port == 22 ? question.host : question.host + QLatin1Char(':') + QString::number(question.port);
    const QString sentence = question.changed
        ? tr("%1 sent a different host key than the one you trusted before. Someone may be listening in. Trust the new "
             "key only if the server admin changed it.")
              .arg(host)
        : tr("Velmora hasn’t connected to %1 before. Compare the fingerprint with the one your server admin gave you.")
              .arg(host);
    // The key type and fingerprint are joined exactly as in the trust dialog's keepOnOneLine call;
    // the two must stay alike for that line to be found in the message.
    return sentence + QStringLiteral("\n\n") + question.keyType + QLatin1Char(' ') + question.fingerprint;
}

// The order of this list is the order in which the shortcuts go round. The panes' current content
// is asked for on each call, so a pane that has switched its content is still reached.
QList<QWidget*> MainWindow::focusRegions() const
{
    PaneView* local = m_commander->pane(PaneSide::local);
    PaneView* remote = m_commander->pane(PaneSide::remote);
    return { m_sidebar, local->pathBar(), local->currentContent(), remote->pathBar(), remote->currentContent(),
        m_commander->queuePanel() };
}

namespace {

// The first control inside `region` that Tab would reach, if any is shown and enabled.
QWidget* focusTarget(QWidget* region)
{
    if (!region->isVisible())
        return nullptr;
    auto takes = [](QWidget* widget) {
        // The test is for the Tab bit: StrongFocus contains it, ClickFocus does not.
        return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
    };
    if (takes(region))
        return region;
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // region. Widgets outside the region are passed over.
    for (QWidget* widget = region->nextInFocusChain(); widget != region; widget = widget->nextInFocusChain()) {
        if (region->isAncestorOf(widget) && takes(widget))
            return widget;
    }
    return nullptr;
}

}

// Finds the region that holds the focus, then steps round the list until a region offers a control
// that can take it. Hidden regions, and those with nothing to focus, are skipped.
void MainWindow::moveFocusRegion(bool forward)
{
    const QList<QWidget*> regions = focusRegions();
    const qsizetype count = regions.size();
    const QWidget* focused = QApplication::focusWidget();
    qsizetype current = -1;
    for (qsizetype i = 0; i < count; ++i) {
        // isAncestorOf is false for the widget itself, so a region that has the focus directly
        // needs the first test.
        if (focused && (regions.at(i) == focused || regions.at(i)->isAncestorOf(focused)))
            current = i;
    }
    // From outside every part, forward starts at the first and backward at the last.
    qsizetype at = current >= 0 ? current : (forward ? -1 : count);
    for (qsizetype step = 0; step < count; ++step) {
        // Adding count keeps the remainder from going negative. With six regions, backward from 0
        // gives 5 and forward from 5 gives 0; from outside, -1 leads forward to 0 and 6 leads
        // backward to 5.
        at = ((forward ? at + 1 : at - 1) + count) % count;
        // Once round without finding another place: the focus stays where it is.
        if (at == current)
            return;
        if (QWidget* target = focusTarget(regions.at(at))) {
            // A shortcut's reason marks the window for a visible focus frame.
            target->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

std::optional<MainWindow::Presentation> MainWindow::presentation() const
{
    if (!m_dialog || m_open < 0)
        return std::nullopt;
    // The slot's index is the enum's value, so Presentation must list its cases in the order in
    // which makeSlots appends them.
    return Presentation(m_open);
}

// Fills m_slots; the order is also the order of precedence when several questions wait. Each entry
// gives, in turn: whether the question is set, its identity, the function that builds its dialog,
// what to do when it closes unanswered, and an optional update of the open dialog. Where the
// update is empty, a question with another identity closes the dialog and gets a new one.
void MainWindow::makeSlots()
{
    AppModel* model = m_model;
    // No request gives an invalid QVariant, which differs from any id.
    auto idOf = [](const auto& request) { return request ? QVariant(request->id) : QVariant(); };

    // 1. The site editor.
    m_slots.append({ [model] { return model->editor().has_value(); }, [model, idOf] { return idOf(model->editor()); },
        [this, model]() -> QDialog* {
            const SiteEditorRequest request = *model->editor();
            // A function set in sheets takes the place of the built-in editor. If it returns null,
            // open() shows nothing.
            if (sheets.siteEditor)
                return sheets.siteEditor(model, request, this);
            return new SiteEditor(model, request, this);
        },
        [model] { model->setEditor(std::nullopt); }, {} });

    // 2. Properties.
    m_slots.append({ [model] { return model->properties().has_value(); }, [model, idOf] { return idOf(model->properties()); },
        [this, model]() -> QDialog* { return new PropertiesSheet(model, *model->properties(), this); },
        [model] { model->setProperties(std::nullopt); }, {} });

    // 3. Synchronising.
    m_slots.append({ [model] { return model->sync().has_value(); }, [model, idOf] { return idOf(model->sync()); },
        [this, model]() -> QDialog* { return new SyncSheet(model, *model->sync(), this); },
        [model] { model->setSync(std::nullopt); }, {} });

    // 4. Confirmation.
    m_slots.append({ [model] { return model->confirmation().has_value(); },
        [model, idOf] { return idOf(model->confirmation()); },
        [this, model]() -> QDialog* {
            const Confirmation& confirmation = *model->confirmation();
            auto* alert = new Alert(confirmation.title, confirmation.message, this);
            alert->setObjectName(QStringLiteral("confirmation"));
            // Marks the alert with the question it was built for, so the update below can tell a
            // changed text from a different question.
            alert->setProperty("question", QVariant(confirmation.id));
            QPushButton* action = alert->addButton(confirmation.actionTitle,
                confirmation.isDestructive ? Alert::Role::destructive : Alert::Role::none,
                // Taken while the confirmation is still set: confirm() clears it and runs its action.
                [model] { startDetached(model->confirm()); });
            QPushButton* cancel
                = alert->addButton(tr("Cancel"), Alert::Role::cancel, [model] { model->setConfirmation(std::nullopt); });
            // What cannot be undone is never confirmed by Return alone: the
            // destructive button is reached by a click, Tab or its mnemonic.
            alert->setDefaultButton(confirmation.isDestructive ? cancel : action);
            return alert;
        },
        [model] { model->setConfirmation(std::nullopt); },
        // The same question, whose message follows what would stop while it is open.
        [model, idOf](QDialog* dialog) {
            const std::optional<Confirmation>& confirmation = model->confirmation();
            // Returning false for another question makes sync close this alert and build a fresh
            // one, whose buttons and default suit the new question.
            if (!confirmation || dialog->property("question") != idOf(confirmation))
                return false;
            static_cast<Alert*>(dialog)->setTexts(confirmation->title, confirmation->message);
            return true;
        } });

    // 5. Name request.
    m_slots.append({ [model] { return model->nameRequest().has_value(); },
        [model, idOf] { return idOf(model->nameRequest()); },
        [this, model]() -> QDialog* {
            const NameRequest& request = *model->nameRequest();
            auto* alert = new Alert(request.title, QString(), this);
            alert->setObjectName(QStringLiteral("nameRequest"));
            // Every request starts with its own initial text.
            QLineEdit* field = alert->addTextField(tr("Name"), request.initial);
            // The text is read when the button is pressed, so the model gets what the field holds
            // then and not the initial name.
            QPushButton* action = alert->addButton(request.actionTitle, Alert::Role::none,
                [model, field] { startDetached(model->submitName(field->text())); });
            alert->addButton(tr("Cancel"), Alert::Role::cancel, [model] { model->setNameRequest(std::nullopt); });
            alert->setDefaultButton(action);
            return alert;
        },
        [model] { model->setNameRequest(std::nullopt); }, {} });

    // 6. Host key.
    auto trustIdentity = [model]() -> QVariant {
        // The question has no id of its own here, so all that the user is asked to judge makes up
        // its identity. The same key with the changed mark is another question and gets a new
        // dialog.
        const std::optional<HostKeyQuestion>& q = model->trustQuestion();
        if (!q)
            return {};
        return QStringList { q->host, QString::number(q->port), q->keyType, q->fingerprint, q->changed ? QStringLiteral("1") : QString() };
    };
    m_slots.append({ [model] { return model->trustQuestion().has_value(); }, trustIdentity,
        [this, model]() -> QDialog* {
            const HostKeyQuestion question = *model->trustQuestion();
            auto* alert = new Alert(trustTitle(question), trustMessage(question), this);
            alert->setObjectName(QStringLiteral("trust"));
            // The key line is compared at a glance, so it is not broken.
            alert->keepOnOneLine(question.keyType + QLatin1Char(' ') + question.fingerprint);
            QPushButton* trust = alert->addButton(tr("Trust"), Alert::Role::none, [model] { model->answerTrust(true); });
            QPushButton* cancel = alert->addButton(tr("Cancel"), Alert::Role::cancel, [model] { model->answerTrust(false); });
            // Return never trusts a changed key.
            alert->setDefaultButton(question.changed ? cancel : trust);
            return alert;
        },
        [model] { model->answerTrust(false); }, {} });

    // 7. Certificate.
    auto certificateIdentity = [model]() -> QVariant {
        // As with the host key, the contents stand for an id; a different reason for the same
        // certificate asks again.
        const std::optional<CertificateQuestion>& q = model->certificateQuestion();
        if (!q)
            return {};
        return QStringList { q->host, QString::number(q->port), q->certificate.fingerprint, q->reason,
            q->changed ? QStringLiteral("1") : QString() };
    };
    m_slots.append({ [model] { return model->certificateQuestion().has_value(); }, certificateIdentity,
        [this, model]() -> QDialog* {
            auto* sheet = new CertificateSheet(*model->certificateQuestion(), this);
            // The model is the receiver of this connection, which lets closeQuietly cut it off by
            // disconnecting the dialog from m_model.
            connect(sheet, &CertificateSheet::answered, model, [model](bool trust) { model->answerCertificate(trust); });
            return sheet;
        },
        [model] { model->answerCertificate(false); }, {} });

    // 8. Conflict: a newer name shows in the open sheet.
    m_slots.append({ [model] { return model->conflictName().has_value(); }, [] { return QVariant(QStringLiteral("conflict")); },
        [this, model]() -> QDialog* {
            auto* sheet = new ConflictSheet(model->conflictName().value_or(QString()), model->conflictFiles(), this);
            connect(sheet, &ConflictSheet::answered, model, [model](ConflictAnswer answer) { model->answerConflict(answer); });
            return sheet;
        },
        [model] { model->answerConflict(ConflictAnswer::skip); },
        [model](QDialog* dialog) {
            // The identity is a constant, so a further conflict does not close the sheet; sync
            // calls this on each pass and the sheet takes over the current name and files.
            static_cast<ConflictSheet*>(dialog)->setQuestion(model->conflictName().value_or(QString()), model->conflictFiles());
            return true;
        } });

    // 9. Error.
    m_slots.append({ [model] { return model->errorMessage().has_value(); },
        [model] { return QVariant(model->errorMessage().value_or(QString())); },
        [this, model]() -> QDialog* {
            // The message itself is the identity: a different text replaces this alert, while the
            // same text leaves it open.
            auto* alert = new Alert(tr("Something Went Wrong"), *model->errorMessage(), this);
            alert->setObjectName(QStringLiteral("error"));
            QPushButton* ok = alert->addButton(tr("OK"), Alert::Role::none, [model] { model->setErrorMessage(std::nullopt); });
            alert->setDefaultButton(ok);
            return alert;
        },
        [model] { model->setErrorMessage(std::nullopt); }, {} });

    // 10. Notice.
    m_slots.append({ [model] { return model->notice().has_value(); }, [model, idOf] { return idOf(model->notice()); },
        [this, model]() -> QDialog* {
            const Notice& notice = *model->notice();
            auto* alert = new Alert(notice.title, notice.message, this);
            alert->setObjectName(QStringLiteral("notice"));
            alert->addButton(tr("Show in File Manager"), Alert::Role::none, [model] { model->showNoticeFolder(); });
            QPushButton* ok = alert->addButton(tr("OK"), Alert::Role::cancel, [model] { model->setNotice(std::nullopt); });
            alert->setDefaultButton(ok);
            return alert;
        },
        [model] { model->setNotice(std::nullopt); }, {} });

    // 11. An editor that did not start.
    m_slots.append({ [model] { return model->editorFailure().has_value(); },
        [model, idOf] { return idOf(model->editorFailure()); },
        [this, model]() -> QDialog* {
            // A copy, because the first button clears the failure in the model and still needs
            // what it held.
            const EditorFailure failure = *model->editorFailure();
            auto* alert = new Alert(failure.title, failure.message, this);
            alert->setObjectName(QStringLiteral("editorFailure"));
            alert->addButton(tr("Choose Editor…"), Alert::Role::none, [this, model, again = failure.again] {
                // Cleared before the chooser is asked, so that finished() finds nothing left to
                // dismiss for this failure.
                model->setEditorFailure(std::nullopt);
                EditorChooser::ask(this, again);
            });
            QPushButton* ok
                = alert->addButton(tr("OK"), Alert::Role::cancel, [model] { model->setEditorFailure(std::nullopt); });
            alert->setDefaultButton(ok);
            return alert;
        },
        [model] { model->setEditorFailure(std::nullopt); }, {} });

    // 12. A password no secret gave, for this connection only.
    auto passwordIdentity = [model]() -> QVariant {
        // Site and reason together are the identity: asked again for the same site with another
        // reason, the user gets a new dialog with an empty field.
        const std::optional<PasswordQuestion>& q = model->passwordQuestion();
        return q ? QVariant(QStringList { q->site, q->reason }) : QVariant();
    };
    m_slots.append({ [model] { return model->passwordQuestion().has_value(); }, passwordIdentity,
        [this, model]() -> QDialog* {
            const PasswordQuestion question = *model->passwordQuestion();
            auto* alert = new Alert(passwordTitle(question), passwordMessage(question), this);
            alert->setObjectName(QStringLiteral("password"));
            QLineEdit* field = alert->addTextField(tr("Password"), QString());
            field->setEchoMode(QLineEdit::Password);
            QPushButton* connect = alert->addButton(tr("Connect"), Alert::Role::none, [model, field] {
                const QString typed = field->text();
                // The sheet goes; what was typed lives on only in the connection.
                field->clear();
                model->answerPassword(typed);
            });
            // No value means that the user declined, which is distinct from an empty text sent by
            // Connect.
            alert->addButton(tr("Cancel"), Alert::Role::cancel, [model] { model->answerPassword(std::nullopt); });
            alert->setDefaultButton(connect);
            return alert;
        },
        [model] { model->answerPassword(std::nullopt); }, {} });
}

QString MainWindow::passwordTitle(const PasswordQuestion& question)
{
    return tr("Password for “%1”").arg(question.site);
}

QString MainWindow::passwordMessage(const PasswordQuestion& question)
{
    // The reason is followed by a space and a full sentence, so it should be a complete sentence
    // itself.
    return question.reason + QLatin1Char(' ') + tr("Type it to connect now; Velmora keeps it only for this connection.");
}

// Gathers changes into one sync. The timer of zero runs once control is back in the event loop,
// after the code that changed the model has finished, so several signals in a row cause a single
// pass over a settled state.
void MainWindow::scheduleSync()
{
    if (m_syncPending)
        return;
    m_syncPending = true;
    QTimer::singleShot(0, this, [this] {
        // If a sync has run in the meantime, it has cleared the flag and there is nothing left to
        // do.
        if (m_syncPending)
            sync();
    });
}

// Brings the open dialog into line with the model. A question withdrawn elsewhere closes its
// dialog, a replaced one is updated in place if the slot can do that, and otherwise the dialog is
// closed and the search below runs in the same pass.
void MainWindow::sync()
{
    m_syncPending = false;
    if (m_dialog) {
        const Slot& slot = m_slots.at(m_open);
        if (!slot.isSet()) {
            closeQuietly();
        } else if (slot.identity() != m_openIdentity) {
            if (slot.update && slot.update(m_dialog))
                m_openIdentity = slot.identity();
            else
                closeQuietly();
        } else if (slot.update) {
            // The same question may have new texts or files, so an update runs even though the
            // identity is equal.
            slot.update(m_dialog);
        }
    }
    // An open dialog that is still valid is not displaced, even by a slot earlier in the list: an
    // error raised while a notice is open waits until the notice has been closed.
    if (m_dialog)
        return;
    for (int i = 0; i < m_slots.size(); ++i) {
        if (m_slots.at(i).isSet()) {
            open(i);
            return;
        }
    }
}

void MainWindow::open(int slot)
{
    QDialog* dialog = m_slots.at(slot).make();
    if (!dialog)
        return;
    // Must come before the dialog opens and takes the focus. If the focus is outside this window,
    // the widget remembered earlier is kept.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        m_focusBefore = focused;
    m_dialog = dialog;
    m_open = slot;
    // Stored at opening, so that sync and finished() can later tell whether the model still asks
    // the same question.
    m_openIdentity = m_slots.at(slot).identity();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog is passed along because finished() has to recognise one that is no longer the
    // current one.
    connect(dialog, &QDialog::finished, this, [this, dialog] { finished(dialog); });
    // open() returns at once, unlike exec(), so the window goes on handling model signals while
    // the dialog is up.
    dialog->open();
}

// Closes the open dialog without answering the question in the model. The members are reset first,
// so anything that runs during the closing sees no open dialog.
void MainWindow::closeQuietly()
{
    QDialog* dialog = m_dialog;
    m_dialog = nullptr;
    m_open = -1;
    m_openIdentity = {};
    if (!dialog)
        return;
    // Whatever the dialog still says on its way out is not an answer.
    disconnect(dialog, nullptr, this, nullptr);
    // The certificate and conflict sheets send their answers straight to the model, so that
    // connection has to go as well.
    disconnect(dialog, nullptr, m_model, nullptr);
    if (auto* certificate = qobject_cast<CertificateSheet*>(dialog))
        certificate->dismiss();
    else
        dialog->done(QDialog::Rejected);
}

void MainWindow::finished(QDialog* dialog)
{
    // Only the current dialog's end counts.
    if (dialog != m_dialog)
        return;
    // Slot and identity are copied before the reset below, as the check on the slot still needs
    // them.
    const int slot = m_open;
    const QVariant identity = m_openIdentity;
    m_dialog = nullptr;
    m_open = -1;
    m_openIdentity = {};
    // Closed without an answer (Escape, the close button): the field is
    // cleared or the question answered No, unless a button already did.
    const Slot& closed = m_slots.at(slot);
    // The identity matters when a button's action has already led to a new question in the same
    // slot. If trusting one server raises the question for another, the slot is set again but the
    // identities differ, and the new question is not answered No.
    if (closed.isSet() && closed.identity() == identity)
        closed.dismissed();
    // Given back now, or when the window is next activated: the desktop may
    // otherwise focus the first control in the chain.
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    // Opens the next waiting question, if there is one, after this dialog has finished closing.
    scheduleSync();
}

bool MainWindow::event(QEvent* event)
{
    // The base class goes first, so that the layout has dealt with the request before the minimum
    // is measured again.
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitMinimumSize();
    return handled;
}

void MainWindow::fitMinimumSize()
{
    // Never so small that a part stops working: the sidebar, both panes with
    // their path bars and tables (cells elided, no tree) and the queue keep
    // their minimums.
    QSize needed = QSize(760, 480).expandedTo(QMainWindow::minimumSizeHint());
    // A window larger than the screen would be worse than a squeezed part.
    if (const QScreen* shown = screen())
        needed = needed.boundedTo(shown->availableSize().expandedTo(QSize(760, 480)));
    // event() comes here on every layout request, so the minimum is set only when it differs. With
    // 1024 by 600 available, a hint of 1200 by 700 ends as 1024 by 600; with 700 by 400 available
    // the floor of 760 by 480 still holds.
    if (minimumSize() != needed)
        setMinimumSize(needed);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The title bar's close button quits as the Quit item does. A close the
    // application makes itself (a quit agreed to, a logout, the end of the
    // self-test) is not spontaneous and goes through.
    if (event->spontaneous() && !m_model->requestQuit([] { QApplication::closeAllWindows(); })) {
        // The window stays open for now. The callback given to requestQuit closes all windows from
        // code, and such a close is not spontaneous, so it does not ask a second time.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Later show events, such as the one after the window was hidden, must not run the start-up
    // hooks again.
    if (m_started)
        return;
    m_started = true;
    // The timer lets the show event finish first. The hooks then run in a fixed order, so the
    // self-test and the snapshot find the seeded data; a hook that is not set is skipped.
    QTimer::singleShot(0, this, [this] {
        if (startUp.seedData)
            startUp.seedData(m_model);
        if (startUp.selfTest)
            startUp.selfTest(m_model);
        if (startUp.snapshot)
            startUp.snapshot(m_model, startUp.openSettings);
    });
}
