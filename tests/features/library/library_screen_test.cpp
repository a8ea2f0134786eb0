/*
 * Checks the library screen from its stored rows to what the user sees and does: the app bar, the
 * cards, their menus and dialogs, and the screens that open from them. LibraryScreenTest runs the
 * whole window on a database, and a change made through a dialog is checked both in the tables and
 * on the card. The MapList tests build the list alone from made-up rows, to pin which cards exist
 * at which moment, since a long list makes them in turns and holds only those near the view. The
 * last suites switch theme and text size and compare colours and fonts, with screenshots for the
 * eye.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <optional>

#include "core/logging/logger.h"
#include "core/storage/map_store.h"
#include "features/library/empty_state.h"
#include "features/library/map_list.h"
#include "features/map_view/map_view_screen.h"
#include "library_fixture.h"
#include "routes/routes.h"
#include "support/program_theme.h"
#include "support/screenshot.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::awaitTask;
using testing::drainEvents;
using testing::LibraryWindowTest;
using testing::sampleMap;

using testing::q;

// Dereferences the result without a check, so the text has to be a valid ISO date and time; it is
// meant for literals in these tests only.
LocalDateTime at(const char* isoText) { return *LocalDateTime::fromIsoText(QString::fromLatin1(isoText)); }

// Adds short ways to ask what the window shows at the moment. The pointers they give are looked up
// afresh at each call, which matters because a card can be replaced when the list is read again.
class LibraryScreenTest : public LibraryWindowTest {
protected:
    // The body is a stack holding the list, the empty state and the error, so comparing this
    // pointer with a named widget tells which of them is in front, and not just that it exists.
    QWidget* shownBody() const { return find<QStackedWidget>(q("library_body"))->currentWidget(); }

    QString cardTitle(MapCard* card) const { return card->findChild<QLabel*>(q("map_card_title"))->text(); }

    // Null while another kind of page is on top, which makes it usable as a condition to wait for.
    MapViewScreen* openedMap() const { return qobject_cast<MapViewScreen*>(navigator->current()); }

    // The assertion leaves only this helper when it fails, not the test that called it.
    void backToLibrary() {
        ASSERT_TRUE(navigator->pop());
        drainEvents();
    }
};

TEST_F(LibraryScreenTest, AppBarOffersItsControlsInOrder) {
    openLibrary();
    EXPECT_EQ(find<QLabel>(q("library_title"))->text(), q("Idealoom"));
    auto* newMap = find<QPushButton>(q("btn_new_map"));
    EXPECT_EQ(newMap->text(), q("New map"));
    EXPECT_FALSE(newMap->icon().isNull());

    QWidget* bar = find(q("library_app_bar"));
    QList<QAbstractButton*> controls = bar->findChildren<QAbstractButton*>();
    // `findChildren` gives the order of creation. Sorting by x gives the order that the user sees,
    // which is what this test is about.
    std::sort(controls.begin(), controls.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    QStringList seen;
    // Each control becomes one string of name, label and state, such as "btn_ai_chat|AI Chat|on",
    // so a single comparison covers order, wording and whether it can be used. The new-map button
    // carries its label as text, the others only as a tooltip.
    for (QAbstractButton* control : controls)
        seen.append(control->objectName() + u'|' + (control == newMap ? control->text() : control->toolTip()) + u'|' +
                    (control->isEnabled() ? q("on") : q("off")));
    EXPECT_EQ(seen, QStringList({q("btn_new_map|New map|on"), q("btn_template|Start from a template|on"),
                                 q("btn_import|Import .mm or .xmind file|on"), q("btn_ai_chat|AI Chat|on"), q("btn_ai_settings|AI Settings|on")}));
}

// The two AI buttons open the general chat and the settings (without the connection test)
// through the routes.
TEST_F(LibraryScreenTest, TheAiButtonsOpenTheChatAndTheSettingsThroughTheRoutes) {
    const Routes saved = routes();
    // Optionals, so that a route that was never called differs from one called with an empty
    // opening or with false.
    std::optional<ChatOpening> opened;
    std::optional<bool> diagnostics;
    routes().chatScreen = [&](const ChatOpening& opening) {
        opened = opening;
        auto* page = new QWidget;
        page->setObjectName(q("chat_page"));
        return page;
    };
    routes().settingsScreen = [&](bool runDiagnosticsOnOpen) {
        diagnostics = runDiagnosticsOnOpen;
        auto* page = new QWidget;
        page->setObjectName(q("settings_page"));
        return page;
    };
    openLibrary();
    click(q("btn_ai_chat"));
    // Stops here if the chat route was not called, since the next lines read from the opening.
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->mapId.has_value());
    EXPECT_FALSE(opened->node.has_value());
    EXPECT_EQ(navigator->current()->objectName(), q("chat_page"));
    // Back to the library, whose app bar holds the second button.
    ASSERT_TRUE(navigator->pop());
    click(q("btn_ai_settings"));
    // Also fails when the route was not called at all, because an empty optional does not equal
    // false.
    EXPECT_EQ(diagnostics, false);
    EXPECT_EQ(navigator->current()->objectName(), q("settings_page"));
    routes() = saved;
}

TEST_F(LibraryScreenTest, AFailedReadShowsTheErrorInPlaceOfTheList) {
    // A locked session cannot open the database: the read fails with the state error.
    ActiveMasterKey::clear();
    openLibrary();
    // The error label is itself a page of the stack, so it can be compared with the shown body
    // directly.
    EXPECT_EQ(shownBody(), find(q("library_error")));
    EXPECT_EQ(find<QLabel>(q("library_error"))->text(),
              q("Error loading maps: Database opened while locked: no master key in the session"));
}

TEST_F(LibraryScreenTest, CardsFollowTheStoredRowsAndTheirDatesAndFormats) {
    save(sampleMap(q("m-old"), q("Garden plans"), at("2024-03-04T09:30:00"), SourceFormat::freeplane));
    save(sampleMap(q("m-new"), q("A very long title that cannot fit on one line of a map card in the library, so it "
                                 "ends with an ellipsis instead of pushing the menu away"),
                   at("2025-11-20T18:05:00"), SourceFormat::xmind));
    openLibrary();
    ASSERT_EQ(shownBody(), find(q("library-map-list")));

    // The store's own order is taken as the reference, so the test does not repeat the rule by
    // which the rows are sorted.
    const std::vector<DbMap> rows = awaitTask(db().maps().all());
    const QList<MapCard*> shown = cards();
    // Asserted before the loop, which indexes both cards.
    ASSERT_EQ(shown.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(shown[i]->map().id, rows[std::size_t(i)].id) << "the order of the rows";

    MapCard* garden = card(q("m-old"));
    EXPECT_EQ(cardTitle(garden), q("Garden plans"));
    EXPECT_EQ(garden->findChild<QLabel*>(q("map_card_date"))->text(), q("Mar 4, 2024"));
    EXPECT_EQ(card(q("m-new"))->findChild<QLabel*>(q("map_card_date"))->text(), q("Nov 20, 2025"));
    EXPECT_EQ(garden->findChild<QWidget*>(q("map_source_chip"))->accessibleName(), q("freeplane"));
    // The name of the button contains the map's id, which is how the tests reach the button of one
    // particular card.
    auto* options = find<QToolButton>(q("map_options_m-old"));
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->toolTip(), q("Map options"));
    // The long title is cut, so the options button stays inside the card.
    MapCard* long_ = card(q("m-new"));
    QWidget* longOptions = find(q("map_options_m-new"));
    EXPECT_LE(longOptions->geometry().right(), long_->width());
}

TEST_F(LibraryScreenTest, TappingACardOpensItsMap) {
    save(sampleMap(q("m-1"), q("Garden plans"), at("2024-03-04T09:30:00")));
    openLibrary();
    // There is no wait after the click: the map's page has to be on top as soon as the click has
    // been handled.
    clickWidget(card(q("m-1")), QPoint(80, 20));
    ASSERT_NE(openedMap(), nullptr);
    EXPECT_EQ(openedMap()->mapId(), q("m-1"));
    EXPECT_EQ(openedMap()->findChild<QLabel*>(q("map_view_title"))->text(), q("Garden plans"));
}

// The empty state's button and the app bar's template button open the same picker.
class TemplateEntryTest : public LibraryScreenTest, public ::testing::WithParamInterface<const char*> {};

// Runs once for each of the two buttons. Cancelling must close the picker and leave the database
// and the empty state as they were.
TEST_P(TemplateEntryTest, OpensThePickerAndCancellingCreatesNothing) {
    openLibrary();
    ASSERT_EQ(shownBody(), find<EmptyState>(q("library_empty_state")));
    click(q(GetParam()));
    ASSERT_TRUE(overlayOpen(q("template_picker")));
    click(q("template_picker_cancel"));
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("template_picker")); }));
    EXPECT_EQ(count(q("maps")), 0);
    EXPECT_EQ(shownBody(), find(q("library_empty_state")));
}

INSTANTIATE_TEST_SUITE_P(Entries, TemplateEntryTest, ::testing::Values("btn_template", "empty_state_use_template"),
                         [](const auto& caseInfo) { return std::string(caseInfo.param); });

// Follows one map through its life, each step starting from what the last one left: made from a
// template, renamed to the same title, renamed for real, then a delete that is cancelled and one
// that is confirmed.
TEST_F(LibraryScreenTest, ATemplateMapIsCreatedRenamedAndDeleted) {
    openLibrary();
    click(q("empty_state_use_template"));
    click(q("template_reading"));
    // The picker's answer is worked through in the event loop, so the map's page is waited for;
    // only then is there an id to read.
    ASSERT_TRUE(settle([this] { return openedMap() != nullptr; }));
    EXPECT_FALSE(overlayOpen(q("template_picker")));
    const QString mapId = openedMap()->mapId();
    EXPECT_EQ(storedTitles(), QStringList{q("Book / paper")});
    EXPECT_EQ(count(q("nodes"), q("map_id = ?"), {mapId}), 8);
    backToLibrary();
    // The list is read again after the map was written, so the card may come a little after the
    // return to the library.
    ASSERT_TRUE(settle([&] { return card(mapId) != nullptr; }));
    EXPECT_EQ(cardTitle(card(mapId)), q("Book / paper"));

    // The same title again: nothing is written and nothing is said.
    awaitTask(db().customStatement(q("UPDATE maps SET modified_at = 1000 WHERE id = ?"), {mapId}));
    // The time 1000 set just above is a marker. A rename that wrote the row would replace it with
    // the present time, so finding it afterwards proves that nothing was written.
    chooseFromMenu(mapId, q("rename"));
    answerNameDialog(QString());
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("map_name_dialog")); }));
    EXPECT_EQ(noticeText(), QString());
    EXPECT_EQ(count(q("maps"), q("modified_at = 1000")), 1);

    // The dialog starts with the whole title selected, so typing replaces it.
    chooseFromMenu(mapId, q("rename"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("map_name_dialog")); }));
    auto* field = find<QLineEdit>(q("map_name_field"));
    EXPECT_EQ(field->selectedText(), q("Book / paper"));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("Rename map"));
    EXPECT_EQ(find<QPushButton>(q("map_name_confirm"))->text(), q("Rename"));
    // The spaces around the name are typed on purpose: notice, database and card must all show it
    // without them.
    answerNameDialog(q("  Thinking, Fast and Slow "));
    ASSERT_TRUE(settle([this] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), q("Renamed to \u201CThinking, Fast and Slow\u201D"));
    EXPECT_EQ(storedTitles(), QStringList{q("Thinking, Fast and Slow")});
    // The card is looked up in every round, because reading the list again may replace it and a
    // kept pointer could be stale.
    ASSERT_TRUE(settle([&] { return card(mapId) && cardTitle(card(mapId)) == q("Thinking, Fast and Slow"); }));
    EXPECT_EQ(card(mapId)->findChild<QLabel*>(q("map_card_date"))->text(), MapCard::dateText(LocalDateTime::now()));
    // Without this the old notice would break the check for silence after Cancel and end the wait
    // after the deletion too early.
    dismissNotice();

    // Delete asks first; Cancel keeps the map.
    chooseFromMenu(mapId, q("delete"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("delete_map_dialog")); }));
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("Delete \u201CThinking, Fast and Slow\u201D?"));
    EXPECT_EQ(find<QLabel>(q("dialog_message"))->text(),
              q("This permanently removes the map and all of its nodes, edges, styles, and AI research notes.\n\n"
                "This action cannot be undone."));
    EXPECT_TRUE(find<QPushButton>(q("dialog_confirm"))->property("destructive").toBool());
    // Cancel has the focus, so pressing Enter without reading keeps the map.
    EXPECT_TRUE(find(q("dialog_cancel"))->hasFocus());
    click(q("dialog_cancel"));
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("delete_map_dialog")); }));
    EXPECT_EQ(count(q("maps")), 1);
    EXPECT_EQ(noticeText(), QString());

    chooseFromMenu(mapId, q("delete"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("delete_map_dialog")); }));
    click(q("dialog_confirm"));
    ASSERT_TRUE(settle([this] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), q("\u201CThinking, Fast and Slow\u201D deleted"));
    EXPECT_EQ(count(q("maps")), 0);
    // Nodes and sheets have to go with their map; the title disappearing from the list would not
    // show rows left behind.
    EXPECT_EQ(count(q("nodes")), 0);
    EXPECT_EQ(count(q("sheets")), 0);
    EXPECT_TRUE(settle([this] { return shownBody() == find(q("library_empty_state")); }));
}

// Renaming a card half-way down a long list: the new cards stand where the old ones stood, and
// the renamed card is still in view, with the focus where it was.
TEST_F(LibraryScreenTest, ARenamedCardStaysInViewInALongList) {
    // Thirty cards are more than the window holds, so there is something to scroll.
    saveMaps(30, at("2024-03-04T09:30:00"));
    openLibrary();
    auto* list = find<QScrollArea>(q("library-map-list"));
    ASSERT_NE(list, nullptr);
    const QString mapId = q("m-15");
    list->ensureWidgetVisible(card(mapId));
    drainEvents();
    const int scrolled = list->verticalScrollBar()->value();
    // The position must lie strictly between the two ends. At either end a list that jumped there
    // by itself could look as if it had stayed.
    ASSERT_GT(scrolled, 0);
    ASSERT_LT(scrolled, list->verticalScrollBar()->maximum());
    chooseFromMenu(mapId, q("rename"));
    answerNameDialog(q("Renamed map"));
    // Waits for the new title on the card and not just for the dialog to close, since the list is
    // rebuilt only after the row is written.
    ASSERT_TRUE(settle([&] { return card(mapId) && cardTitle(card(mapId)) == q("Renamed map"); }));
    drainEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    const QRect shown = list->viewport()->rect();
    // The card's rectangle in the coordinates of the viewport, so `contains` demands that the
    // whole card is visible and not just a part of it.
    const QRect renamed(card(mapId)->mapTo(list->viewport(), QPoint()), card(mapId)->size());
    EXPECT_TRUE(shown.contains(renamed)) << "the renamed card is out of view at y " << renamed.y();
    // The card itself or something inside it will do, such as its options button, from which the
    // rename was started. Focus left on a deleted card would show here as null or as another
    // widget.
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && (focus == card(mapId) || card(mapId)->isAncestorOf(focus)))
        << (focus ? focus->objectName().toStdString() : std::string("no focus"));
    testing::saveScreenshot(window.get(), q("library_long_list_after_rename"));
}

// Maps "m-0", "m-1"... titled "Map 0", "Map 1"..., for lists longer than one turn's cards.
std::vector<DbMap> numberedMaps(int count) {
    // No database is involved: the rows go straight to a MapList. All have the same date, so the
    // numbers in their ids are what tells them apart, and row i is always "m-i".
    std::vector<DbMap> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({.id = QStringLiteral("m-%1").arg(i),
                        .title = QStringLiteral("Map %1").arg(i),
                        .sourceFormat = q("native"),
                        .createdAt = at("2024-03-04T09:30:00"),
                        .modifiedAt = at("2024-03-04T09:30:00")});
    return rows;
}

// A new screen renders the rows its holder holds, and the holder may have handed them over
// already: the same rows again must not make the next cards in that turn, nor remake any.
TEST(MapListTest, TheSameRowsAgainMakeNoCardsBeforeTheirTurn) {
    const std::vector<DbMap> rows = numberedMaps(60);
    MapList list;
    // Sized and shown before it gets its rows, because the height of the view decides how many
    // cards the first turn makes.
    list.resize(800, 600);
    list.show();
    list.setMaps(rows);
    const QList<MapCard*> firstTurn = list.cards();
    ASSERT_GT(firstTurn.size(), 0);
    // Sixty rows are meant to be more than one turn makes. If the first turn made them all, the
    // comparison below would prove nothing.
    ASSERT_LT(firstTurn.size(), qsizetype(rows.size()));
    list.setMaps(rows);
    // Compares pointers, so it fails both if a card was added and if one was replaced by another
    // with the same row.
    EXPECT_EQ(list.cards(), firstTurn);
    ASSERT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }));
    const QList<MapCard*> made = list.cards();
    ASSERT_GT(made.size(), firstTurn.size());
    // The list has not been scrolled, so its cards begin at row 0 and the card at i belongs to row
    // i.
    for (qsizetype i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->map().id, rows[std::size_t(i)].id) << "the order of the rows";
}

// The first turn makes fewer cards than a long list has, but enough for the window's first frame:
// the last of them reaches the list's bottom edge, at any window height.
class MapListFirstTurnTest : public ::testing::TestWithParam<int> {};

TEST_P(MapListFirstTurnTest, TheFirstTurnsCardsFillTheWindow) {
    const std::vector<DbMap> rows = numberedMaps(200);
    MapList list;
    list.resize(800, GetParam());
    list.show();
    list.setMaps(rows);
    const QList<MapCard*> made = list.cards();
    ASSERT_FALSE(made.isEmpty());
    // With 200 rows some must still be waiting; otherwise the first turn would do the work of the
    // whole list and hold up the window.
    ASSERT_FALSE(list.allCardsMade());
    const MapCard* last = made.back();
    // The bottom of the last card in the viewport's coordinates. In a view 720 high a last card
    // ending at 700 would leave an empty strip in the first frame, and fails.
    EXPECT_GE(last->mapTo(list.viewport(), QPoint(0, last->height())).y(), list.viewport()->height())
        << made.size() << " cards in a window " << GetParam() << " high";
}

INSTANTIATE_TEST_SUITE_P(WindowHeights, MapListFirstTurnTest, ::testing::Values(120, 720, 1400));

// Where the list is scrolled to (a fraction of its range), which card stands at the view's
// middle, and which stand at its edges: the row under every point of the view has its card.
struct ListScrollCase {
    const char* name;
    // Two lengths are used, so that the bound on the number of cards can be seen not to grow with
    // the list.
    int rows;
    // Multiplied by the scroll bar's maximum: 0.0 is the top, 1.0 the very end, where the last row
    // has to be found.
    double at;
};

class MapListScrollTest : public ::testing::TestWithParam<ListScrollCase> {};

// Every theme switch restyles each card, so a long list holds only the cards in view and about a
// screen around them, as many at 2,000 rows as at 200; the rest of the list is room at the
// cards' height, and the cards of the rows scrolled to are made where those rows stand.
TEST_P(MapListScrollTest, TheCardsInViewAreTheRowsScrolledToAndNoMore) {
    const ListScrollCase c = GetParam();
    const std::vector<DbMap> rows = numberedMaps(c.rows);
    MapList list;
    list.resize(800, 600);
    list.show();
    list.setMaps(rows);
    ASSERT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }));
    // The list still stands at its top, so this is the card of row 0 and can serve as the origin
    // for working out other rows.
    const MapCard* first = list.cards().front();
    // The distance from one row to the next: a card and the gap of 8 below it. Both the range of
    // the scroll bar and the row numbers below rest on every card having the same height.
    const int pitch = first->height() + 8;
    QScrollBar* bar = list.verticalScrollBar();
    // The range is the height of the content less that of the view. Were a row 72 high, 200 rows
    // would need 14,400, and with a view of 600 the maximum must be at least 13,800, however few
    // cards exist.
    EXPECT_GE(bar->maximum(), c.rows * pitch - list.viewport()->height()) << "room for every row";
    bar->setValue(int(bar->maximum() * c.at));
    // The rows in view have their cards at once, before the event loop runs.
    for (int y = 0; y < list.viewport()->height(); y += pitch / 2) {
        // Gives the innermost widget at that point, often a label, so the loop below climbs
        // through the parents until it meets the card. Points half a row apart cannot step over a
        // card.
        QWidget* under = list.viewport()->childAt(list.viewport()->width() / 2, y);
        while (under && !qobject_cast<MapCard*>(under)) under = under->parentWidget();
        if (!under)
            continue;  // the gap between two cards
        const auto* card = qobject_cast<MapCard*>(under);
        // The distance from the first card, divided by the height of a row, is the number of the
        // row that belongs there. With rows of 72, a card 720 below the first must show row 10.
        const int row =
            (card->mapTo(list.widget(), QPoint()).y() - first->mapTo(list.widget(), QPoint()).y()) / pitch;
        EXPECT_EQ(card->map().id, rows[std::size_t(row)].id) << "at y " << y;
    }
    QWidget* bottom = list.viewport()->childAt(list.viewport()->width() / 2, list.viewport()->height() - 30);
    EXPECT_TRUE(bottom) << "no card at the view's bottom edge";
    ASSERT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }));
    // A screen above the view, the view, a screen below, with the rows cut at their edges.
    const int screen = list.viewport()->height() / pitch + 2;
    // With a view of 600 and rows of 72, `screen` is 600 / 72 + 2 = 10, and at most 32 cards may
    // be held, whether the list has 200 rows or 2,000.
    EXPECT_LE(list.cards().size(), 3 * screen + 2) << "cards held beside " << c.rows << " rows";
}

// The ends matter as much as the middle: there the cards have no neighbours on one side, and
// rounding in the scroll range would show at the last row.
INSTANTIATE_TEST_SUITE_P(
    Positions, MapListScrollTest,
    ::testing::Values(ListScrollCase{"top200", 200, 0.0}, ListScrollCase{"middle200", 200, 0.5},
                      ListScrollCase{"end200", 200, 1.0}, ListScrollCase{"top2000", 2000, 0.0},
                      ListScrollCase{"middle2000", 2000, 0.37}, ListScrollCase{"end2000", 2000, 1.0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A smaller text makes smaller cards: the rows they bring into view have their cards too, with no
// gap left at the view's bottom edge; a larger one leaves no card overlapping the next.
class MapListTextSizeTest : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P(MapListTextSizeTest, TheCardsFollowANewTextSize) {
    const auto [from, to] = GetParam();
    const std::vector<DbMap> rows = numberedMaps(200);
    MapList list;
    // The font as it was at the start. Both sizes are worked out from it, so the second is not a
    // multiple of the first: going from 1.6 to 1.0 gives the plain size again.
    const QFont body = list.font();
    const auto scaled = [&body](double scale) {
        QFont font = body;
        font.setPointSizeF(body.pointSizeF() * scale);
        return font;
    };
    // Set before the rows arrive, so the cards are first made at the old size and really have to
    // change.
    list.setFont(scaled(from));
    list.resize(800, 600);
    list.show();
    list.setMaps(rows);
    ASSERT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }));
    const int before = list.cards().front()->height();
    list.setFont(scaled(to));
    // The change of height is waited for first. Asking at once whether all cards are made could be
    // answered for the old layout, before the new size has had its effect.
    ASSERT_TRUE(testing::waitUntil([&] { return list.cards().front()->height() != before; }))
        << "the cards keep their height";
    EXPECT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }))
        << "rows brought near the view wait for their cards";
    const QList<MapCard*> made = list.cards();
    // The cards come in the order of their rows, so each is compared with the one before it.
    // Strictly less means that not even one line of pixels is shared.
    for (qsizetype i = 1; i < made.size(); ++i)
        EXPECT_LT(made[i - 1]->geometry().bottom(), made[i]->geometry().top())
            << made[i]->objectName().toStdString();
    // Two points 8 apart, 4 and 12 above the edge: the gap of 8 between two cards can take in one
    // of them but not both.
    QWidget* bottom = list.viewport()->childAt(list.viewport()->width() / 2, list.viewport()->height() - 4);
    const QWidget* above =
        list.viewport()->childAt(list.viewport()->width() / 2, list.viewport()->height() - 12);
    EXPECT_TRUE(bottom || above) << "nothing at the view's bottom edge";
}

// Both directions are needed: growing could make cards overlap, and shrinking brings further rows
// into view.
INSTANTIATE_TEST_SUITE_P(Scales, MapListTextSizeTest,
                         ::testing::Values(std::pair(1.0, 1.6), std::pair(1.6, 1.0)));

// The cards around the view come on a turn of their own, after a timer: a timer of the program
// already due (a cursor's blink, an animation's frame) runs before them, as it would not behind
// a queued call.
TEST(MapListTest, TheCardsAroundTheViewComeAfterTheTimersDue) {
    const std::vector<DbMap> rows = numberedMaps(200);
    MapList list;
    list.resize(800, 600);
    list.show();
    QEventLoop loop;
    // Stays empty if the timer never ran, which the comparison with false below then reports.
    std::optional<bool> madeBeforeTimer;
    // Started before the rows are set, so it is already due when the list asks for its next turn.
    // It notes whether the remaining cards were there by then, and ends the loop.
    QTimer::singleShot(0, [&] {
        madeBeforeTimer = list.allCardsMade();
        loop.quit();
    });
    list.setMaps(rows);
    // There has to be work left over, or the order of the two timers could not be seen.
    ASSERT_FALSE(list.allCardsMade());
    // A way out after 20 seconds, so a timer that never fires fails the test instead of hanging
    // it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(madeBeforeTimer, false);
    ASSERT_TRUE(testing::waitUntil([&] { return list.allCardsMade(); }));
}

// The two keys that lead through the cards in one direction and in the other; both pairs must
// visit the same widgets in the same order.
struct FocusWalkCase {
    const char* name;
    Qt::Key forward;
    Qt::Key backward;
};

class CardFocusWalkTest : public LibraryScreenTest, public ::testing::WithParamInterface<FocusWalkCase> {};

// The keyboard walks every card of a long list, each card then its options button, down to the
// last row and back up: each card is made as the focus reaches it, and scrolled into view.
TEST_P(CardFocusWalkTest, TheFocusWalksEveryCardDownAndBack) {
    saveMaps(60, at("2024-03-04T09:30:00"));
    openLibrary();
    auto* list = find<QScrollArea>(q("library-map-list"));
    ASSERT_NE(list, nullptr);
    const std::vector<DbMap> rows = awaitTask(db().maps().all());
    // True only if the whole widget lies inside the view; a card cut at the edge does not count as
    // scrolled to.
    const auto inView = [list](const QWidget* widget) {
        return list->viewport()->rect().contains(
            QRect(widget->mapTo(list->viewport(), QPoint()), widget->size()));
    };
    // Sends the key to whatever has the focus now and returns what has it afterwards, so each step
    // starts where the last one really ended.
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        return QApplication::focusWidget();
    };
    card(rows.front().id)->setFocus();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Asserted and not just expected: after one wrong step every later one would fail as well,
        // and hide where the walk went astray.
        ASSERT_EQ(press(GetParam().forward), find(q("map_options_") + rows[i - 1].id)) << "row " << i - 1;
        QWidget* focus = press(GetParam().forward);
        ASSERT_EQ(focus, card(rows[i].id))
            << "row " << i << ": " << (focus ? focus->objectName().toStdString() : "");
        EXPECT_TRUE(inView(focus)) << "row " << i;
    }
    drainEvents();
    // Checked at the bottom of the list, after the walk has visited every row: cards made on the
    // way must be let go again, or a walk would fill the list with them.
    EXPECT_LT(std::size_t(cards().size()), rows.size()) << "the rows far from the view have no card";
    // Stops at 1, since each round looks at row i - 1. The counter is unsigned and must not go
    // below 0.
    for (std::size_t i = rows.size() - 1; i > 0; --i) {
        QWidget* focus = press(GetParam().backward);
        ASSERT_EQ(focus, find(q("map_options_") + rows[i - 1].id)) << "row " << i - 1;
        // The focus is on the options button here, but it is the whole card that has to be in
        // view.
        EXPECT_TRUE(inView(card(rows[i - 1].id))) << "row " << i - 1;
        ASSERT_EQ(press(GetParam().backward), card(rows[i - 1].id)) << "row " << i - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, CardFocusWalkTest,
                         ::testing::Values(FocusWalkCase{"tab", Qt::Key_Tab, Qt::Key_Backtab},
                                           FocusWalkCase{"arrows", Qt::Key_Down, Qt::Key_Up}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Imported Chinese, Japanese and Korean titles need a font with Han, kana and Hangul: the set-up
// installs one, and a card shows such a title in it (look at the screenshot).
TEST_F(LibraryScreenTest, ACardShowsAChineseJapaneseAndKoreanTitle) {
    for (const QFontDatabase::WritingSystem system :
         {QFontDatabase::SimplifiedChinese, QFontDatabase::Japanese, QFontDatabase::Korean})
        EXPECT_FALSE(QFontDatabase::families(system).isEmpty())
            << "no font for writing system " << int(system) << ": scripts/setup.sh installs one";
    // One title with all three scripts, so a font lacking one of them shows in the picture beside
    // those that work.
    const QString title = QStringLiteral("旅行计划 · 東京の旅 · 서울 여행");
    save(sampleMap(q("m-cjk"), title, at("2024-03-04T09:30:00")));
    openLibrary();
    ASSERT_NE(card(q("m-cjk")), nullptr);
    // Proves only that the text arrived unchanged. Missing glyphs would not alter it, hence the
    // check of the fonts above and the screenshot below.
    EXPECT_EQ(cardTitle(card(q("m-cjk"))), title);
    testing::saveScreenshot(window.get(), q("library_cjk_title"));
}

TEST_F(LibraryScreenTest, ANewMapTakesTheTrimmedNameAndOpens) {
    openLibrary();
    click(q("btn_new_map"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("map_name_dialog")); }));
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("New mind map"));
    EXPECT_EQ(find<QLineEdit>(q("map_name_field"))->placeholderText(), q("Map name"));
    EXPECT_EQ(find<QPushButton>(q("map_name_confirm"))->text(), q("Create"));

    // Only spaces: the dialog stays and nothing is made.
    answerNameDialog(q("   "));
    // Checked at once and without waiting for a close, as the dialog must simply still be there.
    EXPECT_TRUE(overlayOpen(q("map_name_dialog")));
    EXPECT_EQ(count(q("maps")), 0);

    auto* field = find<QLineEdit>(q("map_name_field"));
    // Takes away the spaces left from the attempt before, so the field holds only what is typed
    // next.
    field->clear();
    QTest::keyClicks(field, q("  Summer trip "));
    // Confirms from the keyboard, where other tests press the button.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settle([this] { return openedMap() != nullptr; }));
    EXPECT_EQ(openedMap()->findChild<QLabel*>(q("map_view_title"))->text(), q("Summer trip"));
    const QString mapId = openedMap()->mapId();
    // Joins through the sheet's root node, so a map without a sheet, or a sheet pointing to no
    // node, gives no row at all.
    const auto texts = awaitTask(db().customSelect(
        q("SELECT m.title, m.source_format, s.title, n.node_text, n.position_x IS NULL, n.parent_id IS NULL "
          "FROM maps m JOIN sheets s ON s.map_id = m.id JOIN nodes n ON n.id = s.root_node_id WHERE m.id = ?"),
        {mapId}));
    ASSERT_EQ(texts.size(), 1u);
    QStringList cells;
    for (std::size_t i = 0; i < texts.front().size(); ++i)
        cells.append(texts.front().at(i).debugText());
    // The name is on the map, on its sheet and on the root node. The two 1s are SQLite's "true"
    // for the last two columns: the root has no position yet, and no parent.
    EXPECT_EQ(cells.join(u'|'), q("Summer trip|native|Summer trip|Summer trip|1|1"));
    EXPECT_EQ(count(q("nodes")), 1);
}

TEST_F(LibraryScreenTest, CancellingTheNameDialogCreatesNothing) {
    openLibrary();
    click(q("btn_new_map"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("map_name_dialog")); }));
    click(q("map_name_cancel"));
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("map_name_dialog")); }));
    EXPECT_EQ(count(q("maps")), 0);
    // Only the library is on the stack, so no page was opened for a map that was never made.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(LibraryScreenTest, TheExportEntryOpensTheExportDialogForThatMap) {
    save(sampleMap(q("m-1"), q("Garden plans"), at("2024-03-04T09:30:00")));
    openLibrary();
    chooseFromMenu(q("m-1"), q("export"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("export_dialog")); }));
    EXPECT_EQ(find<QLabel>(q("dialog_title"))->text(), q("Export map"));
    EXPECT_NE(find(q("export_format_html")), nullptr);
    click(q("export_cancel"));
    EXPECT_TRUE(settle([this] { return !overlayOpen(q("export_dialog")); }));
    EXPECT_EQ(count(q("maps")), 1);
}

TEST_F(LibraryScreenTest, TheOptionsMenuOffersRenameExportAndDeleteInTheErrorColour) {
    save(sampleMap(q("m-1"), q("Garden plans"), at("2024-03-04T09:30:00")));
    openLibrary();
    click(q("map_options_m-1"));
    // The menu belongs to the card, so it can be asked for directly instead of being searched for
    // among the program's windows.
    QMenu* menu = card(q("m-1"))->optionsMenu();
    ASSERT_TRUE(settle([menu] { return menu->isVisible(); }));
    QStringList items;
    // Each entry becomes its label and its data joined by an equals sign, such as "Export=export".
    // The data is the word that other tests hand to `chooseFromMenu`, so changing it affects them
    // too.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            items.append(action->text() + u'=' + action->data().toString());
    }
    EXPECT_EQ(items, QStringList({q("Rename=rename"), q("Export=export"), q("Delete=delete")}));
    // The button lies on the card, and a click that reached the card as well would have pushed the
    // map's page, making the depth 2.
    EXPECT_EQ(navigator->depth(), 1) << "the options button does not open the map";
    // An open popup menu takes the input of the program, so it is closed before the window goes.
    menu->close();
}

TEST_F(LibraryScreenTest, TheKeyboardOpensAMapToo) {
    save(sampleMap(q("m-1"), q("Garden plans"), at("2024-03-04T09:30:00")));
    openLibrary();
    // A key press goes to the card only if it can take the focus at all, which this relies on.
    card(q("m-1"))->setFocus();
    QTest::keyClick(card(q("m-1")), Qt::Key_Return);
    drainEvents();
    ASSERT_NE(openedMap(), nullptr);
    EXPECT_EQ(openedMap()->mapId(), q("m-1"));
}

// Covers the page while the name dialog is still open and then confirms it. The map is still made,
// but its page must not be pushed over the one the user has gone to.
TEST_F(LibraryScreenTest, AFlowThatEndsUnderAnotherScreenOpensNothing) {
    // As in the program, the library is part of a page on the stack, not the page itself.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    screen = new LibraryScreen(page);
    column->addWidget(screen);
    navigator->push(page);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // True although the stack's current widget is the page around the screen. Comparing the screen
    // itself with the current page would give false here.
    EXPECT_TRUE(screen->isStillShown());

    click(q("btn_new_map"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("map_name_dialog")); }));
    QTest::keyClicks(find<QLineEdit>(q("map_name_field")), q("Later"));
    auto* cover = new QWidget;
    navigator->push(cover);
    EXPECT_FALSE(screen->isStillShown());
    QTest::keyClick(find<QLineEdit>(q("map_name_field")), Qt::Key_Return);
    // The row in the database shows that the flow ran to its end, so the checks below are not made
    // too early.
    ASSERT_TRUE(settle([this] { return count(q("maps")) == 1; }));
    drainEvents();
    EXPECT_EQ(navigator->current(), cover);
    // The page with the library and the cover, with no map on top.
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(LibraryScreenTest, ANewDatabaseConnectionReadsTheListAgain) {
    openLibrary();
    ASSERT_EQ(shownBody(), find(q("library_empty_state")));
    // Another connection writes; this one sees it after the holder is replaced (as after a
    // passphrase change or a data-folder move).
    {
        AppDatabase::Options options;
        // The path is copied into the lambda, which therefore does not depend on the test's folder
        // object when the database calls it.
        options.dataDirectory = [path = folder.path()] { return path; };
        AppDatabase other(std::move(options));
        awaitTask(other.maps().save(sampleMap(q("m-1"), q("From elsewhere"), at("2024-03-04T09:30:00"))));
        // Closed before the window's own connection is replaced, so that the row is written and no
        // second connection remains open.
        awaitTask(other.close());
    }
    // The first connection does not learn of the other's writing by itself. Replacing the database
    // must make the list that depends on it read again, with no call to the list here.
    databaseProvider().invalidate();
    ASSERT_TRUE(settle([this] { return card(q("m-1")) != nullptr; }));
    EXPECT_EQ(shownBody(), find(q("library-map-list")));
}

struct DateCase {
    const char* name;
    // A local time without a zone, so the expected day is the same wherever the test runs.
    const char* iso;
    const char* shown;
};

class CardDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(CardDateTest, UsesTheAbbreviatedMonthDayAndFullYear) {
    EXPECT_EQ(MapCard::dateText(at(GetParam().iso)), q(GetParam().shown));
}

// The times just after and just before midnight would move to another day if the date were shifted
// on its way to the card. The single-digit day must have no leading zero.
INSTANTIATE_TEST_SUITE_P(Dates, CardDateTest,
                         ::testing::Values(DateCase{"singleDigitDay", "2025-03-04T00:00:01", "Mar 4, 2025"},
                                           DateCase{"lastMinuteOfTheYear", "2024-12-31T23:59:59", "Dec 31, 2024"},
                                           DateCase{"leapDay", "2028-02-29T12:00:00", "Feb 29, 2028"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Takes the pictures of the library in both themes. The checks between them make sure that the
// window is in the right state when each is taken.
class LibraryLookTest : public LibraryScreenTest, public ::testing::WithParamInterface<platform::Brightness> {
protected:
    // Part of the file name, so that the pictures of the two themes do not overwrite each other.
    QString suffix() const { return GetParam() == platform::Brightness::dark ? q("dark") : q("light"); }
};

TEST_P(LibraryLookTest, EmptyLibrary) {
    useTheme(GetParam());
    openLibrary();
    ASSERT_EQ(shownBody(), find(q("library_empty_state")));
    testing::saveScreenshot(window.get(), q("library_empty_") + suffix());
}

TEST_P(LibraryLookTest, FilledLibraryAndItsDialogs) {
    useTheme(GetParam());
    save(sampleMap(q("m-1"), q("Garden plans for the spring"), at("2025-11-20T18:05:00"), SourceFormat::native, 4));
    save(sampleMap(q("m-2"), q("Freeplane user guide"), at("2025-10-02T08:15:00"), SourceFormat::freeplane));
    save(sampleMap(q("m-3"), q("Product launch — risks, owners and the order of the next steps before the release"),
                   at("2025-06-14T12:00:00"), SourceFormat::xmind));
    save(sampleMap(q("m-4"), q("Reading notes: Thinking, Fast and Slow"), at("2024-01-09T21:40:00")));
    openLibrary();
    // Four cards fit into the window, so all of them exist and can be counted.
    ASSERT_EQ(cards().size(), 4);
    testing::saveScreenshot(window.get(), q("library_filled_") + suffix());

    click(q("map_options_m-1"));
    QMenu* menu = card(q("m-1"))->optionsMenu();
    ASSERT_TRUE(settle([menu] { return menu->isVisible(); }));
    // The menu is a window of its own, so it would be missing from a picture of the library
    // window.
    testing::saveScreenshot(menu, q("library_card_menu_") + suffix());
    menu->close();

    chooseFromMenu(q("m-4"), q("rename"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("map_name_dialog")); }));
    testing::saveScreenshot(window.get(), q("library_rename_dialog_") + suffix());
    click(q("map_name_cancel"));
    // The next dialog is opened only when this one has gone, so the two cannot appear in one
    // picture.
    ASSERT_TRUE(settle([this] { return !overlayOpen(q("map_name_dialog")); }));

    chooseFromMenu(q("m-2"), q("delete"));
    ASSERT_TRUE(settle([this] { return overlayOpen(q("delete_map_dialog")); }));
    testing::saveScreenshot(window.get(), q("library_delete_dialog_") + suffix());
    click(q("dialog_cancel"));
}

INSTANTIATE_TEST_SUITE_P(Themes, LibraryLookTest,
                         ::testing::Values(platform::Brightness::light, platform::Brightness::dark),
                         [](const auto& caseInfo) {
                             return caseInfo.param == platform::Brightness::dark ? "dark" : "light";
                         });

class LongLibrarySwitchTest : public LibraryScreenTest,
                              public ::testing::WithParamInterface<platform::Brightness> {};

// A theme switch with the long list scrolled half-way: the cards in view take the new theme, and
// so do those made afterwards as the list scrolls on to its end (look at the screenshots).
TEST_P(LongLibrarySwitchTest, TheCardsInViewAndThoseScrolledToShowTheNewTheme) {
    const bool dark = GetParam() == platform::Brightness::dark;
    // Stands for the theme of the running program, which can be switched while the window is open;
    // that is the point of this test.
    testing::ProgramTheme theme;
    // Begins with the opposite theme, so the switch below is a real change in both cases.
    theme.setMode(!dark);
    saveMaps(60, at("2024-03-04T09:30:00"));
    openLibrary();
    auto* list = find<QScrollArea>(q("library-map-list"));
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = list->verticalScrollBar();
    // Away from the top, so the cards in view are not the ones made first.
    bar->setValue(bar->maximum() / 2);
    drainEvents();
    theme.setMode(dark);
    drainEvents();
    const QString suffix = dark ? q("dark") : q("light");
    // Looks at every card that touches the view and compares its background with the theme's
    // colour. The colour is read on each call, after the switch, and `where` tells the two calls
    // apart in a failure.
    const auto checkCardsInView = [&](const char* where) {
        const QColor surface = theme.controller()->scheme().surfaceContainerLow;
        int seen = 0;
        for (MapCard* shown : cards()) {
            const QRect place(shown->mapTo(list->viewport(), QPoint()), shown->size());
            // Cards held beyond the edges are passed over: this test speaks only of those that the
            // user can see.
            if (!list->viewport()->rect().intersects(place))
                continue;
            ++seen;
            // The card's margin, left of its icon.
            EXPECT_EQ(shown->grab().toImage().pixelColor(8, shown->height() / 2), surface)
                << where << ": " << shown->objectName().toStdString();
        }
        // Without a minimum the loop could find no card and the check would pass without having
        // compared anything.
        EXPECT_GT(seen, 3) << where;
    };
    checkCardsInView("half-way");
    testing::saveScreenshot(window.get(), q("library_scrolled_after_switch_") + suffix);
    // The cards at the end did not exist at the time of the switch, so they show whether new cards
    // are made in the new theme.
    bar->setValue(bar->maximum());
    drainEvents();
    checkCardsInView("at the end");
    testing::saveScreenshot(window.get(), q("library_end_after_switch_") + suffix);
}

INSTANTIATE_TEST_SUITE_P(Themes, LongLibrarySwitchTest,
                         ::testing::Values(platform::Brightness::light, platform::Brightness::dark),
                         [](const auto& caseInfo) {
                             return caseInfo.param == platform::Brightness::dark ? "dark" : "light";
                         });

struct CardTextCase {
    const char* name;
    bool dark;
    // Relative to the normal size: 1.3 is larger by three tenths. Both directions are tried,
    // together with both themes.
    double textScale;
};

class CardTextStyleTest : public LibraryScreenTest, public ::testing::WithParamInterface<CardTextCase> {};

// The card sets its labels' text styles itself: after a change of theme and text size they match
// labels that take the same styles from the style sheet, and the date keeps the caption colour.
TEST_P(CardTextStyleTest, TitleAndDateKeepTheirTextStylesThroughALookChange) {
    const CardTextCase c = GetParam();
    testing::ProgramTheme theme;
    // The card is made in the light theme and only then changed, so the styles have to be applied
    // again and not just right at the start.
    theme.setMode(false);
    save(sampleMap(q("m-1"), q("Garden plans"), at("2025-11-20T18:05:00")));
    openLibrary();
    theme.setMode(c.dark);
    theme.controller()->setTextScale(c.textScale);
    drainEvents();

    MapCard* shown = card(q("m-1"));
    auto* title = shown->findChild<QLabel*>(q("map_card_title"));
    auto* date = shown->findChild<QLabel*>(q("map_card_date"));
    ASSERT_TRUE(title && date);
    // Makes a plain label that takes its look from the style sheet alone, as a measure for the
    // card's labels. It is polished at once because it is never shown, and until then it would
    // still have the default font.
    const auto styled = [this](const char* style) {
        auto* label = new QLabel(q("reference"), window.get());
        label->setProperty("textStyle", QString::fromLatin1(style));
        label->ensurePolished();
        return label;
    };
    const QLabel* titleSmall = styled("titleSmall");
    const QLabel* caption = styled("caption");
    // Sizes are compared with a small allowance, as scaling gives fractions of a point that need
    // not match to the last digit.
    EXPECT_NEAR(title->font().pointSizeF(), titleSmall->font().pointSizeF(), 0.01);
    EXPECT_EQ(title->font().weight(), titleSmall->font().weight());
    EXPECT_NEAR(date->font().pointSizeF(), caption->font().pointSizeF(), 0.01);

    // The stroke furthest from the card's surface is drawn in the caption colour.
    const QImage picture = date->grab().toImage();
    const platform::ColorScheme& scheme = theme.controller()->scheme();
    // The sum of the differences of red, green and blue: 0 for the same colour, 765 between black
    // and white.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Starts as the background itself, at distance 0, so the first pixel that differs replaces it.
    // If nothing were drawn it would stay so, and the comparison with the caption colour would
    // show it.
    QColor ink = scheme.surfaceContainerLow;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (distance(picture.pixelColor(x, y), scheme.surfaceContainerLow) >
                distance(ink, scheme.surfaceContainerLow))
                ink = picture.pixelColor(x, y);
    // Edges of letters are blended with the background, so thin strokes may not reach the full
    // colour. The limit of 60 allows, for example, a difference of 20 in each of the three
    // channels.
    EXPECT_LE(distance(ink, scheme.onSurfaceVariant), 60) << ink.name().toStdString();
    // Checks the measure itself: the style sheet must give its caption the same colour that the
    // card's date was just compared with.
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), scheme.onSurfaceVariant);
    testing::saveScreenshot(window.get(), q("library_card_text_") + q(c.name));
}

// The first case changes neither theme nor size, and so tells a wrong style from one that is lost
// in the change.
INSTANTIATE_TEST_SUITE_P(Looks, CardTextStyleTest,
                         ::testing::Values(CardTextCase{"light", false, 1.0},
                                           CardTextCase{"dark_larger", true, 1.3},
                                           CardTextCase{"light_smaller", false, 0.85}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
