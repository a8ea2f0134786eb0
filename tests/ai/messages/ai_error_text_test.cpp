/*
 * Pins the exact texts of the AI failure types and of the helpers that dig a readable sentence out
 * of what a server sent. The first test checks what() of the failures; the others feed JSON or
 * plain text to the helpers and compare the result. Where a helper returns an optional, nullopt
 * means that it found nothing to report, which is kept apart from a blank error that gets a
 * fallback text.
 */
#include "ai/messages/ai_error_text.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "ai/models/ai_failures.h"

namespace idealoom {
namespace {

using namespace std::chrono_literals;
using ai_error_text_internal::briefDuration;
using ai_error_text_internal::capped;

// Bad JSON, or JSON whose top level is not an object, gives an empty object here without any
// error, so a typo in a case would read as a frame with no error key.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(AiFailureTextFormTest, EachTypeDescribesItself) {
    EXPECT_STREQ(CleartextBlockedException("http://8.8.8.8/v1").what(),
                 "Refusing to send data over unencrypted HTTP to a public host (http://8.8.8.8/v1). Use https:// for "
                 "public servers, or a local-network address for Ollama.");
    EXPECT_STREQ(AiEmptyReplyException(true).what(), "The model streamed only reasoning and no answer text.");
    EXPECT_STREQ(AiEmptyReplyException(false).what(), "The model closed the stream without producing any text.");
    EXPECT_STREQ(AiGenerationTimeoutException(300s, false).what(), "No completed reply after 5 min (nothing received).");
    // what() counts whole minutes and drops the rest: 119 s / 60 gives 1. briefDuration, tested
    // below, already gives 2 min for 95 s.
    EXPECT_STREQ(AiGenerationTimeoutException(119s, true).what(), "No completed reply after 1 min (still generating).");
    EXPECT_STREQ(AiPromptTooLargeException(9000, 8192).what(),
                 "The prompt needs about 9000 tokens, more than the 8192 available.");
    // One attempt and one character take the singular; the 45 s passed in does not show up in this
    // text.
    EXPECT_STREQ(AiUnusableReplyException(1, 45s, 1).what(), "No parseable mapEdits after 1 attempt (last reply 1 character).");
    EXPECT_STREQ(AiUnusableReplyException(3, 95s, 120).what(),
                 "No parseable mapEdits after 3 attempts (last reply 120 characters).");
    EXPECT_STREQ(AiStreamErrorException("model crashed").what(), "model crashed");
    EXPECT_STREQ(AiPreflightException("Model x is not on the server").what(), "Model x is not on the server");
}

TEST(AiErrorTextTest, StreamErrorMessage) {
    EXPECT_EQ(streamErrorMessage(object(R"({"error":"model not loaded"})")), "model not loaded");
    // A blank error is still an error, so it gets a placeholder and not nullopt.
    EXPECT_EQ(streamErrorMessage(object(R"({"error":"  "})")), "unknown error");
    EXPECT_EQ(streamErrorMessage(object(R"({"error":{"message":"boom","code":5}})")), "boom");
    // A blank message is passed over and the whole error object is written as compact JSON.
    // QJsonObject keeps its keys sorted, so code comes before message whatever the input order.
    EXPECT_EQ(streamErrorMessage(object(R"({"error":{"message":" ","code":5}})")), R"({"code":5,"message":" "})");
    EXPECT_EQ(streamErrorMessage(object(R"({"error":{"code":5}})")), R"({"code":5})");
    EXPECT_EQ(streamErrorMessage(object(R"({"error":42})")), "42");
    EXPECT_EQ(streamErrorMessage(object(R"({"error":["a"]})")), R"(["a"])");
    EXPECT_EQ(streamErrorMessage(object(R"({"error":null})")), std::nullopt);
    EXPECT_EQ(streamErrorMessage(object(R"({"done":true})")), std::nullopt);
}

TEST(AiErrorTextTest, ServerMessageInABody) {
    // A decoded object is read as a frame, not capped.
    const QString longText(400, QChar('x'));
    EXPECT_EQ(serverMessageIn(QJsonValue(QJsonObject{{"error", longText}})), longText);
    EXPECT_EQ(serverMessageIn(QJsonValue(QJsonObject{{"detail", "x"}})), std::nullopt);
    // Text holding JSON, text that is not JSON, blank text.
    EXPECT_EQ(serverMessageIn(QStringLiteral(R"(  {"error":{"message":"boom"}} )")), "boom");
    EXPECT_EQ(serverMessageIn(QStringLiteral("  Bad   gateway\n upstream ")), "Bad gateway upstream");
    // As text, JSON without an error key is still shown whole; the same lack in a decoded object
    // gives nullopt above.
    EXPECT_EQ(serverMessageIn(QStringLiteral(R"({"detail":"no error key"})")), R"({"detail":"no error key"})");
    EXPECT_EQ(serverMessageIn(QStringLiteral(" \n ")), std::nullopt);
    // The input has 301 characters as well, so the size alone does not prove a cut;
    // CappedAndBriefDuration checks the ellipsis itself.
    EXPECT_EQ(serverMessageIn(QString("e").repeated(301))->size(), 301);  // 300 and the ellipsis
    // Anything else has no message.
    EXPECT_EQ(serverMessageIn(QJsonValue(QJsonArray{"a"})), std::nullopt);
    EXPECT_EQ(serverMessageIn(QJsonValue(5)), std::nullopt);
    EXPECT_EQ(serverMessageIn(QJsonValue(QJsonValue::Null)), std::nullopt);
}

TEST(AiErrorTextTest, ResponseBodyText) {
    EXPECT_EQ(responseBodyText(QJsonValue(QJsonValue::Null)), "");
    EXPECT_EQ(responseBodyText(QJsonValue("  as sent ")), "  as sent ");
    EXPECT_EQ(responseBodyText(QJsonValue(QJsonObject{{"a", 1}})), R"({"a":1})");
    EXPECT_EQ(responseBodyText(QJsonValue(QJsonArray{1, 2})), "[1,2]");
    EXPECT_EQ(responseBodyText(QJsonValue(true)), "");
}

TEST(AiErrorTextTest, ContextOverflowText) {
    EXPECT_EQ(contextOverflowText(R"({"error":{"type":"exceed_context_size_error","n_prompt_tokens": 9000,"n_ctx":8192}})"),
              "This chat is too long for the model's context (9000 tokens needed, 8192 available). Start a new chat, "
              "or load the model with a larger context length.");
    // The phrase is recognized in any letter case. The 4096 stands in prose and not in a named
    // field, so no numbers are quoted.
    EXPECT_EQ(contextOverflowText("This model's Maximum Context Length is 4096 tokens"),
              "This chat is too long for the model's context. Start a new chat, or load the model with a larger context "
              "length.");
    // Both numbers or neither.
    EXPECT_EQ(contextOverflowText(R"(the request exceeds the available context size "n_ctx":4096)"),
              "This chat is too long for the model's context. Start a new chat, or load the model with a larger context "
              "length.");
    EXPECT_EQ(contextOverflowText("context window too small"), std::nullopt);
}

TEST(AiErrorTextTest, CappedAndBriefDuration) {
    const QString exactly300(300, QChar('a'));
    EXPECT_EQ(capped(exactly300), exactly300);
    const QString capped301 = capped(exactly300 + "b");
    EXPECT_EQ(capped301.size(), 301);
    EXPECT_EQ(capped301.left(300), exactly300);
    EXPECT_EQ(capped301.back(), QChar(0x2026));
    EXPECT_EQ(capped("  a \t\n  b  "), "a b");

    EXPECT_EQ(briefDuration(45s), "45 s");
    // Part seconds are dropped before the unit is chosen, so 59999 ms stays 59 s and does not turn
    // into 1 min.
    EXPECT_EQ(briefDuration(59999ms), "59 s");
    EXPECT_EQ(briefDuration(60s), "1 min");
    EXPECT_EQ(briefDuration(95s), "2 min");
    EXPECT_EQ(briefDuration(120s), "2 min");
}

TEST(AiErrorTextTest, FormatAvailableModels) {
    EXPECT_EQ(formatAvailableModels({}), "(none)");
    EXPECT_EQ(formatAvailableModels({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, f");
    // Six names are listed; from the seventh on, dots stand for the rest.
    EXPECT_EQ(formatAvailableModels({"a", "b", "c", "d", "e", "f", "g"}), "a, b, c, d, e, f, ...");
}

}  // namespace
}  // namespace idealoom
