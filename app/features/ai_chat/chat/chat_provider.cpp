/*
 * Runs one conversation: loads its stored rows, sends questions, shows the reply as it streams,
 * and saves, edits, deletes or clears messages. send puts the question and a placeholder reply
 * into the state, then runTurn checks the model list, reads the stream through streamReply and
 * saves through the closure from storeOf. A turn carries a ticket, and advancing turns_ makes it
 * stale, so the turn's coroutines check after their awaits that the notifier lives and the ticket
 * is current before they touch the state. Edits and deletions show before they are written; a
 * stored thread is cleared in the database first.
 */
#include "features/ai_chat/chat/chat_provider.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/chat_store.h"
#include "core/storage/database_holder.h"
#include "core/storage/write_failure.h"
#include "platform/async/time_limit.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace idealoom {

// Fields left out of the changes are carried over, except error: it is replaced each time, so an
// update that names no error clears the one shown. A caller that wants to keep it must pass it on,
// as markUnsaved does.
ChatState ChatState::copyWith(Changes changes) const {
    ChatState next;
    next.messages = changes.messages ? std::move(*changes.messages) : messages;
    next.isGenerating = changes.isGenerating.value_or(isGenerating);
    next.error = std::move(changes.error);
    next.unsaved = changes.unsaved ? std::move(*changes.unsaved) : unsaved;
    return next;
}

// A node wins over its map: map m1 with node n1 gives "node:n1", map m1 alone gives "map:m1", and
// neither gives "global". The prefixes keep a map and a node with the same id in separate threads.
QString chatKeyFor(const std::optional<QString>& mapId, const std::optional<QString>& nodeId) {
    if (nodeId)
        return QStringLiteral("node:") + *nodeId;
    if (mapId)
        return QStringLiteral("map:") + *mapId;
    return QStringLiteral("global");
}

namespace chat_internal {

QString formatRawPrompt(const std::vector<ChatMessage>& messages) {
    QStringList blocks;
    for (const ChatMessage& message : messages) {
        // Every question keeps this copy of the whole thread: a reply of megabytes, copied into
        // each later question, would make the thread's memory and rows grow with the square.
        const QString& content = message.content();
        // A message exactly at the limit stays whole; one 50 characters over it is cut to the
        // limit and ends with "(50 more characters)".
        QString shown =
            content.size() <= rawPromptMessageChars
                ? content
                : content.left(rawPromptMessageChars) +
                      QStringLiteral("\n… (%1 more characters)").arg(content.size() - rawPromptMessageChars);
        blocks << QStringLiteral("### ") + enumName(message.role()) + QLatin1Char('\n') + shown;
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// Reverses enumName for the three roles listed. A stored name that matches none of them is read as
// a user message, so one odd row does not stop the thread from loading.
MessageRole messageRoleFromName(const QString& name) {
    for (const MessageRole role : {MessageRole::system, MessageRole::user, MessageRole::assistant}) {
        if (enumName(role) == name)
            return role;
    }
    return MessageRole::user;
}

}  // namespace chat_internal

namespace {

using chat_internal::formatRawPrompt;
using chat_internal::messageRoleFromName;

// A turn of megabytes frees as much again once it ends (its request body, the pieces of its
// reply), which the allocator would keep for the process: handed back, the memory comes back to
// where it was before the question.
constexpr qsizetype largeTurnChars = 1 << 20;

void releaseFreedHeap() {
#if defined(__GLIBC__)
    // Asks glibc to return free heap memory to the system; with another C library the function
    // does nothing.
    malloc_trim(0);
#endif
}

// Where a turn's messages are kept.
enum class Storage { none, mapThread, nodeThread };

// Serves both row types through their equally named columns. isStreaming is left out, since a
// stored message has no stream behind it.
template <typename Row>
ChatMessage messageFromRow(const Row& row) {
    return ChatMessage({.id = row.id,
                        .role = messageRoleFromName(row.role),
                        .content = row.content,
                        .contentHtml = row.contentHtml,
                        .createdAt = row.createdAt,
                        .modelName = row.modelName,
                        .rawPrompt = row.rawPrompt,
                        .rawResponse = row.rawResponse});
}

// Fills the columns that map and node rows share; persistNodeMessage adds the node id. The model
// name is written for replies only, so a question stores none.
template <typename Companion>
Companion rowOf(const ChatMessage& message, const QString& mapId) {
    Companion row;
    row.id = message.id();
    row.mapId = mapId;
    row.role = enumName(message.role());
    row.content = message.content();
    row.contentHtml = message.contentHtml();
    row.modelName = message.role() == MessageRole::assistant ? message.modelName() : std::optional<QString>();
    row.rawPrompt = message.rawPrompt();
    row.rawResponse = message.rawResponse();
    row.createdAt = message.createdAt();
    return row;
}

QCoro::Task<void> persistMapMessage(std::shared_ptr<AppDatabase> database, ChatMessage message, QString mapId) {
    co_await database->chats().insertMapMessage(rowOf<MapChatMessagesCompanion>(message, mapId));
}

QCoro::Task<void> persistNodeMessage(std::shared_ptr<AppDatabase> database, ChatMessage message, QString mapId,
                                     QString nodeId) {
    NodeChatMessagesCompanion row = rowOf<NodeChatMessagesCompanion>(message, mapId);
    row.nodeId = nodeId;
    co_await database->chats().insertNodeMessage(row);
}

// Stores what a turn or an edit wrote into the thread; a failure is logged and told, and the
// thread stays as shown.
QCoro::Task<void> storeTelling(platform::StateScope& scope, std::function<QCoro::Task<void>()> store,
                               QString what) {
    // The exception ends here, so callers go on after a failed write and must learn of it another
    // way, as clear does with its cleared flag. The store function is held by value in this
    // coroutine's frame, which keeps its captures alive until the write ends.
    std::exception_ptr failure;
    try {
        co_await store();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    reportWriteFailure(scope, QStringLiteral("[chat] ") + what + QStringLiteral(" failed"),
                       QStringLiteral("Could not ") + what, failure);
}

QString buildSystemPrompt(platform::StateScope& scope, const AiSettings& settings, const ChatSubject& subject) {
    const ModelStrategy* strategy = modelStrategyProvider.in(scope).value();
    return strategy->buildChatSystemPrompt(ChatPromptContext{.settings = settings,
                                                             .map = subject.map,
                                                             .node = subject.node,
                                                             .nodes = subject.nodes.value_or(ModelList<MindMapNode>())});
}

// The order is a fresh system prompt, the thread, then the new question. System messages already
// in the thread are skipped, so the request holds just one. The two extra places reserved are for
// the prompt and the question: a thread of 4 needs at most 6.
std::vector<ChatMessage> buildApiMessages(platform::StateScope& scope, const QString& text, const AiSettings& settings,
                                          const ChatSubject& subject, const std::vector<ChatMessage>& thread) {
    std::vector<ChatMessage> messages;
    messages.reserve(thread.size() + 2);
    messages.emplace_back(ChatMessage::Fields{.id = QStringLiteral("sys"),
                                              .role = MessageRole::system,
                                              .content = buildSystemPrompt(scope, settings, subject),
                                              .createdAt = LocalDateTime::now()});
    for (const ChatMessage& message : thread) {
        if (message.role() != MessageRole::system)
            messages.push_back(message);
    }
    messages.push_back(ChatMessage::user(text));
    return messages;
}

}  // namespace

// What one turn carries from its start to its end.
struct ChatNotifier::Turn {
    // isCurrent compares it with turns_; send sets it once the question and placeholder are in the
    // state.
    platform::Generation::Ticket ticket = 0;
    platform::CancelToken cancel{};
    AiSettings settings{};
    std::vector<ChatMessage> request{};
    ChatMessage question;
    // The placeholder's id, by which storeOf later finds the reply in the thread.
    QString replyId{};
    // With none, storeOf takes no database and its closure writes nothing.
    Storage storage = Storage::none;
    QString mapId{};
    QString nodeId{};
    // The answer and reasoning the thread holds, and what arrived since. They are joined into a
    // string of the exact size when shown, so that a long reply is held once in the thread and
    // once, for a moment, in its next version; appending in place would copy it at every showing
    // all the same (the thread shares it) and keep room to grow besides.
    QString answer{};
    QString reasoning{};
    QString arrivedAnswer{};
    QString arrivedReasoning{};

    bool hasArrived() const { return !arrivedAnswer.isEmpty() || !arrivedReasoning.isEmpty(); }
    // Counts what is not shown yet as well, so the throttle in showProgress follows the reply's
    // real size.
    qsizetype length() const {
        return answer.size() + reasoning.size() + arrivedAnswer.size() + arrivedReasoning.size();
    }
    void join() {
        joinInto(answer, arrivedAnswer);
        joinInto(reasoning, arrivedReasoning);
    }

private:
    // Joins in one allocation: 5 characters shown and 3 arrived reserve 8. With nothing arrived it
    // returns at once, so a reasoning that has ended is not copied again at each showing of the
    // answer.
    static void joinInto(QString& shown, QString& arrived) {
        if (arrived.isEmpty())
            return;
        QString joined;
        joined.reserve(shown.size() + arrived.size());
        joined.append(shown);
        joined.append(arrived);
        shown = std::move(joined);
        arrived.clear();
    }
};

namespace {

// A reply this short is shown chunk by chunk: copying it costs nothing.
constexpr qsizetype showEveryChunkBelow = 16 * 1024;
// The shortest time between two throttled showings; showProgress multiplies it for very long
// replies.
constexpr std::chrono::milliseconds frameInterval{16};
// After this much reading streamReply gives way to the event loop, even if nothing was shown.
constexpr std::chrono::milliseconds readingSlice{4};

// The time of the publish throttle: a test's manual clock while there is one, so that a test can
// hold the time still; else the steady clock.
std::chrono::milliseconds progressClock() {
    if (const platform::ManualClock* clock = platform::ManualClock::current())
        return clock->now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<QString> reasoningOrNone(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A provider that lists its models and lacks the chosen one would only answer "not found".
void checkModelListed(const AiSettings& settings, const QStringList& models) {
    // An empty list says nothing about the chosen model, so the turn goes on. Otherwise the
    // exception below is caught in runTurn and shown as the turn's failure, before a chat request
    // goes out.
    if (models.isEmpty() || models.contains(settings.model))
        return;
    logWarn(QStringLiteral("[chat] %1 is not among the %2 models %3 lists")
                .arg(settings.model)
                .arg(models.size())
                .arg(settings.providerId));
    throw AiPreflightException(QStringLiteral("Model \"") + settings.model +
                               QStringLiteral("\" not found on provider. Available models: ") +
                               formatAvailableModels(models) +
                               QStringLiteral(". Update Settings -> Model and try again."));
}

}  // namespace

ChatNotifier::ChatNotifier(platform::StateScope& scope, QString chatKey)
    : StateHolder(ChatState{}), scope_(scope), chatKey_(std::move(chatKey)) {
    // The timer shows the pieces that showProgress held back, in case no further chunk comes to do
    // so. It could fire when its turn has ended or been replaced, so it publishes only for a turn
    // that still exists, is current and has something unshown.
    progressTimer_ = new platform::ClockTimer(this);
    progressTimer_->setSingleShot(true);
    connect(progressTimer_, &platform::ClockTimer::timeout, this, [this] {
        if (const std::shared_ptr<Turn> turn = running_.lock();
            turn && isCurrent(*turn) && turn->hasArrived())
            publishProgress(*turn);
    });
}

ChatNotifier::~ChatNotifier() = default;

// A ticket goes stale at the next turns_.next(), which a new question, a cancel and a clear each
// call.
bool ChatNotifier::isCurrent(const Turn& turn) const { return turns_.isCurrent(turn.ticket); }

QCoro::Task<void> ChatNotifier::loadMapThread(QString mapId) {
    // A thread already loaded is not read again, since the rows would replace the messages in the
    // state.
    if (loadedMapId_ == mapId)
        co_return;
    // The notifier may be destroyed while the rows are read, so its members are touched afterwards
    // only if self still points to it.
    QPointer<ChatNotifier> self(this);
    const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
    const std::vector<DbMapChatMessage> rows = co_await database->chats().mapThread(mapId);
    if (!self)
        co_return;
    std::vector<ChatMessage> messages;
    messages.reserve(rows.size());
    for (const DbMapChatMessage& row : rows)
        messages.push_back(messageFromRow(row));
    // Noted only once the rows are here: a read that throws leaves the old id, and the next call
    // tries again.
    loadedMapId_ = mapId;
    set(value().copyWith({.messages = std::move(messages)}));
}

QCoro::Task<void> ChatNotifier::loadNodeThread(QString mapId, QString nodeId) {
    // Follows the same steps as loadMapThread, with a loaded id of its own.
    if (loadedNodeId_ == nodeId)
        co_return;
    QPointer<ChatNotifier> self(this);
    const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
    const std::vector<DbNodeChatMessage> rows = co_await database->chats().nodeThread(mapId, nodeId);
    if (!self)
        co_return;
    std::vector<ChatMessage> messages;
    messages.reserve(rows.size());
    for (const DbNodeChatMessage& row : rows)
        messages.push_back(messageFromRow(row));
    loadedNodeId_ = nodeId;
    set(value().copyWith({.messages = std::move(messages)}));
}

QCoro::Task<void> ChatNotifier::send(QString text, ChatSubject subject) {
    // A question sent while a reply is under way is dropped without a message, as is one of spaces
    // alone.
    if (value().isGenerating || text.trimmed().isEmpty())
        co_return;
    const AiSettings settings = aiSettingsProvider.in(scope_).value();
    if (!settings.loaded) {
        set(value().copyWith({.error = QStringLiteral("Loading settings, please wait...")}));
        co_return;
    }
    // Neither runtime that can be chosen needs a key: the settings lack a URL or a model.
    if (!settings.isConfigured()) {
        set(value().copyWith({.error = QStringLiteral("AI not configured — open Settings.")}));
        co_return;
    }

    // Built before the question joins the thread, because buildApiMessages appends the question
    // itself; built later, the request would hold it twice.
    std::vector<ChatMessage> request = buildApiMessages(scope_, text, settings, subject, value().messages);
    const QString rawPrompt = formatRawPrompt(request);
    auto turn = std::make_shared<Turn>(
        Turn{.settings = settings, .request = std::move(request), .question = ChatMessage::user(text, rawPrompt)});
    // A subject with a map is stored: in the node's thread if it has a node too, else in the
    // map's. Without a map id the turn stays in memory.
    if (subject.mapId) {
        turn->mapId = *subject.mapId;
        turn->storage = subject.node ? Storage::nodeThread : Storage::mapThread;
        if (subject.node)
            turn->nodeId = subject.node->id();
    }
    const QString modelName = settings.model.trimmed().isEmpty() ? QStringLiteral("unknown") : settings.model;
    // The reply's time is one millisecond after the question's, so sorting by time keeps the
    // question first even when both are made in the same instant.
    const ChatMessage placeholder = ChatMessage::assistant(modelName, turn->question.createdAt().addMSecs(1));
    turn->replyId = placeholder.id();

    std::vector<ChatMessage> messages = value().messages;
    messages.push_back(turn->question);
    messages.push_back(placeholder);
    set(value().copyWith({.messages = std::move(messages), .isGenerating = true}));

    turn->ticket = turns_.next();
    activeCancelToken_ = turn->cancel;
    // A weak pointer: the turn lives as long as the coroutines that hold it, and lock() gives null
    // once they are done.
    running_ = turn;
    // Added up before the turn runs, because the turn and its request are let go before the sum is
    // used.
    qsizetype sent = 0;
    for (const ChatMessage& message : turn->request) sent += message.content().size();
    QPointer<ChatNotifier> self(this);
    co_await runTurn(turn);
    // Lets go of this coroutine's hold on the request and the reply's pieces, so that they can be
    // freed before the heap is trimmed.
    turn.reset();
    if (!self)
        co_return;
    // Only a turn that went to the runtime and brought a reply had the large pieces to free.
    const bool replied =
        !value().messages.empty() && value().messages.back().role() == MessageRole::assistant;
    // For example, 900,000 characters sent and 200,000 received make 1,100,000, which is above the
    // limit of 1,048,576.
    if (replied && sent + value().messages.back().content().size() >= largeTurnChars)
        releaseFreedHeap();
}

QCoro::Task<void> ChatNotifier::runTurn(std::shared_ptr<Turn> turn) {
    QPointer<ChatNotifier> self(this);
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    const AiSettings& settings = turn->settings;
    // Made before the first await, while the notifier surely exists, because storeOf takes the
    // database from scope_.
    const std::function<QCoro::Task<void>()> store = storeOf(turn);

    // A failed listing does not stop the turn: its error is set aside, and showFailure mentions it
    // if the turn then fails as well.
    std::exception_ptr listingError;
    std::exception_ptr failure;
    try {
        const ModelListResult listing = co_await service->listModels(settings, turn->cancel);
        listingError = listing.error;
        if (!self || !isCurrent(*turn))
            co_return;
        // Covers a listing that returns normally although the turn was cancelled; the same
        // question is asked again after the stream. The exception leads to the common handling
        // below.
        turn->cancel.throwIfCancelled();
        checkModelListed(settings, listing.models);
        if (!co_await streamReply(service, turn))
            co_return;
        turn->cancel.throwIfCancelled();
        finishReply(*turn);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the exception is kept and the work
        // that waits is done after it.
        failure = std::current_exception();
    }
    if (!failure) {
        // Done outside the try, so a failed save is reported as such and does not turn a finished
        // reply into a failed one.
        co_await storeTelling(scope_, store, QStringLiteral("save the chat message"));
        co_return;
    }
    if (!self || !isCurrent(*turn))
        co_return;

    progressTimer_->stop();
    turn->join();
    // cancelGeneration and clear advance the ticket, so a turn they ended has already returned
    // above. This branch is for a token cancelled while its turn is still current.
    if (turn->cancel.isCancelled()) {
        log(QStringLiteral("[chat] discarded %1 chars on cancel").arg(turn->answer.size()));
        dropPendingReply();
        set(value().copyWith({.isGenerating = false}));
        co_return;
    }
    showFailure(*turn, failure, listingError);
    // Saves the question together with whatever part of the reply showFailure kept.
    co_await storeTelling(scope_, store, QStringLiteral("save the chat message"));
}

std::function<QCoro::Task<void>()> ChatNotifier::storeOf(std::shared_ptr<Turn> turn) {
    QPointer<ChatNotifier> self(this);
    const std::shared_ptr<AppDatabase> database =
        turn->storage == Storage::none ? nullptr : databaseProvider.in(scope_).database();
    // Runs after finishReply or showFailure and reads the thread then, because the turn holds the
    // reply's id and not its final message. A reply dropped for lack of an answer is not found,
    // and the question is written alone.
    return [self, turn, database]() -> QCoro::Task<void> {
        if (!database || !self)
            co_return;
        // A copy, so the state may change during the writes without affecting what is being
        // written.
        const std::vector<ChatMessage> messages = self->value().messages;
        const auto find = [&](const QString& id) {
            return std::find_if(messages.begin(), messages.end(), [&](const ChatMessage& m) { return m.id() == id; });
        };
        const bool questionKept = find(turn->question.id()) != messages.end();
        const auto reply = find(turn->replyId);
        std::vector<ChatMessage> toWrite;
        // A question deleted under the turn is not written back.
        if (questionKept)
            toWrite.push_back(turn->question);
        if (reply != messages.end())
            toWrite.push_back(*reply);
        std::exception_ptr failure;
        std::vector<QString> failed;
        for (const ChatMessage& message : toWrite) {
            try {
                if (turn->storage == Storage::nodeThread)
                    co_await persistNodeMessage(database, message, turn->mapId, turn->nodeId);
                else
                    co_await persistMapMessage(database, message, turn->mapId);
            } catch (...) {
                // A failed write does not keep the next message from being tried. The first error
                // is kept for the report, and the id of each failed message for its mark.
                failure = failure ? failure : std::current_exception();
                failed.push_back(message.id());
            }
        }
        if (!failure)
            co_return;
        if (self)
            self->markUnsaved(failed, failure);
        // Passed on to storeTelling, which logs and tells it.
        std::rethrow_exception(failure);
    };
}

// Returns false when the notifier is gone or the turn has gone stale, and runTurn then leaves the
// state alone; true when the stream ended with the turn still current. An error in the stream
// passes through as an exception.
QCoro::Task<bool> ChatNotifier::streamReply(std::shared_ptr<const AiService> service,
                                            std::shared_ptr<Turn> turn) {
    QPointer<ChatNotifier> self(this);
    auto stream = service->streamChat(turn->cancel, AiFeature::chat, turn->request, turn->settings);
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        if (!self || !isCurrent(*turn))
            co_return false;
        const ChatDelta& delta = *it;
        turn->arrivedAnswer += delta.content;
        turn->arrivedReasoning += delta.reasoning;
        // A reply that arrives faster than it is read would keep the loop here: after each
        // showing, and after a few milliseconds of reading, the window gets its frame.
        if (showProgress(*turn) || sinceFrame.elapsed() >= readingSlice.count()) {
            // A wait of 0 ms still lets the event loop run, and the user may cancel or clear
            // during it, hence the second check.
            co_await platform::delay(std::chrono::milliseconds(0));
            if (!self || !isCurrent(*turn))
                co_return false;
            sinceFrame.restart();
        }
    }
    // The last co_await ++it can end the loop after the turn went stale, without passing the check
    // inside it.
    if (!self || !isCurrent(*turn))
        co_return false;
    co_return true;
}

// The timer stops first, so no late tick marks the message as streaming again; the join then
// brings in pieces the throttle had held back. The full answer serves both as the content and as
// the raw response.
void ChatNotifier::finishReply(Turn& turn) {
    progressTimer_->stop();
    turn.join();
    updateLastContent(turn.answer, false, turn.answer, reasoningOrNone(turn.reasoning));
    activeCancelToken_.reset();
    set(value().copyWith({.isGenerating = false}));
}

// Keeps a partial answer as a finished message, and drops the placeholder when no answer text
// came, even if reasoning did. The error is set last, because the state updates before it clear
// any error.
void ChatNotifier::showFailure(const Turn& turn, std::exception_ptr failure,
                               std::exception_ptr listingError) {
    const AiSettings& settings = turn.settings;
    logError(QStringLiteral("[chat] turn failed after %1 streamed chars (%2/%3)")
                 .arg(turn.answer.size())
                 .arg(settings.providerId, settings.model),
             failure);
    QString text = friendlyAiError(failure, settings.baseUrl, settings.providerId).message;
    // A listing that failed for the same reason would only repeat the sentence.
    if (const QString listed =
            listingError ? friendlyAiError(listingError, settings.baseUrl, settings.providerId).message
                         : QString();
        !listed.isEmpty() && listed != text) {
        text += QStringLiteral(" (the model list at ") + settings.baseUrl + QStringLiteral(" also failed: ") +
                listed + QLatin1Char(')');
    }
    if (!turn.answer.isEmpty())
        updateLastContent(turn.answer, false, turn.answer, reasoningOrNone(turn.reasoning));
    else
        dropPendingReply();
    activeCancelToken_.reset();
    set(value().copyWith({.isGenerating = false, .error = text}));
    logDebug(QStringLiteral("[chat] shown to user: ") + text);
}

// Returns true if the reply was shown just now, which makes streamReply give the window a frame;
// false if the showing is left to the timer or a later chunk.
bool ChatNotifier::showProgress(Turn& turn) {
    const qsizetype length = turn.length();
    if (length < showEveryChunkBelow) {
        publishProgress(turn);
        return true;
    }
    // Once a frame, and for a reply of millions of characters once in as many frames, so that
    // copying it stays a small share of the time whatever its length.
    const std::chrono::milliseconds interval = frameInterval * std::max<qsizetype>(1, length / 1'000'000);
    // Whole millions count: 500,000 characters wait 16 ms, 3,500,000 wait 3 x 16 = 48 ms. If 10 ms
    // have passed since the last showing, the first case starts the timer for the 6 ms left.
    const std::chrono::milliseconds since = progressClock() - lastProgressAt_;
    if (since >= interval) {
        publishProgress(turn);
        return true;
    }
    // One waiting timer is enough, as it shows whatever has arrived by the time it fires.
    if (!progressTimer_->isActive())
        progressTimer_->start(interval - since);
    return false;
}

// Starts a new interval: a waiting timer is stopped, since this showing covers what it was set
// for. No raw response is given while the reply still grows.
void ChatNotifier::publishProgress(Turn& turn) {
    progressTimer_->stop();
    lastProgressAt_ = progressClock();
    turn.join();
    updateLastContent(turn.answer, true, std::nullopt, reasoningOrNone(turn.reasoning));
}

// Relies on the reply being the last message, where send put it. An empty thread is left empty.
void ChatNotifier::updateLastContent(const QString& content, bool streaming, const std::optional<QString>& rawResponse,
                                     const std::optional<QString>& reasoning) {
    std::vector<ChatMessage> messages = value().messages;
    if (!messages.empty())
        messages.back() = messages.back().copyWith(content, streaming, rawResponse, reasoning);
    set(value().copyWith({.messages = std::move(messages)}));
}

// The rows that could not be written stay in the thread, marked, and the chat says why, beside
// any failure it already shows.
void ChatNotifier::markUnsaved(const std::vector<QString>& ids, std::exception_ptr failure) {
    const QString why = writeFailureReason(failure);
    // Earlier marks stay; an id marked before gets the newer reason.
    std::map<QString, QString> unsaved = value().unsaved;
    for (const QString& id : ids) unsaved[id] = why;
    const QString text = writeFailureText(QStringLiteral("Could not save the chat message"), failure);
    // copyWith would clear an error already shown, so it is put in front of the new text: "A." and
    // "B" become "A. B."
    const std::optional<QString>& shown = value().error;
    set(value().copyWith({.error = shown ? *shown + QLatin1Char(' ') + text + QLatin1Char('.') : text,
                          .unsaved = std::move(unsaved)}));
}

// Removes the last message only if it is a reply, so a question at the end stays. The update also
// clears the shown error, which is why showFailure sets its text after this call.
void ChatNotifier::dropPendingReply() {
    activeCancelToken_.reset();
    std::vector<ChatMessage> messages = value().messages;
    if (!messages.empty() && messages.back().role() == MessageRole::assistant)
        messages.pop_back();
    set(value().copyWith({.messages = std::move(messages)}));
}

void ChatNotifier::cancelGeneration() {
    if (!activeCancelToken_ || activeCancelToken_->isCancelled())
        return;
    log(QStringLiteral("[chat] cancelled by user"));
    platform::CancelToken cancel = *activeCancelToken_;
    // The turn ends here, not when what it awaits gives way: a model list, a context fit or a
    // stalled reply may take minutes. The coroutine finds itself no longer current and stops.
    const std::shared_ptr<Turn> turn = running_.lock();
    // With no current turn to end, the token is cancelled and the thread is left as it is.
    if (!turn || !isCurrent(*turn)) {
        cancel.cancel(QStringLiteral("user_cancelled"));
        return;
    }
    log(QStringLiteral("[chat] discarded %1 chars on cancel")
            .arg(turn->answer.size() + turn->arrivedAnswer.size()));
    // The ticket advances before the token is cancelled: a coroutine woken by the cancel then
    // finds itself stale and returns, without showing the cancel as a failure or dropping a second
    // message.
    turns_.next();
    progressTimer_->stop();
    // The connection closes before the thread is redrawn: what had arrived is dropped, not drawn.
    cancel.cancel(QStringLiteral("user_cancelled"));
    dropPendingReply();
    set(value().copyWith({.isGenerating = false}));
}

QCoro::Task<void> ChatNotifier::clear(std::optional<QString> mapId, std::optional<QString> nodeId) {
    // The running turn no longer belongs to this thread: it must not write into the next one.
    turns_.next();
    progressTimer_->stop();
    if (activeCancelToken_)
        activeCancelToken_->cancel(QStringLiteral("cleared"));
    activeCancelToken_.reset();
    QPointer<ChatNotifier> self(this);
    // Without a map id there are no rows to delete, and only the state is emptied.
    if (mapId) {
        const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
        // Becomes true only when the delete went through, since storeTelling does not pass a
        // failure on. It can be captured by reference because this coroutine waits for the write,
        // which keeps the flag in its frame alive.
        bool cleared = false;
        const auto clearRows = [database, mapId, nodeId, &cleared]() -> QCoro::Task<void> {
            if (nodeId)
                co_await database->chats().clearNodeThread(*mapId, *nodeId);
            else
                co_await database->chats().clearMapThread(*mapId);
            cleared = true;
        };
        co_await storeTelling(scope_, clearRows, QStringLiteral("clear the chat"));
        // The thread stays shown as it is stored.
        if (!cleared)
            co_return;
    }
    if (self)
        set(ChatState{});
}

// Sets the HTML beside the unchanged plain content, in the state first, so the edit shows at once;
// a failed write is reported and does not undo it. Passing no HTML removes what was set.
QCoro::Task<void> ChatNotifier::editMessageHtml(QString messageId, std::optional<QString> html,
                                                std::optional<QString> mapId, std::optional<QString> nodeId) {
    std::vector<ChatMessage> messages = value().messages;
    for (ChatMessage& message : messages) {
        if (message.id() != messageId)
            continue;
        message = ChatMessage({.id = message.id(),
                               .role = message.role(),
                               .content = message.content(),
                               .contentHtml = html,
                               .createdAt = message.createdAt(),
                               .isStreaming = message.isStreaming(),
                               .modelName = message.modelName(),
                               .rawPrompt = message.rawPrompt(),
                               .rawResponse = message.rawResponse()});
    }
    set(value().copyWith({.messages = std::move(messages)}));
    // Either id is enough for the edit to be stored; a node id, if given, decides for the node's
    // row.
    if (!mapId && !nodeId)
        co_return;
    const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
    const auto storeHtml = [database, messageId, html, nodeId]() -> QCoro::Task<void> {
        if (nodeId)
            co_await database->chats().updateNodeMessageHtml(messageId, html);
        else
            co_await database->chats().updateMapMessageHtml(messageId, html);
    };
    co_await storeTelling(scope_, storeHtml, QStringLiteral("save the edited message"));
}

// Takes the message out of the state first and then out of storage; an id not in the thread leaves
// its messages as they are. The map id decides whether a row is deleted, the node id from which
// kind of thread.
QCoro::Task<void> ChatNotifier::deleteMessage(QString messageId, std::optional<QString> mapId,
                                              std::optional<QString> nodeId) {
    std::vector<ChatMessage> messages;
    for (const ChatMessage& message : value().messages) {
        if (message.id() != messageId)
            messages.push_back(message);
    }
    set(value().copyWith({.messages = std::move(messages)}));
    if (!mapId)
        co_return;
    const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
    // Captures copies and the shared database, so the write does not depend on the notifier
    // staying alive.
    const auto deleteRow = [database, messageId, nodeId]() -> QCoro::Task<void> {
        if (nodeId)
            co_await database->chats().deleteNodeMessage(messageId);
        else
            co_await database->chats().deleteMapMessage(messageId);
    };
    co_await storeTelling(scope_, deleteRow, QStringLiteral("delete the message"));
}

// Gives the family a factory that makes a notifier for a chat key. The factory holds the scope by
// reference, so the scope must outlive the family.
const platform::Provider<ChatFamily> chatProvider{[](platform::StateScope& scope) {
    return std::make_unique<ChatFamily>(
        [&scope](const QString& key) { return std::make_unique<ChatNotifier>(scope, key); });
}};

}  // namespace idealoom
