#include <gtest/gtest.h>

#include "features/ai_chat/chat/chat_fixture.h"
#include "support/open_sockets.h"

namespace idealoom::testing {
namespace {

class ChatStopTest : public ChatTest {};

// Stop while a long reply arrives as fast as it is read: the connection to the runtime is closed
// before the thread changes at all, so nothing still arriving is read or drawn after the click.
TEST_F(ChatStopTest, ClosesTheConnectionBeforeTheThreadChanges) {
    fake.on(
        "POST", "/api/chat",
        FakeReply::endless(FakeOllama::chatLine(QStringLiteral("Orbits ")) + "\n",
                           (FakeOllama::chatLine(QStringLiteral("and more orbits ")) + "\n").repeated(2048),
                           "application/x-ndjson"));
    ChatNotifier& notifier = chat(QStringLiteral("global"));
    auto turn = notifier.send(QStringLiteral("Tell me about orbits"), {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !notifier.value().messages.empty() &&
                   !notifier.value().messages.back().content().isEmpty();
        },
        5000));
    ASSERT_GE(establishedSocketTo(fake.port()), 0) << "the reply is still streaming";

    std::optional<bool> openAtTheFirstChange;
    platform::Subscription watch = notifier.watch(nullptr, [&](const ChatState&) {
        if (!openAtTheFirstChange)
            openAtTheFirstChange = establishedSocketTo(fake.port()) >= 0;
    });
    notifier.cancelGeneration();

    ASSERT_TRUE(openAtTheFirstChange.has_value());
    EXPECT_FALSE(*openAtTheFirstChange);
    EXPECT_EQ(shown(notifier.value()), QStringList{"user:Tell me about orbits"});
    EXPECT_FALSE(notifier.value().isGenerating);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.closedByClient() >= 1; }, 5000));
}

}  // namespace
}  // namespace idealoom::testing
