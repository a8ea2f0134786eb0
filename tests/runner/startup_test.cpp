/*
 * Covers what the program does around its start and end: paths and arguments, the core dump limit,
 * plugin registration, closing the window, and where preferences are stored. The window tests
 * register the plugins on a real window and act through the window manager the registry hands out.
 * The preference tests redirect the store to a temporary folder and begin with empty application
 * names, so that setting the identity is what makes saving work.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "plugins/native_plugins.h"
#include "runner_window.h"
#include "startup.h"
#include "core/storage/data_settings_notifier.h"
#include "support/preferences_folder.h"

namespace idealoom::runner {
namespace {

TEST(RunnerStartup, FindsDataBesideTheExecutable) {
    EXPECT_EQ(dataDirFor("/opt/idealoom"), "/opt/idealoom/data");
    EXPECT_EQ(appLibraryPathFor("/opt/idealoom"), "/opt/idealoom/data/app.so");
}

TEST(RunnerStartup, ArgumentsSkipTheProgramPathAndAreUtf8) {
    // The last argument ends in ä, which is the two bytes C3 A4 in UTF-8. Three entries go in and
    // two come out, since the first is the program path.
    const auto args = utf8Arguments({"/opt/idealoom/idealoom", "--x", QString::fromUtf8("kart\xC3\xA4")});
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--x");
    EXPECT_EQ(args[1], QByteArray("kart\xC3\xA4"));
    EXPECT_TRUE(utf8Arguments({"/opt/idealoom/idealoom"}).empty());
}

// In a process of its own: the hard limit cannot be raised again.
TEST(RunnerStartup, CoreDumpsAreOffForGood) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        forbidCoreDumps();
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        // The exit code is the child's only way to report, as a failed expectation there would not
        // reach the parent's results. The findings add up, so 3 means both.
        int failures = limit.rlim_cur == 0 && limit.rlim_max == 0 ? 0 : 1;
        const rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
        // Root may raise it (CAP_SYS_RESOURCE); an unprivileged process cannot.
        if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raised) == 0)
            failures += 2;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a limit above zero, 2: raised again";
}

TEST(RunnerPlugins, RegisteredInTheirFixedOrder) {
    RunnerWindow window;
    platform::PluginRegistry registry;
    registerNativePlugins(registry, &window);
    using K = platform::PluginKind;
    // The lists are compared as wholes, so a plugin that is added, dropped or moved fails the
    // test.
    const QList<K> expected{K::fileDialogs,      K::onnxInference, K::secureStorage,   K::screenInfo,
                            K::sqlCipherLibrary, K::urlOpening,    K::windowManagement};
    EXPECT_EQ(registry.registrationOrder(), expected);
    // The plugin is registered even where it cannot run: it reports itself unavailable, and asking
    // for a session throws instead of returning nothing.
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
    // close() returns false when the window ignores the close event, so the window stays visible
    // and the listener hears of it once.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(calls, 1);

    // With the listener removed and interception off, the second close goes through and the count
    // stays at 1.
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
    // Destroying bypasses both the interception and the listeners, hence no calls although a
    // listener is still registered.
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
    // A zero timer fires only once exec() is running, so the window is hidden and destroyed from
    // inside the loop that has to end.
    QTimer::singleShot(0, &window, [&] {
        registry.windowManager()->hide();
        registry.windowManager()->destroy();
    });
    // Still running after a long while means the process would have stayed alive, invisible.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    // Exit code 3 tells this time limit apart from the ordinary end of the loop, which gives 0.
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stillRunning.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
}

// The preference store as the program itself sets it up, in a folder of the test's own.
class ApplicationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(preferences_.isValid());
        // The names are kept before they are cleared, because they belong to the whole process and
        // later tests rely on them.
        organisation_ = QCoreApplication::organizationName();
        application_ = QCoreApplication::applicationName();
        // The path applies only to QSettings objects created afterwards, so it is set before a
        // test creates its first one.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences_.path());
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QString());
    }
    void TearDown() override {
        QCoreApplication::setOrganizationName(organisation_);
        QCoreApplication::setApplicationName(application_);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ::testing::processPreferencesFolder());
    }
    QString preferencesPath() const { return preferences_.path(); }
    QStringList filesWritten() const {
        // Directories are listed too, so even an empty organisation folder left behind would count
        // as something written.
        return QDir(preferences_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    const QString chosen = QStringLiteral("/srv/maps");

private:
    QTemporaryDir preferences_;
    QString organisation_;
    QString application_;
};

TEST_F(ApplicationIdentityTest, TheDataFolderChoiceIsStoredAndCleared) {
    setApplicationIdentity();
    EXPECT_EQ(QCoreApplication::organizationName(), "Idealoom");
    EXPECT_EQ(QCoreApplication::applicationName(), "Idealoom");
    EXPECT_EQ(QSettings().status(), QSettings::NoError);
    DataSettingsNotifier notifier;
    ASSERT_NO_THROW(notifier.save(chosen));
    EXPECT_EQ(notifier.value(), chosen);
    // The store's path is made of both names, organisation as folder and application as file.
    // Opening it by its full path proves that the choice went into the test's folder.
    const QSettings onDisk(QDir(preferencesPath()).filePath(QStringLiteral("Idealoom/Idealoom.conf")),
                           QSettings::IniFormat);
    EXPECT_EQ(onDisk.value(QStringLiteral("data_dir")).toString(), chosen);
    // A newly made default store must find the same value, as a later lookup in the program would.
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), chosen);
    ASSERT_NO_THROW(notifier.reset());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

// Without an organisation name the store can write nothing: saving says so and changes nothing,
// not even for the next lookup in this process.
TEST_F(ApplicationIdentityTest, WithoutTheIdentitySavingFailsBeforeWriting) {
    DataSettingsNotifier notifier;
    EXPECT_THROW(notifier.save(chosen), DataSettingsError);
    // The notifier must not keep the rejected choice in memory either.
    EXPECT_EQ(notifier.value(), QString());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
    EXPECT_TRUE(filesWritten().isEmpty()) << filesWritten().join(", ").toStdString();
}

}  // namespace
}  // namespace idealoom::runner
