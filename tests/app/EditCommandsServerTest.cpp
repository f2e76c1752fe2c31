/*
 * Takes one edit round trip through a real SSH server: download, editor start, save, upload. The
 * test runs in a fresh process whose environment points at a private desktop tree, where a script
 * takes the default editor's place. That script saves the working copy in three different ways,
 * and each result must arrive in the server's file.
 */
#include "AppFixture.h"
#include "DesktopTree.h"

#include "app/Store.h"
#include "kit/EditRules.h"
#include "kit/EditorChoice.h"
#include "net/support/SSHServer.h"

#include <QFile>

#include <unistd.h>

using harness::testUser;

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// F4 on an SFTP site, with the default editor standing in for a real one: the
// editor starts with the working copy, and each of its saves reaches the server.
TEST_F(AppFixture, EditingOnAnSFTPSiteWithTheStandInEditor)
{
    VELMORA_REQUIRE_SSHD();
    DesktopTree tree;
    tree.addStandIn(QString::fromLatin1(EditorChoice::defaultEditorBundleID));
    // The child runs this same test body, and its DesktopTree adopts the parent's folder through
    // the environment. The parent stops here; everything below happens in the child.
    if (!runInFreshProcess(tree.environment()))
        return;

    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("edit"));
    const QString file = folder + QStringLiteral("/Über uns.txt");
    // The test process creates the file, so ownership is then handed to the login user, under
    // whose account the uploads write.
    QFile seed(file);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("one");
    seed.close();
    ::chown(QFile::encodeName(file).constData(), testUser().uid, testUser().gid);

    Site site = addSite(QStringLiteral("SFTP server"));
    site.port = harness::SSHServer::shared().port;
    site.user = testUser().name;
    site.remoteFolder = folder;
    store->save(site);
    secrets->set(testUser().password, SecretAccount::password(site.uid));
    auto connecting = model->connect(site.uid);
    // A server not met before raises the trust question in mid-connect. Running the task to its
    // end here would wait for an answer that comes only on the next line.
    ASSERT_TRUE(waitUntil([&] { return model->trustQuestion().has_value(); }, std::chrono::seconds(30)));
    model->answerTrust(true);
    runTask(std::move(connecting));
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();

    const QString copy = EditRules::localURL(model->edits()->folder(), site.uid, file);
    const char* styles[] = {"in-place", "rename-over", "rename-away"};
    int round = 0;
    for (const char* style : styles) {
        SCOPED_TRACE(style);
        ++round;
        const QByteArray text = QByteArray("saved ") + style;
        // The editor inherits this process's environment, so both variables must be set before
        // editSelection starts it.
        qputenv("STAND_IN_SAVE", style);
        qputenv("STAND_IN_TEXT", text);
        // F4 again on an open file starts the editor again with the same copy.
        model->remote()->setSelection({file});
        model->setActiveSide(PaneSide::remote);
        model->editSelection();
        // The script writes its record after saving, so a visible record means the save is done.
        // `round` is 1 here in every pass: the records are deleted and the count is put back at
        // the end.
        ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == round; }));
        EXPECT_EQ(tree.starts().value(0), QStringList {copy});
        ASSERT_TRUE(waitUntil([&] { return contentsOf(file) == text; })) << contentsOf(file).toStdString();
        tree.forgetStarts();
        --round;
    }
    settle();
    int downloads = 0;
    int uploads = 0;
    for (const TransferRecord& r : model->queue()->records()) {
        EXPECT_EQ(r.state, TransferRecord::State::done) << r.error.value_or(QString()).toStdString();
        (r.job.direction == TransferDirection::download ? downloads : uploads)++;
    }
    // Three edits of one open file share a single download, while each of the three saves makes
    // its own upload.
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(uploads, 3);
    runTask(model->disconnect());
    EXPECT_FALSE(model->errorMessage());
}
