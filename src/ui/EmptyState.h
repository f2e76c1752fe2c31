#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The content-unavailable view: a large symbol, a title, an optional
// description and an optional action button, centred in whatever room it has.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& description = {},
        QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    void setDescription(const QString& description);
    // Adds the one action button under the texts.
    QPushButton* setAction(const QString& title);
    QPushButton* actionButton() const { return m_button; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();

    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_button = nullptr;
};
