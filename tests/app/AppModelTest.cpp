/*
 * Tests the model's start-up, preferences, change signals, pending requests and the questions that
 * worker threads put to it. Most tests get a fresh model from the fixture, on a temporary store
 * and cleared defaults. The question tests ask from a detached thread, wait until the model shows
 * the question, answer it from the test's thread and then read the result from a future.
 * Preferences are tested without the fixture, so that test clears its settings itself.
 */
#include "AppFixture.h"

#include "app/Preferences.h"
#include "app/UserDefaults.h"

#include <QThread>

#include <future>
#include <thread>

using namespace fixture;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value and the set flag are read in the initialiser list, before the body overwrites
    // the variable. The name is kept as a pointer, so it must outlive the object, as a string
    // literal does.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv returns an empty array for an unset variable as well as for an empty one, so the
        // flag decides between restoring and removing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

using AppModelStart = AppFixture;

TEST_F(AppModelStart, BuildsTheLocalPaneOnHomeAndADisconnectedRemotePane)
{
    EXPECT_EQ(model->local()->path(), QDir::homePath());
    EXPECT_TRUE(model->local()->isReady());
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected());
    EXPECT_FALSE(model->remote()->fileSystem());
    EXPECT_EQ(model->activeSide(), PaneSide::local);
    EXPECT_FALSE(model->server());
    // The defaults were cleared before the model was built, so 2 is the limit with nothing stored.
    EXPECT_EQ(model->queue()->maxParallel(), 2);
    EXPECT_EQ(model->settingsTab(), SettingsTab::general);
}

TEST_F(AppModelStart, ReadsTheSettingsTabAndTheParallelLimit)
{
    struct Case {
        QVariant stored;
        SettingsTab expected;
    };
    // The stored name must match exactly: "Appearance" with a capital falls back to the general
    // tab, as a missing value does.
    for (const Case& c : { Case { QStringLiteral("appearance"), SettingsTab::appearance },
             Case { QStringLiteral("servers"), SettingsTab::servers },
             Case { QStringLiteral("Appearance"), SettingsTab::general }, Case { QVariant(), SettingsTab::general } }) {
        clearDefaults();
        if (c.stored.isValid())
            QSettings().setValue(QStringLiteral("settings.tab"), c.stored);
        QSettings().setValue(QStringLiteral("parallelTransfers"), 5);
        // The settings are written first because the check is on what a newly built model reads;
        // the previous iteration's model is replaced.
        makeModel();
        EXPECT_EQ(model->settingsTab(), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(model->queue()->maxParallel(), 5);
    }
}

TEST_F(AppModelStart, SavesTheSettingsTabOnEveryAssignmentExceptWithATestStore)
{
    SignalCounter changed(model.get(), &AppModel::settingsTabChanged);
    // The general tab is already current, so no signal is sent, yet the value is still written.
    model->setSettingsTab(SettingsTab::general);
    EXPECT_EQ(QSettings().value(QStringLiteral("settings.tab")).toString(), QStringLiteral("general"));
    EXPECT_EQ(changed.count(), 0);
    model->setSettingsTab(SettingsTab::servers);
    EXPECT_EQ(QSettings().value(QStringLiteral("settings.tab")).toString(), QStringLiteral("servers"));
    EXPECT_EQ(changed.count(), 1);

    // While this variable is set, the model takes the new tab but the stored one stays at
    // "servers".
    ScopedEnv testStore("APP_STORE", dir.file(QStringLiteral("test.store")).toUtf8());
    model->setSettingsTab(SettingsTab::appearance);
    EXPECT_EQ(model->settingsTab(), SettingsTab::appearance);
    EXPECT_EQ(QSettings().value(QStringLiteral("settings.tab")).toString(), QStringLiteral("servers"));
}

TEST(Preferences, ClampAndFallBack)
{
    struct Case {
        QVariant stored;
        int expected;
    };
    // Numbers are clamped to 1 to 8, so 0 gives 1 and 12 gives 8. Numeric text is accepted, while
    // other text, a missing value and a bool give the default 2; true is not read as 1.
    for (const Case& c : { Case { 0, 1 }, Case { 12, 8 }, Case { 3, 3 }, Case { QStringLiteral("6"), 6 },
             Case { QStringLiteral("many"), 2 }, Case { QVariant(), 2 }, Case { true, 2 } }) {
        QSettings settings;
        settings.remove(QStringLiteral("parallelTransfers"));
        if (c.stored.isValid())
            settings.setValue(QStringLiteral("parallelTransfers"), c.stored);
        // No sync is needed before reading, since QSettings objects on the same location in one
        // process see each other's changes at once.
        EXPECT_EQ(Preferences::parallelTransfers(), c.expected) << c.stored.toString().toStdString();
    }
    QSettings settings;
    settings.remove(QStringLiteral("askBeforeReplacing"));
    EXPECT_TRUE(Preferences::askBeforeReplacing());
    settings.setValue(QStringLiteral("askBeforeReplacing"), false);
    EXPECT_FALSE(Preferences::askBeforeReplacing());
    settings.setValue(QStringLiteral("askBeforeReplacing"), QStringLiteral("false"));
    EXPECT_FALSE(Preferences::askBeforeReplacing());
    settings.setValue(QStringLiteral("askBeforeReplacing"), 7);
    EXPECT_TRUE(Preferences::askBeforeReplacing());
    settings.clear();
}

using AppModelFields = AppFixture;

TEST_F(AppModelFields, EqualValuesNotifyOnceButRequestsNotifyEveryTime)
{
    SignalCounter selected(model.get(), &AppModel::selectedSiteChanged);
    const QUuid id = QUuid::createUuid();
    model->setSelectedSite(id);
    model->setSelectedSite(id);
    EXPECT_EQ(selected.count(), 1);

    SignalCounter error(model.get(), &AppModel::errorMessageChanged);
    model->setErrorMessage(QStringLiteral("x"));
    model->setErrorMessage(QStringLiteral("x"));
    EXPECT_EQ(error.count(), 1);

    SignalCounter confirmation(model.get(), &AppModel::confirmationChanged);
    const Confirmation request = Confirmation::make(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("a"), false, {});
    model->setConfirmation(request);
    model->setConfirmation(request);
    EXPECT_EQ(confirmation.count(), 2);

    SignalCounter server(model.get(), &AppModel::serverChanged);
    // The server is already null, and both assignments still notify.
    model->setServer(nullptr);
    model->setServer(nullptr);
    EXPECT_EQ(server.count(), 2);

    // Fresh ids: two requests with equal contents are still two requests.
    EXPECT_NE(SiteEditorRequest::make(id).id, SiteEditorRequest::make(id).id);
}

TEST_F(AppModelFields, SiteLooksUpStoredSitesOnly)
{
    // The site is saved after the model was built, so the lookup has to find later additions to
    // the store too.
    const Site stored = addSite(QStringLiteral("Production"));
    EXPECT_EQ(model->site(stored.uid)->name, QStringLiteral("Production"));
    EXPECT_FALSE(model->site(std::nullopt));
    EXPECT_FALSE(model->site(QUuid::createUuid()));
}

using AppModelRequests = AppFixture;

// The pending confirmation must be gone before its action starts. Clearing it afterwards would
// also wipe a new confirmation set by the action. The second confirm() then finds nothing to run,
// so the count stays at 1.
TEST_F(AppModelRequests, ConfirmRunsThePendingActionOnceAfterClearingIt)
{
    int first = 0;
    int second = 0;
    bool clearedBeforeAction = false;
    // The counter is passed as a parameter because a coroutine keeps its parameters in its frame,
    // but reaches captures through the lambda object, which may be gone by the time it resumes.
    auto count = [](int* n) -> QCoro::Task<void> {
        ++*n;
        co_return;
    };
    runTask(model->confirm()); // nothing pending
    model->setConfirmation(Confirmation::make({}, {}, {}, false, [&] { return count(&first); }));
    // A newer confirmation replaces the pending one; the replaced action never runs.
    model->setConfirmation(Confirmation::make({}, {}, {}, false, [&] {
        clearedBeforeAction = !model->confirmation().has_value();
        return count(&second);
    }));
    runTask(model->confirm());
    runTask(model->confirm());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(clearedBeforeAction);
}

TEST_F(AppModelRequests, SubmitNameTrimsSpacesAndTabsAndShowsAFailure)
{
    struct Case {
        QString typed;
        QString received;
    };
    // Trimming stops at the first character that is neither space nor tab. In the second case the
    // newline ends it, so the space before the newline survives.
    for (const Case& c : { Case { QStringLiteral("  name\t"), QStringLiteral("name") },
             Case { QStringLiteral(" name \n"), QStringLiteral("name \n") } }) {
        QString received;
        auto take = [](QString* out, QString name) -> QCoro::Task<void> {
            *out = name;
            co_return;
        };
        model->setNameRequest(NameRequest::make({}, {}, {}, [&](QString name) { return take(&received, name); }));
        runTask(model->submitName(c.typed));
        EXPECT_EQ(received, c.received);
        EXPECT_FALSE(model->nameRequest());
    }

    auto fail = [](QString) -> QCoro::Task<void> {
        throw FileSystemError(QStringLiteral("“x” already exists."));
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task and surfaces when the task is awaited, not at the call.
        co_return;
    };
    model->setNameRequest(NameRequest::make({}, {}, {}, fail));
    runTask(model->submitName(QStringLiteral("x")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("“x” already exists."));
    EXPECT_FALSE(model->nameRequest());
}

using AppModelQuestions = AppFixture;

namespace {

// Asks on a worker thread as a connection layer does.
// The thread is detached: a failing test must not wait for an answer that
// never comes (the model's end answers No and lets it go).
template <typename Question>
std::future<bool> askOnWorker(std::function<bool(const Question&)> ask, Question question)
{
    // The task holds its own copies of the asker and the question, since the detached thread can
    // outlive this call. A future from a packaged_task does not block in its destructor, unlike
    // one from std::async.
    std::packaged_task<bool()> task([ask, question] { return ask(question); });
    std::future<bool> answer = task.get_future();
    std::thread(std::move(task)).detach();
    return answer;
}

template <typename Future>
bool ready(Future& future)
{
    // Polls with a zero timeout, so an answer that never comes fails an assertion instead of
    // blocking the test in get().
    return waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

} // namespace

TEST_F(AppModelQuestions, AHostKeyQuestionIsAnsweredExactlyOnce)
{
    const HostKeyQuestion first { QStringLiteral("a.example"), 22, QStringLiteral("ssh-ed25519"),
        QStringLiteral("SHA256:aaa"), false };
    // The second question differs in host and changed flag, so comparing with == shows which of
    // the two is pending.
    HostKeyQuestion second = first;
    second.host = QStringLiteral("b.example");
    second.changed = true;

    auto yes = askOnWorker(model->trustAsker(), first);
    ASSERT_TRUE(waitUntil([&] { return model->trustQuestion() == first; }));
    model->answerTrust(true);
    ASSERT_TRUE(ready(yes));
    EXPECT_TRUE(yes.get());
    EXPECT_FALSE(model->trustQuestion());

    // A newer question answers the earlier one No and takes its place.
    auto displaced = askOnWorker(model->trustAsker(), first);
    // The first question must be showing before the second is asked; otherwise the two threads
    // could arrive in either order and the wrong one would be displaced.
    ASSERT_TRUE(waitUntil([&] { return model->trustQuestion() == first; }));
    auto newer = askOnWorker(model->trustAsker(), second);
    ASSERT_TRUE(ready(displaced));
    EXPECT_FALSE(displaced.get());
    // Checked without a wait: once the displaced worker has its No, the newer question is expected
    // to be in place.
    EXPECT_EQ(model->trustQuestion(), second);
    // Closing the alert without a choice answers No.
    model->answerTrust(false);
    ASSERT_TRUE(ready(newer));
    EXPECT_FALSE(newer.get());

    // An answer with nothing pending only clears the question.
    model->answerTrust(true);
    EXPECT_FALSE(model->trustQuestion());
}

TEST_F(AppModelQuestions, ACertificateQuestionFollowsTheSamePattern)
{
    CertificateQuestion question;
    question.host = QStringLiteral("dav.example");
    question.port = 443;
    question.reason = QStringLiteral("self-signed");
    auto first = askOnWorker(model->certificateAsker(), question);
    ASSERT_TRUE(waitUntil([&] { return model->certificateQuestion() == question; }));
    // Only the flag differs here, so the wait for the changed question below also relies on the
    // comparison including it.
    CertificateQuestion changed = question;
    changed.changed = true;
    auto second = askOnWorker(model->certificateAsker(), changed);
    ASSERT_TRUE(ready(first));
    EXPECT_FALSE(first.get());
    ASSERT_TRUE(waitUntil([&] { return model->certificateQuestion() == changed; }));
    model->answerCertificate(true);
    ASSERT_TRUE(ready(second));
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(model->certificateQuestion());
}

TEST_F(AppModelQuestions, AWaitingWorkerHearsNoWhenTheModelGoes)
{
    auto pending = askOnWorker(model->trustAsker(), HostKeyQuestion { QStringLiteral("h"), 22, {}, {}, false });
    ASSERT_TRUE(waitUntil([&] { return model->trustQuestion().has_value(); }));
    // Fetched while the model still exists, to be called after its end; the function must not
    // depend on a living model.
    auto asker = model->certificateAsker();
    model.reset();
    ASSERT_TRUE(ready(pending));
    EXPECT_FALSE(pending.get());
    // Asked after the model is gone: No at once.
    auto late = askOnWorker(asker, CertificateQuestion {});
    ASSERT_TRUE(ready(late));
    EXPECT_FALSE(late.get());
}

TEST_F(AppModelQuestions, DisconnectingAnswersAnOpenTrustQuestionNo)
{
    auto pending = askOnWorker(model->trustAsker(), HostKeyQuestion { QStringLiteral("h"), 22, {}, {}, false });
    ASSERT_TRUE(waitUntil([&] { return model->trustQuestion().has_value(); }));
    // This test never connected to a site, so disconnecting has to release the waiting worker even
    // without a connection.
    runTask(model->disconnect());
    ASSERT_TRUE(ready(pending));
    EXPECT_FALSE(pending.get());
    EXPECT_FALSE(model->trustQuestion());
}
