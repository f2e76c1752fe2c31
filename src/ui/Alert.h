#pragma once

#include <QDialog>
#include <QHash>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// A window-modal alert: a bold title, an optional message, an optional text
// field and a row of buttons. A button runs its action and closes the alert;
// Escape and the window's close button close it like the cancel button, so
// whoever presents it hears of every ending through finished(). The buttons
// stand in the desktop's order for their roles, each with a mnemonic.
class Alert : public QDialog {
    Q_OBJECT
public:
    enum class Role { none, cancel, destructive };

    Alert(const QString& title, const QString& message, QWidget* parent = nullptr);

    QString title() const;
    QString message() const;
    void setTexts(const QString& title, const QString& message);

    // Buttons stand where the desktop puts their role (QDialogButtonBox);
    // buttons() lists them in the order they were added.
    QPushButton* addButton(const QString& text, Role role, std::function<void()> action = {});
    Role role(const QPushButton* button) const { return m_roles.value(button, Role::none); }
    // Return presses this button unless the keyboard focus is on another one.
    void setDefaultButton(QPushButton* button);
    QPushButton* defaultButton() const { return m_default; }
    QList<QPushButton*> buttons() const { return m_buttons; }

    // Widens the alert, within a limit, so that this line of the message does not wrap.
    void keepOnOneLine(const QString& line);

    QLineEdit* addTextField(const QString& placeholder, const QString& text);
    QLineEdit* textField() const { return m_field; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message;
    QLineEdit* m_field = nullptr;
    QVBoxLayout* m_layout;
    QDialogButtonBox* m_buttonBox;
    QList<QPushButton*> m_buttons;
    QHash<const QPushButton*, Role> m_roles;
    QPushButton* m_default = nullptr;
};
