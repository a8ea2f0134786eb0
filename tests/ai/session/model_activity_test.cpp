/*
 * Checks how running model activities are kept and how ModelActivityOverlay shows them, as a
 * banner during normal work and inside a card once shutdown has begun. The notifier tests use its
 * value alone. The widget tests begin or end an activity, drain the event loop so that the overlay
 * can react, and then look up its widgets by object name in a real window. The banner tests also
 * collect the accessibility events the overlay sends, through an observer that writes to a list
 * shared by the whole process, so it is emptied around each of them.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <map>
#include <stdexcept>

#include "ai/session/model_activity.h"
#include "ai/ui/model_activity_overlay.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// Backdating the start gives an elapsed time without waiting: 65 seconds ago must show as "1:05"
// straight away.
ModelActivity activity(ModelActivityKind kind, const QString& model, int secondsAgo = 0) {
    return {kind, model, QDateTime::currentDateTime().addSecs(-secondsAgo)};
}

// Keeps "nothing is running" (nullopt) apart from an activity with an empty model name.
std::optional<QString> shownModel(const ModelActivityNotifier& notifier) {
    if (!notifier.value())
        return std::nullopt;
    return notifier.value()->modelName;
}

// Activities end by ticket and in any order. Ending B uncovers A, which still runs; ending C,
// which is not the newest, leaves D on show. Tickets that are unknown or already ended are
// ignored.
TEST(ModelActivityNotifier, ShowsTheNewestRunningActivity) {
    ModelActivityNotifier n;
    const int a = n.begin(activity(ModelActivityKind::loading, "A"));
    const int b = n.begin(activity(ModelActivityKind::unloading, "B"));
    EXPECT_EQ(shownModel(n), "B");
    n.end(b);
    EXPECT_EQ(shownModel(n), "A");
    n.end(b);  // a second end changes nothing
    n.end(42);
    EXPECT_EQ(shownModel(n), "A");
    n.end(a);
    EXPECT_EQ(shownModel(n), std::nullopt);

    const int c = n.begin(activity(ModelActivityKind::loading, "C"));
    n.begin(activity(ModelActivityKind::loading, "D"));
    n.end(c);
    EXPECT_EQ(shownModel(n), "D");
}

TEST(ModelActivityNotifier, TrackEndsTheActivityAlsoWhenTheActionFails) {
    ModelActivityNotifier n;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore kept in the task and comes out when the task is awaited, not at the
    // call.
    auto failing = []() -> QCoro::Task<int> {
        throw std::runtime_error("unload refused");
        co_return 0;
    };
    const auto outcome = testing::waitForOutcome(n.track(ModelActivityKind::unloading, failing(), "qwen"));
    EXPECT_EQ(outcome.error, "unload refused");
    // An activity left running after a failure would keep the banner on screen for good.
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
    // Minutes do not roll over into hours: 75 * 60 + 3 = 4503 seconds reads "75:03".
    EXPECT_EQ(ModelActivityOverlay::elapsedText(75 * 60 + 3), "75:03");
}

class ModelActivityOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A static switch, so it applies to the whole process and not just to this window.
        platform::OverlayHost::setAnimationsEnabled(false);
        window_.resize(900, 600);
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(new QLabel("A page"));
        host_ = platform::OverlayHost::install(&window_);
        window_.show();
    }
    // findChild searches all levels and gives nullptr if nothing has both the name and the type,
    // so the tests use it for absence as well.
    QLabel* label(const char* name) const { return window_.findChild<QLabel*>(name); }
    QWidget* widget(const char* name) const { return window_.findChild<QWidget*>(name); }

    // The tests create the overlay as a local, so it is gone before the window and the notifiers
    // it was given.
    QWidget window_;
    platform::OverlayHost* host_ = nullptr;
    ModelActivityNotifier activity_;
    AppShutdownNotifier shutdown_;
};

// Goes through the states in order: idle, banner, idle, card without an activity, card with one.
// Once shutdown has begun, a new activity must change the card's title and add an elapsed time
// instead of bringing the banner back.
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

    shutdown_.begin();
    testing::drainEvents();
    ASSERT_NE(label("shutdown_title"), nullptr);
    EXPECT_EQ(label("shutdown_title")->text(), "Closing…");
    EXPECT_EQ(label("shutdown_explanation")->text(), "Finishing up. The window closes as soon as this is done.");
    EXPECT_EQ(label("activity_elapsed"), nullptr);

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

// Cantarell (the GNOME interface font, installed by the set-up) draws proportional digits: a
// "1" narrower than a "0". The elapsed time must keep its width as it counts.
TEST_F(ModelActivityOverlayTest, TheElapsedTimeKeepsItsWidthAsItCounts) {
    QFont proportional(QStringLiteral("Cantarell"), 12);
    // Qt quietly substitutes another font when the family is missing; QFontInfo tells which one is
    // really used.
    ASSERT_EQ(QFontInfo(proportional).family(), QStringLiteral("Cantarell"))
        << "scripts/setup.sh installs it";
    // With digits of equal width the test would pass whatever the label did.
    ASSERT_NE(QFontMetricsF(proportional).horizontalAdvance(u'1'),
              QFontMetricsF(proportional).horizontalAdvance(u'0'));
    window_.setFont(proportional);
    ModelActivityOverlay overlay(host_, activity_, shutdown_);
    std::map<QString, int> widths;
    // Gives "0:40", "0:11" and "0:48": the same number of characters, but with different digits,
    // and two narrow ones in the second.
    for (const int secondsAgo : {40, 11, 48}) {
        const int ticket = activity_.begin(activity(ModelActivityKind::loading, "qwen2.5:7b", secondsAgo));
        testing::drainEvents();
        ASSERT_NE(label("activity_elapsed"), nullptr);
        widths[label("activity_elapsed")->text()] = label("activity_elapsed")->sizeHint().width();
        activity_.end(ticket);
        testing::drainEvents();
    }
    // Three entries prove that three different texts were measured; equal texts would have shared
    // one.
    ASSERT_EQ(widths.size(), 3u);
    for (const auto& [text, width] : widths) EXPECT_EQ(width, widths.begin()->second) << text.toStdString();
}

// What assistive technology was told: the announcements, with the text of what announced them.
struct Announcement {
    // Kept only for comparing identity, since the widget may be gone by the time the list is read.
    QObject* object;
    QString text;
};
// Global because the observer is a free function and has no object to store into.
std::vector<Announcement> announced;

void recordAnnouncement(QAccessibleEvent* event) {
    if (event->type() != QAccessible::Alert)
        return;
    QAccessibleInterface* face = event->accessibleInterface();
    // The text is read during the event, because the same banner later shows another one. Without
    // an interface the text stays empty and the expectation below fails.
    announced.push_back({event->object(), face ? face->text(QAccessible::Name) : QString()});
    EXPECT_TRUE(face && face->role() == QAccessible::AlertMessage) << "announced by an alert message";
}

class ModelActivityBannerTest : public ModelActivityOverlayTest {
protected:
    void SetUp() override {
        ModelActivityOverlayTest::SetUp();
        announced.clear();
        // Installed after the list is emptied, so the first entry belongs to the test.
        ModelActivityOverlay::setAnnouncementObserver(recordAnnouncement);
    }
    void TearDown() override {
        // Removed first, so that nothing is added to the list after it is emptied.
        ModelActivityOverlay::setAnnouncementObserver(nullptr);
        announced.clear();
    }
    // Runs the size animation to `ms` with the clock held still, and lets the banner be placed.
    QSize sizeAt(QVariantAnimation* animation, int ms) {
        // Pausing keeps real time from moving the value on, so the size depends on `ms` alone.
        animation->pause();
        animation->setCurrentTime(ms);
        testing::drainEvents();
        return widget("model_activity_banner")->size();
    }
};

TEST_F(ModelActivityBannerTest, AnotherActivityMovesTheBannersSizeOver200msAndIsAnnounced) {
    ModelActivityOverlay overlay(host_, activity_, shutdown_);
    const int first = activity_.begin(activity(ModelActivityKind::loading, "a"));
    testing::drainEvents();
    QWidget* banner = widget("model_activity_banner");
    ASSERT_NE(banner, nullptr);
    const QSize small = banner->size();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].object, banner);
    EXPECT_EQ(announced[0].text, "Loading a into memory…");

    const int second = activity_.begin(activity(ModelActivityKind::unloading, "qwen2.5-coder:14b-instruct"));
    testing::drainEvents();
    EXPECT_EQ(widget("model_activity_banner"), banner) << "the same banner changes its size";
    auto* resizing = banner->findChild<QVariantAnimation*>("banner-size-animation");
    ASSERT_NE(resizing, nullptr);
    EXPECT_EQ(resizing->duration(), 200);
    EXPECT_EQ(resizing->startValue().toSize(), small);
    const QSize wide = resizing->endValue().toSize();
    EXPECT_GT(wide.width(), small.width());
    EXPECT_EQ(wide, banner->layout()->sizeHint());
    // Only required to lie strictly between both widths, so the test does not fix the easing
    // curve.
    const QSize halfway = sizeAt(resizing, 100);
    EXPECT_GT(halfway.width(), small.width());
    EXPECT_LT(halfway.width(), wide.width());
    testing::saveScreenshot(&window_, "model_activity_banner_resizing");
    EXPECT_EQ(sizeAt(resizing, 200), wide);
    // One pixel of tolerance, because centres are rounded to whole pixels.
    EXPECT_NEAR(banner->geometry().center().x(), window_.rect().center().x(), 1) << "still centred";
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].text, "Unloading qwen2.5-coder:14b-instruct from memory…");
    testing::saveScreenshot(&window_, "model_activity_banner_wide");

    // Back to the first activity: the banner shrinks again.
    activity_.end(second);
    testing::drainEvents();
    // The animation object is used again with a new target; the first activity's text gives the
    // first size back.
    EXPECT_EQ(resizing->endValue().toSize(), small);
    EXPECT_EQ(sizeAt(resizing, 200), small);
    ASSERT_EQ(announced.size(), 3u);
    activity_.end(first);
    testing::drainEvents();
    EXPECT_EQ(widget("model_activity_banner"), nullptr);
}

// Title and explanation must arrive as one announcement joined by a space, so that a screen reader
// says both.
TEST_F(ModelActivityBannerTest, TheClosingCardIsAnnouncedWithItsExplanation) {
    ModelActivityOverlay overlay(host_, activity_, shutdown_);
    shutdown_.begin();
    testing::drainEvents();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].object, widget("shutdown_card"));
    EXPECT_EQ(announced[0].text, "Closing… Finishing up. The window closes as soon as this is done.");
}

}  // namespace
}  // namespace idealoom
