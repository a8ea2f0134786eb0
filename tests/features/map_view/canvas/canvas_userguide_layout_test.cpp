/*
 * Checks that a large imported mind map opens compactly on a real canvas widget, in light and dark
 * and at two zooms. SetUp parses the file, places the nodes, stores the map, reads it back through
 * a provider and gives the loaded map to the canvas. A watch on that provider hands later versions
 * to the canvas, so what a click on a fold marker changes can reach the screen. Changes are
 * followed by settle(), because the checks read positions that the canvas lays out.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLineF>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/commands/editor_database_fixture.h"
#include "document/layout/layout_materialiser.h"
#include "document/map_state.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "parsers/freeplane_parser.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_host.h"
#include "support/program_theme.h"
#include "support/screenshot.h"
#include "support/shared_test_data.h"

namespace idealoom {
namespace {

// The name ends up in the test name and in the screenshot's file name. The scale applies to the
// final picture alone; the map opens at scale 1 in all rows.
struct GuideCase {
    const char* name;
    bool dark;
    qreal scale;
};

void PrintTo(const GuideCase& c, std::ostream* os) { *os << c.name; }

// The Freeplane user guide imported as the library imports it (placed with the canvas's
// measures, then stored), folded as the file has it, and opened at the window's size.
class UserGuideLayoutTest : public testing::EditorDatabaseTest, public ::testing::WithParamInterface<GuideCase> {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
        QFile file(testing::sharedTestFile(QStringLiteral("imports/mm/fp_userguide.mm")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        theme.setMode(GetParam().dark);
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        const MindMap parsed = FreeplaneParser::parseNow(file.readAll(), QStringLiteral("fp_userguide.mm"));
        // The measures come from the window, so it has to exist before the nodes are placed.
        const MindMap placed = withMaterialisedPositions(parsed, NodeMetrics::fromContext(*window));
        mapId = placed.id();
        finishNow(db->maps().save(placed));
        // The override must stand before the provider is first read below, so that the map is
        // loaded from the fixture's database.
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
        const MindMap loaded = testing::awaitTask(mapDataProvider.in(scope).get(mapId).future());
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        platform::OverlayHost::install(window.get());
        canvas = new MindMapCanvas(loaded, 0, scope, window.get());
        column->addWidget(canvas);
        // Values whose status is not data are passed over, and the QPointer is null once the
        // window has deleted the canvas.
        mapWatch = mapDataProvider.in(scope).get(mapId).watch(window.get(), [this](const auto& value) {
            if (value.status() == platform::AsyncStatus::data && canvas)
                canvas->setMap(value.value(), 0);
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        rootId = loaded.sheets().front().rootNodeId();
    }

    // GoogleTest calls this even when SetUp stopped early, so the window may be null. The watch
    // goes first because its callback uses the canvas, and the scope goes after the window whose
    // canvas was given it.
    void TearDown() override {
        mapWatch.reset();
        window.reset();
        testing::drainEvents();
        theme.restore();
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    // One round may not be enough: a finished load has to reach the canvas through events, and the
    // repaint may post more work. The provider is looked up anew in each round, as another load
    // can have started.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            auto& holder = mapDataProvider.in(scope).get(mapId);
            if (holder.peek().isLoading())
                testing::awaitTask(holder.future());
            QCoreApplication::processEvents();
            testing::drainEvents();
            canvas->repaint();
        }
    }

    // The farthest a shown box reaches from the root's centre, in screen heights at zoom 1.
    double farthestReach() {
        const QPointF root = *canvas->nodeCentre(rootId);
        double farthest = 0;
        for (const MindMapNode& node : canvas->sheetNodes()) {
            const auto centre = canvas->nodeCentre(node.id());
            if (!centre)
                continue;
            // Measured between centres, so half the box itself is not counted. With a canvas 720
            // high, a centre 900 across and 1200 down from the root is 1500 units away and counts
            // as 1500 / 720, about 2.08.
            farthest = std::max(farthest, QLineF(root, *centre).length() / canvas->height());
        }
        return farthest;
    }

    QString mapId;
    QString rootId;
    platform::StateScope scope;
    testing::ProgramTheme theme;
    std::unique_ptr<QWidget> window;
    QPointer<MindMapCanvas> canvas;
    platform::Subscription mapWatch;
};

TEST_P(UserGuideLayoutTest, OpensCompactWithEveryShownNodeNearTheRootAndFoldMarkersOnItsBranches) {
    ASSERT_DOUBLE_EQ(canvas->scale(), 1.0);
    int shown = 0;
    int folded = 0;
    for (const MindMapNode& node : canvas->sheetNodes()) {
        shown += canvas->nodeCentre(node.id()).has_value();
        folded += canvas->foldMarkerRectOnScreen(node.id()).has_value();
    }
    EXPECT_GT(shown, 10);
    EXPECT_GT(folded, 10) << "every folded branch shows its marker";
    EXPECT_LE(farthestReach(), 3.0);

    // Unfolding a top-level branch by its marker keeps the sheet within reach as well.
    QString branch;
    for (const MindMapNode& node : canvas->sheetNodes()) {
        if (node.parentId() == rootId && canvas->foldMarkerRectOnScreen(node.id())) {
            branch = node.id();
            break;
        }
    }
    ASSERT_FALSE(branch.isEmpty());
    canvas->centerOnNode(branch);
    settle();
    // The marker's rectangle is asked for only now, because centring the branch moved it; the
    // click needs a point inside the widget.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier,
                      canvas->foldMarkerRectOnScreen(branch)->center().toPoint());
    settle();
    EXPECT_FALSE(canvas->sheetNodes().empty());
    int children = 0;
    for (const MindMapNode& node : canvas->sheetNodes())
        children += node.parentId() == branch && canvas->nodeCentre(node.id()).has_value();
    EXPECT_GT(children, 0) << "the marker unfolded the branch";
    EXPECT_LE(farthestReach(), 3.0);

    canvas->setViewTransform(GetParam().scale, QPointF());
    canvas->centerOnNode(GetParam().scale < 1 ? rootId : branch);
    settle();
    testing::saveScreenshot(window.get(), QStringLiteral("canvas_userguide_folded_%1").arg(QString::fromUtf8(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Looks, UserGuideLayoutTest,
                         ::testing::Values(GuideCase{"light_zoom_1", false, 1.0}, GuideCase{"dark_zoom_1", true, 1.0},
                                           GuideCase{"light_zoom_0_4", false, 0.4},
                                           GuideCase{"dark_zoom_0_4", true, 0.4}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
