#pragma once

#include "diagnostics/LiveInstruments.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class AppModel;
class ObjectStore;

// The live checks against a real SSH server named in APP_LIVE_SFTP: the model
// is driven as a user drives it (sites, host-key question, panes, queue, file
// commands), over SFTP and then over SCP. Main thread only.
namespace LiveTest {

struct Target {
    QString host;
    // 0 marks a malformed variable.
    qint64 port = 0;
    QString user;
    QString keyPath;

    bool operator==(const Target&) const = default;

    // "host:port:user:keyfile" from the environment, read afresh: split at
    // most three times, empty fields dropped, so a key path keeps its ":".
    // Unset or empty gives nothing; a malformed value prints its complaint
    // and gives a port-0 target.
    static std::optional<Target> fromEnvironment();
    // Nothing when the value is malformed.
    static std::optional<Target> parse(const QString& value);
};

// The whole run: the target's validity, the host key, the login, every check
// group, a reconnect, the refused logins and the clean-up. Never throws; the
// results are the check lines. `store` is the model's own catalogue.
QCoro::Task<void> run(AppModel* model, ObjectStore& store, Target target);

// A port written as decimal digits only (no sign, space or line feed) from 1
// to 65535; nothing otherwise.
std::optional<qint64> port(const QString& text);

// The process environment as it was at the first call.
const QHash<QString, QString>& env();

// A second SFTP connection, the run's own, that judges what the server keeps
// (a checker): it trusts only host keys already known and answers any
// question No. Fails with the connect's error.
QCoro::Task<RemoteFileSystemPtr> openChecker(AppModel* model, Target target);
// Closes a second connection on the worker when it goes out of scope; nobody waits for it.
struct CheckerCloser {
    RemoteFileSystemPtr checker;
    ~CheckerCloser();
};

// The check groups of the SFTP run that have no twin in the protocol runs.
// A wrong key, a wrong user and a changed host key; the sites go into `made`.
QCoro::Task<void> wrongLogins(AppModel* model, ObjectStore& store, MadeSites& made, Target target);
// Over SCP, judged through a second SFTP connection of its own (the checker).
QCoro::Task<void> scp(AppModel* model, ObjectStore& store, MadeSites& made, Target target, QString base, QString local);
QCoro::Task<void> scpNames(AppModel* model, RemoteFileSystemPtr checker, QString base, QString local);

// A well-formed Ed25519 public key in the SSH wire form that no server uses.
inline const QString plantedKey = QStringLiteral(
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHZlbG1vcmEtbGl2ZS10ZXN0LXBsYW50ZWQta2V5LTAx");

}
