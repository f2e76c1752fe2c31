#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;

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
}

// One window per document: the text verbatim, read-only, monospaced.
class LicenseWindow : public QWidget {
    Q_OBJECT
public:
    explicit LicenseWindow(LicenseDocument document, QWidget* parent = nullptr,
        const QString& folder = QStringLiteral(":/Licenses"));

    LicenseDocument document() const { return m_document; }
    QPlainTextEdit* view() const { return m_view; }

private:
    LicenseDocument m_document;
    QPlainTextEdit* m_view;
};
