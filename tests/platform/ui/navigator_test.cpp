/*
 * Checks the navigator that keeps a stack of screens inside a QStackedWidget. Screens are pushed,
 * popped and replaced, and each step is compared with the depth, the current widget and the number
 * of changed signals. A popped or replaced screen leaves the stack at once but is deleted later,
 * so the tests run the deferred deletions by hand to separate the two moments. No event loop runs
 * in between.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "platform/ui/navigator.h"

namespace idealoom::platform {
namespace {

class NavigatorTest : public ::testing::Test {
protected:
    static QWidget* screen(const char* name) {
        auto* w = new QLabel(QString::fromLatin1(name));
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    // Delivers only the pending deleteLater() requests, for every object. Until a test calls it, a
    // removed screen is still a live object.
    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Has to stay above navigator, whose initializer takes its address: members are built in the
    // order of their declaration.
    QStackedWidget stack;
    Navigator* navigator = new Navigator(&stack);
};

TEST_F(NavigatorTest, PushShowsTheNewScreenOnTop) {
    QSignalSpy changes(navigator, &Navigator::changed);
    QWidget* library = screen("library");
    QWidget* map = screen("map");
    navigator->push(library);
    navigator->push(map);

    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->current(), map);
    EXPECT_EQ(stack.currentWidget(), map);
    // The stack widget is never made visible here, so "shown" means being on top of the
    // navigator's stack and not QWidget visibility.
    EXPECT_TRUE(navigator->isStillShown(map));
    EXPECT_FALSE(navigator->isStillShown(library)) << "a covered screen is not shown";
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(Navigator::of(map), navigator);
}

TEST_F(NavigatorTest, PopReturnsToThePreviousScreenAndDeletesThePoppedOneLater) {
    QWidget* library = screen("library");
    navigator->push(library);
    // A QPointer turns null when its widget is deleted, so the test can tell "popped" from
    // "deleted".
    QPointer<QWidget> map = screen("map");
    navigator->push(map);
    // Created after the pushes, so that it counts the pop alone.
    QSignalSpy changes(navigator, &Navigator::changed);

    ASSERT_TRUE(navigator->pop());

    EXPECT_FALSE(navigator->isStillShown(map));
    ASSERT_FALSE(map.isNull()) << "a screen awaiting something must survive its own pop";
    EXPECT_TRUE(navigator->isStillShown(library));
    EXPECT_EQ(stack.currentWidget(), library);
    EXPECT_EQ(changes.count(), 1);
    runDeferredDeletes();
    EXPECT_TRUE(map.isNull());
}

TEST_F(NavigatorTest, ReplaceSwapsTheTopScreen) {
    QWidget* gate = screen("gate");
    navigator->push(gate);
    QPointer<QWidget> loading = screen("loading");
    navigator->push(loading);
    QSignalSpy changes(navigator, &Navigator::changed);
    QWidget* shell = screen("shell");

    navigator->replace(shell);

    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(navigator->isStillShown(shell));
    EXPECT_FALSE(navigator->isStillShown(loading));
    EXPECT_EQ(changes.count(), 1) << "one change for the swap";
    // Popping the replacement leads to gate, which shows that loading was taken out and not merely
    // covered.
    ASSERT_TRUE(navigator->pop());
    EXPECT_EQ(navigator->current(), gate);
    runDeferredDeletes();
    EXPECT_TRUE(loading.isNull());
}

TEST_F(NavigatorTest, ReplaceOnAnEmptyStackPushes) {
    QWidget* first = screen("first");
    navigator->replace(first);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(navigator->isStillShown(first));
}

// Refusing to pop is an ordinary false, not an error, both on an empty stack and with a single
// screen left.
TEST_F(NavigatorTest, TheLastScreenIsNeverPopped) {
    EXPECT_FALSE(navigator->pop()) << "empty stack";
    QWidget* only = screen("only");
    navigator->push(only);
    EXPECT_FALSE(navigator->pop());
    EXPECT_TRUE(navigator->isStillShown(only));
}

TEST_F(NavigatorTest, MisuseIsATypedError) {
    EXPECT_THROW(navigator->push(nullptr), NavigationError);
    QWidget* a = screen("a");
    navigator->push(a);
    // A screen may be on the stack only once, so pushing it again or replacing it with itself is
    // refused.
    EXPECT_THROW(navigator->push(a), NavigationError);
    EXPECT_THROW(navigator->replace(a), NavigationError);
    QWidget* b = screen("b");
    navigator->push(b);
    // b is off the stack but not yet deleted, as no events have run. Pushing it now would show a
    // widget that is about to disappear.
    navigator->pop();
    EXPECT_THROW(navigator->push(b), NavigationError) << "b is waiting for its deletion";
    // Only a remains, so none of the refused calls left a trace on the stack.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(navigator->isStillShown(nullptr));
}

TEST_F(NavigatorTest, AScreenDeletedElsewhereLeavesTheStack) {
    QWidget* library = screen("library");
    navigator->push(library);
    QWidget* map = screen("map");
    navigator->push(map);
    QSignalSpy changes(navigator, &Navigator::changed);

    // Deleted directly and not through pop(). The navigator must drop the screen at once, show the
    // one below and report a single change, or it would keep a dangling pointer.
    delete map;

    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(navigator->isStillShown(library));
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace idealoom::platform
