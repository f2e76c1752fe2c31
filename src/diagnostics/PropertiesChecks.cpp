#include "diagnostics/PropertiesChecks.h"

#include "app/AppModel.h"
#include "diagnostics/SelfTest.h"
#include "kit/Worker.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QString home = QStringLiteral("/home/ulvo");
const QString perms = QStringLiteral("/home/ulvo/perms");
const QString inner = QStringLiteral("/home/ulvo/perms/inner");
const QString innerFile = QStringLiteral("/home/ulvo/perms/inner/a.txt");
const QString notes = QStringLiteral("/home/ulvo/notes.txt");

// Set-up and reads on the server whose failures only show in the checks after them.
QCoro::Task<void> tryMakeDirectory(RemoteFileSystemPtr server, QString path)
{
    try {
        auto work = [server, path] { server->makeDirectory(path); };
        co_await onWorker(std::move(work));
    } catch (...) {
        // Shows in the checks that follow.
    }
}

QCoro::Task<void> tryUpload(RemoteFileSystemPtr server, QString local, QString remote)
{
    try {
        auto work = [server, local, remote] { server->upload(local, remote, 0, [](qint64) {}); };
        co_await onWorker(std::move(work));
    } catch (...) {
        // Shows in the checks that follow.
    }
}

QCoro::Task<std::optional<FileEntry>> tryStat(RemoteFileSystemPtr server, QString path)
{
    try {
        auto work = [server, path] { return server->stat(path); };
        co_return co_await onWorker(std::move(work));
    } catch (...) {
        co_return std::nullopt;
    }
}

QString modeList(const QList<std::optional<quint32>>& modes)
{
    QStringList texts;
    for (const std::optional<quint32>& mode : modes)
        texts.append(mode ? QString::number(*mode) : QStringLiteral("none"));
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QCoro::Task<void> SelfTest::properties(AppModel* model)
{
    const RemoteFileSystemPtr server = model->server();
    if (!server) {
        check(QStringLiteral("S-011 a server is connected for Properties"), false);
        co_return;
    }
    co_await tryMakeDirectory(server, perms);
    co_await tryMakeDirectory(server, inner);

    // A private folder: nobody else can swap the source file for another.
    const QTemporaryDir temporary;
    const QString source = temporary.filePath(QStringLiteral("velmora-perms.txt"));
    QFile file(source);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("x");
        file.close();
    }
    co_await tryUpload(server, source, innerFile);
    co_await tryUpload(server, source, notes);

    PaneModel* remote = model->remote();
    co_await model->navigate(remote, home);
    model->setActiveSide(PaneSide::remote);
    remote->setSelection({ notes });
    model->showProperties();
    const std::optional<PropertiesRequest> request = model->properties();
    check(QStringLiteral("S-011 Properties… opens for the selected remote file"), request && request->entry.path == notes);

    if (request) {
        model->setProperties(std::nullopt);
        co_await model->applyPermissions(request->entry, 0640, false);
    }
    const std::optional<FileEntry> applied = co_await tryStat(server, notes);
    const quint32 mode = applied ? applied->permissions.value_or(0) : 0;
    check(QStringLiteral("S-011 Apply sets 640 on the server"), applied && applied->permissions == 0640u,
        QStringLiteral("mode ") + QString::number(mode, 8));

    const std::optional<FileEntry> folder = co_await tryStat(server, perms);
    if (folder)
        co_await model->applyPermissions(*folder, 0750, true);
    QList<std::optional<quint32>> modes;
    const QStringList tree { perms, inner, innerFile };
    for (const QString& path : tree) {
        const std::optional<FileEntry> entry = co_await tryStat(server, path);
        modes.append(entry ? entry->permissions : std::nullopt);
    }
    const QList<std::optional<quint32>> expected { 0750u, 0750u, 0750u };
    check(QStringLiteral("S-011 Apply to enclosed items sets every item"), modes == expected, modeList(modes));

    model->setActiveSide(PaneSide::local);
    model->showProperties();
    check(QStringLiteral("S-011 Properties… is for remote items only"), !model->properties());
}
