#pragma once

#include "app/PaneModel.h"

#include <QWidget>

class AppModel;
class EmptyState;
class FileTable;
class PaneBody;
class PathBar;
class QStackedWidget;

// One pane of the window: its path bar over its content, which is a
// placeholder while the pane is not ready (not connected, connecting,
// connection failed) and the pane body (table and folder tree) when it is.
// A frame in the accent colour marks the active pane.
class PaneView : public QWidget {
    Q_OBJECT
public:
    PaneView(AppModel* model, PaneSide side, QWidget* parent = nullptr);

    PaneSide side() const { return m_side; }
    PathBar* pathBar() const { return m_pathBar; }
    PaneBody* body() const { return m_body; }
    FileTable* table() const;
    // The page shown for the pane's status.
    QWidget* currentContent() const;
    EmptyState* disconnectedState() const { return m_disconnected; }
    EmptyState* failedState() const { return m_failed; }
    QWidget* connectingState() const { return m_connecting; }
    bool showsFocusFrame() const;

    // At least 360 wide, and as wide as the table needs with its cells elided.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showStatus();

    AppModel* m_model;
    PaneSide m_side;
    PathBar* m_pathBar;
    QStackedWidget* m_pages;
    EmptyState* m_disconnected;
    QWidget* m_connecting;
    EmptyState* m_failed;
    PaneBody* m_body;
    QWidget* m_frame;
};
