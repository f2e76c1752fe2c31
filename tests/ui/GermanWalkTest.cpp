/*
 * Walks the program's windows with German installed and reports texts that are neither German nor
 * expected names. The fixture puts the language in place before the base fixture sets up,
 * collect() gathers the texts of a widget tree into seen, and the walk finally compares them with
 * the finished translations read from the .ts file. A sheet has to be collected while it is
 * presented, because it is dismissed before the next one opens. Two further tests check German
 * numbers and dates and the acknowledgements window.
 */
#include "UiFixture.h"
#include "app/AppLanguage.h"
#include "ui/AboutWindow.h"
#include "kit/TransferMath.h"
#include "ui/ElidedLabel.h"
#include "ui/FileTableModel.h"
#include "ui/LicenseWindow.h"
#include "ui/MenuBar.h"
#include "ui/SettingsWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextEdit>
#include <QXmlStreamReader>

namespace {

// The finished German translations of the table, as texts and as patterns
// for those with placeholders.
struct GermanTexts {
    QSet<QString> exact;
    QList<QRegularExpression> patterns;

    // A file that cannot be opened leaves both containers empty instead of failing here; the walk
    // checks the size of exact to notice it.
    explicit GermanTexts(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("translation"))
                continue;
            // In a .ts file a type attribute marks an entry as unfinished, vanished or obsolete,
            // so its text does not count as German.
            if (!xml.attributes().value(QLatin1String("type")).isEmpty())
                continue;
            const QString text = xml.readElementText();
            const QRegularExpression placeholder(QStringLiteral("%\\d"));
            if (text.contains(placeholder)) {
                // The literal pieces are escaped and joined by a wildcard. "%1 von %2" splits into
                // "", " von " and "", so the pattern accepts "3 von 10" but, being anchored at
                // both ends, not "3 von".
                QStringList parts = text.split(placeholder);
                for (QString& part : parts)
                    part = QRegularExpression::escape(part);
                const QString pattern = parts.join(QStringLiteral(".*"));
                patterns.append(QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"),
                    QRegularExpression::DotMatchesEverythingOption));
            } else {
                exact.insert(text);
            }
        }
    }

    bool contains(const QString& text) const
    {
        return exact.contains(text)
            || std::any_of(patterns.begin(), patterns.end(), [&](const QRegularExpression& p) { return p.match(text).hasMatch(); });
    }
};

class GermanWalk : public UiFixture {
protected:
    void SetUp() override
    {
        // The language is in place before the base fixture sets up, because a text fetched with
        // tr() while a widget is constructed does not change by itself when a translator is
        // installed later.
        clearDefaults();
        AppLanguages::save(AppLanguage::de);
        AppLanguages::installTranslators(QCoreApplication::instance());
        UiFixture::SetUp();
    }

    // Appends to seen, so that one test can gather several windows and judge them together. Hidden
    // children are included, since findChildren() ignores visibility; the root is added by hand
    // because findChildren() leaves it out.
    void collect(const QWidget* root, const QString& where)
    {
        auto add = [&](const QString& text, const QObject* from) {
            if (!text.trimmed().isEmpty())
                seen.append({ text, where + QLatin1Char('/') + from->metaObject()->className() + QLatin1Char(' ') + from->objectName() });
        };
        QList<const QWidget*> widgets { root };
        for (const QWidget* child : root->findChildren<QWidget*>())
            widgets.append(child);
        for (const QWidget* w : std::as_const(widgets)) {
            if (w->isWindow())
                add(w->windowTitle(), w);
            add(w->toolTip(), w);
            // ElidedLabel is tried first and gives its full text, so a text shortened for want of
            // room is still compared whole.
            if (const auto* elided = qobject_cast<const ElidedLabel*>(w))
                add(elided->fullText(), w);
            else if (const auto* label = qobject_cast<const QLabel*>(w))
                add(label->text(), w);
            // The text keeps its mnemonic marker, just as the entries read from the translation
            // table keep theirs.
            if (const auto* button = qobject_cast<const QAbstractButton*>(w))
                add(button->text(), w);
            if (const auto* field = qobject_cast<const QLineEdit*>(w))
                add(field->placeholderText(), w);
            if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
                for (int i = 0; i < combo->count(); ++i)
                    add(combo->itemText(i), w);
            }
            if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i)
                    add(tabs->tabText(i), w);
            }
            if (const auto* menu = qobject_cast<const QMenu*>(w)) {
                add(menu->title(), w);
                for (const QAction* action : menu->actions()) {
                    add(action->text(), menu);
                    // An action's tooltip is its text without the mnemonic unless set apart.
                    if (action->toolTip() != ui_test::shown(action->text()))
                        add(action->toolTip(), menu);
                }
            }
        }
    }

    struct Seen {
        QString text;
        QString where;
    };
    QList<Seen> seen;
};

TEST_F(GermanWalk, EveryVisibleTextIsGermanOrAName)
{
    const GermanTexts german(QStringLiteral(VELMORA_SOURCE_DIR "/translations/velmora_de.ts"));
    // Stops with one clear cause when the table did not load, instead of listing almost every text
    // as an offence.
    ASSERT_GT(german.exact.size(), 100);
    // Names that read the same in every language, and what the user typed.
    const QSet<QString> names { "Velmora", "Deutsch", "English", "SFTP", "SCP", "FTP", "Produktion" };

    const Site sftp = addSite(QStringLiteral("Produktion"));
    const Site ftp = addSite(QStringLiteral("Produktion"), QStringLiteral("ftps"));
    const Site dav = addSite(QStringLiteral("Produktion"), QStringLiteral("webdavs"));
    MenuBar::populate(window->menuBar(), model.get(), {});
    showWindow();
    collect(window->menuBar(), QStringLiteral("menus"));

    // The site editor, new and for each kind of protocol; the synchronise sheet.
    for (const std::optional<QUuid>& site : { std::optional<QUuid>(), std::optional(sftp.uid), std::optional(ftp.uid), std::optional(dav.uid) }) {
        model->setEditor(SiteEditorRequest::make(site));
        QDialog* editor = presented();
        ASSERT_TRUE(editor);
        collect(editor, QStringLiteral("site editor"));
        // Clearing the request closes the editor. Waiting for that keeps the next round from
        // collecting the editor of this one.
        model->setEditor(std::nullopt);
        ASSERT_TRUE(nothingPresented());
    }
    connectTo(sftp, fixture::makeServer());
    model->setSync(SyncRequest::make(sftp.uid, model->local()->path(), model->remote()->path()));
    QDialog* sync = presented();
    ASSERT_TRUE(sync);
    collect(sync, QStringLiteral("sync sheet"));
    model->setSync(std::nullopt);
    ASSERT_TRUE(nothingPresented());

    eachSettingsTab([&](SettingsWindow* settings, const QString& name) { collect(settings, name); });

    AboutWindow about({ QStringLiteral("2.1"), QStringLiteral("57"), {} });
    about.show();
    collect(&about, QStringLiteral("about"));
    for (LicenseDocument document : { LicenseDocument::license, LicenseDocument::acknowledgements })
        about.openLicense(document)->setWindowTitle(about.licenseWindow(document)->windowTitle());

    // With hardly any texts gathered, an empty list of offences would prove nothing.
    ASSERT_GT(seen.size(), 60);
    // A host, an address or a path (one word with a dot, a slash or an at sign).
    const QRegularExpression address(QStringLiteral("\\A[\\w.:@/-]*[./@][\\w.:@/-]*\\z"));
    QStringList offences;
    for (const Seen& s : std::as_const(seen)) {
        if (!german.contains(s.text) && !names.contains(s.text) && !address.match(s.text).hasMatch())
            offences.append(s.where + QStringLiteral(": \"") + s.text + QLatin1Char('"'));
    }
    // The site editor is collected four times, so one untranslated label in it would otherwise be
    // listed four times.
    offences.removeDuplicates();
    EXPECT_TRUE(offences.isEmpty()) << offences.join(QLatin1Char('\n')).toStdString();
}

TEST_F(GermanWalk, DatesSizesAndSpeedsFollowTheInterfaceLanguage)
{
    // Whatever the desktop's locale, German texts come with German numbers and dates.
    EXPECT_EQ(QLocale().language(), QLocale::German);
    // Units are powers of 1000: 3,220,000,000 bytes make 3.22 GB, where dividing by 1024 three
    // times would give about 3.00.
    EXPECT_EQ(TransferMath::bytes(3'220'000'000), QStringLiteral("3,22 GB"));
    EXPECT_EQ(TransferMath::bytes(163), QStringLiteral("163 Byte"));
    EXPECT_TRUE(TransferMath::speedText(158'300'000).startsWith(QStringLiteral("158,3 MB"))) << TransferMath::speedText(158'300'000).toStdString();
    FileEntry entry;
    // The time is built as local time and stored as UTC, so the expected 21:40 does not depend on
    // the time zone of the machine.
    entry.modified = QDateTime(QDate(2026, 12, 17), QTime(21, 40), Qt::LocalTime).toUTC();
    EXPECT_EQ(FileTableModel::modifiedText(entry), QStringLiteral("17.12.26 21:40"));
}

TEST_F(GermanWalk, AcknowledgementsShowFormattedWithTheirIntroductionInGerman)
{
    LicenseWindow thanks(LicenseDocument::acknowledgements);
    const QString shown = thanks.view()->toPlainText();
    EXPECT_TRUE(shown.startsWith(LicenseWindow::tr("Acknowledgements") + QLatin1Char('\n')));
    EXPECT_TRUE(shown.contains(QStringLiteral("Velmora baut auf den folgenden Bibliotheken auf."))) << shown.left(400).toStdString();
    // The English introduction must be gone, not just joined by the German one, and a heading mark
    // at the start of a line would mean that the Markdown source is shown unformatted.
    EXPECT_FALSE(shown.contains(QStringLiteral("Velmora is built on")));
    EXPECT_FALSE(shown.contains(QStringLiteral("\n## ")));
}

}
