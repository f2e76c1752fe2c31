#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The content-unavailable view: a large symbol, a title, an optional
// description and an optional action button, centred in whatever room it has.
// Where the room is too short for the symbol, the symbol steps aside.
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
    bool showsSymbol() const;

    // Room for the texts and the button; the symbol is not needed.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintSymbol();
    int symbolHeight() const;
    void fitSymbol();

    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_button = nullptr;
};
