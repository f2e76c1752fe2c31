#pragma once

#include "kit/CertificateQuestion.h"

#include <QDateTime>
#include <QDialog>

class FitsContent;
class QPushButton;

// The sheet that asks whether to trust a server certificate the system does
// not trust: who it was issued to and by, its validity and its SHA-256
// fingerprint. Window-modal; present it with open().
//
// It answers through answered(): true from the trust button, false from
// Cancel, Escape or the window's close button; at most once per sheet. It does
// not close itself: whoever presents it calls dismiss() once the question is
// settled (or replaced), which closes it without answering.
class CertificateSheet : public QDialog {
    Q_OBJECT
public:
    explicit CertificateSheet(CertificateQuestion question, QWidget* parent = nullptr);

    const CertificateQuestion& question() const { return m_question; }
    void dismiss();

    static QString title(const CertificateQuestion& question);
    static QString intro(const CertificateQuestion& question);
    // "<from> to <to>" with abbreviated local dates, "?" for a missing one, and
    // " (expired)" once notAfter has passed.
    static QString validity(const CertificateSummary& certificate, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // A fingerprint of more than 16 pairs on two lines.
    static QString fingerprintLines(const QString& fingerprint);

    QPushButton* trustButton() const { return m_trust; }
    QPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void answered(bool trust);

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void answer(bool trust);

    CertificateQuestion m_question;
    FitsContent* m_fits = nullptr;
    QPushButton* m_trust = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_answered = false;
};
