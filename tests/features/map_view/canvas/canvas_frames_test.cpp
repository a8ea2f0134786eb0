/*
 * Checks on real pixels that a frame around topics, and a relationship that ends on that frame,
 * are painted in both the light and the dark look. The fixture parses the sheet as an XMind file,
 * saves the result to the test database and points the scope's database provider at it. The test
 * then loads the map through the scope, shows a canvas in a window and works out from the topics'
 * rectangles where the outline and the line must be. It compares a grab of the window at those
 * points with the theme's surface colour.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/commands/editor_database_fixture.h"
#include "document/map_state.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/paint/frame_painter.h"
#include "parsers/parsers_fixture.h"
#include "parsers/xmind_parser.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/overlay_host.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// An XMind sheet with a frame around two topics on the right and relationships that run from a
// topic on the left to the frame and from the frame to a topic below it, imported, stored and
// opened as the library opens a map.
const QByteArray framedSheet = R"json([{"id":"s1","title":"Sheet","rootTopic":{"id":"r","title":"Launch plan",
  "children":{"attached":[{"id":"a","title":"Design"},{"id":"b","title":"Build"},{"id":"c","title":"Test"},
    {"id":"d","title":"Budget"},{"id":"e","title":"Staff"},{"id":"f","title":"Marketing"}]},
  "boundaries":[{"id":"frame","range":"(0,1)","title":"Phase one"}]},
  "relationships":[{"id":"r1","end1Id":"e","end2Id":"frame","title":"pays for"},
                   {"id":"r2","end1Id":"frame","end2Id":"c"}]}])json";

// The parameter is the look: true runs the test dark, false light.
class FramedMapCanvasTest : public testing::EditorDatabaseTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        imported.emplace(XMindParser::parseNow(testing::xmindWithJson(framedSheet), QStringLiteral("frames.xmind")));
        // Saved before the test asks the scope for the map, since that load reads from this
        // database.
        finishNow(db->maps().save(*imported));
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
        theme.setMode(GetParam());
        platform::OverlayHost::setAnimationsEnabled(false);
    }

    void TearDown() override {
        // The canvas is a child of the window and was built with the scope, so the window goes
        // first, while the scope and database still stand.
        window.reset();
        testing::drainEvents();
        theme.restore();
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    // Needs the canvas to be set. Work that one repaint queues runs at the start of the next
    // round, hence several rounds.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::processEvents();
            testing::drainEvents();
            canvas->repaint();
        }
    }

    // Finds a topic by its text; the first match wins, and an empty string comes back when none
    // matches.
    QString idOf(const MindMap& shown, const QString& text) const {
        for (const MindMapNode& node : shown.nodes()) {
            if (node.text() == text)
                return node.id();
        }
        return {};
    }

    std::optional<MindMap> imported;
    platform::StateScope scope;
    testing::ProgramTheme theme;
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt's parent link, so it dangles once the window is reset.
    MindMapCanvas* canvas = nullptr;
};

TEST_P(FramedMapCanvasTest, DrawsTheFrameAndTheRelationshipsThatEndOnIt) {
    const MindMap loaded = testing::awaitTask(mapDataProvider.in(scope).get(imported->id()).future());
    // Stops here if import or storage dropped the frame or a relationship, so later pixel failures
    // point to the painting.
    ASSERT_EQ(loaded.boundaries().size(), 1u);
    ASSERT_EQ(loaded.edges().size(), 2u);
    window = std::make_unique<QWidget>();
    window->resize(900, 520);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    platform::OverlayHost::install(window.get());
    canvas = new MindMapCanvas(loaded, 0, scope, window.get());
    column->addWidget(canvas);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    // The frame margin is added below to screen rectangles without scaling, which holds only at
    // scale 1.
    ASSERT_DOUBLE_EQ(canvas->scale(), 1.0);

    const auto design = canvas->nodeRectOnScreen(idOf(loaded, QStringLiteral("Design")));
    const auto build = canvas->nodeRectOnScreen(idOf(loaded, QStringLiteral("Build")));
    const auto staff = canvas->nodeRectOnScreen(idOf(loaded, QStringLiteral("Staff")));
    ASSERT_TRUE(design && build && staff);
    // The range (0,1) takes in the first two topics, Design and Build, so the frame is their
    // united rectangle grown by the margin on each side.
    const QRectF frame = design->united(*build).adjusted(-frameMargin, -frameMargin, frameMargin, frameMargin);

    const QImage shot = window->grab().toImage();
    testing::saveScreenshot(window.get(), GetParam() ? QStringLiteral("canvas_frames_dark") : QStringLiteral("canvas_frames_light"));
    const QColor surface = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                           GetParam() ? platform::Brightness::dark
                                                                      : platform::Brightness::light)
                               .surface;
    // Points are in canvas coordinates but the grab is of the window, hence the mapping. Any
    // colour other than the surface counts as painted.
    const auto painted = [&](QPointF at) {
        const QPoint pixel = canvas->mapTo(window.get(), at.toPoint());
        return shot.pixelColor(pixel) != surface;
    };
    // The frame's outline: its left side, halfway down, over the surface.
    EXPECT_TRUE(painted({frame.left(), frame.center().y()})) << "frame outline";
    // The relationship from Staff arrives level with the outline, where no box lies: just outside
    // the point where the line from Staff towards the frame leaves the outline.
    const QPointF arrival = pointOnOutline(frame, staff->center()) - QPointF(5, 0);
    // Rules out a topic box as the source of the colour found at this point.
    EXPECT_EQ(canvas->nodeAt(arrival), std::nullopt);
    EXPECT_TRUE(painted(arrival)) << "Staff to the frame";
}

INSTANTIATE_TEST_SUITE_P(Looks, FramedMapCanvasTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
