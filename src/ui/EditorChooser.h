#pragma once

#include "app/ExternalEditor.h"

#include <QDialog>

class QListWidget;
class QPushButton;

// Picks the external editor among the applications that take plain text, the
// user's default for it first, each with its icon. Accepted, it names the application's
// desktop-entry id.
class EditorChooser : public QDialog {
    Q_OBJECT
public:
    explicit EditorChooser(QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* chooseButton() const { return m_choose; }
    // The picked application's desktop-entry id; empty when none is picked.
    QString chosenID() const;

    static QIcon icon(const EditorApplication& application);

private:
    QListWidget* m_list;
    QPushButton* m_choose;
};
