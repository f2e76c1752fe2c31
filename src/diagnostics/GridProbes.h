#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>

// Where named regions of the interface lie in their window: views report
// their frames here while probes are enabled, the design grid draws them and
// every screenshot gets them written beside it as a layout file.
// Main thread only.
class GridProbes : public QObject {
    Q_OBJECT
public:
    enum class Kind { area, probe };

    struct Probe {
        Kind kind = Kind::area;
        QString name;
        QString area;
        std::optional<QString> edge;
        double inset = 0;
        // In logical pixels of the window, origin top-left.
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        bool operator==(const Probe&) const = default;
    };

    // Tests make registries of their own; the application uses shared().
    GridProbes() = default;
    static GridProbes& shared();

    // Whether views report at all: APP_SNAPSHOT present (even empty) or
    // APP_GRID exactly "1". Read once, at first use.
    static bool enabled();
    static bool enabledIn(const QProcessEnvironment& environment);

    static QString rawValue(Kind kind);
    // "<kind>:<name>": an area and a probe may share a name.
    static QString key(Kind kind, const QString& name);

    const std::map<QString, Probe>& probes() const { return m_probes; }
    std::optional<QUuid> owner(Kind kind, const QString& name) const;

    // Stores the probe under its key, owned by `owner`; notifies always.
    void update(const Probe& probe, const QUuid& owner);
    // Removes the key only when `owner` registered it last.
    void remove(Kind kind, const QString& name, const QUuid& owner);

    // Writes the layout file for a window of this size in place; silent on
    // failure. A number that is not finite writes nothing.
    void write(const QString& path, QSizeF window) const;
    // The layout file's bytes: keys sorted, probes by area, y, x; none when a
    // number is not finite.
    static std::optional<QByteArray> layoutFile(const QList<Probe>& probes, QSizeF window);

Q_SIGNALS:
    void probesChanged();

private:
    std::map<QString, Probe> m_probes;
    std::map<QString, QUuid> m_owners;
};
