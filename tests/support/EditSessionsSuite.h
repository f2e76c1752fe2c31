/*
 * Runs EditSessions and a TransferQueue against the server a test parameter supplies, and checks
 * what is downloaded, uploaded, asked and kept. The Backend makes a ServerSide, whose connection
 * the fixture wraps in a HeldServer and passes to sessions.edit(); the tests change and read the
 * server's file through the ServerSide directly. A typical test edits the remote file, saves to
 * the local copy and lets the event loop run until the queue settles. Held transfers have to be
 * released before the fixture can wait for the queue, the sessions and the workers to finish and
 * close the connection.
 */
#pragma once

// The edit-session checks, run against every kind of server a test binary can
// reach: each binary instantiates EditSessionsSuite with its backends.

#include "kit/Cancellation.h"
#include "kit/EditRules.h"
#include "kit/EditSessions.h"
#include "kit/FileSystemError.h"
#include "kit/TransferQueue.h"
#include "kit/Worker.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/SaveStyles.h"
#include "support/TempDir.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace edit_suite {

using namespace std::chrono_literals;
using State = TransferRecord::State;

// The quiet period given to EditSessions after a save. The waits in the tests are multiples of it,
// so they grow along with it.
inline constexpr auto debounce = 100ms;
// The server file's first modification time. Tests make a foreign change visible by writing with a
// later one, such as 60 seconds on.
inline const QDateTime when(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);

// Runs the event loop for the given time, so that timers and queued calls of this thread go on; a
// plain sleep would hold them up.
inline void pump(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A file that cannot be opened gives "<missing>", which keeps it apart from an empty one in a
// comparison.
inline QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A server whose transfers can be held until the test lets them go.
class HeldServer : public RemoteFileSystem {
public:
    explicit HeldServer(RemoteFileSystemPtr server)
        : m_server(std::move(server))
    {
    }

    // Stops the transfers of one direction that reach wait() from now on; one that is already past
    // it runs on.
    void hold(TransferDirection direction)
    {
        std::lock_guard lock(m_mutex);
        (direction == TransferDirection::upload ? m_holdUploads : m_holdDownloads) = true;
    }
    // Lets both directions go, whichever was held.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdUploads = m_holdDownloads = false;
        m_changed.notify_all();
    }
    // The number of transfers blocked right now. Tests wait for 1 to know that a transfer has
    // reached the server call and is no longer just queued. A transfer that is not held is never
    // seen here, because wait() counts it up and down without giving up the mutex.
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        wait(m_holdDownloads, stop);
        m_server->download(remotePath, localPath, offset, progress, stop);
    }
    // Uploads fail until told otherwise.
    void refuseUploads(bool refuse) { m_refuseUploads = refuse; }

    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        // The refusal is looked at after the wait, so what counts is its value when the upload is
        // let go.
        wait(m_holdUploads, stop);
        if (m_refuseUploads)
            throw FileSystemError(QStringLiteral("The server refused the upload."));
        m_server->upload(localPath, remotePath, offset, progress, stop);
    }
    // Only transfers can be held: the calls from here on go straight to the server, even while a
    // transfer waits.
    QList<FileEntry> list(const QString& path, std::stop_token stop) override { return m_server->list(path, stop); }
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop) override
    {
        return m_server->stat(path, stop);
    }
    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        m_server->rename(from, to, stop);
    }
    void makeDirectory(const QString& path, std::stop_token stop) override { m_server->makeDirectory(path, stop); }
    QString homeDirectory(std::stop_token stop) override { return m_server->homeDirectory(stop); }
    void removeFile(const QString& path, std::stop_token stop) override { m_server->removeFile(path, stop); }
    void removeDirectory(const QString& path, std::stop_token stop) override { m_server->removeDirectory(path, stop); }
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop) override
    {
        m_server->setPermissions(path, mode, stop);
    }
    bool canResume() const override { return m_server->canResume(); }
    bool canResumeUploads() const override { return m_server->canResumeUploads(); }
    void close() override { m_server->close(); }

private:
    // `held` refers to one of the two flags and is read under the mutex. A copy would never show
    // the change release() makes.
    void wait(const bool& held, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        // Ends on a release or on a stop request; with the latter the flag may still be set, so
        // the stop is checked afterwards. std::condition_variable has no wait that takes a stop
        // token, hence the _any variant.
        m_changed.wait(lock, stop, [&] { return !held; });
        --m_waiting;
        checkCancelled(stop);
    }

    RemoteFileSystemPtr m_server;
    // Guards the two hold flags and m_waiting; mutable for the const waiting().
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_holdUploads = false;
    bool m_holdDownloads = false;
    // Set by the test and read in upload() without the mutex, hence atomic.
    std::atomic<bool> m_refuseUploads = false;
    int m_waiting = 0;
};

// The server as the test sees it from outside the connection.
class ServerSide {
public:
    virtual ~ServerSide() = default;
    virtual RemoteFileSystemPtr connection() = 0;
    // A folder to work in.
    virtual QString folder() = 0;
    // Takes the modification time explicitly, so that a test decides whether the file looks
    // changed since the download.
    virtual void put(const QString& path, const QByteArray& data, const QDateTime& modified) = 0;
    virtual void remove(const QString& path) = 0;
    virtual void makeFolder(const QString& path) = 0;
    virtual QByteArray contents(const QString& path) = 0;
};

// One kind of server to run the suite on. `require` may be empty; `make` is called for each test,
// after `require` has passed.
struct Backend {
    const char* name;
    // Skips or fails the test when the server cannot run here.
    std::function<void()> require;
    std::function<std::unique_ptr<ServerSide>()> make;
};

// Names the backend in GoogleTest's messages, which would otherwise show the struct as raw bytes.
inline void PrintTo(const Backend& backend, std::ostream* out)
{
    *out << backend.name;
}

// Becomes part of the test's name, so names have to be unique and made of letters, digits and
// underscores.
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param.name;
}

// The callbacks set up here only record: `opened` gets the paths handed to the editor, `questions`
// the overwrite questions. A test answers yes by running the stored upload action, and declines by
// leaving it alone.
class EditSessionsSuite : public ::testing::TestWithParam<Backend> {
protected:
    struct Question {
        QString name;
        EditSessions::UploadAction upload;
    };

    void SetUp() override
    {
        if (GetParam().require)
            GetParam().require();
        // A skip or a fatal failure inside require() returns from that function only, so it has to
        // be checked here. `server` then stays null, which TearDown() relies on.
        if (IsSkipped() || HasFatalFailure())
            return;
        side = GetParam().make();
        server = std::make_shared<HeldServer>(side->connection());
        remote = side->folder() + QStringLiteral("/Über uns.txt");
        side->put(remote, "one", when);
        sessions.open = [this](const QString& path) {
            opened.append(path);
            return true;
        };
        sessions.askOverwrite = [this](const QString& name, EditSessions::UploadAction upload) {
            questions.append({name, std::move(upload)});
        };
    }

    void TearDown() override
    {
        if (!server)
            return;
        // A transfer still held would keep the queue busy until the wait below gives up.
        server->release();
        // Work still under way could use the fixture's members after they are gone, so it has to
        // end first.
        waitUntil([&] { return queue.isIdle() && sessions.isIdle() && pendingWorkerCalls() == 0; });
        server->close();
    }

    // The place the rules give the working copy; whether the file exists is not checked.
    QString local() const { return EditRules::localURL(sessions.folder(), site, remote); }

    void edit(const QString& path = {}) { runTask(sessions.edit(path.isEmpty() ? remote : path, site, server)); }

    // Counts rows in any state, so failed and cancelled transfers are included.
    int count(TransferDirection direction) const
    {
        int n = 0;
        for (const TransferRecord& r : queue.records())
            n += r.job.direction == direction ? 1 : 0;
        return n;
    }
    int uploads() const { return count(TransferDirection::upload); }

    // Waits until `n` uploads exist and the queue is quiet, then a few quiet
    // periods more, to see that no other follows.
    bool settlesAt(int n)
    {
        // The result is not used, as the comparison at the end decides. With n = 0 and an idle
        // queue this returns at once, and the pump of 4 × 100 ms is what gives an unwanted upload
        // time to appear.
        waitUntil([&] { return uploads() >= n && queue.isIdle(); }, 5s);
        pump(4 * debounce);
        // A failed row is a fault of the test's set-up; cancelled ones are meant.
        for (const TransferRecord& r : queue.records())
            if (r.state == State::failed)
                ADD_FAILURE() << "row " << r.job.source.toStdString() << " -> " << r.job.destination.toStdString()
                              << " ended " << TransferRecord::rawValue(r.state).toStdString() << ": "
                              << r.error.value_or(QString()).toStdString();
        return uploads() == n && queue.isIdle();
    }

    // Reads past the HeldServer, so it also works while transfers are held.
    QByteArray serverFile() const { return side->contents(remote); }

    // The order matters: root and unsent are made from dir, and sessions takes queue and root.
    // Destruction runs the other way, so sessions goes before the queue it points to, and the
    // folder goes last.
    TempDir dir;
    const QString root = dir.file(QStringLiteral("edit"));
    const QString unsent = dir.file(QStringLiteral("unsent"));
    TransferQueue queue;
    std::unique_ptr<ServerSide> side;
    std::shared_ptr<HeldServer> server;
    EditSessions sessions {&queue, root, debounce};
    const QUuid site = QUuid::createUuid();
    QString remote;
    QStringList opened;
    QList<Question> questions;
};

TEST_P(EditSessionsSuite, EditDownloadsOnceAndOpensTheWorkingCopy)
{
    edit();
    ASSERT_EQ(queue.records().size(), 1);
    EXPECT_EQ(queue.records()[0].job.direction, TransferDirection::download);
    EXPECT_EQ(queue.records()[0].state, State::done);
    EXPECT_EQ(opened, QStringList {local()});
    EXPECT_EQ(contents(local()), "one");
    // Below a folder of this run's own in the root.
    EXPECT_EQ(QFileInfo(sessions.folder()).path(), root);
    EXPECT_TRUE(local().startsWith(sessions.folder() + QLatin1Char('/') + site.toString(QUuid::WithoutBraces).toUpper()));
    for (const QString& folder : {root, sessions.folder()}) {
        // lstat() and not stat(), so that a link in place of the folder would show its own mode.
        // 0700 leaves both folders to the owner alone.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // The same working copy again, also by a path that differs only in empty and "." parts.
    edit();
    // A folder "/a/b" gives "//a//b/./Über uns.txt" here. The path has to lead to the copy already
    // there: a third opening, but still one download.
    edit(side->folder().replace(QLatin1Char('/'), QStringLiteral("//")) + QStringLiteral("/./Über uns.txt"));
    EXPECT_EQ(queue.records().size(), 1);
    EXPECT_EQ(opened, QStringList({local(), local(), local()}));
    EXPECT_EQ(sessions.workingCopies(), QStringList {local()});
}

TEST_P(EditSessionsSuite, EditFailsForAFolderOrAMissingFile)
{
    side->makeFolder(side->folder() + QStringLiteral("/docs"));
    for (const QString& path : {side->folder() + QStringLiteral("/docs"), side->folder() + QStringLiteral("/gone.txt")}) {
        try {
            edit(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const FileSystemError& e) {
            // A folder gets the same message as a missing file, with the last part of the path as
            // the name: "docs" or "gone.txt".
            EXPECT_EQ(e.message(), QStringLiteral("“%1” doesn’t exist.").arg(path.section(QLatin1Char('/'), -1)));
        }
    }
    EXPECT_TRUE(queue.records().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_P(EditSessionsSuite, EverySaveStyleUploadsExactlyOnce)
{
    edit();
    int expected = 0;
    for (const saves::Style style : saves::all) {
        // Same size as the content before, for the style that needs it.
        const QByteArray data = QByteArray(saves::name(style)).leftJustified(24, '.');
        ASSERT_TRUE(saves::save(style, local(), data)) << saves::name(style);
        // The count runs on over all styles, so one upload too many or too few also shows in the
        // styles after it.
        EXPECT_TRUE(settlesAt(++expected)) << saves::name(style) << ": " << uploads() << " uploads";
        EXPECT_EQ(serverFile(), data) << saves::name(style);
    }
    EXPECT_TRUE(questions.isEmpty());
}

TEST_P(EditSessionsSuite, ASaveThatChangedNothingUploadsNothing)
{
    edit();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(local()).constData(), &before), 0);
    // Writes the same bytes again and then puts the old access and modification times back: the
    // file was touched, but neither its content nor its time differs from before.
    ASSERT_TRUE(saves::writeInPieces(local(), "one"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(local()).constData(), times, 0), 0);
    EXPECT_TRUE(settlesAt(0));
}

TEST_P(EditSessionsSuite, ASaveDuringAnUploadUploadsOnceMoreAfterIt)
{
    edit();
    server->hold(TransferDirection::upload);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "first"));
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "second"));
    // Longer than the quiet period, so the second save is due by now and only the held upload
    // keeps it back.
    pump(3 * debounce);
    EXPECT_EQ(uploads(), 1) << "the second waits for the first";
    server->release();
    EXPECT_TRUE(settlesAt(2));
    EXPECT_EQ(serverFile(), "second");
}

TEST_P(EditSessionsSuite, AServerCopyChangedMeanwhileAsksFirst)
{
    edit();
    side->put(remote, "theirs", when.addSecs(60));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "mine"));
    ASSERT_TRUE(waitUntil([&] { return !questions.isEmpty(); }));
    // No upload may start while the question is open.
    EXPECT_TRUE(settlesAt(0));
    EXPECT_EQ(questions[0].name, QStringLiteral("Über uns.txt"));

    // Declined: nothing goes, and the next save asks again.
    questions.clear();
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "mine, again"));
    ASSERT_TRUE(waitUntil([&] { return !questions.isEmpty(); }));
    EXPECT_EQ(serverFile(), "theirs");

    // Agreed: one upload, and later saves go without a question.
    runTask(questions.takeLast().upload());
    EXPECT_TRUE(settlesAt(1));
    EXPECT_EQ(serverFile(), "mine, again");
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "mine, third"));
    EXPECT_TRUE(settlesAt(2));
    // takeLast() left the list empty, so an entry here would be a new question.
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(serverFile(), "mine, third");
}

TEST_P(EditSessionsSuite, AServerFileDeletedMeanwhileIsUploadedUnasked)
{
    edit();
    // With no file on the server there is nothing to overwrite, hence no question below.
    side->remove(remote);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "mine"));
    EXPECT_TRUE(settlesAt(1));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(serverFile(), "mine");
}

TEST_P(EditSessionsSuite, ACancelledDownloadOpensNothingAndAPausedOneWaits)
{
    server->hold(TransferDirection::download);
    // Not through edit(), which would wait for a task that cannot finish while the download is
    // held.
    auto paused = sessions.edit(remote, site, server);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    const QUuid first = queue.records()[0].id;
    queue.pause(first);
    pump(200ms);
    // A pause must not end the edit, neither with an error nor as if it were done.
    EXPECT_FALSE(paused.isReady());
    // Released before the resume, so that the resumed download is not held again.
    server->release();
    queue.resume(first);
    runTask(std::move(paused));
    EXPECT_EQ(opened, QStringList {local()});

    // Ends the session, so that the next edit has to download again and does not just open the
    // copy it has.
    sessions.stop(site);
    opened.clear();
    server->hold(TransferDirection::download);
    auto cancelled = sessions.edit(remote, site, server);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    queue.cancel(queue.records().last().id);
    // A cancelled download ends the edit without an error; one would be thrown here and fail the
    // test.
    runTask(std::move(cancelled));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(sessions.workingCopies().isEmpty());
}

// The editor may still hold a stopped copy: it stays, unwatched, for a later
// save to land in (the next start keeps what changed there).
TEST_P(EditSessionsSuite, StoppingKeepsWhatAnEditorMayHoldAndEndsWatching)
{
    const QUuid other = QUuid::createUuid();
    runTask(sessions.edit(remote, other, server));
    edit();
    const QString otherCopy = EditRules::localURL(sessions.folder(), other, remote);
    // stop() returns the paths of copies with unsent changes. This one matches the server, so the
    // list is empty.
    EXPECT_TRUE(sessions.stop(site).isEmpty());
    EXPECT_EQ(contents(local()), "one");
    EXPECT_TRUE(QFileInfo::exists(otherCopy));
    EXPECT_EQ(sessions.workingCopies(), QStringList {otherCopy});

    // A site without sessions still loses its folder, and a copy no editor got
    // goes with it.
    const QUuid stray = QUuid::createUuid();
    QDir().mkpath(EditRules::siteFolder(sessions.folder(), stray) + QStringLiteral("/left"));
    sessions.stop(stray);
    EXPECT_FALSE(QFileInfo::exists(EditRules::siteFolder(sessions.folder(), stray)));
    // False means that no editor took the file. The copy then exists but is not listed as a
    // working copy, and stop() may delete it.
    sessions.open = [](const QString&) { return false; };
    const QUuid unopened = QUuid::createUuid();
    runTask(sessions.edit(remote, unopened, server));
    EXPECT_TRUE(QFileInfo::exists(EditRules::localURL(sessions.folder(), unopened, remote)));
    EXPECT_EQ(sessions.workingCopies(), QStringList {otherCopy});
    sessions.stop(unopened);
    EXPECT_FALSE(QFileInfo::exists(EditRules::siteFolder(sessions.folder(), unopened)));

    // The editor that still holds the stopped copy writes on: it lands, and nothing goes.
    for (const saves::Style style : {saves::Style::inPlace, saves::Style::renameAwayThenWrite, saves::Style::renameOver})
        ASSERT_TRUE(saves::save(style, local(), QByteArray("late ") + saves::name(style))) << saves::name(style);
    EXPECT_TRUE(settlesAt(0));
    // renameOver comes last in the loop, so its text is the one that remains.
    EXPECT_EQ(contents(local()), QByteArray("late ") + saves::name(saves::Style::renameOver));

    EXPECT_TRUE(sessions.stopAll().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(local()));
    EXPECT_TRUE(QFileInfo::exists(otherCopy));
    EXPECT_TRUE(sessions.workingCopies().isEmpty());
}

TEST_P(EditSessionsSuite, ASecondEditDuringTheDownloadJoinsIt)
{
    server->hold(TransferDirection::download);
    auto first = sessions.edit(remote, site, server);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    // Returns although the download is still held: a second edit does not wait for the first. The
    // one download then opens the copy once for both.
    edit();
    EXPECT_TRUE(opened.isEmpty());
    server->release();
    runTask(std::move(first));
    EXPECT_EQ(opened, QStringList {local()});
    EXPECT_EQ(queue.records().size(), 1);
}

TEST_P(EditSessionsSuite, StoppingDuringTheDownloadEndsTheEditQuietly)
{
    server->hold(TransferDirection::download);
    auto pending = sessions.edit(remote, site, server);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    // The download is still held here, so the stop itself has to cancel it.
    sessions.stop(site);
    runTask(std::move(pending));
    EXPECT_EQ(queue.records()[0].state, State::cancelled);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(sessions.workingCopies().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(local()));
}

// Copies whose changes the server has not received survive the end of their session.
TEST_P(EditSessionsSuite, UnsentChangesAreKeptAside)
{
    sessions.setUnsentFolder(unsent);
    // The unsent folder is laid out like the working folder: the site's folder, then the remote
    // path.
    const QString kept = EditRules::localURL(unsent, site, remote);
    const QString beside = QFileInfo(kept).path();
    struct Case {
        const char* what;
        std::function<void()> before;
        QString keptAs;
    };
    // The order counts. Each case leaves its file behind, so the next finds the name taken and
    // gets the next number: "Über uns.txt", "Über uns 2.txt", "Über uns 3.txt", and 4 for the stop
    // at the end.
    const Case cases[] = {
        {"a save inside the quiet period",
            [&] { ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "unsent")); }, kept},
        {"a question not answered, the name taken",
            [&] {
                side->put(remote, "theirs", when.addSecs(60));
                ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "unsent"));
                ASSERT_TRUE(waitUntil([&] { return !questions.isEmpty(); }));
            },
            beside + QStringLiteral("/Über uns 2.txt")},
        {"an upload not done",
            [&] {
                server->hold(TransferDirection::upload);
                ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "unsent"));
                ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
            },
            beside + QStringLiteral("/Über uns 3.txt")},
    };
    for (const Case& c : cases) {
        // Puts the server's file back to its first content and time, since a case may have changed
        // it.
        side->put(remote, "one", when);
        questions.clear();
        edit();
        c.before();
        EXPECT_EQ(sessions.stop(site), QStringList {c.keptAs}) << c.what;
        EXPECT_EQ(contents(c.keptAs), "unsent") << c.what;
        // Its place stays, for the editor's next save.
        EXPECT_FALSE(QFileInfo::exists(local())) << c.what;
        EXPECT_TRUE(QFileInfo(QFileInfo(local()).path()).isDir()) << c.what;
        // Takes off the hold the last case set; the queue must be quiet before its rows are
        // counted.
        server->release();
        waitUntil([&] { return queue.isIdle(); });
    }

    // The upload on its way when its session ended was called off.
    const QList<TransferRecord>& rows = queue.records();
    // Only the third case got as far as an upload row; the first two were stopped before one was
    // made.
    EXPECT_EQ(std::count_if(rows.cbegin(), rows.cend(),
                  [](const TransferRecord& r) {
                      return r.job.direction == TransferDirection::upload && r.state == State::cancelled;
                  }),
        1);

    // An answer given after the stop sends nothing.
    const int before = uploads();
    edit();
    side->put(remote, "theirs", when.addSecs(120));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "unsent"));
    ASSERT_TRUE(waitUntil([&] { return !questions.isEmpty(); }));
    EXPECT_EQ(sessions.stopAll(), QStringList {beside + QStringLiteral("/Über uns 4.txt")});
    // The session is over, so the answer must neither add a row nor touch the copy set aside.
    runTask(questions.last().upload());
    EXPECT_TRUE(settlesAt(before));
    EXPECT_EQ(contents(beside + QStringLiteral("/Über uns 4.txt")), "unsent");
}

TEST_P(EditSessionsSuite, AnUploadDoneJustBeforeTheStopIsNotKept)
{
    sessions.setUnsentFolder(unsent);
    edit();
    server->hold(TransferDirection::upload);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "sent"));
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    server->release();
    // Stopped as soon as the row is done, before the session's own wait sees it.
    ASSERT_TRUE(waitUntil([&] { return queue.records().last().state == State::done; }));
    EXPECT_TRUE(sessions.stop(site).isEmpty());
    // Nothing was kept, so not even the folder may have been made.
    EXPECT_FALSE(QFileInfo::exists(unsent));
    EXPECT_EQ(serverFile(), "sent");
}

TEST_P(EditSessionsSuite, AFailedUploadRetriedFromTheQueueCountsAsSent)
{
    sessions.setUnsentFolder(unsent);
    edit();
    server->refuseUploads(true);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "mine"));
    // settlesAt() reports failed rows as failures, so a failure that is meant is awaited through
    // the row's state.
    ASSERT_TRUE(waitUntil([&] { return uploads() == 1 && queue.records().last().state == State::failed; }));
    // The session has seen the failure before the user retries.
    ASSERT_TRUE(waitUntil([&] { return sessions.isIdle(); }));
    const QUuid row = queue.records().last().id;
    server->refuseUploads(false);
    queue.retry(row);
    ASSERT_TRUE(waitUntil([&] { return queue.records().last().state == State::done; }));
    EXPECT_EQ(serverFile(), "mine");
    ASSERT_TRUE(waitUntil([&] { return sessions.isIdle(); }));
    // The retry ran in the queue and not through a new save, yet the session has to count the
    // change as sent.
    EXPECT_TRUE(sessions.stop(site).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(unsent));
    EXPECT_EQ(contents(local()), "mine");
}

TEST_P(EditSessionsSuite, AFailedUploadDoneAfterTheLastSaveIsStillUnsentWhenItsCopyChangedSince)
{
    sessions.setUnsentFolder(unsent);
    edit();
    server->refuseUploads(true);
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "first"));
    ASSERT_TRUE(waitUntil([&] { return uploads() == 1 && queue.records().last().state == State::failed; }));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "second"));
    ASSERT_TRUE(waitUntil([&] { return uploads() == 2 && queue.records().last().state == State::failed; }));
    ASSERT_TRUE(waitUntil([&] { return sessions.isIdle(); }));
    // Only the first is retried: it sends "second", but the session cannot know the row sent that.
    server->refuseUploads(false);
    // The rows are the download, the first upload and the second, so size() - 2 is index 1, the
    // first upload.
    queue.retry(queue.records().at(queue.records().size() - 2).id);
    ASSERT_TRUE(waitUntil([&] { return queue.records().at(queue.records().size() - 2).state == State::done; }));
    // The copy is kept although the server now has the same text: in doubt the session keeps a
    // copy too many and loses none.
    EXPECT_EQ(sessions.stop(site), QStringList {EditRules::localURL(unsent, site, remote)});
    EXPECT_EQ(contents(EditRules::localURL(unsent, site, remote)), "second");
}

TEST_P(EditSessionsSuite, WithoutAnUnsentFolderUnsentCopiesStayInPlace)
{
    edit();
    ASSERT_TRUE(saves::save(saves::Style::inPlace, local(), "unsent"));
    // With no folder to move it to, the copy stays where it was and its own path is reported.
    EXPECT_EQ(sessions.stopAll(), QStringList {local()});
    EXPECT_EQ(contents(local()), "unsent");
}

TEST_P(EditSessionsSuite, AnUnsafeRootIsNeitherUsedNorCleared)
{
    const QString elsewhere = dir.mkdir(QStringLiteral("elsewhere"));
    // Lies in a folder named after the site, where a clean-up that follows the link made below
    // could come upon it.
    const QString bystander = dir.write(QStringLiteral("elsewhere/") + site.toString(QUuid::WithoutBraces).toUpper()
            + QStringLiteral("/keep.txt"),
        "keep");
    const QString unsafe = QStringLiteral("The folder “%1” isn’t safe for working copies.").arg(root);

    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link", [&] { ASSERT_TRUE(QFile::link(elsewhere, root)); }},
        {"writable by others", [&] { ASSERT_TRUE(QDir().mkdir(root)); ::chmod(QFile::encodeName(root), 0777); }},
        {"a file", [&] { dir.write(QStringLiteral("edit"), "x"); }},
    };
    for (const Case& c : cases) {
        c.make();
        try {
            edit();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), unsafe) << c.what;
        }
        sessions.stop(site);
        sessions.stopAll();
        EXPECT_TRUE(QFileInfo::exists(bystander)) << c.what;
        // exists() follows links, so isSymLink() also accepts a link whose target is gone.
        EXPECT_TRUE(QFileInfo(root).exists() || QFileInfo(root).isSymLink()) << c.what;
        // Removes the link or the file but not a folder, which the next line does. The link has to
        // go first, or the recursive removal would empty the folder it points to.
        QFile::remove(root);
        QDir(root).removeRecursively();
    }
    EXPECT_TRUE(queue.records().isEmpty());
}

TEST_P(EditSessionsSuite, RemovalNeverFollowsLinks)
{
    const QString outside = dir.write(QStringLiteral("outside/precious.txt"), "precious");
    edit();
    const QString link = QFileInfo(local()).path() + QStringLiteral("/link");
    // The link stands beside the working copy and points to a whole folder, so a removal that went
    // through it would delete the file there.
    ASSERT_TRUE(QFile::link(QFileInfo(outside).path(), link));
    sessions.stopAll();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(outside), "precious");
}

} // namespace edit_suite
