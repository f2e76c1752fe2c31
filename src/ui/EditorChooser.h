#pragma once

#include "app/ExternalEditor.h"

#include <QDialog>

#include <functional>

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
    // Opens a chooser on `parent`, window-modal; an application picked there
    // becomes the "externalEditor" setting, and `chosen` runs after.
    static EditorChooser* ask(QWidget* parent, std::function<void()> chosen = {});

private:
    QListWidget* m_list;
    QPushButton* m_choose;
};
