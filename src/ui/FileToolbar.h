#pragma once

#include <QToolBar>

class AppModel;

// The window's toolbar: Copy, Move, New Folder, Delete and Synchronize for
// the active pane. The buttons are never disabled; each operation checks its
// own preconditions, and the keys named in the tooltips belong to the menus.
class FileToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit FileToolbar(AppModel* model, QWidget* parent = nullptr);
};
