/*
 * Checks the parts of screenshot mode inside the test process, from the page filter and the layout
 * file name to the demo data, a single capture and the room made for the queue. The first tests
 * compare returned values, while others show real Qt windows and wait until they are exposed
 * before asking for a shot or a sheet. What a capture prints is read through StdoutCapture, and
 * the files it writes are read back as image and JSON. The last test fills the queue of a full
 * window from the UI fixture and clears its rows again at the end.
 */
#include "diagnostics/Snapshot.h"

#include "StdoutCapture.h"
#include "diagnostics/SeedData.h"
#include "support/TempDir.h"
#include "ui/CommanderView.h"
#include "ui/QueuePanel.h"
#include "ui/UiFixture.h"
#include "kit/TransferQueue.h"

#include <QDialog>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

TEST(SnapshotPages, FilterSplitsAtCommasDropsEmptiesAndTrimsNothing)
{
    using Pages = std::optional<QSet<QString>>;
    // An absent value gives no filter at all, whereas an empty value gives a filter that lets no
    // page through.
    const std::pair<std::optional<QString>, Pages> cases[] = {
        { std::nullopt, std::nullopt },
        { QString(), QSet<QString>() },
        { QStringLiteral("settings"), QSet<QString> { QStringLiteral("settings") } },
        { QStringLiteral("main, queue"), QSet<QString> { QStringLiteral("main"), QStringLiteral(" queue") } },
        { QStringLiteral("properties,,sync-preview"),
            QSet<QString> { QStringLiteral("properties"), QStringLiteral("sync-preview") } },
        { QStringLiteral(",main,"), QSet<QString> { QStringLiteral("main") } },
    };
    for (const auto& [value, pages] : cases)
        EXPECT_EQ(Snapshot::pageFilter(value), pages) << value.value_or(QStringLiteral("(absent)")).toStdString();
}

TEST(SnapshotPages, LayoutFileReplacesOnlyATrailingPng)
{
    EXPECT_EQ(Snapshot::layoutPath(QStringLiteral("/tmp/shots/main-light.png")), QStringLiteral("/tmp/shots/main-light-layout.json"));
    // Two folders end in ".png" here, so replacing the first match or each match would give a
    // wrong path.
    EXPECT_EQ(Snapshot::layoutPath(QStringLiteral("/tmp/a.png/b.png/queue-dark.png")),
        QStringLiteral("/tmp/a.png/b.png/queue-dark-layout.json"));
    EXPECT_EQ(Snapshot::layoutPath(QStringLiteral("/tmp/shots//main-dark.png")), QStringLiteral("/tmp/shots//main-dark-layout.json"));
}

TEST(SnapshotDemoData, SevenRowsInEveryStateWithFreshIdsOnEachCall)
{
    const QList<TransferRecord> first = Snapshot::sampleTransfers();
    const QList<TransferRecord> second = Snapshot::sampleTransfers();
    ASSERT_EQ(first.size(), 7);
    ASSERT_EQ(second.size(), 7);
    using State = TransferRecord::State;
    // Both lists run parallel to the rows: row 3 is paused and was updated 60 seconds after its
    // start, row 4 is queued with equal times.
    const QList<State> states { State::done, State::running, State::running, State::paused, State::queued,
        State::cancelled, State::failed };
    const QList<qint64> ages { 80, 25, 40, 60, 0, 9, 0 };
    for (int row = 0; row < 7; ++row) {
        const TransferRecord& a = first[row];
        const TransferRecord& b = second[row];
        EXPECT_NE(a.id, b.id);
        EXPECT_EQ(a.job, b.job);
        EXPECT_EQ(a.state, states[row]);
        EXPECT_EQ(a.state, b.state);
        EXPECT_EQ(a.totalBytes, b.totalBytes);
        EXPECT_EQ(a.sentBytes, a.doneBytes);
        ASSERT_TRUE(a.startedAt && a.updatedAt) << row;
        EXPECT_EQ(a.startedAt->secsTo(*a.updatedAt), ages[row]) << row;
        EXPECT_EQ(a.updatedAt, first[0].updatedAt) << "one clock reading for all rows";
        EXPECT_EQ(a.job.source, QStringLiteral("/home/deploy/") + a.job.name());
        EXPECT_EQ(a.job.destination, QStringLiteral("/tmp/Velmora-demo/Website/") + a.job.name());
        EXPECT_TRUE(a.job.canResume);
        EXPECT_EQ(a.error.has_value(), row == 6);
    }
    EXPECT_EQ(first[6].error,
        QStringLiteral("Velmora couldn’t download “access.log” to “/tmp/Velmora-demo/Website”: Permission denied."));
    EXPECT_EQ(first[3].doneBytes, 1'730'000'000);
    EXPECT_TRUE(first[3].job.isDirectory);
}

TEST(SnapshotDemoData, CertificateQuestionsDifferOnlyInChanged)
{
    const CertificateQuestion first = Snapshot::sampleCertificate(false);
    CertificateQuestion changed = Snapshot::sampleCertificate(true);
    EXPECT_FALSE(first.changed);
    EXPECT_TRUE(changed.changed);
    // Levels the one expected difference, so that a single comparison of the two structs covers
    // the rest.
    changed.changed = false;
    EXPECT_EQ(first, changed);

    EXPECT_EQ(first.host, SeedData::shopFTPSHost);
    EXPECT_EQ(first.port, 21);
    EXPECT_EQ(first.reason, QStringLiteral("“ftp.shop.example.com” certificate is not trusted"));
    EXPECT_TRUE(first.certificate.subject.startsWith(QStringLiteral("CN=ftp.shop.example.com, O=")));
    EXPECT_EQ(first.certificate.issuer, first.certificate.subject);
    EXPECT_EQ(first.certificate.notBefore, QDateTime(QDate(2026, 9, 21), QTime(14, 13, 20), Qt::UTC));
    EXPECT_EQ(first.certificate.notAfter, QDateTime(QDate(2027, 9, 21), QTime(14, 13, 20), Qt::UTC));
    // One pair of capital hex digits and 31 more after colons make 32 bytes, the length of a
    // SHA-256 digest.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){31}$")).match(first.certificate.fingerprint).hasMatch());
    // The key hash is the one the reader derives from the skeleton.
    const std::optional<CertificateSummary> skeleton
        = CertificateSummary::fromDER(QByteArray::fromHex("300F300D02010130003000300030003000"));
    ASSERT_TRUE(skeleton);
    // Without this, two empty hashes would pass as equal below.
    EXPECT_FALSE(skeleton->publicKeySHA256.isEmpty());
    EXPECT_EQ(first.certificate.publicKeySHA256, skeleton->publicKeySHA256);
}

TEST(SnapshotCapture, WritesThePngAndItsLayoutFileAndReplacesAnOldShot)
{
    TempDir dir;
    // The old content is no image, so the size check below fails if the capture leaves the file as
    // it was.
    const QString png = dir.write(QStringLiteral("main-light.png"), "an earlier run");
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Velmora")));
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    StdoutCapture out;
    Snapshot::capture(png, nullptr);
    // Reading the text puts standard output back first, so the test's own messages go to the usual
    // place from here on.
    const QString line = QString::fromUtf8(out.text());
    EXPECT_TRUE(line == QStringLiteral("SNAPSHOT ") + png + QLatin1Char('\n')
        || line == QStringLiteral("SNAPSHOT ") + png
                + QStringLiteral(" (fallback: no Screen Recording permission, sidebars and glass are blank)\n"))
        << line.toStdString();
    const QImage image(png);
    EXPECT_EQ(image.size(), QSize(320, 200));
    const QJsonObject layout = QJsonDocument::fromJson(dir.read(QStringLiteral("main-light-layout.json"))).object();
    EXPECT_EQ(layout.value(QStringLiteral("window")).toObject().value(QStringLiteral("width")).toInt(), 320);
    EXPECT_EQ(layout.value(QStringLiteral("window")).toObject().value(QStringLiteral("height")).toInt(), 200);
}

TEST(SnapshotCapture, ASheetPageWithoutItsSheetShowsTheMainWindow)
{
    QMainWindow window;
    window.resize(300, 180);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Snapshot::mainWindow(), &window);
    EXPECT_EQ(Snapshot::attachedSheet(&window), nullptr);

    auto* sheet = new QDialog(&window);
    sheet->setWindowModality(Qt::WindowModal);
    auto* other = new QDialog(&window);
    other->show();
    // Two dialogs belong to the window at this point: a window-modal one that is still hidden and
    // a visible one that is not modal. Neither may be taken for the sheet.
    EXPECT_EQ(Snapshot::attachedSheet(&window), nullptr) << "a modeless dialog is no sheet";
    sheet->show();
    // The modeless dialog is still open, so the modal one has to be picked out from two visible
    // dialogs.
    EXPECT_EQ(Snapshot::attachedSheet(&window), sheet);
}

TEST(SnapshotCapture, NoWindowWritesNothing)
{
    TempDir dir;
    StdoutCapture out;
    Snapshot::capture(dir.file(QStringLiteral("main-light.png")), nullptr);
    EXPECT_EQ(out.text(), QByteArray("SNAPSHOT no window\n"));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("main-light.png"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("main-light-layout.json"))));
}

namespace {
// Adds nothing to the fixture and just gives the test below a suite name of its own.
class SnapshotQueuePage : public UiFixture {};
}

TEST_F(SnapshotQueuePage, MakesRoomForEveryRowAndGivesBackTheSizes)
{
    window->resize(1480, 920);
    showWindow();
    for (const TransferRecord& record : Snapshot::sampleTransfers())
        model->queue()->show(record);
    QueueList* list = window->commander()->queuePanel()->list();
    const auto scrolls = [list] { return list->verticalScrollBar()->maximum() > 0; };
    ASSERT_TRUE(waitUntil(scrolls)) << "seven rows outgrow the queue's usual height";

    // Measured before any room is made and with the window at 920 high, which is why the window
    // returns to that size before the comparison at the end.
    const int usual = window->commander()->queuePanel()->height();
    ASSERT_TRUE(Snapshot::makeRoomForQueue(window.get()));
    // Qt may apply layout changes in later events, so the test polls instead of looking once.
    EXPECT_TRUE(waitUntil([&] { return !scrolls(); })) << "every row shows without scrolling";
    list->scrollToTop();
    // Visual rectangles are relative to the viewport, so the list must be at its top for the last
    // row's bottom to compare with the viewport height.
    const QRect last = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
    EXPECT_LE(last.bottom(), list->viewport()->height());
    EXPECT_GE(window->commander()->panes()->height(), window->commander()->panes()->minimumHeight());
    // A window resized meanwhile keeps the room.
    window->resize(1480, 900);
    EXPECT_TRUE(waitUntil([&] { return window->height() == 900; }));
    // Handles the events still waiting after the resize; a scroll bar that came back late would
    // otherwise be missed.
    QApplication::processEvents();
    EXPECT_FALSE(scrolls());

    // Afterwards the queue goes back to its usual height, which was not changed by this.
    window->resize(1480, 920);
    // An empty value releases the height held for the shot. The setting checked below has to stay
    // absent, so the held height must not be stored as if the user had chosen it.
    window->commander()->holdQueueHeight(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return window->commander()->queuePanel()->height() == usual; }));
    EXPECT_FALSE(UserDefaults::shared().integer(QStringLiteral("window.queueHeight")).has_value());
    // The demo rows in running states have no transfer behind them.
    for (const TransferRecord& record : model->queue()->records())
        model->queue()->cancel(record.id);
    model->queue()->clearFinished();
}
