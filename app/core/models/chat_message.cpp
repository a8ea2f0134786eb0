/*
 * Creates chat messages and derives updated ones from them. user() and assistant() give the
 * message a fresh id; a reply starts empty and streaming, and copyWith yields its next state as a
 * new object. toApiJson cuts a message down to its role and content.
 */
#include "core/models/chat_message.h"

#include <QUuid>

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

ChatMessage ChatMessage::user(const QString& content, std::optional<QString> rawPrompt) {
    return ChatMessage(Fields{
        .id = newId(),
        .role = MessageRole::user,
        .content = content,
        .createdAt = LocalDateTime::now(),
        .rawPrompt = std::move(rawPrompt),
    });
}

ChatMessage ChatMessage::assistant(const QString& modelName, const LocalDateTime& createdAt) {
    return ChatMessage(Fields{
        .id = newId(),
        .role = MessageRole::assistant,
        .createdAt = createdAt,
        .isStreaming = true,
        .modelName = modelName,
    });
}

ChatMessage ChatMessage::copyWith(const QString& content, bool isStreaming, const std::optional<QString>& rawResponse,
                                  const std::optional<QString>& reasoning) const {
    // Starts from a copy of all fields, so id, createdAt and contentHtml carry over and this
    // message stays as it was.
    Fields next = f();
    next.content = content;
    next.isStreaming = isStreaming;
    // Only presence is tested: an empty text replaces the stored response, while nullopt cannot
    // clear it.
    if (rawResponse)
        next.rawResponse = rawResponse;
    if (reasoning)
        next.reasoning = reasoning;
    return ChatMessage(std::move(next));
}

Json ChatMessage::toApiJson() const {
    Writer w("ChatMessage");
    w.enumValue("role", role());
    w.text("content", content());
    return w.take();
}

}  // namespace idealoom
