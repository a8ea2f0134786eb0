/*
 * Takes one map-edit request from prompts to a typed result: edits, a failure with text for the
 * user, or a stop. runMapEditGeneration checks the model against the provider's list, streams a
 * reply and hands the whole text to readMapEditsOnWorker. A reply without edits leads to another
 * attempt, while a thrown error or an oversized edit list ends the run at once. The clock starts
 * before the model list is requested, so that wait counts towards the budget.
 */
#include "ai/requests/map_edit_run.h"

#include <qcoro/qcorofuture.h>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/models/map_edit_reading.h"
#include "ai/strategies/model_strategy.h"

namespace idealoom {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using map_edit_internal::editsLog;

// Adds the note about the model list to the message only; the details stay as friendlyAiError gave
// them.
MapEditRunFailure mapFailure(std::exception_ptr error, const AiSettings& settings, bool listingFailed) {
    const AiErrorText text = friendlyAiError(error, settings.baseUrl, settings.providerId);
    QString message = text.message;
    if (listingFailed)
        message += QStringLiteral(" (the model list at %1 also failed)").arg(settings.baseUrl);
    return {message, text.details};
}

// Builds the exception without throwing it, so that giving up gets its wording from the same place
// as other errors. It carries the length of the last reply, not its text.
MapEditRunFailure unusable(const AiSettings& settings, const QString& lastReply, int attempts, milliseconds duration) {
    const AiUnusableReplyException error(attempts, duration, int(lastReply.size()));
    const AiErrorText text = friendlyAiError(error, settings.baseUrl, settings.providerId);
    return {text.message, text.details};
}

// The reply's start on one line, for the log.
QString headOf(const QString& reply) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString head = reply.trimmed().replace(whiteSpace, QStringLiteral(" "));
    // A reply of 300 characters after the blanks are merged becomes 121: the first 120 and the
    // ellipsis.
    if (head.size() > 120)
        head = head.left(120) + QStringLiteral("…");
    return head;
}

MapEditRunFailure tooManyEdits(qsizetype edits, qsizetype replyLength) {
    return {QStringLiteral(
                "The model proposed %1 changes in one reply; at most %2 can be applied at once, so none "
                "were. Try again, or pick another model in Settings.")
                .arg(edits)
                .arg(map_edit_run::maxEdits),
            QStringLiteral("A reply of %1 characters held %2 map edits; the limit is %3.")
                .arg(replyLength)
                .arg(edits)
                .arg(map_edit_run::maxEdits)};
}

// The run builds these two messages once and sends them on each attempt, so a retry does not show
// the model its earlier reply.
ChatMessages requestMessages(const QString& systemPrompt, const QString& userPrompt) {
    ChatMessages messages;
    messages.emplace_back(ChatMessage::Fields{.id = QStringLiteral("sys-extend"),
                                              .role = MessageRole::system,
                                              .content = systemPrompt,
                                              .createdAt = LocalDateTime::now()});
    messages.push_back(ChatMessage::user(userPrompt));
    return messages;
}

}  // namespace

QCoro::Task<MapEditReading> readMapEditsOnWorker(const ModelStrategy& strategy, QString reply) {
    // A null failure with empty edits means that the strategy found nothing usable, which the run
    // may retry; a set failure is an exception to rethrow after the await.
    struct Outcome {
        MapEditReading read;
        std::exception_ptr failure;
    };
    // The strategies are program-wide objects that live until the program ends.
    QFuture<Outcome> reading = QtConcurrent::run([&strategy, reply = std::move(reply)] {
        Outcome outcome;
        try {
            outcome.read.edits = strategy.parseMapEdits(reply);
            if (!outcome.read.edits)
                outcome.read.head = headOf(reply);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    // Awaiting a void view of the future waits without fetching the result, so takeResult can then
    // move the edit list out instead of copying it.
    co_await QFuture<void>(reading);
    Outcome outcome = reading.takeResult();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(outcome.read);
}

// The strategy is the one argument held by reference and must outlive the run; the coroutine's
// frame owns the others across its suspensions.
QCoro::Task<MapEditRunResult> runMapEditGeneration(platform::CancelToken cancel, AiFeature feature,
                                                   MapEditRunCallbacks callbacks, AiService service,
                                                   AiSettings settings, const ModelStrategy& strategy,
                                                   QString systemPrompt, QString userPrompt, map_edit_run::Clock now) {
    if (!now)
        now = [] { return std::chrono::steady_clock::now(); };
    const auto start = now();
    const auto elapsed = [&] { return duration_cast<milliseconds>(now() - start); };
    const ChatMessages messages = requestMessages(systemPrompt, userPrompt);

    bool listingFailed = false;
    try {
        const ModelListResult listing = co_await service.listModels(settings);
        // A listing error reported in the result does not end the run; it only extends the message
        // of a later failure. An empty list proves nothing about the model, so the name is checked
        // only against a list with entries.
        listingFailed = bool(listing.error);
        if (!listing.models.isEmpty() && !listing.models.contains(settings.model)) {
            co_return MapEditRunFailure{QStringLiteral("Model \"%1\" not found on provider. Available models: %2. Update "
                                                       "Settings -> Model and try again.")
                                            .arg(settings.model, formatAvailableModels(listing.models)),
                                        QString()};
        }
    } catch (...) {
        if (cancel.isCancelled())
            co_return MapEditRunStopped{};
        // A listing that throws does end the run. The note about the list is left off, as the
        // error already comes from that request.
        co_return mapFailure(std::current_exception(), settings, false);
    }

    QString reply;
    for (int attempt = 1; attempt <= map_edit_run::maxAttempts; ++attempt) {
        if (cancel.isCancelled())
            co_return MapEditRunStopped{};
        const milliseconds used = elapsed();
        // The budget only decides whether a retry may start; it does not cut a running attempt
        // short. With attempts ending at 40 s and 85 s, the third still starts and may pass 90 s;
        // if the first ends at 95 s, the run gives up after one. The first attempt is exempt, so a
        // slow model list cannot prevent it.
        if (attempt > 1 && used >= map_edit_run::budget) {
            editsLog(LogLevel::warn, QStringLiteral("[edits] giving up after %1 attempts in %2s (budget exhausted)")
                                         .arg(attempt - 1)
                                         .arg(duration_cast<seconds>(used).count()));
            co_return unusable(settings, reply, attempt - 1, used);
        }
        editsLog(LogLevel::debug, QStringLiteral("[edits] attempt %1/%2 %3 %4 budget-left=%5s")
                                      .arg(attempt)
                                      .arg(map_edit_run::maxAttempts)
                                      .arg(aiFeatureName(feature), settings.model)
                                      .arg(duration_cast<seconds>(map_edit_run::budget - used).count()));
        if (callbacks.onAttempt)
            callbacks.onAttempt(attempt, map_edit_run::maxAttempts);
        if (callbacks.onAttemptStart)
            callbacks.onAttemptStart();
        const auto attemptStart = now();

        // Cleared only after the budget check, whose failure still needs the previous attempt's
        // text.
        reply.clear();
        try {
            auto stream = service.streamChat(cancel, feature, messages, settings);
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                const QString& content = (*it).content;
                if (content.isEmpty())
                    continue;
                reply += content;
                if (callbacks.onText)
                    callbacks.onText(content);
            }
        } catch (...) {
            // Once the token is cancelled, whatever the stream throws counts as the stop and is
            // not shown as an error.
            if (cancel.isCancelled())
                co_return MapEditRunStopped{};
            co_return mapFailure(std::current_exception(), settings, listingFailed);
        }
        // A stream can also end without throwing after a cancel, and a partial reply must not be
        // parsed.
        if (cancel.isCancelled())
            co_return MapEditRunStopped{};

        MapEditReading read;
        try {
            read = co_await readMapEditsOnWorker(strategy, reply);
        } catch (...) {
            co_return mapFailure(std::current_exception(), settings, listingFailed);
        }
        // The token may be cancelled while the worker reads, and no edits may be returned after
        // that.
        if (cancel.isCancelled())
            co_return MapEditRunStopped{};
        if (std::optional<MapEditList>& edits = read.edits) {
            editsLog(LogLevel::debug, QStringLiteral("[edits] attempt %1 parsed %2 edits chars=%3 +%4ms")
                                          .arg(attempt)
                                          .arg(edits->size())
                                          .arg(reply.size())
                                          .arg(duration_cast<milliseconds>(now() - attemptStart).count()));
            // 2000 edits pass and 2001 fail the run without another attempt; the list is refused
            // whole, not shortened.
            if (edits->size() > map_edit_run::maxEdits) {
                editsLog(LogLevel::warn,
                         QStringLiteral("[edits] attempt %1 proposed %2 edits, more than the %3 "
                                        "one reply may bring")
                             .arg(attempt)
                             .arg(edits->size())
                             .arg(map_edit_run::maxEdits));
                co_return tooManyEdits(edits->size(), reply.size());
            }
            co_return MapEditRunSuccess{std::move(*edits)};
        }
        editsLog(LogLevel::debug, QStringLiteral("[edits] attempt %1 unusable reply chars=%2 head=\"%3\"")
                                      .arg(attempt)
                                      .arg(reply.size())
                                      .arg(read.head));
    }
    // Reached when the last attempt brought no edits either; reply still holds its text, whose
    // length goes into the failure.
    const milliseconds used = elapsed();
    editsLog(LogLevel::warn, QStringLiteral("[edits] giving up after %1 attempts in %2s (unusable reply)")
                                 .arg(map_edit_run::maxAttempts)
                                 .arg(duration_cast<seconds>(used).count()));
    co_return unusable(settings, reply, map_edit_run::maxAttempts, used);
}

}  // namespace idealoom
