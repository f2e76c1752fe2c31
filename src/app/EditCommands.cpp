#include "app/EditCommands.h"

#include "app/AppModel.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "kit/Cancellation.h"
#include "kit/EditSessions.h"
#include "kit/TransferQueue.h"

#include <algorithm>
#include <chrono>

EditCommands::EditCommands(AppModel& model, TransferQueue* queue)
    : m_model(model)
    , m_sessions(new EditSessions(queue, Store::editRoot(), std::chrono::milliseconds(500), &model))
{
    m_sessions->setUnsentFolder(Store::unsentEditsURL());
    // Copies a logout, a kill or a crash left behind are never removed later.
    const QStringList kept = m_sessions->keepLeftovers();
    if (!kept.isEmpty())
        model.setNotice(Notice::make(tr("Unsent Edits Were Kept"),
            tr("When Velmora last ended, these edited files had changes that weren’t uploaded. They’re kept in “%1”.")
                    .arg(m_sessions->unsentFolder())
                + QStringLiteral("\n\n") + keptNames(kept),
            m_sessions->unsentFolder()));
    QPointer<AppModel> weak(&model);
    m_sessions->open = [weak](const QString& path) {
        if (weak && weak->workspace.openInEditor)
            weak->workspace.openInEditor(path);
    };
    m_sessions->askOverwrite = [weak](const QString& name, Confirmation::Action upload) {
        if (weak)
            weak->setConfirmation(Confirmation::make(tr("Overwrite the changed server file?"),
                tr("“%1” changed on the server after you opened it.").arg(name), tr("Overwrite"), true,
                std::move(upload)));
    };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        EditSessions* sessions = m_sessions;
        QObject::connect(app, &QCoreApplication::aboutToQuit, sessions, [sessions] { sessions->stopAll(); });
    }
}

QString EditCommands::keptNames(QStringList kept) const
{
    // Few enough to read; the folder shows the rest.
    constexpr qsizetype named = 10;
    kept.sort();
    QStringList lines;
    for (qsizetype i = 0; i < std::min(named, kept.size()); ++i) {
        // <unsent folder>/<site id>/<path on the server>
        const QString below = kept.at(i).mid(m_sessions->unsentFolder().size() + 1);
        const QString path = QLatin1Char('/') + below.section(QLatin1Char('/'), 1);
        const std::optional<Site> site = m_model.site(QUuid::fromString(below.section(QLatin1Char('/'), 0, 0)));
        lines.append(site ? tr("%1 on %2").arg(path, site->title()) : below);
    }
    if (kept.size() > named)
        lines.append(tr("and %1 more").arg(kept.size() - named));
    return lines.join(QLatin1Char('\n'));
}

void EditCommands::editSelection()
{
    const QList<FileEntry> selected = m_model.activePane()->selectedEntries();
    if (selected.size() != 1 || selected.first().isDirectory())
        return;
    const FileEntry entry = selected.first();
    if (m_model.activeSide() == PaneSide::local) {
        if (m_model.workspace.openInEditor)
            m_model.workspace.openInEditor(entry.path);
        return;
    }
    if (!m_model.server() || !m_model.connectedSite())
        return;
    startDetached(edit(QPointer<AppModel>(&m_model), entry, *m_model.connectedSite(), m_model.server()));
}

QCoro::Task<void> EditCommands::edit(QPointer<AppModel> model, FileEntry entry, QUuid site, RemoteFileSystemPtr server)
{
    try {
        co_await model->edits()->edit(entry.path, site, server);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (model && !isCancellation(failure))
            model->setErrorMessage(
                tr("Velmora can’t edit “%1”. %2").arg(entry.name, DescribedError::textOf(failure)));
    }
}

void EditCommands::stop(const QUuid& site)
{
    if (const std::optional<QString> kept = m_sessions->stop(site))
        m_model.setErrorMessage(
            tr("Some edited files had changes that weren’t uploaded. Velmora kept them in “%1”.").arg(*kept));
}
