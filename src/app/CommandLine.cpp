/*
 * Turns the arguments into one request (run, help, version or unknown option) and prints the reply
 * to it. read() declares Qt's options to the parser beside our own, so that they don't count as
 * unknown, and finds a rejected argument again as it was typed. answer() then writes help or
 * version to standard output, or the complaint and the usage to standard error, and returns the
 * exit status. usage() and versionLine() only build the text.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

// Qt's own options, written with one dash or two. These take the next
// argument as their value, or one after "=".
const QStringList qtValued { QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"), QStringLiteral("qwindowtitle"),
    QStringLiteral("title"), QStringLiteral("qwindowicon"), QStringLiteral("icon"), QStringLiteral("session"),
    QStringLiteral("display"), QStringLiteral("name"), QStringLiteral("style"), QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger") };
// These take no value: "-reverse=1" makes the parse fail without adding a name to the unknown
// options.
const QStringList qtFlags { QStringLiteral("reverse"), QStringLiteral("testability"), QStringLiteral("nograb"),
    QStringLiteral("dograb"), QStringLiteral("sync"), QStringLiteral("widgetcount") };

// Converts to the locale's encoding for the terminal and flushes, so the text is out before the
// program goes on or exits.
void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandLine::Request CommandLine::read(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Qt's own options take one dash as often as two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    // --selftest is declared only so that it isn't rejected; read() gives `run` for it.
    parser.addOptions({help, version, QCommandLineOption(QStringLiteral("selftest"))});
    // The value name makes the parser take the next argument as the value, whatever it looks like:
    // in "-title --help" the title is "--help" and no help is asked for.
    for (const QString& name : qtValued)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const QString& name : qtFlags)
        parser.addOption(QCommandLineOption(name));
    // The parser skips the first argument as the program's name, so one is put in front. parse()
    // only reports a mistake, where process() would end the program itself.
    if (!parser.parse(QStringList {QStringLiteral("velmora")} + arguments)) {
        // The parser names an unknown option without its dashes, and a value
        // given to a flag not at all: the argument as typed is found again.
        const QStringList unknown = parser.unknownOptionNames();
        for (const QString& argument : arguments) {
            // What follows "--" is positional to the parser, and so is a lone "-": neither can be
            // the rejected option.
            if (argument == QLatin1String("--"))
                break;
            if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
                continue;
            // The name without dashes or value, as the parser reports it: "--colour=red" and
            // "-colour" both give "colour".
            const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
            // With no unknown names, the mistake is a value given to an option that takes none:
            // "--help=1" is returned, "-style=fusion" is passed over. With unknown names, the
            // first argument bearing one of them is returned whole, value included.
            if (unknown.isEmpty() ? argument.contains(QLatin1Char('=')) && !qtValued.contains(name) : unknown.contains(name))
                return { Action::unknown, argument };
        }
        // A value missing at the end is Qt's to miss.
        return {};
    }
    if (parser.isSet(help))
        return { Action::help, {} };
    if (parser.isSet(version))
        return { Action::version, {} };
    return {};
}

// Has no line break at its end; usage() and answer() each add their own.
QString CommandLine::versionLine(const QString& version)
{
    return QStringLiteral("Velmora ") + version;
}

QString CommandLine::usage(const QString& version)
{
    const QString rows[][2] = {
        { QStringLiteral("--selftest"), tr("Run the self-test on the test store (APP_STORE), print one line per check and end with its result as the exit status") },
        { QStringLiteral("-h, --help"), tr("Show this help and quit") },
        { QStringLiteral("--version"), tr("Show the version and quit") },
    };
    const QString variables[][2] = {
        { QStringLiteral("APP_STORE=<file>"), tr("Use this test store, a file in /tmp, in place of the catalogue; passwords stay in memory") },
        { QStringLiteral("APP_SEED=1"), tr("Fill the test store with the demo sites, folders and tags") },
        { QStringLiteral("APP_SNAPSHOT=<folder>"), tr("Screenshot mode (with a test store, best under Xvfb): a PNG and a layout file per page in light and dark, then quit") },
        { QStringLiteral("APP_SNAPSHOT_PAGES=main,queue,…"), tr("Only these pages of the screenshot mode") },
        { QStringLiteral("APP_GRID=1"), tr("Show the design grid over the window") },
        { QStringLiteral("APP_LIVE_SFTP=host:port:user:/path/to/key"), tr("With --selftest: live checks against this SFTP server") },
        { QStringLiteral("APP_LIVE_FINGERPRINTS=\"SHA256:… …\""), tr("The SFTP server’s host key fingerprints, separated by spaces") },
        { QStringLiteral("APP_LIVE_WRONG_KEY=/path/to/key"), tr("A key the SFTP server refuses") },
        { QStringLiteral("APP_LIVE_FTP, APP_LIVE_FTPS,\nAPP_LIVE_FTPS_IMPLICIT, APP_LIVE_WEBDAV,\nAPP_LIVE_WEBDAVS=host:port:user:password[:path]"),
            tr("With --selftest: live checks against these servers") },
        { QStringLiteral("APP_LIVE_FTPS_CERT=AB:CD:…"), tr("The SHA-256 fingerprint the FTPS server’s certificate must have (likewise APP_LIVE_FTPS_IMPLICIT_CERT and APP_LIVE_WEBDAVS_CERT)") },
    };
    QString text = versionLine(version) + QLatin1Char('\n') + tr("Usage: velmora [options]") + QStringLiteral("\n\n")
        + tr("Options:") + QLatin1Char('\n');
    // Puts the name two columns in and its meaning six columns in on the next line. It appends to
    // `text`, so the order of the calls is the order on screen.
    auto add = [&text](const QString& name, const QString& meaning) {
        text += QStringLiteral("  ") + name + QLatin1Char('\n') + QStringLiteral("      ") + meaning + QLatin1Char('\n');
    };
    for (const auto& row : rows)
        add(row[0], row[1]);
    text += QLatin1Char('\n') + tr("Environment variables:") + QLatin1Char('\n');
    // A name may span several lines, as the FTP and WebDAV one does; add() indents just the first,
    // so the same two spaces are put after each line break.
    for (const auto& row : variables)
        add(QString(row[0]).replace(QLatin1Char('\n'), QStringLiteral("\n  ")), row[1]);
    text += QLatin1Char('\n') + tr("Qt’s own options (-platform, -style, …) are passed on to Qt.") + QLatin1Char('\n');
    return text;
}

int CommandLine::answer(const Request& request, const QString& version)
{
    switch (request.action) {
    case Action::help:
        print(stdout, usage(version));
        return 0;
    case Action::version:
        print(stdout, versionLine(version) + QLatin1Char('\n'));
        return 0;
    case Action::unknown:
        // The usage is joined on after arg() has run, so the typed option can't disturb it and a
        // "%" in it stays as it is.
        print(stderr, tr("velmora: unknown option %1").arg(request.option) + QStringLiteral("\n\n") + usage(version));
        return 2;
    case Action::run:
        break;
    }
    return 0;
}
