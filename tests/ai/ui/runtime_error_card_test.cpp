/*
 * Checks a card that turns a raw runtime error into one readable sentence and keeps the raw text
 * behind a toggle button. The fixture builds a fresh window around the card, and the tests reach
 * its inner widgets by object name, so those names are part of what is tested. Plain tests cover
 * wording, toggling and new inputs. A parameterised suite runs the same fixture in light and dark
 * and compares rendered pixels with the colour scheme.
 */
#include "ai/ui/runtime_error_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "platform/theme/color_scheme.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

const QString kRuntimeUrl = QStringLiteral("http://localhost:11434");
const QString kRaw = QStringLiteral("Connection errored: connection refused\n\n   at 127.0.0.1:11434 (errno = 111)");

class RuntimeErrorCardTest : public ::testing::Test {
protected:
    // Replacing `window` deletes the previous window together with its card, so a test may call
    // this repeatedly but must drop older card pointers. The height is set after showing, from the
    // layout's hint plus 120 pixels, which leaves room for the details to unfold. Events are
    // processed so that geometry and visibility are settled on return.
    RuntimeErrorCard* show(std::optional<QString> raw) {
        window = std::make_unique<QWidget>();
        window->resize(420, 10);
        auto* layout = new QVBoxLayout(window.get());
        auto* card =
            new RuntimeErrorCard(std::move(raw), kRuntimeUrl, "Ollama", "show-details-button", window.get());
        layout->addWidget(card);
        layout->addStretch();
        window->show();
        window->resize(420, layout->sizeHint().height() + 120);
        QApplication::processEvents();
        return card;
    }
    QPushButton* button() const { return window->findChild<QPushButton*>("show-details-button"); }
    QLabel* details() const { return window->findChild<QLabel*>("runtime_error_details"); }

    std::unique_ptr<QWidget> window;
};

TEST_F(RuntimeErrorCardTest, ShowsTheSentenceAndTogglesTheDetailsUnderTheSameKey) {
    RuntimeErrorCard* card = show(kRaw);
    EXPECT_EQ(card->message(), "Couldn't reach Ollama at " + kRuntimeUrl + ". The service may have stopped.");
    ASSERT_NE(button(), nullptr);
    EXPECT_TRUE(button()->isVisible());
    EXPECT_EQ(button()->text(), "Show details");
    EXPECT_FALSE(details()->isVisible());

    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_EQ(button()->text(), "Hide details");
    EXPECT_TRUE(details()->isVisible());
    // The blank line and the indentation in `kRaw` come out as one space between "refused" and
    // "at".
    EXPECT_EQ(details()->text(), "Connection errored: connection refused at 127.0.0.1:11434 (errno = 111)");
    EXPECT_TRUE(details()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(details()->font().pointSize(), 11);

    // Looked up again by name, because the button must keep its key after its label has changed.
    QTest::mouseClick(window->findChild<QPushButton*>("show-details-button"), Qt::LeftButton);
    EXPECT_EQ(button()->text(), "Show details");
    EXPECT_FALSE(details()->isVisible());
}

TEST_F(RuntimeErrorCardTest, NewInputsKeepTheDetailsOpen) {
    RuntimeErrorCard* card = show(kRaw);
    QTest::mouseClick(button(), Qt::LeftButton);
    // The card is open at this point, so the new text must appear without another click.
    card->setInputs("Receive timeout: no data for 10 s", kRuntimeUrl, "Ollama");
    EXPECT_TRUE(card->isExpanded());
    EXPECT_EQ(card->message(), "Ollama did not respond in time.");
    EXPECT_EQ(details()->text(), "Receive timeout: no data for 10 s");
}

TEST_F(RuntimeErrorCardTest, WithoutMoreToSayThereIsNoDetailsButton) {
    for (const std::optional<QString>& raw : {std::optional<QString>(), std::optional<QString>("  "),
                                              std::optional<QString>("Something odd")}) {
        RuntimeErrorCard* card = show(raw);
        // A missing text and one of two blanks both fall back to "Unknown error."; "Something odd"
        // is shown as it is.
        EXPECT_EQ(card->message(), raw && !raw->trimmed().isEmpty() ? *raw : QStringLiteral("Unknown error."));
        EXPECT_FALSE(button()->isVisible());
    }
}

class RuntimeErrorCardLook : public RuntimeErrorCardTest, public ::testing::WithParamInterface<bool> {};

// The box takes the error container colour and the details the surface colour, in both themes.
TEST_P(RuntimeErrorCardLook, ErrorContainerBoxWithSurfaceDetails) {
    const bool dark = GetParam();
    testing::ProgramTheme theme;
    // The mode is set before the card is built, so the card is created under the theme being
    // checked.
    theme.setMode(dark);
    RuntimeErrorCard* card = show(kRaw);
    QTest::mouseClick(button(), Qt::LeftButton);
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    const QString path = testing::saveScreenshot(window.get(), dark ? "runtime_error_card_dark" : "runtime_error_card_light");
    EXPECT_FALSE(path.isEmpty());

    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        dark ? platform::Brightness::dark : platform::Brightness::light);
    // Six pixels inside the right edge, in window coordinates. The grabbed image counts device
    // pixels, hence the multiplication by the ratio: at 2.0, x = 400 is read at 800.
    const QPoint inBox = card->mapTo(window.get(), QPoint(card->width() - 6, 20));
    EXPECT_EQ(image.pixelColor(inBox * image.devicePixelRatio()).name(), scheme.errorContainer.name());
    const QWidget* box = details()->parentWidget();
    const QPoint inDetails = box->mapTo(window.get(), QPoint(box->width() - 4, box->height() / 2));
    EXPECT_EQ(image.pixelColor(inDetails * image.devicePixelRatio()).name(), scheme.surface.name());
    // The details may lose at most 30 pixels to margins: a card 380 wide needs a box of at least
    // 350.
    EXPECT_GE(box->width(), card->width() - 30);
}

// The generated names end in "light" or "dark" instead of an index.
INSTANTIATE_TEST_SUITE_P(Themes, RuntimeErrorCardLook, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
