/*
 * Checks how items that may already exist are settled: one whose name is free goes ahead, and one
 * that exists is asked about until an answer covers all the rest. The local resolve() joins the
 * two callbacks the policy needs, a lookup in Existence and a coroutine that takes the next answer
 * from Script, and returns the items to go ahead with. Both objects also record their calls, so a
 * test can tell what was asked and where the lookups ran.
 */
#include "kit/ConflictPolicy.h"
#include "kit/FileSystemError.h"
#include "support/RunTask.h"

#include <QCoroTimer>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace {

// The answers a user gives, in order, and the items asked about.
struct Script {
    std::deque<ConflictAnswer> answers;
    QStringList asked;
};

// item is taken by value because the coroutine still reads it after its wait, when the caller's
// string may be gone. script must outlive the task and hold an answer for each question, since
// front() on an empty queue is undefined.
QCoro::Task<ConflictAnswer> answerLater(Script* script, QString item)
{
    // The question waits on the main thread, as a sheet would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    script->asked << item;
    const ConflictAnswer answer = script->answers.front();
    script->answers.pop_front();
    co_return answer;
}

struct Existence {
    QSet<QString> present;
    // Atomic because the lookups run on another thread than the test that reads the results.
    std::atomic<int> calls {0};
    std::atomic<bool> onMainThread {false};
};

QStringList resolve(const QStringList& items, bool ask, Existence& existence, Script& script)
{
    std::function<bool(const QString&)> exists = [&existence](const QString& item) {
        existence.calls++;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            existence.onMainThread = true;
        return existence.present.contains(item);
    };
    std::function<QCoro::Task<ConflictAnswer>(const QString&)> question = [&script](const QString& item) {
        return answerLater(&script, item);
    };
    return runTask(ConflictPolicy::resolve<QString>(items, ask, exists, question));
}

const QStringList abcd {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};

} // namespace

TEST(ConflictPolicy, DecisionAndApply)
{
    ConflictPolicy asking(true);
    EXPECT_FALSE(asking.standing);
    // A free name needs no question; nullopt for an existing item means that the user must be
    // asked.
    EXPECT_EQ(asking.decision(false), true);
    EXPECT_EQ(asking.decision(true), std::nullopt);
    EXPECT_TRUE(asking.apply(ConflictAnswer::replace));
    EXPECT_FALSE(asking.apply(ConflictAnswer::skip));
    EXPECT_EQ(asking, ConflictPolicy(true)) << "single answers leave the standing decision";
    EXPECT_FALSE(asking.apply(ConflictAnswer::skipAll));
    EXPECT_EQ(asking.decision(true), false);
    EXPECT_EQ(asking.decision(false), true);
    EXPECT_TRUE(asking.apply(ConflictAnswer::replaceAll));
    EXPECT_EQ(asking.decision(true), true);
    // After Replace All the policy equals one made without asking.
    EXPECT_EQ(asking, ConflictPolicy(false));

    QStringList titles;
    for (ConflictAnswer a : ConflictPolicy::answers())
        titles << ConflictPolicy::title(a);
    EXPECT_EQ(titles, (QStringList {QStringLiteral("Replace"), QStringLiteral("Skip"), QStringLiteral("Replace All"),
                          QStringLiteral("Skip All")}));
}

TEST(ConflictPolicy, ResolveWithoutQuestions)
{
    Existence existence;
    existence.present = {QStringLiteral("B"), QStringLiteral("D")};
    Script script;
    EXPECT_EQ(resolve(abcd, false, existence, script), abcd) << "asking off replaces";
    EXPECT_EQ(existence.calls, 4);
    EXPECT_FALSE(existence.onMainThread);
    EXPECT_TRUE(script.asked.isEmpty());

    Existence none;
    EXPECT_EQ(resolve(abcd, true, none, script), abcd);
    EXPECT_TRUE(script.asked.isEmpty());

    EXPECT_TRUE(resolve({}, true, none, script).isEmpty());
    // Still 4 from the list before: an empty list looks nothing up.
    EXPECT_EQ(none.calls, 4);
}

TEST(ConflictPolicy, ResolveAsksInOrderUntilSettled)
{
    struct Case {
        std::deque<ConflictAnswer> answers;
        QStringList asked;
        QStringList kept;
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D");
    // A and C are free and stay in each result. In the first row B is skipped and D replaced,
    // which leaves A, C, D; in the third, Skip All at B settles D too, so one question is enough.
    const Case cases[] = {
        {{ConflictAnswer::skip, ConflictAnswer::replace}, {b, d}, {a, c, d}},
        {{ConflictAnswer::replace, ConflictAnswer::skip}, {b, d}, {a, b, c}},
        {{ConflictAnswer::skipAll}, {b}, {a, c}},
        {{ConflictAnswer::replaceAll}, {b}, {a, b, c, d}},
    };
    for (const Case& k : cases) {
        Existence existence;
        existence.present = {b, d};
        Script script {k.answers, {}};
        EXPECT_EQ(resolve(abcd, true, existence, script), k.kept);
        EXPECT_EQ(script.asked, k.asked);
        EXPECT_EQ(existence.calls, 4) << "existence is checked for every item";
    }
}

TEST(ConflictPolicy, ExistenceFailurePropagates)
{
    std::function<bool(const QString&)> exists = [](const QString&) -> bool {
        throw FileSystemError(QStringLiteral("The server went away."));
    };
    std::function<QCoro::Task<ConflictAnswer>(const QString&)> ask = [](const QString&) {
        // A question would dereference this null script, so the failure has to surface before any
        // is asked.
        Script* none = nullptr;
        return answerLater(none, QString());
    };
    try {
        runTask(ConflictPolicy::resolve<QString>(abcd, true, exists, ask));
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The server went away."));
    }
}
