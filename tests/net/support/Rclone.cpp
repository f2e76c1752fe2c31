/*
 * Runs "rclone serve sftp" as the test user over a folder made for it. A start copies the shared
 * SSH keys into the server's own folder, hands them to that user, and launches rclone through
 * setpriv with a log file there. logCount() later reads the same log from disk.
 */
#include "net/support/Rclone.h"

#include "net/support/SSHServer.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace harness {

bool Rclone::startSFTP(const QString& name)
{
    m_error.clear();
    const SSHKeys& keys = sshKeys();
    if (!keys.error.isEmpty()) {
        m_error = keys.error;
        return false;
    }
    const TestUser& user = testUser();
    const QString folder = makeUserFolder(serverRoot() + QStringLiteral("/rclone-") + name);
    m_root = makeUserFolder(folder + QStringLiteral("/served"));
    // As the test user it reads copies of its own of the host key and the
    // authorised keys, and keeps its configuration and cache in the folder.
    const QString hostKey = folder + QStringLiteral("/host_ed25519");
    const QString authorized = folder + QStringLiteral("/authorized_keys");
    // QFile::copy() does not overwrite, so copies left by an earlier start of the same name would
    // make the new ones fail.
    QFile::remove(hostKey);
    QFile::remove(authorized);
    if (!QFile::copy(keys.root + QStringLiteral("/host_ed25519"), hostKey)
        || !QFile::copy(keys.authorizedKeys, authorized)) {
        m_error = QStringLiteral("cannot copy the keys into ") + folder;
        return false;
    }
    // The copies belong to whoever runs the harness; without the change of owner rclone could not
    // count on reading them once setpriv has switched users.
    for (const QString& file : {hostKey, authorized})
        ::chown(QFile::encodeName(file).constData(), user.uid, user.gid);
    // The host key is a private key, so group and others lose what access the copy took over from
    // the original.
    QFile::setPermissions(hostKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString config = folder + QStringLiteral("/rclone.conf");
    // Opening for writing creates the file, empty, and the temporary closes it at the end of the
    // statement.
    QFile(config).open(QIODevice::WriteOnly);
    ::chown(QFile::encodeName(config).constData(), user.uid, user.gid);

    m_port = freePort();
    ServerProcess::Options options;
    options.environment.insert(QStringLiteral("HOME"), folder);
    options.environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    // m_log keeps the path for logCount(), which may be called after this function's options are
    // gone.
    options.logFile = m_log = folder + QStringLiteral("/rclone.log");
    // Removed so that counts cover this start alone and not an earlier server of the same name.
    QFile::remove(options.logFile);
    const QStringList arguments {QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
        QStringLiteral("--clear-groups"), QStringLiteral("rclone"), QStringLiteral("serve"), QStringLiteral("sftp"),
        m_root, QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--user"),
        user.name, QStringLiteral("--pass"), user.password, QStringLiteral("--key"), hostKey,
        QStringLiteral("--authorized-keys"), authorized, QStringLiteral("--config"), config, QStringLiteral("-vv"),
        // The tests write the served folder behind its back: no listing is kept.
        QStringLiteral("--dir-cache-time"), QStringLiteral("0s")};
    if (!m_process.startListening(QStringLiteral("setpriv"), arguments, options, {m_port})) {
        m_error = m_process.error();
        return false;
    }
    return true;
}

// Reads the log from its beginning at each call. A line counts once however often it holds the
// text: "a a" and "a" give 2 for "a". A log that cannot be opened gives 0.
int Rclone::logCount(const QString& text) const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted = text.toUtf8();
    int count = 0;
    while (!file.atEnd())
        count += file.readLine().contains(wanted) ? 1 : 0;
    return count;
}

}
