#pragma once

#include "kit/DripMeter.h"
#include "kit/FileSystemError.h"
#include "kit/KnownHostsFile.h"
#include "kit/TreeCopier.h"
#include "net/SSHConnector.h"
#include "net/support/SSHServer.h"
#include "support/TempDir.h"

#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Connections to the test sshd with a private known-hosts file that trusts
// whatever key it is asked about.
struct SSHTestConnection {
    TempDir dir;
    std::shared_ptr<KnownHostsFile> knownHosts = std::make_shared<KnownHostsFile>(dir.file("known_hosts"));
    QList<HostKeyQuestion> questions;
    bool trust = true;

    SSHConnectRequest request(SSHConnectRequest::Protocol protocol, SFTPLogin login)
    {
        SSHConnectRequest r;
        r.protocol = protocol;
        r.host = QStringLiteral("127.0.0.1");
        r.port = harness::SSHServer::shared().port;
        r.user = harness::testUser().name;
        r.login = std::move(login);
        r.knownHosts = knownHosts;
        r.askTrust = [this](const HostKeyQuestion& q) {
            questions.append(q);
            return trust;
        };
        return r;
    }

    RemoteFileSystemPtr connect(SSHConnectRequest::Protocol protocol = SSHConnectRequest::Protocol::sftp)
    {
        return connectSSH(request(protocol, SFTPLogin::password(harness::testUser().password)), {});
    }
};

// The sentence of a thrown FileSystemError ("" when something else was thrown).
template <typename F>
QString sentenceOf(F&& call)
{
    try {
        call();
    } catch (const DescribedError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QStringLiteral("<other exception: %1>").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no exception>");
}

// The call's failure sentence; a call still waiting after a minute is
// stopped, so a wait that never ends fails the test instead of hanging it.
inline QString failureOf(const std::function<void(std::stop_token)>& call)
{
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
            stop.request_stop();
    });
    const QString sentence = sentenceOf([&] { call(stop.get_token()); });
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    guard.join();
    return sentence;
}

// Whether the sentence is that of 127.0.0.1 sending almost nothing, with a
// count of bytes below the floor of a no-progress limit of `limit`, or below
// `most` where given.
inline bool saysItDrips(const QString& sentence, std::chrono::milliseconds limit, qint64 most = 0)
{
    static const QRegularExpression drip(QStringLiteral(
        "^127\\.0\\.0\\.1 sends almost nothing \\((\\d+(?:\\.\\d+)?) (bytes|kB) in the last minute\\)\\.$"));
    const QRegularExpressionMatch match = drip.match(sentence);
    if (!match.hasMatch())
        return false;
    // Kilobytes show rounded.
    const bool kilo = match.captured(2) == QLatin1String("kB");
    const double bytes = match.captured(1).toDouble() * (kilo ? 1000 : 1) - (kilo ? 500 : 0);
    return bytes > 0 && bytes < double(most > 0 ? most : DripMeter::floorPerSecond * limit.count() / 1000);
}

// A folder job between this computer and the server, `inFlight` files at once.
inline void copyTree(TransferDirection direction, const QString& source, const QString& destination,
    const RemoteFileSystemPtr& fs, int inFlight = 2)
{
    TransferJob job;
    job.direction = direction;
    job.source = source;
    job.destination = destination;
    job.isDirectory = true;
    TransferProgress progress;
    TreeCopier::run(job, fs, progress, {}, inFlight);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// A TCP listener on 127.0.0.1 that completes connections and never says a word.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
