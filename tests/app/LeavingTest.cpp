/*
 * Checks what AppModel-level commands do when leaving a site or quitting would stop work.
 * Disconnecting, connecting elsewhere and quitting go ahead at once when nothing is under way;
 * otherwise the model holds a confirmation that names the edits and transfers. Clearing the
 * confirmation cancels, and running confirm() carries out the command. The fixture connects one of
 * two sites to a scripted server, and its helpers put a file into editing or a transfer into the
 * running state before a command is given.
 */
#include "AppFixture.h"

#include "app/Store.h"
#include "kit/EditRules.h"

#include <QFileInfo>

using namespace fixture;

namespace {

// A connected site on an in-memory server; the editor is a recorder.
class LeavingTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Stands in for starting an editor. Returning nothing means that it started; a returned
        // text would be the reason why it didn't.
        model->workspace.openInEditor = [this](const QString& path) -> std::optional<QString> {
            opened.append(path);
            return std::nullopt;
        };
        site = addSite(QStringLiteral("Server"));
        other = addSite(QStringLiteral("Other"));
        server = makeServer();
        connectTo(site, server);
    }

    void TearDown() override
    {
        // The transfers made by runningTransfer don't end by themselves, so they are cancelled
        // before the base class takes the model down.
        for (const TransferRecord& record : model->queue()->records())
            model->queue()->cancel(record.id);
        model->edits()->stopAll();
        AppFixture::TearDown();
    }

    // Puts a remote file into editing by the same steps a user takes: side, selection, command.
    // The editor is called later, so this waits until exactly one more path has been recorded.
    void edit(const QString& path)
    {
        const qsizetype before = opened.size();
        model->setActiveSide(PaneSide::remote);
        model->remote()->setSelection({path});
        model->editSelection();
        ASSERT_TRUE(waitUntil([&] { return opened.size() == before + 1; }));
    }

    QUuid runningTransfer()
    {
        const QUuid id = model->queue()->enqueue(
            TransferJob {TransferDirection::upload, QStringLiteral("/tmp/big"), QStringLiteral("/home/user/big")},
            untilStopped);
        // Waits for the running state, because a row that is only queued wouldn't yet be the
        // running upload the messages speak of.
        EXPECT_TRUE(waitUntil([&] { return state(id) == TransferRecord::State::running; }));
        return id;
    }

    // Nothing when the queue has no such row, which compares unequal to every state, so the
    // callers need no check of their own.
    std::optional<TransferRecord::State> state(const QUuid& id) const
    {
        for (const TransferRecord& record : model->queue()->records())
            if (record.id == id)
                return record.state;
        return std::nullopt;
    }

    // Works out the local path of a working copy by the rule in EditRules, from the edit folder,
    // the site's uid and the remote path.
    QString copyOf(const QString& remote) const
    {
        return EditRules::localURL(model->edits()->folder(), site.uid, remote);
    }

    const QString a = QStringLiteral("/home/user/a.txt");
    const QString b = QStringLiteral("/home/user/b.txt");
    Site site;
    Site other;
    std::shared_ptr<ScriptedFileSystem> server;
    QStringList opened;
};

} // namespace

TEST_F(LeavingTest, NothingUnderWayLeavesWithoutAQuestion)
{
    // A finished transfer is no work under way.
    model->queue()->enqueue(TransferJob {TransferDirection::upload, QStringLiteral("/tmp/x"), QStringLiteral("/x")},
        [](const TransferJob&, TransferProgress&, std::stop_token) {});
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    bool quit = false;
    // True tells the caller to quit by itself; the callback is kept for a quit that has to be
    // confirmed first, so it must not run here.
    EXPECT_TRUE(model->requestQuit([&] { quit = true; }));
    EXPECT_FALSE(quit);

    model->requestConnect(other.uid);
    ASSERT_TRUE(waitUntil([&] { return model->connectedSite() == other.uid && model->remote()->isReady(); }));
    model->requestDisconnect();
    ASSERT_TRUE(waitUntil([&] { return !model->connectedSite(); }));
    EXPECT_FALSE(model->confirmation());
}

// The question names what stops; Cancel leaves everything running, and the
// action does what the command would have done.
TEST_F(LeavingTest, EditsAndTransfersUnderWayAreNamedBeforeAnythingStops)
{
    edit(a);
    const QUuid row = runningTransfer();

    struct Case {
        const char* what;
        std::function<void()> request;
        QString title;
        QString actionTitle;
        // Text that follows the shared message; empty where the command adds nothing to it.
        QString after;
    };
    bool quit = false;
    const QString edited = QStringLiteral("1 file is being edited. Its later saves won’t be uploaded; Velmora keeps them "
                                          "in “%1” when it next starts. 1 transfer will stop.")
                               .arg(Store::unsentEditsURL());
    const Case cases[] = {
        {"disconnect", [&] { model->requestDisconnect(); }, QStringLiteral("Disconnect from “Server”?"),
            QStringLiteral("Disconnect"), {}},
        {"connect", [&] { model->requestConnect(other.uid); }, QStringLiteral("Connect to “Other”?"),
            QStringLiteral("Connect"), {}},
        // The server keeps what an upload sent.
        {"quit", [&] { EXPECT_FALSE(model->requestQuit([&] { quit = true; })); }, QStringLiteral("Quit Velmora?"),
            QStringLiteral("Quit"), QStringLiteral(" Part of the running upload stays on the server under its name.")},
    };
    // Each round starts from what the last one left: one edit and one running transfer. A command
    // that stopped anything before being confirmed would fail its own round and change the message
    // in the next.
    for (const Case& c : cases) {
        c.request();
        ASSERT_TRUE(model->confirmation()) << c.what;
        EXPECT_EQ(model->confirmation()->title, c.title) << c.what;
        EXPECT_EQ(model->confirmation()->message, edited + c.after) << c.what;
        EXPECT_EQ(model->confirmation()->actionTitle, c.actionTitle) << c.what;
        EXPECT_TRUE(model->confirmation()->isDestructive) << c.what;
        model->setConfirmation(std::nullopt);
        EXPECT_EQ(model->connectedSite(), site.uid) << c.what;
        EXPECT_EQ(model->edits()->workingCopies(), QStringList {copyOf(a)}) << c.what;
        EXPECT_EQ(state(row), TransferRecord::State::running) << c.what;
    }
    EXPECT_FALSE(quit);

    // Several of each, a paused row among them.
    edit(b);
    // A paused row still counts as work under way: this one and the running one started next make
    // the 2 transfers in the message.
    model->queue()->pause(row);
    ASSERT_TRUE(waitUntil([&] { return state(row) == TransferRecord::State::paused; }));
    runningTransfer();
    EXPECT_FALSE(model->requestQuit([&] { quit = true; }));
    EXPECT_EQ(model->confirmation()->message,
        QStringLiteral("2 files are being edited. Their later saves won’t be uploaded; Velmora keeps them in “%1” when it "
                       "next starts. 2 transfers will stop. Parts of the running uploads stay on the server under "
                       "their names.")
            .arg(Store::unsentEditsURL()));
    // Runs the callback given to requestQuit, which here only sets a flag. The model stays
    // connected with its edits, so the connect below has to ask again.
    runTask(model->confirm());
    EXPECT_TRUE(quit);

    model->requestConnect(other.uid);
    ASSERT_TRUE(model->confirmation());
    runTask(model->confirm());
    ASSERT_TRUE(waitUntil([&] { return model->connectedSite() == other.uid && model->remote()->isReady(); }));
    EXPECT_TRUE(model->edits()->workingCopies().isEmpty());
}

// Only transfers under way stop on a disconnect once the edits are gone; the
// question is asked again, naming only them.
TEST_F(LeavingTest, ATransferAloneIsAskedAboutAndNamed)
{
    runningTransfer();
    model->requestDisconnect();
    ASSERT_TRUE(model->confirmation());
    // With no edit open the message has no sentence about files, and a disconnect says nothing
    // about parts left on the server.
    EXPECT_EQ(model->confirmation()->message, QStringLiteral("1 transfer will stop."));
    runTask(model->confirm());
    EXPECT_FALSE(model->connectedSite());
}

// A file whose editor never started is held by no editor: it stops nothing,
// and leaving removes its copy without a question.
TEST_F(LeavingTest, AFileWhoseEditorNeverStartedIsNoEditUnderWay)
{
    // Replaces the recorder from SetUp with an editor that fails. The helper edit() can't be used
    // here, as it waits for a recorded path that would never come.
    model->workspace.openInEditor = [](const QString&) -> std::optional<QString> { return QStringLiteral("No app."); };
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({a});
    model->editSelection();
    ASSERT_TRUE(waitUntil([&] { return model->editorFailure().has_value(); }));
    // The reason returned by the opener is appended to the model's own sentence.
    EXPECT_EQ(model->editorFailure()->message, QStringLiteral("Velmora can’t open “a.txt” in an editor. No app."));
    EXPECT_TRUE(model->requestQuit([] {}));
    model->requestDisconnect();
    ASSERT_TRUE(waitUntil([&] { return !model->connectedSite(); }));
    EXPECT_FALSE(model->confirmation());
    EXPECT_FALSE(QFileInfo::exists(copyOf(a)));
}
