/*
 * Checks the registry that hands platform plug-ins to the rest of the program. Plug-ins go in as
 * unique pointers and come out as plain pointers, null where nothing was registered, so the tests
 * compare addresses to tell which object is held. The registry also lists the kinds in the order
 * they were registered, and a static slot names the current registry.
 */
#include "platform/plugins/plugin_registry.h"

#include <gtest/gtest.h>

namespace idealoom::platform {
namespace {

// The stubs do no work; they only make the abstract interfaces concrete, so that there is an
// object whose address can be compared.
class StubUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl&) override { return true; }
};

class StubScreenInfo : public ScreenInfo {
public:
    QList<ScreenDescription> screens() const override { return {}; }
};

class StubSqlCipherLibrary : public SqlCipherLibrary {
public:
    QString libraryName() const override { return QStringLiteral("sqlcipher"); }
};

TEST(PluginRegistryTest, AnEmptyRegistryAnswersNoneForEveryPlugIn) {
    const PluginRegistry registry;
    EXPECT_EQ(registry.fileDialogs(), nullptr);
    EXPECT_EQ(registry.onnxInference(), nullptr);
    EXPECT_EQ(registry.secureStorage(), nullptr);
    EXPECT_EQ(registry.screenInfo(), nullptr);
    EXPECT_EQ(registry.sqlCipherLibrary(), nullptr);
    EXPECT_EQ(registry.urlOpener(), nullptr);
    EXPECT_EQ(registry.windowManager(), nullptr);
    EXPECT_TRUE(registry.registrationOrder().isEmpty());
}

TEST(PluginRegistryTest, EachPlugInIsFoundWhereItWasRegistered) {
    PluginRegistry registry;
    auto opener = std::make_unique<StubUrlOpener>();
    auto screens = std::make_unique<StubScreenInfo>();
    // The addresses are taken before the moves, which leave both unique pointers empty.
    const UrlOpener* openerSeen = opener.get();
    const ScreenInfo* screensSeen = screens.get();
    registry.registerUrlOpener(std::move(opener));
    registry.registerScreenInfo(std::move(screens));
    EXPECT_EQ(registry.urlOpener(), openerSeen);
    EXPECT_EQ(registry.screenInfo(), screensSeen);
    EXPECT_EQ(registry.sqlCipherLibrary(), nullptr);
}

// The order is the runner's to keep: the registry notes each registration as it comes.
TEST(PluginRegistryTest, TheRegistrationOrderIsTheOrderOfTheCalls) {
    PluginRegistry registry;
    registry.registerSqlCipherLibrary(std::make_unique<StubSqlCipherLibrary>());
    registry.registerUrlOpener(std::make_unique<StubUrlOpener>());
    registry.registerScreenInfo(std::make_unique<StubScreenInfo>());
    const QList<PluginKind> expected{PluginKind::sqlCipherLibrary, PluginKind::urlOpening,
                                     PluginKind::screenInfo};
    EXPECT_EQ(registry.registrationOrder(), expected);
}

TEST(PluginRegistryTest, ALaterRegistrationReplacesTheEarlierOne) {
    PluginRegistry registry;
    registry.registerUrlOpener(std::make_unique<StubUrlOpener>());
    // Created while the registry still holds the first opener, so the two addresses are sure to
    // differ.
    auto second = std::make_unique<StubUrlOpener>();
    const UrlOpener* secondSeen = second.get();
    registry.registerUrlOpener(std::move(second));
    EXPECT_EQ(registry.urlOpener(), secondSeen);
}

TEST(PluginRegistryTest, TheCurrentRegistryIsTheOneLastSet) {
    // current() returns a reference to the stored pointer, which is why it can be assigned. The
    // old value has to be put back, or the slot would point at a dead local once the test ends.
    PluginRegistry* const before = PluginRegistry::current();
    PluginRegistry registry;
    PluginRegistry::current() = &registry;
    // An expectation and not an assertion, so that a mismatch still lets the restoring line run.
    EXPECT_EQ(PluginRegistry::current(), &registry);
    PluginRegistry::current() = before;
    EXPECT_EQ(PluginRegistry::current(), before);
}

}  // namespace
}  // namespace idealoom::platform
