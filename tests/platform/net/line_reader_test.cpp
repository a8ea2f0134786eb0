/*
 * Checks how a byte stream is cut into lines, and how NDJSON records and SSE payloads are taken
 * from those lines. The table tests feed hand-cut chunks through an in-memory generator and
 * compare whole lists of lines, or the byte offset at which decoding fails. The later tests run
 * the same readers on the body of a real HTTP exchange with a local fake server, so chunk borders
 * and dropped connections come from the network path.
 */
#include <gtest/gtest.h>

#include "net_fixture.h"
#include "platform/net/line_reader.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeChatScript;
using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeOllama;
using idealoom::testing::FakeReply;

// The list is taken by value so that it lives in the coroutine frame; a reference to the caller's
// list could dangle while the generator is suspended between chunks.
QCoro::AsyncGenerator<QByteArray> chunksOf(QList<QByteArray> chunks) {
    for (auto& chunk : chunks)
        co_yield std::move(chunk);
}

// Blocks until the generator is drained, so a decoding error surfaces here as an exception. With
// FinalLine::keep, text after the last line feed counts as a line.
QList<QByteArray> linesOf(QList<QByteArray> chunks, FinalLine final = FinalLine::keep) {
    return testing::awaitTask(collect(readLines(chunksOf(std::move(chunks)), final)));
}

// The same text cut into chunks in awkward places must give the same lines.
struct SplitCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class LineSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitTest, GivesTheLinesWhateverTheChunks) {
    EXPECT_EQ(linesOf(GetParam().chunks), GetParam().lines);
    // The splitter is also driven by hand, without coroutines, and must agree with readLines.
    // finish() hands over an unterminated rest, such as "b" from "a\nb", and nothing when the text
    // ended in a line feed.
    LineSplitter splitter;
    QList<QByteArray> direct;
    for (const auto& chunk : GetParam().chunks)
        direct += splitter.feed(chunk);
    if (auto rest = splitter.finish())
        direct.append(*rest);
    EXPECT_EQ(direct, GetParam().lines);
}

// A line feed ends a line rather than separating two, so "a\nb\n" gives two lines, not three. In
// EmptyLinesKept the three line feeds after "data: a" end that line and two empty ones. In CrLf
// the "\r" closing one chunk belongs to the "\n" opening the next and must not stay on "b".
INSTANTIATE_TEST_SUITE_P(
    Chunkings, LineSplitTest,
    ::testing::Values(
        SplitCase{"WholeLines", {"a\nb\n"}, {"a", "b"}},
        SplitCase{"LineSplitAcrossChunks", {"{\"con", "tent\":", "1}\n{\"x\"", ":2}\n"}, {"{\"content\":1}", "{\"x\":2}"}},
        SplitCase{"EmptyLinesKept", {"data: a\n\n", "\ndata: b\n\n"}, {"data: a", "", "", "data: b", ""}},
        SplitCase{"CrLf", {"a\r\nb\r", "\nc\r\n"}, {"a", "b", "c"}},
        SplitCase{"TwoByteCharacterSplit", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        SplitCase{"FourByteCharacterSplitThrice", {"\xF0\x9F", "\x98", "\x80!\n"}, {"\xF0\x9F\x98\x80!"}},
        SplitCase{"OneByteChunks", {"h", "i", "\n", "\xE2", "\x96", "\x81", "\n"}, {"hi", "\xE2\x96\x81"}},
        SplitCase{"RestWithoutLineFeedIsTheLastLine", {"a\nb"}, {"a", "b"}},
        SplitCase{"NothingAtAll", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderTest, TheRestAfterTheLastLineFeedCanBeDropped) {
    EXPECT_EQ(linesOf({"{\"status\":\"a\"}\n{\"status\":\"b\"}\n{\"sta"}, FinalLine::drop),
              (QList<QByteArray>{"{\"status\":\"a\"}", "{\"status\":\"b\"}"}));
}

// Streams decode strictly: a malformed sequence fails with where it is.
struct MalformedCase {
    const char* name;
    QList<QByteArray> chunks;
    // Position of the first byte of the bad sequence, counted from the start of the stream and not
    // of the chunk: in StrayContinuation, three bytes of "ok\n" plus one for "a" give 4.
    qint64 offset;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedUtf8Test : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedUtf8Test, FailsTheStream) {
    try {
        // Dropping the final line does not excuse its bytes: CutShortAtTheEnd must still fail, at
        // 5 + 3 = 8, although "caf" would never be returned.
        linesOf(GetParam().chunks, FinalLine::drop);
        ADD_FAILURE() << "no failure";
    } catch (const MalformedUtf8Error& e) {
        EXPECT_EQ(e.offset(), GetParam().offset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MalformedUtf8Test,
    ::testing::Values(MalformedCase{"StrayContinuation", {"ok\n", "a\x80\n"}, 4},
                      MalformedCase{"Overlong", {"\xC0\xAF\n"}, 0},
                      MalformedCase{"Surrogate", {"ab", "c\xED\xA0\x80\n"}, 3},
                      MalformedCase{"PastTheLastCodePoint", {"\xF4\x90\x80\x80\n"}, 0},
                      MalformedCase{"CutShortAtTheEnd", {"fine\n", "caf\xC3"}, 8},
                      MalformedCase{"CutShortBeforeALineFeed", {"\xE2\x96\n"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderTest, RecordsAndPayloadsAreTrimmedLikeTheGrammarsSay) {
    EXPECT_EQ(ndjsonRecord("  {\"a\":1}\t"), QByteArrayView("{\"a\":1}"));
    EXPECT_FALSE(ndjsonRecord(" \t "));
    EXPECT_EQ(sseData("data: {\"x\":1}"), QByteArrayView("{\"x\":1}"));
    EXPECT_EQ(sseData("  data: [DONE]  "), QByteArrayView("[DONE]"));
    EXPECT_FALSE(sseData("data: "));  // trimmed, it no longer starts with "data: "
    // Only the six characters of "data: " are removed after trimming, so a second space stays in
    // the payload.
    EXPECT_EQ(sseData("data:  x"), QByteArrayView(" x"));
    EXPECT_FALSE(sseData("data:[DONE]"));
    EXPECT_FALSE(sseData("event: ping"));
    EXPECT_FALSE(sseData(": keep-alive"));
    EXPECT_FALSE(sseData(""));
}

TEST(LineReaderTest, ReadsOllamasChatStreamOverHttp) {
    FakeOllama ollama;
    ollama.setChat(FakeChatScript{{QStringLiteral("hmm")}, {QStringLiteral("Hé"), QStringLiteral("llo")}, 5ms});
    HttpClient client;

    auto read = [&]() -> QCoro::Task<QList<QByteArray>> {
        HttpStream stream = co_await client.open(HttpRequest::postJson(ollama.url("/api/chat"), "{}"));
        co_return co_await collect(readNdjson(std::move(stream.body)));
    };
    const auto records = testing::awaitTask(read());

    // One record for each scripted piece, in script order, then the closing record.
    EXPECT_EQ(records, (QList<QByteArray>{FakeOllama::chatLine({}, QStringLiteral("hmm")),
                                          FakeOllama::chatLine(QStringLiteral("Hé")),
                                          FakeOllama::chatLine(QStringLiteral("llo")),
                                          FakeOllama::chatLine({}, {}, true)}));
}

TEST(LineReaderTest, ReadsServerSentEventsSplitAnywhereOverHttp) {
    FakeHttpServer server;
    // One event stream cut into three-byte pieces, with CRLF line ends, a comment and an event name.
    const QByteArray events = ": keep-alive\r\nevent: delta\r\ndata: {\"t\":\"\xC3\xA9t\xC3\xA9\"}\r\n\r\n"
                              "data:[DONE]\r\n\r\ndata: [DONE]\r\n\r\n";
    QList<QByteArray> pieces;
    // Three-byte steps also part a CRLF: the one after "event: delta" has its CR at byte 26,
    // ending a piece, and its LF at byte 27, starting the next.
    for (qsizetype at = 0; at < events.size(); at += 3)
        pieces.append(events.mid(at, 3));
    server.on("POST", "/v1/chat/completions", FakeReply::stream(pieces, 1ms, "text/event-stream"));
    HttpClient client;

    auto read = [&]() -> QCoro::Task<QList<QByteArray>> {
        HttpStream stream = co_await client.open(HttpRequest::postJson(server.url("/v1/chat/completions"), "{}"));
        co_return co_await collect(readSseData(std::move(stream.body)));
    };

    // "[DONE]" appears once, because "data:[DONE]" lacks the space the prefix needs; it is handed
    // on like any other payload.
    EXPECT_EQ(testing::awaitTask(read()), (QList<QByteArray>{"{\"t\":\"\xC3\xA9t\xC3\xA9\"}", "[DONE]"}));
}

TEST(LineReaderTest, AFailureOfTheChunksEndsTheLines) {
    FakeHttpServer server;
    server.on("POST", "/api/pull", FakeReply::ndjson({"{\"status\":\"a\"}", "{\"status\":\"b\"}"}).droppedAfter(1));
    HttpClient client;
    // Kept outside the coroutine, so the records read before the failure survive when the
    // exception unwinds it.
    QList<QByteArray> seen;

    auto read = [&]() -> QCoro::Task<bool> {
        HttpStream stream = co_await client.open(HttpRequest::postJson(server.url("/api/pull"), "{}"));
        auto lines = readNdjson(std::move(stream.body), FinalLine::drop);
        auto it = co_await lines.begin();
        while (it != lines.end()) {
            seen.append(*it);
            co_await ++it;
        }
        co_return true;
    };
    const HttpFailure failure = failureOf(read());

    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
    EXPECT_EQ(seen, QList<QByteArray>{"{\"status\":\"a\"}"});
}

}  // namespace
}  // namespace idealoom::platform::net_testing
