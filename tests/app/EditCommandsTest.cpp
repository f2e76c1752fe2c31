#include "AppFixture.h"

#include "app/Store.h"
#include "diagnostics/ScopedEnv.h"
#include "kit/EditRules.h"
#include "kit/EditSessions.h"
#include "support/SaveStyles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace fixture;

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The remote pane on an in-memory server; the editor is a recorder.
class EditCommandsTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        model->workspace.openInEditor = [this](const QString& path) -> std::optional<QString> {
            opened.append(path);
            return std::nullopt;
        };
        site = addSite(QStringLiteral("Server"));
        server = makeServer();
        connectTo(site, server);
    }

    void TearDown() override
    {
        model->edits()->stopAll();
        AppFixture::TearDown();
    }

    // F4 on one entry of a pane.
    void editIn(PaneSide side, const QString& path)
    {
        model->setActiveSide(side);
        model->pane(side)->setSelection({path});
        model->editSelection();
    }

    // F4 on remote files, one after another, each waited for until it is open.
    void editRemote(const QStringList& paths)
    {
        for (const QString& path : paths) {
            const qsizetype before = opened.size();
            editIn(PaneSide::remote, path);
            ASSERT_TRUE(waitUntil([&] { return opened.size() == before + 1; }));
        }
    }

    QString copyOf(const QString& remote) const
    {
        return EditRules::localURL(model->edits()->folder(), site.uid, remote);
    }

    int uploads() const
    {
        int n = 0;
        for (const TransferRecord& r : model->queue()->records())
            n += r.job.direction == TransferDirection::upload && r.state == TransferRecord::State::done ? 1 : 0;
        return n;
    }

    Site site;
    std::shared_ptr<ScriptedFileSystem> server;
    QStringList opened;
};

} // namespace

TEST_F(EditCommandsTest, F4OpensALocalFileAtOnceAndARemoteOneAfterItsDownload)
{
    TempDir local;
    local.write(QStringLiteral("notes.txt"), "notes");
    local.mkdir(QStringLiteral("folder"));
    runTask(model->local()->load(local.path()));

    editIn(PaneSide::local, local.file(QStringLiteral("folder")));
    editIn(PaneSide::remote, QStringLiteral("/home/user/docs"));
    EXPECT_TRUE(opened.isEmpty());
    editIn(PaneSide::local, local.file(QStringLiteral("notes.txt")));
    EXPECT_EQ(opened, QStringList {local.file(QStringLiteral("notes.txt"))});

    const QString a = QStringLiteral("/home/user/a.txt");
    editIn(PaneSide::remote, a);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.last(), copyOf(a));
    EXPECT_TRUE(copyOf(a).startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Velmora/Edit/")));
    EXPECT_EQ(model->queue()->records().size(), 1);
    EXPECT_FALSE(model->errorMessage());

    // Disconnected, F4 on what the pane still shows does nothing.
    runTask(model->disconnect());
    model->remote()->setEntries(server->list(QStringLiteral("/home/user")));
    editIn(PaneSide::remote, a);
    settle();
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(EditCommandsTest, AFileGoneFromTheServerIsReported)
{
    server->removeFile(QStringLiteral("/home/user/b.txt"));
    editIn(PaneSide::remote, QStringLiteral("/home/user/b.txt"));
    ASSERT_TRUE(waitUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Velmora can’t edit “b.txt”. “b.txt” doesn’t exist."));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(EditCommandsTest, AChangedServerFileIsOverwrittenOnlyAfterConfirming)
{
    const QString a = QStringLiteral("/home/user/a.txt");
    editIn(PaneSide::remote, a);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    server->addFile(a, "theirs", when.addSecs(60));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copyOf(a), "mine"));
    ASSERT_TRUE(waitUntil([&] { return model->confirmation().has_value(); }));
    const Confirmation question = *model->confirmation();
    EXPECT_EQ(question.title, QStringLiteral("Overwrite the changed server file?"));
    EXPECT_EQ(question.message, QStringLiteral("“a.txt” changed on the server after you opened it."));
    EXPECT_EQ(question.actionTitle, QStringLiteral("Overwrite"));
    EXPECT_TRUE(question.isDestructive);
    EXPECT_EQ(uploads(), 0);

    runTask(model->confirm());
    ASSERT_TRUE(waitUntil([&] { return uploads() == 1; }));
    EXPECT_EQ(server->contents(a), QByteArray("mine"));
}

TEST_F(EditCommandsTest, DisconnectingKeepsUnsentChangesAndSaysWhere)
{
    const QString a = QStringLiteral("/home/user/a.txt");
    const QString b = QStringLiteral("/home/user/b.txt");
    editRemote({a, b});

    // A save still inside the quiet period when the site goes.
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copyOf(a), "unsent"));
    runTask(model->disconnect());
    // The notice a start gives for a run that ended without quitting, at once.
    const QString unsent = Store::unsentEditsURL();
    const QString told = QStringLiteral("These edited files had changes that weren’t uploaded. They’re kept in “%1”.\n\n"
                                        "/home/user/%2.txt on Server");
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, QStringLiteral("Unsent Edits Were Kept"));
    EXPECT_EQ(model->notice()->message, told.arg(unsent, QStringLiteral("a")));
    EXPECT_EQ(model->notice()->folder, unsent);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(contentsOf(EditRules::localURL(unsent, site.uid, a)), "unsent");
    EXPECT_FALSE(QFileInfo::exists(EditRules::localURL(unsent, site.uid, b)));
    EXPECT_TRUE(model->edits()->workingCopies().isEmpty());
    EXPECT_EQ(server->contents(a), QByteArray("alpha"));

    // Its editor may still hold b's copy: it stays, and a later save there is
    // kept aside, and told, when b is edited again.
    EXPECT_EQ(contentsOf(copyOf(b)), "bravo!");
    model->setNotice(std::nullopt);
    ASSERT_TRUE(saves::save(saves::Style::renameOver, copyOf(b), "later"));
    connectTo(site, server);
    editRemote({b});
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->message, told.arg(unsent, QStringLiteral("b")));
    EXPECT_EQ(contentsOf(EditRules::localURL(unsent, site.uid, b)), "later");
    EXPECT_EQ(contentsOf(copyOf(b)), "bravo!");
    EXPECT_EQ(server->contents(b), QByteArray("bravo!"));

    // Nothing unsent: a disconnect says nothing.
    model->setNotice(std::nullopt);
    runTask(model->connect(site.uid));
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->errorMessage());
    QDir(unsent).removeRecursively();
}

// The Quit question names the edits the server lacks and where they go; the
// next start names them again. A copy the editor may hold outlives the run.
TEST_F(EditCommandsTest, QuittingNamesTheUnsentEditsAndTheNextStartTellsOfThem)
{
    const QString a = QStringLiteral("/home/user/a.txt");
    const QString b = QStringLiteral("/home/user/b.txt");
    editRemote({a, b});
    server->addFile(a, "theirs", when.addSecs(60));
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copyOf(a), "mine"));
    ASSERT_TRUE(waitUntil([&] { return model->confirmation().has_value(); }));
    model->setConfirmation(std::nullopt);

    const QString unsent = Store::unsentEditsURL();
    bool quit = false;
    EXPECT_FALSE(model->requestQuit([&] { quit = true; }));
    ASSERT_TRUE(model->confirmation());
    EXPECT_EQ(model->confirmation()->message,
        QStringLiteral("2 files are being edited. Their later saves won’t be uploaded; Velmora keeps them in “%1” when "
                       "it next starts.\n\nThese edited files have changes that weren’t uploaded. They’ll be kept in "
                       "“%1”:\n/home/user/a.txt on Server")
            .arg(unsent));
    runTask(model->confirm());
    ASSERT_TRUE(quit);
    const QString copyOfB = copyOf(b);
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
    EXPECT_EQ(contentsOf(EditRules::localURL(unsent, site.uid, a)), "mine");
    EXPECT_EQ(contentsOf(copyOfB), "bravo!");
    EXPECT_TRUE(model->edits()->workingCopies().isEmpty());
    model.reset();

    model = std::make_unique<AppModel>(store.get(), secrets, knownHosts, certificates);
    ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice()->title, QStringLiteral("Unsent Edits Were Kept"));
    EXPECT_EQ(model->notice()->message,
        QStringLiteral("When Velmora last ended, these edited files had changes that weren’t uploaded. They’re kept in "
                       "“%1”.\n\n/home/user/a.txt on Server")
            .arg(unsent));
    // b's copy was as the server has it: gone, and the root with it.
    EXPECT_FALSE(QFileInfo::exists(copyOfB));
    EXPECT_FALSE(QFileInfo::exists(Store::editRoot()));
    model.reset();
    makeModel();
    settle();
    EXPECT_FALSE(model->notice());
    QDir(unsent).removeRecursively();
}

// A run that ended without quitting (a kill) left a save it had not sent: the
// next start keeps that copy and says so once, naming it; copies the server
// has as they stand go without a word.
TEST_F(EditCommandsTest, AStartNamesTheEditsAnEarlierRunKept)
{
    const QString a = QStringLiteral("/home/user/a.txt");
    const QString b = QStringLiteral("/home/user/b.txt");
    editRemote({a, b});
    // Inside the quiet period: no event is handled before the run ends.
    ASSERT_TRUE(saves::save(saves::Style::inPlace, copyOf(b), "unsent"));
    const QString earlier = model->edits()->folder();
    model.reset();

    // The model is built before the copies are looked at, off the main
    // thread; the notice follows.
    model = std::make_unique<AppModel>(store.get(), secrets, knownHosts, certificates);
    EXPECT_FALSE(model->notice());
    const QString unsent = Store::unsentEditsURL();
    ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice()->title, QStringLiteral("Unsent Edits Were Kept"));
    EXPECT_EQ(model->notice()->message,
        QStringLiteral("When Velmora last ended, these edited files had changes that weren’t uploaded. They’re kept in "
                       "“%1”.\n\n/home/user/b.txt on Server")
            .arg(unsent));
    EXPECT_EQ(model->notice()->folder, unsent);
    QFile kept(EditRules::localURL(unsent, site.uid, b));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "unsent");
    EXPECT_FALSE(QFileInfo::exists(EditRules::localURL(unsent, site.uid, a)));
    EXPECT_FALSE(QFileInfo::exists(earlier));

    QStringList shown;
    model->workspace.openFolder = [&](const QString& path) { shown.append(path); };
    model->showNoticeFolder();
    EXPECT_EQ(shown, QStringList {unsent});
    EXPECT_FALSE(model->notice());

    model.reset();
    makeModel();
    settle();
    EXPECT_FALSE(model->notice());
    QDir(unsent).removeRecursively();
}

// A run's folder without records (an earlier run's own, or made by hand):
// every copy is kept, and the notice names ten and counts the rest.
TEST_F(EditCommandsTest, AStartNamesTenKeptEditsAndCountsTheRest)
{
    const QString run = Store::editRoot() + QStringLiteral("/0123456789abcdef0123456789abcdef");
    for (int n = 0; n < 12; ++n) {
        const QString copy = EditRules::localURL(run, site.uid, QStringLiteral("/srv/%1.txt").arg(n));
        QDir().mkpath(QFileInfo(copy).path());
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    model.reset();
    makeModel();

    ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
    const QStringList lines = model->notice()->message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.at(2), QStringLiteral("/srv/0.txt on Server"));
    EXPECT_EQ(lines.at(11), QStringLiteral("/srv/7.txt on Server"));
    EXPECT_EQ(lines.at(12), QStringLiteral("and 2 more"));
    EXPECT_FALSE(QFileInfo::exists(run));
    QDir(Store::unsentEditsURL()).removeRecursively();
}

// Each test store has its working copies to itself: a start on another test
// store leaves alone the copies this one's earlier run left, which its own
// next start keeps.
TEST_F(EditCommandsTest, ATestStoreKeepsItsWorkingCopiesToItself)
{
    ScopedEnv first("APP_STORE", dir.file(QStringLiteral("first.store")).toUtf8());
    const QString run = Store::editRoot() + QStringLiteral("/0123456789abcdef0123456789abcdef");
    const QString copy = EditRules::localURL(run, site.uid, QStringLiteral("/srv/left.txt"));
    QDir().mkpath(QFileInfo(copy).path());
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    {
        ScopedEnv second("APP_STORE", dir.file(QStringLiteral("second.store")).toUtf8());
        model.reset();
        makeModel();
        settle();
        EXPECT_FALSE(model->notice());
        EXPECT_TRUE(QFileInfo::exists(copy));
        model->edits()->stopAll();
    }
    model.reset();
    makeModel();
    ASSERT_TRUE(waitUntil([&] { return model->notice().has_value(); }));
    EXPECT_TRUE(model->notice()->message.endsWith(QStringLiteral("/srv/left.txt on Server")));
    EXPECT_FALSE(QFileInfo::exists(run));
    QDir(Store::unsentEditsURL()).removeRecursively();
}
