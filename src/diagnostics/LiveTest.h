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

// A decimal integer with one optional sign, digits only, in the 64-bit range.
std::optional<qint64> decimal(const QString& text);

}
