/*
 * Follows a remote file to its local working copy and back. The session hands the copy's path to a
 * recording callback, and each write to that copy must show up as one more queue record and as new
 * text on the in-memory server. The saves are counted from a baseline taken after the download, so
 * they have to run in this order.
 */
#include "diagnostics/EditChecks.h"

#include "app/AppModel.h"
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/SelfTest.h"
#include "kit/EditSessions.h"
#include "kit/EditorChoice.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/TransferQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString remoteFile = QStringLiteral("/home/ulvo/Über uns.txt");

// An unreadable file gives an empty string, so a comparison with expected content simply fails.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QString serverText(const InMemoryFileSystem& server)
{
    return QString::fromUtf8(server.contents(remoteFile).value_or(QByteArray()));
}

} // namespace

QCoro::Task<void> SelfTest::externalEdit(AppModel* model)
{
    // A lookup that finds nothing, so the result doesn't depend on what is installed on this
    // machine.
    const EditorChoice::Lookup nothingInstalled = [](const QString&) { return std::optional<QString>(); };
    check(QStringLiteral("S-040 without a configured editor, F4 falls back to the system default app"),
        !EditorChoice::appURL(std::nullopt, nothingInstalled));

    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/ulvo"), 65536);
    server->addFile(remoteFile, "one", QDateTime::currentDateTimeUtc(), 0644);
    const auto sessions = std::make_unique<EditSessions>(model->queue(), editTestFolder, std::chrono::milliseconds(100));
    // Records what the editor would open instead of starting one; as none
    // started, none holds the copy once its site stops.
    auto opened = std::make_shared<std::optional<QString>>();
    sessions->open = [opened](const QString& path) {
        *opened = path;
        return false;
    };
    const QUuid site = QUuid::createUuid();
    try {
        co_await sessions->edit(remoteFile, site, server);
    } catch (...) {
        // A download that never happened shows as the editor never called.
    }
    // The later steps all need the copy's path, so the group ends here after one failed check.
    if (!*opened) {
        check(QStringLiteral("S-040 F4 downloads and opens the file"), false);
        co_return;
    }
    const QString copy = **opened;
    check(QStringLiteral("S-040 F4 downloads and opens the file"), readText(copy) == QStringLiteral("one"));

    TransferQueue* queue = model->queue();
    // Whatever the queue already holds doesn't count: the first save must bring it to before + 1,
    // the second to before + 2.
    const qsizetype before = queue->records().size();
    write(copy, "two");
    // Gives the session time to notice the write; an idle queue alone could also mean that nothing
    // was queued yet.
    co_await sleep(std::chrono::milliseconds(800));
    co_await queue->waitUntilIdle();
    check(QStringLiteral("S-040 a save uploads exactly once"),
        queue->records().size() == before + 1 && serverText(*server) == QStringLiteral("two"));

    // As editors do that write a new file and move it over the old one.
    const QString replacement = QFileInfo(copy).dir().filePath(QStringLiteral(".new"));
    write(replacement, "three");
    // Replaces the copy in one step, where QFile::rename refuses an existing target. The path then
    // names a different file, which a watch on the old one would not follow.
    std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(copy).constData());
    co_await sleep(std::chrono::milliseconds(800));
    co_await queue->waitUntilIdle();
    check(QStringLiteral("S-040 an atomic-replace save uploads once more"),
        queue->records().size() == before + 2 && serverText(*server) == QStringLiteral("three"));

    sessions->stop(site);
    check(QStringLiteral("S-040 disconnecting removes the temp folder"), !QFileInfo::exists(copy));
    PrivateFolder::remove(editTestFolder);
}
