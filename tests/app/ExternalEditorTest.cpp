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
    tree.add(QStringLiteral("writer.desktop"),
        QStringLiteral("Name=Writer.app\nName[de]=Schreiber.app\nExec=sh %f\nIcon=accessories-text-editor\n"));
    tree.add(QStringLiteral("bare.desktop"), QStringLiteral("Name=.app\nExec=sh %f\nIcon=/opt/bare.png\n"));
    tree.add(QStringLiteral("hidden.desktop"), QStringLiteral("Name=Hidden\nExec=sh %f\nHidden=true\n"));
    tree.add(QStringLiteral("no-try.desktop"), QStringLiteral("Name=No Try\nExec=sh %f\nTryExec=/nonexistent/ed\n"));
    tree.add(QStringLiteral("no-exec.desktop"), QStringLiteral("Name=No Exec\nExec=/nonexistent/ed %f\n"));
    tree.add(QStringLiteral("no-display.desktop"), QStringLiteral("Name=Quiet\nExec=sh %f\nNoDisplay=true\n"));
    QProcessEnvironment env = tree.environment();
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
    const Name names[] = {
        {std::nullopt, QStringLiteral("System default app")},
        {standIn, QStringLiteral("Stand-in Editor")},
        {tree.entry(QStringLiteral("writer.desktop")), QStringLiteral("Schreiber")},
        {tree.entry(QStringLiteral("bare.desktop")), QStringLiteral(".app")},
    };
    for (const Name& n : names)
        EXPECT_EQ(ExternalEditor::name(n.url), n.shown) << n.url.value_or(QStringLiteral("none")).toStdString();

    QStringList listed;
    for (const EditorApplication& app : ExternalEditor::applications())
        listed.append(app.id + QLatin1Char('=') + app.name + QLatin1Char('@') + app.icon);
    EXPECT_EQ(listed,
        QStringList({QStringLiteral("bare.desktop=.app@/opt/bare.png"),
            QStringLiteral("writer.desktop=Schreiber.app@accessories-text-editor"),
            QStringLiteral("stand-in.desktop=Stand-in Editor@")}));
}

TEST(ExternalEditor, StartsTheEditorWithThePathAsItsOnlyArgument)
{
    DesktopTree tree;
    tree.addStandIn(QStringLiteral("stand-in.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    UserDefaults::shared().setValue(QStringLiteral("externalEditor"), QStringLiteral("stand-in.desktop"));
    TempDir dir;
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
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == paths.size(); }));
    QStringList got;
    for (const QStringList& args : tree.starts()) {
        EXPECT_EQ(args.size(), 1) << args.join(QLatin1Char('|')).toStdString();
        got.append(args.value(0));
    }
    got.sort();
    QStringList want = paths;
    want.sort();
    EXPECT_EQ(got, want);
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    UserDefaults::shared().remove(QStringLiteral("externalEditor"));
}

TEST(ExternalEditor, AnEditorNotInstalledFallsBackToTheDefaultEditor)
{
    DesktopTree tree;
    const QString standIn = tree.addStandIn(defaultID);
    if (!runInFreshProcess(tree.environment()))
        return;

    EXPECT_EQ(ExternalEditor::appURL(std::nullopt), standIn);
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
    tree.addStandIn(QStringLiteral("text-viewer.desktop"));
    tree.setDefault(QStringLiteral("text/plain"), QStringLiteral("text-viewer.desktop"));
    if (!runInFreshProcess(tree.environment()))
        return;

    EXPECT_EQ(ExternalEditor::appURL(QStringLiteral("not-installed.desktop")), std::nullopt);
    TempDir dir;
    const QString file = dir.write(QStringLiteral("notes.txt"), "notes");
    ExternalEditor::open(file);
    ASSERT_TRUE(waitUntil([&] { return tree.starts().size() == 1; }));
    EXPECT_EQ(tree.starts().value(0), QStringList {file});
}

} // namespace
