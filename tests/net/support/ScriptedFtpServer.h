#pragma once

// A small FTP server on 127.0.0.1 for replies a real server will not give: it
// serves the files and listings a test sets, keeps what is uploaded, and
// answers chosen commands with chosen replies. Passive and active mode on
// loopback, no TLS.
// Thread-safe: each control connection is served by a thread of its own.

#include <QByteArray>
#include <QList>
#include <QMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ScriptedFtpServer {
public:
    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int port() const { return m_port; }

    // A file at an absolute path: RETR sends it, SIZE measures it, MDTM dates
    // it (2024-01-01 12:00 UTC, or when it was stored), STAT lists it, STOR
    // and APPE write it, DELE removes it. CWD refuses a file and whatever a folder's
    // MLSD listing names as anything but a folder.
    void setFile(const QByteArray& path, const QByteArray& data);
    QByteArray file(const QByteArray& path) const;
    // What MLSD and LIST send for a folder, byte for byte; a folder without
    // them refuses MLSD and answers LIST with nothing.
    void setListing(const QByteArray& folder, const QByteArray& mlsd, const QByteArray& list = {});
    // What follows a listing's data instead of its 226: a reply line, or
    // with nothing the control connection closes, as by a server that died.
    void endListingsWith(const QByteArray& line);
    // MLSD of a folder without a listing set lists the files it holds then,
    // with their sizes.
    void listStoredFiles(bool list);
    // The reply line for every command that starts with `prefix` ("SIZE "),
    // instead of the usual one.
    void setReply(const QByteArray& prefix, const QByteArray& reply);
    // The line a RETR opens with, instead of one without a size; "{size}"
    // in it stands for the bytes the RETR sends.
    void setOpeningReply(const QByteArray& line);
    // Command lines received so far, without their line ends.
    QList<QByteArray> commands() const;
    // While held, a STOR or APPE reads nothing of its data connection. A
    // client that hangs up its control connection before its data was read
    // loses the upload, as with a server whose session ends with its client:
    // the file stays as it was and no reply follows.
    void holdUploads(bool hold);
    // What FEAT lists, one feature a line ("SIZE", "MLST size*;"); without
    // any, FEAT is refused.
    void setFeatures(const QList<QByteArray>& features);
    // MDTM with a time before the path ("MDTM 20240101120000 /f") sets the
    // file's time, as vsftpd does; otherwise the line names a file.
    void takeTimes(bool take);
    // Keeps only the first `bytes` of each later upload: the data connection
    // is closed from the server's side there, the rest is read and dropped,
    // and the upload still ends with 226.
    void endUploadsAfter(qint64 bytes);
    // While held, a transfer's data goes out or in whole but its final reply
    // waits; a client that hangs up meanwhile ends its session.
    void holdFinalReplies(bool hold);
    // Final replies held back so far.
    int heldReplies() const { return m_heldReplies; }
    // Control connections accepted so far.
    int connections() const;
    // A RETR sends this many bytes of the file, then nothing more until the
    // count is lifted (-1) or the client hangs up.
    void stallDownloadsAfter(qint64 bytes);
    // Downloads that sent their bytes up to the stall so far.
    int stalledDownloads() const { return m_stalledDownloads; }
    // Data connections (downloads and listings) send this many bytes, then
    // one byte every `every` until the data ends or the client hangs up
    // (-1: at once, as usual).
    void dripDataAfter(qint64 bytes, std::chrono::milliseconds every = std::chrono::milliseconds(100))
    {
        m_dripEvery = every.count();
        m_dripAfter = bytes;
    }
    // QUIT gets no reply: the session waits for the client to hang up, or
    // until this is lifted.
    void ignoreQuit(bool ignore);
    // While held, a PASS waits for its reply until this is lifted or the
    // client hangs up: a server slow to log new connections in.
    void holdLogins(bool hold);
    // A RETR of this path sends nothing until it is lifted ("") or the client
    // hangs up.
    void stallDownloadOf(const QByteArray& path);
    // A connection beyond this many open at once is greeted with a 421 and
    // closed, as servers that limit connections per client do (-1: no limit).
    void limitConnections(int most) { m_mostOpen = most; }
    // Connections refused so.
    int refusedConnections() const { return m_refused; }
    // Every control connection open now says "421 Timeout." and closes once
    // it is idle, as servers with an idle limit do.
    void closeIdleConnections() { ++m_idleGeneration; }
    // The same, where the idle limit runs out just as the client's next
    // command arrives: that command is answered with the 421.
    void closeAtNextCommand() { ++m_lateGeneration; }
    int openConnections() const { return m_open; }
    // An MLSD or LIST waits until `count` of them wait at once, then they all
    // go on. One that has waited 10 s goes on anyway, counted as alone: a
    // client that lists one folder after the other.
    void listTogether(int count) { m_listTogether = count; }
    int listedAlone() const { return m_listedAlone; }
    // The final replies of the next `count` transfers wait until the
    // client's next command has come, as vsftpd's wait for the client's end
    // of the data connection makes both come together. One that has waited
    // 10 s goes anyway, counted as alone: a client that waits for each reply
    // before its next command.
    void finalRepliesAwaitNextCommand(int count) { m_awaitNextCommand = count; }
    int finalRepliesAlone() const { return m_finalRepliesAlone; }
    // A command that came before the final reply of the transfer ahead of it
    // went out is refused: after that reply ("503", as by a server that
    // drops what came while it transferred), or before it ("450 … data
    // transfer in progress", as by one that reads commands meanwhile). Or it
    // is answered before that reply, as the moment before the end has it
    // (a SIZE says 0).
    enum class Early { taken, refusedAfter, refusedBefore, answeredBefore };
    void refuseCommandsAhead(Early early) { m_refuseAhead = early; }
    int refusedAhead() const { return m_refusedAhead; }

private:
    struct Session;
    void accept();
    void serve(int control);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_holdUploads {false};
    std::atomic<qint64> m_uploadLimit {-1};
    std::atomic<bool> m_holdFinalReplies {false};
    std::atomic<int> m_heldReplies {0};
    std::atomic<qint64> m_stallDownloads {-1};
    std::atomic<int> m_stalledDownloads {0};
    std::atomic<qint64> m_dripAfter {-1};
    std::atomic<qint64> m_dripEvery {100};
    std::atomic<bool> m_listStoredFiles {false};
    std::atomic<bool> m_ignoreQuit {false};
    std::atomic<bool> m_holdLogins {false};
    std::atomic<int> m_mostOpen {-1};
    std::atomic<int> m_open {0};
    std::atomic<int> m_refused {0};
    std::atomic<bool> m_takeTimes {false};
    std::atomic<int> m_idleGeneration {0};
    std::atomic<int> m_lateGeneration {0};
    QByteArray m_stalledPath;
    std::atomic<int> m_listTogether {0};
    std::atomic<int> m_listedAlone {0};
    std::atomic<int> m_awaitNextCommand {0};
    std::atomic<int> m_finalRepliesAlone {0};
    std::atomic<Early> m_refuseAhead {Early::taken};
    std::atomic<int> m_refusedAhead {0};
    // Under m_mutex: listings waiting for the others, and how many groups went on.
    int m_listingsWaiting = 0;
    int m_listingGroups = 0;
    mutable std::mutex m_mutex;
    QMap<QByteArray, QByteArray> m_files;
    // Seconds since 1970, UTC.
    QMap<QByteArray, qint64> m_times;
    QMap<QByteArray, std::pair<QByteArray, QByteArray>> m_listings;
    QList<std::pair<QByteArray, QByteArray>> m_replies;
    QList<QByteArray> m_commands;
    QByteArray m_opening;
    std::optional<QByteArray> m_listingEnd;
    QList<QByteArray> m_features;
    std::vector<std::thread> m_sessions;
    std::thread m_acceptor;
};
