/*
 * Covers both ends of a launch: the exit status a self-test run reports, read in process from
 * shared static state, and a real start of the executable in a child process with its own store.
 */
#include "app/SelfTestExit.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/RunTask.h"

TEST(SelfTestExit, ARunThatNeverFinishedFails)
{
    EXPECT_TRUE(SelfTestExit::requested({ QStringLiteral("velmora"), QStringLiteral("--selftest") }));
    EXPECT_FALSE(SelfTestExit::requested({ QStringLiteral("velmora"), QStringLiteral("--selftest=1") }));
    EXPECT_FALSE(SelfTestExit::requested({ QStringLiteral("velmora") }));
    // Has to run before the first setCode(), since the code is kept between calls. With nothing
    // recorded, status() is 1, so a run that ends early counts as failed.
    EXPECT_EQ(SelfTestExit::code(), std::nullopt);
    EXPECT_EQ(SelfTestExit::status(), 1);
    SelfTestExit::setCode(0);
    EXPECT_EQ(SelfTestExit::status(), 0);
    SelfTestExit::setCode(3);
    EXPECT_EQ(SelfTestExit::status(), 3);
}

// The application comes up on a test store without a display and keeps running.
TEST(Entry, StartsOffscreenOnATestStore)
{
    TempDir dir;
    const QString store = dir.file(QStringLiteral("entry.store"));
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APP_STORE"), store);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(VELMORA_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(30'000));
    // The store file appearing shows that startup got that far; the timed wait below then has to
    // run out.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(store); }, std::chrono::seconds(30)));
    // Past the store, the model and the window: still running, nothing printed.
    EXPECT_FALSE(app.waitForFinished(1500)) << qPrintable(QString::fromLocal8Bit(app.readAllStandardError()));
    EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
    app.kill();
    app.waitForFinished(30'000);
}
