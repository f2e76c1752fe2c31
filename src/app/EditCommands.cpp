/*
 * Connects the edit sessions, which hold the local copies of server files being edited, to the
 * model's questions, notices and error messages. editSelection() opens a local file directly in
 * the editor, while a server file goes through edit() to the sessions, which call back to open the
 * copy or to ask before overwriting. Copies with changes that weren't uploaded, whether left from
 * an earlier run, moved aside or kept by stop(), all end in tellKept(), which says where they are.
 * Callbacks and coroutines can outlast the model, so they hold it by QPointer and check it after
 * waiting.
 */
#include "app/EditCommands.h"

#include "app/AppModel.h"
#include "app/Reach.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "kit/Cancellation.h"
#include "kit/EditSessions.h"
#include "kit/TransferQueue.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

EditCommands::EditCommands(AppModel& model, TransferQueue* queue)
    : m_model(model)
    , m_sessions(new EditSessions(queue, Store::editRoot(), std::chrono::milliseconds(500), &model))
{
    // Set before keepLeftovers() starts, since tellKept() compares the kept paths with this
    // folder.
    m_sessions->setUnsentFolder(Store::unsentEditsURL());
    // Copies a logout, a kill or a crash left behind are never removed later.
    startDetached(keepLeftovers(this, QPointer<AppModel>(&model)));
    QPointer<AppModel> weak(&model);
    // The retry offered after a failure goes through the sessions' openAgain(), not straight back
    // to open(), and does nothing once the sessions are gone.
    m_sessions->open = [weak, sessions = QPointer<EditSessions>(m_sessions)](const QString& path) {
        return weak && open(*weak, path, [sessions, path] {
            if (sessions)
                sessions->openAgain(path);
        });
    };
    // Returns without waiting for the answer: `upload` is handed to the confirmation as its
    // action.
    m_sessions->askOverwrite = [weak](const QString& name, Confirmation::Action upload) {
        if (weak)
            weak->setConfirmation(Confirmation::make(tr("Overwrite the changed server file?"),
                tr("“%1” changed on the server after you opened it.").arg(name), tr("Overwrite"), true,
                std::move(upload)));
    };
    // Edits an ended session left are kept aside before the file is fetched again.
    m_sessions->movedAside = [this](const QStringList& kept) { tellUnsent(kept); };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The sessions object is also the connection's context, so Qt drops the connection when it
        // is destroyed and the plain pointer isn't used after that.
        EditSessions* sessions = m_sessions;
        // Nobody is left to tell of what it keeps: the Quit question did, and the next start does.
        QObject::connect(app, &QCoreApplication::aboutToQuit, sessions, [sessions] { sessions->stopAll(); });
    }
}

// True only when an editor was started. A failure is shown with `again` as its retry; a workspace
// without an openInEditor function gives false and no message.
bool EditCommands::open(AppModel& model, const QString& path, std::function<void()> again)
{
    if (!model.workspace.openInEditor)
        return false;
    const std::optional<QString> failure = model.workspace.openInEditor(path);
    if (!failure)
        return true;
    model.setEditorFailure(EditorFailure::make(tr("No Editor Started"),
        tr("Velmora can’t open “%1” in an editor. %2").arg(QFileInfo(path).fileName(), *failure), std::move(again)));
    return false;
}

// The retry calls this function again with the same weak pointer, so each further failure can be
// retried too.
void EditCommands::openLocal(QPointer<AppModel> model, QString path)
{
    if (model)
        open(*model, path, [model, path] { openLocal(model, path); });
}

QCoro::Task<void> EditCommands::keepLeftovers(EditCommands* self, QPointer<AppModel> model)
{
    const QStringList kept = co_await self->m_sessions->keepLeftovers();
    // The model owns this object: while it lives, so does `self`.
    if (model && !kept.isEmpty())
        self->tellKept(tr("When Velmora last ended, these edited files had changes that weren’t uploaded. They’re kept "
                          "in “%1”."),
            kept);
}

void EditCommands::tellKept(const QString& sentence, QStringList kept)
{
    // A copy that could not be moved aside is still where it was edited.
    const QString unsent = m_sessions->unsentFolder();
    // The slash matters: without it "/data/unsent-old/a" would count as inside "/data/unsent". One
    // copy outside is enough to name the sessions' folder instead.
    const bool aside = !unsent.isEmpty()
        && std::all_of(kept.cbegin(), kept.cend(), [&](const QString& path) { return path.startsWith(unsent + u'/'); });
    const QString folder = aside ? unsent : m_sessions->folder();
    // arg() fills in the folder before the file names are joined on, so a "%1" in a file name
    // stays as it is.
    m_model.setNotice(Notice::make(tr("Unsent Edits Were Kept"),
        sentence.arg(folder) + QStringLiteral("\n\n") + named(m_model, folder, std::move(kept)).join(QLatin1Char('\n')),
        folder));
}

QStringList EditCommands::named(const AppModel& model, const QString& folder, QStringList copies)
{
    // Few enough to read; the folder shows the rest.
    constexpr qsizetype shown = 10;
    // Sorted first, so the ten shown don't depend on the order the copies came in; twelve copies
    // give ten lines and "and 2 more".
    copies.sort();
    QStringList lines;
    for (qsizetype i = 0; i < std::min(shown, copies.size()); ++i) {
        // Below the folder the first part is the site's id and the rest the path on the server:
        // "<id>/www/a.txt" becomes "/www/a.txt" on that site. Where no site matches, the copy's
        // full path is shown.
        const QString below = copies.at(i).startsWith(folder + u'/') ? copies.at(i).mid(folder.size() + 1) : copies.at(i);
        const QString path = QLatin1Char('/') + below.section(QLatin1Char('/'), 1);
        const std::optional<Site> site = model.site(QUuid::fromString(below.section(QLatin1Char('/'), 0, 0)));
        lines.append(site ? tr("%1 on %2").arg(path, site->title()) : copies.at(i));
    }
    if (copies.size() > shown)
        lines.append(tr("and %1 more").arg(copies.size() - shown));
    return lines;
}

void EditCommands::editSelection()
{
    const QList<FileEntry> selected = m_model.activePane()->selectedEntries();
    // The size is checked before first(), which needs a list that isn't empty.
    if (Reach::refuse(m_model, selected) || selected.size() != 1 || selected.first().isDirectory())
        return;
    const FileEntry entry = selected.first();
    if (m_model.activeSide() == PaneSide::local) {
        openLocal(QPointer<AppModel>(&m_model), entry.path);
        return;
    }
    if (!m_model.server() || !m_model.connectedSite())
        return;
    startDetached(edit(QPointer<AppModel>(&m_model), entry, *m_model.connectedSite(), m_model.server()));
}

// The arguments are taken by value because the coroutine runs on after editSelection() has
// returned; references could dangle after the first wait.
QCoro::Task<void> EditCommands::edit(QPointer<AppModel> model, FileEntry entry, QUuid site, RemoteFileSystemPtr server)
{
    try {
        co_await model->edits()->edit(entry.path, site, server);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A cancelled edit ends without a message.
        if (model && !isCancellation(failure))
            model->setErrorMessage(
                tr("Velmora can’t edit “%1”. %2").arg(entry.name, DescribedError::textOf(failure)));
    }
}

void EditCommands::stop(const QUuid& site)
{
    const QStringList kept = m_sessions->stop(site);
    if (!kept.isEmpty())
        tellUnsent(kept);
}

void EditCommands::tellUnsent(const QStringList& kept)
{
    // "%1" is left in the sentence for tellKept(), which picks the folder.
    tellKept(tr("These edited files had changes that weren’t uploaded. They’re kept in “%1”."), kept);
}
