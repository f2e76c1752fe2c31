/*
 * Turns widget events along a view's parent chain into entries of a probe registry. Moves and
 * resizes lead to a report, while hiding, reparenting and destruction withdraw the entry. The
 * owner id ties the two together, so a withdrawal touches only what this object registered.
 */
#include "diagnostics/GridProbeModifier.h"

#include <QEvent>
#include <QWidget>

GridProbeModifier::GridProbeModifier(QWidget* view, GridProbes::Probe probe, GridProbes* registry)
    : QObject(view)
    , m_view(view)
    , m_probe(std::move(probe))
    , m_registry(registry)
{
    watchAncestors();
    // A view that is already visible gets no further show event, so its first frame is reported
    // here.
    if (view->isVisible())
        report();
}

GridProbeModifier::~GridProbeModifier()
{
    withdraw();
}

void GridProbeModifier::watchAncestors()
{
    // Filters come off the former chain first, so old ancestors trigger no more reports; one may
    // have been destroyed meanwhile, hence the guarded pointers.
    for (const QPointer<QWidget>& widget : std::as_const(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
    // The window itself is left out: moving it changes no window coordinate.
    for (QWidget* widget = m_view; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
    // The loop above skips a view that is itself a window, yet its show, hide and resize events
    // are still needed.
    if (m_view->isWindow()) {
        m_view->installEventFilter(this);
        m_watched.append(m_view);
    }
}

bool GridProbeModifier::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (m_view->isVisible())
            report();
        break;
    // An ancestor's show or hide needs no handling, because Qt sends the view its own event when
    // its visibility changes.
    case QEvent::Show:
        if (watched == m_view)
            report();
        break;
    case QEvent::Hide:
        if (watched == m_view)
            withdraw();
        break;
    case QEvent::ParentChange:
        // Taken out of its window or put into another: a new chain to watch,
        // and a new entry once it shows again.
        withdraw();
        watchAncestors();
        if (m_view->isVisible())
            report();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void GridProbeModifier::report()
{
    if (!m_registry)
        return;
    const QRect frame(m_view->mapTo(m_view->window(), QPoint()), m_view->size());
    // One layout pass can move several watched widgets, so an unchanged frame is not sent again.
    if (m_owner && m_reported == frame)
        return;
    if (!m_owner)
        m_owner = QUuid::createUuid();
    m_reported = frame;
    GridProbes::Probe probe = m_probe;
    probe.x = frame.x();
    probe.y = frame.y();
    probe.width = frame.width();
    probe.height = frame.height();
    m_registry->update(probe, *m_owner);
}

void GridProbeModifier::withdraw()
{
    if (m_owner && m_registry)
        m_registry->remove(m_probe.kind, m_probe.name, *m_owner);
    m_owner.reset();
    m_reported.reset();
}

GridProbeModifier* gridProbe(QWidget* view, GridProbes::Kind kind, const QString& name, const QString& area,
    const std::optional<QString>& edge, double inset)
{
    if (!GridProbes::enabled())
        return nullptr;
    GridProbes::Probe probe;
    probe.kind = kind;
    probe.name = name;
    probe.area = area;
    probe.edge = edge;
    probe.inset = inset;
    return new GridProbeModifier(view, std::move(probe), &GridProbes::shared());
}
