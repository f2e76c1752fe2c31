#pragma once

// Some libraries read their environment once per process: GIO caches the
// desktop folders at first use. A test that needs an environment of its own
// runs its checks in a fresh copy of the test binary:
//
//     if (!runInFreshProcess(environment))
//         return; // the parent: the child ran the checks and passed
//     ... checks, in the child ...

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

inline bool isFreshProcess()
{
    return qEnvironmentVariable("VELMORA_FRESH_PROCESS") == QLatin1String("1");
}

// In the child: true. In the parent: runs the current test in a child with
// this environment (through `wrapper`, a command that runs the command after
// its arguments, when given), checks that it ran and passed, and answers false.
inline bool runInFreshProcess(QProcessEnvironment environment, QStringList wrapper = {})
{
    if (isFreshProcess())
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    environment.insert(QStringLiteral("VELMORA_FRESH_PROCESS"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath()
            << QStringLiteral("--gtest_filter=%1.%2")
                   .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    child.start(command.takeFirst(), command);
    const bool finished = child.waitForFinished(240'000);
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_TRUE(finished) << "the child did not finish:\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
    return false;
}
