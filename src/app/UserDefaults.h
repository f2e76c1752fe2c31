#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

// The user defaults (QSettings of organisation and application "Velmora") with
// change notification, so menus and views that show a setting follow a change
// made anywhere in the process. Main thread only.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static UserDefaults& shared();

    QVariant value(const QString& key) const;
    // Writes and notifies on every assignment.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads. QSettings keeps values written in an earlier run as text,
    // so both the typed value and its text form are accepted; anything else is nothing.
    static std::optional<qint64> integer(const QVariant& value);
    static std::optional<bool> boolean(const QVariant& value);

    std::optional<qint64> integer(const QString& key) const { return integer(value(key)); }
    std::optional<bool> boolean(const QString& key) const { return boolean(value(key)); }
    std::optional<QString> string(const QString& key) const;

Q_SIGNALS:
    void changed(const QString& key);

private:
    UserDefaults() = default;
};
