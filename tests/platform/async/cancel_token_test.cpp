/*
 * Checks that copies of a CancelToken share one cancelled state, which is set once and then keeps
 * its first reason. The token reports a cancel in three ways: by a query, by an exception from
 * throwIfCancelled, and by listeners that may be tied to the life of a QObject. The last test
 * covers Generation, which hands out tickets and accepts only the newest.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "platform/async/cancel_token.h"

namespace idealoom::platform {
namespace {

TEST(CancelToken, CopiesShareOneCancelAndTheFirstReasonWins) {
    CancelToken token;
    const CancelToken copy = token;
    EXPECT_FALSE(copy.isCancelled());
    EXPECT_TRUE(copy.reason().isEmpty());
    EXPECT_NO_THROW(copy.throwIfCancelled());

    token.cancel(QStringLiteral("sheet_closed"));
    token.cancel(QStringLiteral("user"));

    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(copy.reason(), QStringLiteral("sheet_closed"));
    EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(CancelToken, ThrowIfCancelledCarriesTheReason) {
    CancelToken token;
    token.cancel(QStringLiteral("restart"));
    try {
        token.throwIfCancelled();
        FAIL() << "expected CancelledError";
    } catch (const CancelledError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("restart"));
        EXPECT_STREQ(e.what(), "cancelled: restart");
    }
}

TEST(CancelToken, NotifiesOnceWithTheReason) {
    CancelToken token;
    QObject context;
    std::vector<QString> heard;
    token.onCancelled(&context, [&](const QString& reason) { heard.push_back(reason); });
    // A null context ties the listener to no object, and it is still called. The two listeners
    // hear the cancel in the order they were added.
    token.onCancelled(nullptr, [&](const QString& reason) { heard.push_back(reason + QStringLiteral("!")); });

    token.cancel(QStringLiteral("user"));
    token.cancel(QStringLiteral("again"));

    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("user"), QStringLiteral("user!")}));
}

TEST(CancelToken, LateListenerHearsAtOnceAndDeadContextHearsNothing) {
    CancelToken token;
    int deadContextCalls = 0;
    {
        QObject gone;
        token.onCancelled(&gone, [&](const QString&) { ++deadContextCalls; });
    }
    token.cancel(QStringLiteral("disposed"));
    QString late;
    // The token is already cancelled here, so the listener runs inside onCancelled, before late is
    // checked below.
    token.onCancelled(nullptr, [&](const QString& reason) { late = reason; });
    EXPECT_EQ(deadContextCalls, 0);
    EXPECT_EQ(late, QStringLiteral("disposed"));
}

TEST(CancelToken, ListenerMayDropTheLastOtherCopy) {
    auto token = std::make_unique<CancelToken>();
    CancelToken canceller = *token;
    int calls = 0;
    // Resetting the token inside its own listener must not destroy the callback that is running:
    // calls is reached through its captures after the reset.
    token->onCancelled(nullptr, [&](const QString&) {
        token.reset();
        ++calls;
    });
    canceller.cancel(QStringLiteral("reset"));
    EXPECT_EQ(calls, 1);
}

TEST(Generation, OnlyTheLatestTicketIsCurrent) {
    Generation generation;
    const auto first = generation.next();
    EXPECT_TRUE(generation.isCurrent(first));
    const auto second = generation.next();
    EXPECT_FALSE(generation.isCurrent(first));
    EXPECT_TRUE(generation.isCurrent(second));
    EXPECT_EQ(generation.current(), second);
}

}  // namespace
}  // namespace idealoom::platform
