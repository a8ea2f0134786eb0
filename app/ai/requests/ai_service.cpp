/*
 * Talks to model servers over HTTP: it streams chat replies as content and reasoning deltas, lists
 * models and sends a one-token probe. A chat request first passes the cleartext check, then an
 * optional wait for the context window to be fitted, and then goes out either as an
 * OpenAI-compatible completion or as Ollama's native chat. The reply body runs through a chain of
 * lazy generators, from chunks to size-limited lines, to time-limited lines, to records and
 * finally to deltas. A grammar table of function pointers holds what differs between the two wire
 * formats, so one loop reads both. One set of counters follows the reply and decides at its end
 * whether it was a success, an empty reply or no model reply at all. Failures surface as typed
 * exceptions from the generator or task, except in model listing, which returns them in its
 * result.
 */
#include "ai/requests/ai_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <coroutine>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/runtime/local_runtime_client.h"
#include "ai/runtime/runtime_reply.h"
#include "ai/session/model_activity.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "core/logging/logger.h"
#include "platform/net/http_failure.h"
#include "platform/net/line_reader.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Connect and send limits hold for each client built here. The listing limit is only the default
// for fetchModels, used when the timing sets no listing budget.
constexpr milliseconds kConnect = seconds(5);
constexpr milliseconds kSend = seconds(30);
constexpr milliseconds kListing = seconds(10);
// U+2581, the mark SentencePiece tokenizers use for a space. Some servers let it through into the
// text; restoreLeakedSpaces turns it back.
constexpr QChar kLeakedSpace = QChar(0x2581);

// The fallback is the steady clock, so a change of the system time can neither trip nor stretch
// the reply's time limit.
AiServiceTiming::Clock clockOf(const AiServiceTiming& timing) {
    if (timing.now)
        return timing.now;
    return [] { return std::chrono::steady_clock::now(); };
}

// Starts with a space because callers append it straight after the previous value, with no
// separator in their own format strings.
QString elapsedText(const AiServiceTiming::Clock& now, TimePoint start) {
    return QStringLiteral(" +%1ms").arg(std::chrono::duration_cast<milliseconds>(now() - start).count());
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A string member: empty when absent or null; throws for any other type.
QString textMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw std::invalid_argument(std::string(name) + " is not a string");
    return value.toString();
}

// Both texts empty means no delta, so frames that carry only a role or a finish reason are neither
// yielded nor counted.
std::optional<ChatDelta> deltaOf(QString content, QString reasoning) {
    ChatDelta delta{restoreLeakedSpaces(std::move(content)), restoreLeakedSpaces(std::move(reasoning))};
    if (delta.content.isEmpty() && delta.reasoning.isEmpty())
        return std::nullopt;
    return delta;
}

// The ordered JSON type keeps members in the order they were set, and dump() without arguments
// writes them on one line.
QByteArray jsonText(const Json& json) { return QByteArray::fromStdString(json.dump()); }

QString requestSummary(AiFeature feature, const ChatMessages& messages, const AiSettings& settings,
                       std::optional<std::int64_t> window) {
    // Only the total size of the messages goes into the summary, not their text, because the
    // summary is written to the log.
    qsizetype chars = 0;
    for (const ChatMessage& message : messages)
        chars += message.content().size();
    QString summary = QStringLiteral("%1/%2 %3 stream msgs=%4 chars=%5")
                          .arg(settings.providerId, settings.model, aiFeatureName(feature))
                          .arg(messages.size())
                          .arg(chars);
    // The window appears only when the fit reported one. A size estimated later for the request is
    // not shown here.
    if (window)
        summary += QStringLiteral(" ctx=%1").arg(*window);
    return summary;
}

// What one reply stream has seen so far.
struct ReplyCounters {
    // Decides success at the end of the reply: reasoning without any content still counts as
    // empty.
    bool contentSeen = false;
    bool reasoningSeen = false;
    // Counts admitted deltas, not raw frames: one that carries no text leaves it unchanged.
    int frames = 0;
    // Content only, for the log. The bound is checked against replyChars, which includes the
    // reasoning.
    qsizetype chars = 0;
    qint64 replyChars = 0;    // answer and reasoning, against the reply's bound
    int decoded = 0;          // frames or lines that were JSON objects
    int foreign = 0;          // lines that belong to no model stream
    bool markupSeen = false;  // one of them opened like HTML or XML

    // Tells a timeout exception whether the model had produced anything before time ran out.
    bool anyOutput() const { return contentSeen || reasoningSeen; }
    void count(const ChatDelta& delta) {
        contentSeen = contentSeen || !delta.content.isEmpty();
        reasoningSeen = reasoningSeen || !delta.reasoning.isEmpty();
        ++frames;
        chars += delta.content.size();
        replyChars += delta.content.size() + delta.reasoning.size();
    }
    void countForeign(QByteArrayView line) {
        ++foreign;
        // Only the first foreign line is looked at, as a page shows itself by its opening line. A
        // reply starting with "<!DOCTYPE html>" sets the flag; a "<" on the third foreign line
        // does not.
        markupSeen = markupSeen || (foreign == 1 && line.startsWith('<'));
    }
};

// Everything one reply stream needs, copied out of the service so that the stream outlives it.
struct StreamContext {
    AiFeature feature;
    AiSettings settings;
    AiServiceTiming::Clock now;
    // Left at its default when the context is built and set once the request has been logged, so
    // logged times leave out the wait for the context fit.
    TimePoint start;
    QString summary;
    // Used twice: as the receive limit of the HTTP request and as the limit on the whole time
    // spent reading the body.
    milliseconds budget;
    AiReplyLimits limits;
};

// Counts a delta against the reply's bound. Answers the delta to hand on (cut to what the bound
// still takes, none when nothing fits) and whether the bound is reached, which ends the reply.
std::pair<std::optional<ChatDelta>, bool> admitDelta(ChatDelta delta, ReplyCounters& counters, qint64 limit) {
    // With a limit of 100, 95 already counted and a delta of 3 reasoning and 4 content units, 7
    // exceeds the room of 5. Reasoning keeps its 3, content is cut to 2, and the delta goes back
    // with the flag set. Sizes are UTF-16 code units, as QString counts them.
    qint64 room = limit - counters.replyChars;
    // Strictly greater: a delta that fills the room exactly is still an ordinary one. The next
    // delta with text then finds no room and ends the reply.
    const bool full = delta.content.size() + delta.reasoning.size() > room;
    const auto cut = [&room](QString& text) {
        if (text.size() > room) {
            qsizetype keep = qsizetype(std::max<qint64>(room, 0));
            // A surrogate pair stays whole or goes whole.
            if (keep > 0 && text.at(keep - 1).isHighSurrogate())
                --keep;
            text.truncate(keep);
        }
        room -= text.size();
    };
    if (full) {
        // Reasoning is cut first and takes the room it needs; content gets what is left. The order
        // matters because both calls lower the same `room`.
        cut(delta.reasoning);
        cut(delta.content);
        if (delta.content.isEmpty() && delta.reasoning.isEmpty())
            return {std::nullopt, true};
    }
    // Counted after cutting, so replyChars holds what was really handed on and stays within the
    // limit.
    counters.count(delta);
    return {std::move(delta), full};
}

// Both size bounds end here, so the log line has the request summary and counts that the bare
// exception from limitedLines lacks.
[[noreturn]] void failTooLarge(AiReplyTooLargeException::Part part, qint64 limit,
                               const StreamContext& context, const ReplyCounters& counters) {
    logWarn(QStringLiteral("[ai] %1 past its bound of %2 %3 frames=%4 chars=%5%6")
                .arg(part == AiReplyTooLargeException::Part::reply ? QStringLiteral("reply")
                                                                   : QStringLiteral("stream line"))
                .arg(limit)
                .arg(context.summary)
                .arg(counters.frames)
                .arg(counters.chars)
                .arg(elapsedText(context.now, context.start)));
    throw AiReplyTooLargeException(part, limit);
}

// How much of a chunk can be taken, with `open` bytes of an unended line before it: all of it, or
// up to the end of the last line before one longer than the limit (none when no line fits). Leaves
// in `open` the bytes of the line the chunk leaves unended.
std::optional<qsizetype> takeableLength(QByteArrayView chunk, qint64& open, qint64 limit) {
    // With a limit of 10 and 4 open bytes, the chunk "abc\nxyz" gives 4 + 3 = 7 for the first
    // line, which fits; `open` ends at 3 and there is no cut. With 8 open bytes the first line
    // would reach 11, so the answer is 0 and nothing of the chunk is taken. The newline itself is
    // not counted.
    qsizetype start = 0;
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', start)) {
        if (open + (end - start) > limit)
            return start;
        open = 0;
        start = end + 1;
    }
    // The tail has no newline yet. Checking it here catches an endless line as soon as it passes
    // the limit, without waiting for its end.
    open += chunk.size() - start;
    if (open > limit)
        return start;
    return std::nullopt;
}

// The body's lines (split as the platform's line reader splits them), none longer than the limit:
// the lines before a longer one are handed on, and then the reply fails before that one is held whole.
QCoro::AsyncGenerator<QByteArray> limitedLines(QCoro::AsyncGenerator<QByteArray> chunks, qint64 limit) {
    // The splitter holds the unended line between chunks, while `open` tracks that line's length
    // so the limit can be checked before the next chunk is fed.
    platform::LineSplitter splitter;
    qint64 open = 0;
    auto it = co_await chunks.begin();
    while (it != chunks.end()) {
        const std::optional<qsizetype> overlongAt = takeableLength(*it, open, limit);
        for (QByteArray& line :
             splitter.feed(overlongAt ? QByteArrayView(*it).first(*overlongAt) : QByteArrayView(*it)))
            co_yield std::move(line);
        // Thrown only after the loop above has yielded the complete lines, so a reader gets the
        // text that came before the overlong line.
        if (overlongAt)
            throw AiReplyTooLargeException(AiReplyTooLargeException::Part::line, limit);
        co_await ++it;
    }
    // A body need not end in a newline; without this its last line would be lost.
    if (std::optional<QByteArray> rest = splitter.finish())
        co_yield std::move(*rest);
}

// A web page where a stream was expected: the server is not a model runtime (or not only one).
bool namesWebPage(const QByteArray& contentType) {
    // Compares only the beginning, in lower case, so parameters do not matter: "Text/HTML;
    // charset=utf-8" counts as a web page.
    const QByteArray type = contentType.trimmed().toLower();
    return type.startsWith("text/html") || type.startsWith("application/xhtml");
}

[[noreturn]] void failNotModelReply(const StreamContext& context, const QByteArray& contentType,
                                    bool webPage) {
    logWarn(QStringLiteral("[ai] not a model reply %1 (Content-Type: %2)")
                .arg(context.summary, QString::fromLatin1(contentType)));
    throw AiNotModelReplyException(QString::fromLatin1(contentType), webPage);
}

// Ends a reply without answer text: a stream of lines that were nothing a model sends is no model
// reply at all; otherwise the model said nothing.
[[noreturn]] void failEmpty(const QString& why, const StreamContext& context, const ReplyCounters& counters,
                            const QByteArray& contentType);

// Races a context fit against the token: a cancel ends the wait at once, and the fit (a model
// load may take minutes) runs on unwatched and is dropped when it ends.
struct FitRace {
    // Held by a shared pointer because, after a cancel, runFit still writes its outcome here when
    // the waiting stream has already gone on or been destroyed.
    std::optional<ContextFit> fit;
    std::exception_ptr error;
    bool finished = false;
    // Set only while someone is suspended. Whoever resumes takes it with std::exchange and leaves
    // null, so the fit's end and a cancel cannot both resume the same coroutine.
    std::coroutine_handle<> waiter;
};

QCoro::Task<void> runFit(QCoro::Task<ContextFit> work, std::shared_ptr<FitRace> race) {
    try {
        race->fit = co_await work;
    } catch (...) {
        // Nobody awaits this task, so an exception leaving it would go unnoticed. It is stored for
        // fitUnlessCancelled to rethrow.
        race->error = std::current_exception();
    }
    // Must be set before resuming: the waiter continues inside resume() and reads this flag first.
    race->finished = true;
    if (auto waiter = std::exchange(race->waiter, nullptr))
        waiter.resume();
}

class FitAwaiter {
public:
    FitAwaiter(std::shared_ptr<FitRace> race, platform::CancelToken cancel)
        : race_(std::move(race)), cancel_(std::move(cancel)) {}

    // Skips the suspension when the outcome is already known. A fit that finished without
    // suspending has had no waiter to resume, so suspending now would wait for a wake-up that has
    // already passed.
    bool await_ready() const noexcept { return race_->finished || cancel_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiter) {
        // Stored before the cancel handler is registered, so the handler finds the waiter whenever
        // it runs.
        race_->waiter = waiter;
        // The handler holds only a weak pointer, so a long-lived token does not keep the race
        // alive once both sides are done with it.
        std::weak_ptr<FitRace> weak = race_;
        cancelled_ = cancel_.onCancelled(nullptr, [weak](const QString&) {
            if (const auto race = weak.lock())
                if (auto suspended = std::exchange(race->waiter, nullptr))
                    suspended.resume();
        });
    }
    // Runs after either kind of wake-up and also when nothing was suspended; disconnecting a
    // default-made connection does nothing.
    void await_resume() { QObject::disconnect(cancelled_); }

private:
    std::shared_ptr<FitRace> race_;
    platform::CancelToken cancel_;
    QMetaObject::Connection cancelled_;
};

QCoro::Task<ContextFit> fitUnlessCancelled(QCoro::Task<ContextFit> work, platform::CancelToken cancel) {
    auto race = std::make_shared<FitRace>();
    // QCoro tasks start at once and run on when the returned object is dropped, which is what lets
    // the fit go on after a cancel.
    runFit(std::move(work), race);
    co_await FitAwaiter(race, cancel);
    // The only other wake-up is a cancel, so an unfinished race means the token was cancelled.
    // Checking `finished` first lets a completed fit count even if the token was cancelled as
    // well.
    if (!race->finished)
        cancel.throwIfCancelled();
    if (race->error)
        std::rethrow_exception(race->error);
    co_return *race->fit;
}

// Opens the streamed reply. A failure is logged and passed on; an error status carries its body.
QCoro::Task<platform::HttpStream> postStreaming(platform::HttpClient client, QString path, platform::CancelToken cancel,
                                               Json body, milliseconds budget) {
    // `path` is a path below the client's base URL for chat completions, but a full URL for
    // Ollama's native chat.
    auto request = platform::HttpRequest::postJson(path, jsonText(body));
    request.cancel = cancel;
    request.budgets.receive = budget;
    try {
        co_return co_await client.open(std::move(request));
    } catch (const platform::HttpFailure& failure) {
        // A positive status means the server answered, so there is a response to read. Otherwise
        // the request failed before any status came, and only the kind of failure is logged.
        if (failure.statusCode() > 0) {
            logError(QStringLiteral("[ai] POST %1 returned HTTP %2").arg(path).arg(failure.statusCode()));
            const platform::HttpResponse& response = *failure.response();
            if (response.bodyReadFailure)
                logWarn(QStringLiteral("[ai] error body truncated at %1B: %2")
                            .arg(response.body.size())
                            .arg(*response.bodyReadFailure));
        } else {
            logError(QStringLiteral("[ai] POST %1 failed (%2)").arg(path, platform::httpFailureKindName(failure.kind())),
                     &failure);
        }
        // Rethrows the original exception, so callers still see the status, the kind and the body.
        throw;
    }
}

// Passes on the failure being handled as the reply's: a stalled body as its gap limit, an overlong
// line or reply as its size bound, anything else as it is.
[[noreturn]] void failReading(const StreamContext& context, const ReplyCounters& counters) {
    // Call this only from inside a catch block: the bare throw picks up the exception being
    // handled, and without one the program terminates.
    try {
        throw;
    } catch (const platform::HttpFailure& failure) {
        if (failure.kind() != platform::HttpFailureKind::receiveTimeout)
            throw;
        // With anyOutput() the exception tells a model that stopped halfway from one that never
        // began to answer.
        throw AiGenerationTimeoutException(context.budget, counters.anyOutput());
    } catch (const AiReplyTooLargeException& failure) {
        failTooLarge(failure.part(), failure.limit(), context, counters);
    }
}

// The reply's lines, within the gap and total limits: a stall or an overlong reply ends it with
// AiGenerationTimeoutException. `counters` belongs to the reader of the lines.
QCoro::AsyncGenerator<QByteArray> boundedLines(platform::HttpStream reply, const StreamContext& context,
                                               const ReplyCounters& counters) {
    // Taken when the first line is asked for, as the generator starts lazily, so the wait for the
    // response head is not included. `context` and `counters` are references: the caller must keep
    // both alive longer than this generator.
    const TimePoint watchStart = context.now();
    auto lines = limitedLines(std::move(reply.body), context.limits.lineBytes);
    auto it = lines.end();
    try {
        it = co_await lines.begin();
    } catch (...) {
        failReading(context, counters);
    }
    while (it != lines.end()) {
        // The HTTP receive limit catches only a gap. This check also ends a reply that keeps
        // trickling: with a budget of 300 s and a line each 10 s no gap is too long, yet the first
        // line to arrive after 300 s ends it. Time the consumer spends between lines counts too.
        if (context.now() - watchStart > context.budget)
            throw AiGenerationTimeoutException(context.budget, counters.anyOutput());
        co_yield *it;
        try {
            co_await ++it;
        } catch (...) {
            failReading(context, counters);
        }
    }
}

// A line of the event stream's own grammar: a field (data, event, id, retry) or a comment.
bool isSseLine(QByteArrayView line) {
    return line.startsWith("data:") || line.startsWith("event:") || line.startsWith("id:") ||
           line.startsWith("retry:") || line.startsWith(":");
}

// `error` is written only when there is no result. Valid JSON that is an array or a plain value is
// refused as well, with a text of its own.
std::optional<QJsonObject> objectOf(QByteArrayView text, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

[[noreturn]] void failMidStream(const StreamContext& context, const ReplyCounters& counters, const QString& message) {
    logError(QStringLiteral("[ai] server reported mid-stream %1 frames=%2%3: %4")
                 .arg(context.summary)
                 .arg(counters.frames)
                 .arg(elapsedText(context.now, context.start), message));
    throw AiStreamErrorException(message);
}

// `how` is "done" when the end record came and "closed" when the connection ended without one
// after some content.
void logFinished(const char* how, const StreamContext& context, const ReplyCounters& counters) {
    log(QStringLiteral("[ai] stream %1 frames=%2 chars=%3%4")
            .arg(QLatin1String(how))
            .arg(counters.frames)
            .arg(counters.chars)
            .arg(elapsedText(context.now, context.start)));
}

void failEmpty(const QString& why, const StreamContext& context, const ReplyCounters& counters,
               const QByteArray& contentType) {
    // Twenty lines of HTML give decoded 0 and foreign 20, hence no model reply. A single decoded
    // object makes it an empty reply instead, however many foreign lines came with it. A stream of
    // nothing but SSE comments has foreign 0 and is empty too.
    if (counters.decoded == 0 && counters.foreign > 0)
        failNotModelReply(context, contentType, counters.markupSeen);
    logWarn(QStringLiteral("[ai] %1 %2 frames=%3 reasoning=%4%5")
                .arg(why, context.summary)
                .arg(counters.frames)
                .arg(boolText(counters.reasoningSeen), elapsedText(context.now, context.start)));
    throw AiEmptyReplyException(counters.reasoningSeen);
}

// Lists only the names, so the log shows a frame's shape without the model's text.
QString memberNames(const QJsonObject& object) {
    return QLatin1Char('[') + object.keys().join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The payload of a server-sent event; a line that is no part of the event stream's grammar counts
// as foreign.
std::optional<QByteArrayView> sseRecord(QByteArrayView line, ReplyCounters& counters) {
    const std::optional<QByteArrayView> payload = platform::sseData(line);
    if (!payload) {
        // Lines such as "event:", "id:" or a ":" keep-alive carry no payload but belong to the
        // protocol, so they must not count against the server.
        if (const std::optional<QByteArrayView> text = platform::ndjsonRecord(line);
            text && !isSseLine(*text))
            counters.countForeign(*text);
    }
    return payload;
}

// This marker is not JSON. Unless it is recognised before decoding, objectOf would refuse it and
// it would be counted as foreign.
bool isDonePayload(QByteArrayView payload) {
    return payload == "[DONE]";
}

// A frame with a member of an unexpected type is passed over.
std::optional<ChatDelta> sseDelta(const QJsonObject& frame) {
    try {
        // The frame was counted as decoded before this call, so a reply made only of such frames
        // ends as empty, not as no model reply.
        return chatDeltaFrom(frame);
    } catch (const std::invalid_argument& failure) {
        logDebug(QStringLiteral("[ai] unparseable chunk %1: %2")
                     .arg(memberNames(frame), QString::fromUtf8(failure.what())));
        return std::nullopt;
    }
}

// The counters are there only to match the function pointer in ReplyGrammar. On this path foreign
// lines are counted in streamReply, when decoding fails.
std::optional<QByteArrayView> ndjsonLine(QByteArrayView line, ReplyCounters&) {
    return platform::ndjsonRecord(line);
}

bool isDoneLine(const QJsonObject& line) {
    // Only the boolean true ends the reply; a missing member, false or the string "true" does not.
    return line.value(QStringLiteral("done")) == QJsonValue(true);
}

// How a reply's lines carry its records, which record ends it, and how a record gives a delta.
struct ReplyGrammar {
    const char* recordName;  // for the log
    const char* endName;     // the end record, for the log
    std::optional<QByteArrayView> (*recordOf)(QByteArrayView line, ReplyCounters& counters);
    // For an end marker that is not JSON and so has to be caught as raw text.
    bool (*endsBeforeDecoding)(QByteArrayView record);  // or null
    std::optional<ChatDelta> (*deltaOf)(const QJsonObject& record);
    // For an end record that is itself a JSON object and may still carry text, so its delta is
    // handed on first.
    bool (*endsAfterDelta)(const QJsonObject& record);  // or null
};

// Server-sent events of an OpenAI-compatible chat completion.
constexpr ReplyGrammar serverSentEvents{"SSE frame", "DONE", sseRecord, isDonePayload, sseDelta, nullptr};
// Newline-delimited JSON of Ollama's native chat. A member of the wrong type here fails the reply:
// Ollama's own lines have one shape.
constexpr ReplyGrammar ollamaLines{"NDJSON line", "done", ndjsonLine, nullptr, AiService::nativeChatDeltaFrom,
                                   isDoneLine};

// The reply's end record: a reply without answer text fails.
void endAtEndRecord(const ReplyGrammar& grammar, const StreamContext& context, const ReplyCounters& counters,
                    const QByteArray& contentType) {
    if (!counters.contentSeen)
        failEmpty(QStringLiteral("stream ended empty (%1)").arg(QLatin1String(grammar.endName)), context,
                  counters, contentType);
    logFinished("done", context, counters);
}

// The streamed reply of a chat request, in the grammar of its endpoint.
QCoro::AsyncGenerator<ChatDelta> streamReply(platform::CancelToken cancel, ChatMessages messages,
                                             StreamContext context, std::int64_t numCtx) {
    // The provider fixes grammar, URL and body together; they must agree, as each endpoint answers
    // only in its own format.
    const bool native = AiService::usesNativeOllamaChat(context.settings);
    const ReplyGrammar& grammar = native ? ollamaLines : serverSentEvents;
    const QString path = native ? AiService::nativeOllamaChatUrl(context.settings.baseUrl)
                                : AiService::chatCompletionsPathForBaseUrl(context.settings.baseUrl);
    Json body = native
                    ? AiService::buildNativeRequestBody(context.feature, messages, numCtx, context.settings)
                    : AiService::buildRequestBody(context.feature, messages, context.settings);
    auto reply = co_await postStreaming(AiService::buildHttpClient(context.settings), path, cancel,
                                        std::move(body), context.budget);
    const QByteArray contentType = reply.head.header("Content-Type");
    // Checked before the body is read, so an HTML page fails at once and not only after its last
    // line.
    if (namesWebPage(contentType))
        failNotModelReply(context, contentType, true);
    // Declared before `lines`, which keeps a reference to it: locals are destroyed in reverse
    // order, so the counters outlive the generator.
    ReplyCounters counters;
    auto lines = boundedLines(std::move(reply), context, counters);
    for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it) {
        // The record is a view into the line the iterator holds, so it must not be used after the
        // iterator moves on.
        const std::optional<QByteArrayView> record = grammar.recordOf(*it, counters);
        if (!record)
            continue;
        if (grammar.endsBeforeDecoding && grammar.endsBeforeDecoding(*record)) {
            endAtEndRecord(grammar, context, counters, contentType);
            co_return;
        }
        QString error;
        const std::optional<QJsonObject> object = objectOf(*record, error);
        if (!object) {
            logDebug(QStringLiteral("[ai] undecodable %1 (%2B): %3")
                         .arg(QLatin1String(grammar.recordName), QString::number(record->size()), error));
            // One undecodable line does not end the reply. It only weighs in at the end, and only
            // if no line could be decoded.
            counters.countForeign(*record);
            continue;
        }
        ++counters.decoded;
        // Checked before the delta, so that an error the server sends after a 200 status is raised
        // and not passed over as a frame without text.
        if (const std::optional<QString> message = streamErrorMessage(*object))
            failMidStream(context, counters, *message);
        if (std::optional<ChatDelta> delta = grammar.deltaOf(*object)) {
            auto [admitted, full] = admitDelta(std::move(*delta), counters, context.limits.replyChars);
            // The cut delta is yielded before the failure below, so the consumer holds the text
            // right up to the bound when the exception arrives.
            if (admitted)
                co_yield std::move(*admitted);
            if (full)
                failTooLarge(AiReplyTooLargeException::Part::reply, context.limits.replyChars, context,
                             counters);
        }
        if (grammar.endsAfterDelta && grammar.endsAfterDelta(*object)) {
            endAtEndRecord(grammar, context, counters, contentType);
            co_return;
        }
    }
    // A missing end record is tolerated as long as some content came; the log then says "closed"
    // and not "done".
    if (!counters.contentSeen)
        failEmpty(QStringLiteral("stream closed without %1 and without content")
                      .arg(QLatin1String(grammar.endName)),
                  context, counters, contentType);
    logFinished("closed", context, counters);
}

// Ends the offloaded notice however the stream ends.
struct OffloadNotice {
    // A raw pointer: the notifier must outlive the stream, since the destructor calls it. Do not
    // copy this struct once the ticket is set, as each copy would end the same ticket.
    ModelActivityNotifier* activity = nullptr;
    std::optional<int> ticket;

    ~OffloadNotice() {
        if (activity && ticket)
            activity->end(*ticket);
    }
};

QCoro::AsyncGenerator<ChatDelta> streamChatWith(AiService::OnModelUsed onModelUsed,
                                                std::shared_ptr<ContextWindowFitter> fitter,
                                                ModelActivityNotifier* activity, AiServiceTiming timing,
                                                AiReplyLimits limits, platform::CancelToken cancel,
                                                AiFeature feature, ChatMessages messages,
                                                AiSettings settings) {
    // QCoro generators start suspended, so this runs when the first delta is asked for and the
    // exception appears there, not in the call to streamChat. It stands first so that a refused
    // URL neither reports the model as used nor starts a fit.
    assertCleartextAllowed(settings.baseUrl);
    if (onModelUsed)
        onModelUsed(settings);
    const ModelStrategy& strategy = strategyForSettings(settings);
    const int reserve = strategy.outputTokenReserve(feature);
    // Without a fitter this stays at its defaults, and the context size is then estimated further
    // down.
    ContextFit fit;
    if (fitter)
        fit = co_await fitUnlessCancelled(
            fitter->ensureRoomFor(estimateRequestTokens(messages, reserve), settings), cancel);

    StreamContext context{feature,
                          settings,
                          clockOf(timing),
                          {},
                          requestSummary(feature, messages, settings, fit.window),
                          timing.replyBudget.value_or(receiveTimeoutFor(settings)),
                          limits};
    log(QStringLiteral("[ai] request ") + context.summary);
    context.start = context.now();

    // Lives in the coroutine frame, so its destructor also runs when the consumer drops the
    // generator halfway or an exception ends it.
    OffloadNotice notice;
    if (fit.offloaded && activity) {
        notice.activity = activity;
        notice.ticket = activity->begin({ModelActivityKind::offloaded, settings.model, QDateTime::currentDateTime()});
    }
    // The fitted window comes first, as it is what the model was prepared for; the estimate is the
    // fallback. Only the native Ollama request makes use of the number.
    const std::int64_t numCtx = fit.window.value_or(AiService::ollamaNumCtxFor(messages, reserve));
    auto replies = streamReply(cancel, std::move(messages), context, numCtx);
    for (auto it = co_await replies.begin(); it != replies.end(); co_await ++it)
        co_yield *it;
}

}  // namespace

// The callback, the fitter and the activity pointer may all be empty or null; each is tested
// before use.
AiService::AiService(OnModelUsed onModelUsed, std::shared_ptr<ContextWindowFitter> contextFitter,
                     ModelActivityNotifier* modelActivity, AiServiceTiming timing, AiReplyLimits limits)
    : parts_{std::move(onModelUsed), std::move(contextFitter), modelActivity, std::move(timing), limits} {}

// Passes copies to a free function, so the generator does not refer to `this` and the service may
// be destroyed while a reply is running.
QCoro::AsyncGenerator<ChatDelta> AiService::streamChat(platform::CancelToken cancel, AiFeature feature,
                                                       ChatMessages messages, AiSettings settings) const {
    return streamChatWith(parts_.onModelUsed, parts_.contextFitter, parts_.modelActivity, parts_.timing,
                          parts_.limits, std::move(cancel), feature, std::move(messages),
                          std::move(settings));
}

QCoro::Task<QStringList> AiService::fetchModels(AiSettings settings,
                                                std::optional<platform::CancelToken> cancel) const {
    auto request = platform::HttpRequest::get(modelsPathForBaseUrl(settings.baseUrl));
    // The last use of the service's own state. After the first suspension only locals, parameters
    // and static functions are used.
    request.budgets.receive = parts_.timing.listingBudget.value_or(kListing);
    request.bodyLimit = runtime_reply::modelListBodyLimit;
    request.cancel = std::move(cancel);
    const platform::HttpResponse response = co_await buildHttpClient(settings).send(std::move(request));
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    // Covers malformed JSON too: fromJson then returns a null document, which is no object.
    if (!document.isObject())
        throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                    QStringLiteral("The model list is not a JSON object."), response);
    const QJsonValue data = document.object().value(QStringLiteral("data"));
    QStringList ids;
    // A missing or null "data" means no models, while any other type that is not an array is an
    // error.
    if (data.isUndefined() || data.isNull())
        co_return ids;
    if (!data.isArray())
        throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                    QStringLiteral("The model list's \"data\" is not an array."), response);
    // Entries that are no objects or have no id are skipped, but an id of another type fails the
    // whole listing. For example, the entries {"id":"b"}, 5, {} and {"id":"a"} give "a", "b".
    for (const QJsonValue& entry : data.toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
        if (id.isUndefined() || id.isNull())
            continue;
        if (!id.isString())
            throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                        QStringLiteral("A model id in the list is not a string."), response);
        ids.append(id.toString());
    }
    // Plain QString order is by code unit, so upper-case letters come before lower-case ones.
    // Duplicates are kept.
    std::sort(ids.begin(), ids.end());
    co_return ids;
}

// Puts a failure into the result, so callers check the exception pointer there instead of
// catching; the list is empty in that case.
QCoro::Task<ModelListResult> AiService::listModels(AiSettings settings,
                                                   std::optional<platform::CancelToken> cancel) const {
    try {
        QStringList ids = co_await fetchModels(settings, std::move(cancel));
        log(QStringLiteral("[ai] models %1: %2 available").arg(settings.providerId).arg(ids.size()));
        co_return ModelListResult{nullptr, std::move(ids)};
    } catch (...) {
        logError(QStringLiteral("[ai] listing models failed for %1 at %2").arg(settings.providerId, settings.baseUrl),
                 std::current_exception());
        co_return ModelListResult{std::current_exception(), {}};
    }
}

// Checks that a model really answers, by asking for a single token without streaming. It uses the
// chat-completions endpoint for every provider, Ollama included. HTTP failures are thrown; an
// empty string still means that the server answered.
QCoro::Task<QString> AiService::probeCompletion(platform::CancelToken cancel, std::chrono::milliseconds timeout,
                                                AiSettings settings) const {
    assertCleartextAllowed(settings.baseUrl);
    if (parts_.onModelUsed)
        parts_.onModelUsed(settings);
    Json body;
    body["model"] = settings.model.toStdString();
    body["stream"] = false;
    body["max_tokens"] = 1;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", "ping"}}});
    auto request = platform::HttpRequest::postJson(chatCompletionsPathForBaseUrl(settings.baseUrl), jsonText(body));
    request.cancel = cancel;
    request.budgets.receive = timeout;
    request.bodyLimit = runtime_reply::smallReplyBodyLimit;
    const platform::HttpResponse response = co_await buildHttpClient(settings).send(std::move(request));
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                    QStringLiteral("The server's answer is not a JSON object."), response);
    const QJsonValue choices = document.object().value(QStringLiteral("choices"));
    if (choices.isUndefined() || choices.isNull())
        throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                    QStringLiteral("The server answered without a \"choices\" array — it may not be an "
                                                   "OpenAI-compatible endpoint."),
                                    response);
    // toArray() gives an empty array for any other type, so "choices": [] and "choices": "x" both
    // end as an empty string.
    const QJsonArray list = choices.toArray();
    if (list.isEmpty())
        co_return QString();
    if (!list.first().isObject())
        throw platform::HttpFailure(platform::HttpFailureKind::badResponse,
                                    QStringLiteral("The first choice is not a JSON object."), response);
    const QJsonValue message = list.first().toObject().value(QStringLiteral("message"));
    if (!message.isObject())
        co_return QString();
    // toString() gives an empty string when the content is null or missing, as it may be with a
    // limit of one token.
    co_return message.toObject().value(QStringLiteral("content")).toString();
}

platform::HttpClient AiService::buildHttpClient(const AiSettings& settings) {
    platform::HttpClient::Options options;
    options.baseUrl = normalizedBaseUrl(settings.baseUrl);
    options.headers = headersFor(settings);
    options.budgets.connect = kConnect;
    options.budgets.send = kSend;
    // Only a default: the requests made in this class set a receive budget of their own.
    options.budgets.receive = receiveTimeoutFor(settings);
    // Applies the base URL's cleartext rule to each redirect hop as well, so a redirect cannot
    // lead to a host that would be refused directly.
    options.redirects.cleartextAllowed = [](const QUrl& hop) { return isCleartextAllowed(hop.toString()); };
    return platform::HttpClient(std::move(options));
}

platform::HttpHeaders AiService::headersFor(const AiSettings& settings) {
    platform::HttpHeaders headers{{"Content-Type", "application/json"},
                                  {"User-Agent", runtime_reply::userAgent()}};
    const QString key = settings.apiKey.trimmed();
    // The key is attached only if the base URL may carry one, and a key of nothing but blanks
    // gives no header.
    if (!key.isEmpty() && mayCarryApiKey(settings.baseUrl))
        headers.append({"Authorization", "Bearer " + key.toUtf8()});
    return headers;
}

// The request paths begin with a slash, so trailing ones are removed to avoid doubles: " host/v1//
// " becomes "host/v1".
QString AiService::normalizedBaseUrl(const QString& url) {
    QString text = url.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

bool AiService::hasV1Prefix(const QString& baseUrl) {
    const QString normalized = normalizedBaseUrl(baseUrl);
    const QUrl parsed(normalized, QUrl::StrictMode);
    // Only the path is examined, so a "v1" in the host name does not count; text that is no valid
    // URL is searched whole. Paths "/v1", "/V1" and "/api/v1/x" match, "/v10" does not.
    const QString path = (parsed.isValid() ? parsed.path() : normalized).toLower();
    return path.endsWith(QLatin1String("/v1")) || path.contains(QLatin1String("/v1/"));
}

// Avoids a doubled version segment: a base ending in "/v1" gets "/chat/completions", and one
// without it gets "/v1/chat/completions".
QString AiService::chatCompletionsPathForBaseUrl(const QString& baseUrl) {
    return hasV1Prefix(baseUrl) ? QStringLiteral("/chat/completions") : QStringLiteral("/v1/chat/completions");
}

QString AiService::modelsPathForBaseUrl(const QString& baseUrl) {
    return hasV1Prefix(baseUrl) ? QStringLiteral("/models") : QStringLiteral("/v1/models");
}

// A full URL, unlike the two paths above: the client's base URL may end in "/v1", and Ollama's
// native endpoint does not lie below that.
QString AiService::nativeOllamaChatUrl(const QString& baseUrl) {
    return stripV1Suffix(normalizedBaseUrl(baseUrl)) + QStringLiteral("/api/chat");
}

// Decided by the provider id alone. An Ollama server set up under another provider id is addressed
// through the OpenAI-compatible endpoint.
bool AiService::usesNativeOllamaChat(const AiSettings& settings) { return settings.providerId == QLatin1String("ollama"); }

int AiService::ollamaNumCtxFor(const ChatMessages& messages, int reserveTokens) {
    return int(context_window_internal::wholeSteps(estimateRequestTokens(messages, reserveTokens)));
}

Json AiService::buildRequestBody(AiFeature feature, const ChatMessages& messages, const AiSettings& settings) {
    Json body = strategyForSettings(settings).extraRequestFields(feature);
    // Setting a member by name throws on a JSON array or plain value, so anything but an object is
    // replaced by an empty one.
    if (!body.is_object())
        body = Json::object();
    // Set after the strategy's extra fields, so that model, stream and messages win over extra
    // fields of the same name.
    body["model"] = settings.model.toStdString();
    body["stream"] = true;
    Json list = Json::array();
    for (const ChatMessage& message : messages)
        list.push_back(message.toApiJson());
    body["messages"] = std::move(list);
    return body;
}

Json AiService::nativeOllamaFields(const Json& fields) {
    Json native = Json::object();
    if (!fields.is_object())
        return native;
    for (const auto& [name, value] : fields.items()) {
        // The native API has a "think" switch where the OpenAI format has an effort level: "none"
        // becomes false and any other value, such as "low" or "high", becomes true. The level
        // itself is lost.
        if (name == "reasoning_effort")
            native["think"] = !(value.is_string() && value.get<std::string>() == "none");
        else
            native[name] = value;
    }
    return native;
}

Json AiService::buildNativeRequestBody(AiFeature feature, const ChatMessages& messages, std::int64_t numCtx,
                                       const AiSettings& settings) {
    Json body = nativeOllamaFields(strategyForSettings(settings).extraRequestFields(feature));
    body["model"] = settings.model.toStdString();
    body["stream"] = true;
    Json list = Json::array();
    for (const ChatMessage& message : messages)
        list.push_back(message.toApiJson());
    body["messages"] = std::move(list);
    // The native endpoint takes the context size per request inside "options". This assignment
    // replaces the whole member.
    body["options"] = Json{{"num_ctx", numCtx}};
    return body;
}

// A line without a message gives no delta, while a wrong type throws. Nothing in streamReply
// catches that, so it ends the reply.
std::optional<ChatDelta> AiService::nativeChatDeltaFrom(const QJsonObject& line) {
    const QJsonValue message = line.value(QStringLiteral("message"));
    if (message.isUndefined() || message.isNull())
        return std::nullopt;
    if (!message.isObject())
        throw std::invalid_argument("message is not an object");
    const QJsonObject object = message.toObject();
    return deltaOf(textMember(object, "content"), textMember(object, "thinking"));
}

std::optional<ChatDelta> chatDeltaFrom(const QJsonObject& frame) {
    const QJsonValue choices = frame.value(QStringLiteral("choices"));
    if (choices.isUndefined() || choices.isNull())
        return std::nullopt;
    if (!choices.isArray())
        throw std::invalid_argument("choices is not an array");
    const QJsonArray list = choices.toArray();
    // An empty list is normal: some servers close with a frame that holds only usage figures.
    if (list.isEmpty())
        return std::nullopt;
    // Only the first choice is read; further ones are ignored.
    if (!list.first().isObject())
        throw std::invalid_argument("the first choice is not an object");
    const QJsonValue delta = list.first().toObject().value(QStringLiteral("delta"));
    if (delta.isUndefined() || delta.isNull())
        return std::nullopt;
    if (!delta.isObject())
        throw std::invalid_argument("delta is not an object");
    const QJsonObject object = delta.toObject();
    const QJsonValue reasoningContent = object.value(QStringLiteral("reasoning_content"));
    const QJsonValue reasoning = object.value(QStringLiteral("reasoning"));
    // Servers use either name for the reasoning. "reasoning_content" wins whenever it is a string,
    // even an empty one. Other types count as no reasoning here, whereas content of a wrong type
    // throws.
    const QString thinking = reasoningContent.isString() ? reasoningContent.toString()
                             : reasoning.isString()      ? reasoning.toString()
                                                         : QString();
    return deltaOf(textMember(object, "content"), thinking);
}

QString restoreLeakedSpaces(QString text) {
    if (text.contains(kLeakedSpace))
        text.replace(kLeakedSpace, QLatin1Char(' '));
    return text;
}

milliseconds receiveTimeoutFor(const AiSettings& settings) {
    // Loading time is added because the server may load the model before it sends its first byte:
    // 60 s to answer and 120 s to load allow 180 s. Models without a curated row get 300 s.
    if (const auto row = curatedFor(settings.providerId, settings.model))
        return row->answerTimeout + row->loadTimeout;
    return seconds(300);
}

void assertCleartextAllowed(const QString& baseUrl) {
    if (!isCleartextAllowed(baseUrl))
        throw CleartextBlockedException(baseUrl);
}

}  // namespace idealoom
