/*
 * Drives the model's connect and disconnect, with the remote pane, the server and the connected
 * site as the state checked after each step. Most tests put their own connector or a scripted
 * server in place, so they decide when a connection arrives, fails or breaks. A connect handed to
 * runTask is finished before the next line; one kept in a variable stays pending, so that a second
 * connect or a disconnect can overtake it. The rule under test throughout is that the latest
 * request wins, and that a connection arriving for an overtaken one is closed.
 */
#include "AppFixture.h"

using namespace fixture;

using Connecting = AppFixture;

TEST_F(Connecting, ConnectsListsHomeAndDisconnects)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    // connect() without an argument takes the selected site, so the selection has to be set first.
    model->setSelectedSite(site.uid);
    useServer(fs);
    runTask(model->connect());
    EXPECT_EQ(model->connectedSite(), site.uid);
    EXPECT_EQ(model->server(), fs);
    EXPECT_EQ(model->remote()->fileSystem(), fs);
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user"));
    EXPECT_EQ(model->remote()->entries().size(), 3);
    EXPECT_TRUE(model->remote()->isReady());
    EXPECT_EQ(model->activeSide(), PaneSide::remote);

    model->remote()->setSelection({ QStringLiteral("/home/user/a.txt") });
    runTask(model->disconnect());
    EXPECT_EQ(fs->closeCount(), 1);
    EXPECT_FALSE(model->server());
    EXPECT_FALSE(model->connectedSite());
    EXPECT_EQ(model->selectedSite(), site.uid);
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected());
    EXPECT_TRUE(model->remote()->path().isEmpty());
    EXPECT_TRUE(model->remote()->entries().isEmpty());
    EXPECT_TRUE(model->remote()->selection().isEmpty());
    // The count is two after one explicit disconnect because connecting also begins with a
    // disconnect, even when nothing was connected.
    EXPECT_EQ(model->remote()->treeGeneration(), 2); // reset by both disconnects
    EXPECT_EQ(model->activeSide(), PaneSide::local);
}

// Both a cleared selection and a uid no site has must be turned down before the old connection is
// touched. A close count of 0 shows that the order holds: had connect disconnected first and
// looked for the site afterwards, the live server would be lost.
TEST_F(Connecting, NothingHappensWithoutASite)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    connectTo(site, fs);
    model->setSelectedSite(std::nullopt);
    runTask(model->connect());
    runTask(model->connect(QUuid::createUuid()));
    EXPECT_EQ(model->server(), fs);
    EXPECT_EQ(fs->closeCount(), 0);
}

TEST_F(Connecting, StartFoldersAndFailures)
{
    Site site = addSite(QStringLiteral("Server"));
    const QString local = QDir::homePath();
    site.localFolder = QStringLiteral("~");
    site.remoteFolder = QStringLiteral("/home/user/docs");
    // connect is given a uid and not this Site object, so the folders have to be in the store
    // before it runs.
    store->save(site);
    model->local()->setPath(QStringLiteral("/")); // moved elsewhere meanwhile
    auto fs = makeServer();
    connectTo(site, fs);
    // The local pane stood at "/", so finding it at the home folder shows that connecting moved it
    // there and that "~" was expanded.
    EXPECT_EQ(model->local()->path(), local);
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/user/docs"));

    // A connector failure shows its sentence; the site stays marked connected.
    model->connector = [](Site) { return failing(QStringLiteral("The server didn’t accept the login.")); };
    runTask(model->connect(site.uid));
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::failed(QStringLiteral("The server didn’t accept the login.")));
    EXPECT_EQ(model->connectedSite(), site.uid);
    // The connection made above is given up before the connector is asked, so a failed reconnect
    // leaves no server, not the old one.
    EXPECT_FALSE(model->server());

    // A missing start folder: the pane fails, the server stays connected.
    site.remoteFolder = QStringLiteral("/nowhere");
    store->save(site);
    useServer(fs);
    runTask(model->connect(site.uid));
    EXPECT_EQ(model->remote()->status().kind, PaneModel::Status::Kind::failed);
    // The message names the last component of the path, "nowhere", and not the full "/nowhere".
    EXPECT_EQ(model->remote()->status().message, QStringLiteral("“nowhere” doesn’t exist."));
    EXPECT_EQ(model->server(), fs);
    EXPECT_EQ(model->connectedSite(), site.uid);
    // The remote side becomes active when its folder has been listed; a connection whose start
    // folder fails leaves the focus on the local side.
    EXPECT_EQ(model->activeSide(), PaneSide::local);
}

TEST_F(Connecting, ALateConnectionIsClosedAndALateFailureDropped)
{
    const Site slow = addSite(QStringLiteral("Slow"));
    const Site quick = addSite(QStringLiteral("Quick"));
    auto slowFs = makeServer();
    auto quickFs = makeServer();
    auto gate = std::make_shared<Gate>();
    // Captured by value, so the lambda shares ownership of the gate and both servers. The gate
    // holds back the slow site's answer, while the quick site is answered without waiting.
    model->connector = [=](Site site) {
        return site.uid == slow.uid ? whenOpened(gate, slowFs) : immediately(quickFs);
    };

    // A arrives after B connected: A is closed, B untouched.
    auto first = model->connect(slow.uid);
    runTask(model->connect(quick.uid));
    gate->open = true;
    runTask(std::move(first));
    // Nobody else holds a connection that arrives too late, so the overtaken connect has to close
    // it itself or it would stay open.
    EXPECT_EQ(slowFs->closeCount(), 1);
    EXPECT_EQ(model->server(), quickFs);
    EXPECT_EQ(model->connectedSite(), quick.uid);
    EXPECT_TRUE(model->remote()->isReady());

    // A fails after B connected: B untouched.
    gate->open = false;
    gate->failure = QStringLiteral("Refused.");
    first = model->connect(slow.uid);
    // This time a live connection must be closed before the connector is asked. Overtaken during
    // that close, the connect would end without calling the connector, and the late failure this
    // round is about would never happen.
    ASSERT_TRUE(waitUntil([&] { return model->connectedSite() == slow.uid; })); // waiting in the connector
    runTask(model->connect(quick.uid));
    gate->open = true;
    runTask(std::move(first));
    EXPECT_TRUE(model->remote()->isReady());
    EXPECT_EQ(model->server(), quickFs);

    // Disconnecting while connecting: the pane stays disconnected.
    gate->open = false;
    // Without the failure the gate yields slowFs again, so this round ends with a late connection
    // rather than a late error.
    gate->failure.reset();
    first = model->connect(slow.uid);
    ASSERT_TRUE(waitUntil([&] { return model->connectedSite() == slow.uid; }));
    runTask(model->disconnect());
    gate->open = true;
    runTask(std::move(first));
    // The count runs on from the first round: one close there, none in the failing round, which
    // produced no connection, and one here.
    EXPECT_EQ(slowFs->closeCount(), 2);
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected());
    EXPECT_FALSE(model->server());
}

// Both attempts carry the same uid, so comparing the connected site with the requested one can't
// tell the older from the newer. The model has to tell the attempts themselves apart.
TEST_F(Connecting, TheSameSiteConnectedTwiceKeepsOnlyTheLastConnection)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto older = makeServer();
    auto newer = makeServer();
    auto gate = std::make_shared<Gate>();
    model->connector = [=](Site) { return whenOpened(gate, older); };
    auto first = model->connect(site.uid);
    // The first connect had nothing to close and has already called the gated connector, so
    // changing the connector now affects the second connect alone.
    useServer(newer);
    runTask(model->connect(site.uid));
    gate->open = true;
    runTask(std::move(first));
    EXPECT_EQ(older->closeCount(), 1);
    EXPECT_EQ(model->server(), newer);
}

TEST_F(Connecting, ADisconnectDuringTheStartFolderLoadWins)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    fs->hold(QStringLiteral("/home/user"));
    useServer(fs);
    auto connecting = model->connect(site.uid);
    // One waiting request means the connection is made and its first listing is under way, which
    // is the moment the disconnect has to hit. The listing released afterwards must not fill the
    // pane or move the focus.
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    runTask(model->disconnect());
    fs->open();
    runTask(std::move(connecting));
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected());
    EXPECT_TRUE(model->remote()->entries().isEmpty());
    EXPECT_EQ(model->activeSide(), PaneSide::local);
}

namespace {

// Connects the site, answering the password question, if one comes, with
// `typed` (nothing cancels it); the question asked.
std::optional<PasswordQuestion> connectAnswering(AppModel& model, const QUuid& site, std::optional<QString> typed)
{
    // Stays empty when the connect ends without a question, which is how callers see that none was
    // asked.
    std::optional<PasswordQuestion> asked;
    const QMetaObject::Connection watch
        = QObject::connect(&model, &AppModel::passwordQuestionChanged, &model, [&model, &asked, typed] {
              // The signal also comes when the question is taken away; that change must neither
              // overwrite what was recorded nor be answered.
              if (!model.passwordQuestion())
                  return;
              asked = model.passwordQuestion();
              // The answer is put off to the event loop, so the model finishes announcing its
              // question before it is answered. The lambda copies `typed`, since it runs after
              // this handler has returned.
              QTimer::singleShot(0, &model, [&model, typed] { model.answerPassword(typed); });
          });
    runTask(model.connect(site));
    // The handler writes to the local `asked`, so it must be gone before this function returns; it
    // would also answer the questions of later connects.
    QObject::disconnect(watch);
    return asked;
}

} // namespace

// Where no password is saved, the password is asked for; cancelled, the
// connection fails saying why, and a key login asks for none.
TEST_F(Connecting, TheDefaultConnectorAsksForAPasswordNoneIsSavedFor)
{
    struct Case {
        QString protocol;
        QString auth;
        bool needsPassword;
    };
    // The "key" setting counts for scp but not for ftp, which needs a password whatever the site's
    // login setting says.
    for (const Case& c : { Case { QStringLiteral("sftp"), QStringLiteral("password"), true },
             Case { QStringLiteral("ftp"), QStringLiteral("key"), true },
             Case { QStringLiteral("webdavs"), QStringLiteral("password"), true },
             Case { QStringLiteral("scp"), QStringLiteral("key"), false } }) {
        Site site = addSite(QStringLiteral("Server"), c.protocol);
        site.authID = c.auth;
        store->save(site);
        const std::optional<PasswordQuestion> asked = connectAnswering(*model, site.uid, std::nullopt);
        const QString noPassword = QStringLiteral("No password is saved for this site. Edit the site to add one.");
        EXPECT_EQ(model->remote()->status().kind, PaneModel::Status::Kind::failed);
        // Compares two truths, so it checks both directions: the scp row also fails, but must do
        // so with some other message.
        EXPECT_EQ(model->remote()->status().message == noPassword, c.needsPassword) << c.protocol.toStdString();
        EXPECT_EQ(asked, c.needsPassword ? std::optional(PasswordQuestion { site.title(), noPassword }) : std::nullopt)
            << c.protocol.toStdString();
        EXPECT_FALSE(model->passwordQuestion());
    }
}

// A password typed goes to the connection and nowhere else; the next connect
// asks again. A disconnect meanwhile answers the question.
TEST_F(Connecting, ATypedPasswordIsForThisConnectionOnly)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    auto passwords = std::make_shared<QStringList>();
    model->connector = [fs, passwords, self = model.get()](Site site) -> QCoro::Task<RemoteFileSystemPtr> {
        // The outer lambda is no coroutine; it passes its captures as arguments to one that
        // captures nothing. Parameters are copied into the coroutine frame, whereas captures stay
        // in the lambda object and would dangle if the connector were replaced during the wait.
        return [](AppModel* model, Site site, std::shared_ptr<ScriptedFileSystem> fs,
                   std::shared_ptr<QStringList> passwords) -> QCoro::Task<RemoteFileSystemPtr> {
            PasswordQuestion question { site.title(), QStringLiteral("None saved.") };
            const std::optional<QString> typed = co_await model->askPassword(std::move(question));
            // An empty optional means the question was cancelled or a disconnect answered it; an
            // empty typed text would still count as a password.
            if (!typed)
                throw FileSystemError(QStringLiteral("None saved."));
            passwords->append(*typed);
            co_return fs;
        }(self, std::move(site), fs, passwords);
    };
    for (int round = 0; round < 2; ++round) {
        // The assertion is on the question, not the connection: a second round without one would
        // mean the first password had been kept.
        ASSERT_TRUE(connectAnswering(*model, site.uid, QStringLiteral("hunter2")));
        EXPECT_TRUE(model->remote()->isReady());
    }
    EXPECT_EQ(*passwords, (QStringList { "hunter2", "hunter2" }));
    EXPECT_FALSE(secrets->get(SecretAccount::password(site.uid)));

    auto connecting = model->connect(site.uid);
    // No handler is watching now, so the question stays open until the disconnect answers it. The
    // connector then throws, and that late failure must not turn the disconnected pane into a
    // failed one.
    ASSERT_TRUE(waitUntil([&] { return model->passwordQuestion().has_value(); }));
    runTask(model->disconnect());
    EXPECT_FALSE(model->passwordQuestion());
    runTask(std::move(connecting));
    EXPECT_EQ(model->remote()->status().kind, PaneModel::Status::Kind::disconnected);
}

namespace {

// A keyring that gives one answer to every read.
class AnsweringSecrets final : public SecretStore {
public:
    explicit AnsweringSecrets(SecretReading::Outcome outcome)
        : m_outcome(outcome)
    {
    }
    void set(const std::optional<QString>&, const QString&) override { }
    // An empty optional can't say why there is no password; the outcome given by read can.
    std::optional<QString> get(const QString&) const override { return std::nullopt; }
    SecretReading read(const QString&) const override { return {m_outcome, {}}; }

private:
    SecretReading::Outcome m_outcome;
};

} // namespace

// "No password is saved" only when the keyring said it holds none; each
// reason is said in the question for the password, and stays when cancelled.
TEST_F(Connecting, WhatTheKeyringAnsweredIsSaid)
{
    using Outcome = SecretReading::Outcome;
    const struct {
        Outcome outcome;
        QString said;
    } cases[] = {
        {Outcome::none, QStringLiteral("No password is saved for this site. Edit the site to add one.")},
        {Outcome::unreadable,
            QStringLiteral("The keyring didn’t give Velmora this site’s password. Unlock the keyring, then connect again.")},
        {Outcome::unreachable, QStringLiteral("Velmora can’t reach the keyring, so it can’t read this site’s password.")},
    };
    const Site site = addSite(QStringLiteral("Server"));
    for (const auto& c : cases) {
        // Destroys the old model before its successor is built on the same store; assigning alone
        // would have both alive for a moment.
        model.reset();
        model = std::make_unique<AppModel>(store.get(), std::make_shared<AnsweringSecrets>(c.outcome), knownHosts,
            certificates);
        const std::optional<PasswordQuestion> asked = connectAnswering(*model, site.uid, std::nullopt);
        EXPECT_EQ(asked, std::optional(PasswordQuestion { site.title(), c.said })) << int(c.outcome);
        EXPECT_EQ(model->remote()->status(), PaneModel::Status::failed(c.said)) << int(c.outcome);
        settle();
    }
}

TEST_F(Connecting, ALaterConnectWinsWhileTheOldConnectionCloses)
{
    const Site first = addSite(QStringLiteral("First"));
    const Site second = addSite(QStringLiteral("Second"));
    auto fs = makeServer();
    connectTo(first, fs);
    auto calls = std::make_shared<QList<QUuid>>();
    model->connector = [fs, calls](Site site) {
        calls->append(site.uid);
        return immediately(fs);
    };
    // The first connect waits while the old connection closes on a worker.
    auto earlier = model->connect(first.uid);
    runTask(model->connect(second.uid));
    runTask(std::move(earlier));
    // The overtaken connect was still waiting for the close, so it ends before asking the
    // connector. There is then no late connection to close, unlike when the connector is already
    // at work.
    EXPECT_EQ(*calls, QList<QUuid> { second.uid });
    EXPECT_EQ(model->connectedSite(), second.uid);
    EXPECT_TRUE(model->remote()->isReady());
}

TEST_F(Connecting, AConnectionFoundGoneCountsAsDisconnected)
{
    const Site site = addSite(QStringLiteral("Server"));
    auto fs = makeServer();
    connectTo(site, fs);
    // Taken while the connection works, as the baseline that the refresh after the loss must leave
    // unchanged.
    const int listed = fs->listCount(QStringLiteral("/home/user"));

    // A folder being opened when the connection breaks: no alert about the
    // broken request, the pane offers Connect.
    fs->hold(QStringLiteral("/home/user/docs"));
    auto opening = model->navigate(model->remote(), QStringLiteral("/home/user/docs"));
    ASSERT_TRUE(waitUntil([&] { return fs->waiting() == 1; }));
    fs->dropConnection();
    runTask(std::move(opening));
    // The streamed text is evaluated only when the expectation fails, so the empty optional isn't
    // dereferenced on success.
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    // The close follows the loss asynchronously, so the state below can be checked only after it
    // has been counted.
    ASSERT_TRUE(waitUntil([&] { return fs->closeCount() == 1; }));
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected(QStringLiteral("The connection to 127.0.0.1 was lost. The server ended the connection.")));
    EXPECT_FALSE(model->server());
    EXPECT_FALSE(model->connectedSite());
    EXPECT_EQ(model->selectedSite(), site.uid);

    // Refresh asks nothing of the broken connection.
    model->refresh();
    settle();
    EXPECT_EQ(fs->listCount(QStringLiteral("/home/user")), listed);

    // A loss heard from a connection already replaced changes nothing.
    auto again = makeServer();
    connectTo(site, again);
    // The old server reports a loss once more; the model must match the report to its current
    // server, or it would drop the new connection.
    fs->dropConnection();
    settle();
    EXPECT_TRUE(model->remote()->isReady());
    EXPECT_EQ(model->server(), again);
}
