#include "ui/CommanderView.h"

#include "app/AppModel.h"
#include "ui/FileTable.h"
#include "ui/PaneView.h"
#include "ui/QueuePanel.h"

#include <QApplication>

CommanderView::CommanderView(AppModel* model, QWidget* parent)
    : Splitter(Qt::Vertical, parent)
    , m_model(model)
    , m_panes(new Splitter(Qt::Horizontal))
    , m_local(new PaneView(model, PaneSide::local))
    , m_remote(new PaneView(model, PaneSide::remote))
    , m_queue(new QueuePanel(model))
{
    setObjectName(QStringLiteral("commander"));
    setChildrenCollapsible(false);
    setHandleWidth(1);
    m_panes->setChildrenCollapsible(false);
    m_panes->setHandleWidth(1);
    m_panes->addWidget(m_local);
    m_panes->addWidget(m_remote);
    m_panes->setStretchFactor(0, 1);
    m_panes->setStretchFactor(1, 1);
    m_panes->setMinimumHeight(240);

    m_queue->setMinimumHeight(96);
    m_queue->setMaximumHeight(320);
    addWidget(m_panes);
    addWidget(m_queue);
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    holdQueueHeight(std::nullopt);

    for (PaneView* pane : { m_local, m_remote })
        pane->table()->moveFocus = [this](PaneSide side) { focusPane(side); };

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
    connect(model, &AppModel::activeSideChanged, this, &CommanderView::activeSideChanged);
}

CommanderView::~CommanderView()
{
    // Focus still moves while the children are taken down, after this part of
    // the object is gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void CommanderView::holdQueueHeight(std::optional<int> height)
{
    if (height) {
        m_queue->setMaximumHeight(std::max(m_queue->maximumHeight(), *height));
        setOtherClaim({}, false);
        keepSize(1, *height);
    } else {
        // On a short window the panes keep two thirds of the height before the
        // queue keeps its starting height; a height the user dragged it to
        // gives way only to the panes' minimum.
        setOtherClaim([](int length) { return length - length / 3; }, false);
        keepSize(1, 168, QStringLiteral("window.queueHeight"));
    }
}

void CommanderView::focusPane(PaneSide side)
{
    pane(side)->table()->setFocus(Qt::OtherFocusReason);
}

void CommanderView::focusChanged(QWidget* now)
{
    std::optional<PaneSide> focused;
    if (now && now == m_local->table())
        focused = PaneSide::local;
    else if (now && now == m_remote->table())
        focused = PaneSide::remote;
    if (focused == m_focus)
        return;
    m_focus = focused;
    // Leaving both panes (for the sidebar, say) keeps the last pane active.
    if (focused)
        m_model->setActiveSide(*focused);
}

void CommanderView::activeSideChanged()
{
    if (m_focus && *m_focus != m_model->activeSide())
        focusPane(m_model->activeSide());
}
