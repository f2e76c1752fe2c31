#include "ui/CertificateSheet.h"

#include "ui/FitsContent.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

constexpr int sheetWidth = 520;
constexpr int maxDetailsHeight = 640;
constexpr int margin = 20;

// Icons drawn from small vector shapes, tinted: a warning triangle, and a lock
// with a warning badge.
const char* const triangleIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path fill="COLOR" d="M16 2 L31 29 L1 29 Z"/>
<rect x="14.5" y="11" width="3" height="10" rx="1.5" fill="white"/>
<circle cx="16" cy="25" r="1.8" fill="white"/></svg>)";
const char* const lockIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path fill="none" stroke="COLOR" stroke-width="3" d="M8 14 V10 A7 7 0 0 1 22 10 V14"/>
<rect x="4" y="14" width="22" height="16" rx="3" fill="COLOR"/>
<path fill="COLOR" stroke="white" stroke-width="1.5" d="M24 15 L31.5 29 L16.5 29 Z"/>
<rect x="23.2" y="19" width="1.6" height="5.5" fill="white"/>
<circle cx="24" cy="26.8" r="1" fill="white"/></svg>)";

QPixmap icon(const char* svg, const QColor& color, int size, qreal ratio)
{
    QByteArray text(svg);
    text.replace("COLOR", color.name().toLatin1());
    QSvgRenderer renderer(text);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The locale's long date without the weekday and with a short month name:
// "Jan 31, 2024", "31. Jan. 2024".
QString abbreviatedDate(const QDateTime& moment)
{
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("[,\\s]*dddd[,\\s]*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(moment.toLocalTime().date(), format.trimmed());
}

} // namespace

CertificateSheet::CertificateSheet(CertificateQuestion question, QWidget* parent)
    : QDialog(parent)
    , m_question(std::move(question))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title(m_question));
    setFixedWidth(sheetWidth);
    // No control starts with the keyboard focus.
    new WindowHook(this);
    new OnScreen(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: icon, title and the explanation.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(margin, margin, margin, 0);
    header->setSpacing(12);
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("icon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel->setPixmap(m_question.changed ? icon(triangleIcon, QColor(0xFF, 0x95, 0x00), iconSize, devicePixelRatio())
                                            : icon(lockIcon, palette().color(QPalette::Highlight), iconSize, devicePixelRatio()));
    iconLabel->setAlignment(Qt::AlignTop);
    header->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new QLabel(title(m_question));
    titleLabel->setObjectName(QStringLiteral("title"));
    QFont headline = titleLabel->font();
    headline.setBold(true);
    titleLabel->setFont(headline);
    auto* introLabel = new QLabel(intro(m_question));
    introLabel->setObjectName(QStringLiteral("intro"));
    introLabel->setWordWrap(true);
    // Secondary, yet readable: the placeholder grey and the usual secondary
    // strength fall below 4.5:1 on the light sheet. Kept in step with the
    // palette, or a switch leaves light text on a light sheet.
    Icons::keepTextColor(introLabel, [](const QPalette& palette) {
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(0.72F);
        return color;
    });
    texts->addWidget(titleLabel);
    texts->addWidget(introLabel);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    // Details, scrolling once they are taller than the sheet allows.
    auto* details = new QWidget;
    auto* form = new QFormLayout(details);
    form->setContentsMargins(margin, margin / 2, margin, margin / 2);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto addRow = [&](const QString& label, const QString& value, const QString& name) {
        auto* field = new QLabel(value);
        field->setObjectName(name);
        field->setWordWrap(true);
        field->setAlignment(Qt::AlignRight | Qt::AlignTop);
        form->addRow(label, field);
        return field;
    };
    addRow(tr("Issued to"), m_question.certificate.subject, QStringLiteral("subject"));
    addRow(tr("Issued by"), m_question.certificate.issuer, QStringLiteral("issuer"));
    addRow(tr("Valid"), validity(m_question.certificate), QStringLiteral("validity"));
    QLabel* fingerprint = addRow(tr("SHA-256"), fingerprintLines(m_question.certificate.fingerprint),
        QStringLiteral("fingerprint"));
    fingerprint->setWordWrap(false);
    fingerprint->setFont(Fonts::monospace(std::max(1.0, QFontInfo(font()).pointSizeF() - 1)));
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_fits = fitsContent(details, maxDetailsHeight);
    m_fits->setResizesWindow(true);
    layout->addWidget(m_fits);

    // The buttons in the desktop's order for their roles.
    auto* buttons = new QDialogButtonBox(Qt::Horizontal);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->setContentsMargins(margin, 0, margin, margin);
    m_cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_trust = buttons->addButton(m_question.changed ? tr("Trust New Certificate") : tr("Trust"), QDialogButtonBox::AcceptRole);
    m_cancel->setAutoDefault(false);
    m_trust->setAutoDefault(false);
    // A changed certificate must be trusted by a deliberate click, never by Return.
    m_trust->setDefault(!m_question.changed);
    m_cancel->setDefault(m_question.changed);
    layout->addWidget(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_trust, &QPushButton::clicked, this, [this] { answer(true); });
}

QString CertificateSheet::title(const CertificateQuestion& question)
{
    return question.changed ? tr("The Server’s Certificate Changed") : tr("Trust this certificate?");
}

QString CertificateSheet::intro(const CertificateQuestion& question)
{
    const QString server = question.host + QLatin1Char(':') + QString::number(question.port);
    if (question.changed) {
        return tr("%1 shows a different certificate than the one you trusted before. Someone may be listening in. "
                  "Trust the new one only if the server admin changed it.")
            .arg(server);
    }
    const QString reason = question.reason.isEmpty() ? QString() : QLatin1Char(' ') + question.reason + QLatin1Char('.');
    return tr("This computer doesn’t trust the certificate of %1.%2 Trust it only if it’s your server’s own certificate, "
              "for example a self-signed one, and the fingerprint matches the one your server admin gave you.")
        .arg(server, reason);
}

QString CertificateSheet::validity(const CertificateSummary& certificate, const QDateTime& now)
{
    const QString from = certificate.notBefore ? abbreviatedDate(*certificate.notBefore) : QStringLiteral("?");
    const QString to = certificate.notAfter ? abbreviatedDate(*certificate.notAfter) : QStringLiteral("?");
    const bool expired = certificate.notAfter && *certificate.notAfter < now;
    return tr("%1 to %2%3").arg(from, to, expired ? tr(" (expired)") : QString());
}

QString CertificateSheet::fingerprintLines(const QString& fingerprint)
{
    const QStringList pairs = fingerprint.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pairs.size() <= 16)
        return fingerprint;
    return pairs.mid(0, 16).join(QLatin1Char(':')) + QLatin1Char('\n') + pairs.mid(16).join(QLatin1Char(':'));
}

void CertificateSheet::answer(bool trust)
{
    if (m_answered)
        return;
    m_answered = true;
    Q_EMIT answered(trust);
}

void CertificateSheet::showEvent(QShowEvent* event)
{
    // Sized before it shows: a resize while the window manager still places
    // the sheet sends it to the screen's corner.
    m_fits->fitWindow();
    QDialog::showEvent(event);
}

void CertificateSheet::reject()
{
    // Escape and the close button mean No; closing is left to the presenter.
    answer(false);
}

void CertificateSheet::dismiss()
{
    m_answered = true;
    QDialog::done(QDialog::Rejected);
}
