#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The program's command line, read before the application object exists, so
// that --help and --version answer without a display.
class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
public:
    enum class Action { run, help, version, unknown };

    struct Request {
        Action action = Action::run;
        // The first option that is neither ours nor Qt's, for `unknown`.
        QString option;
    };

    // `arguments` without the program's name. An unknown option wins over
    // --help, and --help over --version; Qt's own options (-platform, -style,
    // …) are left to Qt.
    static Request read(const QStringList& arguments);

    // The usage: the options, then the environment variables of the test
    // store, the demo data, the screenshot mode, the design grid and the live
    // tests. Translated.
    static QString usage(const QString& version);
    static QString versionLine(const QString& version);

    // Prints what the request asks for and gives the exit status: 0 for help
    // and version (on standard output), 2 for an unknown option (the usage on
    // standard error). Not for `run`.
    static int answer(const Request& request, const QString& version);
};
