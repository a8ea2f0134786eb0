/*
 * Tests the card that shows an error message with optional details behind a toggle. The fixture
 * puts a fresh card into a window of a given size, and the tests then look its parts up by object
 * name, click the toggle and read texts, visibility and geometry. They cover when details are
 * offered, how the open state survives new texts, and how the height of the details box follows
 * the window. Events are drained after a change, so that layout has settled before anything is
 * measured.
 */
#include "ai/ui/ai_error_card.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// Handed to the card as the name of its toggle and used again to find that button, so both sides
// must use the same value.
const QString kToggleKey = QStringLiteral("failure_details_toggle");

// Numbered lines joined without a trailing newline, so the text has exactly the given number of
// lines for counts above zero.
QString longDetails(int lines) {
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << QStringLiteral("Bad response: HTTP 500, line %1 of the server's reply").arg(i);
    return text.join('\n');
}

// A window of a chosen size holding one card at the top, as the failure card embeds it.
class AiErrorCardTest : public ::testing::Test {
protected:
    // May be called again within a test: the new window replaces the old one, which is destroyed
    // together with its card. Pointers taken from an earlier call are then dangling. The returned
    // card belongs to the window and must not be deleted by the caller.
    AiErrorCard* show(const QString& message, const QString& details, QSize windowSize = {520, 500}) {
        window_ = std::make_unique<QWidget>();
        window_->resize(windowSize);
        auto* column = new QVBoxLayout(window_.get());
        // The window keeps the size the test gives it, whatever the card asks for.
        column->setSizeConstraint(QLayout::SetNoConstraint);
        card_ = new AiErrorCard(message, details, kToggleKey, window_.get());
        column->addWidget(card_);
        column->addStretch(1);
        window_->show();
        testing::drainEvents();
        return card_;
    }

    // Searches the whole widget tree by object name and type; null when nothing matches, so
    // callers that dereference the result need the widget to exist.
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window_->findChild<T*>(key);
    }
    // True when neither the widget nor a parent below the window is hidden. A missing widget
    // counts as not shown, so a false result doesn't tell hidden from absent.
    bool shown(const QString& key) const {
        QWidget* widget = find(key);
        return widget && widget->isVisibleTo(window_.get());
    }
    // Needs a card that offers details, since the click goes to the button that was found without
    // a null check.
    void pressToggle() {
        QTest::mouseClick(find<QPushButton>(kToggleKey), Qt::LeftButton);
        testing::drainEvents();
    }

    std::unique_ptr<QWidget> window_;
    // Not owning; the window deletes the card as its child.
    AiErrorCard* card_ = nullptr;
};

TEST_F(AiErrorCardTest, DetailsMaxHeightFollowsTheWindowWithinLimits) {
    // The limit is 30 % of the window height, held between 96 and 220. A height of 200 gives 60,
    // raised to 96; 320 gives exactly 96; 500 gives 150; 1000 gives 300, cut to 220.
    EXPECT_EQ(AiErrorCard::detailsMaxHeight({800, 200}), 96);
    EXPECT_EQ(AiErrorCard::detailsMaxHeight({800, 320}), 96);
    EXPECT_EQ(AiErrorCard::detailsMaxHeight({800, 500}), 150);
    EXPECT_EQ(AiErrorCard::detailsMaxHeight({800, 700}), 210);
    EXPECT_EQ(AiErrorCard::detailsMaxHeight({800, 1000}), 220);
}

// One message and details pair, with whether the toggle is expected for it.
struct ToggleCase {
    const char* name;
    const char* message;
    const char* details;
    bool offered;
};

class AiErrorCardToggleTest : public AiErrorCardTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(AiErrorCardToggleTest, OffersDetailsOnlyWhenTheySayMore) {
    show(GetParam().message, GetParam().details);
    EXPECT_EQ(find<QLabel>("ai_error_message")->text(), GetParam().message);
    EXPECT_TRUE(shown("ai_error_icon"));
    EXPECT_EQ(shown(kToggleKey), GetParam().offered);
    // The box starts closed even in the case where the toggle is offered.
    EXPECT_FALSE(shown("ai_error_details"));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AiErrorCardToggleTest,
    ::testing::Values(ToggleCase{"emptyDetails", "Stopped.", "", false},
                      ToggleCase{"detailsEqualToMessage", "boom happened", "boom happened", false},
                      ToggleCase{"detailsThatSayMore", "Authentication failed (401) — check your API key in Settings.",
                                 "{\"error\":\"invalid key\"}\n\nstatus 401", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AiErrorCardTest, ToggleShowsAndHidesTheSelectableDetails) {
    show("The model returned an empty reply.", "The model closed the stream without producing any text.");
    // Kept across both clicks, so that the last check can tell the same button with a new label
    // from a second button under the same name.
    auto* toggle = find<QPushButton>(kToggleKey);
    EXPECT_EQ(toggle->text(), "Show details");
    pressToggle();
    EXPECT_TRUE(card_->showDetails());
    EXPECT_EQ(toggle->text(), "Hide details");
    ASSERT_TRUE(shown("ai_error_details"));
    auto* details = find<QTextEdit>("ai_error_details");
    EXPECT_EQ(details->toPlainText(), "The model closed the stream without producing any text.");
    EXPECT_TRUE(details->isReadOnly());
    EXPECT_TRUE(details->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(details->font().pixelSize(), 11);
    // QFontInfo describes the font actually in use, not the one requested, so this fails if the
    // platform falls back to a proportional font.
    EXPECT_TRUE(QFontInfo(details->font()).fixedPitch());
    // As wide as the card, inside its margins.
    EXPECT_GE(details->width(), card_->width() - 2 * 12 - 1);

    pressToggle();
    EXPECT_FALSE(card_->showDetails());
    EXPECT_EQ(toggle->text(), "Show details");
    EXPECT_FALSE(shown("ai_error_details"));
    EXPECT_EQ(find<QPushButton>(kToggleKey), toggle);  // the key stays on the one button
}

TEST_F(AiErrorCardTest, NewTextsKeepTheOpenDetails) {
    show("first", "first details");
    pressToggle();
    // setContent replaces the texts in the existing card; the details were opened before and must
    // stay open without another click.
    card_->setContent("second", "second details");
    testing::drainEvents();
    EXPECT_TRUE(card_->showDetails());
    EXPECT_EQ(find<QLabel>("ai_error_message")->text(), "second");
    EXPECT_EQ(find<QTextEdit>("ai_error_details")->toPlainText(), "second details");
    // Details that now say no more than the message take the toggle and the box away.
    card_->setContent("same", "same");
    testing::drainEvents();
    EXPECT_FALSE(shown(kToggleKey));
    EXPECT_FALSE(shown("ai_error_details"));
}

// The limit is the expected height in pixels of the opened details box for that window height.
struct HeightCase {
    const char* name;
    int windowHeight;
    int limit;
};

class AiErrorCardHeightTest : public AiErrorCardTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(AiErrorCardHeightTest, LongDetailsScrollInsideTheLimit) {
    // Sixty lines at a font size of 11 px need at least about 660 px, far above the largest limit
    // of 220, so the box must scroll in each case.
    show("API error 500 — boom", longDetails(60), {520, GetParam().windowHeight});
    pressToggle();
    auto* details = find<QTextEdit>("ai_error_details");
    EXPECT_EQ(details->height(), GetParam().limit);
    EXPECT_TRUE(details->verticalScrollBar()->isVisible());
    // A maximum above zero means there is text beyond the visible part, not just a bar on display.
    EXPECT_GT(details->verticalScrollBar()->maximum(), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, AiErrorCardHeightTest,
                         ::testing::Values(HeightCase{"short", 200, 96}, HeightCase{"medium", 500, 150},
                                           HeightCase{"tall", 1000, 220}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AiErrorCardTest, ShortDetailsTakeOnlyTheirHeightAndFollowAResizedWindow) {
    show("Stopped early.", "one line", {520, 1000});
    pressToggle();
    auto* details = find<QTextEdit>("ai_error_details");
    // The 96 px floor applies to the limit, not to the box: one line stays lower than that
    // although this window allows 220.
    EXPECT_LT(details->height(), 96);
    EXPECT_FALSE(details->verticalScrollBar()->isVisible());

    // The box is open while its text grows, and the pointer taken above must stay valid: the card
    // reuses the same text widget.
    card_->setContent("Stopped early.", longDetails(60));
    testing::drainEvents();
    EXPECT_EQ(details->height(), 220);
    // No new content is set here, so the drop from 220 to 150 has to come from the card noticing
    // that its window was resized.
    window_->resize(520, 500);
    testing::drainEvents();
    EXPECT_EQ(details->height(), 150);
}

TEST_F(AiErrorCardTest, ScreenshotsLightAndDark) {
    testing::ProgramTheme theme;
    for (const bool dark : {false, true}) {
        // The theme is switched before the card is built, and each pass gets a new window.
        theme.setMode(dark);
        show("The request to http://localhost:11434/v1 failed before any reply arrived. Check the base URL and "
             "model in Settings, then run diagnostics.",
             longDetails(12), {520, 500});
        pressToggle();
        testing::saveScreenshot(window_.get(), dark ? "ai_error_card_dark" : "ai_error_card_light");

        const platform::ColorScheme& scheme = chromeScheme(card_);
        EXPECT_EQ(scheme.brightness, dark ? platform::Brightness::dark : platform::Brightness::light);
        const QImage image = card_->grab().toImage();
        // The card's box is the theme's error container, a little inside its rounded corner.
        EXPECT_EQ(image.pixelColor(image.width() - 6, image.height() / 2 + 10).rgb(), scheme.errorContainer.rgb());
        // Twelve lines are enough to reach the limit of a 500 px window, so the picture shows the
        // box at its full 150 px.
        EXPECT_TRUE(shown("ai_error_details"));
        EXPECT_EQ(find<QTextEdit>("ai_error_details")->height(), 150);
    }
}

}  // namespace
}  // namespace idealoom
