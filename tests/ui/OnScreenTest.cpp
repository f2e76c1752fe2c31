#include "UiFixture.h"

#include "support/FreshProcess.h"
#include "ui/AboutWindow.h"
#include "ui/Alert.h"
#include "ui/CertificateSheet.h"
#include "ui/ConflictSheet.h"
#include "ui/EditorChooser.h"
#include "ui/FitsContent.h"
#include "ui/LicenseWindow.h"
#include "ui/PropertiesSheet.h"
#include "ui/SettingsWindow.h"
#include "ui/SiteEditor.h"
#include "ui/SyncSheet.h"

#include <QScreen>
#include <QScrollBar>

namespace {

// A small laptop panel: shorter than the main window and the site editor as they open.
QProcessEnvironment smallScreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
        QStringLiteral("offscreen:configfile=" VELMORA_TESTS_DIR "/support/small-screen.json"));
    return environment;
}

std::string described(const QRect& r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class OnScreenTest : public UiFixture {
protected:
    // Shows the window and checks that all of it lies on the screen's free area.
    void expectWhole(QWidget* window, const char* name)
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
        // The content-fitting areas settle on the event-loop turns after the show.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << name << ": " << described(window->frameGeometry()) << " on " << described(area);
    }
};

} // namespace

TEST_F(OnScreenTest, EveryWindowOpensWhollyOnASmallScreen)
{
    if (!runInFreshProcess(smallScreen()))
        return;
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1280, 600));

    // The main window as the fixture sizes it, larger than the screen.
    showWindow();
    expectWhole(window.get(), "main window");

    AboutWindow about({}, window.get());
    // Opened where the main window had put it: near the screen's bottom.
    about.move(400, 600);
    expectWhole(&about, "about");
    for (LicenseDocument document : {LicenseDocument::license, LicenseDocument::acknowledgements}) {
        LicenseWindow* license = about.openLicense(document);
        // Opened again after the user moved it low.
        license->hide();
        license->move(300, 500);
        expectWhole(license, "licence window");
    }

    SettingsWindow settings(model.get(), {}, window.get());
    expectWhole(&settings, "settings");

    const Site site = addSite(QStringLiteral("Server"));
    SiteEditor editor(model.get(), SiteEditorRequest::make(site.uid), window.get());
    expectWhole(&editor, "site editor");
    // Shorter than its form: the rest of the form is a scroll away.
    EXPECT_GT(editor.form()->verticalScrollBar()->maximum(), 0);

    FileEntry entry;
    entry.name = QStringLiteral("item");
    entry.path = QStringLiteral("/home/user/item");
    entry.kind = FileEntry::Kind::file;
    entry.permissions = 0644;
    PropertiesSheet properties(model.get(), PropertiesRequest::make(entry), window.get());
    expectWhole(&properties, "properties");

    TempDir local;
    SyncSheet sync(model.get(), SyncRequest::make(site.uid, local.path(), QStringLiteral("/home/user")), window.get());
    expectWhole(&sync, "sync");

    ConflictSheet conflict(QStringLiteral("report.pdf"), {}, window.get());
    expectWhole(&conflict, "conflict");

    CertificateSummary summary;
    summary.subject = QStringLiteral("CN=ftp.example");
    summary.issuer = QStringLiteral("CN=Example CA");
    summary.fingerprint = QStringLiteral("9C:AE:EF:EE");
    CertificateSheet certificate(CertificateQuestion {QStringLiteral("192.0.2.10"), 21, summary,
                                     QStringLiteral("The certificate is self-signed."), false},
        window.get());
    expectWhole(&certificate, "certificate");

    Alert alert(QStringLiteral("Trust this server?"), QStringLiteral("A message. ").repeated(40), window.get());
    alert.addButton(QStringLiteral("Cancel"), Alert::Role::cancel, [] {});
    alert.move(600, 650);
    expectWhole(&alert, "alert");

    EditorChooser chooser(window.get());
    expectWhole(&chooser, "editor chooser");
}
