#pragma once

#include "app/PaneModel.h"

#include <QToolButton>
#include <QWidget>

class AppModel;
class ElidedLabel;
class LoadingNote;
class QLabel;

// The remote pane's bookmarks menu: the connected site's bookmarks, oldest
// first, with "Add Bookmark" and "Remove Bookmark". Built afresh each time it
// opens, from the store as it then is.
class BookmarksMenu : public QToolButton {
    Q_OBJECT
public:
    explicit BookmarksMenu(AppModel* model, QWidget* parent = nullptr);

    // Fills the menu from the store; called when it opens.
    void rebuild();
    // Fills the symbol while the shown folder is one of the bookmarks, so
    // adding one (Ctrl+D) shows at once.
    void showMark();

private:
    AppModel* m_model;
};

// The bar over a pane: the side's symbol, the folder (or the connection state),
// while a folder is being listed what it waits for, the bookmarks menu on the
// ready remote pane and the enclosing-folder button.
class PathBar : public QWidget {
    Q_OBJECT
public:
    PathBar(AppModel* model, PaneSide side, QWidget* parent = nullptr);

    // The bar's text for the pane's state.
    static QString title(const AppModel* model, const PaneModel* pane);
    QString shownTitle() const;
    QToolButton* upButton() const { return m_up; }
    BookmarksMenu* bookmarks() const { return m_bookmarks; }
    LoadingNote* loadingNote() const { return m_loading; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void paintSymbol();

    AppModel* m_model;
    PaneSide m_side;
    QLabel* m_icon;
    ElidedLabel* m_title;
    LoadingNote* m_loading;
    BookmarksMenu* m_bookmarks = nullptr;
    QToolButton* m_up;
};
