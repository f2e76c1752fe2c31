#include "net/FTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FTPListing.h"
#include "kit/WebDAV.h"
#include "net/CurlShim.h"
#include "net/ServerCertificate.h"

#include <QFile>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long transferBufferSize = 262144;
constexpr qsizetype maxReplies = 50;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// An FTP command line cannot carry a line break, and NUL would cut it short.
void checkCommandPath(const QString& path)
{
    if (path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n')) || path.contains(QChar(0))) {
        throw FileSystemError(QCoreApplication::translate("FTPFileSystem",
            "FTP can’t carry the name “%1”, because it holds a line break or a NUL character.")
                                  .arg(RemotePath::name(path)));
    }
}

QString decodeListing(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (char c : bytes)
        text.append(quint8(c) > 127 ? QChar(QChar::ReplacementCharacter) : QChar(QLatin1Char(c)));
    return text;
}

} // namespace

FTPFailure::FTPFailure(quint32 code, QString message)
    : m_code(code)
    , m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

// One libcurl easy handle with its error buffer.
struct FTPFileSystem::Handle {
    CURL* curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Handle()
        : curl(curl_easy_init())
    {
    }
    ~Handle()
    {
        if (curl) {
            // No callback of a finished request may run while the connection
            // closes, and a server that is gone must not hold up the goodbye.
            curl_easy_reset(curl);
            vc_setopt_long(curl, CURLOPT_NOSIGNAL, 1);
            vc_setopt_long(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, 5);
            curl_easy_cleanup(curl);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The state one operation shares with its libcurl callbacks.
struct FTPFileSystem::Exchange {
    std::atomic<bool> cancelled {false};
    QByteArray received;
    std::deque<QString> replies;
    int file = -1;
    ProgressCallback progress;

    // A download's local file is cut to `truncateTo` only when data arrives or
    // the transfer succeeds, so a refused transfer leaves the old file alone.
    bool prepared = true;
    qint64 truncateTo = 0;

    bool prepareFile()
    {
        if (prepared)
            return true;
        prepared = true;
        // Cut only when needed: on ext4 a cut to 0 makes close() flush the whole
        // file, which slows every fresh download.
        struct stat info {};
        if (::fstat(file, &info) != 0 || info.st_size != truncateTo) {
            if (::ftruncate(file, truncateTo) != 0)
                return false;
        }
        return ::lseek(file, truncateTo, SEEK_SET) == truncateTo;
    }

    static size_t collectReply(char* data, size_t size, size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        const size_t length = size * count;
        if (data) {
            exchange->replies.push_back(QString::fromUtf8(data, qsizetype(length)).trimmed());
            if (qsizetype(exchange->replies.size()) > maxReplies)
                exchange->replies.pop_front();
        }
        return length;
    }

    static int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Exchange*>(user)->cancelled.load(std::memory_order_relaxed) ? 1 : 0;
    }

    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

    static size_t collect(char* data, size_t size, size_t count, void* user)
    {
        const size_t length = size * count;
        if (data)
            static_cast<Exchange*>(user)->received.append(data, qsizetype(length));
        return length;
    }

    static size_t writeToFile(char* data, size_t size, size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        const size_t length = size * count;
        if (exchange->cancelled.load(std::memory_order_relaxed) || !data || !exchange->prepareFile())
            return 0;
        size_t written = 0;
        while (written < length) {
            const ssize_t n = ::write(exchange->file, data + written, length - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            written += size_t(n);
        }
        if (exchange->progress)
            exchange->progress(qint64(length));
        return length;
    }

    static size_t readFromFile(char* buffer, size_t size, size_t count, void* user)
    {
        auto* exchange = static_cast<Exchange*>(user);
        if (exchange->cancelled.load(std::memory_order_relaxed) || !buffer)
            return CURL_READFUNC_ABORT;
        ssize_t n;
        do {
            n = ::read(exchange->file, buffer, size * count);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return CURL_READFUNC_ABORT;
        if (exchange->progress)
            exchange->progress(qint64(n));
        return size_t(n);
    }
};

FTPFileSystem::FTPFileSystem(Options options)
    : m_options(std::move(options))
{
    initialiseCurlOnce();
}

FTPFileSystem::~FTPFileSystem() = default;

QString FTPFileSystem::url(const Options& options, const QString& path, bool folder)
{
    const QString host = options.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + options.host + QLatin1Char(']')
                                                                  : options.host;
    QString pathPart = QStringLiteral("/%2F") + WebDAV::encodedPath(path, false).mid(1);
    if (folder && !pathPart.endsWith(QLatin1Char('/')))
        pathPart += QLatin1Char('/');
    const QString scheme = options.security == Security::implicitTLS ? QStringLiteral("ftps") : QStringLiteral("ftp");
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(options.port) + pathPart;
}

QString FTPFileSystem::readable(const Options& options, quint32 code, const QStringList& replies,
    const QString& errorDetail)
{
    using ServerCertificate::NetworkFailure;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return ServerCertificate::readable(NetworkFailure::cannotFindHost, options.host).message();
    case CURLE_COULDNT_CONNECT:
        return ServerCertificate::readable(NetworkFailure::cannotConnect, options.host).message();
    case CURLE_OPERATION_TIMEDOUT:
        return ServerCertificate::readable(NetworkFailure::timedOut, options.host).message();
    case CURLE_USE_SSL_FAILED:
        return tr("%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).").arg(options.host);
    case CURLE_LOGIN_DENIED:
        return tr("The server didn’t accept the login for %1@%2.").arg(options.user, options.host);
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return tr("The server showed another certificate than the one Velmora checked. Connect again to see it.");
    default:
        break;
    }
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (it->isEmpty())
            continue;
        if (it->startsWith(QLatin1Char('4')) || it->startsWith(QLatin1Char('5'))) {
            if (it->size() >= 5)
                return it->mid(4);
            break;
        }
    }
    const QString detail = errorDetail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : errorDetail;
    if (code == CURLE_SSL_CONNECT_ERROR)
        return tr("The secure connection to %1 failed (%2).").arg(options.host, detail);
    return ServerCertificate::readable(NetworkFailure::other, options.host, detail).message();
}

void FTPFileSystem::checkSupported(const Options& options)
{
    // libcurl before 8.0 breaks the data connection of active mode over TLS and
    // then waits minutes for the server's time-out; refuse at once instead.
    if (options.security != Security::none && !options.passive
        && curl_version_info(CURLVERSION_NOW)->version_num < 0x080000) {
        throw FileSystemError(tr("Active mode doesn’t work with FTPS. Turn on passive mode for this site."));
    }
}

QString FTPFileSystem::modeText(quint32 mode)
{
    const quint32 bits = mode & 07777u;
    return QStringLiteral("%1").arg(bits, bits < 01000u ? 3 : 4, 8, QLatin1Char('0'));
}

std::unique_ptr<FTPFileSystem::Handle> FTPFileSystem::takeHandle()
{
    {
        std::lock_guard lock(m_idleMutex);
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
    }
    auto handle = std::make_unique<Handle>();
    if (!handle->curl)
        throw FTPFailure(CURLE_OUT_OF_MEMORY, readable(m_options, CURLE_OUT_OF_MEMORY, {}, {}));
    return handle;
}

void FTPFileSystem::returnHandle(std::unique_ptr<Handle> handle)
{
    // Clears the finished request's callbacks; the connection stays open.
    curl_easy_reset(handle->curl);
    std::lock_guard lock(m_idleMutex);
    m_idle.push_back(std::move(handle));
}

template <typename Body>
auto FTPFileSystem::run(const std::stop_token& stop, Body&& body)
{
    checkSupported(m_options);
    std::unique_ptr<Handle> handle = takeHandle();
    Exchange exchange;
    std::stop_callback onStop(stop, [&exchange] { exchange.cancelled.store(true, std::memory_order_relaxed); });
    try {
        if constexpr (std::is_void_v<decltype(body(*handle, exchange))>) {
            body(*handle, exchange);
            returnHandle(std::move(handle));
        } else {
            auto result = body(*handle, exchange);
            returnHandle(std::move(handle));
            return result;
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const FTPFailure& failure) {
        // A time-out or a failed connection back from the server leaves the
        // control connection in doubt: the next operation starts afresh.
        if (failure.code() != CURLE_OPERATION_TIMEDOUT && failure.code() != CURLE_FTP_ACCEPT_TIMEOUT
            && failure.code() != CURLE_FTP_ACCEPT_FAILED)
            returnHandle(std::move(handle));
        throw;
    } catch (...) {
        returnHandle(std::move(handle));
        throw;
    }
}

template <typename Configure>
void FTPFileSystem::perform(Handle& handle, Exchange& exchange, const QString& url, const QStringList& quote,
    Configure&& configure)
{
    CURL* curl = handle.curl;
    curl_easy_reset(curl);
    vc_setopt_string(curl, CURLOPT_URL, url.toUtf8().constData());
    vc_setopt_string(curl, CURLOPT_USERNAME, m_options.user.toUtf8().constData());
    vc_setopt_string(curl, CURLOPT_PASSWORD, m_options.password.toUtf8().constData());
    vc_setopt_long(curl, CURLOPT_NOSIGNAL, 1);
    vc_setopt_long(curl, CURLOPT_CONNECTTIMEOUT, 20);
    vc_setopt_long(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, 60);
    vc_setopt_long(curl, CURLOPT_TCP_KEEPALIVE, 1);
    vc_setopt_long(curl, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
    if (!m_options.passive)
        vc_setopt_string(curl, CURLOPT_FTPPORT, "-");
    if (m_options.security != Security::none) {
        vc_setopt_long(curl, CURLOPT_USE_SSL, CURLUSESSL_ALL);
        vc_setopt_long(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        if (m_options.pinnedKey) {
            vc_setopt_long(curl, CURLOPT_SSL_VERIFYPEER, 0);
            vc_setopt_long(curl, CURLOPT_SSL_VERIFYHOST, 0);
            vc_setopt_string(curl, CURLOPT_PINNEDPUBLICKEY, m_options.pinnedKey->toUtf8().constData());
        }
    }
    vc_setopt_pointer(curl, CURLOPT_ERRORBUFFER, handle.errorBuffer);
    handle.errorBuffer[0] = 0;
    vc_setopt_data_callback(curl, CURLOPT_HEADERFUNCTION, &Exchange::collectReply);
    vc_setopt_pointer(curl, CURLOPT_HEADERDATA, &exchange);
    vc_setopt_long(curl, CURLOPT_NOPROGRESS, 0);
    vc_setopt_progress_callback(curl, &Exchange::checkCancelled);
    vc_setopt_pointer(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_slist* commands = curl_slist_append(nullptr, "*OPTS UTF8 ON");
    for (const QString& line : quote)
        commands = curl_slist_append(commands, line.toUtf8().constData());
    vc_setopt_list(curl, CURLOPT_QUOTE, commands);

    // Requests without a body of their own still get the size lines of a file
    // from libcurl, which would otherwise go to standard output.
    vc_setopt_data_callback(curl, CURLOPT_WRITEFUNCTION, &Exchange::discard);
    configure(curl);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(commands);
    // The list is gone; the handle must not keep pointing at it.
    vc_setopt_list(curl, CURLOPT_QUOTE, nullptr);

    if (result == CURLE_OK)
        return;
    if (exchange.cancelled.load(std::memory_order_relaxed))
        throw CancellationError();
    const QStringList replies(exchange.replies.begin(), exchange.replies.end());
    throw FTPFailure(quint32(result), readable(m_options, quint32(result), replies, QString::fromUtf8(handle.errorBuffer)));
}

void FTPFileSystem::command(const QStringList& commands, const std::stop_token& stop)
{
    run(stop, [&](Handle& handle, Exchange& exchange) {
        perform(handle, exchange, url(m_options, QStringLiteral("/"), true), commands,
            [](CURL* curl) { vc_setopt_long(curl, CURLOPT_NOBODY, 1); });
    });
}

std::optional<qint64> FTPFileSystem::size(const QString& path, const std::stop_token& stop)
{
    const qint64 length = run(stop, [&](Handle& handle, Exchange& exchange) {
        perform(handle, exchange, url(m_options, path, false), {},
            [](CURL* curl) { vc_setopt_long(curl, CURLOPT_NOBODY, 1); });
        curl_off_t value = -1;
        vc_getinfo_offset(handle.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value);
        return qint64(value);
    });
    // A size the server did not tell is unknown, not negative.
    if (length < 0)
        return std::nullopt;
    return length;
}

QString FTPFileSystem::homeDirectory(std::stop_token stop)
{
    {
        std::lock_guard lock(m_homeMutex);
        if (m_home)
            return *m_home;
    }
    QString home = run(stop, [&](Handle& handle, Exchange& exchange) {
        perform(handle, exchange, url(m_options, QStringLiteral("/"), true), {},
            [](CURL* curl) { vc_setopt_long(curl, CURLOPT_NOBODY, 1); });
        char* entry = nullptr;
        vc_getinfo_string(handle.curl, CURLINFO_FTP_ENTRY_PATH, &entry);
        return entry ? QString::fromUtf8(entry) : QStringLiteral("/");
    });
    if (!home.startsWith(QLatin1Char('/')))
        home = QStringLiteral("/");
    std::lock_guard lock(m_homeMutex);
    m_home = home;
    return home;
}

QList<FileEntry> FTPFileSystem::list(const QString& path, const QString& command, std::stop_token stop)
{
    const QByteArray bytes = run(stop, [&](Handle& handle, Exchange& exchange) {
        perform(handle, exchange, url(m_options, path, true), {}, [&](CURL* curl) {
            vc_setopt_string(curl, CURLOPT_CUSTOMREQUEST, command.toUtf8().constData());
            vc_setopt_data_callback(curl, CURLOPT_WRITEFUNCTION, &Exchange::collect);
            vc_setopt_pointer(curl, CURLOPT_WRITEDATA, &exchange);
        });
        return std::move(exchange.received);
    });
    const QString text = decodeListing(bytes);
    if (command == QLatin1String("MLSD"))
        return FTPListing::mlsd(text, path);
    return FTPListing::list(text, path, QDateTime::currentDateTimeUtc());
}

QList<FileEntry> FTPFileSystem::list(const QString& path, std::stop_token stop)
{
    QStringList candidates;
    {
        std::lock_guard lock(m_listCommandMutex);
        if (m_listCommand)
            candidates = {*m_listCommand};
    }
    if (candidates.isEmpty())
        candidates = {QStringLiteral("MLSD"), QStringLiteral("LIST -a"), QStringLiteral("LIST")};

    std::optional<FTPFailure> refused;
    for (const QString& candidate : candidates) {
        try {
            QList<FileEntry> entries = list(path, candidate, stop);
            std::lock_guard lock(m_listCommandMutex);
            m_listCommand = candidate;
            return entries;
        } catch (const FTPFailure& failure) {
            if (failure.code() != CURLE_FTP_COULDNT_RETR_FILE)
                throw;
            refused = failure;
        }
    }
    throw *refused;
}

std::optional<FileEntry> FTPFileSystem::stat(const QString& path, std::stop_token stop)
{
    if (path == QLatin1String("/"))
        return FileEntry {QStringLiteral("/"), QStringLiteral("/"), FileEntry::Kind::directory, {}, {}, {}};

    QList<FileEntry> siblings;
    try {
        siblings = list(RemotePath::parent(path), stop);
    } catch (const FTPFailure& failure) {
        if (failure.code() == CURLE_REMOTE_ACCESS_DENIED)
            return std::nullopt;
        throw;
    }
    const QString name = RemotePath::name(path);
    auto found = std::find_if(siblings.begin(), siblings.end(), [&](const FileEntry& e) { return e.name == name; });
    if (found == siblings.end())
        return std::nullopt;
    FileEntry entry = *found;
    entry.path = path;
    if (entry.kind != FileEntry::Kind::symlink)
        return entry;

    // A link is whatever it leads to: a folder when the server lets us enter it.
    try {
        run(stop, [&](Handle& handle, Exchange& exchange) {
            perform(handle, exchange, url(m_options, path, true), {},
                [](CURL* curl) { vc_setopt_long(curl, CURLOPT_NOBODY, 1); });
        });
        entry.kind = FileEntry::Kind::directory;
        entry.size.reset();
        return entry;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    entry.kind = FileEntry::Kind::file;
    try {
        entry.size = size(path, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        entry.size.reset();
    }
    return entry;
}

void FTPFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    checkCommandPath(from);
    checkCommandPath(to);
    if (stat(to, stop))
        throw FileSystemError::exists(to);
    command({QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to}, stop);
}

void FTPFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("MKD ") + path}, stop);
}

void FTPFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("DELE ") + path}, stop);
}

void FTPFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("RMD ") + path}, stop);
}

void FTPFileSystem::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    checkCommandPath(path);
    command({QStringLiteral("SITE CHMOD ") + modeText(mode) + QLatin1Char(' ') + path}, stop);
}

void FTPFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    const QByteArray local = QFile::encodeName(localPath);
    // An existing file is opened without cutting it; a new one is created and
    // removed again when nothing arrives.
    bool created = false;
    int fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0)
        throw FileSystemError(tr("Velmora can’t write “%1”.").arg(RemotePath::name(localPath)));

    bool wroteAnything = false;
    try {
        run(stop, [&](Handle& handle, Exchange& exchange) {
            exchange.file = fd;
            exchange.progress = progress;
            exchange.prepared = false;
            exchange.truncateTo = std::max<qint64>(offset, 0);
            try {
                perform(handle, exchange, url(m_options, remotePath, false), {}, [&](CURL* curl) {
                    vc_setopt_data_callback(curl, CURLOPT_WRITEFUNCTION, &Exchange::writeToFile);
                    vc_setopt_pointer(curl, CURLOPT_WRITEDATA, &exchange);
                    vc_setopt_long(curl, CURLOPT_BUFFERSIZE, transferBufferSize);
                    if (offset >= 1)
                        vc_setopt_offset(curl, CURLOPT_RESUME_FROM_LARGE, offset);
                });
            } catch (...) {
                wroteAnything = exchange.prepared;
                throw;
            }
            // An empty file (or nothing left to resume) sends no data at all.
            exchange.prepareFile();
            wroteAnything = true;
        });
    } catch (...) {
        ::close(fd);
        if (created && !wroteAnything)
            ::unlink(local.constData());
        throw;
    }
    ::close(fd);
}

void FTPFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(tr("Velmora can’t read “%1”.").arg(RemotePath::name(localPath)));
    struct stat info {};
    const qint64 fileSize = ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
    const qint64 uploadSize = std::max<qint64>(fileSize - offset, 0);
    ::lseek(fd, offset, SEEK_SET);
    try {
        run(stop, [&](Handle& handle, Exchange& exchange) {
            exchange.file = fd;
            exchange.progress = progress;
            perform(handle, exchange, url(m_options, remotePath, false), {}, [&](CURL* curl) {
                vc_setopt_long(curl, CURLOPT_UPLOAD, 1);
                vc_setopt_data_callback(curl, CURLOPT_READFUNCTION, &Exchange::readFromFile);
                vc_setopt_pointer(curl, CURLOPT_READDATA, &exchange);
                vc_setopt_offset(curl, CURLOPT_INFILESIZE_LARGE, uploadSize);
                vc_setopt_long(curl, CURLOPT_UPLOAD_BUFFERSIZE, transferBufferSize);
                if (offset >= 1)
                    vc_setopt_long(curl, CURLOPT_APPEND, 1);
            });
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void FTPFileSystem::close()
{
    std::vector<std::unique_ptr<Handle>> released;
    {
        std::lock_guard lock(m_idleMutex);
        released.swap(m_idle);
    }
    // Each handle says goodbye to its server here, outside the lock.
}

std::optional<QString> FTPFileSystem::listCommand() const
{
    std::lock_guard lock(m_listCommandMutex);
    return m_listCommand;
}

qsizetype FTPFileSystem::idleHandles() const
{
    std::lock_guard lock(m_idleMutex);
    return qsizetype(m_idle.size());
}
