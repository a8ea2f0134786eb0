#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/chat_message.h"
#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock_timer.h"
#include "platform/async/generation.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

class AiService;

// One chat thread as the screen shows it. Replaced as a whole on every change.
struct ChatState {
    std::vector<ChatMessage> messages;  // oldest first
    bool isGenerating = false;
    std::optional<QString> error;  // the failure text to show
    // Messages of a stored thread whose rows could not be written (a full disk), by id, with why:
    // shown as not saved, since they are gone after a restart.
    std::map<QString, QString> unsaved;

    // An absent messages, isGenerating or unsaved keeps the current value; error always takes the
    // value given, so every change made without one removes the error on screen.
    struct Changes {
        std::optional<std::vector<ChatMessage>> messages{};
        std::optional<bool> isGenerating{};
        std::optional<QString> error{};
        std::optional<std::map<QString, QString>> unsaved{};
    };
    ChatState copyWith(Changes changes) const;
};

// "node:<id>" for a node's thread, else "map:<id>" when a map id is given, else "global".
QString chatKeyFor(const std::optional<QString>& mapId, const std::optional<QString>& nodeId);

// What a question is about. The general chat passes nothing; a map chat the map and its id; a
// node chat also the node and the nodes of its sheet.
struct ChatSubject {
    std::optional<QString> mapId{};
    std::optional<MindMap> map{};
    std::optional<MindMapNode> node{};
    std::optional<ModelList<MindMapNode>> nodes{};
};

// One chat thread with the configured model: it builds each request from the model's chat system
// prompt and the whole thread, streams the reply into the last message, and keeps map and node
// threads in the database row by row (the general chat lives in memory only). Every operation
// returns once its database work is done; send once the turn has ended. Services are read when
// used, never watched.
class ChatNotifier : public platform::StateHolder<ChatState> {
    Q_OBJECT
public:
    ChatNotifier(platform::StateScope& scope, QString chatKey);
    ~ChatNotifier() override;

    const QString& chatKey() const { return chatKey_; }

    // Read the stored thread into the state, once per notifier: later calls read nothing.
    QCoro::Task<void> loadMapThread(QString mapId);
    QCoro::Task<void> loadNodeThread(QString mapId, QString nodeId);

    // One turn: ignored while a reply is being generated or when the text is blank.
    QCoro::Task<void> send(QString text, ChatSubject subject);
    // Stops the running turn at once, whatever it waits for (the model list, the context fit, the
    // reply's headers or its next line): its reply is dropped, nothing of it is stored, and its
    // request is aborted.
    void cancelGeneration();
    // Deletes the stored thread and empties the state. A running turn is cut off from the thread:
    // it stops at its next step and stores nothing.
    QCoro::Task<void> clear(std::optional<QString> mapId, std::optional<QString> nodeId);
    // The message's styled version (none removes it), in memory and in its row; its reasoning goes.
    QCoro::Task<void> editMessageHtml(QString messageId, std::optional<QString> html, std::optional<QString> mapId,
                                      std::optional<QString> nodeId);
    QCoro::Task<void> deleteMessage(QString messageId, std::optional<QString> mapId, std::optional<QString> nodeId);

private:
    struct Turn;

    QCoro::Task<void> runTurn(std::shared_ptr<Turn> turn);
    // The turn's rows, written when the turn ends: the question as it was created, then the reply
    // as the state holds it by then.
    std::function<QCoro::Task<void>()> storeOf(std::shared_ptr<Turn> turn);
    // False when the turn went stale (or the notifier away) while the reply arrived.
    QCoro::Task<bool> streamReply(std::shared_ptr<const AiService> service, std::shared_ptr<Turn> turn);
    void finishReply(Turn& turn);
    void showFailure(const Turn& turn, std::exception_ptr failure, std::exception_ptr listingError);
    void updateLastContent(const QString& content, bool streaming, const std::optional<QString>& rawResponse = std::nullopt,
                           const std::optional<QString>& reasoning = std::nullopt);
    void dropPendingReply();
    void markUnsaved(const std::vector<QString>& ids, std::exception_ptr failure);
    bool isCurrent(const Turn& turn) const;
    // Shows what a streaming reply holds so far: at once while it is short, at most once a frame
    // once it is long, since each showing copies the whole reply into the new state. True when it
    // was shown now.
    bool showProgress(Turn& turn);
    void publishProgress(Turn& turn);

    platform::StateScope& scope_;
    QString chatKey_;
    std::optional<QString> loadedMapId_;
    std::optional<QString> loadedNodeId_;
    std::optional<platform::CancelToken> activeCancelToken_;
    std::weak_ptr<Turn> running_;
    platform::Generation turns_;
    platform::ClockTimer* progressTimer_ = nullptr;
    std::chrono::milliseconds lastProgressAt_{-1000};
};

// One notifier per chat key, made at its first use and never released while the program runs:
// a thread stays in memory after its screen closes and a running turn goes on.
using ChatFamily = platform::Family<QString, ChatNotifier>;
extern const platform::Provider<ChatFamily> chatProvider;

namespace chat_internal {
// How much of each message the readable prompt keeps; a longer one is cut with a note.
inline constexpr qsizetype rawPromptMessageChars = 32 * 1024;
// "### <role>\n<content>" per request message (each cut at rawPromptMessageChars), joined by a
// blank line.
QString formatRawPrompt(const std::vector<ChatMessage>& messages);
// The first of system, user, assistant with that name; user for any other text.
MessageRole messageRoleFromName(const QString& name);
}  // namespace chat_internal

}  // namespace idealoom
