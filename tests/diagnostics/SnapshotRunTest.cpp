// The built application in screenshot mode, on the demo catalogue, as a
// script runs it: under a virtual X server and offscreen.

#include "FixedFolderLock.h"
#include "support/Xvfb.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The offscreen run accepts this suffix on a shot's line. The X11 run compares its lines exactly,
// so there the suffix counts as a failure.
const QString fallback = QStringLiteral(" (fallback: no Screen Recording permission, sidebars and glass are blank)");

// Every file of a full run, in the order they are shot.
QStringList fullRun()
{
    // Twelve pages in two looks give 24 names and three settings tabs in two looks give 6, so 30
    // in all.
    QStringList names;
    for (const char* page : { "main", "queue", "properties", "sync-preview", "overwrite", "site-editor", "site-editor-scp",
             "site-editor-ftps", "site-editor-webdav", "certificate", "certificate-changed", "login-error" }) {
        for (const char* look : { "light", "dark" })
            names.append(QStringLiteral("%1-%2").arg(QLatin1String(page), QLatin1String(look)));
    }
    // Here the look is the outer loop: all three tabs in light, then all three in dark, while the
    // pages above alternate light and dark. The tests compare output lines by position, so this
    // order matters.
    for (const char* look : { "light", "dark" }) {
        for (const char* tab : { "general", "servers", "appearance" })
            names.append(QStringLiteral("settings-%1-%2").arg(QLatin1String(tab), QLatin1String(look)));
    }
    return names;
}

struct Outcome {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

// Runs the built application with these variables over the test's environment.
Outcome runApplication(const QMap<QString, QString>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the caller's shell go first, so a run sees only the values its test
    // sets for them. Removing them after the loop below would take away the test's own values.
    for (const char* name : { "APP_SEED", "APP_STORE", "APP_SNAPSHOT", "APP_SNAPSHOT_PAGES", "APP_GRID", "APP_SELFTEST_KEYCHAIN" })
        environment.remove(QString::fromLatin1(name));
    // Keeps one image pixel per layout unit whatever scale the caller's environment asks for, so
    // the size of a shot can be compared with the window size in its layout file.
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(VELMORA_EXECUTABLE), {});
    Outcome outcome;
    // Five minutes. After a kill the second wait collects the process, whose exit status is then a
    // crash, so the code becomes -1 and the tests' exit checks fail.
    if (!app.waitForFinished(300'000)) {
        app.kill();
        app.waitForFinished();
        outcome.errors = QStringLiteral("did not finish: ");
    }
    outcome.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    outcome.lines = QString::fromUtf8(app.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Two lines that each end in a newline split into three parts, the last one empty, and just
    // that one is dropped. Blank lines elsewhere stay and break an exact comparison. No output at
    // all gives an empty list.
    if (!outcome.lines.isEmpty() && outcome.lines.last().isEmpty())
        outcome.lines.removeLast();
    outcome.errors += QString::fromUtf8(app.readAllStandardError()).right(3000);
    return outcome;
}

// Gives each test a fresh store path and output folder. The lock is the first member, so it is
// constructed before the folders are made and destroyed after they are removed.
class SnapshotRunTest : public ::testing::Test {
protected:
    // The demo data remake the demo folder in /tmp that the self-test uses too.
    FixedFolderLock lock;
    QTemporaryDir storeDir { QStringLiteral("/tmp/velmora-snapshot-store-XXXXXX") };
    QTemporaryDir outputDir { QStringLiteral("/tmp/velmora-snapshot-XXXXXX") };

    QString store() const { return storeDir.filePath(QStringLiteral("test.store")); }

    static QStringList files(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    static QStringList expectedFiles(const QStringList& shots)
    {
        QStringList all;
        for (const QString& shot : shots)
            all << shot + QStringLiteral(".png") << shot + QStringLiteral("-layout.json");
        // Brings the names into the order that files() returns. A hyphen sorts before a dot, so
        // main-dark-layout.json comes ahead of main-dark.png although it was added after it.
        all.sort();
        return all;
    }

    // A missing or malformed file ends as an empty object, whose window then measures 0 by 0 and
    // which holds no probes. A bad file therefore shows up in the callers' checks, not here.
    static QJsonObject layout(const QString& folder, const QString& shot)
    {
        QFile file(QDir(folder).filePath(shot + QStringLiteral("-layout.json")));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static bool holdsQueueArea(const QJsonObject& layout)
    {
        for (const QJsonValue& probe : layout.value(QStringLiteral("probes")).toArray()) {
            const QJsonObject p = probe.toObject();
            if (p.value(QStringLiteral("kind")).toString() == QLatin1String("area")
                && p.value(QStringLiteral("name")).toString() == QLatin1String("queue")
                && p.value(QStringLiteral("width")).toDouble() > 0 && p.value(QStringLiteral("height")).toDouble() > 0)
                return true;
        }
        return false;
    }

    // Looks at every third pixel in both directions, which for 1480 by 920 means 494 columns and
    // 307 rows. The image must not be null, as the first pixel is read unconditionally.
    static bool oneColour(const QImage& image)
    {
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                if (image.pixel(x, y) != first)
                    return false;
            }
        }
        return true;
    }
};

std::string show(const Outcome& outcome)
{
    return ("exit " + QString::number(outcome.exitCode) + "\n" + outcome.lines.join(QLatin1Char('\n')) + "\n-- standard error:\n"
        + outcome.errors)
        .toStdString();
}

} // namespace

TEST_F(SnapshotRunTest, FullRunUnderX11ShootsEveryPageInLightAndDark)
{
    Xvfb server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    const QString folder = outputDir.path();
    const Outcome outcome = runApplication({ { QStringLiteral("APP_SEED"), QStringLiteral("1") }, { QStringLiteral("APP_STORE"), store() },
        { QStringLiteral("APP_SNAPSHOT"), folder }, { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
        { QStringLiteral("DISPLAY"), server.display() } });

    QStringList expected;
    for (const QString& shot : fullRun())
        expected.append(QStringLiteral("SNAPSHOT ") + folder + QLatin1Char('/') + shot + QStringLiteral(".png"));
    expected.append(QStringLiteral("SNAPSHOT done ") + folder);
    ASSERT_EQ(outcome.exitCode, 0) << show(outcome);
    EXPECT_EQ(outcome.lines, expected) << show(outcome);
    // Compares the whole folder, so an extra file fails as well as a missing one. It asserts
    // because the loop below opens each of these files.
    ASSERT_EQ(files(folder), expectedFiles(fullRun()));

    for (const QString& shot : fullRun()) {
        const QImage image(QDir(folder).filePath(shot + QStringLiteral(".png")));
        const QJsonObject window = layout(folder, shot).value(QStringLiteral("window")).toObject();
        EXPECT_EQ(image.size(), QSize(window.value(QStringLiteral("width")).toInt(), window.value(QStringLiteral("height")).toInt()))
            << shot.toStdString();
        // The null check goes first because oneColour() reads a pixel. It is also needed beside
        // the size check: a missing image and a missing layout would both measure 0 by 0 and
        // match.
        EXPECT_FALSE(image.isNull() || oneColour(image)) << shot.toStdString();
        if (!shot.startsWith(QLatin1String("settings-"))) {
            EXPECT_TRUE(holdsQueueArea(layout(folder, shot))) << shot.toStdString();
        }
        if (shot.endsWith(QLatin1String("-light"))) {
            // Cuts the five letters of "light", so main-light becomes main-dark. Starting from the
            // light shot compares each pair once.
            const QString dark = shot.chopped(5) + QStringLiteral("dark");
            EXPECT_NE(image, QImage(QDir(folder).filePath(dark + QStringLiteral(".png")))) << shot.toStdString();
        }
    }
    // The main window's own pages, at the size main() gives it on this screen.
    for (const char* page : { "main-light", "queue-dark", "login-error-light" }) {
        const QJsonObject window = layout(folder, QLatin1String(page)).value(QStringLiteral("window")).toObject();
        EXPECT_EQ(window.value(QStringLiteral("width")).toInt(), 1480) << page;
        EXPECT_EQ(window.value(QStringLiteral("height")).toInt(), 920) << page;
    }
}

TEST_F(SnapshotRunTest, FullRunOffscreenWritesEveryFileEvenInAFolderNamedWithPng)
{
    // Only the trailing ".png" of a shot names its layout file, not the one of the folder.
    const QString folder = outputDir.filePath(QStringLiteral("shots.png"));
    const Outcome outcome = runApplication({ { QStringLiteral("APP_SEED"), QStringLiteral("1") }, { QStringLiteral("APP_STORE"), store() },
        { QStringLiteral("APP_SNAPSHOT"), folder }, { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } });
    ASSERT_EQ(outcome.exitCode, 0) << show(outcome);
    // 30 shots and the closing line. The loop below indexes by shot, so a shorter output has to
    // stop the test here.
    ASSERT_EQ(outcome.lines.size(), 31) << show(outcome);
    const QStringList shots = fullRun();
    for (int i = 0; i < shots.size(); ++i) {
        const QString plain = QStringLiteral("SNAPSHOT ") + folder + QLatin1Char('/') + shots[i] + QStringLiteral(".png");
        EXPECT_TRUE(outcome.lines[i] == plain || outcome.lines[i] == plain + fallback) << outcome.lines[i].toStdString();
    }
    EXPECT_EQ(outcome.lines.last(), QStringLiteral("SNAPSHOT done ") + folder);
    // The test does not make the folder itself, so this also shows that the run creates it.
    // Replacing the first ".png" of a path would name layout files outside this folder.
    EXPECT_EQ(files(folder), expectedFiles(shots));
    EXPECT_TRUE(holdsQueueArea(layout(folder, QStringLiteral("queue-dark"))));
}

TEST_F(SnapshotRunTest, APageListPicksPagesAndAnEmptyOneShootsNothing)
{
    // A trailing "/" is kept as given: the paths carry two slashes.
    const QString folder = outputDir.filePath(QStringLiteral("picked/"));
    // The list splits into "main", " queue" with its leading space, an empty part and "overwrite".
    // The second matches no page and the third is dropped, which leaves two pages in two looks:
    // four shots.
    const Outcome picked = runApplication({ { QStringLiteral("APP_SEED"), QStringLiteral("1") }, { QStringLiteral("APP_STORE"), store() },
        { QStringLiteral("APP_SNAPSHOT"), folder }, { QStringLiteral("APP_SNAPSHOT_PAGES"), QStringLiteral("main, queue,,overwrite") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } });
    ASSERT_EQ(picked.exitCode, 0) << show(picked);
    const QStringList shots { QStringLiteral("main-light"), QStringLiteral("main-dark"), QStringLiteral("overwrite-light"),
        QStringLiteral("overwrite-dark") };
    ASSERT_EQ(picked.lines.size(), shots.size() + 1) << show(picked);
    for (int i = 0; i < shots.size(); ++i)
        EXPECT_TRUE(picked.lines[i].startsWith(QStringLiteral("SNAPSHOT ") + folder + QLatin1Char('/') + shots[i] + QStringLiteral(".png")))
            << picked.lines[i].toStdString();
    EXPECT_EQ(picked.lines.last(), QStringLiteral("SNAPSHOT done ") + folder);
    EXPECT_EQ(files(folder), expectedFiles(shots));

    const QString none = outputDir.filePath(QStringLiteral("none"));
    // A null QString still sets the variable, to an empty value. That selects no page, while
    // leaving the variable out, as the full runs do, selects them all.
    const Outcome nothing = runApplication({ { QStringLiteral("APP_SEED"), QStringLiteral("1") }, { QStringLiteral("APP_STORE"), store() },
        { QStringLiteral("APP_SNAPSHOT"), none }, { QStringLiteral("APP_SNAPSHOT_PAGES"), QString() },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } });
    ASSERT_EQ(nothing.exitCode, 0) << show(nothing);
    EXPECT_EQ(nothing.lines, QStringList { QStringLiteral("SNAPSHOT done ") + none }) << show(nothing);
    EXPECT_TRUE(files(none).isEmpty());
}

TEST(SnapshotRefusal, WithoutATestStoreItRefusesAndFails)
{
    QTemporaryDir outputDir(QStringLiteral("/tmp/velmora-snapshot-XXXXXX"));
    const QString folder = outputDir.filePath(QStringLiteral("refused"));
    const Outcome outcome = runApplication({ { QStringLiteral("APP_SNAPSHOT"), folder }, { QStringLiteral("APP_STORE"), QString() },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } });
    EXPECT_EQ(outcome.exitCode, 1) << show(outcome);
    EXPECT_EQ(outcome.lines, QStringList { QStringLiteral("SNAPSHOT refused: set APP_STORE to a file in /tmp") }) << show(outcome);
    // The refusal has to come before the output folder is created.
    EXPECT_FALSE(QFileInfo::exists(folder));
}
