/*
 * Imports a real Freeplane map, saves it in a test database, loads it back through the map data
 * provider and shows it in a canvas, once for each pairing of theme and zoom. The fixture prepares
 * the stored map, the scope and the theme; the test body builds the window, since node positions
 * are read only after it is exposed and settled. The checks compare the placed nodes with the
 * folding state of their ancestors, then a node rich in features is centred for a screenshot.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/commands/editor_database_fixture.h"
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

struct LookCase {
    const char* name;
    bool dark;
    qreal scale;
};

// The Freeplane user guide imported, stored and opened as the library opens a map, in the
// program's theme.
class ImportedMapCanvasTest : public testing::EditorDatabaseTest, public ::testing::WithParamInterface<LookCase> {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
        QFile file(testing::sharedTestFile(QStringLiteral("imports/mm/fp_userguide.mm")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const MindMap parsed = FreeplaneParser::parseNow(file.readAll(), QStringLiteral("fp_userguide.mm"));
        // Folded as the file has it, nearly everything is hidden: the look of every kind of box is
        // judged with every branch unfolded (the folded guide has a test of its own).
        std::vector<MindMapNode> unfolded;
        // Nodes are rebuilt rather than edited: the fields are copied out, one is changed, and a
        // new node is made from them, so ids, order and parents stay as parsed.
        for (const MindMapNode& n : parsed.nodes()) {
            MindMapNode::Fields f = n.fields();
            f.collapsed = false;
            unfolded.emplace_back(std::move(f));
        }
        imported.emplace(parsed.copyWith(ModelList<MindMapNode>(std::move(unfolded))));
        finishNow(db->maps().save(*imported));
        // The scope has to hand out the fixture's database, or the provider in the test would not
        // find the map saved just above.
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
        theme.setMode(GetParam().dark);
        platform::OverlayHost::setAnimationsEnabled(false);
    }

    void TearDown() override {
        // The window owns the canvas, and the canvas was built with the scope, so the window goes
        // first and the scope is reset only after pending events have run. The raw canvas pointer
        // dangles from here on.
        window.reset();
        testing::drainEvents();
        theme.restore();
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    void settle() {
        // Handling events or painting can queue further work, so one pass may not be enough; later
        // rounds pick up what earlier ones started.
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::processEvents();
            testing::drainEvents();
            canvas->repaint();
        }
    }

    std::optional<MindMap> imported;
    platform::StateScope scope;
    testing::ProgramTheme theme;
    std::unique_ptr<QWidget> window;
    MindMapCanvas* canvas = nullptr;
};

TEST_P(ImportedMapCanvasTest, OpensLaidOutWithEveryShownNodePlaced) {
    const MindMap loaded = testing::awaitTask(mapDataProvider.in(scope).get(imported->id()).future());
    window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    platform::OverlayHost::install(window.get());
    canvas = new MindMapCanvas(loaded, 0, scope, window.get());
    column->addWidget(canvas);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();

    const QString root = loaded.sheets().front().rootNodeId();
    ASSERT_TRUE(canvas->nodeRectOnScreen(root).has_value());
    // A node is drawn unless an ancestor is collapsed.
    const auto nodes = canvas->sheetNodes();
    // The map points into the local list of nodes, which must stay unchanged while these pointers
    // are in use.
    QHash<QString, const MindMapNode*> byId;
    for (const MindMapNode& n : nodes)
        byId.insert(n.id(), &n);
    int hidden = 0;
    for (const MindMapNode& n : nodes) {
        bool underCollapsed = false;
        // Climbs from the parent upwards and stops at a node without a parent or with one outside
        // the sheet. The node's own collapsed flag is not looked at, because a folded node is
        // itself still drawn.
        for (auto parent = n.parentId(); parent && byId.contains(*parent); parent = byId[*parent]->parentId()) {
            if (byId[*parent]->collapsed())
                underCollapsed = true;
        }
        hidden += underCollapsed;
        EXPECT_EQ(canvas->nodeCentre(n.id()).has_value(), !underCollapsed) << n.text().toStdString();
    }
    // SetUp stored each node unfolded, so a count above zero means a collapsed flag came back from
    // storage.
    EXPECT_EQ(hidden, 0);
    // The view goes to the node that carries most of what a box can show: close up clouds
    // first, farther out icons first.
    QString focus = root;
    // Starting below the lowest score lets a drawn node that scores 0 replace the root; the strict
    // comparison below keeps the first of equals.
    int best = -1;
    for (const MindMapNode& n : nodes) {
        if (!canvas->nodeCentre(n.id()))
            continue;
        const bool far = GetParam().scale < 1;
        // Each weight exceeds the sum of the smaller ones, so the leading feature decides. At
        // scale 1 a cloud alone gives 8 and beats icons, note and link at 4 + 2 + 1 = 7; at 0.4
        // the same two nodes score 4 and 11.
        const int score = (n.cloud() ? (far ? 4 : 8) : 0) + (n.icons().empty() ? 0 : (far ? 8 : 4)) +
                          (n.noteHtml() ? 2 : 0) + (n.link() ? 1 : 0);
        if (score > best) {
            best = score;
            focus = n.id();
        }
    }
    canvas->setViewTransform(GetParam().scale, QPointF());
    canvas->centerOnNode(focus);
    settle();
    EXPECT_GT(canvas->lastPaintedNodeCount(), 0);
    testing::saveScreenshot(window.get(), QStringLiteral("canvas_userguide_%1").arg(QString::fromUtf8(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Looks, ImportedMapCanvasTest,
                         ::testing::Values(LookCase{"light_zoom_1", false, 1.0}, LookCase{"dark_zoom_1", true, 1.0},
                                           LookCase{"light_zoom_0_4", false, 0.4},
                                           LookCase{"dark_zoom_0_4", true, 0.4}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
