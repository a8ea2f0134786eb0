/*
 * Checks how the Ollama and LM Studio fitters turn a prompt's token count into a context window,
 * and what they remember from spills and failed loads. Each test scripts a fake runtime, lets
 * ask() drive the fitter's coroutine to its end, and compares a fit or a refusal as text. Fitters
 * write what they learn into the fixture's shared limits, so the calls of one test build on each
 * other and their order matters. The last part sends whole chats through AiService and reads the
 * frames the fake received, to prove that no load happens beside an instance still in memory.
 */
#include <gtest/gtest.h>

#include <variant>

#include "ai/host/file_system_probe.h"
#include "ai/models/ai_failures.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/lm_studio_context_fitter.h"
#include "ai/requests/ollama_context_fitter.h"
#include "ai/runtime/context_limits.h"
#include "ai/runtime/lm_studio_client.h"
#include "ai/runtime/ollama_client.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "ai/session/model_activity.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "support/async_helpers.h"
#include "support/fake_lm_studio_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using testing::FakeLmStudio;
using testing::FakeOllama;
using testing::FakeOllamaResident;
constexpr auto noValue = std::nullopt;

// One call and what it must answer: a fit, or a refusal naming the tokens available.
struct Refused {
    // Expected values are window sizes in tokens; ask() uses -1 for a call that ended with neither
    // a fit nor a refusal, so it matches no expected answer.
    int available;
};
using FitAnswer = std::variant<ContextFit, Refused>;
// The prompt is a token count, not text; the fitter is asked for room directly.
struct Call {
    int prompt;
    FitAnswer answer;
};

// Both sides of a comparison go through here, so a failing test prints words instead of raw bytes.
// An absent window becomes "noValue", which keeps it apart from every number.
std::string text(const FitAnswer& answer) {
    if (const auto* refused = std::get_if<Refused>(&answer))
        return "refused, available " + std::to_string(refused->available);
    // Only two alternatives exist, so once Refused is ruled out this get cannot throw.
    const auto& fit = std::get<ContextFit>(answer);
    return std::string(fit.offloaded ? "offloaded " : "") + "window " +
           (fit.window ? std::to_string(*fit.window) : std::string("noValue"));
}

// The learned limits over a real encrypted settings file.
class FitterFixture : public testing::CryptoFixture {
protected:
    // The order matters: the master key has to be active before the notifier is built, because the
    // notifier starts reading the encrypted settings at once.
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(5);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        limits = std::make_unique<ContextLimitsNotifier>();
        // Loading finishes through the event loop, so events are pumped by hand, for at most 50
        // rounds of up to 10 ms each. The loop ends early once the limits are there.
        for (int round = 0; round < 50 && !limits->isLoaded(); ++round)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A fatal failure in SetUp keeps the test body from running with limits that never loaded.
        ASSERT_TRUE(limits->isLoaded());
    }
    // Undoes SetUp backwards: the notifier goes while the key is still active, and the key is
    // cleared before the base fixture cleans up.
    void TearDown() override {
        limits.reset();
        ActiveMasterKey::clear();
        CryptoFixture::TearDown();
    }

    // Runs one fitter call to its end and folds a refusal into the answer, so that tests compare
    // both kinds of result alike. The coroutine lambda captures by reference; that holds because
    // the lambda is a temporary that lives until waitForOutcome has returned.
    FitAnswer ask(ContextWindowFitter& fitter, int prompt, const AiSettings& settings) {
        auto outcome = testing::waitForOutcome([&]() -> QCoro::Task<FitAnswer> {
            try {
                co_return co_await fitter.ensureRoomFor(prompt, settings);
            } catch (const AiPromptTooLargeException& refused) {
                // The refusal must also name the prompt it was asked about, which the compared
                // text leaves out.
                EXPECT_EQ(refused.needed(), prompt);
                co_return Refused{refused.available()};
            }
        }());
        // Any exception other than a refusal ends here and is reported, together with the -1
        // answer below.
        if (outcome.error)
            ADD_FAILURE() << outcome.error->toStdString();
        return outcome.value.value_or(Refused{-1});
    }

    // Fitters work on this object directly, so they must be gone before TearDown resets it. Tests
    // keep them as locals of the test body, which ends first.
    std::unique_ptr<ContextLimitsNotifier> limits;
};

// ---- Ollama ----

struct OllamaCase {
    const char* name;
    // Model, window, total bytes and bytes on the GPU, in that order. The difference of the last
    // two is the spill: 4 GiB total with 3 GiB on the GPU leaves 1 GiB outside.
    std::optional<FakeOllamaResident> resident;
    QByteArray modelInfo;  // empty: /api/show knows no such model
    // Asked in order on one fitter, so a later call sees what an earlier one learned.
    std::vector<Call> calls;
    // The limits expected after the last call. By position: a size proven to run, the ceiling left
    // by a failed load, and the size that is affordable without a spill.
    ContextLimit learned;
    const char* logLine;
};

// 32 layers, 8 key-value heads of 128: 131,072 bytes of cache per token.
const QByteArray kCache = R"({"general.architecture":"qwen2","qwen2.block_count":32,"qwen2.attention.head_count_kv":8,)"
                          R"("qwen2.attention.key_length":128})";
// The LL suffix makes the product 64-bit, which multiples such as 4 * kGiB need, since they exceed
// a 32-bit int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

class OllamaFitter : public FitterFixture, public ::testing::WithParamInterface<OllamaCase> {};

// Sets up the fake before the first call, then checks the three things a case states: the answers,
// the limits left behind and one log line.
TEST_P(OllamaFitter, AnswersTheWorkedExamples) {
    const OllamaCase& c = GetParam();
    FakeOllama fake;
    // Without a resident the fake reports no model in memory, so there is no spill to learn from.
    if (c.resident)
        fake.setResident({*c.resident});
    if (!c.modelInfo.isEmpty())
        fake.setModelInfo("test-model", c.modelInfo);
    OllamaContextFitter fitter(std::make_shared<OllamaClient>(localRuntimeHttpClient()), "ollama", *limits);
    AiSettings settings = AiSettings::initial().copyWith(
        {.baseUrl = fake.openAiBaseUrl(), .model = QStringLiteral("test-model"), .providerId = QStringLiteral("ollama")});
    for (const Call& call : c.calls)
        EXPECT_EQ(text(ask(fitter, call.prompt, settings)), text(call.answer)) << "prompt " << call.prompt;
    // The same key the fitter stores under, built from base URL, model and provider; a different
    // part would look up another entry and find nothing.
    const QString key = contextLimitKey(settings.baseUrl, settings.model, "ollama");
    // Nothing stored and an empty limit count as equal, so cases that learn nothing can simply
    // expect {}.
    EXPECT_EQ(limits->limitFor(key).value_or(ContextLimit{}), c.learned)
        << limits->limitFor(key).value_or(ContextLimit{}).toString().toStdString();
    EXPECT_TRUE(logText().contains(c.logLine)) << logText().toStdString();
}

// Windows grow in steps of 4096: 10000 needs 12288 and 0 still gets 4096. In
// spillLearnsTheAffordableSize, 2 GiB off the GPU at 131,072 bytes per token is 16384 tokens, and
// 28672 - 16384 leaves 12288; 15000 does not fit that, so it gets 16384 and is marked offloaded.
// In weightsDoNotFit, the whole cache of 8192 tokens is 1 GiB, less than the 2 GiB spilled, so a
// smaller window could not help and nothing is learned. With no cache size known, 16384 just goes
// one step down, to 12288.
INSTANTIATE_TEST_SUITE_P(
    Examples, OllamaFitter,
    ::testing::Values(
        OllamaCase{"nothingResident",
                   noValue,
                   {},
                   {{10000, ContextFit{false, 12288}}, {0, ContextFit{false, 4096}}},
                   {},
                   "[fit] num_ctx 12288 for 10000 test-model"},
        OllamaCase{"spillLearnsTheAffordableSize",
                   FakeOllamaResident{"test-model", 28672, 4 * kGiB, 2 * kGiB},
                   kCache,
                   {{10000, ContextFit{false, 12288}}, {15000, ContextFit{true, 16384}}},
                   {noValue, noValue, 12288},
                   "[fit] 15000 exceeds the affordable 12288 for test-model — growing to 16384 and accepting "
                   "the spill"},
        OllamaCase{"spillWithoutCacheSizeOneRungDown",
                   FakeOllamaResident{"test-model", 16384, 4 * kGiB, 3 * kGiB},
                   {},
                   {{5000, ContextFit{false, 8192}}},
                   {noValue, noValue, 12288},
                   "[fit] spilled test-model at 16384 (1073741824 bytes off GPU) -> one rung down"},
        OllamaCase{"weightsDoNotFit",
                   FakeOllamaResident{"test-model", 8192, 4 * kGiB, 2 * kGiB},
                   kCache,
                   {{5000, ContextFit{false, 8192}}},
                   {},
                   "[fit] test-model spills at 8192 by 2147483648 bytes, more than its whole cache"},
        // A conversation longer than the model takes is refused before anything is sent, and no
        // window goes beyond what the model takes, or, when Ollama does not say, what any does.
        OllamaCase{"refusedAboveTheModelsMaximum",
                   noValue,
                   R"({"general.architecture":"qwen2","qwen2.context_length":32768})",
                   {{1753088, Refused{32768}}, {30000, ContextFit{false, 32768}}},
                   {},
                   "[fit] test-model takes at most 32768 tokens; the conversation needs 1753088"},
        OllamaCase{"cappedAtTheModelsMaximum",
                   noValue,
                   R"({"general.architecture":"llama","llama.context_length":30000})",
                   {{29000, ContextFit{false, 30000}}, {10000, ContextFit{false, 12288}}},
                   {},
                   "[fit] num_ctx 30000 for 29000 test-model"},
        OllamaCase{"cappedWhenOllamaNamesNoMaximum",
                   noValue,
                   {},
                   {{131072, ContextFit{false, 131072}}, {131073, Refused{131072}}},
                   {},
                   "[fit] test-model takes at most 131072 tokens; the conversation needs 131073"},
        OllamaCase{"fullyInGpuIsProvenAndReused",
                   FakeOllamaResident{"test-model", 8192, 1000, 1000},
                   {},
                   {{5000, ContextFit{false, 8192}}},
                   {8192, noValue, noValue},
                   "[fit] reuse 8192 for 5000 (bound null) test-model"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- LM Studio ----

class LmStudioFitter : public FitterFixture {
protected:
    // The real client over faked surroundings: processes go to the fake runner, the watchdog clock
    // is turned by hand, and the probe gets an empty environment, so nothing set on this machine
    // decides a result.
    std::shared_ptr<LmStudioClient> client() {
        // Answers that no tool is installed. It captures nothing, so the coroutine it starts has
        // no reference that could outlive it.
        const auto locate = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        return std::make_shared<LmStudioClient>(
            localRuntimeHttpClient(),
            LmStudioDownloader(runner, PlatformInfo::host(), std::chrono::seconds(300),
                               std::make_shared<testing::ManualWatchdogClock>(), locate),
            LmStudioUnloader(runner, PlatformInfo::host(), locate), LmStudioSocketUnloader(), LmStudioSocketLoader(),
            LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe>(makeIoFileSystemProbe()), PlatformInfo::host(),
                                  QProcessEnvironment()));
    }
    // Not this machine by its text, so unloading goes over the websocket; it reaches the fake all the same.
    AiSettings settings() const {
        // The host is a short form of the loopback address, which the system resolves although the
        // text does not look local.
        return AiSettings::initial().copyWith({.baseUrl = QStringLiteral("http://127.1:%1/v1").arg(fake.port()),
                                               .model = QStringLiteral("qwen/qwen2.5-7b"),
                                               .providerId = QStringLiteral("lmstudio")});
    }
    ContextLimit learned() const {
        return limits->limitFor(contextLimitKey(settings().baseUrl, settings().model, "lmstudio")).value_or(ContextLimit{});
    }
    // Counts load requests sent, including those the fake answers with an error. The opening quote
    // in the pattern matters: without it, "unloadModel" would match as well.
    int loadsTried() const {
        int loads = 0;
        for (const QString& frame : fake.socketFrames())
            loads += frame.contains(QLatin1String("\"loadModel\"")) ? 1 : 0;
        return loads;
    }

    FakeLmStudio fake;
    std::shared_ptr<testing::FakeProcessRunner> runner = std::make_shared<testing::FakeProcessRunner>();
    ModelActivityNotifier activity;
};

// With nothing in memory the fitter loads at the full step, 8192 for 5000, not at the prompt's own
// size. The success becomes the proven size, and the activity shows loading once and is empty
// again afterwards.
TEST_F(LmStudioFitter, LoadsANotLoadedModelAtTheWholeStepSize) {
    fake.setModels({{"qwen/qwen2.5-7b", false, std::nullopt, 32768}});
    LmStudioContextFitter fitter(client(), &activity, *limits);
    std::vector<ModelActivityKind> shown;
    // Empty values are skipped, so the list holds just the kinds that were shown.
    auto watch = activity.watch(&activity, [&](const std::optional<ModelActivity>& now) {
        if (now)
            shown.push_back(now->kind);
    });
    EXPECT_EQ(text(ask(fitter, 5000, settings())), text(ContextFit{false, 8192}));
    EXPECT_EQ(learned(), (ContextLimit{8192, noValue, noValue}));
    EXPECT_EQ(loadsTried(), 1);
    EXPECT_EQ(shown, std::vector<ModelActivityKind>{ModelActivityKind::loading});
    EXPECT_EQ(activity.value(), std::nullopt);
    EXPECT_TRUE(logText().contains("[fit] load qwen/qwen2.5-7b at 8192 for 5000"));
}

// Three equal calls on one fitter give three different answers, because each depends on the state
// the one before left. Every load fails here.
TEST_F(LmStudioFitter, StepsDownAndReprobesOncePerRun) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 4096, 32768}});
    fake.setLoad(FakeLmStudio::Load::error);
    LmStudioContextFitter fitter(client(), &activity, *limits);
    // Unloaded, one load at 16384 fails, and 12288 would not hold the prompt.
    EXPECT_EQ(text(ask(fitter, 15000, settings())), text(Refused{4096}));
    // The failed 16384 lowers the ceiling by one step, to 12288. The refusal names 4096, the
    // window that was loaded when the call began.
    EXPECT_EQ(learned(), (ContextLimit{noValue, 12288, noValue}));
    EXPECT_EQ(loadsTried(), 1);
    // Nothing loaded now: one try above the learned ceiling, and no window when it fails.
    EXPECT_EQ(text(ask(fitter, 15000, settings())), text(ContextFit{false, noValue}));
    EXPECT_EQ(learned(), (ContextLimit{noValue, 12288, noValue}));
    EXPECT_EQ(loadsTried(), 2);
    // The one try above the ceiling is used up, so this call is refused with the learned 12288 and
    // sends no further load.
    EXPECT_EQ(text(ask(fitter, 15000, settings())), text(Refused{12288}));
    EXPECT_EQ(loadsTried(), 2);
}

// 9000 alone would be rounded to 12288, but the loaded 16384 already holds it, so the fitter keeps
// it and opens no socket. It also has to work without an activity notifier, hence the nullptr.
TEST_F(LmStudioFitter, ReusesALoadedWindowThatHoldsThePrompt) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 16384, 32768}});
    LmStudioContextFitter fitter(client(), nullptr, *limits);
    EXPECT_EQ(text(ask(fitter, 9000, settings())), text(ContextFit{false, 16384}));
    EXPECT_EQ(fake.socketConnections(), 0);
    EXPECT_TRUE(logText().contains("[fit] reuse 16384 for 9000 (bound 32768) qwen/qwen2.5-7b"));
}

// 9000 exceeds the model's 8192, which no load can change, so the refusal comes before any socket
// is opened.
TEST_F(LmStudioFitter, RefusesAPromptAboveTheModelsMaximum) {
    fake.setModels({{"qwen/qwen2.5-7b", false, std::nullopt, 8192}});
    LmStudioContextFitter fitter(client(), nullptr, *limits);
    EXPECT_EQ(text(ask(fitter, 9000, settings())), text(Refused{8192}));
    EXPECT_EQ(fake.socketConnections(), 0);
}

// The loaded 4096 is too small, so it must be unloaded first. When that fails, loading anyway
// would put a second instance beside it; the fitter refuses with the 4096 still there and clears
// the activity.
TEST_F(LmStudioFitter, AFailedUnloadRefusesWithoutALoad) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 4096, 32768}});
    fake.setUnload(FakeLmStudio::Unload::error);
    LmStudioContextFitter fitter(client(), &activity, *limits);
    EXPECT_EQ(text(ask(fitter, 15000, settings())), text(Refused{4096}));
    EXPECT_EQ(loadsTried(), 0);
    EXPECT_EQ(activity.value(), std::nullopt);
}

// LM Studio's three inventories: its own list with the loaded length, its own list without it
// (as its example shows), and a build without that list, where only the OpenAI-compatible one
// answers. Every load starts another instance, so whatever the list tells, chats reuse one
// instance, and one in memory is unloaded before a load at another length; also when LM Studio
// (or the connection test's request, loading it on demand) loaded the model before the first chat.
enum class Inventory { native, nativeWithoutLoadedLength, openAiListOnly };

struct OwnLoadsCase {
    Inventory inventory;
    bool loadedAtStart;
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the suite.
std::string ownLoadsCaseName(const OwnLoadsCase& row) {
    const std::string shape = row.inventory == Inventory::native ? "native"
                              : row.inventory == Inventory::nativeWithoutLoadedLength
                                  ? "nativeWithoutLoadedLength"
                                  : "openAiListOnly";
    return shape + (row.loadedAtStart ? "_loadedAtStart" : "_nothingLoaded");
}

class LmStudioOwnLoads : public LmStudioFitter, public ::testing::WithParamInterface<OwnLoadsCase> {
protected:
    void SetUp() override {
        LmStudioFitter::SetUp();
        // A loaded model starts at 4096, enough for a short chat but not for the long one below.
        const bool loaded = GetParam().loadedAtStart;
        fake.setModels(
            {{"qwen/qwen2.5-7b", loaded, loaded ? std::optional<int>(4096) : std::nullopt, 32768}});
        // Makes a chat request load the model by itself, so a fitter that skipped its own load
        // would show up in the instance count.
        fake.setLoadsOnDemand(true);
        if (GetParam().inventory == Inventory::nativeWithoutLoadedLength)
            fake.setListsLoadedContextLength(false);
        if (GetParam().inventory == Inventory::openAiListOnly)
            fake.dropNativeInventory();
    }
    // One chat as the program sends it: a service built anew, as after each change of the
    // settings, around the one client that lives for the run.
    QString chat(const std::shared_ptr<LmStudioClient>& lmStudio, const QString& question) {
        // The fitter is new for each chat too, so anything a later chat reuses must live in the
        // client or in the limits.
        AiService service([](const AiSettings&) {},
                          std::make_shared<LmStudioContextFitter>(lmStudio, &activity, *limits), &activity);
        ChatMessages messages;
        messages.emplace_back(ChatMessage::Fields{.id = "s",
                                                  .role = MessageRole::system,
                                                  .content = "You map.",
                                                  .createdAt = LocalDateTime::now()});
        messages.push_back(ChatMessage::user(question));
        QString answer;
        auto outcome = testing::waitForOutcome([&]() -> QCoro::Task<bool> {
            auto stream = service.streamChat(platform::CancelToken(), AiFeature::chat, messages, settings());
            // Pieces are joined in order of arrival, so a reply that breaks off leaves a partial
            // answer and fails the comparison as well.
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
                answer += (*it).content;
            co_return true;
        }());
        if (outcome.error)
            ADD_FAILURE() << outcome.error->toStdString();
        return answer;
    }
    int unloadsTried() const {
        int unloads = 0;
        for (const QString& frame : fake.socketFrames())
            unloads += frame.contains(QLatin1String("\"unloadModel\"")) ? 1 : 0;
        return unloads;
    }
    // Each load finds no instance of the model left: the ones in memory were unloaded first.
    void expectEveryLoadAfterAnUnload() const {
        // Replays the frames in order and keeps its own count of instances, starting with the one
        // loaded before the first chat.
        int held = GetParam().loadedAtStart ? 1 : 0;
        for (const QString& frame : fake.socketFrames()) {
            // Clamped at zero, because an unload may be sent when nothing is in memory.
            if (frame.contains(QLatin1String("\"unloadModel\"")))
                held = std::max(0, held - 1);
            if (frame.contains(QLatin1String("\"loadModel\""))) {
                EXPECT_EQ(held, 0) << "a load beside an instance already in memory";
                ++held;
            }
        }
    }
};

TEST_P(LmStudioOwnLoads, ThreeChatsGiveAtMostOneLoad) {
    const auto lmStudio = client();
    for (const char* question : {"One", "Two", "Three"})
        EXPECT_EQ(chat(lmStudio, QString::fromLatin1(question)), QStringLiteral("Hello world")) << question;
    // Only the native list tells the loaded length, so only there can the 4096 be recognised as
    // large enough. Elsewhere the length is unknown and the first chat loads once at a length the
    // client then knows.
    const bool reusable = GetParam().inventory == Inventory::native && GetParam().loadedAtStart;
    EXPECT_EQ(loadsTried(), reusable ? 0 : 1);
    expectEveryLoadAfterAnUnload();
    EXPECT_EQ(fake.instancesOf("qwen/qwen2.5-7b"), 1);
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").size(), 3);
}

TEST_P(LmStudioOwnLoads, ALoadAtAnotherLengthEndsTheInstanceInMemoryFirst) {
    const auto lmStudio = client();
    EXPECT_EQ(chat(lmStudio, QStringLiteral("short")), QStringLiteral("Hello world"));
    // Zero or one, depending on the case, so the next check counts from here.
    const int loadsAfterFirst = loadsTried();
    // About 20,000 tokens: the 4,096 loaded do not hold it.
    EXPECT_EQ(chat(lmStudio, QString(60000, QLatin1Char('x'))), QStringLiteral("Hello world"));
    EXPECT_EQ(loadsTried(), loadsAfterFirst + 1);
    expectEveryLoadAfterAnUnload();
    EXPECT_EQ(fake.instancesOf("qwen/qwen2.5-7b"), 1);
    // The new length is what later chats reuse.
    const int loads = loadsTried();
    // Other text of the same length needs the same window, so no load may follow.
    EXPECT_EQ(chat(lmStudio, QString(60000, QLatin1Char('y'))), QStringLiteral("Hello world"));
    EXPECT_EQ(loadsTried(), loads);
    EXPECT_EQ(fake.instancesOf("qwen/qwen2.5-7b"), 1);
}

// All six combinations of the three inventories and the two starting states.
INSTANTIATE_TEST_SUITE_P(Inventories, LmStudioOwnLoads,
                         ::testing::Values(OwnLoadsCase{Inventory::native, false},
                                           OwnLoadsCase{Inventory::native, true},
                                           OwnLoadsCase{Inventory::nativeWithoutLoadedLength, false},
                                           OwnLoadsCase{Inventory::nativeWithoutLoadedLength, true},
                                           OwnLoadsCase{Inventory::openAiListOnly, false},
                                           OwnLoadsCase{Inventory::openAiListOnly, true}),
                         [](const auto& caseInfo) { return ownLoadsCaseName(caseInfo.param); });

}  // namespace
}  // namespace idealoom
