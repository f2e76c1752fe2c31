#include "diagnostics/LiveTest.h"

#include "diagnostics/SelfTest.h"

#include <QRegularExpression>

std::optional<qint64> LiveTest::decimal(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<LiveTest::Target> LiveTest::Target::parse(const QString& value)
{
    // At most three splits; an empty field is dropped and does not count as one.
    QStringList fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size() && fields.size() < 3; ++i) {
        if (value[i] != QLatin1Char(':'))
            continue;
        if (i > start)
            fields.append(value.mid(start, i - start));
        start = i + 1;
    }
    if (start < value.size())
        fields.append(value.mid(start));
    const std::optional<qint64> port = fields.size() == 4 ? decimal(fields[1]) : std::nullopt;
    if (!port)
        return std::nullopt;
    return Target { fields[0], *port, fields[2], fields[3] };
}

std::optional<LiveTest::Target> LiveTest::Target::fromEnvironment()
{
    const QString value = qEnvironmentVariable("APP_LIVE_SFTP");
    if (value.isEmpty())
        return std::nullopt;
    if (std::optional<Target> target = parse(value))
        return target;
    SelfTest::print(QStringLiteral("LIVETEST: APP_LIVE_SFTP must be host:port:user:keyfile"));
    return Target {};
}

QCoro::Task<void> LiveTest::run(AppModel*, ObjectStore&, Target target)
{
    if (target.port < 1) {
        SelfTest::check(QStringLiteral("LIVE APP_LIVE_SFTP is valid"), false);
        co_return;
    }
    // The run against the server is not part of this build yet; a configured
    // server must never end in a passing summary.
    SelfTest::check(QStringLiteral("LIVE SFTP checks"), false, QStringLiteral("the live checks are not built yet"));
}
