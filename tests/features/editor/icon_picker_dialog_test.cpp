/*
 * Checks how icons are chosen for a node, from the table of icon names to the row in the database.
 * The name tests cover labels, short labels and glyphs. The picker tests open the dialog, which
 * returns a task, click cells and chips by object name, and read the result when the task ends: a
 * list after Done, none after any other way out tried here. The last test runs the picker on a map
 * and checks the written column and its undo.
 */
#include "features/editor/icon_picker_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "features/editor/panel_on_map_fixture.h"

#include "document/commands/editor_database_fixture.h"
#include "widgets/dialog_chrome_window_fixture.h"
#include "document/commands/command_stack.h"
#include "widgets/node_icon_names.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

struct NameCase {
    const char* name;
    const char* label;
    const char* shortLabel;
    // Code point in the icon font; names without a glyph of their own share a fallback.
    char16_t glyph;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NodeIconNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NodeIconNameTest, DerivesLabelsAndGlyph) {
    const NameCase& c = GetParam();
    EXPECT_EQ(nodeIconLabel(QLatin1String(c.name)), QString::fromUtf8(c.label));
    EXPECT_EQ(nodeIconShortLabel(QLatin1String(c.name)), QString::fromUtf8(c.shortLabel));
    EXPECT_EQ(nodeIconGlyph(QLatin1String(c.name)), c.glyph);
}

// A label replaces underscores with spaces and raises the first letter, so _odd becomes a space
// and odd. Only the priorities have a different short label, as in P7. The glyph 0xE836 is shared
// by priority_7, the unlisted smiley_face and _odd.
INSTANTIATE_TEST_SUITE_P(Names, NodeIconNameTest,
                         ::testing::Values(NameCase{"checkmark", "Checkmark", "Checkmark", 0xE92D},
                                           NameCase{"thumbs_up", "Thumbs up", "Thumbs up", 0xE9F3},
                                           NameCase{"thumbs_down", "Thumbs down", "Thumbs down", 0xE9F2},
                                           NameCase{"priority_7", "Priority 7", "P7", 0xE836},
                                           NameCase{"stop", "Stop", "Stop", 0xE14B},
                                           NameCase{"smiley_face", "Smiley face", "Smiley face", 0xE836},
                                           NameCase{"_odd", " odd", " odd", 0xE836}),
                         [](const auto& caseInfo) {
                             // The comparison serves as the number of characters to erase: 1 for
                             // _odd, which runs as odd, and 0 for the others, whose inner
                             // underscores stay.
                             return std::string(caseInfo.param.name).erase(0, caseInfo.param.name[0] == '_');
                         });

TEST(NodeIconNames, HoldsTheTwentyTwoNamesInOrder) {
    const QStringList& names = nodeIconNames();
    ASSERT_EQ(names.size(), 22);
    EXPECT_EQ(names.first(), QStringLiteral("checkmark"));
    EXPECT_EQ(names.at(12), QStringLiteral("stop"));
    // From index 13 to the last, 21, there are exactly nine places, one for each priority.
    EXPECT_EQ(names.at(13), QStringLiteral("priority_1"));
    EXPECT_EQ(names.last(), QStringLiteral("priority_9"));
    // Every glyph is in the bundled font.
    const QFontMetrics metrics(QFont(QStringLiteral("Material Icons")));
    for (const QString& name : names)
        EXPECT_TRUE(metrics.inFontUcs4(nodeIconGlyph(name))) << name.toStdString();
}

class IconPickerTest : public testing::PanelWindowFixture {
protected:
    void open(QStringList icons) {
        // The dialog's result arrives only when it closes, so the task is kept for finish().
        // Opening again replaces the task, so an earlier dialog should be closed first.
        pending.emplace(IconPickerDialog::show(host, std::move(icons)));
        settle();
    }
    // Runs the given way of closing and returns what the dialog gave. It moves the task out of
    // pending, so it can be called only once for each open().
    std::optional<QStringList> finish(const std::function<void()>& close) {
        close();
        settle();
        // Waiting on a dialog that never closes would hang the run, so the failure is reported and
        // the dialog cancelled before the wait below.
        if (!pending->isReady()) {
            ADD_FAILURE() << "the picker is still open";
            click("icon_picker_cancel");
        }
        return QCoro::waitFor(std::move(*pending));
    }
    std::optional<QStringList> done() {
        return finish([this] { click("icon_picker_done"); });
    }
    QString selectionLine() const { return find<QLabel>("icon_picker_selection")->text(); }
    IconPickerDialog* picker() const { return find<IconPickerDialog>("icon_picker"); }
    void tap(const char* name) { click(QStringLiteral("icon_cell_") + QLatin1String(name)); }

    // The outer optional tells whether a dialog was opened at all; the inner one is the dialog's
    // answer, none when it was dismissed.
    std::optional<QCoro::Task<std::optional<QStringList>>> pending;
};

TEST_F(IconPickerTest, RefusesASixthIconAndKeepsTheOrderOfChoosing) {
    open({QStringLiteral("star")});
    for (const char* name : {"idea", "checkmark", "priority_2"})
        tap(name);
    // One icon from the start and three taps make four, one short of the limit.
    EXPECT_EQ(selectionLine(), QStringLiteral("Selected (4/5) — tap to remove:"));
    EXPECT_FALSE(picker()->atMax());
    tap("flag");
    EXPECT_TRUE(picker()->atMax());
    tap("coffee");  // faded and ignored
    EXPECT_EQ(picker()->selected(),
              (QStringList{"star", "idea", "checkmark", "priority_2", "flag"}));
    // Removing one by its chip makes the others available again; the new name goes last.
    click("icon_chip_idea_remove");
    tap("coffee");
    EXPECT_EQ(done(), std::optional(QStringList{"star", "checkmark", "priority_2", "flag", "coffee"}));
}

TEST_F(IconPickerTest, TappingASelectedCellRemovesIt) {
    open({});
    EXPECT_EQ(selectionLine(), QStringLiteral("No icons — tap below to add (max 5)"));
    tap("link");
    tap("link");
    EXPECT_TRUE(picker()->selected().isEmpty());
    // An empty list is a confirmed choice of no icons and differs from none, which means the
    // dialog was dismissed.
    EXPECT_EQ(done(), std::optional(QStringList{}));
}

TEST_F(IconPickerTest, ImportedListsOfMoreThanFiveAndForeignNamesStay) {
    // Seven icons, two over the limit, the last of them not among the names the grid offers.
    const QStringList imported{"star", "idea", "flag", "link", "stop", "help", "smiley_face"};
    open(imported);
    EXPECT_EQ(selectionLine(), QStringLiteral("Selected (7/5) — tap to remove:"));
    ASSERT_NE(find("icon_chip_smiley_face"), nullptr);
    // The unknown name has a chip but no cell, so it can be removed here but not picked again.
    EXPECT_EQ(find("icon_cell_smiley_face"), nullptr);
    // Refused with seven chosen. The steps below bring the count to five, where it is refused
    // again, and then to four, where it is accepted; the final list shows coffee once, at the end.
    tap("coffee");
    click("icon_chip_star_remove");
    click("icon_chip_idea_remove");
    tap("coffee");  // still five left: refused
    click("icon_chip_flag_remove");
    tap("coffee");
    EXPECT_EQ(done(), std::optional(QStringList{"link", "stop", "help", "smiley_face", "coffee"}));
}

TEST_F(IconPickerTest, EveryOtherWayOutReturnsNone) {
    const QStringList current{"star"};
    // The third way is a click near the window's corner, outside the dialog.
    for (const auto& close : std::vector<std::function<void()>>{
             [this] { click("icon_picker_cancel"); }, [this] { click("icon_picker_close"); },
             [this] { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }}) {
        open(current);
        // Makes a change first, so the test shows that closing this way drops it.
        tap("flag");
        EXPECT_EQ(finish(close), std::nullopt);
    }
    open(current);
    // Done returns the list even when nothing was changed, so a caller cannot take an answer as
    // proof of an edit.
    EXPECT_EQ(done(), std::optional(current));
}

TEST_F(IconPickerTest, CellsNameTheirIconsAndScreenshotsLightAndDark) {
    open({QStringLiteral("priority_7"), QStringLiteral("thumbs_up")});
    EXPECT_EQ(find("icon_cell_thumbs_up")->toolTip(), QStringLiteral("Thumbs up"));
    EXPECT_EQ(find("icon_cell_thumbs_down")->toolTip(), QStringLiteral("Thumbs down"));
    QWidget* chip = find("icon_chip_priority_7");
    ASSERT_NE(chip, nullptr);
    QStringList texts;
    // The chip carries the full label, whereas the cell for the same icon has the short P7.
    for (const QLabel* label : chip->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Priority 7")));
    click("icon_picker_cancel");
    for (const bool dark : {false, true}) {
        withTheme(dark);
        open({QStringLiteral("priority_7"), QStringLiteral("thumbs_up"), QStringLiteral("warning"),
              QStringLiteral("idea"), QStringLiteral("flag")});
        shoot(QStringLiteral("icon_picker_") + (dark ? "dark" : "light"));
        click("icon_picker_cancel");
    }
}

// Every label under a glyph is read whole, and the two thumbs read apart.
TEST_F(IconPickerTest, LabelsUnderTheGlyphsAreWhole) {
    open({});
    for (const QString& name : nodeIconNames()) {
        const auto* cell = find<QAbstractButton>(QStringLiteral("icon_cell_") + name);
        ASSERT_NE(cell, nullptr) << name.toStdString();
        EXPECT_EQ(cell->text(), nodeIconShortLabel(name)) << "the label is cut";
    }
    EXPECT_EQ(find<QAbstractButton>("icon_cell_thumbs_up")->text(), QStringLiteral("Thumbs up"));
    EXPECT_EQ(find<QAbstractButton>("icon_cell_thumbs_down")->text(), QStringLiteral("Thumbs down"));
}

// The chips above the grid come with the picks; the grid stays where it was, so the next click at
// a cell's place picks that cell, up to the fifth icon and back.
TEST_F(IconPickerTest, TheGridStaysInPlaceWhileIconsArePicked) {
    open({});
    const auto placeOf = [this](const char* name) {
        // The cell's centre in window coordinates, read afresh at each call so that a shift of the
        // grid shows.
        const QWidget* cell = find(QStringLiteral("icon_cell_") + QLatin1String(name));
        return cell->mapTo(window.get(), cell->rect().center());
    };
    const char* picks[] = {"thumbs_down", "checkmark", "bookmark", "important", "coffee"};
    std::vector<QPoint> places;
    // All places are taken before the first pick and not looked up again, so a grid pushed down by
    // the new chips would make a later click miss.
    for (const char* name : picks) places.push_back(placeOf(name));
    const QPoint last = placeOf("stop");
    shoot(QStringLiteral("icon_picker_none_picked"));
    for (std::size_t i = 0; i < std::size(picks); ++i) {
        // Sent to the window and not to the cell, so that Qt itself finds the widget under the
        // point, as it does for a user's click.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, places[i]);
        settle();
        ASSERT_EQ(picker()->selected().size(), qsizetype(i + 1))
            << "the click at " << picks[i] << "'s place missed";
        EXPECT_EQ(picker()->selected().last(), QLatin1String(picks[i]));
        EXPECT_EQ(placeOf("stop"), last);
    }
    shoot(QStringLiteral("icon_picker_five_picked"));
    // Goes from five chips back to four; the grid must not move when chips leave either.
    click("icon_chip_checkmark_remove");
    settle();
    EXPECT_EQ(placeOf("stop"), last);
    EXPECT_EQ(placeOf("checkmark"), places[1]);
}

// On a real map: "Done" writes the node row's icons as one command; undo restores them.
class IconPickerOnMapTest : public testing::PanelOnMapTest {};

TEST_F(IconPickerOnMapTest, DoneWritesTheIconsInOrderAndUndoRestoresThem) {
    const SqlValue before = column("node-b", QStringLiteral("icons_json"));
    // The call comes back with a task while the picker is open; the clicks below let it go on to
    // write.
    auto applied = updateIconsWithPicker(host, node("node-b"), &history, updateIconsCommandFactory(db, layout()));
    QCoreApplication::processEvents();
    click("icon_cell_warning");
    click("icon_cell_priority_1");
    click("icon_picker_done");
    // By now the command must have run, since the checks below read the history and the database
    // directly.
    ASSERT_TRUE(applied.isReady());
    EXPECT_TRUE(QCoro::waitFor(std::move(applied)));
    EXPECT_EQ(history.undoDescription(), std::optional(QStringLiteral("Update icons")));
    // The JSON array keeps the order of the clicks, not that of the grid, where priority_1 and
    // warning have fixed places.
    EXPECT_EQ(column("node-b", QStringLiteral("icons_json")).toText(), QStringLiteral(R"(["warning","priority_1"])"));
    history.undo();
    EXPECT_EQ(column("node-b", QStringLiteral("icons_json")).debugText(), before.debugText());
}

}  // namespace
}  // namespace idealoom
