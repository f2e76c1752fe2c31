#include "ui/LicenseWindow.h"

#include "kit/RawValue.h"

#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QVBoxLayout>

QString LicenseDocuments::rawValue(LicenseDocument document)
{
    switch (document) {
    case LicenseDocument::license: return QStringLiteral("license");
    case LicenseDocument::acknowledgements: return QStringLiteral("acknowledgements");
    }
    return {};
}

std::optional<LicenseDocument> LicenseDocuments::fromRaw(const QString& raw)
{
    return caseWithRawValue({ LicenseDocument::license, LicenseDocument::acknowledgements }, &rawValue, raw);
}

QString LicenseDocuments::title(LicenseDocument document)
{
    switch (document) {
    case LicenseDocument::license: return LicenseWindow::tr("License");
    case LicenseDocument::acknowledgements: return LicenseWindow::tr("Acknowledgements");
    }
    return {};
}

QString LicenseDocuments::text(LicenseDocument document, const QString& folder)
{
    const QString name = document == LicenseDocument::license ? QStringLiteral("License.txt")
                                                               : QStringLiteral("Acknowledgements.md");
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(file.readAll());
        if (!decoder.hasError())
            return text;
    }
    return LicenseWindow::tr("This text is missing from this copy of Velmora.");
}

LicenseWindow::LicenseWindow(LicenseDocument document, QWidget* parent, const QString& folder)
    : QWidget(parent, Qt::Window)
    , m_document(document)
    , m_view(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("license"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LicenseDocuments::title(document));
    setMinimumSize(480, 360);
    resize(640, 560);

    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(std::max(7.0, font().pointSizeF() - 1));
    m_view->setFont(mono);
    m_view->document()->setDocumentMargin(16);
    m_view->setPlainText(LicenseDocuments::text(document, folder));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}
