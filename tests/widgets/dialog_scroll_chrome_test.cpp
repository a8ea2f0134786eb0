/*
 * Checks the dividers that light up at the top and bottom of a dialog's scrolling content. A
 * reporter around the scroll area passes its edges to a shared notifier, and two dividers on the
 * same notifier light up or go dark. The notifier is first tested alone, then the whole set in a
 * shown window.
 */
#include "widgets/dialog_scroll_chrome.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "support/async_helpers.h"

namespace idealoom {
namespace {

TEST(ScrollEdges, EqualityHashAndText) {
    EXPECT_EQ((ScrollEdges{true, false}), (ScrollEdges{true, false}));
    EXPECT_NE((ScrollEdges{true, false}), (ScrollEdges{false, true}));
    // Values that compare equal must hash alike, or lookups in a QHash or QSet would miss them.
    EXPECT_EQ(qHash(ScrollEdges{true, false}), qHash(ScrollEdges{true, false}));
    EXPECT_EQ((ScrollEdges{true, false}).toString(), QStringLiteral("ScrollEdges(atStart: true, atEnd: false)"));
}

// The second report repeats the first and is not told again. After dispose() a report neither
// calls the watcher nor changes the stored value.
TEST(ScrollEdgesNotifier, TellsOnlyOfChangesAndNothingAfterDisposal) {
    ScrollEdgesNotifier notifier;
    int told = 0;
    auto watch = notifier.watch(nullptr, [&] { ++told; });
    EXPECT_EQ(notifier.value(), ScrollEdges{});
    notifier.report({false, true});
    notifier.report({false, true});
    EXPECT_EQ(told, 1);
    notifier.dispose();
    notifier.report({true, false});
    EXPECT_EQ(told, 1);
    EXPECT_EQ(notifier.value(), (ScrollEdges{false, true}));
}

// A 200 px high window over a list of `lines` labels, with both dividers.
class ScrollChromeTest : public ::testing::Test {
protected:
    // Stacks top divider, reporter and bottom divider without gaps; the stretch of 1 gives the
    // reporter the height left over. Showing the window and draining events lets the layout and
    // the first report happen before a test looks.
    void build(int lines) {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        for (int i = 0; i < lines; ++i)
            rows->addWidget(new QLabel(QStringLiteral("Line %1").arg(i)));
        scroll->setWidget(list);
        top = new ScrollUnderDivider(&notifier, false);
        bottom = new ScrollUnderDivider(&notifier, true);
        column->addWidget(top);
        column->addWidget(new ScrollEdgesReporter(&notifier, scroll), 1);
        column->addWidget(bottom);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        testing::drainEvents();
    }

    // Declared before the window so that it is destroyed after it: the dividers and the reporter
    // hold its address.
    ScrollEdgesNotifier notifier;
    std::unique_ptr<QWidget> window;
    QScrollArea* scroll = nullptr;
    ScrollUnderDivider* top = nullptr;
    ScrollUnderDivider* bottom = nullptr;
};

TEST_F(ScrollChromeTest, AListThatFitsShowsNoDivider) {
    build(2);
    EXPECT_EQ(notifier.value(), ScrollEdges{});
    EXPECT_FALSE(top->isLit());
    EXPECT_FALSE(bottom->isLit());
}

TEST_F(ScrollChromeTest, DividersShowWhereContentLiesBeyondTheEdge) {
    build(40);
    EXPECT_FALSE(top->isLit());
    EXPECT_TRUE(bottom->isLit());
    // A single pixel of scrolling is enough to light the top divider, while the bottom one stays
    // lit until the maximum is reached.
    scroll->verticalScrollBar()->setValue(1);
    EXPECT_TRUE(top->isLit());
    EXPECT_TRUE(bottom->isLit());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_TRUE(top->isLit());
    EXPECT_FALSE(bottom->isLit());
}

// The reset is deferred: straight after the delete the top divider is still lit, and only the
// drained events bring the value back to ScrollEdges{} and darken both.
TEST_F(ScrollChromeTest, AReporterThatGoesAwayHidesBothDividersAfterTheFrame) {
    build(40);
    scroll->verticalScrollBar()->setValue(5);
    delete window->findChild<ScrollEdgesReporter*>();
    EXPECT_TRUE(top->isLit());
    testing::drainEvents();
    EXPECT_EQ(notifier.value(), ScrollEdges{});
    EXPECT_FALSE(top->isLit());
    EXPECT_FALSE(bottom->isLit());
}

// Two labels fit, so the outer list has nothing beyond its edges. The inner view shows 60 pixels
// of 2000 and is scrolled to 100, yet the notifier must keep its resting value.
TEST_F(ScrollChromeTest, OnlyTheNearestScrollViewReports) {
    build(2);
    // A scroll view nested inside the list scrolls without touching the dialog's edges.
    auto* inner = new QScrollArea(scroll->widget());
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    inner->setWidget(tall);
    inner->resize(100, 60);
    inner->show();
    testing::drainEvents();
    inner->verticalScrollBar()->setValue(100);
    EXPECT_EQ(notifier.value(), ScrollEdges{});
}

}  // namespace
}  // namespace idealoom
