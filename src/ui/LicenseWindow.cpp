/*
 * Supplies the licence texts and the window that shows them. The constructor reads a document's
 * file through LicenseDocuments::text, then shows the licence as plain text or passes the
 * acknowledgements through formattedAcknowledgements, which turns their Markdown headings into
 * HTML and leaves other lines preformatted. Nothing is cached, so each window reads its file
 * again.
 */
#include "ui/LicenseWindow.h"

#include "kit/RawValue.h"
#include "ui/OnScreen.h"

#include <QFile>
#include <QFontDatabase>
#include <QTextEdit>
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
    // A new document must be added to this list as well as to the switches.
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
        // One invalid byte rejects the whole text, so no replacement characters appear in a legal
        // text.
        if (!decoder.hasError())
            return text;
    }
    return LicenseWindow::tr("This text is missing from this copy of Velmora.");
}

// Goes through the text line by line, collecting plain lines in verbatim and writing them out as
// one pre block whenever a heading or the end is reached. Plain lines and headings are escaped, so
// markup in the file shows as text.
QString LicenseDocuments::formattedAcknowledgements(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // The file's own introduction, in English, sits between its title and the first section.
    if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("# "))) {
        // For "# T", "intro", "", "## A" first becomes 3: two lines are removed and one blank is
        // put in, leaving "# T", "", "## A". Without a "## " line nothing is cut.
        qsizetype first = 1;
        while (first < lines.size() && !lines.at(first).startsWith(QLatin1String("## ")))
            ++first;
        if (first < lines.size()) {
            lines.remove(1, first - 1);
            lines.insert(1, QString());
        }
    }
    QString html;
    QStringList verbatim;
    auto flush = [&] {
        // Blank lines at the end of a block would only add to the space before the next heading.
        while (!verbatim.isEmpty() && verbatim.last().trimmed().isEmpty())
            verbatim.removeLast();
        if (!verbatim.isEmpty())
            html += QStringLiteral("<pre>") + verbatim.join(QLatin1Char('\n')).toHtmlEscaped() + QStringLiteral("</pre>");
        verbatim.clear();
    };
    for (const QString& line : std::as_const(lines)) {
        int level = 0;
        // Counting stops at four and a space must follow: "## A" is a level 2 heading, while "#A",
        // a lone "##" and "##### A" stay plain lines.
        while (level < line.size() && level < 4 && line.at(level) == QLatin1Char('#'))
            ++level;
        if (level > 0 && level < line.size() && line.at(level) == QLatin1Char(' ')) {
            flush();
            const QString tag = QStringLiteral("h%1").arg(level);
            // The top heading takes the translated title instead of the file's own.
            const QString heading = level == 1 ? title(LicenseDocument::acknowledgements) : line.mid(level + 1);
            html += QLatin1Char('<') + tag + QLatin1Char('>') + heading.toHtmlEscaped() + QStringLiteral("</") + tag + QLatin1Char('>');
            if (level == 1) {
                html += QStringLiteral("<p>")
                    + LicenseWindow::tr("Velmora is built on the libraries below. Each section holds the library’s copyright "
                                        "and licence information as its Debian package ships it. The full texts of the "
                                        "licences these sections refer to follow at the end.")
                          .toHtmlEscaped()
                    + QStringLiteral("</p>");
            }
        } else if (!verbatim.isEmpty() || !line.trimmed().isEmpty()) {
            // Reached by a blank line only once the block has begun, so no block starts with empty
            // lines.
            verbatim.append(line);
        }
    }
    // The last block has no heading after it to write it out.
    flush();
    return html;
}

LicenseWindow::LicenseWindow(LicenseDocument document, QWidget* parent, const QString& folder)
    : QWidget(parent, Qt::Window)
    , m_document(document)
    , m_view(new QTextEdit)
{
    setObjectName(QStringLiteral("license"));
    new OnScreen(this);
    // The window deletes itself when closed, so it must be created with new and a pointer to it
    // must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LicenseDocuments::title(document));
    setMinimumSize(480, 360);
    resize(640, 560);

    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One point below the window's font but at least 7: 10 gives 9, and 7.5 gives 7. A font sized
    // in pixels reports -1 and also ends at 7.
    mono.setPointSizeF(std::max(7.0, font().pointSizeF() - 1));
    m_view->setFont(mono);
    m_view->document()->setDocumentMargin(16);
    const QString text = LicenseDocuments::text(document, folder);
    if (document == LicenseDocument::acknowledgements)
        m_view->setHtml(LicenseDocuments::formattedAcknowledgements(text));
    else
        m_view->setPlainText(text);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}
