// Every reply the AI side reads whole, answered with a body that never ends: the reader gives up at
// its bound, says so where it passes failures on, and answers its neutral value where it does not.
#include <gtest/gtest.h>

#include <QTest>

#include "ai/messages/ai_error_text.h"
#include "ai/requests/ai_service.h"
#include "ai/runtime/lm_studio_client.h"
#include "ai/runtime/ollama_client.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/crypto_fixture.h"
#include "platform/async/detached.h"
#include "support/fake_lm_studio_fixture.h"
#include "support/fake_ollama_fixture.h"
#include "support/memory_ceiling.h"

namespace idealoom {
namespace {

using testing::FakeReply;

// What a reader ended with: the text of the failure it passed on, or "neutral" when it answered its
// neutral value (false, nothing, an empty list).
using ReaderRun = std::function<QCoro::Task<QString>(const QString& baseUrl)>;

// One reader, the endpoint it reads, and how it has to end.
struct EndlessCase {
    const char* name;
    QByteArray method;
    QByteArray path;
    bool lmStudio;  // the fake is LM Studio (both of its inventories endless), else Ollama
    ReaderRun read;
    const char* ends;  // "neutral", or the user's message with %1 for the base URL
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const EndlessCase& c, std::ostream* os) {
    *os << c.name;
}

AiSettings endlessSettings(const QString& provider, const QString& baseUrl) {
    return AiSettings::initial().copyWith(
        {.baseUrl = baseUrl, .model = QStringLiteral("qwen2.5:7b"), .loaded = true, .providerId = provider});
}

// Compares the message a user would see, not the exception's type, so the tests also cover the
// wording and the URL placed in it.
QString endlessUserMessage(std::exception_ptr error, const QString& baseUrl) {
    return friendlyAiError(error, baseUrl, QStringLiteral("ollama")).message;
}

// A client with no command-line tool, a fake process runner and an empty environment, so its
// answers rest on what the fake server sends.
LmStudioClient endlessLmStudioClient() {
    const auto noTool = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    auto runner = std::make_shared<testing::FakeProcessRunner>();
    return LmStudioClient(localRuntimeHttpClient(),
                          LmStudioDownloader(runner, PlatformInfo::host(), std::chrono::seconds(300),
                                             std::make_shared<testing::ManualWatchdogClock>(), noTool),
                          LmStudioUnloader(runner, PlatformInfo::host(), noTool), LmStudioSocketUnloader(),
                          LmStudioSocketLoader(),
                          LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe>(makeIoFileSystemProbe()),
                                                PlatformInfo::host(), QProcessEnvironment()));
}

// listModels hands its failure back in the result instead of throwing. The URL is taken by
// reference, so the caller must keep the string alive until the task ends.
QCoro::Task<QString> endlessListed(const QString& baseUrl) {
    const AiService service(nullptr, nullptr, nullptr);
    const ModelListResult result =
        co_await service.listModels(endlessSettings(QStringLiteral("ollama"), baseUrl));
    // "listed" equals no expected ending, so a reader that accepts the endless body fails the
    // test.
    co_return result.error ? endlessUserMessage(result.error, baseUrl) : QStringLiteral("listed");
}

// Unlike the model list, this call throws, and the catch turns whatever arrives into the user's
// message. A normal return gives "answered", which no case expects.
QCoro::Task<QString> endlessProbed(const QString& baseUrl) {
    const AiService service(nullptr, nullptr, nullptr);
    try {
        co_await service.probeCompletion({}, std::chrono::seconds(5),
                                         endlessSettings(QStringLiteral("ollama"), baseUrl));
    } catch (...) {
        co_return endlessUserMessage(std::current_exception(), baseUrl);
    }
    co_return QStringLiteral("answered");
}

// The task tells whether the reader gave its neutral value; "read" means it made something out of
// the endless body, which fails the case.
QCoro::Task<QString> endlessNeutralWhen(QCoro::Task<bool> neutral) {
    co_return co_await neutral ? QStringLiteral("neutral") : QStringLiteral("read");
}

class EndlessReplyTest : public testing::CryptoFixture, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessReplyTest, StopsAtItsBound) {
    const EndlessCase& c = GetParam();
    // The array opens and never closes, so what arrives stays a valid beginning of JSON and no
    // syntax error can end the reading early. One repeated piece is 22 bytes times 4096, about 90
    // KB, so fewer than fifty of them pass 4 MB.
    const FakeReply endless = FakeReply::endless(R"({"object":"list","models":[)",
                                                 QByteArray(R"({"name":"m","id":"m"},)").repeated(4096));
    // Holds either fake through their common base, so the request check at the end works for both.
    std::unique_ptr<testing::FakeHttpServer> server;
    QString baseUrl;
    if (c.lmStudio) {
        auto lmStudio = std::make_unique<testing::FakeLmStudio>();
        // Both lists are endless, because a client that gives up on the native one may turn to the
        // other, and a proper answer there would hide the failure.
        lmStudio->on("GET", "/api/v0/models", endless);
        lmStudio->on("GET", "/v1/models", endless);
        // Read before the move, which leaves the typed pointer empty.
        baseUrl = lmStudio->openAiBaseUrl();
        server = std::move(lmStudio);
    } else {
        auto ollama = std::make_unique<testing::FakeOllama>();
        ollama->on(c.method, c.path, endless);
        baseUrl = ollama->openAiBaseUrl();
        server = std::move(ollama);
    }

    // Created just before the reader starts, so the growth it measures is the reader's and not
    // that of setting up the server.
    const testing::MemoryCeiling ceiling(testing::kEndlessReaderAllowance);
    // Shared with the detached coroutine, which may still be reading when the test gives up after
    // 20 s and would otherwise write into a dead local.
    auto ended = std::make_shared<std::optional<QString>>();
    // Everything is passed as a parameter, because parameters are copied into the coroutine's
    // frame while captures would die with the temporary lambda. The frame also keeps the URL alive
    // for readers that take it by reference.
    platform::spawnDetached(
        [](ReaderRun read, QString url, std::shared_ptr<std::optional<QString>> into) -> QCoro::Task<void> {
            *into = co_await read(url);
        }(c.read, baseUrl, ended));
    // Ends on a result, on too much memory or after 20 s. The return value is dropped because the
    // checks below tell these apart.
    static_cast<void>(QTest::qWaitFor([&] { return ended->has_value() || !ceiling.holds(); }, 20000));

    EXPECT_TRUE(ceiling.holds()) << "the process grew by " << ceiling.grownByMegabytes() << " MB";
    // Must be fatal, since the next lines read the value.
    ASSERT_TRUE(ended->has_value()) << "still reading after 20 s";

    // "neutral" has no %1, so arg leaves it unchanged.
    const QString expected = QString::fromUtf8(c.ends).arg(baseUrl);
    EXPECT_EQ(**ended, expected);
    // A neutral value also comes from a server that was never asked, so the endless path must have
    // been requested.
    EXPECT_FALSE(server->requestsTo(c.path).isEmpty());
}

// The first two readers pass their failure on and must name their bound, 4 MB for the list and 1
// MB for the completion. The other four swallow it, so only the neutral value shows that they
// stopped.
INSTANTIATE_TEST_SUITE_P(
    Readers, EndlessReplyTest,
    ::testing::Values(
        EndlessCase{
            "RequestServiceModelList", "GET", "/v1/models", false, endlessListed,
            "The server at %1 sent a reply longer than 4 MB, more than a model runtime sends for it, so the "
            "app stopped reading. Check the base URL in Settings."},
        EndlessCase{
            "TestCompletion", "POST", "/v1/chat/completions", false, endlessProbed,
            "The server at %1 sent a reply longer than 1 MB, more than a model runtime sends for it, so the "
            "app stopped reading. Check the base URL in Settings."},
        EndlessCase{"OllamaTags", "GET", "/api/tags", false,
                    [](const QString& url) -> QCoro::Task<QString> {
                        // The inner lambda takes the URL by value and keeps the client as a local,
                        // so both live in the coroutine's frame until the request ends.
                        co_return co_await endlessNeutralWhen([](QString at) -> QCoro::Task<bool> {
                            OllamaClient client(localRuntimeHttpClient());
                            co_return (co_await client.installedSizes(at)).empty();
                        }(url));
                    },
                    "neutral"},
        EndlessCase{"OllamaRunningModels", "GET", "/api/ps", false,
                    [](const QString& url) -> QCoro::Task<QString> {
                        co_return co_await endlessNeutralWhen([](QString at) -> QCoro::Task<bool> {
                            OllamaClient client(localRuntimeHttpClient());
                            co_return (co_await client.loadedModels(at)).isEmpty();
                        }(url));
                    },
                    "neutral"},
        EndlessCase{"OllamaModelDetails", "POST", "/api/show", false,
                    [](const QString& url) -> QCoro::Task<QString> {
                        co_return co_await endlessNeutralWhen([](QString at) -> QCoro::Task<bool> {
                            OllamaClient client(localRuntimeHttpClient());
                            // Here neutral means no cache size at all, the state in which the
                            // Ollama fitter can only step down one rung.
                            co_return !(co_await client.kvBytesPerToken(at, QStringLiteral("qwen2.5:7b")));
                        }(url));
                    },
                    "neutral"},
        EndlessCase{"LmStudioInventories", "GET", "/api/v0/models", true,
                    [](const QString& url) -> QCoro::Task<QString> {
                        co_return co_await endlessNeutralWhen([](QString at) -> QCoro::Task<bool> {
                            LmStudioClient client = endlessLmStudioClient();
                            // False is the neutral answer; it comes only after both endless lists
                            // have been given up.
                            co_return !(co_await client.hasModel(at, QStringLiteral("qwen/qwen2.5-7b")));
                        }(url));
                    },
                    "neutral"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
