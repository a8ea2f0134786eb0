/*
 * Covers the notice a user sees while a model is loaded, unloaded or run on the CPU. Activities
 * begin and end by ticket on a notifier, which exposes the newest one still running, and an
 * overlay on the window turns that into a banner. Once shutdown has begun the overlay shows a card
 * instead, and a running activity supplies the card's text.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <stdexcept>

#include "features/ai_chat/session/model_activity.h"
#include "features/ai_chat/session/model_activity_overlay.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// The start is set back from the current time, so elapsed texts can be checked without waiting.
ModelActivity activity(ModelActivityKind kind, const QString& model, int secondsAgo = 0) {
    return {kind, model, QDateTime::currentDateTime().addSecs(-secondsAgo)};
}

std::optional<QString> shownModel(const ModelActivityNotifier& notifier) {
    if (!notifier.value())
        return std::nullopt;
    return notifier.value()->modelName;
}

TEST(ModelActivityNotifier, ShowsTheNewestRunningActivity) {
    ModelActivityNotifier n;
    const int a = n.begin(activity(ModelActivityKind::loading, "A"));
    const int b = n.begin(activity(ModelActivityKind::unloading, "B"));
    EXPECT_EQ(shownModel(n), "B");
    n.end(b);
    EXPECT_EQ(shownModel(n), "A");
    n.end(b);  // a second end changes nothing
    // 42 was not handed out as a ticket and is ignored just the same.
    n.end(42);
    EXPECT_EQ(shownModel(n), "A");
    n.end(a);
    EXPECT_EQ(shownModel(n), std::nullopt);

    const int c = n.begin(activity(ModelActivityKind::loading, "C"));
    n.begin(activity(ModelActivityKind::loading, "D"));
    // Ending the older of two leaves the newer one shown, so activities need not end in the
    // reverse of their starting order.
    n.end(c);
    EXPECT_EQ(shownModel(n), "D");
}

TEST(ModelActivityNotifier, TrackEndsTheActivityAlsoWhenTheActionFails) {
    ModelActivityNotifier n;
    auto failing = []() -> QCoro::Task<int> {
        throw std::runtime_error("unload refused");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call to failing() itself, before track() was entered.
        co_return 0;
    };
    const auto outcome = testing::waitForOutcome(n.track(ModelActivityKind::unloading, failing(), "qwen"));
    EXPECT_EQ(outcome.error, "unload refused");
    // The exception reaches the caller, yet the activity must be gone by then, or its banner would
    // stay up.
    EXPECT_FALSE(n.value().has_value());

    auto working = []() -> QCoro::Task<int> { co_return 7; };
    EXPECT_EQ(testing::waitForOutcome(n.track(ModelActivityKind::loading, working(), "qwen")).value, 7);
    EXPECT_FALSE(n.value().has_value());
}

TEST(ModelActivity, TitlesAndElapsedTexts) {
    EXPECT_EQ(activity(ModelActivityKind::loading, "m").title(), "Loading m into memory…");
    EXPECT_EQ(activity(ModelActivityKind::unloading, "m").title(), "Unloading m from memory…");
    EXPECT_EQ(activity(ModelActivityKind::offloaded, "m").title(), "Answering with m on the CPU…");
    EXPECT_EQ(ModelActivityOverlay::elapsedText(5), "0:05");
    EXPECT_EQ(ModelActivityOverlay::elapsedText(90), "1:30");
    // Minutes are not carried over into hours, so 4503 seconds read as 75:03.
    EXPECT_EQ(ModelActivityOverlay::elapsedText(75 * 60 + 3), "75:03");
}

class ModelActivityOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverlayHost::setAnimationsEnabled(false);
        window_.resize(900, 600);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(new QLabel("A page"));
        host_ = platform::OverlayHost::install(&window_);
        window_.show();
    }
    QLabel* label(const char* name) const { return window_.findChild<QLabel*>(name); }
    QWidget* widget(const char* name) const { return window_.findChild<QWidget*>(name); }

    // The overlay is a local of the test and so is destroyed before these members, which it is
    // built on.
    QWidget window_;
    platform::OverlayHost* host_ = nullptr;
    ModelActivityNotifier activity_;
    AppShutdownNotifier shutdown_;
};

TEST_F(ModelActivityOverlayTest, BannerWhileActiveThenShutdownCardInstead) {
    ModelActivityOverlay overlay(host_, activity_, shutdown_);
    EXPECT_EQ(widget("model_activity_banner"), nullptr);

    const int ticket = activity_.begin(activity(ModelActivityKind::loading, "qwen2.5:7b", 65));
    testing::drainEvents();
    ASSERT_NE(widget("model_activity_banner"), nullptr);
    EXPECT_EQ(label("activity_elapsed")->text(), "1:05");
    testing::saveScreenshot(&window_, "model_activity_banner");

    activity_.end(ticket);
    testing::drainEvents();
    EXPECT_EQ(widget("model_activity_banner"), nullptr);

    // With no activity running, the card has only its general text and no elapsed time.
    shutdown_.begin();
    testing::drainEvents();
    ASSERT_NE(label("shutdown_title"), nullptr);
    EXPECT_EQ(label("shutdown_title")->text(), "Closing…");
    EXPECT_EQ(label("shutdown_explanation")->text(), "Finishing up. The window closes as soon as this is done.");
    EXPECT_EQ(label("activity_elapsed"), nullptr);

    // An activity begun after shutdown goes into the card, where it sets the title and the elapsed
    // time, while the banner stays away.
    activity_.begin(activity(ModelActivityKind::unloading, "llama3.1:8b", 3));
    testing::drainEvents();
    EXPECT_EQ(widget("model_activity_banner"), nullptr);
    EXPECT_EQ(label("shutdown_title")->text(), "Unloading llama3.1:8b from memory…");
    EXPECT_TRUE(label("shutdown_explanation")->text().startsWith("Freeing the memory it holds."));
    ASSERT_NE(label("activity_elapsed"), nullptr);
    EXPECT_EQ(label("activity_elapsed")->text(), "0:03");
    EXPECT_NE(widget("floating_barrier"), nullptr);
    testing::saveScreenshot(&window_, "model_activity_shutdown_card");
}

}  // namespace
}  // namespace idealoom
