#pragma once

#include "app/Requests.h"
#include "kit/ConflictPolicy.h"

#include <QDialog>

class QFormLayout;
class QLabel;
class QPushButton;

// The replace-or-skip question for a copy whose target exists, with the size
// and date of both items, as the user decides by them. Window-modal.
// A button answers through answered() and closes the sheet; Escape and the
// close button answer Skip, Return Replace.
class ConflictSheet : public QDialog {
    Q_OBJECT
public:
    explicit ConflictSheet(const QString& name, const ConflictFiles& files = {}, QWidget* parent = nullptr);

    // A newer question replaces the shown one without closing the sheet.
    void setQuestion(const QString& name, const ConflictFiles& files);
    QString headline() const;
    // The detail lines shown, "<label>: <what>" each.
    QStringList details() const;
    QPushButton* button(ConflictAnswer answer) const;

    static QString headline(const QString& name);
    // "<size>, <date>", or "Folder, <date>"; what is not known is left out.
    static QString detail(const FileEntry& entry);

    void reject() override;

Q_SIGNALS:
    void answered(ConflictAnswer answer);

private:
    QLabel* m_headline;
    QFormLayout* m_details;
    QLabel* m_existing;
    QLabel* m_copying;
    QPushButton* m_skipAll;
    QPushButton* m_replaceAll;
    QPushButton* m_skip;
    QPushButton* m_replace;
};
