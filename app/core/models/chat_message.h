#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/local_date_time.h"
#include "core/models/model_enums.h"
#include "core/models/shared_value.h"

namespace idealoom {

// Build with designated initialisers in this order; createdAt must be given.
struct ChatMessageFields {
    QString id{};
    MessageRole role = MessageRole::user;
    QString content{};
    std::optional<QString> contentHtml{};  // the user's restyled version, absent until edited
    LocalDateTime createdAt;
    bool isStreaming = false;
    std::optional<QString> modelName{};
    std::optional<QString> rawPrompt{};
    std::optional<QString> rawResponse{};
    std::optional<QString> reasoning{};  // in memory only, never stored
};

// One message of a conversation with a language model.
class ChatMessage : public SharedValue<ChatMessageFields> {
public:
    using Fields = ChatMessageFields;

    explicit ChatMessage(Fields fields) : SharedValue(std::move(fields)) {}

    // A new random id, created now, not streaming.
    static ChatMessage user(const QString& content, std::optional<QString> rawPrompt = std::nullopt);
    // A new random id, empty content, streaming.
    static ChatMessage assistant(const QString& modelName, const LocalDateTime& createdAt);

    const QString& id() const { return f().id; }
    MessageRole role() const { return f().role; }
    const QString& content() const { return f().content; }
    const std::optional<QString>& contentHtml() const { return f().contentHtml; }
    const LocalDateTime& createdAt() const { return f().createdAt; }
    bool isStreaming() const { return f().isStreaming; }
    const std::optional<QString>& modelName() const { return f().modelName; }
    const std::optional<QString>& rawPrompt() const { return f().rawPrompt; }
    const std::optional<QString>& rawResponse() const { return f().rawResponse; }
    const std::optional<QString>& reasoning() const { return f().reasoning; }

    // What a streaming reply updates; an absent rawResponse or reasoning keeps the message's own.
    ChatMessage copyWith(const QString& content, bool isStreaming,
                         const std::optional<QString>& rawResponse = std::nullopt,
                         const std::optional<QString>& reasoning = std::nullopt) const;

    // The chat-completion item: exactly {"role", "content"}.
    nlohmann::ordered_json toApiJson() const;
};

}  // namespace idealoom
