#pragma once

#include "kit/FileSystem.h"
#include "kit/KnownHostsFile.h"
#include "net/SSHLogin.h"

#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

// What connecting an SFTP or SCP site needs.
struct SSHConnectRequest {
    enum class Protocol { sftp, scp };

    Protocol protocol = Protocol::sftp;
    QString host;
    int port = 22;
    QString user;
    SFTPLogin login;
    std::shared_ptr<KnownHostsFile> knownHosts;
    // Asks the user about an unknown or changed host key; blocking, called on
    // the connecting thread; false (do not trust) when nobody can answer.
    KnownHostsFile::Ask askTrust;
    // For the TCP connect, the key exchange and the login each.
    std::chrono::milliseconds timeout {20000};
    // How long a request lets the server go without a word, keepalives unanswered.
    std::chrono::milliseconds noProgressLimit = RemoteFileSystem::defaultNoProgressLimit;
};

// Connects an SSH site: builds the login, connects with the host-key check
// (before any credential is sent), logs in, and returns the SFTPFileSystem or
// SCPFileSystem on the connection. Blocking; run it on a worker. Throws
// FileSystemError with the sentence for the user, or CancellationError.
RemoteFileSystemPtr connectSSH(const SSHConnectRequest& request, std::stop_token stop);
