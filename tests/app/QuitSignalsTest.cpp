/*
 * Raises SIGTERM and SIGHUP in the test process and checks that the callback runs once, after
 * raise() has returned.
 */
#include "app/QuitSignals.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <csignal>

TEST(QuitSignals, TermAndHangUpQuitOnTheMainThreadUntilTheHandlerGoes)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        int quits = 0;
        {
            // The scope ends the handler before the signal's disposition is read.
            const QuitSignals handler([&] { ++quits; });
            ASSERT_EQ(::raise(signal), 0);
            // Nothing runs inside the signal handler itself.
            EXPECT_EQ(quits, 0) << signal;
            EXPECT_TRUE(waitUntil([&] { return quits == 1; })) << signal;
        }
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}
