#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <optional>
#include <vector>

#include "core/fs/data_directory.h"
#include "core/storage/map_store.h"
#include "document/layout/layout_materialiser.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/screen/map_screen_fixture.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "parsers/freeplane_parser.h"
#include "support/shared_test_data.h"

namespace idealoom {
namespace {

// A large sheet made here: eight children a node, and a handful of matches for one query spread
// over its far branches, two of them under a folded node.
MindMap largeGeneratedMap() {
    const QString map = QStringLiteral("map-large");
    const QString sheet = QStringLiteral("map-large-sheet");
    const auto id = [](int i) { return QStringLiteral("large-%1").arg(i); };
    // Far from the root and from each other; the last two are children of the folded node 3.
    const std::vector<int> matches{1500, 1900, 2300, 700, 2395, 3 * 8 + 1, 3 * 8 + 2};
    std::vector<MindMapNode> nodes;
    for (int i = 0; i < 2400; ++i) {
        const bool match = std::find(matches.begin(), matches.end(), i) != matches.end();
        nodes.push_back(MindMapNode({
            .id = id(i),
            .mapId = map,
            .sheetId = sheet,
            .parentId = i == 0 ? std::nullopt : std::optional<QString>(id((i - 1) / 8)),
            .text = match ? QStringLiteral("Vendor budget %1").arg(i) : QStringLiteral("Topic %1").arg(i),
            .collapsed = i == 3,
            .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
            .createdAt = testing::seedTime(),
            .modifiedAt = testing::seedTime(),
        }));
    }
    return MindMap({
        .id = map,
        .title = QStringLiteral("Large"),
        .createdAt = testing::seedTime(),
        .modifiedAt = testing::seedTime(),
        .sheets = {Sheet({.id = sheet, .mapId = map, .title = QStringLiteral("Sheet"), .rootNodeId = id(0)})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// The Freeplane user guide as the library imports it: placed with the canvas's measures, folded
// as the file has it, rich texts and notes included.
std::optional<MindMap> importedUserGuide(const QWidget& window) {
    QFile file(testing::sharedTestFile(QStringLiteral("imports/mm/fp_userguide.mm")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const MindMap parsed = FreeplaneParser::parseNow(file.readAll(), QStringLiteral("fp_userguide.mm"));
    return withMaterialisedPositions(parsed, NodeMetrics::fromContext(window));
}

struct CentringCase {
    const char* name;
    bool userGuide;
    const char* query;
};

void PrintTo(const CentringCase& c, std::ostream* os) {
    *os << c.name;
}

// A search on a sheet too large for one screen, in the map screen, whose search bar sits in the
// strip above the canvas: the canvas's height changes as the bar's status row comes and goes.
class SearchCentringTest : public testing::MapScreenTest, public ::testing::WithParamInterface<CentringCase> {
protected:
    void SetUp() override {
        MapScreenTest::SetUp();
        if (GetParam().userGuide)
            IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
        setDataDirectoryLookup([path = folder.path()] { return path; });
        const std::optional<MindMap> large =
            GetParam().userGuide ? importedUserGuide(*window) : largeGeneratedMap();
        ASSERT_TRUE(large.has_value());
        largeMapId = large->id();
        largeSheetId = large->sheets().front().id();
        finishNow(db->maps().save(*large));
        open(largeMapId);
        canvas = find<MindMapCanvas>("mindmap_canvas");
        ASSERT_NE(canvas, nullptr);
    }

    SemanticSearchNotifier& search() { return semanticSearchProvider(largeMapId, largeSheetId); }

    // Until the search the bar started (and any rerun after an unfold) has ended and the map's
    // reloads and the work queued after their frames have run.
    void waitForSearch() {
        for (int turn = 0; turn < 4000; ++turn) {
            settle();
            const SemanticSearchState& state = search().value();
            if (!state.isSearching && !state.isBackfilling &&
                !mapDataProvider().get(largeMapId).peek().isLoading())
                break;
            QTest::qWait(1);
        }
        ASSERT_FALSE(search().value().isSearching);
        for (int round = 0; round < 4; ++round) {
            settle();
            canvas->repaint();
        }
    }

    void enterQuery(const QString& text) {
        auto* field = find<QLineEdit>("search_query_field");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        waitForSearch();
    }

    QString counter() { return find<QLabel>("search_counter")->text(); }

    // The current result's whole box lies in the canvas's visible area.
    void expectCurrentResultOnScreen(const std::string& step) {
        const std::optional<QString> current = search().value().selectedResultId();
        ASSERT_TRUE(current.has_value()) << step;
        const std::optional<QRectF> box = canvas->nodeRectOnScreen(*current);
        ASSERT_TRUE(box.has_value()) << step << ": " << current->toStdString() << " is not drawn";
        EXPECT_TRUE(QRectF(canvas->rect()).contains(*box))
            << step << " (" << counter().toStdString() << "): " << current->toStdString() << " drawn at "
            << box->x() << ", " << box->y() << " in a canvas of " << canvas->width() << " x "
            << canvas->height();
    }

    void step(const char* button, const std::string& what) {
        click(QLatin1String(button));
        waitForSearch();
        expectCurrentResultOnScreen(what);
    }

    QString largeMapId;
    QString largeSheetId;
    MindMapCanvas* canvas = nullptr;
};

// Every result the user steps to is drawn inside the view: the first, each next one, those whose
// folded branch the step unfolds, and each one stepped back to from no selection.
TEST_P(SearchCentringTest, EveryResultSteppedToIsOnScreen) {
    enterQuery(QString::fromUtf8(GetParam().query));
    const qsizetype count = search().value().resultNodeIds.size();
    ASSERT_GE(count, 2);
    expectCurrentResultOnScreen("the first result");
    testing::saveScreenshot(window.get(), QStringLiteral("search_on_screen_first_%1").arg(GetParam().name));

    for (qsizetype i = 1; i <= count; ++i) step("search_next", "next, step " + std::to_string(i));
    search().selectResult(std::nullopt);
    waitForSearch();
    for (qsizetype i = 1; i <= count; ++i) step("search_previous", "previous, step " + std::to_string(i));
    testing::saveScreenshot(window.get(), QStringLiteral("search_on_screen_stepped_%1").arg(GetParam().name));
}

// After a step by the bar's arrows the canvas's own keys work at once, without a click on it.
TEST_P(SearchCentringTest, TheCanvasKeysWorkRightAfterAStep) {
    enterQuery(QString::fromUtf8(GetParam().query));
    click("search_next");
    waitForSearch();
    const qreal before = canvas->scale();
    QTest::keyClick(window->windowHandle(), Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_LT(canvas->scale(), before) << "Ctrl+Shift+0 fitted the large sheet into the window";
    QTest::keyClick(window->windowHandle(), Qt::Key_0, Qt::ControlModifier);
    settle();
    EXPECT_DOUBLE_EQ(canvas->scale(), 1.0) << "Ctrl+0 went back to the natural size";
    const std::optional<QString> selected = canvas->selectedNodeId();
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    settle();
    EXPECT_NE(canvas->selectedNodeId(), selected) << "an arrow moved the selection";
}

INSTANTIATE_TEST_SUITE_P(Maps, SearchCentringTest,
                         ::testing::Values(CentringCase{"generated", false, "vendor budget"},
                                           CentringCase{"guide_spell", true, "spell checking"},
                                           CentringCase{"guide_shortcuts", true, "keyboard shortcuts"}),
                         [](const ::testing::TestParamInfo<CentringCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace idealoom
