/*
 * Drives copies and moves between a local temporary folder and a scripted server through the
 * application model, then checks what ended up on either side. The usual path is to select files,
 * call copySelection for a confirmation, call confirm to start, and answer conflict questions
 * while that task is pending; the jobs then run in the model's queue. The server object steers the
 * outcome: it can lose files, refuse a stat or an upload, or hold a transfer so that its row stays
 * running. Results arrive after the calls return, so the tests poll with waitUntil before they
 * compare.
 */
#include "AppFixture.h"

#include <QFile>

using namespace fixture;

namespace {

class Copying : public AppFixture {
protected:
    void SetUp() override
    {
        // Has to come first, since the steps below already use the model.
        AppFixture::SetUp();
        site = addSite(QStringLiteral("Server"));
        server = makeServer();
        connectTo(site, server);
        // The content is "new " plus the file's own name, so a.txt holds "new a.txt". That tells
        // an uploaded file from the one the server had before, such as "alpha" in its a.txt.
        for (const char* name : { "a.txt", "b.txt", "c.txt", "d.txt" })
            local.write(QString::fromLatin1(name), QByteArray("new ") + name);
        local.write(QStringLiteral("folder/inner.txt"), "inner");
        // Loaded only after the files are written, so that the listing contains them. A test that
        // adds a local file later has to reload the pane itself.
        runTask(model->local()->load(local.path()));
        // The active side is the source of copySelection, so tests upload unless they switch to
        // the remote side.
        model->setActiveSide(PaneSide::local);
    }

    // Takes names relative to the temporary folder, such as "folder" or "a.txt", and selects them
    // by their full paths, which is how the pane identifies its entries.
    void selectLocal(const QStringList& names)
    {
        QSet<QString> paths;
        for (const QString& name : names)
            paths.insert(local.file(name));
        model->local()->setSelection(paths);
    }

    // Accepts the copy confirmation and answers each conflict question in turn.
    void copyAnswering(bool move, QList<ConflictAnswer> answers, QStringList* asked = nullptr, bool finish = true)
    {
        // The ASSERT macros return from the function they stand in, which is why this helper is
        // void and hands the questions out through asked.
        model->copySelection(move);
        ASSERT_TRUE(model->confirmation());
        // The task stays pending while a question is open, so it can't simply be run to its end
        // here: the loop has to supply the answers in between.
        auto accepting = model->confirm();
        while (!accepting.isReady()) {
            // Either event ends the wait: another question, or a task that finishes without one.
            // Waiting for a question alone would time out on a copy with no conflicts.
            ASSERT_TRUE(waitUntil([&] { return model->conflictName().has_value() || accepting.isReady(); }));
            if (accepting.isReady())
                break;
            // An empty list therefore means that no question is expected, and the first one that
            // appears fails the test by name.
            ASSERT_FALSE(answers.isEmpty()) << "unexpected question about " << model->conflictName()->toStdString();
            if (asked)
                asked->append(*model->conflictName());
            // The name is recorded before this call, because the answer ends the question and the
            // next one may replace it. Answers are used in list order.
            model->answerConflict(answers.takeFirst());
        }
        runTask(std::move(accepting));
        // The confirm task ends before the transfers do, so the queue is awaited separately. Tests
        // that hold an upload pass false, because their queue can't become idle until they
        // intervene.
        if (finish) {
            ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
        }
    }

    QByteArray remoteFile(const QString& name) const
    {
        return server->contents(QStringLiteral("/home/user/") + name).value_or(QByteArray("<none>"));
    }

    Site site;
    std::shared_ptr<ScriptedFileSystem> server;
    TempDir local;
};

} // namespace

TEST_F(Copying, TheConfirmationNamesTheItemsAndTheTarget)
{
    struct Case {
        QStringList names;
        bool move;
        QString title;
        QString action;
    };
    // A single item is named in the title, while two or more are counted. The rows cover both
    // forms for a copy and for a move.
    for (const Case& c : { Case { { QStringLiteral("a.txt") }, false, QStringLiteral("Copy “a.txt”?"), QStringLiteral("Copy") },
             Case { { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") }, false,
                 QStringLiteral("Copy 3 items?"), QStringLiteral("Copy") },
             Case { { QStringLiteral("a.txt") }, true, QStringLiteral("Move “a.txt”?"), QStringLiteral("Move") },
             Case { { QStringLiteral("a.txt"), QStringLiteral("b.txt") }, true, QStringLiteral("Move 2 items?"),
                 QStringLiteral("Move") } }) {
        selectLocal(c.names);
        model->copySelection(c.move);
        ASSERT_TRUE(model->confirmation());
        EXPECT_EQ(model->confirmation()->title, c.title);
        EXPECT_EQ(model->confirmation()->message, QStringLiteral("To /home/user"));
        EXPECT_EQ(model->confirmation()->actionTitle, c.action);
        EXPECT_FALSE(model->confirmation()->isDestructive);
        // Dismisses the question without confirming, so nothing is transferred and the next case
        // can't pass on a confirmation left over from this one.
        model->setConfirmation(std::nullopt);
    }
}

TEST_F(Copying, NothingIsAskedWithoutAReadyServer)
{
    selectLocal({ QStringLiteral("a.txt") });
    // Only the pane's status changes here, which shows that a status other than connected is
    // enough to block the question. The second half repeats the check after a real disconnect.
    model->remote()->setStatus(PaneModel::Status::connecting());
    model->copySelection(false);
    EXPECT_FALSE(model->confirmation());
    runTask(model->disconnect());
    model->copySelection(false);
    EXPECT_FALSE(model->confirmation());
}

TEST_F(Copying, UploadsFilesAndFoldersAndDownloadsBack)
{
    // A plain file and a folder go in one selection. Neither exists on the server, so no answers
    // are needed. Afterwards its home folder lists five entries: a.txt, b.txt, docs, c.txt and
    // folder.
    selectLocal({ QStringLiteral("c.txt"), QStringLiteral("folder") });
    copyAnswering(false, {});
    EXPECT_EQ(remoteFile(QStringLiteral("c.txt")), QByteArray("new c.txt"));
    EXPECT_EQ(remoteFile(QStringLiteral("folder/inner.txt")), QByteArray("inner"));
    // Both panes were reloaded when the jobs finished.
    ASSERT_TRUE(waitUntil([&] { return model->remote()->entries().size() == 5; }));

    // Switching the active side turns the same calls into a download. Remote selections are given
    // as absolute server paths.
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ QStringLiteral("/home/user/docs") });
    copyAnswering(false, {});
    EXPECT_EQ(local.read(QStringLiteral("docs/c.txt")), QByteArray("charlie"));
}

TEST_F(Copying, ExistingTargetsAreAskedAboutOneAtATime)
{
    // a.txt and b.txt exist on the server; c.txt and d.txt do not.
    struct Case {
        QList<ConflictAnswer> answers;
        QStringList asked;
        QByteArray a;
        QByteArray b;
    };
    // In the second row a.txt is skipped and keeps "alpha", then b.txt is asked about and
    // replaced. In the first and third rows the answer for a.txt also settles b.txt, so only one
    // name is recorded.
    const QList<Case> cases {
        { { ConflictAnswer::replaceAll }, { QStringLiteral("a.txt") }, "new a.txt", "new b.txt" },
        { { ConflictAnswer::skip, ConflictAnswer::replace }, { QStringLiteral("a.txt"), QStringLiteral("b.txt") },
            "alpha", "new b.txt" },
        { { ConflictAnswer::skipAll }, { QStringLiteral("a.txt") }, "alpha", "bravo!" },
        { { ConflictAnswer::replace, ConflictAnswer::skip }, { QStringLiteral("a.txt"), QStringLiteral("b.txt") },
            "new a.txt", "bravo!" },
    };
    for (const Case& c : cases) {
        // Restores the old contents at the start of a round, since the round before may have
        // replaced them.
        server->addFile(QStringLiteral("/home/user/a.txt"), "alpha", when);
        server->addFile(QStringLiteral("/home/user/b.txt"), "bravo!", when);
        selectLocal({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt") });
        QStringList asked;
        copyAnswering(false, c.answers, &asked);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(remoteFile(QStringLiteral("a.txt")), c.a);
        EXPECT_EQ(remoteFile(QStringLiteral("b.txt")), c.b);
        // Holds even after skipAll: skipping covers targets that exist, and new files are still
        // copied.
        EXPECT_EQ(remoteFile(QStringLiteral("c.txt")), QByteArray("new c.txt"));
        EXPECT_FALSE(model->conflictName());
        // Without these removals, c.txt and d.txt would exist in the next round and raise
        // questions its case doesn't list.
        server->removeFile(QStringLiteral("/home/user/c.txt"));
        server->removeFile(QStringLiteral("/home/user/d.txt"));
    }
}

TEST_F(Copying, WithAskingOffExistingTargetsAreReplaced)
{
    QSettings().setValue(QStringLiteral("askBeforeReplacing"), false);
    selectLocal({ QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    // Both targets exist on the server, so the empty answer list is the actual check that nothing
    // is asked.
    copyAnswering(false, {});
    EXPECT_EQ(remoteFile(QStringLiteral("a.txt")), QByteArray("new a.txt"));
    EXPECT_EQ(remoteFile(QStringLiteral("b.txt")), QByteArray("new b.txt"));
}

TEST_F(Copying, ATargetThatCannotBeCheckedIsAskedAbout)
{
    // The server has no c.txt, but with a failing stat the model can't know that. It treats the
    // target as a possible conflict instead of risking an overwrite.
    server->failStat(QStringLiteral("/home/user/c.txt"));
    selectLocal({ QStringLiteral("c.txt") });
    QStringList asked;
    copyAnswering(false, { ConflictAnswer::skip }, &asked);
    EXPECT_EQ(asked, QStringList { QStringLiteral("c.txt") });
    EXPECT_FALSE(server->exists(QStringLiteral("/home/user/c.txt")));
}

TEST_F(Copying, ANewQuestionAnswersTheOneBeforeWithSkip)
{
    selectLocal({ QStringLiteral("a.txt") });
    model->copySelection(false);
    // Kept pending on purpose: its question about a.txt is still open when the second copy starts.
    auto first = model->confirm();
    ASSERT_TRUE(waitUntil([&] { return model->conflictName() == QStringLiteral("a.txt"); }));
    selectLocal({ QStringLiteral("b.txt") });
    model->copySelection(false);
    auto second = model->confirm();
    // Nobody answered the first question. The second one ends it, and the first task completes on
    // its own.
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    EXPECT_EQ(model->conflictName(), QStringLiteral("b.txt"));
    // Applies to b.txt only. a.txt counts as skipped and keeps "alpha", as checked below.
    model->answerConflict(ConflictAnswer::replace);
    runTask(std::move(first));
    runTask(std::move(second));
    settle();
    EXPECT_EQ(remoteFile(QStringLiteral("a.txt")), QByteArray("alpha"));
    EXPECT_EQ(remoteFile(QStringLiteral("b.txt")), QByteArray("new b.txt"));
}

TEST_F(Copying, AMoveDeletesItsSourceOnlyAfterACompleteCopy)
{
    selectLocal({ QStringLiteral("folder") });
    copyAnswering(true, {});
    EXPECT_EQ(remoteFile(QStringLiteral("folder/inner.txt")), QByteArray("inner"));
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("folder"))));

    // With the upload failing, the copy is never complete, so the move must leave the local d.txt
    // in place and report the reason in its record.
    server->failUpload(QStringLiteral("/home/user/d.txt"));
    selectLocal({ QStringLiteral("d.txt") });
    copyAnswering(true, {});
    ASSERT_EQ(model->queue()->records().last().state, TransferRecord::State::failed);
    EXPECT_EQ(model->queue()->records().last().error,
        QStringLiteral("Velmora couldn’t move “d.txt” to “/home/user”: The disk is full."));
    EXPECT_TRUE(QFileInfo::exists(local.file(QStringLiteral("d.txt"))));
}

TEST_F(Copying, ALinkToAFolderIsCopiedAsAFolder)
{
    ASSERT_TRUE(QFile::link(local.file(QStringLiteral("folder")), local.file(QStringLiteral("link"))));
    // The link was made after SetUp loaded the folder, so the pane has to list it before it can be
    // selected.
    runTask(model->local()->reload());
    selectLocal({ QStringLiteral("link") });
    copyAnswering(false, {});
    ASSERT_EQ(model->queue()->records().size(), 1);
    // The job follows the link's target, so the server receives a real folder named "link" with
    // the contents of the target.
    EXPECT_TRUE(model->queue()->records().first().job.isDirectory);
    EXPECT_EQ(remoteFile(QStringLiteral("link/inner.txt")), QByteArray("inner"));
}

TEST_F(Copying, ARetryUsesTheSiteConnectionOfItsRun)
{
    // The hold keeps the upload running until the test pauses it. Removing the target as well
    // avoids a conflict question, for which no answer is supplied.
    server->hold(QStringLiteral("/home/user/a.txt"));
    server->removeFile(QStringLiteral("/home/user/a.txt"));
    selectLocal({ QStringLiteral("a.txt") });
    copyAnswering(false, {}, nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    const QUuid id = model->queue()->records().first().id;
    model->pauseTransfers();
    // A paused row counts as idle, so this wait ends although the upload never finished.
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));

    // Not connected: the retry fails with a sentence instead of using the closed connection.
    runTask(model->disconnect());
    model->resumeTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().first().state == TransferRecord::State::failed; }));
    EXPECT_EQ(model->queue()->records().first().error,
        QStringLiteral("The site of this transfer isn’t connected. Connect to it, then retry the transfer."));

    // Connected again, on a new connection: the retry goes there.
    auto again = makeServer();
    again->removeFile(QStringLiteral("/home/user/a.txt"));
    connectTo(site, again);
    // Selects the failed row by the id saved earlier, so that the resume command acts on it.
    model->setQueueSelection({ id });
    model->resumeTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().first().state == TransferRecord::State::done; }));
    EXPECT_EQ(again->contents(QStringLiteral("/home/user/a.txt")), QByteArray("new a.txt"));
    // Proves that the retry used the new connection and did not write through the old server
    // object.
    EXPECT_FALSE(server->exists(QStringLiteral("/home/user/a.txt")));
}

TEST_F(Copying, ATransferWhoseConnectionIsGoneRetriesOnlyAfterConnect)
{
    server->hold(QStringLiteral("/home/user/a.txt"));
    server->removeFile(QStringLiteral("/home/user/a.txt"));
    selectLocal({ QStringLiteral("a.txt") });
    copyAnswering(false, {}, nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    server->dropConnection();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().first().state == TransferRecord::State::failed; }));
    const QString broken
        = QStringLiteral("Velmora couldn’t upload “a.txt” to “/home/user”: The connection to server failed (Socket error: "
                         "disconnected).");
    EXPECT_EQ(model->queue()->records().first().error, broken);
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected(QStringLiteral("The connection to 127.0.0.1 was lost. The server ended the connection.")));

    // The retry reaches no connection and says why.
    model->resumeTransfers();
    // The row is already failed when the retry starts, so waiting for that state alone would
    // succeed at once. The changed error text shows that the retry has really run.
    ASSERT_TRUE(waitUntil([&] {
        const TransferRecord& row = model->queue()->records().first();
        return row.state == TransferRecord::State::failed && row.error != broken;
    }));
    EXPECT_EQ(model->queue()->records().first().error,
        QStringLiteral("The site of this transfer isn’t connected. Connect to it, then retry the transfer."));

    auto again = makeServer();
    again->removeFile(QStringLiteral("/home/user/a.txt"));
    connectTo(site, again);
    model->resumeTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().first().state == TransferRecord::State::done; }));
    EXPECT_EQ(again->contents(QStringLiteral("/home/user/a.txt")), QByteArray("new a.txt"));
}

TEST_F(Copying, QueueCommandsActOnTheSelectedRowsOrOnAll)
{
    // Holding both uploads gives two running rows at the same time, and removing the targets keeps
    // questions out of the way.
    for (const char* name : { "a.txt", "b.txt" }) {
        server->removeFile(QStringLiteral("/home/user/") + QString::fromLatin1(name));
        server->hold(QStringLiteral("/home/user/") + QString::fromLatin1(name));
    }
    SignalCounter enabling(model.get(), &AppModel::transferCommandsChanged);
    EXPECT_FALSE(model->canPauseTransfers());
    EXPECT_FALSE(model->canResumeTransfers());
    EXPECT_FALSE(model->canCancelTransfers());

    selectLocal({ QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    copyAnswering(false, {}, nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 2; }));
    EXPECT_GT(enabling.count(), 0);
    const QUuid first = model->queue()->records().at(0).id;
    const QUuid second = model->queue()->records().at(1).id;
    // Running rows only: nothing to resume.
    EXPECT_TRUE(model->canPauseTransfers());
    EXPECT_FALSE(model->canResumeTransfers());

    model->setQueueSelection({ first });
    model->pauseTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().at(0).state == TransferRecord::State::paused; }));
    EXPECT_EQ(model->queue()->records().at(1).state, TransferRecord::State::running);
    EXPECT_TRUE(model->canResumeTransfers());
    // Row 1 is still running, but it isn't selected. The commands look only at the selected row,
    // which is paused and so can be resumed but not paused.
    EXPECT_FALSE(model->canPauseTransfers());

    // A selection of rows that are gone counts as none: all rows.
    model->setQueueSelection({ QUuid::createUuid() });
    model->cancelTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    EXPECT_EQ(model->queue()->records().at(0).state, TransferRecord::State::cancelled);
    EXPECT_EQ(model->queue()->records().at(1).state, TransferRecord::State::cancelled);
    Q_UNUSED(second);

    // Ends the holds, so that the resumed uploads can finish. Resuming also restarts cancelled
    // rows; once they are done, nothing is left to resume.
    server->open();
    model->resumeTransfers();
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    EXPECT_EQ(remoteFile(QStringLiteral("a.txt")), QByteArray("new a.txt"));
    EXPECT_EQ(remoteFile(QStringLiteral("b.txt")), QByteArray("new b.txt"));
    EXPECT_FALSE(model->canResumeTransfers());
}
