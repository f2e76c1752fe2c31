/*
 * Tests the machinery around the self-test checks: how results are printed, counted and turned
 * into an exit code, how waiting works, and when a run is refused or ended. Report prints a line
 * per check as it happens and keeps the totals that summarize() uses later. Output is compared
 * byte for byte through StdoutCapture. The start tests pass null for the model and store, since
 * those runs must stop before using either; the finish test needs a real window with an open
 * sheet.
 */
#include "diagnostics/SelfTest.h"

#include "app/SelfTestExit.h"
#include "diagnostics/SiteChecks.h"
#include "kit/KnownHosts.h"
#include "ui/UiFixture.h"

#include "ScopedEnv.h"
#include "StdoutCapture.h"
#include "support/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// One call of Report::check and the exact bytes it must print, line end included.
struct Line {
    const char* name;
    bool ok;
    const char* detail;
    const char* printed;
};

// Finishes at once; it gives the confirmation below an action to return.
QCoro::Task<void> done()
{
    co_return;
}

} // namespace

TEST(SelfTestReport, EachCheckIsOneLineAndAPassHidesItsDetail)
{
    // The second and fourth rows have the same name and detail and differ only in the result, so
    // they show that a detail is printed for a failure alone.
    const Line lines[] = {
        { "S-004 Skip copies nothing", true, "", "PASS S-004 Skip copies nothing\n" },
        { "S-011 Apply sets 640 on the server", true, "mode 644", "PASS S-011 Apply sets 640 on the server\n" },
        { "S-002 an unknown host key asks “Trust this server?”", false, "",
            "FAIL S-002 an unknown host key asks \xe2\x80\x9cTrust this server?\xe2\x80\x9d\n" },
        { "S-011 Apply sets 640 on the server", false, "mode 644", "FAIL S-011 Apply sets 640 on the server: mode 644\n" },
    };
    SelfTest::Report report;
    qint64 failures = 0;
    for (const Line& line : lines) {
        // A new capture for each row, so its text holds that one line and nothing from the rows
        // before.
        StdoutCapture out;
        report.check(QString::fromUtf8(line.name), line.ok, QString::fromUtf8(line.detail));
        EXPECT_EQ(out.text(), QByteArray(line.printed));
        failures += line.ok ? 0 : 1;
        EXPECT_EQ(report.failures(), failures);
    }
    EXPECT_EQ(report.count(), 4);
}

TEST(SelfTestReport, SummaryCountsEveryPrintedCheckAndGivesTheExitCode)
{
    SelfTest::Report passing;
    // Takes the 74 lines of the checks themselves, 71 and 3, so that the later capture holds only
    // the summaries.
    StdoutCapture quiet;
    for (int i = 0; i < 71; ++i)
        passing.check(QStringLiteral("S-001 a"), true);
    SelfTest::Report failing;
    failing.check(QStringLiteral("S-001 a"), true);
    failing.check(QStringLiteral("S-004 b"), false);
    failing.check(QStringLiteral("S-004 c"), false, QStringLiteral("why"));
    quiet.text();

    StdoutCapture out;
    EXPECT_EQ(passing.summarize(QStringLiteral("SELFTEST")), 0);
    // Two failures still give 1: the exit code says whether anything failed, not how much.
    EXPECT_EQ(failing.summarize(QStringLiteral("SELFTEST")), 1);
    EXPECT_EQ(failing.summarize(QStringLiteral("LIVETEST")), 1);
    EXPECT_EQ(out.text(), QByteArray("SELFTEST PASS 71 checks\nSELFTEST FAIL 2 of 3 checks\nLIVETEST FAIL 2 of 3 checks\n"));
}

TEST(SelfTestReport, DetailFormsOfSidesStatusesAndLists)
{
    EXPECT_EQ(SelfTest::sideText(PaneSide::local), QStringLiteral("local"));
    EXPECT_EQ(SelfTest::sideText(PaneSide::remote), QStringLiteral("remote"));
    const std::pair<PaneModel::Status, QString> statuses[] = {
        { PaneModel::Status::ready(), QStringLiteral("ready") },
        { PaneModel::Status::connecting(), QStringLiteral("connecting") },
        { PaneModel::Status::disconnected(), QStringLiteral("disconnected") },
        { PaneModel::Status::failed(QStringLiteral("Permission denied")), QStringLiteral("failed(\"Permission denied\")") },
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(SelfTest::statusText(status), text);
    EXPECT_EQ(SelfTest::listText({}), QStringLiteral("[]"));
    EXPECT_EQ(SelfTest::listText({ QStringLiteral("www"), QStringLiteral(".profile") }),
        QStringLiteral("[\"www\", \".profile\"]"));
    // Quotes of both kinds, backslash, tab, line feed and carriage return each come out as a
    // backslash and a character, so an item with a line break still prints on one line.
    EXPECT_EQ(SelfTest::listText({ QStringLiteral("it's a \"test\" file.txt"), QStringLiteral("a\\b\tc\nd\re") }),
        QStringLiteral("[\"it\\'s a \\\"test\\\" file.txt\", \"a\\\\b\\tc\\nd\\re\"]"));
}

TEST(SelfTestWait, ATrueConditionEndsWithoutSleeping)
{
    int evaluations = 0;
    QCoro::Task<void> wait = SelfTest::wait([&evaluations] {
        ++evaluations;
        return true;
    });
    // Nothing was awaited, so the task is over before the call returned.
    EXPECT_TRUE(wait.isReady());
    // A condition that holds is still asked 100 times; what it saves is the sleeping in between.
    EXPECT_EQ(evaluations, 100);
}

TEST(SelfTestWait, AConditionThatNeverHoldsEndsAfterAboutTwoSeconds)
{
    int evaluations = 0;
    QElapsedTimer clock;
    clock.start();
    runTask(SelfTest::wait([&evaluations] {
        ++evaluations;
        return false;
    }));
    // 100 rounds in about two seconds make roughly 20 ms each. The lower bound leaves room for
    // timers that fire slightly early, the upper one for a slow machine.
    EXPECT_EQ(evaluations, 100);
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(SelfTestCounter, CountsEveryRunFromAnyThread)
{
    SelfTest::Counter counter;
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&counter] {
            for (int j = 0; j < 1000; ++j)
                counter.next();
        });
    // All threads must have ended before the total is read.
    for (std::thread& run : runs)
        run.join();
    // Eight threads of 1,000 calls make 8,000, and this call is the next one. An update lost
    // between threads would give a smaller number.
    EXPECT_EQ(counter.next(), 8001);
}

TEST(SelfTestStart, PrintsNothingWithoutTheArgument)
{
    // With a store set, the argument is the only thing missing. "--selftests" differs by one
    // letter, so it also shows that the match is exact.
    const ScopedEnv store("APP_STORE", QByteArray("/tmp/velmora-unused.store"));
    StdoutCapture out;
    SelfTest::runIfRequested(nullptr, nullptr, { QStringLiteral("velmora"), QStringLiteral("--selftests") });
    EXPECT_EQ(out.text(), QByteArray());
    EXPECT_EQ(SelfTestExit::code(), std::nullopt);
}

TEST(SelfTestStart, RefusesWithoutATestStoreAndExitsWithOne)
{
    // An empty value counts as no store, just like an unset one.
    for (const std::optional<QByteArray>& value : { std::optional<QByteArray>(), std::optional<QByteArray>("") }) {
        const ScopedEnv store("APP_STORE", value);
        StdoutCapture out;
        SelfTest::runIfRequested(nullptr, nullptr, { QStringLiteral("velmora"), QStringLiteral("--selftest") });
        EXPECT_EQ(out.text(), QByteArray("SELFTEST refused: set APP_STORE to a file in /tmp\n"));
        EXPECT_EQ(SelfTestExit::code(), 1);
    }
}

class SelfTestFinish : public UiFixture {};

TEST_F(SelfTestFinish, EndsASheetStillOpenAndKeepsTheCode)
{
    showWindow();
    bool ran = false;
    // The action records that it ran, so the test can tell closing the sheet from confirming it.
    model->setConfirmation(Confirmation::make(QStringLiteral("Delete “a”?"), QString(), QStringLiteral("Delete"), true,
        [&ran] {
            ran = true;
            return done();
        }));
    QDialog* sheet = presented();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->windowModality(), Qt::WindowModal);

    // Must dismiss the window-modal sheet and clear the model's confirmation without carrying out
    // the deletion it asks about, and still keep the exit code it was given.
    SelfTest::finish(0);
    EXPECT_TRUE(nothingPresented());
    EXPECT_FALSE(model->confirmation().has_value());
    EXPECT_FALSE(ran);
    EXPECT_EQ(SelfTestExit::code(), 0);
    EXPECT_EQ(SelfTestExit::status(), 0);
}

TEST(SelfTestSamples, TheHostKeyFingerprintIsTheKeysOwn)
{
    EXPECT_EQ(SelfTest::sampleHostKey.size(), 80);
    EXPECT_EQ(SelfTest::sampleHostKeyFingerprint.size(), 50);
    // The fingerprint is a separate constant, so this recomputes it from the key; changing one
    // without the other fails here.
    EXPECT_EQ(KnownHosts::fingerprint(SelfTest::sampleHostKey), SelfTest::sampleHostKeyFingerprint);
    // The host name must already be in lower case.
    EXPECT_EQ(SelfTest::sampleSSHHost, SelfTest::sampleSSHHost.toLower());
}
