/*
 * Tests the two views a dialog shows around an AI run: the waiting row with its elapsed time,
 * hints and stop button, and the failure card with retry and diagnostics. The fixture hosts a view
 * in a window of a chosen width and counts the callbacks it makes. Time comes from a manual clock,
 * so a test advances it and reads the row at once instead of sleeping. Further tests check the
 * layouts on both sides of the 420 px break and follow thrown failures through friendlyAiError
 * onto the card.
 */
#include "ai/ui/ai_run_status.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/ui/ai_error_card.h"
#include "platform/async/clock_now.h"
#include "platform/async/clock_timer.h"
#include "platform/net/http_failure.h"
#include "platform/theme/color_scheme.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screenshot.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

using namespace std::chrono_literals;

// A window of a chosen width holding one view at the top, as a dialog embeds it.
class RunStatusTest : public ::testing::Test {
protected:
    // Takes a view without a parent and makes the window its owner. A second call destroys the
    // previous window and the view in it, so tests can host several views in turn but must not
    // keep pointers to earlier ones.
    template <typename View>
    View* host(View* view, int width = 560) {
        window_ = std::make_unique<QWidget>();
        window_->resize(width, 420);
        auto* column = new QVBoxLayout(window_.get());
        // Without this the layout could enforce its minimum size on the window, and the width
        // under test would no longer be the one asked for.
        column->setSizeConstraint(QLayout::SetNoConstraint);
        // With no margins the view starts at the window's left edge and is as wide as the window,
        // which the geometry checks below depend on.
        column->setContentsMargins(0, 0, 0, 0);
        view->setParent(window_.get());
        column->addWidget(view);
        column->addStretch(1);
        window_->show();
        testing::drainEvents();
        return view;
    }

    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window_->findChild<T*>(key);
    }
    // Measured relative to the window; a widget that doesn't exist counts as not shown.
    bool shown(const QString& key) const {
        QWidget* widget = find(key);
        return widget && widget->isVisibleTo(window_.get());
    }
    QString text(const QString& key) const { return find<QLabel>(key)->text(); }
    void click(const QString& key) {
        QTest::mouseClick(find<QPushButton>(key), Qt::LeftButton);
        testing::drainEvents();
    }
    // Draining afterwards lets the effects of a tick, such as a new label or a changed layout,
    // settle before the test reads them.
    void advance(std::chrono::milliseconds step) {
        clock_.advance(step);
        testing::drainEvents();
    }

    // The row has no owner until host takes it. Its callbacks count into the fixture, and with no
    // attempt numbers given it stands for a run without retry information.
    AiWaitingRow* waitingRow(QDateTime startedAt, std::optional<int> attempt = {}, std::optional<int> max = {}) {
        return new AiWaitingRow(
            std::move(startedAt), [this] { ++stops_; }, [this] { ++diagnostics_; },
            QStringLiteral("Generating reply from LLM…"), attempt, max);
    }

    // Declared before the window and therefore destroyed after it: a row cancels its pending timer
    // when it is deleted, and the clock must still exist then.
    platform::ManualClock clock_;
    std::unique_ptr<QWidget> window_;
    int stops_ = 0;
    int diagnostics_ = 0;
};

TEST(AiWaitingRowFormat, MinutesColonTwoDigitSeconds) {
    // Fractions are cut off, not rounded, so 59,999 ms is still 0:59. Minutes don't roll over into
    // hours: 4503 s is 75 minutes and 3 seconds, shown as 75:03.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0ms, "0:00"}, {5s, "0:05"}, {59'999ms, "0:59"}, {60s, "1:00"}, {90s, "1:30"}, {4503s, "75:03"}};
    for (const auto& [elapsed, expected] : cases)
        EXPECT_EQ(AiWaitingRow::formatElapsed(elapsed), expected) << elapsed.count();
}

TEST_F(RunStatusTest, SlowServerHintAppearsAtTheFirstTickFromTenSeconds) {
    host(waitingRow(platform::currentDateTime()));
    EXPECT_EQ(text("ai_waiting_label"), "Generating reply from LLM…");
    EXPECT_EQ(text("ai_waiting_elapsed"), "0:00");
    EXPECT_EQ(find<QPushButton>("ai_waiting_stop")->toolTip(), "Stop generating");

    // Nine seconds is just below the threshold; the next single second reaches 10 and brings up
    // both the hint and its diagnostics button.
    advance(9s);
    EXPECT_EQ(text("ai_waiting_elapsed"), "0:09");
    EXPECT_FALSE(shown("ai_waiting_slow_hint"));
    EXPECT_FALSE(shown("ai_waiting_diagnostics"));

    advance(1s);
    EXPECT_EQ(text("ai_waiting_elapsed"), "0:10");
    ASSERT_TRUE(shown("ai_waiting_slow_hint"));
    EXPECT_EQ(text("ai_waiting_slow_hint"), "Still nothing from the server.");
    click("ai_waiting_diagnostics");
    EXPECT_EQ(diagnostics_, 1);
    click("ai_waiting_stop");
    EXPECT_EQ(stops_, 1);
}

TEST_F(RunStatusTest, ElapsedIsMeasuredFromTheStartNotCountedFromShowing) {
    // With a start 90 s in the past the row opens at 1:30, and the hint is there at once, before
    // the clock has moved.
    host(waitingRow(platform::currentDateTime().addSecs(-90)));
    EXPECT_EQ(text("ai_waiting_elapsed"), "1:30");
    EXPECT_TRUE(shown("ai_waiting_slow_hint"));
    // A tick that comes late still shows the true time.
    advance(2500ms);
    // 90 s plus 2.5 s is 92.5 s, cut to 1:32. A row that added one second per tick could drift
    // from this.
    EXPECT_EQ(text("ai_waiting_elapsed"), "1:32");
}

TEST_F(RunStatusTest, TickerStopsWhenTheRowLeavesTheScreen) {
    AiWaitingRow* row = host(waitingRow(platform::currentDateTime()));
    EXPECT_TRUE(row->isTicking());
    // Exactly one timer is pending while the row is visible; hiding it must cancel that timer, not
    // merely ignore its ticks.
    EXPECT_EQ(clock_.pendingCount(), 1);
    row->hide();
    EXPECT_FALSE(row->isTicking());
    EXPECT_EQ(clock_.pendingCount(), 0);
    row->show();
    EXPECT_TRUE(row->isTicking());
    // Deleting the row directly is fine for the window: a child removes itself from its parent, so
    // it isn't deleted twice.
    delete row;
    EXPECT_EQ(clock_.pendingCount(), 0);
    advance(20s);  // nothing left to fire
}

// Attempt and maximum are optional, as in the row's constructor, and the last field is the line
// expected right after showing.
struct AttemptCase {
    const char* name;
    std::optional<int> attempt;
    std::optional<int> max;
    const char* line;  // empty: no attempt line
};

class WaitingRowAttemptTest : public RunStatusTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(WaitingRowAttemptTest, AttemptLineOnlyWhileRetrying) {
    AiWaitingRow* row = host(waitingRow(platform::currentDateTime(), GetParam().attempt, GetParam().max));
    const QString line = GetParam().line;
    EXPECT_EQ(shown("ai_waiting_attempt"), !line.isEmpty());
    if (!line.isEmpty()) {
        EXPECT_EQ(text("ai_waiting_attempt"), line);
    }
    // A later attempt updates the row in place.
    row->setAttempt(3, 3);
    // This holds in the "none" case too: a row built without attempt numbers can still be given
    // them later and then shows the line.
    EXPECT_EQ(text("ai_waiting_attempt"), "Reply was not usable — retrying (attempt 3 of 3)…");
}

// Attempt 1 of 3 has no line, because nothing has been retried yet; the line starts with attempt
// 2.
INSTANTIATE_TEST_SUITE_P(Cases, WaitingRowAttemptTest,
                         ::testing::Values(AttemptCase{"none", std::nullopt, std::nullopt, ""},
                                           AttemptCase{"first", 1, 3, ""},
                                           AttemptCase{"second", 2, 3,
                                                       "Reply was not usable — retrying (attempt 2 of 3)…"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(RunStatusTest, WaitingRowMovesTimeAndStopToASecondLineWhenNarrow) {
    // The two widths sit on either side of the break: 420 still fits on one line, 419 is the first
    // to wrap.
    for (const int width : {420, 419}) {
        host(waitingRow(platform::currentDateTime()), width);
        const int labelY = find("ai_waiting_label")->geometry().center().y();
        const QRect elapsed = find("ai_waiting_elapsed")->geometry();
        const QRect stop = find("ai_waiting_stop")->geometry();
        if (width >= 420) {
            // Label and time may differ in height, so their centres are allowed to be up to 3 px
            // apart.
            EXPECT_NEAR(elapsed.center().y(), labelY, 3) << width;
            EXPECT_LT(find("ai_waiting_label")->geometry().right(), elapsed.left());
        } else {
            EXPECT_GT(elapsed.top(), labelY) << width;
            EXPECT_LT(elapsed.right(), stop.left());
        }
        // QRect::right() is left plus width minus 1, so a button flush with the edge of a 420 px
        // window ends at 419. Stop keeps to the right edge in both layouts.
        EXPECT_NEAR(stop.right(), width - 1, 1) << width;
    }
}

TEST_F(RunStatusTest, FailureCardWithoutRetryOffersOnlyDiagnostics) {
    QWidget* context = nullptr;
    // The opener is set on the class and not on one card, and its lambda refers to a local
    // variable. It therefore has to be cleared before the test returns, or a later click would
    // write to a dead variable.
    AiFailureCard::setDiagnosticsOpener([&](QWidget* c) { context = c; });
    auto* card = host(new AiFailureCard(QStringLiteral("Stopped.")));
    EXPECT_FALSE(shown("ai_failure_retry"));
    EXPECT_FALSE(shown("ai_failure_details_toggle"));
    EXPECT_EQ(find<QPushButton>("ai_failure_diagnostics")->text(), "Run diagnostics");
    click("ai_failure_diagnostics");
    // The card passes itself as the context, not the button that was clicked.
    EXPECT_EQ(context, card);
    AiFailureCard::setDiagnosticsOpener({});
}

TEST_F(RunStatusTest, FailureCardStacksItsButtonsWhenNarrow) {
    int retries = 0;
    // Same break as the waiting row: side by side at 420, stacked at 419.
    for (const int width : {420, 419}) {
        host(new AiFailureCard(QStringLiteral("Connection timed out — check your network and AI settings."),
                               QStringLiteral("Receive timeout: no data for 300 s"), [&] { ++retries; }),
             width);
        const QRect retry = find("ai_failure_retry")->geometry();
        const QRect diagnostics = find("ai_failure_diagnostics")->geometry();
        if (width >= 420) {
            EXPECT_EQ(retry.center().y(), diagnostics.center().y());
            EXPECT_LT(retry.right(), diagnostics.left());
            // Side by side, the buttons end 8 px before the card's edge: at 420 the last pixel is
            // 420 - 1 - 8 = 411. Stacked, they take the full width without that inset.
            EXPECT_EQ(diagnostics.right(), width - 1 - 8);
        } else {
            EXPECT_LT(retry.bottom(), diagnostics.top());
            EXPECT_EQ(retry.width(), width);
            EXPECT_EQ(diagnostics.width(), width);
        }
        click("ai_failure_retry");
    }
    // One click in each layout, so the retry callback works whether the buttons are side by side
    // or stacked.
    EXPECT_EQ(retries, 2);
}

// Every kind of failure a dialog can meet reaches the card as friendlyAiError words it, with its
// details behind "Show details" whenever they say more than the message.
struct FailureKindCase {
    const char* name;
    // Throws the failure under test. A function is stored rather than an exception object, because
    // the cases have unrelated types.
    std::function<void()> raise;
};

class FailureKindTest : public RunStatusTest, public ::testing::WithParamInterface<FailureKindCase> {};

TEST_P(FailureKindTest, ReachesTheCardWithDetailsRetryAndDiagnostics) {
    // Holds the exception beyond the catch block. It stays null if raise returns without throwing,
    // which the assertion below turns into a failure.
    std::exception_ptr failure;
    try {
        GetParam().raise();
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    // The expected texts are computed here and compared with the card, so new wording in
    // friendlyAiError needs no change in this test.
    const AiErrorText words = friendlyAiError(failure, QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("ollama"));
    ASSERT_FALSE(words.message.isEmpty());
    int retries = 0;
    host(new AiFailureCard(words.message, words.details, [&] { ++retries; }));
    EXPECT_EQ(text("ai_error_message"), words.message);
    // The same rule the card applies: details are offered when they are neither empty nor equal to
    // the message.
    const bool offersDetails = !words.details.isEmpty() && words.details != words.message;
    // An assertion, because the steps below click the toggle and would dereference null if it were
    // missing.
    ASSERT_EQ(shown("ai_failure_details_toggle"), offersDetails);
    if (offersDetails) {
        EXPECT_EQ(find<QPushButton>("ai_failure_details_toggle")->text(), "Show details");
        click("ai_failure_details_toggle");
        EXPECT_TRUE(shown("ai_error_details"));
    }
    click("ai_failure_retry");
    EXPECT_EQ(retries, 1);
    // Presence is all that is checked; this test installs no opener to receive a click.
    EXPECT_TRUE(shown("ai_failure_diagnostics"));
}

// Builds a response with a status code and a body, leaving the other fields at their defaults, for
// failures that carry the server's reply.
platform::HttpResponse status(int code, const char* body = "") {
    platform::HttpResponse response;
    response.statusCode = code;
    response.body = body;
    return response;
}

// Covers the AI exceptions, HTTP failures with and without a response, and a plain
// std::runtime_error, which must also end up with a message that isn't empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureKindTest,
    ::testing::Values(
        FailureKindCase{"preflight", [] { throw AiPreflightException(QStringLiteral("Model qwen2.5:7b is not on the server.")); }},
        FailureKindCase{"streamError", [] { throw AiStreamErrorException(QStringLiteral("model crashed")); }},
        FailureKindCase{"promptTooLarge", [] { throw AiPromptTooLargeException(9000, 8192); }},
        FailureKindCase{"generationTimeout", [] { throw AiGenerationTimeoutException(300s, false); }},
        FailureKindCase{"emptyReply", [] { throw AiEmptyReplyException(true); }},
        FailureKindCase{"cleartextBlocked", [] { throw CleartextBlockedException(QStringLiteral("http://example.com")); }},
        FailureKindCase{"unusableReply", [] { throw AiUnusableReplyException(3, 95s, 412); }},
        FailureKindCase{"http401",
                        [] {
                            throw platform::HttpFailure(platform::HttpFailureKind::badResponse, "HTTP 401 Unauthorized",
                                                        status(401, "{\"error\":\"invalid key\"}"));
                        }},
        FailureKindCase{"connectionTimeout",
                        [] {
                            throw platform::HttpFailure(platform::HttpFailureKind::connectionTimeout,
                                                        "no connection within 5 s");
                        }},
        FailureKindCase{"cancelled",
                        [] { throw platform::HttpFailure(platform::HttpFailureKind::cancelled, "user"); }},
        FailureKindCase{"other", [] { throw std::runtime_error("disk I/O error"); }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(RunStatusTest, ScreenshotsInLightAndDark) {
    testing::ProgramTheme theme;
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        const QString mode = dark ? "dark" : "light";

        // Starting 75 s ago on attempt 2 of 3 puts everything into one picture: 1:15 elapsed, the
        // slow-server hint and the retry line.
        host(waitingRow(platform::currentDateTime().addSecs(-75), 2, 3), 520);
        ASSERT_TRUE(shown("ai_waiting_slow_hint"));
        ASSERT_TRUE(shown("ai_waiting_attempt"));
        EXPECT_EQ(text("ai_waiting_elapsed"), "1:15");
        testing::saveScreenshot(window_.get(), "ai_waiting_row_" + mode);

        auto* card = host(new AiFailureCard(QStringLiteral("Authentication failed (401) — check your API key in Settings."),
                                            QStringLiteral("{\"error\":\"invalid key\"}\n\nBad response: HTTP 401"),
                                            [] {}),
                          520);
        click("ai_failure_details_toggle");
        ASSERT_TRUE(shown("ai_error_details"));
        testing::drainEvents();
        // Grabs the window and not the card. The failure card sits at the window's origin, so the
        // error card's position inside it can be used directly as a point in the image.
        const QImage shot = window_->grab().toImage();
        testing::saveScreenshot(window_.get(), "ai_failure_card_" + mode);
        // The message box is painted in the theme's error container colour.
        const QPoint inside = card->errorCard()->geometry().topLeft() + QPoint(6, card->errorCard()->height() / 2);
        // name() gives the colour as #rrggbb without alpha, which also makes a mismatch readable
        // in the test output.
        EXPECT_EQ(shot.pixelColor(inside).name(), chromeScheme(card).errorContainer.name()) << mode.toStdString();
        EXPECT_EQ(card->errorCard()->width(), 520);
    }
}

}  // namespace
}  // namespace idealoom
