#pragma once

#include "kit/FileEntry.h"
#include "kit/FileSystem.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QUuid>

class AppModel;
class EditSessions;
class TransferQueue;

// External editing for the model: the edit sessions with their two hooks (the
// editor, the overwrite question), F4 on the active pane's selection, and the
// end of a site's sessions when it disconnects. Main thread only, owned by the
// model.
class EditCommands {
    Q_DECLARE_TR_FUNCTIONS(EditCommands)
public:
    // Working copies go below Store::editRoot(); every session ends when the
    // application quits, which the Quit question told of. Copies an earlier
    // run left with changes the server lacks, and those it kept as it quit,
    // are kept in Store::unsentEditsURL(), off the main thread, and a notice
    // names them once they are.
    EditCommands(AppModel& model, TransferQueue* queue);

    EditSessions* sessions() const { return m_sessions; }

    // A local file opens in the editor at once; a remote one is downloaded first.
    void editSelection();
    // Ends the site's sessions; copies with unsent changes are kept, and a
    // notice names them.
    void stop(const QUuid& site);

    // The kept or edited copies below `folder` (<folder>/<site id>/<path on
    // the server>), a line each ("<path> on <site>"), sorted, as many as are
    // worth reading and then how many more.
    static QStringList named(const AppModel& model, const QString& folder, QStringList copies);

private:
    // Opens a local file in the editor and answers whether one started; when
    // none did, the model's editor failure names the file and why, and opens
    // it through `again` once another editor is chosen.
    static bool open(AppModel& model, const QString& path, std::function<void()> again);
    static void openLocal(QPointer<AppModel> model, QString path);
    // The notice that names the kept copies after `sentence`, with the folder for %1.
    void tellKept(const QString& sentence, QStringList kept);
    // The notice for copies kept as this run goes on.
    void tellUnsent(const QStringList& kept);
    // At start, on the worker pool; the notice follows when it is done.
    static QCoro::Task<void> keepLeftovers(EditCommands* self, QPointer<AppModel> model);
    static QCoro::Task<void> edit(QPointer<AppModel> model, FileEntry entry, QUuid site, RemoteFileSystemPtr server);

    AppModel& m_model;
    EditSessions* m_sessions;
};
