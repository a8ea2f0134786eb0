/*
 * Runs a WebSocketSession against a fake LM Studio server and checks what both ends saw. The load
 * tests go through withWebSocket, which connects, hands the socket to a coroutine and limits it by
 * a time budget. The others drive a bare session themselves: connect has to finish before send,
 * and next waits for the frame that its predicate accepts. A test sets the fake's answers before
 * the exchange starts, because a sent frame is what triggers them. Failures arrive as
 * WebSocketError, which the tests turn into text so that one comparison covers how the exchange
 * ended.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <nlohmann/json.hpp>

#include "platform/async/detached.h"
#include "platform/net/websocket_session.h"
#include "support/async_helpers.h"
#include "support/fake_lm_studio_fixture.h"

namespace idealoom::platform {
namespace {

using namespace std::chrono_literals;
using idealoom::testing::FakeLmStudio;
using idealoom::testing::FakeLmStudioModel;
using idealoom::testing::FakeSocketReply;
using nlohmann::json;

// With exceptions turned off, text that is not JSON gives a discarded value instead of a throw.
// Its is_object() is false, so callers test that before they touch a member.
json parsed(const QString& frame) { return json::parse(frame.toStdString(), nullptr, false); }

// A test on one member of a JSON frame.
FrameTest with(const char* member, json value) {
    // The predicate keeps the pointer, not a copy of the text, and is still called while a waiter
    // is suspended, so member has to be a string literal or live as long. contains() must come
    // before the lookup, since operator[] on a const json may not be given a missing key. For
    // example, with("channelId", 1) accepts {"channelId":1} and refuses {"callId":1}.
    return [member, value](const QString& frame) {
        const json message = parsed(frame);
        return message.is_object() && message.contains(member) && message[member] == value;
    };
}

// Picks out the answer to authenticate, which belongs to no call or channel. Frames that carry
// either id are left for other waiters.
FrameTest withoutIds() {
    return [](const QString& frame) {
        const json message = parsed(frame);
        return message.is_object() && !message.contains("callId") && !message.contains("channelId");
    };
}

const QString authenticate =
    R"({"type":"authenticate","authVersion":1,"clientIdentifier":"idealoom","clientPasskey":"idealoom"})";

QString loadFrame(const QString& key, int contextLength) {
    // The inner lists are wrapped in json::array because a bare brace list of string-led pairs
    // would turn into an object. With 8192, the single entry in fields is
    // {"key":"llm.load.contextLength","value":8192}.
    json frame = {{"type", "channelCreate"},
                  {"endpoint", "loadModel"},
                  {"channelId", 1},
                  {"creationParameter",
                   {{"modelKey", key.toStdString()},
                    {"loadConfigStack",
                     {{"layers", json::array({{{"layerName", "apiOverride"},
                                               {"config", {{"fields", json::array({{{"key", "llm.load.contextLength"},
                                                                                    {"value", contextLength}}})}}}}})}}}}}};
    return QString::fromStdString(frame.dump());
}

// The load exchange the LM Studio client runs: authenticate, create the channel, read it to its end.
QCoro::Task<bool> loadExchange(WebSocketSession& socket, QString key, int contextLength) {
    // The key is a by-value parameter, so it lives in the coroutine frame across each suspension.
    // The socket is only referenced and must outlive the task.
    socket.send(authenticate);
    const json welcome = parsed(co_await socket.next(withoutIds()));
    // A missing success member counts as a refusal. value() throws on anything but an object,
    // which withoutIds() has already ruled out.
    if (welcome.value("success", false) != true)
        co_return false;
    socket.send(loadFrame(key, contextLength));
    // Frames that decide nothing, such as progress, just lead to the next wait. The loop has no
    // limit of its own: a silent server is ended by the caller's budget, and a closed socket by
    // the exception out of next().
    for (;;) {
        const json message = parsed(co_await socket.next(with("channelId", 1)));
        const std::string type = message.value("type", "");
        if (type == "channelError" || type == "channelClose")
            co_return false;
        // The inner value() call needs an object, so a frame whose message is plain text is
        // skipped instead of throwing.
        if (message.contains("message") && message["message"].is_object()) {
            const std::string outcome = message["message"].value("type", "");
            if (outcome == "success")
                co_return true;
            if (outcome == "error")
                co_return false;
        }
    }
}

class WebSocketSessionTest : public ::testing::Test {
protected:
    void SetUp() override { lmStudio.setModels({FakeLmStudioModel{QStringLiteral("qwen/qwen3-8b"), false, std::nullopt, 32768}}); }

    // The lambda is not a coroutine itself: it captures nothing and passes on the task of
    // loadExchange, which holds its own copy of the key. The closing text given here is what the
    // error says when the server drops the connection.
    QCoro::Task<bool> load(std::chrono::milliseconds budget = 2s) {
        return withWebSocket(QUrl(lmStudio.socketUrl()), budget, [](WebSocketSession& socket) {
            return loadExchange(socket, QStringLiteral("qwen/qwen3-8b"), 8192);
        }, QStringLiteral("LM Studio socket closed"));
    }

    FakeLmStudio lmStudio;
};

TEST_F(WebSocketSessionTest, RunsALoadExchangeThroughProgressToSuccess) {
    lmStudio.setLoad(FakeLmStudio::Load::success, 3);

    EXPECT_TRUE(testing::awaitTask(load()));

    // An assertion, because the two lines after it index into the list. Exactly two frames also
    // shows that the client sends nothing in reply to progress.
    ASSERT_EQ(lmStudio.socketFrames().size(), 2);
    EXPECT_EQ(lmStudio.socketFrames()[0], authenticate);
    EXPECT_EQ(lmStudio.socketFrames()[1], loadFrame(QStringLiteral("qwen/qwen3-8b"), 8192));
    EXPECT_TRUE(lmStudio.models().first().loaded);
    EXPECT_EQ(lmStudio.models().first().loadedContextLength, 8192);
    // The server learns of the close only when the event loop runs, so the count is polled for up
    // to 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lmStudio.openSockets() == 0; }, 2000));  // closed afterwards
}

// Each way LM Studio can end a load answers it, within the budget.
class LoadOutcomeTest : public WebSocketSessionTest, public ::testing::WithParamInterface<FakeLmStudio::Load> {};

TEST_P(LoadOutcomeTest, EndsTheExchangeWithoutSuccess) {
    lmStudio.setLoad(GetParam());
    QElapsedTimer clock;
    clock.start();
    // Puts all endings into one string: "loaded", "refused", or the error's kind and text. The
    // closure captures by reference and has to outlive its task, which holds because awaitTask
    // returns before run goes out of scope.
    auto run = [&]() -> QCoro::Task<QString> {
        try {
            co_return (co_await load(3s)) ? QStringLiteral("loaded") : QStringLiteral("refused");
        } catch (const WebSocketError& e) {
            co_return webSocketErrorKindName(e.kind()) + ": " + QString::fromUtf8(e.what());
        }
    };
    const QString outcome = testing::awaitTask(run());

    // A dropped connection leaves next() without a frame, so it throws. The other endings arrive
    // as frames, which loadExchange turns into false.
    if (GetParam() == FakeLmStudio::Load::drop)
        EXPECT_EQ(outcome, QStringLiteral("closed: LM Studio socket closed"));
    else
        EXPECT_EQ(outcome, QStringLiteral("refused"));
    // The budget is 3000 ms, so an exchange that ended only because its budget ran out would miss
    // this limit of 2500 ms.
    EXPECT_LT(clock.elapsed(), 2500);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LoadOutcomeTest,
                         ::testing::Values(FakeLmStudio::Load::error, FakeLmStudio::Load::channelError,
                                           FakeLmStudio::Load::channelClose, FakeLmStudio::Load::drop));

TEST_F(WebSocketSessionTest, ABudgetThatRunsOutClosesTheSocketAndSaysSo) {
    lmStudio.setLoad(FakeLmStudio::Load::silent);

    auto run = [&]() -> QCoro::Task<QString> {
        try {
            co_await load(200ms);
        } catch (const WebSocketError& e) {
            co_return webSocketErrorKindName(e.kind());
        }
        // Reached only when the load ends without throwing, which the expectation below does not
        // accept.
        co_return QString();
    };

    EXPECT_EQ(testing::awaitTask(run()), QStringLiteral("budget exceeded"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lmStudio.openSockets() == 0; }, 2000));
}

TEST_F(WebSocketSessionTest, FramesNobodyWantedYetAreKeptForALaterWaiterAlsoAfterTheClose) {
    // The last member, true, makes the fake close the connection after its two frames; the wait on
    // isClosed() below relies on it.
    lmStudio.setSocketScript([](const QString&) {
        return FakeSocketReply{{R"({"type":"channelSend","channelId":1,"message":{"type":"progress"}})",
                                R"({"type":"rpcResult","callId":1})"},
                               {},
                               true};
    });
    WebSocketSession socket(QStringLiteral("LM Studio socket closed"));
    auto exchange = [&]() -> QCoro::Task<QStringList> {
        co_await socket.connect(QUrl(lmStudio.socketUrl()));
        socket.send(QStringLiteral("{}"));
        QStringList seen;
        seen.append(co_await socket.next(with("callId", 1)));  // the progress frame is kept meanwhile
        co_return seen;
    };
    QStringList seen = testing::awaitTask(exchange());
    // The progress frame is asked for only once the close has been seen, which proves that closing
    // does not empty the inbox.
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.isClosed(); }, 2000));
    seen.append(testing::awaitTask(socket.next(with("channelId", 1))));

    EXPECT_EQ(seen, (QStringList{R"({"type":"rpcResult","callId":1})",
                                 R"({"type":"channelSend","channelId":1,"message":{"type":"progress"}})"}));
    // No kept frame has callId 2 and none can still come, so the wait fails with the text given to
    // the constructor.
    const auto outcome = testing::waitForOutcome(socket.next(with("callId", 2)));
    EXPECT_EQ(outcome.error, QStringLiteral("LM Studio socket closed"));
}

TEST_F(WebSocketSessionTest, WaitersAreAnsweredInTheOrderTheyBeganToWait) {
    lmStudio.setSocketScript([](const QString&) {
        return FakeSocketReply{{R"({"n":1})", R"({"n":2})", R"({"n":3})"}, 50ms, false};
    });
    WebSocketSession socket;
    QStringList order;
    auto waiter = [&](QString name) -> QCoro::Task<void> {
        // The predicate fits all three frames, so only the order of waiting decides who gets
        // which.
        const QString frame = co_await socket.next([](const QString& f) { return f.contains(QLatin1String("\"n\"")); });
        order.append(name + "=" + frame);
    };
    auto run = [&]() -> QCoro::Task<void> {
        co_await socket.connect(QUrl(lmStudio.socketUrl()));
        // A QCoro task runs at once up to its first suspension, so both waiters are queued, first
        // before second, before "go" triggers the answers.
        auto first = waiter(QStringLiteral("first"));
        auto second = waiter(QStringLiteral("second"));
        socket.send(QStringLiteral("go"));
        co_await std::move(first);
        co_await std::move(second);
    };
    testing::awaitTask(run());

    EXPECT_EQ(order, (QStringList{R"(first={"n":1})", R"(second={"n":2})"}));
}

TEST_F(WebSocketSessionTest, TheFrameFilterDropsFramesBeforeAnyWaiterSeesThem) {
    lmStudio.setSocketScript([](const QString&) {
        return FakeSocketReply{{QStringLiteral("not json {"), R"({"type":"authenticationResult","success":true})"}};
    });
    WebSocketSession socket;
    QStringList dropped;
    // Set before connect, so that no frame can arrive unfiltered. Returning false discards the
    // frame.
    socket.setFrameFilter([&](const QString& frame) {
        if (parsed(frame).is_object())
            return true;
        dropped.append(frame);
        return false;
    });
    auto run = [&]() -> QCoro::Task<QString> {
        co_await socket.connect(QUrl(lmStudio.socketUrl()));
        socket.send(authenticate);
        // Accepts any frame, so the broken text would be returned here if the filter let it
        // through.
        co_return co_await socket.next([](const QString&) { return true; });
    };

    EXPECT_EQ(testing::awaitTask(run()), QStringLiteral(R"({"type":"authenticationResult","success":true})"));
    EXPECT_EQ(dropped, QStringList{"not json {"});
}

// A peer that sends more than the session reads is cut off before it is held: one message past the
// bound, or more frames that nobody asked for than the inbox keeps.
struct FloodCase {
    const char* name;
    QStringList frames;
    const char* says;  // after "the peer at <url> sent "
};

// GoogleTest finds this by argument lookup and prints the case's name; without it, a failure would
// show the raw bytes of the struct.
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketFloodTest : public WebSocketSessionTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(WebSocketFloodTest, CutsThePeerOffAsTooLarge) {
    const QStringList frames = GetParam().frames;
    lmStudio.setSocketScript([frames](const QString&) { return FakeSocketReply{frames, {}, false}; });
    WebSocketSession socket(QStringLiteral("LM Studio socket closed"));
    auto exchange = [&]() -> QCoro::Task<QString> {
        try {
            co_await socket.connect(QUrl(lmStudio.socketUrl()));
            socket.send(QStringLiteral("{}"));
            // No scripted frame has a callId, so this wait can end only with an error.
            co_await socket.next(with("callId", 9));  // never sent
        } catch (const WebSocketError& e) {
            co_return webSocketErrorKindName(e.kind()) + ": " + QString::fromUtf8(e.what());
        }
        co_return QStringLiteral("answered");
    };
    auto settled = std::make_shared<std::optional<QString>>();
    // The lambda captures nothing, since the closure is gone after this statement; the exchange
    // and the result slot are parameters and so are copied into the coroutine frame. Waiting on
    // the slot lets a session that never cuts the peer off fail after 20 s with a message.
    spawnDetached(
        [](auto run, auto into) -> QCoro::Task<void> { *into = co_await run(); }(exchange, settled));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled->has_value(); }, 20000)) << "the peer was never cut off";

    EXPECT_EQ(**settled,
              QStringLiteral("too large: the peer at %1 sent %2").arg(lmStudio.socketUrl(), GetParam().says));
    EXPECT_TRUE(socket.isClosed());
}

// The wrapper adds 49 characters, so 400,000 becomes a frame of 400,049. It carries a channelId
// and no callId, so the flood test's waiter never takes it.
QString floodFrameOf(qsizetype characters) {
    return QStringLiteral(R"({"type":"channelSend","channelId":1,"message":")") + QString(characters, u'x') +
           QStringLiteral(R"("})");
}

// The first case is one frame of over two million characters. In the second, each frame is 800,098
// bytes as UTF-16, under the 1 MB bound for a single message, while six of them add up to
// 4,800,588 bytes and pass the 4 MB bound on kept frames.
INSTANTIATE_TEST_SUITE_P(Table, WebSocketFloodTest,
                         ::testing::Values(FloodCase{"OneMessagePastTheBound",
                                                     {floodFrameOf(2 * 1024 * 1024)},
                                                     "a message longer than 1 MB"},
                                           FloodCase{"UnaskedFramesPastTheBound",
                                                     QStringList(6, floodFrameOf(400 * 1000)),
                                                     "more than 4 MB of messages nobody asked for"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(WebSocketSessionTest, AConnectionThatCannotBeMadeFailsToConnect) {
    // Listening on port 0 lets the system pick a free port. The number must be read before
    // close(), after which nothing listens there and a connection is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl refused(QStringLiteral("ws://127.0.0.1:%1/llm").arg(closed.serverPort()));
    closed.close();
    // Here the port does answer, but not on this path, so it is the WebSocket handshake that fails
    // and not the TCP connection.
    const QUrl wrongPath(QStringLiteral("ws://127.0.0.1:%1/nothing-here").arg(lmStudio.port()));

    for (const QUrl& url : {refused, wrongPath}) {
        auto run = [url]() -> QCoro::Task<QString> {
            try {
                co_await withWebSocket(url, 2s, [](WebSocketSession&) -> QCoro::Task<bool> { co_return true; });
            } catch (const WebSocketError& e) {
                co_return webSocketErrorKindName(e.kind());
            }
            co_return QStringLiteral("connected");
        };
        EXPECT_EQ(testing::awaitTask(run()), QStringLiteral("connect failed")) << url.toString().toStdString();
    }
}

}  // namespace
}  // namespace idealoom::platform
