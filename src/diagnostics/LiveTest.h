#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class AppModel;

// The live checks against a real SSH server named in APP_LIVE_SFTP.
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

QCoro::Task<void> run(AppModel* model, Target target);

// A decimal integer with one optional sign, digits only, in the 64-bit range.
std::optional<qint64> decimal(const QString& text);

}
