/*
 * Checks the command line at two levels: the parser is called directly on lists of arguments, and
 * the built program is run as a child process to see what it prints, where, and with which exit
 * status. The child runs go through one helper that takes away the display variables and sets the
 * language, so output can be compared with fixed English or German texts. The help text is also
 * held against the variable names found in the README, so a variable described there can't be left
 * out of the help.
 */
#include "app/CommandLine.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(CommandLine, TellsOurOptionsQtsAndUnknownOnesApart)
{
    using Action = CommandLine::Action;
    // option is the argument the parser must hand back as the offender; it stays empty for an
    // action other than unknown.
    struct Case {
        QStringList arguments;
        Action action;
        QString option;
    };
    // The lists hold no program name, so the first element is already an argument. Rows with two
    // options fix the precedence: help wins over a version before it, and an unknown option wins
    // over help.
    const QList<Case> cases = {
        { {}, Action::run, {} },
        { { "--selftest" }, Action::run, {} },
        { { "--help" }, Action::help, {} },
        { { "-h" }, Action::help, {} },
        { { "--version" }, Action::version, {} },
        { { "--version", "--help" }, Action::help, {} },
        // Qt's own, with one dash or two, their values never read as options.
        { { "-platform", "offscreen", "--style=Fusion", "-reverse" }, Action::run, {} },
        { { "--display", "-x", "--selftest" }, Action::run, {} },
        // A value missing at the end is Qt's to miss; a flag takes none.
        { { "--selftest", "-platform" }, Action::run, {} },
        { { "-reverse=1" }, Action::unknown, "-reverse=1" },
        // Anything else is refused, also beside --help.
        { { "--bogus" }, Action::unknown, "--bogus" },
        { { "--help", "-q" }, Action::unknown, "-q" },
        { { "--selftest=1" }, Action::unknown, "--selftest=1" },
        { { "--platformx" }, Action::unknown, "--platformx" },
        // Not options: a plain word, and whatever follows "--".
        { { "file.txt", "--", "--bogus" }, Action::run, {} },
    };
    for (const Case& c : cases) {
        const CommandLine::Request request = CommandLine::read(c.arguments);
        EXPECT_EQ(request.action, c.action) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.option, c.option) << c.arguments.join(' ').toStdString();
    }
}

namespace {

// status stays -1 when the program didn't start, crashed or ran too long, so a comparison with 0
// or 2 fails then too.
struct Outcome {
    int status = -1;
    QString out;
    QString errors;
};

// The built program without any display to open, as in a text console.
Outcome runWithoutDisplay(const QStringList& arguments, const QString& language = QStringLiteral("en"))
{
    // LC_ALL and LC_MESSAGES have to go because they would take precedence over the LANG set
    // below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APP_STORE", "LC_ALL", "LC_MESSAGES" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANGUAGE"), language);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMORA_EXECUTABLE), arguments);
    Outcome outcome;
    // This is false after a minute and also when the program couldn't be started. The second wait
    // collects the killed child before its QProcess is destroyed.
    if (!program.waitForFinished(60'000)) {
        program.kill();
        program.waitForFinished();
        return outcome;
    }
    // The exit code means something after a normal exit only.
    outcome.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    outcome.out = QString::fromUtf8(program.readAllStandardOutput());
    outcome.errors = QString::fromUtf8(program.readAllStandardError());
    return outcome;
}

// The variables the README tells users to set.
QStringList readmeVariables()
{
    QFile readme(QStringLiteral(VELMORA_SOURCE_DIR "/README.md"));
    readme.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(readme.readAll());
    QStringList names;
    // The word boundary keeps MY_APP_X from matching at its APP_. A digit ends a name: APP_LOG2
    // would give APP_LOG.
    for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("\\bAPP_[A-Z_]+")).globalMatch(text))
        names.append(match.captured());
    names.removeDuplicates();
    return names;
}

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay)
{
    const Outcome help = runWithoutDisplay({ QStringLiteral("--help") });
    ASSERT_EQ(help.status, 0) << help.errors.toStdString();
    EXPECT_TRUE(help.errors.isEmpty()) << help.errors.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Velmora 1."))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: velmora [options]"))) << help.out.toStdString();
    const QStringList variables = readmeVariables();
    // An unreadable README gives no names, and the loop below would then check the two options
    // alone.
    ASSERT_GE(variables.size(), 10);
    for (const QString& name : variables + QStringList { QStringLiteral("--selftest"), QStringLiteral("--version") })
        EXPECT_TRUE(help.out.contains(name)) << name.toStdString() << " is missing from:\n" << help.out.toStdString();

    const Outcome version = runWithoutDisplay({ QStringLiteral("--version") });
    ASSERT_EQ(version.status, 0) << version.errors.toStdString();
    EXPECT_TRUE(version.errors.isEmpty()) << version.errors.toStdString();
    // Section 0 to 0 is the first line of the help without its newline, so --version must print
    // that line and nothing else.
    EXPECT_EQ(version.out, help.out.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n'));

    // In the interface language.
    const Outcome german = runWithoutDisplay({ QStringLiteral("-h") }, QStringLiteral("de"));
    // LANG is C.UTF-8 in this run too, so the German text comes from LANGUAGE.
    ASSERT_EQ(german.status, 0) << german.errors.toStdString();
    EXPECT_TRUE(german.out.contains(QStringLiteral("Aufruf: velmora [Optionen]"))) << german.out.toStdString();
    EXPECT_TRUE(german.out.contains(QStringLiteral("APP_SNAPSHOT")));
}

TEST(CommandLine, AnUnknownOptionPrintsTheUsageToStandardErrorAndExits2)
{
    // --selftest is valid by itself, so the refusal has to come from the second argument.
    const Outcome outcome = runWithoutDisplay({ QStringLiteral("--selftest"), QStringLiteral("--bogus") });
    EXPECT_EQ(outcome.status, 2) << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.errors.startsWith(QStringLiteral("velmora: unknown option --bogus\n"))) << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.errors.contains(QStringLiteral("Usage: velmora [options]"))) << outcome.errors.toStdString();
}
