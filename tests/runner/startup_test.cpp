#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include "plugins/native_plugins.h"
#include "runner_window.h"
#include "startup.h"

namespace idealoom::runner {
namespace {

TEST(RunnerStartup, FindsDataBesideTheExecutable) {
    EXPECT_EQ(dataDirFor("/opt/idealoom"), "/opt/idealoom/data");
    EXPECT_EQ(appLibraryPathFor("/opt/idealoom"), "/opt/idealoom/data/app.so");
}

TEST(RunnerStartup, ArgumentsSkipTheProgramPathAndAreUtf8) {
    const auto args = utf8Arguments({"/opt/idealoom/idealoom", "--x", QString::fromUtf8("kart\xC3\xA4")});
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--x");
    EXPECT_EQ(args[1], QByteArray("kart\xC3\xA4"));
    EXPECT_TRUE(utf8Arguments({"/opt/idealoom/idealoom"}).empty());
}

TEST(RunnerPlugins, RegisteredInTheirFixedOrder) {
    RunnerWindow window;
    platform::PluginRegistry registry;
    registerNativePlugins(registry, &window);
    using K = platform::PluginKind;
    const QList<K> expected{K::fileDialogs,      K::onnxInference, K::secureStorage,   K::screenInfo,
                            K::sqlCipherLibrary, K::urlOpening,    K::windowManagement};
    EXPECT_EQ(registry.registrationOrder(), expected);
    EXPECT_FALSE(registry.onnxInference()->isAvailable());
    EXPECT_THROW(registry.onnxInference()->createSession("model.onnx"), platform::OnnxUnavailableError);
}

TEST(RunnerWindowTest, InterceptedCloseOnlyTellsListeners) {
    RunnerWindow window;
    platform::PluginRegistry registry;
    registerNativePlugins(registry, &window);
    auto* wm = registry.windowManager();
    window.show();
    int calls = 0;
    const int id = wm->addCloseListener([&] { ++calls; });
    wm->setPreventClose(true);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(calls, 1);

    wm->removeCloseListener(id);
    wm->setPreventClose(false);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(calls, 1);
}

TEST(RunnerWindowTest, DestroyClosesEvenWhileIntercepting) {
    RunnerWindow window;
    platform::PluginRegistry registry;
    registerNativePlugins(registry, &window);
    window.show();
    int calls = 0;
    registry.windowManager()->addCloseListener([&] { ++calls; });
    registry.windowManager()->setPreventClose(true);
    registry.windowManager()->setTitle("Idealoom 0.1.0+3");
    EXPECT_EQ(window.windowTitle(), "Idealoom 0.1.0+3");
    registry.windowManager()->destroy();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(calls, 0);
}

// The quit sequence hides the window before it destroys it; the event loop must end all the same.
TEST(RunnerWindowTest, DestroyingAHiddenWindowEndsTheEventLoop) {
    RunnerWindow window;
    window.setQuitOnClose(true);
    platform::PluginRegistry registry;
    registerNativePlugins(registry, &window);
    window.show();
    registry.windowManager()->setPreventClose(true);
    QTimer::singleShot(0, &window, [&] {
        registry.windowManager()->hide();
        registry.windowManager()->destroy();
    });
    // Still running after a long while means the process would have stayed alive, invisible.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stillRunning.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace idealoom::runner
