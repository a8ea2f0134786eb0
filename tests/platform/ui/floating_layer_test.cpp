/*
 * Checks the layer that floats widgets above the page without taking the page over. A test inserts
 * a widget with a placement and an input mode, then clicks through the window and compares the
 * fixture's pageClicks with what the widget received. The mode decides where input goes: past the
 * item by default, to the item when interactive, and nowhere below it with a barrier. The rest
 * covers how items follow the window's size and how an entry and its widget end together.
 */
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include "overlay_fixture.h"
#include "platform/ui/floating_layer.h"
#include "support/screenshot.h"

namespace idealoom::platform {
namespace {

// Returns a label without a parent, which insert() then places in the layer. The object name is
// the same for each card, so find("floating_card") is clear only while one is present.
QLabel* card(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("floating_card"));
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setForegroundRole(QPalette::ToolTipText);
    label->setMargin(12);
    return label;
}

class FloatingLayerTest : public testing::OverlayFixture {
protected:
    FloatingLayer* layer() const { return FloatingLayer::of(host); }
};

// No input mode is given, so this covers the default. The card spans (100, 200) to (399, 319), and
// a click on it must count on the page below.
TEST_F(FloatingLayerTest, APassThroughItemLetsClicksReachThePage) {
    QLabel* hover = card(QStringLiteral("The whole detail of the node"));
    hover->resize(300, 120);
    layer()->insert(hover, FloatingPlacement::at(QPoint(100, 200)));
    EXPECT_EQ(hover->geometry(), QRect(100, 200, 300, 120)) << "a size set by the caller is kept";
    ASSERT_TRUE(hover->isVisible());

    clickOn(hover);
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(FloatingLayerTest, AnInteractiveItemTakesItsOwnClicksOnly) {
    auto* button = new QPushButton(QStringLiteral("Details"));
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
    layer()->insert(button, FloatingPlacement::at(QPoint(300, 300)), FloatingInput::interactive);

    clickOn(button);
    // This point is level with the button but far to its left. Together the two counts show that
    // the button keeps its click and the layer around it takes none.
    clickAt(QPoint(60, 300));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(FloatingLayerTest, ABarrierBlocksPointerAndShortcutsUntilRemoved) {
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), page);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    // The barrier is a widget of its own that fills the window, while the card is only centred on
    // it. The shortcut belongs to the page, so it must stay silent for as long as the entry
    // exists.
    FloatingEntry* entry = layer()->insert(card(QStringLiteral("Closing…")), FloatingPlacement::aligned(Qt::AlignCenter),
                                           FloatingInput::barrier);
    ASSERT_NE(entry->barrier(), nullptr);
    EXPECT_EQ(entry->barrier()->geometry(), window->rect());
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("floating_barrier"));

    clickAt(QPoint(60, 300));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(pageClicks, 0);
    EXPECT_EQ(fired, 0);

    entry->remove();
    settle();
    clickAt(QPoint(60, 300));
    // Exactly one: the click made under the barrier was dropped, not held back and delivered after
    // the removal.
    EXPECT_EQ(pageClicks, 1);
    EXPECT_EQ(find("floating_card"), nullptr) << "removing an entry deletes its widget";
}

TEST_F(FloatingLayerTest, AnAlignedItemFollowsTheWindow) {
    QLabel* banner = card(QStringLiteral("Loading qwen2.5:7b  0:12"));
    // The top margin of 12 gives y directly, and the horizontal centre is half of 800. The
    // tolerance of 1 absorbs the rounding of QRect::center().
    layer()->insert(banner, FloatingPlacement::aligned(Qt::AlignTop | Qt::AlignHCenter, QMargins(0, 12, 0, 0)));
    EXPECT_EQ(banner->y(), 12);
    EXPECT_NEAR(banner->geometry().center().x(), 400, 1);
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("floating_banner"));

    window->resize(600, 400);
    // The new size reaches the host through events, so the test waits for it before it expects the
    // banner at half of 600.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->width() == 600; }, 2000));
    EXPECT_NEAR(banner->geometry().center().x(), 300, 1);

    // A longer text changes only the size hint. The layer has to notice, resize the banner and
    // centre it again, which also takes a turn of the event loop.
    banner->setText(QStringLiteral("Unloading a much longer model name than before"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->width() == banner->sizeHint().width(); }, 2000))
        << "re-sized to its new hint";
    EXPECT_NEAR(banner->geometry().center().x(), 300, 1);
}

TEST_F(FloatingLayerTest, DeletingTheWidgetEndsTheEntry) {
    QLabel* hover = card(QStringLiteral("x"));
    // Held in a QPointer because the entry is expected to be deleted. It leaves entries() as soon
    // as the widget dies, while the object itself is checked only after settle().
    QPointer<FloatingEntry> entry = layer()->insert(hover, FloatingPlacement::at(QPoint(10, 10)));
    EXPECT_EQ(layer()->entries().size(), 1);
    delete hover;
    EXPECT_TRUE(layer()->entries().isEmpty());
    settle();
    EXPECT_TRUE(entry.isNull());
}

TEST_F(FloatingLayerTest, MapsPositionsIntoTheLayer) {
    const QPoint inPage(5, 7);
    // The layer covers the window from its origin, so a position mapped into the layer equals the
    // same position mapped into the window.
    EXPECT_EQ(layer()->mapFrom(page, inPage), page->mapTo(window.get(), inPage));
    EXPECT_EQ(layer()->rect(), window->rect());
}

}  // namespace
}  // namespace idealoom::platform
