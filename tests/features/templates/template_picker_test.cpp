/*
 * Drives the template picker over a library window and checks both what is on screen and what
 * reaches the database. The fixture opens the library, then openPicker starts the picker as a
 * detached task and waits for its overlay. Tests act on widgets by object name and use settle to
 * wait for results that arrive through the event loop. Database counts are then compared with the
 * visible outcome for a save, a cancel and a failed save, and a parameterized suite renders the
 * picker in both themes.
 */
#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "features/library/library_fixture.h"
#include "features/map_view/map_view_screen.h"
#include "features/templates/starter_templates.h"
#include "features/templates/template_picker.h"
#include "platform/async/detached.h"
#include "support/screenshot.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::awaitTask;
using testing::drainEvents;
using testing::LibraryWindowTest;

using testing::q;

class TemplatePickerTest : public LibraryWindowTest {
protected:
    void SetUp() override {
        LibraryWindowTest::SetUp();
        openLibrary();
    }

    void openPicker() {
        // Detached rather than awaited, because the test has to click inside the picker while this
        // task is still pending.
        platform::spawnDetached(TemplatePicker::show(screen));
        ASSERT_TRUE(settle([this] { return overlayOpen(q("template_picker")); }));
    }

    // Null while the navigator's current screen is not a map view, so tests can poll it to learn
    // when the new map has opened.
    MapViewScreen* openedMap() const { return qobject_cast<MapViewScreen*>(navigator->current()); }
};

TEST_F(TemplatePickerTest, ShowsOneTilePerTemplateInOrder) {
    openPicker();
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("Start from a template"));
    EXPECT_LE(find(q("template_picker"))->width(), 420);
    // Starts below the smallest y inside the window, so a first tile at y = 0 would still pass the
    // strict comparison.
    int lastY = -1;
    for (const StarterTemplate& starter : kStarterTemplates) {
        SCOPED_TRACE(starter.id.toStdString());
        auto* tile = find<QAbstractButton>(q("template_") + starter.id);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->findChild<QLabel*>(q("template_title"))->text(), starter.title);
        EXPECT_EQ(tile->findChild<QLabel*>(q("template_subtitle"))->text(), starter.subtitle);
        // Window coordinates give the tiles one common frame, whatever their parent widgets are.
        const int y = tile->mapTo(window.get(), QPoint()).y();
        EXPECT_GT(y, lastY);
        lastY = y;
    }
}

TEST_F(TemplatePickerTest, ATapSavesThePlacedMapAndOpensIt) {
    openPicker();
    click(q("template_decision"));
    ASSERT_TRUE(settle([this] { return openedMap() != nullptr; }));
    EXPECT_FALSE(overlayOpen(q("template_picker")));
    EXPECT_EQ(openedMap()->findChild<QLabel*>(q("map_view_title"))->text(), q("Decision"));
    const QString mapId = openedMap()->mapId();
    EXPECT_EQ(storedTitles(), QStringList{q("Decision")});
    // The 13 includes the root, which has no parent, so the placement count below is 13 - 1 = 12.
    // Adding or removing a node in this template changes both numbers.
    EXPECT_EQ(count(q("nodes"), q("map_id = ?"), {mapId}), 13);
    // Every node but the root has its place before the map is first shown.
    EXPECT_EQ(count(q("nodes"), q("map_id = ? AND parent_id IS NOT NULL AND position_x IS NOT NULL"), {mapId}), 12);
    EXPECT_EQ(count(q("nodes"), q("map_id = ? AND note_html IS NOT NULL"), {mapId}), 6);
    // The library's list was read again.
    navigator->pop();
    EXPECT_TRUE(settle([&] { return card(mapId) != nullptr; }));
}

TEST_F(TemplatePickerTest, CancelClosesAndCreatesNothing) {
    openPicker();
    click(q("template_picker_cancel"));
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("template_picker")); }));
    EXPECT_EQ(count(q("maps")), 0);
    EXPECT_EQ(navigator->depth(), 1);
}

// A failed save is told over the picker, which stays open for another try; nothing reaches the
// handler of unhandled errors.
TEST_F(TemplatePickerTest, AFailedSaveLeavesThePickerOpenAndSaysWhy) {
    std::vector<QString> uncaught;
    // The handler holds a reference to the local list, so it has to be removed before this test
    // returns.
    platform::setUncaughtErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            uncaught.push_back(QString::fromUtf8(e.what()));
        }
    });
    openPicker();
    // The trigger aborts every insert into maps with a known text, which the notice must then end
    // with. It has to exist before the click that starts the save.
    awaitTask(db().customStatement(q("CREATE TRIGGER refuse BEFORE INSERT ON maps BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
    click(q("template_study"));
    // Gives an empty string until the label exists, which lets settle poll it from the start.
    const auto shownNotice = [this] {
        auto* label = find<QLabel>(q("notice_text"));
        return label ? label->text() : QString();
    };
    // A non-fatal check, so a timeout here still reaches the line that removes the handler.
    EXPECT_TRUE(settle([&] { return !shownNotice().isEmpty(); }));
    platform::setUncaughtErrorHandler({});
    EXPECT_TRUE(shownNotice().startsWith(q("Could not create the map \u201C")))
        << shownNotice().toStdString();
    EXPECT_TRUE(shownNotice().endsWith(q("\u201D: disk is full"))) << shownNotice().toStdString();
    // The streamed front() is evaluated just when the check fails, and then the list has an
    // element.
    EXPECT_TRUE(uncaught.empty()) << uncaught.front().toStdString();
    EXPECT_TRUE(overlayOpen(q("template_picker")));
    EXPECT_EQ(count(q("maps")), 0);
    EXPECT_EQ(count(q("nodes")), 0);
}

class TemplatePickerLookTest : public TemplatePickerTest, public ::testing::WithParamInterface<platform::Brightness> {};

TEST_P(TemplatePickerLookTest, Screenshot) {
    useTheme(GetParam());
    openPicker();
    testing::saveScreenshot(window.get(), GetParam() == platform::Brightness::dark ? q("template_picker_dark")
                                                                                   : q("template_picker_light"));
    const auto titles = window->findChildren<QLabel*>(q("template_title"));
    ASSERT_FALSE(titles.isEmpty());
    for (QLabel* title : titles) {
        EXPECT_TRUE(title->isVisible());
        EXPECT_FALSE(title->text().isEmpty());
    }
    QWidget* tile = titles.first()->parentWidget();
    // One comparison serves both themes: a mean of 0.9 gives false, which matches light, and 0.2
    // gives true, which matches dark.
    EXPECT_EQ(testing::meanLightness(tile) < 0.5, GetParam() == platform::Brightness::dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, TemplatePickerLookTest,
                         ::testing::Values(platform::Brightness::light, platform::Brightness::dark),
                         [](const auto& caseInfo) { return caseInfo.param == platform::Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace idealoom
