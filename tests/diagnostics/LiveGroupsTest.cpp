// The live groups judge a server copy over a connection of their own: a
// server that changes bytes the same way up and down fails the upload check,
// though the round trip comes back whole. Their pause and cancel land before
// a link faster than the main thread has moved the rest of the file.

#include "diagnostics/LiveGroups.h"
#include "diagnostics/RecordingServer.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/LocalFile.h"

#include "app/AppFixture.h"
#include "StdoutCapture.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

QByteArray flipped(QByteArray bytes)
{
    for (char& byte : bytes)
        byte = char(byte ^ 0x5a);
    return bytes;
}

bool flipFile(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = flipped(in.readAll());
    QFile out(to);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// Stores every file with its bytes changed and gives them back changed again.
class FlippingServer : public RecordingServer {
public:
    using RecordingServer::RecordingServer;

    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        const QString changed = localPath + QStringLiteral(".flipped");
        if (!flipFile(localPath, changed))
            throw FileSystemError(QStringLiteral("unreadable"));
        RecordingServer::upload(changed, remotePath, offset, progress, stop);
        QFile::remove(changed);
    }

    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        RecordingServer::download(remotePath, localPath, offset, progress, stop);
        if (!flipFile(localPath, localPath))
            throw FileSystemError(QStringLiteral("unwritable"));
    }
};

// A link faster than the main thread: a transfer moves its first `hold`
// bytes, waits for the main thread's next turn after the queue's row showed
// them, and then moves the rest at once, unless the stop came in between.
// `how` says what it makes of that stop. Thread-safe.
class FastLink : public RecordingServer {
public:
    enum class Stop {
        honoured,
        // The rest moves and the transfer ends as if nothing was asked.
        ignored,
        // The rest moves, and only then the transfer ends stopped.
        afterAll,
    };

    FastLink(std::shared_ptr<InMemoryFileSystem> disk, qint64 hold, Stop how)
        : RecordingServer(disk)
        , m_disk(std::move(disk))
        , m_hold(hold)
        , m_how(how)
    {
    }

    // The bytes a row shows while its transfer waits for the turn; -1 while none waits.
    qint64 holdingAt() const { return m_holding; }
    void turn()
    {
        {
            std::lock_guard lock(m_mutex);
            m_turned = true;
        }
        m_changed.notify_all();
    }

    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        QFile in(localPath);
        if (!in.open(QIODevice::ReadOnly) || !in.seek(offset))
            throw FileSystemError(QStringLiteral("unreadable"));
        QByteArray kept = m_disk->contents(remotePath).value_or(QByteArray()).left(offset);
        move(offset, in.size(), progress, stop,
            [&](qint64 n) { kept.append(in.read(n)); },
            [&] { m_disk->addFile(remotePath, kept, fixture::when); });
    }

    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        const std::optional<QByteArray> data = m_disk->contents(remotePath);
        if (!data)
            throw FileSystemError::notFound(remotePath);
        LocalFile file(localPath, offset == 0 ? LocalFile::Mode::replace : LocalFile::Mode::write);
        file.truncate(offset);
        file.seek(offset);
        qint64 at = offset;
        move(offset, data->size(), progress, stop,
            [&](qint64 n) {
                file.write(data->constData() + at, n);
                at += n;
            },
            [] {});
    }

private:
    void move(qint64 from, qint64 size, const ProgressCallback& progress, std::stop_token stop,
        const std::function<void(qint64)>& put, const std::function<void()>& keep)
    {
        constexpr qint64 chunk = 1 << 20;
        qint64 at = from;
        auto until = [&](qint64 end) {
            for (; at < end; at += std::min(chunk, end - at)) {
                put(std::min(chunk, end - at));
                progress(std::min(chunk, end - at));
            }
            keep();
        };
        if (at < m_hold) {
            until(std::min(m_hold, size));
            std::unique_lock lock(m_mutex);
            m_turned = false;
            m_holding = at;
            m_changed.wait(lock, stop, [this] { return m_turned; });
            m_holding = -1;
            if (stop.stop_requested() && m_how == Stop::honoured)
                throw CancellationError();
        }
        until(size);
        if (stop.stop_requested() && m_how == Stop::afterAll)
            throw CancellationError();
    }

    const std::shared_ptr<InMemoryFileSystem> m_disk;
    const qint64 m_hold;
    const Stop m_how;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_turned = false;
    std::atomic<qint64> m_holding {-1};
};

const QString base = QStringLiteral("/home/user/live");

} // namespace

class LiveGroupsJudging : public AppFixture {};

TEST_F(LiveGroupsJudging, TheTreeUploadIsJudgedByTheServerCopyNotByTheRoundTrip)
{
    const QString upload = QStringLiteral("LIVE upload a folder tree: the server lists every item");
    const QString download = QStringLiteral("LIVE download the folder tree: byte-identical, with the empty folder and the dot file");
    for (const bool flipping : { false, true }) {
        // The store behind the server is what a second connection reads.
        const auto disk = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/user"));
        disk->addDirectory(base, fixture::when);
        const RemoteFileSystemPtr server = flipping ? RemoteFileSystemPtr(std::make_shared<FlippingServer>(disk)) : disk;
        connectTo(addSite(QStringLiteral("Live")), server);
        const TempDir local;
        QDir().mkpath(local.path() + QStringLiteral("/up"));
        QDir().mkpath(local.path() + QStringLiteral("/down"));

        StdoutCapture out;
        runTask(LiveGroups::tree(model.get(), base, local.path(), LiveTest::Names(), false, disk));
        const QStringList lines = QString::fromUtf8(out.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        if (flipping) {
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FAIL ") + upload + QStringLiteral(": "))) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral(", data.bin SHA256 different"))) << lines[0].toStdString();
        } else {
            EXPECT_EQ(lines[0], QStringLiteral("PASS ") + upload);
        }
        EXPECT_EQ(lines[1], QStringLiteral("PASS ") + download);
        settle();
    }
}

TEST_F(LiveGroupsJudging, PauseAndCancelLandBeforeAFastLinkMovesTheRest)
{
    using Stop = FastLink::Stop;
    constexpr qint64 third = LiveGroups::bigSize / 3 + (1 << 20);
    const QString sftpPause = QStringLiteral("LIVE Pause stops an upload and keeps the partial file");
    struct Case {
        LiveTest::Names names;
        qint64 hold;
        Stop how;
        // The pause check's line; for a stop honoured, every line of the group passes.
        QString pause;
    };
    const QList<Case> cases {
        { LiveTest::Names(), third, Stop::honoured, QStringLiteral("PASS ") + sftpPause },
        { LiveTest::Names(), third, Stop::ignored, QStringLiteral("FAIL ") + sftpPause + QStringLiteral(": done partial 209715200") },
        { LiveTest::Names(), third, Stop::afterAll, QStringLiteral("FAIL ") + sftpPause + QStringLiteral(": paused partial 209715200") },
        // The protocol twin stops at the first bytes.
        { LiveTest::Names(QStringLiteral("FTP")), 1 << 20, Stop::honoured, QStringLiteral("PASS LIVE FTP: Pause stops an upload") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause.toStdString());
        const auto disk = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/user"));
        disk->addDirectory(base, fixture::when);
        const auto link = std::make_shared<FastLink>(disk, c.hold, c.how);
        connectTo(addSite(QStringLiteral("Live")), link);
        const TempDir local;
        QDir().mkpath(local.path() + QStringLiteral("/up"));
        QDir().mkpath(local.path() + QStringLiteral("/down"));
        TransferQueue* queue = model->queue();
        // Connected before the group's own look, so it comes first in each refresh.
        const QMetaObject::Connection turns = QObject::connect(queue, &TransferQueue::recordsChanged, queue, [queue, link] {
            const qint64 at = link->holdingAt();
            for (const TransferRecord& row : queue->records()) {
                if (at >= 0 && row.state == TransferRecord::State::running && row.doneBytes >= at)
                    QMetaObject::invokeMethod(queue, [link] { link->turn(); }, Qt::QueuedConnection);
            }
        });

        StdoutCapture out;
        runTask(LiveGroups::pauseAndResume(model.get(), base, local.path(), c.names, disk));
        QObject::disconnect(turns);
        const QStringList lines = QString::fromUtf8(out.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines[0].toStdString(), c.pause.toStdString());
        if (c.how == Stop::honoured) {
            EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^PASS "))).size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
        }
        settle();
    }
}
