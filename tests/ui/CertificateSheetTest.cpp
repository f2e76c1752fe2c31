/*
 * Tests the sheet that asks whether to trust a server's certificate: its wording, its date and
 * fingerprint formatting, its answers and its contrast. A helper builds the question from fixed
 * data, with one flag choosing between a first contact and a changed certificate. Texts are read
 * back from the labels by object name, while answers are collected from the sheet's signal into a
 * list, so that a second answer would show up as well as a missing one.
 */
#include "ui/CertificateSheet.h"

#include "ui/Appearance.h"

#include "support/Contrast.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// 32 pairs of hex digits with 31 colons between them, 95 characters in all; the line splitting
// test depends on this length.
const QString fingerprint = QStringLiteral(
    "9C:AE:EF:EE:55:31:78:4E:AD:9F:77:02:80:B7:9D:5A:32:AB:44:A6:76:01:3F:A0:24:3D:97:95:BE:A6:F9:26");

CertificateQuestion question(bool changed, const QString& reason = {})
{
    CertificateSummary summary;
    summary.subject = QStringLiteral("CN=ftp.example");
    summary.issuer = QStringLiteral("CN=Example CA, O=Org");
    summary.notBefore = QDateTime(QDate(2024, 1, 31), QTime(12, 0), Qt::UTC);
    summary.notAfter = QDateTime(QDate(2034, 1, 31), QTime(12, 0), Qt::UTC);
    summary.fingerprint = fingerprint;
    return CertificateQuestion {QStringLiteral("192.0.2.10"), 21, summary, reason, changed};
}

// A label that can't be found gives a text no test expects, so the comparison fails with a
// readable message instead of a crash on null.
QString labelText(const CertificateSheet& sheet, const char* name)
{
    const auto* label = sheet.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(missing)");
}

// Every answer a sheet gives, in order.
struct Answers {
    explicit Answers(CertificateSheet& sheet)
    {
        // The lambda holds `this`, so the object has to stay where it was built for as long as the
        // sheet can answer.
        QObject::connect(&sheet, &CertificateSheet::answered, [this](bool trust) { given.append(trust); });
    }
    QList<bool> given;
};

void press(QWidget& widget, int key)
{
    // sendEvent delivers straight to the widget before it returns. The tests therefore need no
    // keyboard focus and can look at the answers on the next line.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
}

} // namespace

TEST(CertificateSheet, FirstContactTexts)
{
    const CertificateSheet sheet(question(false));
    EXPECT_EQ(labelText(sheet, "title"), QStringLiteral("Trust this certificate?"));
    EXPECT_EQ(labelText(sheet, "intro"),
        QStringLiteral("This computer doesn’t trust the certificate of 192.0.2.10:21. Trust it only if it’s your server’s own "
                       "certificate, for example a self-signed one, and the fingerprint matches the one your server admin "
                       "gave you."));
    EXPECT_EQ(labelText(sheet, "subject"), QStringLiteral("CN=ftp.example"));
    EXPECT_EQ(labelText(sheet, "issuer"), QStringLiteral("CN=Example CA, O=Org"));
    EXPECT_EQ(labelText(sheet, "fingerprint"), CertificateSheet::fingerprintLines(fingerprint));
    EXPECT_EQ(sheet.trustButton()->text(), QStringLiteral("Trust"));
    EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 520);

    EXPECT_EQ(CertificateSheet::intro(question(false, QStringLiteral("Self-signed certificate"))),
        QStringLiteral("This computer doesn’t trust the certificate of 192.0.2.10:21. Self-signed certificate. Trust it only "
                       "if it’s your server’s own certificate, for example a self-signed one, and the fingerprint matches "
                       "the one your server admin gave you."));
    // The reason is put in as given and a full stop follows it, so a reason that already ends with
    // one shows two.
    EXPECT_TRUE(CertificateSheet::intro(question(false, QStringLiteral("Ends."))).contains(QStringLiteral("Ends.. Trust")));
}

TEST(CertificateSheet, ChangedCertificateTexts)
{
    // The reason passed here must not turn up: the intro below is compared whole, and the wording
    // for a changed certificate has no place for it.
    const CertificateSheet sheet(question(true, QStringLiteral("never shown")));
    EXPECT_EQ(labelText(sheet, "title"), QStringLiteral("The Server’s Certificate Changed"));
    EXPECT_EQ(labelText(sheet, "intro"),
        QStringLiteral("192.0.2.10:21 shows a different certificate than the one you trusted before. Someone may be "
                       "listening in. Trust the new one only if the server admin changed it."));
    EXPECT_EQ(sheet.trustButton()->text(), QStringLiteral("Trust New Certificate"));
}

TEST(CertificateSheet, ValidityAndFingerprintLines)
{
    // Month names and their order depend on the default locale, so it is pinned for the texts
    // expected below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    CertificateSummary c;
    // A fixed "now" keeps the result independent of the day the test runs. 2030 lies before the
    // first end date, 2034, and after the second, 2029, so only the second reads as expired.
    const QDateTime now(QDate(2030, 6, 1), QTime(0, 0), Qt::UTC);
    c.notBefore = QDateTime(QDate(2024, 1, 31), QTime(12, 0), Qt::UTC);
    c.notAfter = QDateTime(QDate(2034, 1, 31), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(CertificateSheet::validity(c, now), QStringLiteral("Jan 31, 2024 to Jan 31, 2034"));
    c.notAfter = QDateTime(QDate(2029, 1, 31), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(CertificateSheet::validity(c, now), QStringLiteral("Jan 31, 2024 to Jan 31, 2029 (expired)"));
    // Both dates are optional, and a missing one shows as a question mark. With the end date gone
    // too, nothing is called expired.
    c.notBefore.reset();
    EXPECT_TRUE(CertificateSheet::validity(c, now).startsWith(QStringLiteral("? to ")));
    c.notAfter.reset();
    EXPECT_EQ(CertificateSheet::validity(c, now), QStringLiteral("? to ?"));
    // The default locale belongs to the whole process. It is reset before the ASSERT below, which
    // could leave the test early.
    QLocale::setDefault(QLocale::c());

    const QString lines = CertificateSheet::fingerprintLines(fingerprint);
    const QStringList parts = lines.split(QLatin1Char('\n'));
    ASSERT_EQ(parts.size(), 2);
    // 16 pairs take 32 digits and 15 colons, which makes 47. The line break replaces the colon
    // between pairs 16 and 17, so joining the lines with a colon gives back all 95 characters.
    EXPECT_EQ(parts[0].size(), 47);
    EXPECT_EQ(parts[1].size(), 47);
    EXPECT_EQ(parts.join(QLatin1Char(':')), fingerprint);
    // Exactly one line's worth of pairs: nothing is broken off and no empty second line appears.
    const QString short16 = fingerprint.left(47);
    EXPECT_EQ(CertificateSheet::fingerprintLines(short16), short16);
    EXPECT_EQ(CertificateSheet::fingerprintLines(QString()), QString());
}

TEST(CertificateSheet, ButtonsAndKeysAnswerOnce)
{
    {
        CertificateSheet sheet(question(false));
        Answers answers(sheet);
        sheet.show();
        press(sheet, Qt::Key_Return);
        ASSERT_EQ(answers.given.size(), 1);
        EXPECT_TRUE(answers.given[0]);
        // The sheet stays until its presenter takes it away; further presses do nothing.
        EXPECT_TRUE(sheet.isVisible());
        // Cancel after Return would add a second, contradicting answer; the list must still hold
        // one.
        sheet.cancelButton()->click();
        EXPECT_EQ(answers.given.size(), 1);
        sheet.dismiss();
        EXPECT_FALSE(sheet.isVisible());
    }
    {
        CertificateSheet sheet(question(false));
        Answers answers(sheet);
        sheet.show();
        press(sheet, Qt::Key_Escape);
        ASSERT_EQ(answers.given.size(), 1);
        EXPECT_FALSE(answers.given[0]);
    }
    {
        // A changed certificate is never trusted by Return: Cancel is the default, trusting takes a click.
        CertificateSheet sheet(question(true));
        Answers answers(sheet);
        sheet.show();
        EXPECT_TRUE(sheet.cancelButton()->isDefault());
        EXPECT_FALSE(sheet.trustButton()->isDefault());
        // The same key that gave true on the first contact sheet gives false here, because it
        // follows the default button.
        press(sheet, Qt::Key_Return);
        ASSERT_EQ(answers.given.size(), 1);
        EXPECT_FALSE(answers.given[0]);
    }
    {
        // Closing the window counts as No; a sheet withdrawn by its presenter answers nothing.
        CertificateSheet sheet(question(false));
        Answers answers(sheet);
        sheet.show();
        sheet.close();
        ASSERT_EQ(answers.given.size(), 1);
        EXPECT_FALSE(answers.given[0]);

        CertificateSheet withdrawn(question(false));
        Answers none(withdrawn);
        withdrawn.show();
        // Unlike close() above, dismiss() emits no answer, and it also ends the question: the
        // click that follows must stay silent.
        withdrawn.dismiss();
        withdrawn.trustButton()->click();
        EXPECT_EQ(none.given.size(), 0);
    }
}

TEST(CertificateSheet, TheExplanationIsReadableOnTheSheetInEitherAppearance)
{
    // Built in one appearance and shown after a switch: the text follows.
    Appearance::apply(AppearanceMode::dark);
    CertificateSheet sheet(question(false));
    sheet.show();
    const QLabel* intro = sheet.findChild<QLabel*>(QStringLiteral("intro"));
    ASSERT_TRUE(intro);
    for (const AppearanceMode mode : { AppearanceMode::dark, AppearanceMode::light, AppearanceMode::dark }) {
        Appearance::apply(mode);
        // A window hears of the new palette through an event to its native window.
        QCoreApplication::processEvents();
        // The colour is resolved through the label's own foreground role, so the check holds
        // whichever role the label uses for its text.
        const QColor text = intro->palette().color(QPalette::Active, intro->foregroundRole());
        const QColor sheetColor = sheet.palette().color(QPalette::Active, QPalette::Window);
        EXPECT_GE(contrastRatio(text, sheetColor), 4.5) << qPrintable(text.name(QColor::HexArgb));
    }
    // The appearance is shared by the whole process, so later tests get the light one back.
    Appearance::apply(AppearanceMode::light);
}
