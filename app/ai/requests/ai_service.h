#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "ai/models/ai_feature.h"
#include "ai/models/ai_settings.h"
#include "ai/requests/context_window.h"
#include "platform/async/cancel_token.h"
#include "platform/net/http_client.h"

namespace idealoom {

class ModelActivityNotifier;

// One increment of a streamed reply: answer text and reasoning text, never both empty.
struct ChatDelta {
    QString content;
    QString reasoning;

    bool operator==(const ChatDelta&) const = default;
};

// The answer of a model listing: the failure (null when none) and the sorted ids, empty on a failure.
struct ModelListResult {
    std::exception_ptr error;
    QStringList models;
};

// Where a service reads the time and how long a reply may take. The program uses the steady
// clock and each model's own budget; tests put in a clock they move and a short budget.
struct AiServiceTiming {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    Clock now;                                         // empty: the steady clock
    std::optional<std::chrono::milliseconds> replyBudget;  // none: receiveTimeoutFor(settings)
    std::optional<std::chrono::milliseconds> listingBudget;  // none: 10 s for the model list
};

// How much of a reply a stream reads: the answer and reasoning together, in characters, and one
// line of the stream, in bytes. A model streams tokens, so a line holds a few of them; a longer
// line is not a model's, and a reply past its bound would only fill the memory.
struct AiReplyLimits {
    qint64 replyChars = 8'000'000;
    qint64 lineBytes = 1'000'000;
};

// The one way the program talks to a language model. Immutable: every request builds its own HTTP
// client, and a running stream keeps what it needs, so the service may be replaced meanwhile.
class AiService {
public:
    using OnModelUsed = std::function<void(const AiSettings&)>;

    AiService(OnModelUsed onModelUsed, std::shared_ptr<ContextWindowFitter> contextFitter,
              ModelActivityNotifier* modelActivity, AiServiceTiming timing = {}, AiReplyLimits limits = {});

    // Starts when the stream is first read. Cancelling the token, or dropping the stream, aborts the
    // request, also while the context fitter still works (it is left to finish on its own). Fails with
    // CleartextBlockedException, AiPromptTooLargeException, HttpFailure, AiGenerationTimeoutException,
    // AiStreamErrorException, AiEmptyReplyException, AiReplyTooLargeException (after the deltas up to
    // the bound), AiNotModelReplyException, MalformedUtf8Error or CancelledError.
    QCoro::AsyncGenerator<ChatDelta> streamChat(platform::CancelToken cancel, AiFeature feature, ChatMessages messages,
                                                AiSettings settings) const;
    // Never fails: a failure is logged and answered as the result's error. The token aborts it.
    QCoro::Task<ModelListResult> listModels(AiSettings settings,
                                            std::optional<platform::CancelToken> cancel = std::nullopt) const;
    // The model ids; fails on any failure.
    QCoro::Task<QStringList> fetchModels(AiSettings settings,
                                         std::optional<platform::CancelToken> cancel = std::nullopt) const;
    // A one-token answer through the OpenAI-compatible endpoint, whatever the provider.
    QCoro::Task<QString> probeCompletion(platform::CancelToken cancel, std::chrono::milliseconds timeout,
                                         AiSettings settings) const;

    const std::shared_ptr<ContextWindowFitter>& contextFitter() const { return parts_.contextFitter; }
    ModelActivityNotifier* modelActivity() const { return parts_.modelActivity; }

    // The client of one request: the normalized base URL, headersFor, connect 5 s, send 30 s and a
    // receive limit of receiveTimeoutFor(settings).
    static platform::HttpClient buildHttpClient(const AiSettings& settings);
    // JSON content type, and a bearer header only for a non-blank key to an endpoint that may carry it.
    static platform::HttpHeaders headersFor(const AiSettings& settings);
    static QString normalizedBaseUrl(const QString& url);
    static bool hasV1Prefix(const QString& baseUrl);
    static QString chatCompletionsPathForBaseUrl(const QString& baseUrl);
    static QString modelsPathForBaseUrl(const QString& baseUrl);
    static QString nativeOllamaChatUrl(const QString& baseUrl);
    static bool usesNativeOllamaChat(const AiSettings& settings);
    // The estimate in whole steps of 4096 tokens, at least one.
    static int ollamaNumCtxFor(const ChatMessages& messages, int reserveTokens);

    static nlohmann::ordered_json buildRequestBody(AiFeature feature, const ChatMessages& messages,
                                                   const AiSettings& settings);
    static nlohmann::ordered_json buildNativeRequestBody(AiFeature feature, const ChatMessages& messages,
                                                         std::int64_t numCtx, const AiSettings& settings);
    // The extra fields in their places, "reasoning_effort" turned into Ollama's "think".
    static nlohmann::ordered_json nativeOllamaFields(const nlohmann::ordered_json& fields);
    // The delta of one Ollama line; throws std::invalid_argument for a member of an unexpected type.
    static std::optional<ChatDelta> nativeChatDeltaFrom(const QJsonObject& line);

private:
    struct Parts {
        OnModelUsed onModelUsed;
        std::shared_ptr<ContextWindowFitter> contextFitter;
        ModelActivityNotifier* modelActivity;
        AiServiceTiming timing;
        AiReplyLimits limits;
    };
    Parts parts_;
};

// The delta of one server-sent frame; throws std::invalid_argument for a member of an unexpected type.
std::optional<ChatDelta> chatDeltaFrom(const QJsonObject& frame);
// "▁", which some models emit in place of a space, back to a space.
QString restoreLeakedSpaces(QString text);
// The curated model's answer plus load time-out; 300 s for any other model.
std::chrono::milliseconds receiveTimeoutFor(const AiSettings& settings);
// Throws CleartextBlockedException for plain HTTP to a host on the public internet.
void assertCleartextAllowed(const QString& baseUrl);

}  // namespace idealoom
