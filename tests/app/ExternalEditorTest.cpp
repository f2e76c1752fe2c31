/*
 * Runs editor lookup, listing and launching against desktop entries written for each test. A test
 * first fills a DesktopTree and adjusts its environment, then calls runInFreshProcess(); where
 * that returns false the body stops, so the assertions run where it returns true. Entries and
 * variables therefore have to be in place before that call. Launched programs are separate
 * processes, so tests poll tree.starts(), which holds one argument list per start, before they
 * compare. The chosen editor passes from test to code through the externalEditor setting, which
 * holds a desktop entry id.
 */
#include "app/ExternalEditor.h"
#include "app/UserDefaults.h"
#include "kit/EditorChoice.h"

#include "DesktopTree.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const QString defaultID = QString::fromLatin1(EditorChoice::defaultEditorBundleID);

// Each test is its own process: GIO reads the desktop folders once.

TEST(ExternalEditor, FindsNamesAndListsInstalledEntries)
{
    DesktopTree tree;
    const QString standIn = tree.addStandIn(QStringLiteral("stand-in.desktop"));
    // Carries a translated name and the .app ending, so one entry shows both how the language is
    // picked and where the ending is dropped.
    tree.add(QStringLiteral("writer.desktop"),
        QStringLiteral("Name=Writer.app\nName[de]=Schreiber.app\nExec=sh %f\nIcon=accessories-text-editor\n"
                       "MimeType=text/plain;\n"));
    // The name is nothing but the ending, the edge case for stripping it.
    tree.add(QStringLiteral("bare.desktop"),
        QStringLiteral("Name=.app\nExec=sh %f\nIcon=/opt/bare.png\nMimeType=text/plain;\n"));
    // This and the next two entries are unusable for different reasons: marked hidden, a TryExec
    // program that doesn't exist, an Exec program that doesn't exist. lookup() has to turn down
    // all three.
    tree.add(QStringLiteral("hidden.desktop"), QStringLiteral("Name=Hidden\nExec=sh %f\nHidden=true\n"));
    tree.add(QStringLiteral("no-try.desktop"), QStringLiteral("Name=No Try\nExec=sh %f\nTryExec=/nonexistent/ed\n"));
    tree.add(QStringLiteral("no-exec.desktop"), QStringLiteral("Name=No Exec\nExec=/nonexistent/ed %f\n"));
    // NoDisplay keeps an entry out of menus. It is absent from the expected list below, and the
    // lookup loop makes no claim about it.
    tree.add(QStringLiteral("no-display.desktop"), QStringLiteral("Name=Quiet\nExec=sh %f\nNoDisplay=true\n"));
    QProcessEnvironment env = tree.environment();
    // Selects Name[de] over Name, which is why Schreiber and not Writer is expected below. It has
    // to be set before the fresh process starts.
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    if (!runInFreshProcess(env))
        return;

    EXPECT_EQ(ExternalEditor::lookup(QStringLiteral("stand-in.desktop")), standIn);
    for (const char* id : {"hidden.desktop", "no-try.desktop", "no-exec.desktop", "missing.desktop", ""})
        EXPECT_EQ(ExternalEditor::lookup(QString::fromLatin1(id)), std::nullopt) << id;
    const auto writer = ExternalEditor::application(QStringLiteral("writer.desktop"));
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->icon, QStringLiteral("accessories-text-editor"));

    struct Name {
        std::optional<QString> url;
        QString shown;
    };
    // What name() shows for an entry: no entry gives a fixed text, “Schreiber.app” loses its
    // ending and becomes “Schreiber”, and “.app” stays whole because stripping it would leave an
    // empty name.
    const Name names[] = {
        {std::nullopt, QStringLiteral("System default app")},
        {standIn, QStringLiteral("Stand-in Editor")},
        {tree.entry(QStringLiteral("writer.desktop")), QStringLiteral("Schreiber")},
        {tree.entry(QStringLiteral("bare.desktop")), QStringLiteral(".app")},
    };
    for (const Name& n : names)
        EXPECT_EQ(ExternalEditor::name(n.url), n.shown) << n.url.value_or(QStringLiteral("none")).toStdString();

    QStringList listed;
    for (const EditorApplication& app : ExternalEditor::editors())
        listed.append(app.id + QLatin1Char('=') + app.name + QLatin1Char('@') + app.icon);
    EXPECT_EQ(listed,
        QStringList({QStringLiteral("bare.desktop=.app@/opt/bare.png"),
            QStringLiteral("writer.desktop=Schreiber.app@accessories-text-editor"),
            QStringLiteral("stand-in.desktop=Stand-in Editor@")}));
}

// A shell, an image tool and an FTP client are no editors: only entries that
// take the file's type or plain text are offered, the user's default first.
TEST(ExternalEditor, EditorsAreTheEntriesThatTakeTheTypeWithTheDefaultFirst)
{
    DesktopTree tree;
    const QString exec = QStringLiteral("Exec=sh %f\n");
    tree.add(QStringLiteral("writer.desktop"), QStringLiteral("Name=Writer\nMimeType=text/plain;\n") + exec);
    tree.add(QStringLiteral("coder.desktop"), QStringLiteral("Name=Coder\nMimeType=text/x-csrc;text/plain;\n") + exec);
    // Takes C but not plain text, so it tells the two queries below apart: absent for text/plain,
    // present for text/x-csrc.
    tree.add(QStringLiteral("c-viewer.desktop"), QStringLiteral("Name=C Viewer\nMimeType=text/x-csrc;\n") + exec);
    // Names no MIME type at all, so nothing ties it to text.
    tree.add(QStringLiteral("shell.desktop"), QStringLiteral("Name=Shell\nTerminal=true\nExec=sh\n"));
    tree.add(QStringLiteral("paint.desktop"), QStringLiteral("Name=Paint\nMimeType=image/png;\n") + exec);
    // Claiming arbitrary bytes doesn't make an entry an editor: it is expected in neither list.
    tree.add(QStringLiteral("any-file.desktop"), QStringLiteral("Name=Any File\nMimeType=application/octet-stream;\n") + exec);
    tree.add(QStringLiteral("ftp.desktop"), QStringLiteral("Name=FTP Client\nMimeType=x-scheme-handler/ftp;\n") + exec);
    tree.add(QStringLiteral("quiet.desktop"), QStringLiteral("Name=Quiet\nNoDisplay=true\nMimeType=text/plain;\n") + exec);
    // By name, Coder would precede Writer. Making Writer the default is what moves it to the
    // front.
    tree.setDefault(QStringLiteral("text/plain"), QStringLiteral("writer.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    // Keeps the order editors() returns, so the comparisons check ranking as well as membership.
    auto ids = [](const QString& type) {
        QStringList listed;
        for (const EditorApplication& app : ExternalEditor::editors(type))
            listed.append(app.id);
        return listed;
    };
    EXPECT_EQ(ids(QStringLiteral("text/plain")), (QStringList {QStringLiteral("writer.desktop"), QStringLiteral("coder.desktop")}));
    // A C file adds what takes C; without a default of its own, plain text's comes first.
    EXPECT_EQ(ids(QStringLiteral("text/x-csrc")),
        (QStringList {QStringLiteral("writer.desktop"), QStringLiteral("c-viewer.desktop"), QStringLiteral("coder.desktop")}));
}

TEST(ExternalEditor, AFilesOwnDefaultEditorComesFirst)
{
    DesktopTree tree;
    const QString exec = QStringLiteral("Exec=sh %f\n");
    tree.add(QStringLiteral("writer.desktop"), QStringLiteral("Name=Writer\nMimeType=text/plain;\n") + exec);
    tree.add(QStringLiteral("coder.desktop"), QStringLiteral("Name=Coder\nMimeType=text/x-csrc;\n") + exec);
    // Here the file's own type has a default and plain text is given none. Writer doesn't name
    // text/x-csrc, yet it still follows Coder because plain text editors are offered for a C file
    // too.
    tree.setDefault(QStringLiteral("text/x-csrc"), QStringLiteral("coder.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    QStringList listed;
    for (const EditorApplication& app : ExternalEditor::editors(QStringLiteral("text/x-csrc")))
        listed.append(app.id);
    EXPECT_EQ(listed, (QStringList {QStringLiteral("coder.desktop"), QStringLiteral("writer.desktop")}));
}

TEST(ExternalEditor, StartsTheEditorWithThePathAsItsOnlyArgument)
{
    DesktopTree tree;
    tree.addStandIn(QStringLiteral("stand-in.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    UserDefaults::shared().setValue(QStringLiteral("externalEditor"), QStringLiteral("stand-in.desktop"));
    TempDir dir;
    // Names that would change if a command line were built and split again: double spaces would
    // collapse, quotes would pair up, $(…) would run a command, and ; and & would end one. The
    // last name checks that non-ASCII text survives.
    const QStringList paths = {
        dir.write(QStringLiteral("plain.txt"), "x"),
        dir.write(QStringLiteral("with  spaces.txt"), "x"),
        dir.write(QStringLiteral("quotes ' \" `.txt"), "x"),
        dir.write(QStringLiteral("$(touch pwned).txt"), "x"),
        dir.write(QStringLiteral("semi;colon & amp.txt"), "x"),
        dir.write(QStringLiteral("Über uns.txt"), "x"),
    };
    for (const QString& path : paths)
        ExternalEditor::open(path);
    // open() doesn't wait for the editor, so the starts are counted until there is one for each
    // path.
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == paths.size(); }));
    QStringList got;
    for (const QStringList& args : tree.starts()) {
        EXPECT_EQ(args.size(), 1) << args.join(QLatin1Char('|')).toStdString();
        // value(0) yields an empty string for an empty list, so a start without arguments fails
        // the comparison and doesn't crash the test.
        got.append(args.value(0));
    }
    // The editors run side by side and may record themselves in any order, so both lists are
    // sorted before they are compared.
    got.sort();
    QStringList want = paths;
    want.sort();
    EXPECT_EQ(got, want);
    // A shell expanding the fourth name would have run touch and left this file in the working
    // directory.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    UserDefaults::shared().remove(QStringLiteral("externalEditor"));
}

TEST(ExternalEditor, AnEditorNotInstalledFallsBackToTheDefaultEditor)
{
    DesktopTree tree;
    // The entry is installed under the default editor's id, so reaching it shows that the fallback
    // goes by that id.
    const QString standIn = tree.addStandIn(defaultID);
    if (!runInFreshProcess(tree.environment()))
        return;

    // Without an id, appURL() answers with the default editor's entry.
    EXPECT_EQ(ExternalEditor::appURL(std::nullopt), standIn);
    // An id that matches no entry must not stop the file from opening: open() moves on to the
    // default editor.
    UserDefaults::shared().setValue(QStringLiteral("externalEditor"), QStringLiteral("not-installed.desktop"));
    TempDir dir;
    const QString file = dir.write(QStringLiteral("notes.txt"), "notes");
    ExternalEditor::open(file);
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == 1; }));
    EXPECT_EQ(tree.starts().value(0), QStringList {file});
    UserDefaults::shared().remove(QStringLiteral("externalEditor"));
}

TEST(ExternalEditor, WithoutAnyEditorTheFilesDefaultApplicationOpensIt)
{
    DesktopTree tree;
    // The id is neither the configured editor nor the default one, so this entry can be reached
    // just through the file's type.
    tree.addStandIn(QStringLiteral("text-viewer.desktop"));
    tree.setDefault(QStringLiteral("text/plain"), QStringLiteral("text-viewer.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    // Neither the requested id nor the default editor is installed, so there is no editor entry
    // and open() has to go by the default application for text/plain.
    EXPECT_EQ(ExternalEditor::appURL(QStringLiteral("not-installed.desktop")), std::nullopt);
    TempDir dir;
    const QString file = dir.write(QStringLiteral("notes.txt"), "notes");
    ExternalEditor::open(file);
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == 1; }));
    EXPECT_EQ(tree.starts().value(0), QStringList {file});
}

// Vim and the like say Terminal=true: they start in the desktop's terminal,
// the file still one argument of theirs.
TEST(ExternalEditor, AnAppThatRunsInATerminalStartsInTheDesktopsTerminal)
{
    DesktopTree tree;
    tree.addTerminal();
    // arg() replaces %1 with the program's path and leaves %f alone, because its place markers are
    // a percent sign and a digit. The launcher fills in %f later.
    tree.add(QStringLiteral("vim.desktop"),
        QStringLiteral("Name=Vim\nExec=%1 %f\nTerminal=true\nMimeType=text/plain;\n").arg(tree.standIn()));
    QProcessEnvironment env = tree.environment();
    // Narrows the program search to the tree, so the outcome depends on addTerminal() and not on a
    // terminal the machine happens to have.
    env.insert(QStringLiteral("PATH"), tree.programsOnly());
    if (!runInFreshProcess(env))
        return;

    QStringList listed;
    for (const EditorApplication& app : ExternalEditor::editors())
        listed.append(app.id);
    EXPECT_EQ(listed, QStringList {QStringLiteral("vim.desktop")});
    UserDefaults::shared().setValue(QStringLiteral("externalEditor"), QStringLiteral("vim.desktop"));
    TempDir dir;
    const QString file = dir.write(QStringLiteral("with  spaces.txt"), "x");
    // open() returns no value when the start worked and a message for the user when it didn't.
    EXPECT_EQ(ExternalEditor::open(file), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == 1; }));
    EXPECT_EQ(tree.starts().value(0), QStringList {file});
    // The terminal gets three separate arguments: -e, the program and the file. The path is never
    // joined into a command string, so its double space survives.
    EXPECT_EQ(tree.terminalArguments(), (QStringList {QStringLiteral("-e"), tree.standIn(), file}));
    UserDefaults::shared().remove(QStringLiteral("externalEditor"));
}

// Nothing starts, and the answer says why: no app takes the file's type, or
// the one that does needs a terminal the desktop lacks (and is offered nowhere).
TEST(ExternalEditor, WhenNothingCanStartTheAnswerSaysWhy)
{
    DesktopTree tree;
    tree.add(QStringLiteral("vim.desktop"),
        QStringLiteral("Name=Vim\nExec=%1 %f\nTerminal=true\nMimeType=text/plain;\n").arg(tree.standIn()));
    // Even as the default for plain text, the entry is left out of the list and refused by
    // lookup(), since without a terminal it can't start.
    tree.setDefault(QStringLiteral("text/plain"), QStringLiteral("vim.desktop"));
    QProcessEnvironment env = tree.environment();
    env.insert(QStringLiteral("PATH"), tree.programsOnly());
    if (!runInFreshProcess(env))
        return;

    EXPECT_TRUE(ExternalEditor::editors().isEmpty());
    EXPECT_EQ(ExternalEditor::lookup(QStringLiteral("vim.desktop")), std::nullopt);
    TempDir dir;
    // With no editor to use, open() reaches the type's default application, finds that it needs a
    // terminal and names it in the message.
    EXPECT_EQ(ExternalEditor::open(dir.write(QStringLiteral("notes.txt"), "notes")),
        QStringLiteral("Vim runs in a terminal, and no terminal is installed."));
    // The length is passed because the data begins with a zero byte; measured as a C string it
    // would be empty. No application is set for the resulting type, which gives the other message.
    EXPECT_EQ(ExternalEditor::open(dir.write(QStringLiteral("data.bin"), QByteArray("\0\1\2\3", 4))),
        QStringLiteral("No app is set to open files of this type."));
}

} // namespace
