/*
 * Checks how chat messages are made, copied and written as JSON. The factory tests fix what a
 * fresh message holds: a user message is complete at once, while an assistant message starts empty
 * and streaming. copyWith is then tested as the step that swaps in new content and a new streaming
 * flag and carries the rest over. The last test fixes the exact JSON text.
 */
#include <gtest/gtest.h>

#include <QUuid>
#include <nlohmann/json.hpp>

#include "core/models/chat_message.h"

namespace idealoom {
namespace {

// QUuid also parses ids in braces or upper case but writes lower case, so comparing with the
// rewritten text lets only the plain lower-case form through.
bool isUuidV4(const QString& text) {
    const QUuid uuid(text);
    return !uuid.isNull() && uuid.version() == QUuid::Random && uuid.toString(QUuid::WithoutBraces) == text;
}

TEST(ChatMessageTest, UserMessagesGetTheirOwnIdsAndNow) {
    // Reading the clock before and after brackets createdAt without needing an exact time; the
    // bounds are inclusive because two readings may be equal.
    const LocalDateTime before = LocalDateTime::now();
    const ChatMessage a = ChatMessage::user("hi");
    const ChatMessage b = ChatMessage::user("hi", QStringLiteral("full prompt"));
    EXPECT_TRUE(isUuidV4(a.id())) << a.id().toStdString();
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.content(), b.content());
    EXPECT_FALSE(a.isSameObject(b));
    EXPECT_EQ(a.role(), MessageRole::user);
    EXPECT_FALSE(a.isStreaming());
    EXPECT_LE(before, a.createdAt());
    EXPECT_LE(a.createdAt(), LocalDateTime::now());
    EXPECT_FALSE(a.rawPrompt());
    EXPECT_EQ(b.rawPrompt(), "full prompt");
    EXPECT_FALSE(a.contentHtml() || a.modelName() || a.rawResponse() || a.reasoning());
}

TEST(ChatMessageTest, AssistantStartsEmptyAndStreaming) {
    // A time 1 ms ahead of the clock tells the passed-in value from one the factory might read
    // itself.
    const LocalDateTime when = LocalDateTime::now().addMSecs(1);
    const ChatMessage m = ChatMessage::assistant("qwen2.5:7b", when);
    EXPECT_TRUE(isUuidV4(m.id()));
    EXPECT_EQ(m.role(), MessageRole::assistant);
    EXPECT_TRUE(m.content().isEmpty());
    EXPECT_TRUE(m.isStreaming());
    EXPECT_EQ(m.modelName(), "qwen2.5:7b");
    EXPECT_EQ(m.createdAt(), when);
    EXPECT_FALSE(m.rawPrompt() || m.rawResponse() || m.reasoning() || m.contentHtml());
}

TEST(ChatMessageTest, CopyWithReplacesContentAndKeepsWhatIsNotGiven) {
    const ChatMessage original(ChatMessage::Fields{
        .id = "fixed",
        .role = MessageRole::assistant,
        .content = "par",
        .contentHtml = "<p>par</p>",
        .createdAt = LocalDateTime::fromMSecsSinceEpoch(5),
        .isStreaming = true,
        .modelName = "m",
        .rawPrompt = "prompt",
        .rawResponse = "raw",
        .reasoning = "think",
    });
    const ChatMessage done = original.copyWith("partial answer", false);
    EXPECT_EQ(done.content(), "partial answer");
    EXPECT_FALSE(done.isStreaming());
    EXPECT_EQ(done.rawResponse(), "raw");
    EXPECT_EQ(done.reasoning(), "think");
    EXPECT_EQ(done.id(), "fixed");
    EXPECT_EQ(done.role(), MessageRole::assistant);
    // The HTML still belongs to the old text "par": copyWith does not derive it again from the new
    // content.
    EXPECT_EQ(done.contentHtml(), "<p>par</p>");
    EXPECT_EQ(done.createdAt(), original.createdAt());
    EXPECT_EQ(done.modelName(), "m");
    EXPECT_EQ(done.rawPrompt(), "prompt");
    EXPECT_EQ(original.content(), "par");

    const ChatMessage replaced = original.copyWith("x", true, QStringLiteral("raw2"), QStringLiteral("more"));
    EXPECT_EQ(replaced.rawResponse(), "raw2");
    EXPECT_EQ(replaced.reasoning(), "more");
}

TEST(ChatMessageTest, ApiJsonHasExactlyRoleAndContent) {
    // The reasoning and the streaming flag are set here so that the exact comparison shows neither
    // gets into the JSON. It also fixes the key order, role before content.
    const ChatMessage streaming = ChatMessage::assistant("m", LocalDateTime::now()).copyWith("Hal", true, {}, QStringLiteral("r"));
    EXPECT_EQ(streaming.toApiJson().dump(), R"({"role":"assistant","content":"Hal"})");
    EXPECT_EQ(ChatMessage::user("").toApiJson().dump(), R"({"role":"user","content":""})");
    const ChatMessage system({.id = "sys", .role = MessageRole::system, .content = "Be brief.",
                              .createdAt = LocalDateTime::now()});
    EXPECT_EQ(system.toApiJson().dump(), R"({"role":"system","content":"Be brief."})");
}

}  // namespace
}  // namespace idealoom
