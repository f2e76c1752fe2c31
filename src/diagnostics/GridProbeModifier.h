#pragma once

#include "diagnostics/GridProbes.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUuid>

#include <optional>

class QWidget;

// Keeps a registry told where a view lies in its window: on the first show
// and whenever the view or one of its ancestors moves or resizes. Hiding or
// destroying the view withdraws the entry; shown again, it reports under a
// new owner. Main thread only.
class GridProbeModifier : public QObject {
    Q_OBJECT
public:
    // A child of `view`; reports to `registry` whatever GridProbes::enabled() says.
    GridProbeModifier(QWidget* view, GridProbes::Probe probe, GridProbes* registry);
    ~GridProbeModifier() override;

    // The identity the current entry was registered under; none while withdrawn.
    const std::optional<QUuid>& owner() const { return m_owner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();
    void report();
    void withdraw();

    QWidget* m_view;
    GridProbes::Probe m_probe;
    QPointer<GridProbes> m_registry;
    QList<QPointer<QWidget>> m_watched;
    std::optional<QUuid> m_owner;
    std::optional<QRect> m_reported;
};

// Makes `view` wear a layout probe of the shared registry while probes are
// enabled; does nothing otherwise.
GridProbeModifier* gridProbe(QWidget* view, GridProbes::Kind kind, const QString& name, const QString& area,
    const std::optional<QString>& edge = std::nullopt, double inset = 0);
