#pragma once

#include "kit/ListingParser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The SCP file system's folder listings: the sh script that lists folders,
// and the reader of what it prints, which splits it into folders as the
// bytes arrive, so a tree's listing costs memory per folder.
//
// Where the server's ls is GNU's, one ls lists every folder (or a tree, with
// -R), each under its path in quotes, every name quoted with C escapes. Other
// ls programs (BusyBox's) write a byte they will not show as "?" and quote
// nothing, so a name with a line feed, a tab or any non-ASCII byte cannot be
// read back from them: each folder then comes with the names the shell
// itself sees in it, NUL-separated, beside its plain listing, and each
// listed line is paired with the name it stands for, or the folder is
// reported as not listed exactly.
namespace SCPListing {

// Lists the folders (each path ending in "/"), or with `recursive` the tree
// below the one folder given (GNU ls only; another ls lists nothing).
QString script(const QStringList& folders, bool recursive = false);

// The plain listing's items given the names the shell sees in the folder:
// each item named by the name its line stands for, or nothing when the lines
// and the names do not pair up one to one.
std::optional<QList<RawListingItem>> exactItems(QByteArrayView listing, const QList<QByteArray>& names,
    const QDateTime& now);

class Reader {
public:
    // One folder's listing: the path as the script named it or GNU ls wrote
    // it ("" for the lone folder GNU ls writes no path for), and its items;
    // nothing when ls failed there (its error is on standard error) or, with
    // `inexact`, when its lines and the names did not pair up.
    struct Folder {
        QString path;
        std::optional<QList<RawListingItem>> items;
        bool inexact = false;
    };
    using Each = std::function<void(Folder)>;

    Reader(QDateTime now, Each each);
    // False once the output is not as the script writes it.
    bool add(QByteArrayView bytes);
    // Whether a line or a name ran past longestLine: the output is then not
    // read on (add() is false).
    bool overlong() const { return m_state == State::overlong; }
    // Far beyond a line of a name and a link's target as long as any file
    // system allows, each written with C escapes.
    static constexpr qsizetype longestLine = 64 * 1024;
    // Whether the output reached the script's end, every folder's listing whole.
    bool ended() const;
    // Whether it ended; for GNU ls, also that it exited with status 0.
    bool finish();
    // Whether the server's ls was GNU's (known once output came).
    bool gnu() const { return m_wasGnu; }

private:
    enum class State { tag, gnuText, gnuStatus, path, names, listing, status, done, broken, overlong };

    void gnuLine(QByteArrayView line);
    void emitSection();
    bool field(QByteArrayView& bytes, QByteArray& into);

    QDateTime m_now;
    Each m_each;
    State m_state = State::tag;
    bool m_wasGnu = false;
    std::optional<int> m_gnuStatus;
    QByteArray m_field;
    // The length of the field's line so far.
    qsizetype m_fieldLine = 0;
    // GNU: the line begun, and the folder whose lines are coming.
    QByteArray m_line;
    QString m_sectionPath;
    QByteArray m_section;
    bool m_sectionBegun = false;
    // Another ls: the folder whose frame is coming.
    QString m_framePath;
    QList<QByteArray> m_names;
    QByteArray m_listing;
};

}
