#pragma once

// Private XDG data and config folders with desktop entries, for the tests of
// the editor launcher, and a stand-in editor: a script that saves its file in
// the style STAND_IN_SAVE names ("in-place", "rename-over", "rename-away"),
// writing STAND_IN_TEXT, then records its arguments, one file per start.

#include "support/FreshProcess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

class DesktopTree {
public:
    // In the parent a new tree; in a fresh process the parent's.
    DesktopTree()
    {
        if (isFreshProcess()) {
            m_root = qEnvironmentVariable("VELMORA_DESKTOP_TREE");
        } else {
            m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-desktop-XXXXXX"));
            m_root = m_dir->path();
        }
        QDir().mkpath(applications());
        QDir().mkpath(config());
        QDir().mkpath(records());
        QDir().mkpath(m_root + QStringLiteral("/bin"));
        // The MIME database, for the file's default application.
        QFile::link(QStringLiteral("/usr/share/mime"), m_root + QStringLiteral("/share/mime"));
        write(standIn(), QStringLiteral(R"(#!/bin/sh
file="$1"
case "$STAND_IN_SAVE" in
in-place) printf '%s' "$STAND_IN_TEXT" > "$file" ;;
rename-over) printf '%s' "$STAND_IN_TEXT" > "$file.new" && mv -f "$file.new" "$file" ;;
rename-away) mv -f "$file" "$file~" && printf '%s' "$STAND_IN_TEXT" > "$file" ;;
esac
printf '%s\0' "$@" > "$STAND_IN_RECORDS/.$$" && mv "$STAND_IN_RECORDS/.$$" "$STAND_IN_RECORDS/$$"
)"));
        QFile::setPermissions(standIn(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString root() const { return m_root; }
    QString applications() const { return m_root + QStringLiteral("/share/applications"); }
    QString config() const { return m_root + QStringLiteral("/etc"); }
    QString records() const { return m_root + QStringLiteral("/records"); }
    QString standIn() const { return m_root + QStringLiteral("/bin/stand-in-editor"); }
    QString entry(const QString& id) const { return applications() + QLatin1Char('/') + id; }

    // A desktop entry; `lines` follow the group header.
    QString add(const QString& id, const QString& lines) const
    {
        write(entry(id), QStringLiteral("[Desktop Entry]\nType=Application\n") + lines);
        return entry(id);
    }
    // An entry that runs the stand-in editor.
    QString addStandIn(const QString& id, const QString& name = QStringLiteral("Stand-in Editor")) const
    {
        return add(id, QStringLiteral("Name=%1\nExec=%2 %f\nMimeType=text/plain;\n").arg(name, standIn()));
    }
    // The desktop's terminal, x-terminal-emulator: records its arguments, then
    // runs the command that follows its -e.
    void addTerminal() const
    {
        write(m_root + QStringLiteral("/bin/x-terminal-emulator"), QStringLiteral(R"(#!/bin/sh
printf '%s\0' "$@" > "$STAND_IN_RECORDS/../terminal"
shift
exec "$@"
)"));
        QFile::setPermissions(m_root + QStringLiteral("/bin/x-terminal-emulator"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The arguments the terminal was started with; empty when it was not.
    QStringList terminalArguments() const
    {
        QFile f(m_root + QStringLiteral("/terminal"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList args;
        for (const QByteArray& arg : f.readAll().split('\0'))
            args.append(QString::fromUtf8(arg));
        args.removeLast();
        return args;
    }
    // A PATH of the tree's programs and the one tool the stand-in needs, so
    // that no terminal of the machine's is found.
    QString programsOnly() const
    {
        QDir().mkpath(m_root + QStringLiteral("/tools"));
        QFile::link(QStringLiteral("/bin/mv"), m_root + QStringLiteral("/tools/mv"));
        return m_root + QStringLiteral("/bin:") + m_root + QStringLiteral("/tools");
    }

    void setDefault(const QString& mimeType, const QString& id) const
    {
        write(config() + QStringLiteral("/mimeapps.list"),
            QStringLiteral("[Default Applications]\n%1=%2\n").arg(mimeType, id));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_DESKTOP_TREE"), m_root);
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_root + QStringLiteral("/share"));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), config());
        env.insert(QStringLiteral("STAND_IN_RECORDS"), records());
        return env;
    }

    // The arguments of each start of the stand-in, in no particular order.
    QList<QStringList> starts() const
    {
        QList<QStringList> all;
        const QStringList names = QDir(records()).entryList(QDir::Files);
        for (const QString& name : names) {
            QFile f(records() + QLatin1Char('/') + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QStringList args;
            for (const QByteArray& arg : f.readAll().split('\0'))
                args.append(QString::fromUtf8(arg));
            args.removeLast();
            all.append(args);
        }
        return all;
    }
    void forgetStarts() const
    {
        for (const QString& name : QDir(records()).entryList(QDir::Files))
            QFile::remove(records() + QLatin1Char('/') + name);
    }

private:
    static void write(const QString& path, const QString& text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text.toUtf8());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};
