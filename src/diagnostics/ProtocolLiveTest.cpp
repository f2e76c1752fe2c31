#include "diagnostics/ProtocolLiveTest.h"

#include "diagnostics/LiveTest.h"
#include "diagnostics/SelfTest.h"

namespace {

struct Variable {
    const char* name;
    SiteProtocol protocol;
};

const Variable variables[] = {
    { "APP_LIVE_FTP", SiteProtocol::ftp },
    { "APP_LIVE_FTPS", SiteProtocol::ftpsExplicit },
    { "APP_LIVE_FTPS_IMPLICIT", SiteProtocol::ftpsImplicit },
    { "APP_LIVE_WEBDAVS", SiteProtocol::webdavs },
    { "APP_LIVE_WEBDAV", SiteProtocol::webdav },
};

} // namespace

std::optional<ProtocolLiveTest::Target> ProtocolLiveTest::Target::parse(SiteProtocol protocol, const QString& value)
{
    // At most four splits, empty fields kept: a path keeps its ":".
    QStringList fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size() && fields.size() < 4; ++i) {
        if (value[i] == QLatin1Char(':')) {
            fields.append(value.mid(start, i - start));
            start = i + 1;
        }
    }
    fields.append(value.mid(start));
    const std::optional<qint64> port = fields.size() >= 4 ? LiveTest::decimal(fields[1]) : std::nullopt;
    if (!port)
        return std::nullopt;
    return Target { protocol, fields[0], *port, fields[2], fields[3], fields.value(4), std::nullopt };
}

QList<ProtocolLiveTest::Target> ProtocolLiveTest::Target::fromEnvironment()
{
    QList<Target> targets;
    for (const Variable& variable : variables) {
        const QString value = qEnvironmentVariable(variable.name);
        if (value.isEmpty())
            continue;
        std::optional<Target> target = parse(variable.protocol, value);
        if (!target) {
            SelfTest::print(QStringLiteral("LIVETEST: %1 must be host:port:user:password[:path]").arg(QLatin1String(variable.name)));
            targets.append(Target { variable.protocol, {}, 0, {}, {}, {}, std::nullopt });
            continue;
        }
        const QByteArray companion = QByteArray(variable.name) + "_CERT";
        if (qEnvironmentVariableIsSet(companion.constData()))
            target->certificate = qEnvironmentVariable(companion.constData());
        targets.append(*target);
    }
    return targets;
}

QCoro::Task<void> ProtocolLiveTest::run(AppModel*, Target target)
{
    const QString name = QStringLiteral("LIVE ") + target.siteProtocol.title() + QStringLiteral(": ");
    if (target.port < 1) {
        SelfTest::check(name + QStringLiteral("the variable is valid"), false);
        co_return;
    }
    // As for SFTP: not part of this build yet, and never a passing summary.
    SelfTest::check(name + QStringLiteral("checks"), false, QStringLiteral("the live checks are not built yet"));
}
