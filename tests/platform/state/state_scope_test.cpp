/*
 * Checks that global declarations create their objects lazily inside a scope, one object per
 * declaration and scope. Calling a declaration uses the global scope, while passing a scope picks
 * that one. The tests share the global scope and two counters, so the fixture clears them around
 * each test. Resetting, forgetting or overriding drops the object, and the next use of a dropped
 * declaration builds a fresh one.
 */
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>

#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom::platform {
namespace {

// Kept at namespace scope because the declaration below lives as long as the program and counts
// its builds and disposals here.
int counterBuilds = 0;
int counterDisposals = 0;

// Declared the way the program declares its holders: at namespace scope, made on first use.
const Provider<StateHolder<int>> counterProvider{[] {
    ++counterBuilds;
    auto holder = std::make_unique<StateHolder<int>>(0);
    holder->onDispose([] { ++counterDisposals; });
    return holder;
}};

// A family declared globally whose values build on another declaration of the same scope.
const Provider<Family<QString, StateHolder<QString>>> labelsProvider{[](StateScope& scope) {
    // Uses the scope it was handed instead of the global one, so both objects belong together. The
    // family keeps this reference, so the counter's holder has to stay as long as new labels are
    // made.
    auto& counter = counterProvider.in(scope);
    return std::make_unique<Family<QString, StateHolder<QString>>>([&counter](const QString& id) {
        // Reads the counter once, when the label is made: with the counter at 7, key "n" gives
        // "n7", and later counter changes leave that label alone.
        return std::make_unique<StateHolder<QString>>(id + QString::number(counter.value()));
    });
}};

// A plain value, as the program keeps a test's override or a running job's record.
const Provider<std::optional<int>> plainValueProvider;

class StateScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the counters are cleared, since disposing a leftover holder would raise
        // the disposal count.
        StateScope::global().reset();
        counterBuilds = 0;
        counterDisposals = 0;
    }
    void TearDown() override { StateScope::global().reset(); }
};

TEST_F(StateScopeTest, DeclarationIsMadeOnceOnFirstUse) {
    EXPECT_FALSE(StateScope::global().contains(counterProvider));
    counterProvider().set(4);
    EXPECT_EQ(counterProvider().value(), 4);
    EXPECT_EQ(counterBuilds, 1);
}

TEST_F(StateScopeTest, ResetDisposesAndTheNextUseStartsFresh) {
    counterProvider().set(4);
    StateScope::global().reset();
    EXPECT_EQ(counterDisposals, 1);
    EXPECT_EQ(counterProvider().value(), 0);
    EXPECT_EQ(counterBuilds, 2);
}

TEST_F(StateScopeTest, FactoryReachesOtherDeclarationsOfItsScope) {
    counterProvider().set(7);
    EXPECT_EQ(labelsProvider().get(QStringLiteral("n")).value(), QStringLiteral("n7"));
    // Two declarations are in use; the label inside the family does not count as an entry of its
    // own.
    EXPECT_EQ(StateScope::global().size(), 2u);
}

TEST_F(StateScopeTest, SeparateScopesHoldSeparateObjects) {
    StateScope scope;
    counterProvider.in(scope).set(1);
    counterProvider().set(2);
    EXPECT_EQ(counterProvider.in(scope).value(), 1);
    EXPECT_EQ(counterProvider().value(), 2);
}

TEST_F(StateScopeTest, OverrideReplacesTheDeclarationsObject) {
    counterProvider().set(3);
    // The object in place, holding 3, is disposed at once rather than at the next reset.
    StateScope::global().overrideWith(counterProvider, std::make_unique<StateHolder<int>>(40));
    EXPECT_EQ(counterDisposals, 1);
    EXPECT_EQ(counterProvider().value(), 40);
    EXPECT_THROW(StateScope::global().overrideWith(counterProvider, nullptr), std::invalid_argument);
}

TEST_F(StateScopeTest, ForgetDisposesOneDeclarationAndKeepsTheOthers) {
    counterProvider().set(5);
    labelsProvider().get(QStringLiteral("n"));
    // The labels go first because their family refers to the counter's holder, which must remain
    // untouched.
    StateScope::global().forget(labelsProvider);
    EXPECT_FALSE(StateScope::global().contains(labelsProvider));
    EXPECT_EQ(counterDisposals, 0);
    EXPECT_EQ(counterProvider().value(), 5);
    StateScope::global().forget(counterProvider);
    EXPECT_EQ(counterDisposals, 1);
    EXPECT_EQ(counterProvider().value(), 0) << "the next use makes a fresh one";
    StateScope::global().forget(labelsProvider);  // an absent one: nothing happens
}

TEST_F(StateScopeTest, PlainValueStartsEmptyAndResetEmptiesIt) {
    EXPECT_FALSE(plainValueProvider().has_value());
    // Assigns through the returned reference, so the next call sees the 9.
    plainValueProvider() = 9;
    EXPECT_EQ(plainValueProvider(), 9);
    StateScope::global().reset();
    EXPECT_FALSE(plainValueProvider().has_value());
}

}  // namespace
}  // namespace idealoom::platform
