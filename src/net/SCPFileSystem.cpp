#include "net/SCPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFile.h"
#include "kit/ListingParser.h"
#include "kit/LongListing.h"
#include "kit/Shell.h"
#include "net/NetworkFailure.h"
#include "net/SCPListing.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"
#include "net/SSHExec.h"

#include <QRandomGenerator>

namespace {

// What is kept of a command's standard error, from its end: its last line is
// what is shown.
constexpr qsizetype longestErrors = 64 * 1024;
// What a command other than a transfer or a listing prints at most: a path,
// a word, one item's line.
constexpr qsizetype longestOutput = 1024 * 1024;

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

    const QString& errors() const { return m_errors; }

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
    , m_marker(QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
          + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'))
{
    // The session ends its I/O thread before this file system is gone.
    if (m_session)
        m_session->setOnLost([this](std::exception_ptr why) {
            connectionLost(DescribedError::textOf(SSHError::readable(why, m_host, m_user, false)));
        });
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

QString SCPFileSystem::command(const QString& script) const
{
    // The marker in two halves: a start-up file that echoes the command line
    // shows the halves apart, never the marker.
    const QString half1 = QString::fromLatin1(m_marker.left(m_marker.size() / 2));
    const QString half2 = QString::fromLatin1(m_marker.mid(m_marker.size() / 2));
    const QString mark = QStringLiteral("printf '%s%s\\n' ") + half1 + QLatin1Char(' ') + half2;
    return Shell::loginCommand(mark + QStringLiteral("; ") + mark + QStringLiteral(" >&2; ") + script);
}

QString SCPFileSystem::scpCommand(const QString& arguments, const QString& folder) const
{
    // A missing scp says so in our words beside the shell's.
    const QString scp = QStringLiteral("command -v scp >/dev/null 2>&1 || printf '%s\\n' ") + QString::fromLatin1(m_marker)
        + QStringLiteral("-noscp >&2; exec scp ") + arguments;
    return command(folder.isEmpty() ? scp : QStringLiteral("cd -- ") + Shell::quote(folder) + QStringLiteral(" && ") + scp);
}

bool SCPFileSystem::refusal(const std::optional<SSHExec>& exec) const
{
    // The command's channel opened and ended on a live connection, but our
    // script never spoke: the login shell did not run it.
    return exec && !exec->begun() && m_session->isOpen();
}

void SCPFileSystem::refused(const SSHExec& exec, std::exception_ptr error, std::stop_token stop) const
{
    const QString said = QString::fromUtf8(exec.before()).trimmed();
    bool sftp = false;
    try {
        SFTPClient::open(*m_session, stop)->close();
        sftp = true;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // No SFTP either: the account runs nothing.
    }
    if (sftp) {
        throw FileSystemError(said.isEmpty()
                ? tr("This account takes only SFTP: the server runs no commands for it, which SCP needs. Connect to it over SFTP.")
                : tr("This account takes only SFTP: the server runs no commands for it, which SCP needs. Connect to it over "
                     "SFTP. The server said: “%1”")
                      .arg(said));
    }
    if (!said.isEmpty())
        throw FileSystemError(tr("The account’s login shell doesn’t run commands, which SCP needs. The server said: “%1”")
                                  .arg(said));
    QString reason;
    try {
        std::rethrow_exception(SSHError::readable(error, m_host, m_user, false));
    } catch (const DescribedError& e) {
        reason = e.description();
    } catch (...) {
        reason = tr("unknown error");
    }
    throw FileSystemError(tr("The account’s login shell didn’t run Velmora’s command (%1).").arg(reason));
}

void SCPFileSystem::checkScp(const QString& errors) const
{
    const QString token = QString::fromLatin1(m_marker) + QStringLiteral("-noscp");
    if (!errors.contains(token))
        return;
    QStringList said = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    said.removeAll(token);
    throw FileSystemError(tr("The server has no scp command, which SCP transfers need. The server said: “%1”")
                              .arg(said.join(QLatin1Char(' ')).trimmed()));
}

QString SCPFileSystem::run(const QString& script, std::stop_token stop)
{
    return QString::fromUtf8(output(script, stop));
}

QByteArray SCPFileSystem::output(const QString& script, std::stop_token stop, QByteArray* errorOutput, qsizetype most)
{
    QByteArray output;
    stream(
        script,
        [&](QByteArrayView bytes) {
            if (output.size() + bytes.size() > std::max(most, longestOutput))
                throw FileSystemError(tr("The server answered with far more than this command prints; Velmora stopped reading it."));
            output += bytes;
        },
        stop, errorOutput);
    return output;
}

namespace {

bool commandFailed(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SSHError& e) {
        return e.kind() == SSHError::Kind::commandFailed;
    } catch (...) {
        return false;
    }
}

} // namespace

void SCPFileSystem::stream(const QString& script, const std::function<void(QByteArrayView)>& each,
    std::stop_token stop, QByteArray* errorOutput, bool* endedBadly)
{
    QByteArray errors;
    std::optional<SSHExec> exec;
    try {
        exec.emplace(*m_session, command(script), stop, m_marker);
        while (auto chunk = exec->next(stop)) {
            if (!chunk->isStderr) {
                each(chunk->data);
                continue;
            }
            errors.append(chunk->data);
            if (errors.size() > longestErrors)
                errors.remove(0, errors.size() - longestErrors);
        }
        if (!exec->begun())
            refused(*exec, {}, stop);
        if (errorOutput)
            *errorOutput = errors;
    } catch (const CancellationError&) {
        throw;
    } catch (const FileSystemError&) {
        throw;
    } catch (...) {
        if (refusal(exec))
            refused(*exec, std::current_exception(), stop);
        if (endedBadly && exec && exec->begun() && commandFailed(std::current_exception())) {
            *endedBadly = true;
            if (errorOutput)
                *errorOutput = errors;
            return;
        }
        const QString text = QString::fromUtf8(errors).trimmed();
        if (!text.isEmpty())
            throw FileSystemError(readableError(text));
        fail(std::current_exception());
    }
}

void SCPFileSystem::exec(const QString& command, const Body& body, std::stop_token stop)
{
    std::optional<SSHExec> exec;
    std::optional<SCPReader> reader;
    try {
        exec.emplace(*m_session, command, stop, m_marker);
        reader.emplace(*exec, stop);
        body(*reader, *exec);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        if (refusal(exec))
            refused(*exec, std::current_exception(), stop);
        if (reader)
            checkScp(reader->errors());
        try {
            throw;
        } catch (const FileSystemError&) {
            throw;
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

// --- browsing -------------------------------------------------------------

namespace {

QString asFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

FileSystemError overlongListing(const QString& path)
{
    return FileSystemError(QCoreApplication::translate("SCPFileSystem",
        "The server’s listing of “%1” has a line far longer than any listing line; Velmora stopped reading it.")
                               .arg(path));
}

FileSystemError inexactListing(const QString& path)
{
    return FileSystemError(QCoreApplication::translate("SCPFileSystem",
        "Velmora can’t read the listing of “%1” exactly: the server’s ls writes names that don’t match the folder’s own, "
        "and it has no way of writing them exactly.")
                               .arg(path));
}

} // namespace

std::optional<QList<QList<FileEntry>>> SCPFileSystem::listBatch(const QStringList& paths, std::stop_token stop)
{
    QStringList folders;
    for (const QString& path : paths)
        folders << asFolder(path);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<std::optional<QList<FileEntry>>> listings(paths.size());
    bool whole = true;
    SCPListing::Reader reader(now, [&](SCPListing::Reader::Folder folder) {
        // GNU ls names no folder when it lists only one.
        const qsizetype i = folder.path.isEmpty() && folders.size() == 1 ? 0 : folders.indexOf(folder.path);
        if (i < 0 || listings[i]) {
            whole = false;
            return;
        }
        if (folder.inexact)
            throw inexactListing(paths[i]);
        if (folder.items)
            listings[i] = ListingParser::entries(paths[i], *folder.items);
    });
    bool endedBadly = false;
    try {
        stream(
            SCPListing::script(folders),
            [&](QByteArrayView bytes) {
                whole = reader.add(bytes) && whole;
                if (reader.overlong())
                    throw overlongListing(paths.first());
            },
            stop, nullptr, &endedBadly);
    } catch (const FileSystemError&) {
        // Each folder alone names the one it was.
        if (reader.overlong())
            return std::nullopt;
        throw;
    }
    // A GNU ls that failed somewhere may have listed a folder in part.
    if (endedBadly || !whole || !reader.finish())
        return std::nullopt;
    QList<QList<FileEntry>> result;
    for (qsizetype i = 0; i < paths.size(); ++i)
        result.append(listings[i] ? std::move(*listings[i]) : list(paths[i], stop));
    return result;
}

QList<FileEntry> SCPFileSystem::list(const QString& path, std::stop_token stop)
{
    QByteArray errors;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<QList<FileEntry>> entries;
    bool inexact = false;
    SCPListing::Reader reader(now, [&](SCPListing::Reader::Folder folder) {
        inexact = folder.inexact;
        if (folder.items && !entries)
            entries = ListingParser::entries(path, *folder.items);
    });
    bool whole = true;
    bool endedBadly = false;
    stream(
        SCPListing::script({asFolder(path)}),
        [&](QByteArrayView bytes) {
            whole = reader.add(bytes) && whole;
            if (reader.overlong())
                throw overlongListing(path);
        },
        stop, &errors, &endedBadly);
    if (inexact)
        throw inexactListing(path);
    if (endedBadly || !whole || !reader.ended())
        throw FileSystemError::brokenListing(path);
    if (!reader.finish() || !entries) {
        // Whole, and ls failed: its own words say why.
        const QString text = QString::fromUtf8(errors).trimmed();
        throw text.isEmpty() ? FileSystemError::brokenListing(path) : FileSystemError(readableError(text));
    }
    return std::move(*entries);
}

QList<QList<FileEntry>> SCPFileSystem::listEach(const QStringList& paths, std::stop_token stop)
{
    // Batches keep each command line within what the server takes.
    const qsizetype commandLimit = m_session->longestCommand();
    QList<QList<FileEntry>> listings;
    listings.reserve(paths.size());
    // Each folder is named twice: once for GNU ls, once for another.
    const auto cost = [](const QString& path) {
        const QString quoted = Shell::quote(asFolder(path));
        return Shell::loginCommandLength(QLatin1Char(' ') + quoted) + Shell::loginCommandLength(QStringLiteral("; x ") + quoted);
    };
    const qsizetype fixed = command(SCPListing::script({})).size();
    for (qsizetype first = 0; first < paths.size();) {
        QStringList batch {paths[first]};
        qsizetype length = fixed + cost(paths[first]);
        while (first + batch.size() < paths.size() && length + cost(paths[first + batch.size()]) <= commandLimit) {
            length += cost(paths[first + batch.size()]);
            batch << paths[first + batch.size()];
        }
        const auto lists = batch.size() == 1 ? std::optional(QList<QList<FileEntry>> {list(batch.first(), stop)})
                                             : listBatch(batch, stop);
        if (lists) {
            listings += *lists;
        } else {
            // Output not as the script writes it: each folder alone names what failed.
            for (const QString& path : std::as_const(batch))
                listings.append(list(path, stop));
        }
        first += batch.size();
    }
    return listings;
}

std::optional<QHash<QString, QList<FileEntry>>> SCPFileSystem::listTree(const QString& root, std::stop_token stop)
{
    // With "--" before it, the operand needs no "./" and its folders' paths
    // start with it as given.
    const QString operand = asFolder(root);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QHash<QString, QList<FileEntry>> listings;
    bool whole = true;
    SCPListing::Reader reader(now, [&](SCPListing::Reader::Folder folder) {
        if (!folder.path.startsWith(operand) || !folder.items) {
            whole = false;
            return;
        }
        const QString below = folder.path.mid(operand.size());
        const QString path = below.isEmpty() ? root : RemotePath::join(root, below);
        // Two folders whose names read the same cannot be told apart.
        if (listings.contains(path))
            whole = false;
        listings.insert(path, ListingParser::entries(path, *folder.items));
    });
    bool endedBadly = false;
    try {
        stream(
            SCPListing::script({operand}, true),
            [&](QByteArrayView bytes) {
                whole = reader.add(bytes) && whole;
                if (reader.overlong())
                    throw overlongListing(root);
            },
            stop, nullptr, &endedBadly);
    } catch (const FileSystemError&) {
        // Another ls, or a folder it could not list: level by level instead.
        return std::nullopt;
    }
    if (endedBadly || !whole || !reader.finish() || !listings.contains(root))
        return std::nullopt;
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

std::optional<QString> SCPFileSystem::touchLine(const QString& path, const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    if (utc.date().year() < 1970 || utc.date().year() > 9999)
        return std::nullopt;
    // -t is POSIX (BusyBox knows it too); its time is read in TZ.
    return QStringLiteral("TZ=UTC0 touch -m -t ") + utc.toString(QStringLiteral("yyyyMMddHHmm.ss"))
        + QStringLiteral(" -- ") + Shell::path(path);
}

bool SCPFileSystem::setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop)
{
    const std::optional<QString> line = touchLine(path, time);
    if (!line)
        return false;
    try {
        run(*line, stop);
    } catch (const ConnectionFailure&) {
        throw;
    } catch (const FileSystemError&) {
        // Refused (not the owner, say): the file keeps the time it has.
        return false;
    }
    return true;
}

void SCPFileSystem::setModificationTimes(const QList<Dated>& files, std::stop_token stop)
{
    // As many as fit a command the server takes; one refused leaves the
    // others to run, and the command ends well whatever they said.
    const qsizetype commandLimit = m_session->longestCommand();
    QString script;
    qsizetype length = 0;
    const auto flush = [&] {
        if (!script.isEmpty())
            run(script + QStringLiteral("true"), stop);
        script.clear();
        length = 0;
    };
    for (const Dated& file : files) {
        const std::optional<QString> line = touchLine(file.path, file.time);
        if (!line)
            continue;
        const QString piece = *line + QStringLiteral("; ");
        const qsizetype pieceLength = Shell::loginCommandLength(piece);
        if (length > 0 && length + pieceLength > commandLimit)
            flush();
        script += piece;
        length += pieceLength;
    }
    flush();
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
        QByteArray bytes = output(Shell::readRange(path, offset, length), stop, &errors, length);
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
        SSHExec exec(*m_session, command(Shell::appendBytes(path, size - from)), stop, m_marker);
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
        if (exec.begun()) {
            setShellResume(true);
            return true;
        }
        setShellResume(false);
        source.startOver(sent);
        return false;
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
        scpCommand(QStringLiteral("-t -- ") + Shell::path(path)),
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
        SSHExec exec(*m_session, command(Shell::tailFrom(path, target.start())), stop, m_marker);
        while (auto chunk = exec.next(stop)) {
            if (chunk->isStderr)
                continue;
            checkCancelled(stop);
            target.write(chunk->data);
            received = true;
        }
        if (!exec.begun()) {
            setShellResume(false);
            return false;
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
        scpCommand(QStringLiteral("-f -- ") + Shell::path(path)),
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
    // within what the server takes. Named from the folder they share, more of
    // them fit in one command: each command pays the shell's start-up.
    const qsizetype commandLimit = m_session->longestCommand();
    const QString shared = sharedFolder(files);
    const qsizetype fixed = scpCommand(QStringLiteral("-f --"), shared).size();
    for (qsizetype first = 0; first < files.size();) {
        QString arguments = QStringLiteral("-f --");
        qsizetype length = fixed;
        qsizetype count = 0;
        while (first + count < files.size()) {
            const QString& path = files[first + count].remotePath;
            const QString word = QLatin1Char(' ') + Shell::path(shared.isEmpty() ? path : path.mid(shared.size() + 1));
            const qsizetype wordLength = Shell::loginCommandLength(word);
            if (count > 0 && length + wordLength > commandLimit)
                break;
            arguments += word;
            length += wordLength;
            ++count;
        }
        exec(
            scpCommand(arguments, shared),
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
