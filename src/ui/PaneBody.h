#pragma once

#include "app/FolderTreePosition.h"
#include "app/PaneModel.h"

#include <QWidget>

class AppModel;
class FileTable;
class FolderTreeView;
class Splitter;

// The ready pane's content: the file table alone, or with the folder tree
// beside, above or below it as "folderTree.position" says. A change of the
// setting lays the pane out again at once; the table itself stays. A tree
// beside the table steps out of the way while the pane is too narrow for both,
// without changing the setting, and comes back once there is room.
class PaneBody : public QWidget {
    Q_OBJECT
public:
    PaneBody(AppModel* model, PaneSide side, QWidget* parent = nullptr);

    FileTable* table() const { return m_table; }
    // None while the tree is off; hidden while there is no room beside the table.
    FolderTreeView* tree() const { return m_tree; }
    FolderTreePosition position() const { return m_position; }

    // A tree beside the table adds nothing: it gives way instead.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void layOut();
    void fitTree();

    AppModel* m_model;
    PaneSide m_side;
    FileTable* m_table;
    FolderTreeView* m_tree = nullptr;
    Splitter* m_split = nullptr;
    FolderTreePosition m_position = FolderTreePosition::beside;
    bool m_laidOut = false;
};
