#pragma once

#include "kit/ConflictPolicy.h"

#include <QDialog>

class QLabel;
class QPushButton;

// The replace-or-skip question for a copy whose target exists. Window-modal.
// A button answers through answered() and closes the sheet; Escape and the
// close button answer Skip, Return Replace.
class ConflictSheet : public QDialog {
    Q_OBJECT
public:
    explicit ConflictSheet(const QString& name, QWidget* parent = nullptr);

    // A newer question replaces the shown one without closing the sheet.
    void setName(const QString& name);
    QString headline() const;
    QPushButton* button(ConflictAnswer answer) const;

    static QString headline(const QString& name);

    void reject() override;

Q_SIGNALS:
    void answered(ConflictAnswer answer);

private:
    QLabel* m_headline;
    QPushButton* m_skipAll;
    QPushButton* m_replaceAll;
    QPushButton* m_skip;
    QPushButton* m_replace;
};
