#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QTextEdit;

// The two texts the licence viewer shows.
enum class LicenseDocument { license, acknowledgements };

namespace LicenseDocuments {
QString rawValue(LicenseDocument document);
std::optional<LicenseDocument> fromRaw(const QString& raw);
// "License" or "Acknowledgements".
QString title(LicenseDocument document);
// The document's file read afresh from `folder` as strict UTF-8; one fixed
// line when the file is missing or not valid UTF-8.
QString text(LicenseDocument document, const QString& folder = QStringLiteral(":/Licenses"));
// The acknowledgements as the window shows them: "#" lines as headings, the
// introduction in the interface language, every other line kept as it is.
QString formattedAcknowledgements(const QString& text);
}

// One window per document, read-only: the licence verbatim and monospaced,
// the acknowledgements with their headings formatted.
class LicenseWindow : public QWidget {
    Q_OBJECT
public:
    explicit LicenseWindow(LicenseDocument document, QWidget* parent = nullptr,
        const QString& folder = QStringLiteral(":/Licenses"));

    LicenseDocument document() const { return m_document; }
    QTextEdit* view() const { return m_view; }

private:
    LicenseDocument m_document;
    QTextEdit* m_view;
};
