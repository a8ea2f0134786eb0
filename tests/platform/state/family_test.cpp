/*
 * Checks a family, which makes one state holder per key on first request and hands the same one
 * back afterwards. The typed tests run once with a plain string key and once with a pair key, so
 * neither key kind can drift from the other. Their fixture builds the family with a counting
 * factory and a counting dispose hook, and the tests compare those counts with what the family
 * still contains. Automatic disposal happens in the event loop, so a test drains events before it
 * looks. The two plain tests at the end cover factories that throw or return null.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <utility>

#include "support/async_helpers.h"
#include "platform/state/family.h"
#include "platform/state/state_holder.h"

namespace idealoom::platform {
namespace {

using testing::drainEvents;

// Declared without a body: a new key type in the list below needs its own specialization before
// the tests can use it.
template <typename Key>
Key keyOf(int n);
template <>
QString keyOf<QString>(int n) {
    return QStringLiteral("map-%1").arg(n);
}
template <>
std::pair<QString, QString> keyOf<std::pair<QString, QString>>(int n) {
    // Same first half, so only the pair as a whole tells the keys apart.
    return {QStringLiteral("map"), QStringLiteral("sheet-%1").arg(n)};
}

template <typename Key>
class FamilyTest : public ::testing::Test {
protected:
    using Holder = StateHolder<int>;

    // The factory and the hook both capture the fixture, so the family must not outlive it; each
    // test keeps its family in a local variable.
    std::unique_ptr<Family<Key, Holder>> makeFamily(DisposePolicy policy) {
        return std::make_unique<Family<Key, Holder>>([this, policy](const Key&) {
            ++made;
            auto holder = std::make_unique<Holder>(0, policy);
            holder->onDispose([this] { ++disposedCount; });
            return holder;
        });
    }

    int made = 0;
    int disposedCount = 0;
    QObject view;
};

using KeyTypes = ::testing::Types<QString, std::pair<QString, QString>>;
TYPED_TEST_SUITE(FamilyTest, KeyTypes);

TYPED_TEST(FamilyTest, MakesOneHolderPerKey) {
    auto family = this->makeFamily(DisposePolicy::keepAlive);
    auto& first = family->get(keyOf<TypeParam>(1));
    first.set(7);
    // Compares addresses, since two distinct holders could carry equal values.
    EXPECT_EQ(&family->get(keyOf<TypeParam>(1)), &first);
    EXPECT_NE(&family->get(keyOf<TypeParam>(2)), &first);
    EXPECT_EQ(family->get(keyOf<TypeParam>(1)).value(), 7);
    EXPECT_EQ(this->made, 2);
    EXPECT_TRUE(family->contains(keyOf<TypeParam>(2)));
    // Asking about a key makes no holder for it, so key 3 stays absent.
    EXPECT_FALSE(family->contains(keyOf<TypeParam>(3)));
}

TYPED_TEST(FamilyTest, AutoDisposedHolderLeavesWhenItsLastWatcherGoes) {
    auto family = this->makeFamily(DisposePolicy::autoDispose);
    const auto key = keyOf<TypeParam>(1);
    // Becomes null when the holder object is deleted, which tells deletion apart from mere
    // disposal.
    QPointer<StateHolderBase> holder = &family->get(key);
    auto first = family->get(key).watch(&this->view, [] {});
    auto second = family->get(key).watch(&this->view, [] {});

    first.reset();
    // Gives a wrongly scheduled disposal its chance to run while the second watch is still held.
    drainEvents();
    EXPECT_TRUE(family->contains(key));

    second.reset();
    drainEvents();
    EXPECT_FALSE(family->contains(key));
    EXPECT_EQ(this->disposedCount, 1);
    EXPECT_TRUE(holder.isNull());

    // The key is usable again after disposal: this request runs the factory a second time, hence
    // 2.
    family->get(key);
    EXPECT_EQ(this->made, 2);
}

TYPED_TEST(FamilyTest, KeepAliveHoldersStayUnwatched) {
    auto family = this->makeFamily(DisposePolicy::keepAlive);
    family->get(keyOf<TypeParam>(1)).watch(&this->view, [] {}).reset();
    drainEvents();
    EXPECT_TRUE(family->contains(keyOf<TypeParam>(1)));
    EXPECT_EQ(this->disposedCount, 0);
}

TYPED_TEST(FamilyTest, InvalidateResetsOnlyItsKey) {
    auto family = this->makeFamily(DisposePolicy::keepAlive);
    family->get(keyOf<TypeParam>(1)).set(1);
    family->get(keyOf<TypeParam>(2)).set(2);

    family->invalidate(keyOf<TypeParam>(1));
    // Key 3 was never requested; invalidating it must neither fail nor create a holder.
    family->invalidate(keyOf<TypeParam>(3));

    EXPECT_EQ(family->get(keyOf<TypeParam>(1)).value(), 0);
    EXPECT_EQ(family->get(keyOf<TypeParam>(2)).value(), 2);
    EXPECT_FALSE(family->contains(keyOf<TypeParam>(3)));

    family->invalidateAll();
    EXPECT_EQ(family->get(keyOf<TypeParam>(2)).value(), 0);
}

TYPED_TEST(FamilyTest, DestroyingTheFamilyDisposesItsHolders) {
    auto family = this->makeFamily(DisposePolicy::keepAlive);
    QPointer<StateHolderBase> holder = &family->get(keyOf<TypeParam>(1));
    // Still held when the family goes, to show that a live watch does not keep a holder alive.
    const auto subscription = family->get(keyOf<TypeParam>(1)).watch(&this->view, [] {});
    family.reset();
    EXPECT_EQ(this->disposedCount, 1);
    EXPECT_TRUE(holder.isNull());
    EXPECT_FALSE(subscription.isActive());
}

TEST(FamilyFactory, FailingFactoryLeavesTheKeyAbsent) {
    bool fail = true;
    Family<QString, StateHolder<int>> family([&](const QString&) -> std::unique_ptr<StateHolder<int>> {
        if (fail)
            throw std::runtime_error("no database");
        return std::make_unique<StateHolder<int>>(3);
    });
    EXPECT_THROW(family.get(QStringLiteral("m")), std::runtime_error);
    EXPECT_FALSE(family.contains(QStringLiteral("m")));
    // The failed attempt left nothing behind, so the same key runs the factory again and gets 3.
    fail = false;
    EXPECT_EQ(family.get(QStringLiteral("m")).value(), 3);
}

TEST(FamilyFactory, FactoryWithoutHolderIsATypedError) {
    Family<QString, StateHolder<int>> family([](const QString&) { return std::unique_ptr<StateHolder<int>>(); });
    EXPECT_THROW(family.get(QStringLiteral("m")), std::logic_error);
    EXPECT_EQ(family.size(), 0u);
}

}  // namespace
}  // namespace idealoom::platform
