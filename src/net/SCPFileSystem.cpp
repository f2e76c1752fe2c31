#include "net/SCPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFile.h"
#include "kit/ListingParser.h"
#include "kit/LongListing.h"
#include "kit/Shell.h"
#include "net/SSHError.h"
#include "net/SSHExec.h"

#include <QSet>

namespace {

QString withoutScpPrefix(QString text)
{
    if (text.startsWith(QLatin1String("scp: ")))
        text.remove(0, 5);
    return text;
}

} // namespace

// The output of one SCP exchange: buffered standard output, collected
// standard error, and the protocol's status bytes and lines.
class SCPReader {
    Q_DECLARE_TR_FUNCTIONS(SCPFileSystem)
public:
    // A file line holds one name and an error line one path, each far below
    // this: a server that sends more without a line feed is not heard out.
    static constexpr qsizetype longestLine = 64 * 1024;

    SCPReader(SSHExec& exec, std::stop_token stop)
        : m_exec(exec)
        , m_stop(stop)
    {
    }

    qsizetype buffered() const { return m_buffer.size() - m_pos; }

    void fill()
    {
        for (;;) {
            auto chunk = m_exec.next(m_stop);
            if (!chunk) {
                const QString text = m_errors.trimmed();
                throw FileSystemError(text.isEmpty() ? tr("The server ended the copy early.") : text);
            }
            if (chunk->isStderr) {
                // Only its last line is shown.
                m_errors += QString::fromUtf8(chunk->data);
                if (m_errors.size() > longestLine)
                    m_errors.remove(0, m_errors.size() - longestLine);
                continue;
            }
            if (m_pos == m_buffer.size()) {
                m_buffer = std::move(chunk->data);
                m_pos = 0;
            } else {
                if (m_pos > 0) {
                    m_buffer.remove(0, m_pos);
                    m_pos = 0;
                }
                m_buffer.append(chunk->data);
            }
            return;
        }
    }

    QString line()
    {
        qsizetype end = m_buffer.indexOf('\n', m_pos);
        while (end < 0 && buffered() <= longestLine) {
            const qsizetype searched = m_buffer.size() - m_pos;
            fill();
            end = m_buffer.indexOf('\n', m_pos + searched);
        }
        if (end < 0 || end - m_pos > longestLine) {
            throw FileSystemError(tr("The server sent something Velmora doesn’t understand (%1).")
                                      .arg(QString::fromUtf8(m_buffer.mid(m_pos, 40))));
        }
        const QByteArray bytes = m_buffer.mid(m_pos, end - m_pos);
        m_pos = end + 1;
        if (!bytes.isEmpty() && (bytes.at(0) == '\x01' || bytes.at(0) == '\x02'))
            throw FileSystemError(withoutScpPrefix(QString::fromUtf8(bytes.mid(1))));
        return QString::fromUtf8(bytes);
    }

    void expectOK()
    {
        while (buffered() == 0)
            fill();
        const char status = m_buffer.at(m_pos++);
        if (status == 0)
            return;
        throw FileSystemError(withoutScpPrefix(line()));
    }

    // Up to max buffered bytes, waiting for output when none is buffered.
    QByteArrayView take(qsizetype max)
    {
        if (buffered() == 0)
            fill();
        const qsizetype n = std::min(max, buffered());
        const QByteArrayView view(m_buffer.constData() + m_pos, n);
        m_pos += n;
        return view;
    }

private:
    SSHExec& m_exec;
    std::stop_token m_stop;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QString m_errors;
};

SCPFileSystem::SCPFileSystem(std::shared_ptr<SSHSession> session, QString host, QString user)
    : m_session(std::move(session))
    , m_host(std::move(host))
    , m_user(std::move(user))
{
    // The session ends its I/O thread before this file system is gone.
    if (m_session)
        m_session->setOnLost([this] { connectionLost(); });
}

SCPFileSystem::~SCPFileSystem()
{
    close();
}

QString SCPFileSystem::listCommand(const QString& flags, const QString& quotedPath)
{
    // GNU ls quotes and escapes every name, so each stays on its line.
    return QStringLiteral("LC_ALL=C TZ=UTC0 ls ") + flags + QStringLiteral(" --time-style=+%s --quoting-style=c -- ")
        + quotedPath + QStringLiteral(" 2>/dev/null || LC_ALL=C TZ=UTC0 ls ") + flags + QStringLiteral(" -- ")
        + quotedPath;
}

QString SCPFileSystem::octal(quint32 mode)
{
    const quint32 bits = mode & 07777u;
    return QStringLiteral("%1").arg(bits, bits < 01000u ? 3 : 4, 8, QLatin1Char('0'));
}

QString SCPFileSystem::readableError(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString line = lines.isEmpty() ? text : lines.last();
    static const char* const commands[] = {"ls", "mv", "mkdir", "rm", "rmdir", "chmod", "find", "scp"};
    for (const char* command : commands) {
        const QString prefix = QLatin1String(command) + QStringLiteral(": ");
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return line;
}

std::optional<bool> SCPFileSystem::shellResume() const
{
    std::lock_guard lock(m_mutex);
    return m_shellResume;
}

void SCPFileSystem::setShellResume(bool value)
{
    std::lock_guard lock(m_mutex);
    m_shellResume = value;
}

void SCPFileSystem::fail(std::exception_ptr error) const
{
    std::rethrow_exception(SSHError::readable(error, m_host, m_user, false));
}

QString SCPFileSystem::run(const QString& command, std::stop_token stop)
{
    return QString::fromUtf8(output(command, stop));
}

QByteArray SCPFileSystem::output(const QString& command, std::stop_token stop, QByteArray* errorOutput)
{
    QByteArray output;
    QByteArray errors;
    try {
        SSHExec exec(*m_session, command, stop);
        while (auto chunk = exec.next(stop))
            (chunk->isStderr ? errors : output).append(chunk->data);
        if (errorOutput)
            *errorOutput = errors;
        return output;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        const QString text = QString::fromUtf8(errors).trimmed();
        if (!text.isEmpty())
            throw FileSystemError(readableError(text));
        fail(std::current_exception());
    }
}

void SCPFileSystem::exec(const QString& command, const Body& body, std::stop_token stop)
{
    try {
        SSHExec exec(*m_session, command, stop);
        SCPReader reader(exec, stop);
        body(reader, exec);
    } catch (const FileSystemError&) {
        throw;
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        fail(std::current_exception());
    }
}

// --- browsing -------------------------------------------------------------

QList<FileEntry> SCPFileSystem::list(const QString& path, std::stop_token stop)
{
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const QByteArray listing = output(listCommand(QStringLiteral("-la"), Shell::path(folder)), stop);
    return ListingParser::entries(path,
        LongListing::items(QByteArrayView(listing), QDateTime::currentDateTimeUtc(), LongListing::Origin::ownCommand));
}

namespace {

// GNU ls given several folders lists each under its path, quoted as its names
// are: the listings by folder, or nothing when a part is not as expected.
std::optional<QList<QByteArray>> listingsByFolder(QByteArrayView text, const QStringList& folders)
{
    QList<QByteArray> listings(folders.size());
    QList<bool> seen(folders.size(), false);
    qsizetype current = -1;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        if (line.startsWith('"') && line.endsWith("\":")) {
            // No entry's line starts with a quote.
            const QString header = QString::fromUtf8(line);
            const auto quoted = LongListing::cQuoted(header);
            if (!quoted || quoted->second != header.size() - 1)
                return std::nullopt;
            current = folders.indexOf(quoted->first);
            if (current < 0 || seen[current])
                return std::nullopt;
            seen[current] = true;
        } else if (!line.isEmpty()) {
            if (current < 0)
                return std::nullopt;
            listings[current] += line;
            listings[current] += '\n';
        }
    }
    if (seen.contains(false))
        return std::nullopt;
    return listings;
}

} // namespace

QList<QList<FileEntry>> SCPFileSystem::listEach(const QStringList& paths, std::stop_token stop)
{
    // GNU ls lists a batch in one process. Where that fails (another ls, or a
    // folder it cannot list), each folder is listed on its own, its listing
    // followed by a NUL, its status and a NUL: no listing holds a NUL,
    // whatever the names, so the parts cannot be mistaken.
    const QString function = QStringLiteral("list_folder() { ")
        + listCommand(QStringLiteral("-la"), QStringLiteral("\"$1\""))
        + QStringLiteral("; printf '\\000%d\\000' \"$?\"; }; printf '\\000'; if LC_ALL=C TZ=UTC0 ls -la "
                         "--time-style=+%s --quoting-style=c --");
    constexpr qsizetype commandLimit = 32 * 1024;
    QList<QList<FileEntry>> listings;
    listings.reserve(paths.size());
    for (qsizetype first = 0; first < paths.size();) {
        QStringList folders;
        QString operands;
        QString calls;
        while (first + folders.size() < paths.size()) {
            const QString& path = paths[first + folders.size()];
            const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
            const QString operand = QLatin1Char(' ') + Shell::quote(folder);
            const QString call = QStringLiteral("list_folder ") + Shell::path(folder) + QStringLiteral("; ");
            if (!folders.isEmpty()
                && function.size() + operands.size() + calls.size() + operand.size() + call.size() + 100 > commandLimit)
                break;
            folders << folder;
            operands += operand;
            calls += call;
        }
        const qsizetype count = folders.size();
        const QString command = function + operands
            + QStringLiteral(" 2>/dev/null; then printf '\\000%d\\000' 0; else printf '\\000%d\\000' 1; ") + calls
            + QStringLiteral("fi");
        QList<QByteArray> parts;
        try {
            parts = output(command, stop).split('\0');
        } catch (const FileSystemError&) {
            // A shell that took none of it: each folder on its own below.
        }
        // Each folder's listing where it came; the others are listed alone.
        QList<std::optional<QByteArray>> texts(count);
        if (parts.size() == 4 && parts[2] == "0" && parts[3].isEmpty()) {
            // One folder's listing comes without its path.
            const auto byFolder
                = count == 1 ? std::optional(QList<QByteArray> {parts[1]}) : listingsByFolder(parts[1], folders);
            for (qsizetype i = 0; byFolder && i < count; ++i)
                texts[i] = (*byFolder)[i];
        } else if (parts.size() == 2 * count + 4 && parts[2] == "1" && parts.last().isEmpty()) {
            for (qsizetype i = 0; i < count; ++i)
                if (parts[3 + 2 * i + 1] == "0")
                    texts[i] = parts[3 + 2 * i];
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (qsizetype i = 0; i < count; ++i) {
            const QString& path = paths[first + i];
            if (texts[i]) {
                listings.append(
                    ListingParser::entries(path, LongListing::items(QByteArrayView(*texts[i]), now, LongListing::Origin::ownCommand)));
            } else {
                // Listed alone, a folder fails with its own error, or lists
                // when what failed has passed.
                listings.append(list(path, stop));
            }
        }
        first += count;
    }
    return listings;
}

namespace {

// GNU ls -R lists each folder under its path, the operand's followed by the
// names down to it, quoted as its names are: the listings by the path below
// the operand ("" for the operand's own), or nothing when a part is not as
// expected.
std::optional<QList<std::pair<QString, QString>>> listingsBelow(const QString& text, const QString& operand)
{
    QList<std::pair<QString, QString>> listings;
    QSet<QString> seen;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1String("\":"))) {
            // No entry's line starts with a quote.
            const auto quoted = LongListing::cQuoted(line);
            if (!quoted || quoted->second != line.size() - 1 || !quoted->first.startsWith(operand))
                return std::nullopt;
            const QString below = quoted->first.mid(operand.size());
            // Two folders whose names read the same cannot be told apart.
            if (seen.contains(below))
                return std::nullopt;
            seen.insert(below);
            listings.append({below, QString()});
        } else if (!line.isEmpty()) {
            if (listings.isEmpty())
                return std::nullopt;
            listings.last().second += line;
            listings.last().second += QLatin1Char('\n');
        }
    }
    if (!seen.contains(QString()))
        return std::nullopt;
    return listings;
}

} // namespace

std::optional<QHash<QString, QList<FileEntry>>> SCPFileSystem::listTree(const QString& root, std::stop_token stop)
{
    // With "--" before it, the operand needs no "./" and its folders' paths
    // start with it as given.
    const QString operand = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    QString text;
    try {
        text = run(QStringLiteral("LC_ALL=C TZ=UTC0 ls -laR --time-style=+%s --quoting-style=c -- ") + Shell::quote(operand),
            stop);
    } catch (const FileSystemError&) {
        // Another ls, or a folder it could not list: level by level instead.
        return std::nullopt;
    }
    const auto below = listingsBelow(text, operand);
    if (!below)
        return std::nullopt;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QHash<QString, QList<FileEntry>> listings;
    listings.reserve(below->size());
    for (const auto& [path, listing] : *below) {
        const QString folder = path.isEmpty() ? root : RemotePath::join(root, path);
        listings.insert(folder, ListingParser::entries(folder, LongListing::items(listing, now, LongListing::Origin::ownCommand)));
    }
    // Every folder a walk goes into has its listing.
    for (const QList<FileEntry>& entries : std::as_const(listings))
        for (const FileEntry& entry : entries)
            if (entry.kind == FileEntry::Kind::directory && ListingParser::isPlainChildName(entry.name)
                && !listings.contains(entry.path))
                return std::nullopt;
    return listings;
}

std::optional<FileEntry> SCPFileSystem::stat(const QString& path, std::stop_token stop)
{
    return entryAt(path, true, stop);
}

std::optional<FileEntry> SCPFileSystem::statUnfollowed(const QString& path, std::stop_token stop)
{
    return entryAt(path, false, stop);
}

std::optional<FileEntry> SCPFileSystem::entryAt(const QString& path, bool followLinks, std::stop_token stop)
{
    // The item is named after the path: the name as ls wrote it is dropped.
    const QString p = Shell::path(path);
    const QString there = followLinks ? QStringLiteral("[ -e ") + p + QStringLiteral(" ]")
                                      : QStringLiteral("[ -e ") + p + QStringLiteral(" ] || [ -L ") + p + QStringLiteral(" ]");
    const QString output = run(there + QStringLiteral(" || exit 0; ")
            + listCommand(followLinks ? QStringLiteral("-ldL") : QStringLiteral("-ld"), p),
        stop);
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    auto item = LongListing::item(lines.first(), QDateTime::currentDateTimeUtc(), LongListing::Origin::ownCommand);
    if (!item)
        return std::nullopt;
    item->filename = RemotePath::name(path);
    const auto entries = ListingParser::entries(RemotePath::parent(path), {*item}, ListingParser::Names::stat);
    if (entries.isEmpty())
        return std::nullopt;
    FileEntry entry = entries.first();
    entry.path = path;
    return entry;
}

void SCPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    // Also a link whose target is missing counts as there: mv would replace it.
    const QString target = Shell::path(to);
    const QString found = run(QStringLiteral("if [ -e ") + target + QStringLiteral(" ] || [ -L ") + target
            + QStringLiteral(" ]; then echo exists; fi"),
        stop);
    if (!found.trimmed().isEmpty())
        throw FileSystemError::exists(to);
    run(QStringLiteral("mv -- ") + Shell::path(from) + QLatin1Char(' ') + target, stop);
}

void SCPFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    run(QStringLiteral("mkdir -- ") + Shell::path(path), stop);
}

void SCPFileSystem::deleteItem(const FileEntry& entry, std::stop_token stop)
{
    run(QStringLiteral("rm -rf -- ") + Shell::path(entry.path), stop);
}

QString SCPFileSystem::homeDirectory(std::stop_token stop)
{
    return run(QStringLiteral("pwd"), stop).trimmed();
}

void SCPFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    run(QStringLiteral("rm -- ") + Shell::path(path), stop);
}

void SCPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    run(QStringLiteral("rmdir -- ") + Shell::path(path), stop);
}

void SCPFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    run(QStringLiteral("chmod ") + octal(mode) + QLatin1Char(' ') + Shell::path(path), stop);
}

void SCPFileSystem::setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop)
{
    const QString start = entry.path.startsWith(QLatin1Char('/')) ? entry.path : QStringLiteral("./") + entry.path;
    // chmod follows a link to its target, so links are left out, wherever they point.
    run(QStringLiteral("find ") + Shell::quote(start) + QStringLiteral(" -depth ! -type l -exec chmod ") + octal(mode)
            + QStringLiteral(" {} +"),
        stop);
}

void SCPFileSystem::close()
{
    if (m_session)
        m_session->close();
}

// --- transfers --------------------------------------------------------------

QByteArray SCPFileSystem::remoteRange(const QString& path, qint64 offset, qint64 length, std::stop_token stop)
{
    try {
        // The pipe's status is head's: a tail that failed shows on standard error.
        QByteArray errors;
        QByteArray bytes = output(Shell::readRange(path, offset, length), stop, &errors);
        if (errors.isEmpty())
            return bytes;
        throw FileSystemError(readableError(QString::fromUtf8(errors)));
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // A shell that cannot read the range cannot resume either: the
        // transfer starts over, and so will later ones.
        setShellResume(false);
        return {};
    }
}

std::optional<qint64> SCPFileSystem::remoteSize(const QString& path, std::stop_token stop)
{
    try {
        const auto entry = stat(path, stop);
        // A missing file or a folder holds nothing to continue.
        if (!entry || entry->isDirectory())
            return 0;
        return entry->size;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Unknown: the resume rule then starts over.
        return std::nullopt;
    }
}

void SCPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    UploadSource source(localPath, offset, progress);
    const quint32 mode = source.file().permissions() & 0777u;
    if (source.resumes() && shellResume() != false) {
        const RangeReader remote = [&](qint64 at, qint64 length) { return remoteRange(remotePath, at, length, stop); };
        source.checkAgainst(remoteSize(remotePath, stop), remote);
        const qint64 from = source.start();
        if (from > 0 && appendUpload(source, remotePath, stop)) {
            if (source.arrivedWhole(remote))
                return;
            source.startOver(source.size() - from);
        }
    }
    if (source.resumes())
        source.startOver();
    wholeUpload(source, mode, remotePath, stop);
}

bool SCPFileSystem::appendUpload(UploadSource& source, const QString& path, std::stop_token stop)
{
    const qint64 from = source.start();
    const qint64 size = source.size();
    const auto& progress = source.progress();
    qint64 sent = 0;
    try {
        SSHExec exec(*m_session, Shell::appendBytes(path, size - from), stop);
        QByteArray buffer;
        while (from + sent < size) {
            checkCancelled(stop);
            buffer.resize(qsizetype(std::min(size - from - sent, chunkSize)));
            const qsizetype n = source.file().read(buffer.data(), buffer.size());
            if (n == 0)
                throw FileSystemError(tr("“%1” got shorter while it was copied.").arg(RemotePath::name(path)));
            buffer.truncate(n);
            exec.write(buffer, stop);
            sent += n;
            if (progress)
                progress(n);
        }
        exec.sendEof();
        while (exec.next(stop)) {
        }
        setShellResume(true);
        return true;
    } catch (const CancellationError&) {
        throw;
    } catch (const FileSystemError&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        // Bytes taken by the connection may never have reached the file: when
        // the remote file still ends at `from`, nothing was appended.
        if (sent > 0 && remoteSize(path, stop) != from)
            fail(error);
        setShellResume(false);
        source.startOver(sent);
        return false;
    }
}

void SCPFileSystem::wholeUpload(UploadSource& source, quint32 mode, const QString& path, std::stop_token stop)
{
    const qint64 size = source.size();
    const auto& progress = source.progress();
    exec(
        QStringLiteral("scp -t -- ") + Shell::path(path),
        [&](SCPReader& reader, SSHExec& channel) {
            reader.expectOK();
            channel.write(SCPMessage::fileLine(mode, size, RemotePath::name(path)).toUtf8(), stop);
            reader.expectOK();
            QByteArray buffer;
            qint64 remaining = size;
            while (remaining >= 1) {
                checkCancelled(stop);
                buffer.resize(qsizetype(std::min(remaining, chunkSize)));
                const qsizetype n = source.file().read(buffer.data(), buffer.size());
                if (n == 0)
                    throw FileSystemError(
                        tr("“%1” got shorter while it was copied.").arg(RemotePath::name(source.file().path())));
                buffer.truncate(n);
                channel.write(buffer, stop);
                if (progress)
                    progress(n);
                remaining -= n;
            }
            channel.write(QByteArray(1, '\0'), stop);
            reader.expectOK();
        },
        stop);
}

void SCPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    DownloadTarget target(localPath, offset, progress);
    if (target.start() > 0 && shellResume() != false) {
        const std::optional<qint64> size = remoteSize(remotePath, stop);
        target.checkAgainst(size, [&](qint64 at, qint64 length) { return remoteRange(remotePath, at, length, stop); });
        if (target.start() > 0 && tailDownload(remotePath, target, size, stop)) {
            target.finish();
            return;
        }
    }
    if (target.start() > 0)
        target.startOver();
    wholeDownload(remotePath, target, stop);
}

bool SCPFileSystem::tailDownload(const QString& path, DownloadTarget& target, std::optional<qint64> size,
    std::stop_token stop)
{
    bool received = false;
    try {
        SSHExec exec(*m_session, Shell::tailFrom(path, target.start()), stop);
        while (auto chunk = exec.next(stop)) {
            if (chunk->isStderr)
                continue;
            checkCancelled(stop);
            target.write(chunk->data);
            received = true;
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        if (received)
            fail(std::current_exception());
        // The whole copy replaces the local file once the server sent the
        // file; until then the part already here is kept.
        setShellResume(false);
        return false;
    }
    setShellResume(true);
    // Nothing followed the kept part: right only when the remote file ends there.
    return received || size == target.start();
}

void SCPFileSystem::receiveFile(SCPReader& reader, SSHExec& channel, DownloadTarget& target, std::stop_token stop,
    bool answered)
{
    const QString line = reader.line();
    const auto file = SCPMessage::parseFileLine(line);
    if (!file)
        throw FileSystemError(tr("The server sent something Velmora doesn’t understand (%1).").arg(line.left(40)));
    if (!answered)
        channel.write(QByteArray(1, '\0'), stop);
    qint64 remaining = file->size;
    while (remaining >= 1) {
        checkCancelled(stop);
        const QByteArrayView piece = reader.take(qsizetype(std::min(remaining, chunkSize)));
        target.write(piece);
        remaining -= piece.size();
    }
    reader.expectOK();
    if (!answered)
        channel.write(QByteArray(1, '\0'), stop);
    target.finish();
}

void SCPFileSystem::wholeDownload(const QString& path, DownloadTarget& target, std::stop_token stop)
{
    exec(
        QStringLiteral("scp -f -- ") + Shell::path(path),
        [&](SCPReader& reader, SSHExec& channel) {
            channel.write(QByteArray(1, '\0'), stop);
            receiveFile(reader, channel, target, stop);
        },
        stop);
}

namespace {

// The deepest folder below the root that holds every one of the absolute
// paths; "" when there is none.
QString sharedFolder(const QList<RemoteFileSystem::WholeDownload>& files)
{
    if (files.isEmpty())
        return {};
    QString shared = RemotePath::parent(files.first().remotePath);
    for (const RemoteFileSystem::WholeDownload& file : files) {
        if (!file.remotePath.startsWith(QLatin1Char('/')))
            return {};
        while (shared.size() > 1 && !file.remotePath.startsWith(shared + QLatin1Char('/')))
            shared = RemotePath::parent(shared);
    }
    return shared.size() > 1 && shared.startsWith(QLatin1Char('/')) ? shared : QString();
}

} // namespace

bool SCPFileSystem::downloadWhole(const QList<WholeDownload>& files,
    const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
    std::stop_token stop)
{
    // The source sends the files in the order named; a command line stays
    // far below what a server's shell takes. Named from the folder they share,
    // more of them fit in one command: each command pays the shell's start-up.
    constexpr qsizetype commandLimit = 32 * 1024;
    const QString shared = sharedFolder(files);
    const QString start = shared.isEmpty() ? QStringLiteral("scp -f --")
                                           : QStringLiteral("cd -- ") + Shell::quote(shared) + QStringLiteral(" && scp -f --");
    for (qsizetype first = 0; first < files.size();) {
        QString command = start;
        qsizetype count = 0;
        while (first + count < files.size()) {
            const QString& path = files[first + count].remotePath;
            const QString word = QLatin1Char(' ') + Shell::path(shared.isEmpty() ? path : path.mid(shared.size() + 1));
            if (count > 0 && command.size() + word.size() > commandLimit)
                break;
            command += word;
            ++count;
        }
        exec(
            command,
            [&](SCPReader& reader, SSHExec& channel) {
                // Every answer the source waits for, sent at once: the start,
                // and each file's line and end. The files then come back to
                // back, not a round trip apart; the first failure ends the
                // command, so no answer is ever read for the wrong file.
                channel.write(QByteArray(1 + 2 * count, '\0'), stop);
                for (qsizetype i = first; i < first + count; ++i) {
                    DownloadTarget target(files[i].localPath, 0, begin(i));
                    receiveFile(reader, channel, target, stop, true);
                    end(i);
                }
            },
            stop);
        first += count;
    }
    return true;
}
