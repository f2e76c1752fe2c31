#pragma once

#include "app/PaneModel.h"

#include "ui/Splitter.h"

#include <optional>

class AppModel;
class PaneView;
class QueuePanel;

// The detail column: the two panes side by side over the queue panel. It
// keeps the keyboard focus of the panes and the model's active side equal:
// focusing a pane's table makes that side active, and a change of the active
// side moves the focus to the other table while a table holds it.
class CommanderView : public Splitter {
    Q_OBJECT
public:
    explicit CommanderView(AppModel* model, QWidget* parent = nullptr);
    ~CommanderView() override;

    PaneView* pane(PaneSide side) const { return side == PaneSide::local ? m_local : m_remote; }
    QueuePanel* queuePanel() const { return m_queue; }
    QSplitter* panes() const { return m_panes; }
    // Which pane's table holds the keyboard focus, if one does.
    std::optional<PaneSide> focus() const { return m_focus; }
    // Moves the keyboard focus to that side's table.
    void focusPane(PaneSide side);
    // Gives the queue this height for now without remembering it; none goes
    // back to the height the user chose.
    void holdQueueHeight(std::optional<int> height);

private:
    void focusChanged(QWidget* now);
    void activeSideChanged();

    AppModel* m_model;
    QSplitter* m_panes;
    PaneView* m_local;
    PaneView* m_remote;
    QueuePanel* m_queue;
    std::optional<PaneSide> m_focus;
};
