#pragma once

#include "kit/SiteProtocol.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class AppModel;

// The live checks against real FTP, FTPS and WebDAV servers named in the
// APP_LIVE_FTP, _FTPS, _FTPS_IMPLICIT, _WEBDAVS and _WEBDAV variables.
namespace ProtocolLiveTest {

struct Target {
    SiteProtocol siteProtocol;
    QString host;
    // 0 marks a malformed variable.
    qint64 port = 0;
    QString user;
    QString password;
    QString path;
    // The expected certificate fingerprint from the variable's "_CERT" twin.
    std::optional<QString> certificate;

    bool operator==(const Target&) const = default;

    // One target per set variable, in the order above, read afresh:
    // "host:port:user:password[:path]", split at most four times, empty fields
    // kept. A malformed value prints its complaint and gives a port-0 target of
    // its protocol, so a mistyped variable still fails a check.
    static QList<Target> fromEnvironment();
    // Nothing when the value is malformed; no certificate.
    static std::optional<Target> parse(SiteProtocol protocol, const QString& value);
};

QCoro::Task<void> run(AppModel* model, Target target);

}
