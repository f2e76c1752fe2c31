/*
 * Reads and writes settings through short-lived QSettings objects and announces each write or
 * removal by its key. The typed reads check the stored type first and give nothing for a mismatch,
 * so callers can supply their own default.
 */
#include "app/UserDefaults.h"

#include <QCoreApplication>
#include <QSettings>

UserDefaults& UserDefaults::shared()
{
    // Parented to the application so it goes before the event dispatcher does.
    static UserDefaults* instance = [] {
        auto* defaults = new UserDefaults;
        defaults->setParent(QCoreApplication::instance());
        return defaults;
    }();
    return *instance;
}

QVariant UserDefaults::value(const QString& key) const
{
    // A default QSettings takes its organisation and application names from QCoreApplication, so
    // these must be set before the first access.
    return QSettings().value(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    // Written before the signal, so a listener that reads the key back gets the new value.
    QSettings().setValue(key, value);
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key)
{
    QSettings().remove(key);
    Q_EMIT changed(key);
}

std::optional<qint64> UserDefaults::integer(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        // "42" gives 42, while an empty text, "4.2" or a number beyond 64 bits gives nothing.
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> UserDefaults::boolean(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString();
        // The match is exact: "True", "1" and the number 1 give nothing.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    // An empty text is returned as a value; a stored number is not turned into text.
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray)
        return v.toString();
    return std::nullopt;
}
