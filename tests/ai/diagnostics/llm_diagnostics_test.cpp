/*
 * Checks the LLM connection test, which walks through four stages (endpoint, authentication,
 * model, completion), against fake HTTP servers. The fixture supplies settings, a scripted server
 * and a clock that the tests move by hand, so elapsed times can be compared exactly. Most tests
 * script one route, run to the end and inspect the final state. The later ones hold the completion
 * open with a silent reply and then cancel, replace, reset or dispose the run, to show that an
 * abandoned run no longer writes its result.
 */
#include "ai/diagnostics/llm_diagnostics.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include "platform/async/clock_timer.h"
#include "support/async_helpers.h"
#include "support/fake_lm_studio_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using St = LlmDiagnosticStatus;
using testing::FakeReply;
using testing::RecordedRequest;

// The size is the same for each model because the tests here look only at names.
QList<testing::FakeOllamaModel> ollamaModels(const QStringList& names) {
    QList<testing::FakeOllamaModel> models;
    for (const QString& name : names)
        models.append({name, 1000});
    return models;
}

// A test against the fake runtimes with a clock that moves only when the fake answers.
class ConnectionTest : public ::testing::Test {
protected:
    // The selected model is one of the two that the server lists, so a test has to change only the
    // setting or route it is about.
    ConnectionTest() {
        fake.setModels(ollamaModels({"mistral:7b", "qwen2.5:7b"}));
        settings.providerId = "ollama";
        settings.baseUrl = fake.openAiBaseUrl();
        settings.model = "qwen2.5:7b";
        fake.setChat({{}, {"p"}, {}});
    }

    // The notifier measures elapsed time with the fixture's clock, while the two limits of 400 ms
    // run in real time. A silent reply therefore ends its stage quickly, yet adds nothing to the
    // reported duration.
    std::unique_ptr<LlmDiagnosticsNotifier> makeNotifier() {
        LlmDiagnosticsOptions options;
        options.now = [this] { return clock; };
        options.completionTimeout = [](const AiSettings&) { return milliseconds(400); };
        AiServiceTiming timing;
        timing.listingBudget = milliseconds(400);
        return std::make_unique<LlmDiagnosticsNotifier>(std::make_shared<const AiService>(nullptr, nullptr, nullptr, timing),
                                                        options);
    }
    // The models list takes this long by the test clock.
    void listTakes(milliseconds duration) {
        // The clock moves inside the handler, between the request and its answer, so the stage's
        // measured time is exactly the given duration. The scripted reply also takes the place of
        // the fixture's model list and names only the selected model.
        fake.on("GET", "/v1/models", [this, duration](const RecordedRequest&) {
            clock += duration;
            return FakeReply::json(R"({"object":"list","data":[{"id":"qwen2.5:7b"}]})");
        });
    }
    void completionTakes(milliseconds duration) {
        fake.on("POST", "/v1/chat/completions", [this, duration](const RecordedRequest&) {
            clock += duration;
            return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"p"}}]})");
        });
    }
    // Keeps the notifier in the fixture after the run, and returns the state it ended with.
    LlmDiagnosticsState runTest() {
        notifier = makeNotifier();
        testing::awaitTask(notifier->run(settings));
        return notifier->value();
    }
    // Reduces a state to its statuses in stage order, so that a whole run can be compared with one
    // list of four.
    static QList<St> statuses(const LlmDiagnosticsState& state) {
        QList<St> list;
        for (const auto& stage : state.stages)
            list << stage.status;
        return list;
    }

    testing::FakeOllama fake;
    AiSettings settings;
    std::chrono::steady_clock::time_point clock{};
    // Declared last and so destroyed first: its options read the clock through the fixture, and
    // the server should still be there while it goes.
    std::unique_ptr<LlmDiagnosticsNotifier> notifier;
};

// The total is the sum of both stages, 999 + 400 = 1399 ms. The endpoint stays in milliseconds
// just below one second, while the completion is shown in seconds even at 400 ms.
TEST_F(ConnectionTest, APassedTestReportsEveryStage) {
    listTakes(milliseconds(999));
    completionTakes(milliseconds(400));
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(state.phase, LlmDiagnosticPhase::passed);
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::endpoint).elapsed, milliseconds(999));
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::completion).elapsed, milliseconds(400));
    EXPECT_EQ(state.toReportText(), "LLM connection test\n"
                                    "Base URL: " + fake.openAiBaseUrl() + "\n"
                                    "Model: qwen2.5:7b\n"
                                    "Result: passed (1399 ms)\n"
                                    "- Endpoint reachable: passed — 999 ms\n"
                                    "- Authentication accepted: passed — no key required\n"
                                    "- Model available: passed — qwen2.5:7b\n"
                                    "- Test reply received: passed — 0.4 s\n");
    // Comparing parsed objects makes the order of the keys irrelevant. The probe asks for a single
    // token without streaming, which keeps the test cheap for a real model. If no request came,
    // value(0) yields an empty one and the comparison fails instead of crashing.
    const RecordedRequest probe = fake.requestsTo("/v1/chat/completions").value(0);
    EXPECT_EQ(QJsonDocument::fromJson(probe.body).object(),
              QJsonDocument::fromJson(R"({"model":"qwen2.5:7b","stream":false,"max_tokens":1,)"
                                      R"("messages":[{"role":"user","content":"ping"}]})")
                  .object());
    EXPECT_TRUE(probe.header("Authorization").isEmpty());
}

// The unit changes at exactly 1000 ms: 999 reads "999 ms" in the test above, 1000 reads "1.0 s".
// secondsLabel has no such limit and gives seconds for 400 ms too.
TEST_F(ConnectionTest, ASecondIsLabelledInSeconds) {
    listTakes(milliseconds(1000));
    EXPECT_EQ(runTest().stageFor(LlmDiagnosticStage::endpoint).substatus, "1.0 s");
    EXPECT_EQ(msLabel(milliseconds(12345)), "12.3 s");
    EXPECT_EQ(secondsLabel(milliseconds(400)), "0.4 s");
}

// One way for the connection test to fail. The script runs after the fixture's constructor, so
// what it sets replaces the defaults; the other fields are the outcome expected from it.
struct FailureCase {
    const char* name;
    std::function<void(testing::FakeOllama&)> script;
    LlmDiagnosticStage failed;
    QList<St> statuses;
    QString friendly;  // "{url}" stands for the base URL
};

class ConnectionTestFailures : public ConnectionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionTestFailures, EndInTheFailedStageWithItsMessage) {
    const FailureCase& c = GetParam();
    c.script(fake);
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(state.phase, LlmDiagnosticPhase::failed);
    EXPECT_EQ(state.failedStage, c.failed);
    EXPECT_EQ(statuses(state), c.statuses);
    // The parameter is const and replace works in place, hence the copy.
    EXPECT_EQ(state.friendlyError, QString(c.friendly).replace("{url}", settings.baseUrl));
    ASSERT_TRUE(state.rawError.has_value());
    EXPECT_FALSE(state.rawError->isEmpty());
    // In these failed runs neither a failed nor an unchecked stage carries a detail. This is no
    // general rule: when a server lists no models, the unchecked model stage still shows the
    // model's name.
    for (const auto& stage : state.stages) {
        if (stage.status == St::failed || stage.status == St::notChecked) {
            EXPECT_FALSE(stage.substatus.has_value());
        }
    }
    // The report is rebuilt from the state's own stages, so this checks its layout, while the
    // checks above cover the values. It reads 0 ms even for the two timeouts, since no script
    // moves the test clock.
    QString expected = "LLM connection test\nBase URL: " + settings.baseUrl + "\nModel: qwen2.5:7b\nResult: failed (0 ms)\n";
    for (const auto& stage : state.stages) {
        expected += "- " + diagnosticStageLabel(stage.stage) + ": " + diagnosticStatusName(stage.status);
        if (stage.substatus)
            expected += " — " + *stage.substatus;
        expected += "\n";
    }
    expected += "Error: " + *state.friendlyError + "\nRaw: " + *state.rawError + "\n";
    EXPECT_EQ(state.toReportText(), expected);
}

// Stages after the failed one are not attempted. A refused key still leaves the endpoint passed,
// because a 401 or 403 proves that the server answered.
const QList<St> kEndpointFailed{St::failed, St::notChecked, St::notChecked, St::notChecked};
const QList<St> kAuthFailed{St::passed, St::failed, St::notChecked, St::notChecked};

// The models in ModelMissing are set as b:1, a:1 and expected as a:1, b:1, so the message has its
// own order. The list timeout speaks of 10s although the fixture allows 400 ms: the sentence is
// fixed and does not follow the configured budget.
INSTANTIATE_TEST_SUITE_P(
    Stages, ConnectionTestFailures,
    ::testing::Values(
        FailureCase{"Unauthorised", [](testing::FakeOllama& f) { f.on("GET", "/v1/models", FakeReply::json(R"({"error":"no"})", 401)); },
                    LlmDiagnosticStage::auth, kAuthFailed, "Authentication failed (401) — check your API key in Settings."},
        FailureCase{"Forbidden", [](testing::FakeOllama& f) { f.on("GET", "/v1/models", FakeReply::json(R"({"error":"no"})", 403)); },
                    LlmDiagnosticStage::auth, kAuthFailed, "Access denied (403) — check your API key."},
        FailureCase{"ListTimesOut", [](testing::FakeOllama& f) { f.on("GET", "/v1/models", FakeReply::silent()); },
                    LlmDiagnosticStage::endpoint, kEndpointFailed,
                    "No answer within 10s — the server may still be loading the model, or the address may be wrong."},
        FailureCase{"ModelMissing", [](testing::FakeOllama& f) { f.setModels(ollamaModels({"b:1", "a:1"})); },
                    LlmDiagnosticStage::model, {St::passed, St::passed, St::failed, St::notChecked},
                    "Model \"qwen2.5:7b\" is not available on this server. Available: a:1, b:1."},
        FailureCase{"NineModels",
                    [](testing::FakeOllama& f) {
                        // One more than the message shows: eight names are printed and the ninth
                        // becomes an ellipsis, followed by the sentence's full stop.
                        f.setModels(ollamaModels({"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}));
                    },
                    LlmDiagnosticStage::model, {St::passed, St::passed, St::failed, St::notChecked},
                    "Model \"qwen2.5:7b\" is not available on this server. Available: m1, m2, m3, m4, m5, m6, m7, m8, …."},
        FailureCase{"CompletionTimesOut", [](testing::FakeOllama& f) { f.on("POST", "/v1/chat/completions", FakeReply::silent()); },
                    LlmDiagnosticStage::completion, {St::passed, St::passed, St::passed, St::failed},
                    "The server accepted the request and sent nothing back. The model may be too large for this machine, or "
                    "the runtime may be wedged."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Unlike the friendly message, the raw error is not shortened and names all nine ids.
TEST_F(ConnectionTest, TheTechnicalDetailsOfAMissingModelNameEveryId) {
    fake.setModels(ollamaModels({"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}));
    EXPECT_EQ(runTest().rawError, "Selected \"qwen2.5:7b\". Server lists: m1, m2, m3, m4, m5, m6, m7, m8, m9");
}

TEST_F(ConnectionTest, NothingAnsweringFailsTheEndpoint) {
    quint16 deadPort = 0;
    {
        // Starting a server and letting it go out of scope yields a port that was free a moment
        // ago and on which nothing listens now.
        testing::FakeHttpServer gone;
        deadPort = gone.port();
    }
    settings.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(deadPort);
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(statuses(state), kEndpointFailed);
    EXPECT_EQ(state.friendlyError, "Cannot reach " + settings.baseUrl +
                                       " — the server is not answering. Check the address, that the server is running, and "
                                       "that it accepts connections from this device.");
}

// An empty list says nothing about the selected model, so it does not fail the run as a list
// without that model does. The completion decides instead, and here it passes.
TEST_F(ConnectionTest, AnEmptyListLeavesTheModelUncheckedAndStillAsksForAReply) {
    fake.setModels({});
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(state.phase, LlmDiagnosticPhase::passed);
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::model).status, St::notChecked);
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::model).substatus, "qwen2.5:7b");
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").size(), 1);
}

// A 500 is still an answer and not a refusal of the key, so the first two stages pass. Only the
// model stays unchecked, as there is no list to look in.
TEST_F(ConnectionTest, AnotherStatusLetsEndpointAndAuthPass) {
    fake.on("GET", "/v1/models", FakeReply::json(R"({"error":"boom"})", 500));
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::endpoint).status, St::passed);
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::auth).status, St::passed);
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::model).status, St::notChecked);
}

// The spaces around the key are trimmed before it goes into the header. The provider is changed as
// well; with the fixture's ollama and no key, the first test expects no Authorization header at
// all.
TEST_F(ConnectionTest, AKeyGoesOnlyWhereItMayAndIsReportedAccepted) {
    settings.providerId = "openai";
    settings.apiKey = "  sk-test  ";
    const LlmDiagnosticsState state = runTest();
    EXPECT_EQ(state.stageFor(LlmDiagnosticStage::auth).substatus, "API key accepted");
    EXPECT_EQ(fake.requestsTo("/v1/models").value(0).header("Authorization"), "Bearer sk-test");
}

// The server lists qwen2.5-7b while the settings name qwen/qwen2.5-7b. For lmstudio the part after
// the slash is enough to match. The second half repeats the run with the same model names and the
// provider ollama, where the full name has to match and the model stage fails.
TEST(ConnectionTestLmStudio, MatchesTheLastSegmentOfTheModelIdOnlyForLmStudio) {
    testing::FakeLmStudio lmStudio;
    lmStudio.setModels({{"qwen2.5-7b"}});
    AiSettings settings;
    settings.providerId = "lmstudio";
    settings.baseUrl = lmStudio.openAiBaseUrl();
    settings.model = "qwen/qwen2.5-7b";
    LlmDiagnosticsNotifier notifier(std::make_shared<const AiService>(nullptr, nullptr, nullptr));
    testing::awaitTask(notifier.run(settings));
    EXPECT_EQ(notifier.value().stageFor(LlmDiagnosticStage::model).status, St::passed);
    EXPECT_EQ(lmStudio.requestsTo("/api/v0/models").size(), 1);

    testing::FakeOllama ollama;
    ollama.setModels({{"qwen2.5-7b", 1}});
    settings.providerId = "ollama";
    settings.baseUrl = ollama.openAiBaseUrl();
    testing::awaitTask(notifier.run(settings));
    EXPECT_EQ(notifier.value().stageFor(LlmDiagnosticStage::model).status, St::failed);
}

// --- runs that are replaced, cancelled, reset ---

TEST_F(ConnectionTest, CancelEndsTheTestAtOnceAndTheLateAnswerChangesNothing) {
    fake.on("POST", "/v1/chat/completions", FakeReply::silent());
    platform::ManualClock ticks;
    notifier = makeNotifier();
    auto run = notifier->run(settings);
    // Once the completion is running, the three earlier stages are done and the silent reply keeps
    // the run there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier->value().stageFor(LlmDiagnosticStage::completion).status == St::running; },
                                3000));
    notifier->cancel();
    // Read before the event loop runs again, so cancel itself must have set the final state. The
    // interrupted stage goes back to unchecked and does not count as failed.
    const LlmDiagnosticsState canceled = notifier->value();
    EXPECT_EQ(canceled.phase, LlmDiagnosticPhase::canceled);
    EXPECT_EQ(statuses(canceled), (QList<St>{St::passed, St::passed, St::passed, St::notChecked}));
    // Waiting for the abandoned run gives it the chance to write a late result, which the
    // comparison at the end would catch.
    testing::awaitTask(std::move(run));
    // Ten ticks later by both clocks, the canceled test still reads as it ended, and no ticker waits.
    clock += milliseconds(5000);
    ticks.advance(milliseconds(5000));
    testing::drainEvents();
    EXPECT_EQ(notifier->value(), canceled);
    EXPECT_EQ(ticks.pendingCount(), 0);
}

// The first run hangs in its completion when the second replaces it. The third is then dropped by
// reset, which must leave a default state and not a canceled one.
TEST_F(ConnectionTest, ARunDuringARunRestartsAndResetIsForGood) {
    fake.on("POST", "/v1/chat/completions", FakeReply::silent());
    notifier = makeNotifier();
    auto first = notifier->run(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo("/v1/chat/completions").size() == 1; }, 3000));
    // Scripted only after the first request has arrived, so the first run stays without an answer
    // and the second gets one.
    completionTakes(milliseconds(10));
    auto second = notifier->run(settings);
    // Nothing has been awaited since the call, so run sets its opening state before it returns:
    // the first stage running, the others pending.
    EXPECT_EQ(statuses(notifier->value()), (QList<St>{St::running, St::pending, St::pending, St::pending}));
    testing::awaitTask(std::move(second));
    // The replaced run is awaited last, so anything it still wrote would overwrite the passed
    // state checked next.
    testing::awaitTask(std::move(first));
    EXPECT_EQ(notifier->value().phase, LlmDiagnosticPhase::passed);

    fake.on("POST", "/v1/chat/completions", FakeReply::silent());
    auto third = notifier->run(settings);
    notifier->reset();
    EXPECT_EQ(notifier->value(), LlmDiagnosticsState{});
    testing::awaitTask(std::move(third));
    EXPECT_EQ(notifier->value(), LlmDiagnosticsState{});
}

TEST_F(ConnectionTest, TheTickerRefreshesTheElapsedTimeWhileRunning) {
    fake.on("POST", "/v1/chat/completions", FakeReply::silent().withHeaderDelay(milliseconds(200)));
    LlmDiagnosticsOptions options;
    options.now = [this] { return clock; };
    options.completionTimeout = [](const AiSettings&) { return milliseconds(2000); };
    options.tickInterval = milliseconds(20);
    LlmDiagnosticsNotifier ticking(std::make_shared<const AiService>(nullptr, nullptr, nullptr), options);
    auto run = ticking.run(settings);
    // The clock jumps once, after run has noted its start, and no reply has come. Only the ticker,
    // every 20 ms of real time, can bring the 1500 ms into the state.
    clock += milliseconds(1500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticking.value().elapsed == milliseconds(1500); }, 2000));
    // Ends the run now instead of letting it wait for its completion limit of two seconds.
    ticking.cancel();
    testing::awaitTask(std::move(run));
}

TEST(LlmDiagnosticsProvider, DisposesWhenUnwatchedAndCancelsItsRequest) {
    testing::FakeOllama fake;
    fake.on("POST", "/v1/chat/completions", FakeReply::silent());
    fake.setModels({{"qwen2.5:7b", 1}});
    platform::StateScope scope;
    LlmDiagnosticsNotifier& notifier = llmDiagnosticsIn(scope);
    // The provider keeps its notifier only while someone watches it, so this handle holds it alive
    // during the run.
    auto watch = notifier.keepAlive();
    AiSettings settings;
    settings.providerId = "ollama";
    settings.baseUrl = fake.openAiBaseUrl();
    settings.model = "qwen2.5:7b";
    auto run = notifier.run(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo("/v1/chat/completions").size() == 1; }, 3000));
    // Dropping the last watcher does not dispose the notifier on the spot, so the test waits until
    // the provider no longer contains it. The reference above must not be used after that.
    watch.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !llmDiagnosticsProvider.in(scope).contains(0); }, 3000));
    // The completion's own limit is a minute: the run ends now only because disposal cancelled it.
    QElapsedTimer waited;
    waited.start();
    testing::awaitTask(std::move(run));
    EXPECT_LT(waited.elapsed(), 5000);
    // Asking the scope again creates a fresh notifier, which is why it is idle and shows nothing
    // of the cancelled run.
    EXPECT_EQ(llmDiagnosticsIn(scope).value().phase, LlmDiagnosticPhase::idle);
    EXPECT_TRUE(saveConnectionCheckEnabledProvider.in(scope).value());
}

// With the thirty seconds taken off, the load limits are 240 s for the 7b model, 600 s for the 32b
// one and 30 s for a name that gives no size.
TEST(DiagnosticCompletionTimeout, LoadTimeOutPlusThirtySeconds) {
    AiSettings settings;
    settings.providerId = "ollama";
    settings.model = "qwen2.5:7b";
    EXPECT_EQ(diagnosticCompletionTimeout(settings), std::chrono::seconds(270));
    settings.model = "qwen2.5:32b";
    EXPECT_EQ(diagnosticCompletionTimeout(settings), std::chrono::seconds(630));
    settings.model = "something-else";
    EXPECT_EQ(diagnosticCompletionTimeout(settings), std::chrono::seconds(60));
}

// An empty list gets its own sentence, where "Available:" would be followed by nothing.
TEST(DiagnosticFailureText, AModelMissingFromAnEmptyList) {
    EXPECT_EQ(diagnosticFailureText(nullptr, {}, "http://x", "m", LlmDiagnosticStage::model),
              "Model \"m\" is not available on this server. It lists no models at all.");
}

}  // namespace
}  // namespace idealoom
