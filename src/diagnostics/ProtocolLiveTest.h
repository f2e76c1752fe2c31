#pragma once

#include "app/SiteConnectRequest.h"
#include "kit/Site.h"
#include "kit/SiteProtocol.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class ObjectStore;
class FTPFileSystem;
struct CertificateQuestion;
namespace LiveTest {
class MadeSites;
}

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

// The whole run for one target: validity, the first connect with its
// certificate and login checks, the test folder, every check group, the
// wrong password, a changed certificate (TLS), and the clean-up of everything
// it made. Never throws; the results are the check lines. `store` is the
// model's own catalogue.
QCoro::Task<void> run(AppModel* model, ObjectStore& store, Target target);

// Makes, stores and remembers in `made` a site for the target with that
// password in the secret store.
Site makeSite(AppModel* model, ObjectStore& store, LiveTest::MadeSites& made, const Target& target, const QString& password);
// Connects the site, giving every certificate question the answer `decide`
// gives it; the last question seen.
QCoro::Task<std::optional<CertificateQuestion>> connectAnswering(
    AppModel* model, QUuid site, std::function<bool(const CertificateQuestion&)> decide);
// The connect of the run's own second connection to the site, which reads
// server copies back: only certificates already trusted, every question No.
SiteConnectRequest readerRequest(Site site, QString password, std::shared_ptr<TrustedCertificatesFile> certificates);
// "LIST -a parses like MLSD" over the folder the names group uploaded.
QCoro::Task<void> listFallback(std::shared_ptr<FTPFileSystem> fileSystem, QString base, QString title);

}
