#pragma once

#include "kit/FileSystem.h"
#include "kit/FileSystemError.h"
#include "kit/ServerTimes.h"
#include "kit/ServerWrites.h"
#include "kit/ServerZone.h"
#include "net/CurlTransfer.h"
#include "net/EarlySocket.h"
#include "net/FTPControl.h"
#include "net/RequestFailure.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class UploadSource;

// The file system of an FTP or FTPS site, over libcurl; uploads and runs of
// files over plain FTP speak on libcurl's logged-in control connections
// directly (FTPControl), so commands can go before the replies ahead. Blocking and
// thread-safe: each call takes an easy handle from a pool (so a handle keeps its
// logged-in control connection for the next call) and concurrent calls use
// handles of their own, within the site's connection budget: a new connection
// the server refuses because it limits connections per client shrinks the
// budget, and the call waits for a connection that works. A refused request
// throws RequestFailure with libcurl's code; a stop ends a call with
// CancellationError.
class FTPFileSystem final : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(FTPFileSystem)
public:
    enum class Security {
        none,
        explicitTLS, // AUTH TLS on the control connection; "ftp" URLs
        implicitTLS, // TLS from the first byte; "ftps" URLs
    };

    struct Options {
        QString host; // an IPv6 address without brackets
        int port = 21;
        QString user;
        QString password;
        Security security = Security::none;
        bool passive = true;
        // FTPS: "sha256//" + base64 SHA-256 of the certificate's public key. With a
        // pin, chain and host-name checks are off and the pin takes their place.
        std::optional<QString> pinnedKey;
        // A request that moves no byte for this long ends as timed out.
        std::chrono::milliseconds noProgressLimit = RemoteFileSystem::defaultNoProgressLimit;
        // A connection begun ahead; the first control connection starts on it.
        std::shared_ptr<EarlySocket> earlySocket;
        // The waits before the only connection is asked again (refusedAloneWaits).
        std::vector<std::chrono::milliseconds> pausesWhenRefusedAlone {
            FTPFileSystem::refusedAloneWaits.begin(), FTPFileSystem::refusedAloneWaits.end()};
        // Where MDTM's answers are kept, also those of earlier connections;
        // the connection's own when none is given.
        std::shared_ptr<ServerTimes> times;
    };

    explicit FTPFileSystem(Options options);
    ~FTPFileSystem() override;

    const Options& options() const { return m_options; }

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // One listing with the given command ("MLSD", "LIST -a" or "LIST"), no fallback.
    QList<FileEntry> list(const QString& path, const QString& command, std::stop_token stop = {});
    // Each listing costs a data connection and several round trips of its
    // own, so a level's folders are listed a few at once, each on a
    // connection of its own.
    QList<QList<FileEntry>> listEach(const QStringList& paths, std::stop_token stop = {}) override;
    static constexpr int listingsAtOnce = 4;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    // MLST where FEAT lists it; the parent's listing for a folder, and
    // where MLST cannot tell.
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {}) override;
    bool looksAtOneItem(std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;

    // The folder the server puts the user in after login; the login check.
    QString homeDirectory(std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    // Plain FTP in passive mode: file after file on one control connection,
    // each next data connection asked for the moment the one before ends, so
    // that its answer comes with the file's final reply, a round trip a file
    // sooner than libcurl's one command at a time. False otherwise.
    bool downloadWhole(const QList<WholeDownload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    // File after file on one connection (over plain FTP in passive mode
    // spoken on directly, each file's data right behind its STOR and the next
    // passive command right behind the data). Where a folder gets many of
    // them, one listing of it afterwards checks what the server holds of
    // each, where a SIZE after each costs a round trip a file.
    bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    // Files a folder gets in one call before their folder's listing checks them.
    static constexpr qsizetype filesCheckedByListing = 8;
    // How long after a stop the files that arrived whole may still be checked.
    static constexpr std::chrono::milliseconds checkAfterStopLimit {800};
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    // MFMT where FEAT lists it, else MDTM with the time before the path where
    // FEAT lists MDTM and the server takes that form, in the zone MDTM
    // answers in (found out first, in the file's folder, where not known).
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {}) override;
    // The commands of many files in one request, up to a hundred.
    void setModificationTimes(const QList<Dated>& files, std::stop_token stop = {}) override;
    bool setsTimesOneByOne() const override { return true; }
    // MDTM, a batch of files a request; nothing while the zone MDTM answers
    // in is not known (MLST of one of them tells it where the server has MLST).
    // An answer is kept for the file as listed, once asked after its listed
    // minute or day was over, until the listing changes or Velmora writes it.
    QHash<QString, QDateTime> modificationTimes(const QList<FileEntry>& files, std::stop_token stop = {}) override;
    // Servers may list and answer MDTM in their local time (vsftpd's
    // use_localtime, ProFTPD without TimesGMT); MLSD and MLST are UTC. Where
    // the server lists with LIST and its zone is not known, the zone comes
    // from what the server says of a file: here a file of `folder` whose LIST
    // line and MDTM MLST places, where the server has MLST; anywhere, a file
    // Velmora uploaded, whose listing and MDTM show the moment of its write
    // or the time it was given. Nothing is written to find it out.
    bool findTimeZone(const QString& folder, std::stop_token stop = {}) override;
    // Kept with MDTM's answers, for the connections after this one, in UTC
    // from the moment the zone is known.
    void keptOwnTime(const FileEntry& listed, const FileEntry& copy) override;
    // The zones found out so far (seconds east of UTC).
    std::optional<int> listingZone() const { return m_listZone.offset(); }
    std::optional<int> answerZone() const { return m_answerZone.offset(); }
    // Empties the pool of idle handles, which ends their connections.
    void close() override;

    // The listing command that last worked, once one has.
    std::optional<QString> listCommand() const;
    // Whether the server's FEAT lists `feature` ("SIZE", "MLST"); asked once.
    // Nothing when the server refused FEAT.
    std::optional<bool> offers(const QString& feature, const std::stop_token& stop = {});
    // The features of a FEAT reply among the replies, upper-cased, without
    // their parameters; nothing when there is no such reply.
    static std::optional<QStringList> features(const QStringList& replies);
    qsizetype idleHandles() const;
    // The most connections at once, once the server refused one for its limit.
    std::optional<int> connectionBudget() const { return m_pool.budget(); }

    // Request URL of a path: root-relative ("/%2F…"), folders end in "/".
    static QString url(const Options& options, const QString& path, bool folder);
    // The failure of a request, thrown: a RequestFailure with a fixed text
    // for some codes, else the newest negative server reply, else a
    // ConnectionFailure (libcurl's detail only where no sentence fits).
    [[noreturn]] static void fail(const Options& options, quint32 code, const QStringList& replies,
        const QString& errorDetail);
    // The sentence of that failure.
    static QString readable(const Options& options, quint32 code, const QStringList& replies,
        const QString& errorDetail);
    // Throws the sentence for settings this libcurl cannot serve (active mode
    // over TLS before libcurl 8), before anything is sent.
    static void checkSupported(const Options& options);
    // SITE CHMOD digits: the low twelve bits in octal, at least three digits.
    static QString modeText(quint32 mode);
    // A server that limits connections per client may still count one that
    // just ended (ours, or the certificate check's): when it refuses the only
    // connection, it is asked again after each of these waits before the
    // refusal stands.
    static constexpr std::array<std::chrono::milliseconds, 3> refusedAloneWaits {
        std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    // The refusal's sentence, with the server's words.
    static QString limitsConnections(const QString& host, const QString& words);

private:
    // One request with the site's options; returns the server's replies.
    // Without a URL, only the commands go out: no folder is entered first.
    // Throws RequestFailure with the sentence for a failure.
    QStringList perform(CurlTransfer& transfer, const QString& url, const QStringList& quote = {},
        const QStringList& prequote = {});
    QStringList command(const QStringList& commands, const std::stop_token& stop);
    // The same; the final reply line to each command, in their order (empty
    // where none came), for commands whose replies do not name their subject.
    QStringList answers(const QStringList& commands, const std::stop_token& stop);
    // Logs in a new handle of the pool ahead of any request and gives it back.
    void openAhead(std::unique_ptr<CurlHandle> handle, std::stop_token stop);
    // Runs body(transfer) on a transfer of the pool, again on another
    // connection when the server refused the new one because it limits
    // connections.
    template <typename Body>
    auto attempt(const std::stop_token& stop, Body body);
    // Whether the server refused the request's new connection because it
    // limits connections per client: a 421 before the login completed, or a
    // refused login once a login worked.
    bool refusesConnection(CurlTransfer& transfer, const QStringList& replies) const;
    // The path's entry in its folder's listing, a link as a link.
    std::optional<FileEntry> listed(const QString& path, std::stop_token stop);
    // What SIZE answers, when it is a plain size.
    std::optional<qint64> size(const QString& path, const std::stop_token& stop);
    // Up to length bytes of the file from offset; nothing when they cannot be read.
    QByteArray sample(const QString& path, qint64 offset, qint64 length, const std::stop_token& stop);
    // Runs body(control, inDoubt) on a control connection of the pool spoken
    // on directly (speakDirectly). Where the body leaves it with replies not
    // all read or a data connection open (inDoubt, until the body clears it
    // or returns), the connection is dropped.
    template <typename Body>
    void directly(const std::stop_token& stop, bool beyondAscii, Body body);
    // Plain FTP in passive mode, whose control connection can be spoken on
    // past libcurl (FTPControl): nothing can be read past it on a TLS one,
    // and in active mode the server connects back.
    bool speaksDirectly() const { return m_options.security == Security::none && m_options.passive; }
    // The transfer's control connection spoken on directly, logged in first
    // where it has none, in binary mode, with the first passive command sent.
    std::unique_ptr<FTPControl> speakDirectly(CurlTransfer& transfer, bool beyondAscii, const std::stop_token& stop);
    QByteArray passiveCommand() const { return m_noEPSV ? QByteArrayLiteral("PASV") : QByteArrayLiteral("EPSV"); }
    // The positive reply to the passive command sent last: sent again where
    // it was refused for coming early (then never sent early again), PASV
    // where EPSV was refused.
    FTPControl::Reply passiveReply(FTPControl& control, bool sentAhead, std::atomic<bool>& noSendingAhead);
    // Reads a transfer's final reply; a negative one fails with `failure`
    // (libcurl's code) once nothing sent ahead is pending. A server that
    // reads commands while it transfers may refuse the passive command sent
    // ahead before it ("450 EPSV: data transfer in progress"): the reply after
    // tells, and then nothing is sent early again and nothing is pending
    // (sentAhead false).
    void finalReply(
        FTPControl& control, bool& sentAhead, std::atomic<bool>& noSendingAhead, quint32 failure, bool& inDoubt);
    int connectPassive(FTPControl& control, const FTPControl::Reply& offer);
    // Files [from, to) of an upload on one control connection spoken on
    // directly, each next data connection asked for right behind the data
    // ahead; a file `byListing` goes to `unchecked` with its size, the
    // others are checked by SIZE and end.
    void sendDirectly(const QList<WholeUpload>& files, qsizetype from, qsizetype to,
        const std::function<bool(qsizetype)>& byListing, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, const std::stop_token& stop,
        const std::function<void(qsizetype, qint64)>& unchecked);
    // The opening and final replies of an upload whose data went (`whole`:
    // all of it), a command sent ahead read as finalReply() does: fails with
    // the server's words, or as a broken connection where not all went.
    void uploadReplies(FTPControl& control, const std::optional<FTPControl::Reply>& early, bool whole,
        bool& sentAhead, bool& inDoubt);
    // The command that checks what the server holds of an upload: SIZE, also
    // before the features are known, as nearly every server has it; else
    // MLST where offered; nothing where neither can say.
    QByteArray checkCommand(const QString& path, const std::stop_token& stop);
    // Without `check`, the caller checks what the server holds afterwards.
    void send(UploadSource& source, const QString& remotePath, const std::stop_token& stop, bool check = true);
    // The same on a control connection spoken on directly: the data goes
    // right behind the command, the SIZE that checks it right behind the
    // data. A stop ends the data connection in order, as send()'s does.
    void sendDirectly(UploadSource& source, const QString& remotePath, const std::stop_token& stop, bool check);
    // The size of the file as the server holds it (SIZE, else MLST where
    // offered); nothing where it cannot say.
    std::optional<qint64> heldSize(const QString& path, const std::stop_token& stop);
    void rememberFeatures(const QStringList& replies);
    // The command that gives a file its time, and the time as the server
    // reads it; nothing where the server takes none.
    struct TimeCommand {
        QString line;
        // MFMT, which answers whether it took the time.
        bool standard = false;
        QDateTime face;
    };
    std::optional<TimeCommand> timeCommand(const QString& path, const QDateTime& time, const std::stop_token& stop);
    // Whether listings come from LIST, whose times are in the server's zone.
    bool listsByLIST(const std::stop_token& stop);
    // A listed time in UTC, where its zone is known by now.
    std::optional<QDateTime> placed(const FileEntry& entry) const;
    void remember(const FileEntry& file, const QDateTime& exact, const QDateTime& askedAt);
    void forgetAnswer(const QString& path);
    // MDTM's zone from MLST of the same file, where the server has MLST; with
    // its `listed` entry, the listing's zone too.
    void learnAnswerZone(const QString& path, const std::stop_token& stop, const FileEntry* listed = nullptr);
    // MDTM's zone from a file of our own writing.
    void learnAnswerZoneFromWrite(const QString& path, const std::stop_token& stop);
    // MDTM's zone from a file whose listed time is known in UTC.
    void learnAnswerZoneFromListing(const FileEntry& file, const std::stop_token& stop);
    // An upload that began at `earliest` arrived whole just now.
    void rememberWrite(const QString& path, qint64 size, const QDateTime& earliest);

    const Options m_options;
    CurlPool m_pool;
    mutable std::mutex m_listCommandMutex;
    std::optional<QString> m_listCommand;
    mutable std::mutex m_homeMutex;
    std::optional<QString> m_home;
    std::mutex m_featuresMutex;
    bool m_featuresAsked = false;
    std::optional<QStringList> m_features;
    std::atomic<bool> m_loggedIn {false};
    // The server ended an FTPS data connection whose TLS handshake began
    // before it answered the transfer command: from then on the handshake
    // waits for that answer (CurlHandle::holdDataConnections).
    std::atomic<bool> m_handshakeAfterReply {false};
    // The server refused EPSV: PASV from then on.
    std::atomic<bool> m_noEPSV {false};
    // The server refused a command sent before the reply ahead of it came,
    // in a download or an upload (where a server that reads commands while
    // it transfers is still reading the data).
    std::atomic<bool> m_noSendingAheadOfDownloads {false};
    std::atomic<bool> m_noSendingAheadOfUploads {false};
    // LIST lines (and STAT's), and MDTM answers.
    ServerZone m_listZone;
    ServerZone m_answerZone;
    std::mutex m_zoneMutex;
    std::condition_variable_any m_zoneLooked;
    bool m_zoneLooking = false;
    // Folders the zone was looked for in, so each is asked once.
    QSet<QString> m_zoneTried;
    // What this connection's uploads wrote, until the zones are known.
    ServerWrites m_writes;
    // MDTM's answers, by path, for the file as it was listed then (UTC).
    const std::shared_ptr<ServerTimes> m_answered;
};
