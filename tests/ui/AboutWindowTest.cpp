/*
 * Checks the About window, the licence windows it opens and the reader behind their text. Buttons
 * and labels are found by object name and clicked as a user would, and the reader is also called
 * directly on a temporary folder. The last test ties the acknowledgements to the built program:
 * readelf lists the shared libraries that the executable and Qt's SQLite driver need, and each one
 * outside the runtime must have its section. That test needs readelf and both binaries in place.
 */
#include "ui/AboutWindow.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString labelText(const QWidget* window, const char* name)
{
    // A label that isn't found gives a null string, so a changed object name fails the comparison
    // with its text instead of crashing.
    const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

TEST(AboutWindow, ShowsTheBuildsRecordWithQuestionMarksForWhatIsMissing)
{
    AboutWindow full({ QStringLiteral("2.1"), QStringLiteral("57"), QStringLiteral("© 2026 Somebody") });
    EXPECT_EQ(labelText(&full, "version"), "Version 2.1 (57)");
    EXPECT_EQ(labelText(&full, "copyright"), "© 2026 Somebody");
    EXPECT_EQ(labelText(&full, "name"), "Velmora");
    EXPECT_EQ(full.windowTitle(), "About Velmora");

    AboutWindow noBuild({ QStringLiteral("2.1"), {}, {} });
    EXPECT_EQ(labelText(&noBuild, "version"), "Version 2.1 (?)");
    AboutWindow empty(AboutWindow::Info {});
    EXPECT_EQ(labelText(&empty, "version"), "Version ? (?)");
    EXPECT_FALSE(labelText(&empty, "copyright").isEmpty());
    EXPECT_EQ(labelText(&empty, "copyright").count(QLatin1Char('\n')), 0);

    // A fixed size, 320 wide.
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    EXPECT_EQ(empty.minimumSize(), empty.maximumSize());
    EXPECT_EQ(empty.width(), 320);
}

TEST(AboutWindow, OneLicenceWindowPerDocument)
{
    AboutWindow about(AboutWindow::Info {});
    about.show();
    auto* view = about.findChild<QPushButton*>(QStringLiteral("viewLicense"));
    auto* acknowledgements = about.findChild<QPushButton*>(QStringLiteral("acknowledgements"));
    ASSERT_TRUE(view && acknowledgements);

    QTest::mouseClick(view, Qt::LeftButton);
    // The second click must reuse the window opened by the first. Licence windows are children of
    // the About window, so findChildren can count them.
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(about.findChildren<LicenseWindow*>().size(), 1);
    LicenseWindow* license = about.licenseWindow(LicenseDocument::license);
    ASSERT_TRUE(license);
    EXPECT_EQ(license->windowTitle(), "License");
    EXPECT_TRUE(license->view()->isReadOnly());
    EXPECT_TRUE(license->view()->toPlainText().contains(QStringLiteral("Copyright (c) 2026 The Velmora developers")));

    QTest::mouseClick(acknowledgements, Qt::LeftButton);
    EXPECT_EQ(about.findChildren<LicenseWindow*>().size(), 2);
    LicenseWindow* thanks = about.licenseWindow(LicenseDocument::acknowledgements);
    ASSERT_TRUE(thanks);
    EXPECT_EQ(thanks->windowTitle(), "Acknowledgements");
    // Headings formatted, not shown as their marks; the copyright lines as shipped.
    const QString shown = thanks->view()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Acknowledgements\n"))) << shown.left(200).toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("\n## "))) << "a section heading shows its marks";
    EXPECT_TRUE(shown.contains(QStringLiteral("\nQt 6\n")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Upstream-Name: qtbase-everywhere-src")));
    EXPECT_TRUE(thanks->view()->toHtml().contains(QStringLiteral("<h2")));

    // Closed, then asked for again: a new window.
    license->close();
    // Deferred deletion waits for an event loop and none runs here, so the pending delete is
    // delivered by hand. Without it the closed window could still be found below. The license
    // pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(about.licenseWindow(LicenseDocument::license));
    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_TRUE(about.licenseWindow(LicenseDocument::license)->isVisible());
}

TEST(LicenseDocument, ReadsStrictUtf8OrShowsTheFallbackLine)
{
    TempDir dir;
    const QString fallback = LicenseDocuments::text(LicenseDocument::license, dir.path());
    EXPECT_FALSE(fallback.isEmpty());
    EXPECT_FALSE(fallback.contains(QLatin1Char('\n')));
    EXPECT_EQ(LicenseDocuments::text(LicenseDocument::acknowledgements, dir.path()), fallback);

    dir.write(QStringLiteral("License.txt"), "Grüße\n");
    EXPECT_EQ(LicenseDocuments::text(LicenseDocument::license, dir.path()), QStringLiteral("Grüße\n"));
    // 0xE9 opens a three-byte UTF-8 sequence, but a space follows where a continuation byte is
    // due. One such byte is enough to turn the whole document into the fallback line.
    dir.write(QStringLiteral("Acknowledgements.md"), "caf\xe9 latin-1\n");
    EXPECT_EQ(LicenseDocuments::text(LicenseDocument::acknowledgements, dir.path()), fallback);

    AboutWindow about(AboutWindow::Info {});
    about.licenseFolder = dir.file(QStringLiteral("missing"));
    EXPECT_EQ(about.openLicense(LicenseDocument::license)->view()->toPlainText(), fallback);

    EXPECT_EQ(LicenseDocuments::fromRaw(QStringLiteral("acknowledgements")), LicenseDocument::acknowledgements);
    EXPECT_EQ(LicenseDocuments::fromRaw(QStringLiteral("License")), std::nullopt);
}

// Every library the program or Qt's SQLite driver loads, apart from the C and
// C++ runtime, has its licence in the acknowledgements.
TEST(Acknowledgements, NameEveryLinkedLibrary)
{
    struct Library {
        const char* prefix;
        const char* heading;
    };
    // The first prefix that fits wins. A closing dot ties an entry to one library: "libssh." takes
    // libssh.so.4 but not libssh2.so.1. Without the dot an entry covers a family, as "libQt6" does
    // libQt6Core.so.6 and libQt6Widgets.so.6.
    const Library known[] = {
        { "libQt6", "Qt 6" },
        { "libQCoro6", "QCoro" },
        { "libssh.", "libssh" },
        { "libcurl", "libcurl" },
        { "libssl.", "OpenSSL" },
        { "libcrypto.", "OpenSSL" },
        { "libsqlite3.", "SQLite" },
        { "libsecret-1.", "libsecret" },
        { "libglib-2.0.", "GLib" },
        { "libgobject-2.0.", "GLib" },
        { "libgio-2.0.", "GLib" },
    };
    // Anchored at the start and closed by ".so", so that libc takes libc.so.6 but leaves
    // libcurl.so.4 to the table above.
    const QRegularExpression runtime(
        QStringLiteral("^(libc|libm|libstdc\\+\\+|libgcc_s|ld-linux.*|libpthread|libdl|librt|libasan|libubsan|liblsan)\\.so"));
    // Qt loads its SQL drivers at run time, so what the plugin links isn't listed in the
    // executable and the plugin has to be read as well.
    const QStringList binaries { QStringLiteral(VELMORA_EXECUTABLE),
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/sqldrivers/libqsqlite.so") };
    const QString text = LicenseDocuments::text(LicenseDocument::acknowledgements);

    QStringList needed;
    for (const QString& binary : binaries) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), { QStringLiteral("-d"), binary });
        ASSERT_TRUE(readelf.waitForFinished(30000));
        ASSERT_EQ(readelf.exitCode(), 0) << binary.toStdString();
        // From "(NEEDED) Shared library: [libssl.so.3]" this captures libssl.so.3. Only direct
        // needs are listed, not what those libraries load in turn.
        const QRegularExpression entry(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
        auto matches = entry.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput()));
        while (matches.hasNext())
            needed.append(matches.next().captured(1));
    }
    // Guards against an empty pass: if no line of the output matched, the loop below would have
    // nothing to check.
    ASSERT_TRUE(needed.contains(QStringLiteral("libsqlite3.so.0")));
    for (const QString& library : std::as_const(needed)) {
        if (runtime.match(library).hasMatch())
            continue;
        const auto found = std::find_if(std::begin(known), std::end(known),
            [&](const Library& l) { return library.startsWith(QLatin1String(l.prefix)); });
        // Has to stop the test, because the next check reads found->heading and the end of the
        // table can't be dereferenced.
        ASSERT_NE(found, std::end(known)) << library.toStdString()
                                          << " has no acknowledgement: add its Debian package to "
                                             "scripts/update-acknowledgements.sh, run it, and name the library here";
        // Looks in the raw Markdown for the whole heading line. The line breaks on both sides keep
        // a longer heading that starts with the same name from counting.
        EXPECT_TRUE(text.contains(QStringLiteral("\n## %1\n").arg(QLatin1String(found->heading))))
            << library.toStdString() << ": no section \"" << found->heading << "\" in Acknowledgements.md";
    }
}

} // namespace
