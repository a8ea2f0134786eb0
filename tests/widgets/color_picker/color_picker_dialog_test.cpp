/*
 * Drives the colour picker dialog through a real window and checks what it hands back for each way
 * of leaving it. Most dialog tests go through pickWith, which opens the picker, runs the test's
 * clicks and then waits for the result. The screenshot test opens the picker itself, because it
 * has to look at the dialog while it is still open. The palette and its default colour are checked
 * without a window.
 */
#include "widgets/color_picker/color_picker_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include "widgets/dialog_chrome_window_fixture.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// QColor::name() writes lower-case "#rrggbb", hence the toUpper() before comparing. The list is
// compared whole, so a swapped, missing or extra colour fails as well as a changed one.
TEST(ColorPickerPalette, HoldsTheTwentyColoursInOrder) {
    QStringList names;
    for (const QColor& color : colorPickerPalette())
        names << color.name().toUpper();
    EXPECT_EQ(names, (QStringList{"#F44336", "#E91E63", "#9C27B0", "#673AB7", "#3F51B5", "#2196F3", "#03A9F4",
                                  "#00BCD4", "#009688", "#4CAF50", "#8BC34A", "#CDDC39", "#FFEB3B", "#FFC107",
                                  "#FF9800", "#FF5722", "#795548", "#9E9E9E", "#607D8B", "#000000"}));
    EXPECT_EQ(colorPickerDefaultColor().name().toUpper(), QStringLiteral("#2196F3"));
}

class ColorPickerDialogTest : public testing::PanelWindowFixture {
protected:
    // Opens the picker with `current` as its colour and runs `act` while it is open. `act` has to
    // close the dialog; if it doesn't, the test is failed and the picker cancelled, so that the
    // wait for the result can still end.
    ColorPickerDialogResult pickWith(std::optional<QString> current, const std::function<void()>& act) {
        auto result = showColorPickerDialog(host, current, QStringLiteral("Border"));
        // Lets the dialog come up, so that `act` can find its widgets by name.
        settle();
        act();
        settle();
        // A dialog still open would make the wait below hang.
        if (!result.isReady()) {
            ADD_FAILURE() << "the picker is still open";
            click("color_picker_cancel");
        }
        return QCoro::waitFor(std::move(result));
    }
};

// One starting colour, or none, and the hex text that Apply must return when no swatch is touched.
struct StartCase {
    const char* name;
    std::optional<QString> current;
    const char* applied;
};

// Joins the window fixture to gtest's parameter interface, which a fixture already derived from
// ::testing::Test needs in place of TestWithParam.
class ColorPickerStartTest : public ColorPickerDialogTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ColorPickerStartTest, ApplyWithoutATapReturnsTheStartingColour) {
    const ColorPickerDialogResult result = pickWith(GetParam().current, [this] { click("color_picker_apply"); });
    EXPECT_EQ(result, (ColorPickerDialogResult{ColorPickerDialogAction::apply, QString::fromLatin1(GetParam().applied)}));
}

// "#80FF0000" is ARGB: the leading 80 is the alpha, so "#FF0000" is left. "#GGGGGG" has no hex
// digits and falls back to the same blue as no colour at all.
INSTANTIATE_TEST_SUITE_P(Starts, ColorPickerStartTest,
                         ::testing::Values(StartCase{"AlphaIsDropped", QStringLiteral("#80FF0000"), "#FF0000"},
                                           StartCase{"LowerCaseIsWrittenUpper", QStringLiteral("#00bcd4"), "#00BCD4"},
                                           StartCase{"NoColourStartsAtBlue", std::nullopt, "#2196F3"},
                                           StartCase{"UnreadableStartsAtBlue", QStringLiteral("#GGGGGG"), "#2196F3"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Starts from no colour, so the blue swatch is the marked one at first; tapping teal must move the
// mark and not add a second.
TEST_F(ColorPickerDialogTest, TappingASwatchMarksItAndApplyReturnsIt) {
    const auto result = pickWith(std::nullopt, [this] {
        EXPECT_EQ(find<QLabel>("color_picker_title")->text(), QStringLiteral("Border color"));
        auto* teal = find<QAbstractButton>("color_swatch_009688");
        clickOn(teal);
        EXPECT_TRUE(teal->isChecked());
        EXPECT_FALSE(find<QAbstractButton>("color_swatch_2196F3")->isChecked());
        click("color_picker_apply");
    });
    EXPECT_EQ(result.hex, std::optional(QStringLiteral("#009688")));
}

// Reset has an action of its own, while Cancel, Escape and a click outside all give the
// default-constructed result.
TEST_F(ColorPickerDialogTest, DefaultResetsAndEveryOtherWayOutCancels) {
    EXPECT_EQ(pickWith(QStringLiteral("#FF0000"), [this] { click("color_picker_default"); }).action,
              ColorPickerDialogAction::reset);
    EXPECT_EQ(pickWith(QStringLiteral("#FF0000"), [this] { click("color_picker_cancel"); }),
              ColorPickerDialogResult{});
    EXPECT_EQ(pickWith(QStringLiteral("#FF0000"), [this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); settle(); }),
              ColorPickerDialogResult{});
    EXPECT_EQ(pickWith(QStringLiteral("#FF0000"),
                       [this] {
                           // The click goes to the native window near its corner, away from the
                           // centre where the panel is, so the window's hit testing decides what
                           // receives it.
                           QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
                           settle();
                       }),
              ColorPickerDialogResult{});
}

TEST_F(ColorPickerDialogTest, ScreenshotsLightAndDark) {
    for (const bool dark : {false, true}) {
        withTheme(dark);
        auto result = showColorPickerDialog(host, QStringLiteral("#E91E63"), QStringLiteral("Background"));
        settle();
        // The shot shows the title and the starting colour marked among the twenty swatches.
        EXPECT_EQ(find<QLabel>("color_picker_title")->text(), QStringLiteral("Background color"));
        // Counting the swatches keeps the loop from passing when it finds none or only some of
        // them.
        int swatches = 0;
        for (const auto* swatch : window->findChildren<QAbstractButton*>()) {
            if (!swatch->objectName().startsWith(QStringLiteral("color_swatch_")))
                continue;
            ++swatches;
            EXPECT_TRUE(swatch->isVisible()) << swatch->objectName().toStdString();
            EXPECT_EQ(swatch->isChecked(), swatch->objectName() == QStringLiteral("color_swatch_E91E63"))
                << swatch->objectName().toStdString();
        }
        EXPECT_EQ(swatches, int(colorPickerPalette().size()));
        shootShowing(dark ? QStringLiteral("color_picker_dark") : QStringLiteral("color_picker_light"),
                     find("color_picker"), dark);
        // Each round closes its own dialog, so that the dark round finds only its own swatches.
        click("color_picker_cancel");
        EXPECT_EQ(QCoro::waitFor(std::move(result)), ColorPickerDialogResult{});
    }
}

}  // namespace
}  // namespace idealoom
