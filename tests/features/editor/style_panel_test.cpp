/*
 * Checks the style panel twice over: alone in a window, where its returned style is read, and on a
 * stored map, where applying it goes through the command history. In StylePanelTest, open starts
 * the panel and keeps its task in pending, the helpers find widgets by object name and work them,
 * and finish presses a closing button and takes the result out of the task. StylePanelOnMapTest
 * runs restyleNodeWithPanel instead and compares the stored row or tables before and after.
 */
#include "features/editor/style_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "features/editor/panel_on_map_fixture.h"

#include "core/models/node_style.h"
#include "document/commands/editor_database_fixture.h"
#include "widgets/dialog_chrome_window_fixture.h"
#include "document/commands/command_stack.h"
#include "platform/ui/overlay_panel.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

MindMapNode nodeWith(NodeStyle::Fields style) { return testing::plainNode().copyWith({.style = NodeStyle(std::move(style))}); }

// Styles compare by their stored form.
QString stored(const std::optional<NodeStyle>& style) { return style ? style->toJsonText() : QStringLiteral("none"); }

// Drives the panel as a user: open, act, then read what it returned.
class StylePanelTest : public testing::PanelWindowFixture {
protected:
    // A new call replaces the earlier task, so the panel before it should be finished first.
    // settle runs before the helpers look for the new panel's widgets.
    void open(MindMapNode node) { pending.emplace(StylePanel::show(host, std::move(node))); settle(); }

    // Call it once per open, since the result is moved out of pending. Readiness is checked first
    // because waitFor would otherwise keep spinning the event loop on a panel that never closed.
    // The nullopt given then looks like a cancel, but the recorded failure tells them apart.
    std::optional<NodeStyle> finish(const QString& button = QStringLiteral("style_apply")) {
        click(button);
        if (!pending->isReady()) {
            ADD_FAILURE() << "the panel is still open";
            return std::nullopt;
        }
        return QCoro::waitFor(std::move(*pending));
    }

    StylePanel* panel() const { return find<StylePanel>("style_panel"); }
    bool chipSelected(const char* shape) const {
        return find<QToolButton>(QStringLiteral("style_shape_") + QLatin1String(shape))->isChecked();
    }
    QString colourText(const char* field) const {
        return find<QLabel>(QStringLiteral("style_color_%1_text").arg(QLatin1String(field)))->text();
    }
    bool resetShown(const char* field) const {
        return find<QToolButton>(QStringLiteral("style_color_%1_reset").arg(QLatin1String(field)))->isVisible();
    }
    // setCurrentIndex alone does not emit activated, which Qt sends when a user picks an entry, so
    // the signal is emitted by hand. A failed assertion leaves this helper but not the calling
    // test.
    void choose(const char* combo, const QString& text) {
        auto* box = find<QComboBox>(QLatin1String(combo));
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
        settle();
    }
    // Picks a colour in the picker opened from a colour line's swatch.
    void pickColour(const char* field, const QString& swatch, const QString& button = QStringLiteral("color_picker_apply")) {
        click(QStringLiteral("style_color_%1_swatch").arg(QLatin1String(field)));
        ASSERT_NE(find("color_picker"), nullptr);
        if (!swatch.isEmpty())
            click(QStringLiteral("color_swatch_") + swatch);
        click(button);
        ASSERT_EQ(find("color_picker"), nullptr);
    }

    // Holds the running panel's task; it ends with the chosen style, or with nullopt when the
    // panel is dismissed.
    std::optional<QCoro::Task<std::optional<NodeStyle>>> pending;
};

struct WidthCase {
    const char* name;
    int width;
    bool asDialog;
};

// GoogleTest finds this by argument type and prints the case by its name instead of its raw bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class StylePanelWidthTest : public StylePanelTest, public ::testing::WithParamInterface<WidthCase> {};

// The two cases sit on either side of the limit: 600 gives a dialog over a scrim, 599 a sheet
// without one.
TEST_P(StylePanelWidthTest, OpensAsDialogFrom600WideElseAsSheet) {
    window->resize(GetParam().width, 700);
    settle();
    open(nodeWith({}));
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->asDialog(), GetParam().asDialog);
    EXPECT_EQ(find("dialog_scrim") != nullptr, GetParam().asDialog);
    if (GetParam().asDialog) {
        // A dialog is held to 480 wide and three quarters of the window's height, 525 of 700; the
        // extra 1 allows for rounding.
        EXPECT_LE(panel()->width(), 480);
        EXPECT_LE(panel()->height(), 700 * 0.75 + 1);
    } else {
        // 0.62 of 700 is 434, give or take a pixel.
        EXPECT_NEAR(find("bottom_sheet")->height(), 700 * 0.62, 1);
    }
    EXPECT_FALSE(finish(QStringLiteral("style_cancel")).has_value());
}

INSTANTIATE_TEST_SUITE_P(Windows, StylePanelWidthTest,
                         ::testing::Values(WidthCase{"Wide600", 600, true}, WidthCase{"Narrow599", 599, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// In a narrow window the sheet opens at 0.62 of the height and its handle drags it between 0.3
// and 0.9, the panel's list filling what the sheet gives it.
TEST_F(StylePanelTest, TheSheetIsDraggedBetweenAThirdAndNineTenths) {
    window->resize(420, 700);
    settle();
    open(nodeWith({}));
    QWidget* sheet = find("bottom_sheet");
    QWidget* handle = find("sheet_drag_handle");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->height(), 20) << "a 4-high bar with 8 above and below";
    // The start is read afresh at every call because the handle moves with the sheet. A negative
    // dy drags up and makes the sheet taller.
    const auto drag = [&](int dy) {
        const QPoint start = handle->mapTo(window.get(), handle->rect().center());
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(window->windowHandle(), start + QPoint(0, dy / 2));
        QTest::mouseMove(window->windowHandle(), start + QPoint(0, dy));
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, start + QPoint(0, dy));
        settle();
    };
    EXPECT_EQ(sheet->height(), 434);
    // From 434, dragging up 500 asks for 934, which is held at the upper limit, 0.9 of 700.
    drag(-500);
    EXPECT_EQ(sheet->height(), 630);
    // QRect::bottom is the last row inside the rectangle, hence the 1; the sheet must stay on the
    // window's lower edge while its top moves.
    EXPECT_EQ(sheet->geometry().bottom() + 1, 700);
    EXPECT_GE(panel()->height(), 600) << "the panel grows with the sheet";
    // Down 420 from 630 lands exactly on the lower limit, 0.3 of 700.
    drag(420);
    EXPECT_EQ(sheet->height(), 210);
    QWidget* apply = find("style_apply");
    // The button's lower edge is taken in the sheet's coordinates, so a button pushed below the
    // sheet would show up as a larger value.
    EXPECT_LE(apply->mapTo(sheet, QPoint(0, apply->height())).y(), sheet->height())
        << "the actions stay in reach at the smallest size";
    shoot(QStringLiteral("style_panel_sheet_smallest"));
    // Away from the limits the height follows the pointer one to one: 210 and 100 make 310.
    drag(-100);
    EXPECT_EQ(sheet->height(), 310);
    EXPECT_FALSE(finish(QStringLiteral("style_cancel")).has_value());
}

// The panel must hand back what it was given, including the font size 15, which its size list
// cannot show.
TEST_F(StylePanelTest, ApplyWithoutChangesReturnsTheNodesStyle) {
    const NodeStyle::Fields fields{.shape = NodeShape::oval, .color = QStringLiteral("#123456"), .fontSize = 15};
    open(nodeWith(fields));
    EXPECT_EQ(stored(finish()), stored(NodeStyle(fields)));
}

TEST_F(StylePanelTest, ShapeChipsSelectTheShapeAndOfferNoneForOtherShapes) {
    // A callout has no chip of its own, so none of the five may look chosen.
    open(nodeWith({.shape = NodeShape::callout}));
    for (const char* shape : {"fork", "roundRect", "oval", "diamond", "hexagon"})
        EXPECT_FALSE(chipSelected(shape)) << shape;
    click("style_shape_fork");
    EXPECT_TRUE(chipSelected("fork"));
    // Choosing a second chip releases the first, and the last one chosen is what Apply returns.
    click("style_shape_hexagon");
    EXPECT_FALSE(chipSelected("fork"));
    EXPECT_EQ(finish()->shape(), NodeShape::hexagon);
}

// A new node is a box with small corners on the canvas: the chip chosen for it shows that box,
// and the Rounded chip the pill the canvas draws for its shape.
TEST_F(StylePanelTest, TheChosenShapeLooksLikeTheNodeOnTheCanvas) {
    open(testing::plainNode());
    ASSERT_TRUE(chipSelected("fork"));
    // Renders the chip's icon at 16 by 16 and counts a pixel as drawn when it is more than half
    // opaque. The points below are in that icon's pixels.
    const auto inked = [this](const char* shape, QPoint at) {
        const auto* chip = find<QToolButton>(QStringLiteral("style_shape_") + QLatin1String(shape));
        return chip->icon().pixmap(16, 16).toImage().pixelColor(at).alpha() > 128;
    };
    // One point in the middle of each side: top, bottom, left and right.
    for (const QPoint edge : {QPoint(8, 3), QPoint(8, 13), QPoint(2, 8), QPoint(14, 8)})
        EXPECT_TRUE(inked("fork", edge)) << "the box's edge at " << edge.x() << "," << edge.y();
    // Near the corner the box's left side is already drawn at height 4, while a pill curves away
    // and leaves that region empty. Its top edge is still there at the middle.
    EXPECT_TRUE(inked("fork", QPoint(2, 4))) << "small corners";
    EXPECT_FALSE(inked("roundRect", QPoint(2, 3))) << "a pill's corner is open";
    EXPECT_TRUE(inked("roundRect", QPoint(8, 3)));
    // Looking at the preselected chip must not write a shape into a style that had none changed.
    EXPECT_EQ(stored(finish()), stored(testing::plainNode().style()));
}

TEST_F(StylePanelTest, ColourLinesPickResetAndKeepUnreadableText) {
    // The background cannot be parsed as a colour and is shown as written, with a reset button;
    // the text colour is unset, so its line reads "default" and offers no reset.
    open(nodeWith({.backgroundColor = QStringLiteral("#GGGGGG"), .borderColor = QStringLiteral("#80FF0000")}));
    EXPECT_EQ(colourText("background"), QStringLiteral("#GGGGGG"));
    EXPECT_TRUE(resetShown("background"));
    EXPECT_EQ(colourText("text"), QStringLiteral("default"));
    EXPECT_FALSE(resetShown("text"));

    pickColour("text", QStringLiteral("4CAF50"));
    EXPECT_EQ(colourText("text"), QStringLiteral("#4CAF50"));
    EXPECT_TRUE(resetShown("text"));
    // No swatch is clicked, so applying takes over the picker's starting colour and the unreadable
    // text is replaced.
    pickColour("background", QString());  // unreadable: the picker starts at blue
    EXPECT_EQ(colourText("background"), QStringLiteral("#2196F3"));
    // The picker's default button clears the field rather than storing some default colour.
    pickColour("border", QString(), QStringLiteral("color_picker_default"));
    EXPECT_EQ(colourText("border"), QStringLiteral("default"));
    EXPECT_FALSE(resetShown("border"));
    click("style_color_text_reset");
    EXPECT_EQ(colourText("text"), QStringLiteral("default"));

    const std::optional<NodeStyle> style = finish();
    ASSERT_TRUE(style);
    // The "text" line edits the style's color field. It was picked as #4CAF50 and then reset, so
    // it must come back unset, not as the earlier pick.
    EXPECT_EQ(style->color(), std::nullopt);
    EXPECT_EQ(style->backgroundColor(), std::optional(QStringLiteral("#2196F3")));
    EXPECT_EQ(style->borderColor(), std::nullopt);
}

TEST_F(StylePanelTest, CancelInThePickerChangesNothing) {
    open(nodeWith({.color = QStringLiteral("#ff0000")}));
    // A swatch is picked before cancelling, so there is a choice to throw away. The old value must
    // also keep its lower-case spelling.
    pickColour("text", QStringLiteral("000000"), QStringLiteral("color_picker_cancel"));
    EXPECT_EQ(colourText("text"), QStringLiteral("#ff0000"));
    EXPECT_EQ(finish()->color(), std::optional(QStringLiteral("#ff0000")));
}

// What a list shows and what the style holds can differ: size 15 is not listed, so the box reads
// 13, yet 15 must survive as long as nobody picks a size.
TEST_F(StylePanelTest, FontAndBorderChoicesShowDefaultsAndKeepUnlistedValues) {
    open(nodeWith({.fontSize = 15}));
    EXPECT_EQ(find<QComboBox>("style_font_size")->currentText(), QStringLiteral("13"));
    EXPECT_EQ(find<QComboBox>("style_border_width")->currentText(), QStringLiteral("1.0px"));
    EXPECT_EQ(find<QComboBox>("style_border_dash")->currentText(), QStringLiteral("solid"));
    click("style_bold");
    // Two clicks bring italic back to off, while the single click on bold leaves it on.
    click("style_italic");
    click("style_italic");
    choose("style_border_dash", QStringLiteral("closeDots"));
    choose("style_border_width", QStringLiteral("2.0px"));
    const std::optional<NodeStyle> kept = finish();
    ASSERT_TRUE(kept);
    // The size box was not touched, so the stored 15 comes back, not the 13 it displayed.
    EXPECT_EQ(kept->fontSize(), std::optional(15.0));
    EXPECT_TRUE(kept->bold());
    EXPECT_FALSE(kept->italic());
    EXPECT_EQ(kept->borderDash(), DashPattern::closeDots);
    EXPECT_EQ(kept->borderWidth(), std::optional(2.0));

    // Opens the same style again to show the other half: picking a listed size does replace the
    // unlisted one.
    open(nodeWith({.fontSize = 15}));
    choose("style_font_size", QStringLiteral("24"));
    EXPECT_EQ(finish()->fontSize(), std::optional(24.0));
}

// The click near the window's corner ends the task without a button, so pending is read directly
// rather than through finish.
TEST_F(StylePanelTest, AClickOutsideReturnsNone) {
    open(nodeWith({}));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    ASSERT_TRUE(pending->isReady());
    EXPECT_FALSE(QCoro::waitFor(std::move(*pending)).has_value());
}

// Takes four shots, a dialog and a sheet in both themes. The theme and window width are set before
// the panel opens, and each panel is cancelled before the next, as open drops the earlier task.
TEST_F(StylePanelTest, ScreenshotsLightAndDark) {
    const NodeStyle::Fields fields{.shape = NodeShape::roundRect,
                                   .color = QStringLiteral("#FFFFFF"),
                                   .backgroundColor = QStringLiteral("#3F51B5"),
                                   .borderColor = QStringLiteral("#nope"),
                                   .bold = true};
    // Each shot shows the node's own style: its shape chosen, its colours, an unreadable one as written.
    const auto expectTheNodesStyle = [this] {
        EXPECT_TRUE(chipSelected("roundRect"));
        EXPECT_EQ(colourText("text"), QStringLiteral("#FFFFFF"));
        EXPECT_EQ(colourText("background"), QStringLiteral("#3F51B5"));
        EXPECT_EQ(colourText("border"), QStringLiteral("#nope"));
        EXPECT_TRUE(find<QToolButton>("style_bold")->isChecked());
    };
    for (const bool dark : {false, true}) {
        withTheme(dark);
        window->resize(800, 700);
        settle();
        open(nodeWith(fields));
        ASSERT_NE(panel(), nullptr);
        EXPECT_TRUE(panel()->asDialog());
        expectTheNodesStyle();
        shootShowing(QStringLiteral("style_panel_dialog_") + (dark ? "dark" : "light"), panel(), dark);
        EXPECT_FALSE(finish(QStringLiteral("style_cancel")).has_value());
        window->resize(420, 700);
        settle();
        open(nodeWith(fields));
        ASSERT_NE(panel(), nullptr);
        EXPECT_FALSE(panel()->asDialog());
        expectTheNodesStyle();
        shootShowing(QStringLiteral("style_panel_sheet_") + (dark ? "dark" : "light"), find("bottom_sheet"),
                     dark);
        EXPECT_FALSE(finish(QStringLiteral("style_cancel")).has_value());
    }
}

// The panel on a node of a real map: one command on the history writes the row, undo restores it.
class StylePanelOnMapTest : public testing::PanelOnMapTest {
protected:
    // A row without a stored style reads as an empty style, so rows can be compared before and
    // after whether or not they had one.
    NodeStyle storedStyle(const QString& id) const {
        const SqlValue text = column(id, QStringLiteral("style_json"));
        return text.isNull() ? NodeStyle() : NodeStyle::fromJsonText(text.toText());
    }
};

TEST_F(StylePanelOnMapTest, ChangesShapeFillBorderAndFontOfTheRowAndUndoRestoresIt) {
    const NodeStyle before = storedStyle("node-a");
    // The history and the command factory are handed over here; the task stays open while the
    // clicks below edit the panel and ends after Apply or Cancel.
    auto applied = restyleNodeWithPanel(host, node("node-a"), &history, restyleCommandFactory(db, layout()));
    QCoreApplication::processEvents();
    click("style_shape_diamond");
    click("style_color_background_swatch");
    click("color_swatch_FFC107");
    click("color_picker_apply");
    auto* dash = window->findChild<QComboBox*>("style_border_dash");
    // As in choose, a changed index needs activated emitted by hand to count as a user's pick.
    dash->setCurrentIndex(dash->findText("dashed"));
    emit dash->activated(dash->currentIndex());
    click("style_bold");
    click("style_apply");
    ASSERT_TRUE(applied.isReady());
    EXPECT_TRUE(QCoro::waitFor(std::move(applied)));

    // Five edits made in one panel must become one command, so that a single undo takes them back
    // together.
    ASSERT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoDescription(), std::optional(QStringLiteral("Restyle node")));
    const NodeStyle after = storedStyle("node-a");
    EXPECT_EQ(after.shape(), NodeShape::diamond);
    EXPECT_EQ(after.backgroundColor(), std::optional(QStringLiteral("#FFC107")));
    EXPECT_EQ(after.borderDash(), DashPattern::dashed);
    EXPECT_TRUE(after.bold());

    // The whole stored form is compared, so a field left over from the edit would be noticed even
    // if it is not checked above.
    history.undo();
    EXPECT_EQ(storedStyle("node-a").toJsonText(), before.toJsonText());
}

// A shape is chosen before cancelling, so there is an edit to discard. The tables are dumped
// before and after to catch a write anywhere, not just in this node's row.
TEST_F(StylePanelOnMapTest, CancelPushesNothing) {
    const auto before = testing::dumpTables(*db);
    auto applied = restyleNodeWithPanel(host, node("node-a"), &history, restyleCommandFactory(db, layout()));
    QCoreApplication::processEvents();
    click("style_shape_oval");
    click("style_cancel");
    ASSERT_TRUE(applied.isReady());
    EXPECT_FALSE(QCoro::waitFor(std::move(applied)));
    EXPECT_EQ(history.undoCount(), 0);
    EXPECT_EQ(testing::dumpTables(*db), before);
}

}  // namespace
}  // namespace idealoom
