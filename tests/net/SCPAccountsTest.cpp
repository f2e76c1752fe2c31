// SCP against accounts as real hosts have them: other login shells, BusyBox's
// tools, restricted bash, Dropbear.

#include "SSHTestSupport.h"

#include "kit/LocalFileSystem.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "kit/TreeCopier.h"
#include "net/SCPFileSystem.h"
#include "net/support/Dropbear.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

namespace {

// A folder holding links to BusyBox, first on a PATH: its sh and ls stand in
// for the system's, as on a router or NAS.
QString busyboxFolder()
{
    // Called again for each BusyBox account. Making the path and the links a second time changes
    // nothing, as QFile::link doesn't replace a link that exists.
    const QString folder = harness::serverRoot() + QStringLiteral("/busybox");
    QDir().mkpath(folder);
    // BusyBox chooses its tool by the name it is called under, so a link's name decides what it
    // acts as. Only these two are replaced; other commands come from the folders later on the
    // PATH.
    for (const char* applet : {"sh", "ls"})
        QFile::link(QStringLiteral("/bin/busybox"), folder + QLatin1Char('/') + QLatin1String(applet));
    return folder;
}

// Decides in AccountServer how the account is built: another login shell on sshd, BusyBox's shell
// and PATH on sshd, or a different server altogether.
enum class Kind { loginShell, busybox, dropbear };

// The name serves three ends: the test's name, part of the sshd's name and the label of the
// printed result. It must therefore hold only characters GoogleTest takes in a name.
struct Account {
    const char* name;
    const char* loginShell;
    Kind kind = Kind::loginShell;
};

const Account accounts[] = {
    {"bash", ""},
    {"dash", "/bin/dash"},
    {"zsh", "/usr/bin/zsh"},
    {"fish", "/usr/bin/fish"},
    {"tcsh", "/usr/bin/tcsh"},
    {"busybox", "", Kind::busybox},
    {"rbash", "/usr/bin/rbash"},
    {"dropbear", "", Kind::dropbear},
};

// A running server for one account and a connection to it.
struct AccountServer {
    // Only one of the two is set, depending on the account's kind. It lives as long as this
    // object, so connections have to be used within that time.
    std::unique_ptr<SSHServer> sshd;
    std::unique_ptr<harness::DropbearServer> dropbear;
    QString home;
    // Empty after a good start. The constructor doesn't throw on a failed one, so callers must
    // look here before they connect.
    QString error;
    int port = 0;

    explicit AccountServer(const Account& account, SSHServer::Options options = {})
    {
        // Dropbear takes neither the login shell nor the options; both are passed over on this
        // path.
        if (account.kind == Kind::dropbear) {
            dropbear = harness::DropbearServer::start();
            error = dropbear->error;
            port = dropbear->port;
            home = testUser().home;
            return;
        }
        // A name is made up only if the caller left the default, such as "sshd-account-zsh" for
        // zsh. The start-up file tests bring names of their own, which stay.
        if (options.name == SSHServer::Options().name)
            options.name = QStringLiteral("sshd-account-") + QLatin1String(account.name);
        // Replaces a login shell given in the options; the account's own one counts.
        options.loginShell = QString::fromUtf8(account.loginShell);
        if (account.kind == Kind::busybox) {
            const QString busybox = busyboxFolder();
            options.loginShell = busybox + QStringLiteral("/sh");
            // BusyBox's folder comes first so that its sh and ls win, and the system's folders
            // follow for the other commands, scp among them.
            options.path = busybox + QStringLiteral(":/usr/bin:/bin");
        }
        sshd = SSHServer::start(options);
        error = sshd->error;
        port = sshd->port;
        home = sshd->home;
    }

    std::shared_ptr<SCPFileSystem> connect(SSHTestConnection& connection) const
    {
        auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
        // The request doesn't know this server's port and has to be pointed at it before
        // connecting.
        request.port = port;
        // Cast so that tests can reach what only SCP has, such as shellResume. The result is null
        // if the connection is of another type.
        return std::dynamic_pointer_cast<SCPFileSystem>(connectSSH(request, {}));
    }
};

// Names each shell reads in its own way, and what a listing must read back.
const QStringList hostileNames {
    QStringLiteral("q\\';touch PWNED4;#"),
    QStringLiteral("nl\ntouch PWNED5"),
    QStringLiteral("$(touch PWNED1) `touch PWNED2`"),
    QStringLiteral("it's \"quoted\" \\ back"),
    QStringLiteral("tab\tx"),
    QStringLiteral("ünïcödé €.txt"),
    QStringLiteral("-dash !bang {a,b} *star ~tilde %pc ^caret"),
    QStringLiteral("semi;colon|pipe&amp>gt<lt"),
};

// Every file below root with its bytes, by relative path.
QMap<QString, QByteArray> treeOf(const QString& root)
{
    // Sorted by path, so two trees compare equal whatever order the disk lists them in.
    QMap<QString, QByteArray> tree;
    // Hidden items are included, so a stray dot file counts as a difference too.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Folders get a marker for content. That way an empty folder that went missing, or one
        // that became a file, shows in the comparison.
        tree.insert(relative, it.fileInfo().isDir() ? QByteArray("<folder>") : readFile(path));
    }
    return tree;
}

// What the same folder round trip (up, listed, renamed, changed, down)
// did on an account: "" when every name and byte came back and nothing ran.
QString roundTrip(const AccountServer& server, SSHTestConnection& connection)
{
    const QString source = connection.dir.file(QStringLiteral("source"));
    // The subfolder has a quote and a substitution in its own name and holds each name again, so
    // hostile text also stands in the middle of paths.
    QDir().mkpath(source + QStringLiteral("/sub ' $(x)"));
    for (const QString& name : hostileNames) {
        writeFile(source + QLatin1Char('/') + name, name.toUtf8());
        // The content differs from that of the outer file with the same name, so mixing up the two
        // levels would be noticed.
        writeFile(source + QStringLiteral("/sub ' $(x)/") + name, "inner " + name.toUtf8());
    }
    const QString remote = SSHServer::freshFolder(QStringLiteral("round-trip"));
    // Faults are gathered rather than ending the run, so one result shows each step that went
    // wrong on an account. Only a failed connection returns at once, as nothing can follow it.
    QStringList faults;
    std::shared_ptr<SCPFileSystem> fs;
    const QString connected = sentenceOf([&] { fs = server.connect(connection); });
    if (!fs)
        return QStringLiteral("connect: ") + connected;

    TransferJob up;
    up.direction = TransferDirection::upload;
    up.source = source;
    up.destination = remote + QStringLiteral("/up");
    up.isDirectory = true;
    TransferProgress upProgress;
    const QString uploaded = sentenceOf([&] { TreeCopier::run(up, fs, upProgress); });
    if (uploaded != QLatin1String("<no exception>"))
        faults << QStringLiteral("upload: ") + uploaded;

    QStringList listed;
    const QString listing = sentenceOf([&] {
        for (const FileEntry& entry : fs->list(up.destination))
            listed << entry.name;
    });
    // The top level alone: eight names and the subfolder make nine. Both lists are sorted, because
    // the order isn't what is tested here.
    QStringList expected = hostileNames + QStringList {QStringLiteral("sub ' $(x)")};
    listed.sort();
    expected.sort();
    if (listing != QLatin1String("<no exception>"))
        faults << QStringLiteral("list: ") + listing;
    else if (listed != expected)
        faults << QStringLiteral("list: %1 names, %2 right").arg(listed.size()).arg([&] {
            // Tells a listing that lost names from one that garbled them: "9 names, 8 right" means
            // one came back changed.
            int right = 0;
            for (const QString& name : listed)
                right += expected.contains(name) ? 1 : 0;
            return right;
        }());

    for (const QString& name : hostileNames) {
        const QString path = up.destination + QLatin1Char('/') + name;
        // Moves the file into the subfolder under a new name and back again. Each change is
        // undone, so the download at the end can be compared with the source; only the mode stays
        // changed.
        const QString moved = up.destination + QStringLiteral("/sub ' $(x)/moved ") + name;
        const QString steps = sentenceOf([&] {
            // Turns an empty answer into an exception, so it is reported like any other failed
            // step and the changes after it are left out.
            if (!fs->stat(path))
                throw FileSystemError(QStringLiteral("stat found nothing"));
            fs->setPermissions(path, 0600);
            fs->rename(path, moved);
            fs->rename(moved, path);
            fs->makeDirectory(path + QStringLiteral(" dir"));
            fs->deleteItem(*fs->stat(path + QStringLiteral(" dir")));
        });
        if (steps != QLatin1String("<no exception>"))
            faults << QStringLiteral("change “%1”: %2").arg(name, steps);
        // Looks at the disk, not at what fs says. After 0600 the group may no longer read, so a
        // file still readable by it was not changed.
        QFileInfo changed(path);
        if (!changed.exists() || (changed.permissions() & QFileDevice::ReadGroup))
            faults << QStringLiteral("change “%1”: not done").arg(name);
        // The extra folder was made and deleted again in the steps above; if it is still there,
        // the deletion reported success or failed without doing its work.
        if (QFileInfo::exists(path + QStringLiteral(" dir")))
            faults << QStringLiteral("delete “%1 dir”: not done").arg(name);
    }

    TransferJob down;
    down.direction = TransferDirection::download;
    // Downloads what the upload made, so the final comparison covers both directions and the
    // renames between.
    down.source = up.destination;
    down.destination = connection.dir.file(QStringLiteral("back"));
    down.isDirectory = true;
    TransferProgress downProgress;
    const QString downloaded = sentenceOf([&] { TreeCopier::run(down, fs, downProgress); });
    if (downloaded != QLatin1String("<no exception>"))
        faults << QStringLiteral("download: ") + downloaded;
    fs->close();

    const auto sent = treeOf(source);
    const auto back = treeOf(down.destination);
    if (sent != back) {
        // Counts the items that came back under the same path with the same content. Seventeen are
        // sent: eight names twice and the subfolder. If one came back under another name, the
        // message says 16 of 17 whole and 1 other.
        int same = 0;
        // A path that is missing from the download yields an empty array, which no sent item has
        // as its content, so it never counts as the same.
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            same += back.value(it.key()) == it.value() ? 1 : 0;
        faults << QStringLiteral("round trip: %1 of %2 items back whole, %3 others").arg(same).arg(sent.size()).arg(back.size() - same);
    }
    // Each touch in the names would leave a file beginning with PWNED in the folder where the
    // command ran. The account's home is searched as well as the two remote folders.
    for (const QString& folder : {server.home, remote, up.destination})
        for (const QString& name : QDir(folder).entryList({QStringLiteral("PWNED*")}))
            faults << QStringLiteral("ran: ") + name;
    return faults.join(QStringLiteral("; "));
}

// Carries the account as its parameter; the server and the connection are made in the test itself,
// not in a SetUp.
class SCPAccount : public testing::TestWithParam<Account> {
};

} // namespace

// The login shell sees only words every shell reads alike: hostile names make
// the round trip whole, and nothing of them runs.
TEST_P(SCPAccount, AFolderOfHostileNamesMakesTheRoundTripWhole)
{
    VELMORA_REQUIRE_SSHD();
    if (GetParam().kind == Kind::dropbear)
        VELMORA_REQUIRE_DROPBEAR();
    AccountServer server(GetParam());
    ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
    SSHTestConnection connection;
    const QString faults = roundTrip(server, connection);
    // Printed for passing accounts too, so the log has a result for each shell.
    std::printf("ROUNDTRIP %s: %s\n", GetParam().name, faults.isEmpty() ? "whole" : qPrintable(faults));
    EXPECT_EQ(faults, QString());
}

// Names each test after its account, which is why no two accounts may share a name.
INSTANTIATE_TEST_SUITE_P(Shells, SCPAccount, testing::ValuesIn(accounts),
    [](const testing::TestParamInfo<Account>& info) { return std::string(info.param.name); });

namespace {

struct Chatty {
    const char* name;
    const char* loginShell;
    // Must be one that the shell reads even for a single command over SSH, without a login
    // session: bash takes .bashrc there, and zsh reads .zshenv every time.
    const char* startupFile;
};

class SCPChattyAccount : public testing::TestWithParam<Chatty> {
};

} // namespace

// Start-up files that print on both streams before every command's own
// output: what they print is never read as a path, a listing, a status byte
// or an error, and resuming stays on.
TEST_P(SCPChattyAccount, TextThatStartUpFilesPrintIsToldApart)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-chatty-") + QLatin1String(GetParam().name);
    // The echo goes to standard output. With no terminal attached, stty complains on standard
    // error, so both streams carry foreign text before a command's own.
    options.homeFiles = {{QString::fromLatin1(GetParam().startupFile), "echo 'Welcome!'\nstty -echo\n"}};
    const Account account {GetParam().name, GetParam().loginShell};
    // The name set above isn't the default, so AccountServer keeps it, while the login shell comes
    // from the account.
    AccountServer server(account, options);
    ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
    SSHTestConnection connection;
    const auto fs = server.connect(connection);

    // The greeting stands before the path in the same output and must not become part of it.
    EXPECT_EQ(fs->homeDirectory(), server.home);
    const QString folder = SSHServer::freshFolder(QStringLiteral("chatty"));
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    const QString local = connection.dir.write(QStringLiteral("local"), data);
    fs->upload(local, folder + QStringLiteral("/f"), 0, {});
    EXPECT_EQ(readFile(folder + QStringLiteral("/f")), data);
    const auto entry = fs->stat(folder + QStringLiteral("/f"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, data.size());
    // One file, one entry: a line of the greeting read as a listing would add to the count.
    ASSERT_EQ(fs->list(folder).size(), 1);
    EXPECT_EQ(fs->list(folder).first().name, QStringLiteral("f"));
    fs->rename(folder + QStringLiteral("/f"), folder + QStringLiteral("/g"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/g")));

    // The first 10 of 36 bytes are already here, so the resumed download must report exactly 26.
    const QString copy = connection.dir.write(QStringLiteral("copy"), data.left(10));
    qint64 reported = 0;
    fs->download(folder + QStringLiteral("/g"), copy, 10, [&](qint64 n) { reported += n; });
    EXPECT_EQ(readFile(copy), data);
    EXPECT_EQ(reported, data.size() - 10);
    // Checked at the end, after the resume. Had the greeting been mistaken for a failed command,
    // resuming would have been switched off.
    EXPECT_EQ(fs->shellResume(), true);
    fs->close();
}

INSTANTIATE_TEST_SUITE_P(StartupFiles, SCPChattyAccount,
    testing::Values(Chatty {"bash", "", ".bashrc"}, Chatty {"zsh", "/usr/bin/zsh", ".zshenv"}),
    [](const testing::TestParamInfo<Chatty>& info) { return std::string(info.param.name); });

// Accounts that run no commands, and a server without scp: the server's own
// sentence whole, with ours saying what it means.
TEST(SCPRefusals, TheServersSentenceComesWholeWithItsMeaning)
{
    VELMORA_REQUIRE_SSHD();
    // This folder holds a shell and nothing else. As the whole PATH of the last account, it lets
    // commands start but leaves no scp to be found.
    const QString noScp = harness::serverRoot() + QStringLiteral("/no-scp");
    QDir().mkpath(noScp);
    QFile::link(QStringLiteral("/bin/dash"), noScp + QStringLiteral("/sh"));
    // Each row pairs the server's set-up with the full sentence expected from it, in which the
    // server's own words stand between quotation marks.
    const struct {
        const char* name;
        SSHServer::Options options;
        QString sentence;
    } cases[] = {
        {"sftp-only", [] {
             SSHServer::Options o;
             // Whatever the client asks for, sshd starts its built-in SFTP server instead, so no
             // command reaches a shell.
             o.forceCommand = QStringLiteral("internal-sftp");
             o.chroot = true;
             return o;
         }(),
            QStringLiteral("This account takes only SFTP: the server runs no commands for it, which SCP needs. Connect to it "
                           "over SFTP. The server said: “This service allows sftp connections only.”")},
        {"nologin", [] {
             SSHServer::Options o;
             o.loginShell = QStringLiteral("/usr/sbin/nologin");
             // Debian's own: run through the login shell, which refuses it too.
             o.sftpServer = harness::serverPath(QStringLiteral("sftp-server"));
             return o;
         }(),
            QStringLiteral("The account’s login shell doesn’t run commands, which SCP needs. The server said: “This account "
                           "is currently not available.”")},
        {"no-scp", [&] {
             SSHServer::Options o;
             o.path = noScp;
             return o;
         }(),
            QStringLiteral("The server has no scp command, which SCP transfers need. The server said: “sh: 1: exec: scp: not found”")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSHServer::Options options = c.options;
        options.name = QStringLiteral("sshd-refusal-") + QLatin1String(c.name);
        const auto server = SSHServer::start(options);
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        SSHTestConnection connection;
        auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
        request.port = server->port;
        // Outside any check on purpose: connecting works on these accounts, and the refusal comes
        // only with the first command.
        const auto fs = connectSSH(request, {});
        const QString local = connection.dir.write(QStringLiteral("f"), "data");
        const QString folder = SSHServer::freshFolder(QStringLiteral("refusal"));
        EXPECT_EQ(sentenceOf([&] { fs->upload(local, folder + QStringLiteral("/f"), 0, {}); }), c.sentence);
        // Asking for the home folder needs a command but not scp. The first two accounts must
        // refuse it with the same sentence; the last one can still run commands, so it is left
        // out.
        if (QLatin1String(c.name) != QLatin1String("no-scp")) {
            EXPECT_EQ(sentenceOf([&] { fs->homeDirectory(); }), c.sentence);
        }
        fs->close();
    }
}

// On an account whose ls is BusyBox's, a server to local sync that deletes
// what the server lacks plans no deletion of the local copies of files the
// server has, whatever their names hold.
TEST(SCPBusyBox, ASyncDeletesOnlyWhatTheServerLacks)
{
    VELMORA_REQUIRE_SSHD();
    AccountServer server({"busybox", "", Kind::busybox});
    ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
    SSHTestConnection connection;
    const auto fs = server.connect(connection);
    const QString remote = SSHServer::freshFolder(QStringLiteral("busybox-sync"));
    const QString local = connection.dir.mkdir(QStringLiteral("local"));
    // Chosen to become alike if a listing garbled them. Were non-ASCII letters shown as question
    // marks, the names with é and è would read the same, and the real question mark in another
    // would be just one more.
    const QStringList names {QStringLiteral("new\nline.txt"), QStringLiteral("tab\tx"), QStringLiteral("ünïcödé €.txt"),
        QStringLiteral("caf\u00e9.txt"), QStringLiteral("caf\u00e8.txt"), QStringLiteral("q?mark"), QStringLiteral("plain.txt")};
    for (const QString& name : names) {
        writeFile(remote + QLatin1Char('/') + name, name.toUtf8());
        writeFile(local + QLatin1Char('/') + name, name.toUtf8());
    }
    // The only item that the server lacks, and so the only one that may be deleted.
    writeFile(local + QStringLiteral("/only here.txt"), "extra");

    SyncOptions options;
    options.direction = SyncDirection::remoteToLocal;
    // Without this no deletion would be planned and the check below would have nothing to find.
    options.deleteExtra = true;
    LocalFileSystem disk;
    const SyncTree there = SyncScanner::scan(remote, *fs, {});
    const SyncTree here = SyncScanner::scan(local, disk, {});
    QStringList deleted;
    // The local tree comes first and the remote one second. Other actions, such as copies, are
    // passed over; only deletions on this side count.
    for (const SyncAction& action : SyncPlanner::plan(here, there, options))
        if (action.kind == SyncAction::Kind::deleteLocal)
            deleted << action.relative;
    EXPECT_EQ(deleted, QStringList {QStringLiteral("only here.txt")});
    // The names are compared as well, since a garbled one could go unnoticed if only the planned
    // deletions were looked at.
    QStringList listed = there.entries.keys();
    listed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listed, expected);
    fs->close();
}

// Dropbear 2022.83 asserts when a channel opens right after the previous one
// closed: a folder upload of many small files, one and two at a time, still
// arrives whole.
TEST(SCPDropbear, AFolderUploadOfManyFilesCompletes)
{
    VELMORA_REQUIRE_DROPBEAR();
    const auto server = harness::DropbearServer::start(QStringLiteral("dropbear-upload"));
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    SSHTestConnection connection;
    const QString source = connection.dir.mkdir(QStringLiteral("many"));
    // Sizes grow with the number: file 0 is empty and file 12 holds "12" twelve times, 24 bytes. A
    // mix-up between files therefore shows.
    for (int i = 0; i < 60; ++i)
        writeFile(source + QStringLiteral("/file %1.txt").arg(i), QByteArray::number(i).repeated(i));
    // The number of files under way at once. Each round has a connection and a destination of its
    // own, so the second can't pass on what the first left behind.
    for (const int inFlight : {1, 2}) {
        SCOPED_TRACE(inFlight);
        auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
        request.port = server->port;
        const auto fs = connectSSH(request, {});
        TransferJob job;
        job.direction = TransferDirection::upload;
        job.source = source;
        job.destination = SSHServer::freshFolder(QStringLiteral("dropbear-up")) + QStringLiteral("/many");
        job.isDirectory = true;
        TransferProgress progress;
        // If the upload fails, the server's log is printed with it, as the client sees only that
        // the connection ended.
        EXPECT_EQ(sentenceOf([&] { TreeCopier::run(job, fs, progress, {}, inFlight); }), QStringLiteral("<no exception>"))
            << server->log().toStdString();
        fs->close();
        EXPECT_EQ(treeOf(job.destination), treeOf(source));
    }
}

// Dropbear ends the connection over a command longer than 9000 bytes: a
// folder of many long names comes down all the same, and takes its times, in
// several commands.
TEST(SCPDropbear, ManyLongNamesComeDownInCommandsItTakes)
{
    VELMORA_REQUIRE_DROPBEAR();
    const auto server = harness::DropbearServer::start(QStringLiteral("dropbear-long"));
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString source = SSHServer::freshFolder(QStringLiteral("dropbear-long"));
    // The names alone come to 11'890 bytes, 58 to 60 each, before the folder is put in front of
    // them. A single command naming each file would be over the limit.
    for (int i = 0; i < 200; ++i) {
        const QString path = source + QStringLiteral("/a name of some length, as photos and documents have, %1.txt").arg(i);
        // The file is then given to the test user, because only the owner may set a file's times
        // to a chosen value.
        writeFile(path, QByteArray::number(i));
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
    }
    SSHTestConnection connection;
    auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
    request.port = server->port;
    const auto fs = connectSSH(request, {});
    TransferJob job;
    job.direction = TransferDirection::download;
    job.source = source;
    job.destination = connection.dir.file(QStringLiteral("down"));
    job.isDirectory = true;
    TransferProgress progress;
    EXPECT_EQ(sentenceOf([&] { TreeCopier::run(job, fs, progress); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(treeOf(job.destination), treeOf(source));
    QStringList folders;
    QList<RemoteFileSystem::Dated> times;
    // Far from the present, so a time that was never set can't match by chance. It has whole
    // seconds and is in UTC, so neither rounding nor the machine's time zone matters.
    const QDateTime time(QDate(2020, 2, 29), QTime(12, 34, 56), Qt::UTC);
    for (const FileEntry& entry : fs->list(source)) {
        // The same folder is named once for each file, 200 times in all, which makes the request
        // of listEach long as well.
        folders << source;
        times.append({entry.path, time});
    }
    EXPECT_EQ(sentenceOf([&] { fs->listEach(folders); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(sentenceOf([&] { fs->setModificationTimes(times); }), QStringLiteral("<no exception>"));
    // The last file is the one to look at: if only the first of several commands had been sent,
    // its time would still be the old one.
    EXPECT_EQ(QFileInfo(times.last().path).lastModified().toUTC(), time);
    fs->close();
}
