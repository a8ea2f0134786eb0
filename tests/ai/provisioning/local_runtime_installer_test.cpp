/*
 * Checks what the Windows and Linux installers for Ollama and LM Studio run, in which order, and
 * which error texts they end with. Most tests script a FakeProcessRunner that answers by
 * executable name and records the calls; runInstall then drains the install stream, so that stages
 * and error can be compared with what the runner saw. Starting a service is judged by the runner's
 * separate list of detached processes. A few tests use the real runner with a fake command
 * instead. PATH, HOME and LMSTUDIO_HOME belong to the whole process, so tests that change them put
 * them back or unset them before they end.
 */
#include "ai/provisioning/local_runtime_installer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ai/host/process_runner.h"
#include "ai/messages/download_error_text.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "support/fake_lms_cli_fixture.h"

namespace idealoom {
namespace {

using testing::FakeProcessRunner;

// What a drained install stream left behind. Steps emitted before a failure stay in the list, so a
// test can tell how far a failed install got.
struct Installed {
    QList<InstallProgress> steps;
    std::optional<QString> error;
};

// Blocks until the install stream has ended. A failure comes back as text in the result, so
// callers can compare it instead of catching an exception.
Installed runInstall(LocalRuntimeInstaller& installer) {
    Installed result;
    const auto drained = QCoro::waitFor(testing::drainStream(installer.install()));
    for (const InstallProgress& step : drained.items)
        result.steps << step;
    result.error = drained.error;
    return result;
}

QStringList stagesOf(const Installed& installed) {
    QStringList stages;
    for (const InstallProgress& step : installed.steps)
        stages << step.stage;
    return stages;
}

// Lists the awaited runs by file name alone, because the downloaded installer sits in a folder
// whose name differs from run to run. Detached starts are kept in another list and do not show up
// here.
QStringList executablesRun(const FakeProcessRunner& runner) {
    QStringList names;
    for (const auto& [executable, arguments] : runner.runs)
        names << QFileInfo(executable).fileName();
    return names;
}

// Scripted exit codes per executable name; the installer's own file is "OllamaSetup.exe".
struct Exits {
    // The defaults describe a machine where "where" finds no Ollama and the later steps succeed. A
    // test names just the code it wants to change: {.curl = 22} still has PowerShell and the
    // installer exit with 0.
    int where = 1, curl = 0, powershell = 0, installer = 0, sc = 0;
    QString powershellError;
    QString installerError;
};

std::shared_ptr<FakeProcessRunner> windowsRunner(const Exits& exits) {
    auto runner = std::make_shared<FakeProcessRunner>();
    // The exit codes are captured by copy, since the runner is used long after the caller's
    // temporary Exits is gone.
    runner->answer = [exits](const QString& executable, const QStringList&) -> ProcessResult {
        const QString name = QFileInfo(executable).fileName();
        if (name == QLatin1String("where"))
            return {exits.where, {}, {}};
        // The error text is there whatever the exit code. When PowerShell fails as well, the
        // message the installer reports is PowerShell's, not this one.
        if (name == QLatin1String("curl"))
            return {exits.curl, {}, QStringLiteral("curl: (6) Could not resolve host")};
        if (name == QLatin1String("powershell"))
            return {exits.powershell, {}, exits.powershellError};
        if (name == QLatin1String("OllamaSetup.exe"))
            return {exits.installer, {}, exits.installerError};
        if (name == QLatin1String("sc.exe"))
            return {exits.sc, {}, {}};
        // A program missing from this script fails, so a newly added command does not pass as a
        // success unnoticed.
        return {1, {}, {}};
    };
    return runner;
}

class WindowsOllamaInstallerTest : public ::testing::Test {
protected:
    // Each call replaces the fixture's runner, so the recorded runs begin empty, while the list of
    // verified paths carries on. A refusal of nullopt lets the file pass; a text makes the
    // signature check fail with that reason. The verifier writes to the fixture through its
    // captured this, so the installer must not outlive the test.
    std::unique_ptr<WindowsOllamaInstaller> installer(const Exits& exits, std::optional<QString> refusal = std::nullopt) {
        runner = windowsRunner(exits);
        return std::make_unique<WindowsOllamaInstaller>(
            runner,
            [this, refusal](QString path) -> QCoro::Task<std::optional<QString>> {
                // The path is noted before the answer is given, so a refused file is recorded too.
                verified << path;
                co_return refusal;
            },
            RuntimeDownloadPages{}, temp.path());
    }

    // Parent for the installer's download folder. It is deleted with the fixture, along with
    // whatever a failed test left in it.
    QTemporaryDir temp;
    std::shared_ptr<FakeProcessRunner> runner;
    QStringList verified;
};

TEST_F(WindowsOllamaInstallerTest, AnInstalledRuntimeRunsNothingButTheCheck) {
    // The installer is a temporary that lives to the end of this statement; that is long enough,
    // because runInstall does not return before the stream is finished.
    const auto result = runInstall(*installer({.where = 0}));
    EXPECT_EQ(stagesOf(result), (QStringList{"checking", "done"}));
    EXPECT_TRUE(result.steps.last().done);
    EXPECT_EQ(executablesRun(*runner), QStringList{"where"});
}

// Downloaded into a folder of its own, that exact file checked, then started directly.
TEST_F(WindowsOllamaInstallerTest, DownloadsChecksAndRunsThatVeryFile) {
    const auto result = runInstall(*installer({}));
    // The streamed message is evaluated only when the expectation fails, that is, when there is an
    // error to read. On success the empty optional is not dereferenced.
    EXPECT_FALSE(result.error) << result.error->toStdString();
    EXPECT_EQ(stagesOf(result), (QStringList{"checking", "downloading installer", "running installer", "done"}));
    EXPECT_EQ(executablesRun(*runner), (QStringList{"where", "curl", "OllamaSetup.exe"}));
    const QStringList curlArguments = runner->runs[1].second;
    // Stops the test here on a wrong count, since the lines below index up to argument 3.
    ASSERT_EQ(curlArguments.size(), 4);
    EXPECT_EQ(curlArguments.mid(0, 2), (QStringList{"-fL", "-o"}));
    EXPECT_EQ(curlArguments[3], "https://ollama.com/download/OllamaSetup.exe");
    const QString downloaded = curlArguments[2];
    EXPECT_EQ(verified, QStringList{downloaded});
    // Full paths are compared, not file names: the file curl wrote, the file the verifier saw and
    // the file that was started must be one and the same. Checking one copy and running another
    // would fail here.
    EXPECT_EQ(runner->runs[2].first, downloaded);
    EXPECT_EQ(runner->runs[2].second, (QStringList{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
    // Takes the path apart level by level: for <temp>/idealoom-ollama-x/OllamaSetup.exe the inner
    // path() gives the idealoom-ollama-x folder, and path() on that gives <temp>. The separators
    // are converted first because the installer may hand out the native form.
    const QFileInfo folder(QFileInfo(QDir::fromNativeSeparators(downloaded)).path());
    EXPECT_EQ(folder.path(), temp.path());
    EXPECT_TRUE(folder.fileName().startsWith("idealoom-ollama-"));
    EXPECT_FALSE(folder.exists());  // removed once the installer has run
    for (const auto& [executable, arguments] : runner->runs)
        EXPECT_NE(executable, "cmd");
}

// One way for the install to fail. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct InstallFailureCase {
    const char* name;
    Exits exits;
    std::optional<QString> refusal;
    QString message;          // the exception's text
    QString friendly;         // what the provision sheet shows
    bool installerRan;
};

class WindowsOllamaInstallFailures : public WindowsOllamaInstallerTest,
                                     public ::testing::WithParamInterface<InstallFailureCase> {};

TEST_P(WindowsOllamaInstallFailures, EndTheStreamWithTheirMessage) {
    const InstallFailureCase& c = GetParam();
    const auto result = runInstall(*installer(c.exits, c.refusal));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, c.message);
    // Looks at executables only. Curl also receives the name OllamaSetup.exe, but as part of an
    // argument, which does not count as having run it.
    EXPECT_EQ(executablesRun(*runner).contains("OllamaSetup.exe"), c.installerRan);
    // Feeds the raw error into the function that words it for the user, so a changed exception
    // text that is no longer recognised there shows up as a wrong friendly text.
    EXPECT_EQ(friendlyLocalRuntimeError(result.error, "http://localhost:11434", "Ollama").second, c.friendly);
}

// The first two rows stop before the installer starts: one has no file, the other has a file that
// was refused although every exit code was good. In the other three the installer ran and its exit
// code picks the text: 1602 and 1603 have wordings of their own, while 5 falls through to the
// general form, which carries the process's error output and is shown unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsOllamaInstallFailures,
    ::testing::Values(
        InstallFailureCase{"CurlAndPowerShellFail", {.curl = 22, .powershell = 1, .powershellError = "Invoke-WebRequest : Unable to reach the remote server"},
                           {}, "Could not download installer: Invoke-WebRequest : Unable to reach the remote server",
                           "Could not download the Ollama installer.", false},
        InstallFailureCase{"SignatureDoesNotVerify", {}, QStringLiteral("signed by \"Someone\", not \"Ollama Inc.\""),
                           "The installer failed its integrity check and was not run: signed by \"Someone\", not \"Ollama Inc.\"",
                           "Installer integrity check failed — refusing to run it.", false},
        InstallFailureCase{"UserCancelsTheInstaller", {.installer = 1602}, {}, "Installer exited with code 1602",
                           "Install canceled by the user.", true},
        InstallFailureCase{"FatalInstallError", {.installer = 1603}, {}, "Installer exited with code 1603: fatal install error",
                           "Installer encountered a fatal error.", true},
        InstallFailureCase{"OtherExitCode", {.installer = 5, .installerError = "disk full"}, {}, "Installer failed (exit 5): disk full",
                           "Installer failed (exit 5): disk full", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(WindowsOllamaInstallerTest, PowerShellTakesOverWhenCurlFails) {
    const auto result = runInstall(*installer({.curl = 22}));
    EXPECT_FALSE(result.error);
    // A failed curl does not end the install. PowerShell gets the same download as a second try,
    // and the installer then runs as usual.
    EXPECT_EQ(executablesRun(*runner), (QStringList{"where", "curl", "powershell", "OllamaSetup.exe"}));
    const QStringList arguments = runner->runs[2].second;
    // The whole PowerShell command is a single argument after -Command, hence three in total.
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments.mid(0, 2), (QStringList{"-NoProfile", "-Command"}));
    // Only the beginning is compared, since the output path that follows lies in a folder with a
    // changing name.
    EXPECT_TRUE(arguments[2].startsWith("Invoke-WebRequest -Uri 'https://ollama.com/download/OllamaSetup.exe' -OutFile '"));
}

TEST_F(WindowsOllamaInstallerTest, StartsTheServiceElseTheServeCommandDirectly) {
    // With exit code 0 from sc.exe the service counts as started, and launching the command as
    // well would bring up a second server.
    auto started = installer({.sc = 0});
    QCoro::waitFor(started->startService(11434));
    EXPECT_TRUE(runner->detached.empty());
    // Asking for a new installer also swaps the runner, so the detached list read below holds the
    // fallback's start alone.
    auto fallback = installer({.sc = 1060});
    QCoro::waitFor(fallback->startService(std::nullopt));
    ASSERT_EQ(runner->detached.size(), 1u);
    EXPECT_EQ(runner->detached[0].first, "ollama.exe");
    EXPECT_EQ(runner->detached[0].second, QStringList{"serve"});
}

// --- LM Studio ---

struct WingetCase {
    const char* name;
    int exitCode;
    std::optional<QString> error;
};

class WindowsLmStudioWinget : public ::testing::TestWithParam<WingetCase> {};

TEST_P(WindowsLmStudioWinget, OnlyZeroAndNoApplicableUpdateSucceed) {
    QTemporaryDir appData;
    auto runner = std::make_shared<FakeProcessRunner>();
    const int code = GetParam().exitCode;
    runner->answer = [code](const QString& executable, const QStringList& arguments) -> ProcessResult {
        // Answers the lookup for winget with "found", so the install gets past the check for the
        // tool.
        if (executable == QLatin1String("which"))
            return {0, {}, {}};
        // value(0) yields an empty string when there are no arguments, where an index would be out
        // of range.
        if (executable == QLatin1String("winget") && arguments.value(0) == QLatin1String("install"))
            return {code, {}, {}};
        return {1, {}, {}};  // "winget list" does not know the package
    };
    // Claims to be Windows, which lets the Windows installer be tested on another system.
    PlatformInfo windows;
    windows.isWindows = true;
    WindowsLmStudioInstaller installer(runner, windows, RuntimeDownloadPages{}, appData.path());
    const auto result = runInstall(installer);
    EXPECT_EQ(result.error, GetParam().error);
    // The install command is expected to be the last one run, after the lookup and the "winget
    // list" query. Something run after it would make this look at the wrong entry.
    const auto& install = runner->runs.back();
    EXPECT_EQ(install.second, (QStringList{"install", "-e", "--id", "ElementLabs.LMStudio", "--silent",
                                           "--accept-package-agreements", "--accept-source-agreements"}));
    if (!result.error) {
        EXPECT_EQ(stagesOf(result), (QStringList{"checking", "running installer (winget)", "done"}));
    }
}

// The middle row is the one to keep in mind: winget's "no applicable update" is not zero, yet it
// means the package is already there, so it has to end in "done" like a fresh install.
INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsLmStudioWinget,
    ::testing::Values(WingetCase{"Installed", 0, {}}, WingetCase{"AlreadyThere", int(wingetNoApplicableUpdate), {}},
                      WingetCase{"Refused", 1,
                                 QStringLiteral("winget could not install LM Studio (exit 1). Download it from "
                                                "https://lmstudio.ai/download, run it once, then press Retry.")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(WindowsLmStudioInstaller, WithoutWingetTheUserIsSentToTheDownloadPage) {
    auto runner = std::make_shared<FakeProcessRunner>();
    // With every command failing, the lookup for winget fails too. The stream then ends after
    // "checking", and the error tells the user how to go on by hand.
    runner->answer = [](const QString&, const QStringList&) { return ProcessResult{1, {}, {}}; };
    QTemporaryDir appData;
    PlatformInfo windows;
    windows.isWindows = true;
    WindowsLmStudioInstaller installer(runner, windows, RuntimeDownloadPages{}, appData.path());
    const auto result = runInstall(installer);
    EXPECT_EQ(result.error, QStringLiteral("winget is not available on this system, so LM Studio cannot be installed "
                                           "automatically. Download it from https://lmstudio.ai/download, run it once, then press Retry."));
    EXPECT_EQ(stagesOf(result), QStringList{"checking"});
}

TEST(WindowsLmStudioInstaller, PresentAppNeedsNoInstallAndAMissingToolOpensTheApp) {
    QTemporaryDir appData;
    PlatformInfo windows;
    windows.isWindows = true;
    auto runner = std::make_shared<FakeProcessRunner>();
    WindowsLmStudioInstaller installer(runner, windows, RuntimeDownloadPages{}, appData.path());
    // Paths are joined with backslashes for Windows; on this system the folder test cannot see
    // them, so the package manager's answer decides.
    runner->answer = [](const QString& executable, const QStringList& arguments) -> ProcessResult {
        // Only "winget list" succeeds, which is enough for the app to count as installed and for
        // the install to stop after its check.
        return {executable == QLatin1String("winget") && arguments.value(0) == QLatin1String("list") ? 0 : 1, {}, {}};
    };
    EXPECT_EQ(stagesOf(runInstall(installer)), (QStringList{"checking", "done"}));

    // Points the tool lookup at a folder that does not exist, so an LM Studio set up on the test
    // machine cannot be found. The variable is dropped again before the expectations, because a
    // failing ASSERT leaves the function at once.
    qputenv("LMSTUDIO_HOME", QByteArray("/nonexistent-lmstudio-home"));
    const auto start = testing::waitForOutcome(installer.startService(1234));
    qunsetenv("LMSTUDIO_HOME");
    // Opening the app does not count as a started server: the call still ends with an error, while
    // the app is launched so that it can set up its tool.
    EXPECT_EQ(start.error, lmsNotSetUpMessage());
    ASSERT_EQ(runner->detached.size(), 1u);
    EXPECT_TRUE(runner->detached[0].first.endsWith("LM Studio.exe"));
}

// --- Linux ---

// A fake `ollama` on the search path that records its arguments.
class FakeOllamaCommand {
public:
    FakeOllamaCommand() {
        const QString script = dir_.filePath("ollama");
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        // Writes its arguments one per line to "invoked" next to the script itself, so "serve"
        // leaves a single line and two arguments would leave two.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/invoked\"\n");
        file.close();
        // Without the execute permission the search path lookup would pass over the script.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedPath_ = qgetenv("PATH");
        // Put in front so that the fake wins over a real ollama. The old entries stay, because the
        // script itself needs dirname.
        qputenv("PATH", dir_.path().toUtf8() + ":" + savedPath_);
    }
    // The destructor body runs before the members are destroyed, so PATH no longer names the
    // folder when that is deleted.
    ~FakeOllamaCommand() { qputenv("PATH", savedPath_); }

    // Empty as long as the script has not run, which lets a test poll it. Trimming removes the
    // newline after the last argument.
    QString invokedWith() const {
        QFile file(dir_.filePath("invoked"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

private:
    QTemporaryDir dir_;
    QByteArray savedPath_;
};

TEST(LinuxOllamaInstaller, FindsTheCommandAndStartsItsServerDetached) {
    FakeOllamaCommand ollama;
    LinuxOllamaInstaller installer(makeRealProcessRunner());
    EXPECT_TRUE(QCoro::waitFor(installer.isInstalled()));
    EXPECT_EQ(stagesOf(runInstall(installer)), (QStringList{"checking", "done"}));
    QCoro::waitFor(installer.startService(11434));
    // A detached process reports nothing back, so startService can return before the script has
    // written its file. The test polls for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ollama.invokedWith() == "serve"; }, 5000));
}

TEST(LinuxOllamaInstaller, DoesNotInstallButSendsTheUserToTheMakersSite) {
    const QByteArray savedPath = qgetenv("PATH");
    QTemporaryDir empty;
    // An empty folder as the whole search path hides an ollama that the test machine may have.
    qputenv("PATH", empty.path().toUtf8());
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxOllamaInstaller installer(runner);
    const auto result = runInstall(installer);
    const auto start = testing::waitForOutcome(installer.startService(std::nullopt));
    // Restored before the first expectation, so the checks run with the normal search path.
    qputenv("PATH", savedPath);
    EXPECT_EQ(stagesOf(result), QStringList{"checking"});
    EXPECT_EQ(result.error,
              QStringLiteral("Ollama is not installed, and it is not a Debian package. Install it from "
                             "https://ollama.com/download, then press Retry."));
    // No process at all was used, not even to look for the command.
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_TRUE(start.error.has_value());
    EXPECT_TRUE(runner->detached.empty());
}

class LinuxLmStudioInstallerTest : public ::testing::Test {
protected:
    // Set before the test body creates its installer, so the lookup finds the fake tool and not
    // one from the machine.
    void SetUp() override { qputenv("LMSTUDIO_HOME", cli.home().toUtf8()); }
    void TearDown() override { qunsetenv("LMSTUDIO_HOME"); }

    testing::FakeLmsCli cli;
};

struct PortCase {
    const char* name;
    std::optional<int> port;
    QStringList arguments;
};

class LmsServerStart : public LinuxLmStudioInstallerTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(LmsServerStart, GivesTheToolThePort) {
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxLmStudioInstaller installer(runner, PlatformInfo::host());
    EXPECT_TRUE(QCoro::waitFor(installer.isInstalled()));
    // A port that is merely the scheme's default, such as 80, is still passed with -p. Only a
    // missing port leaves the option out, and the tool then chooses for itself.
    QCoro::waitFor(installer.startService(GetParam().port));
    ASSERT_EQ(runner->detached.size(), 1u);
    EXPECT_EQ(runner->detached[0].first, cli.program());
    EXPECT_EQ(runner->detached[0].second, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Ports, LmsServerStart,
                         ::testing::Values(PortCase{"Named", 1234, {"server", "start", "-p", "1234"}},
                                           PortCase{"SchemeDefault", 80, {"server", "start", "-p", "80"}},
                                           PortCase{"None", std::nullopt, {"server", "start"}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(LinuxLmStudioInstallerTest, TheRealToolIsStartedOnItsOwn) {
    cli.on("server", {});
    LinuxLmStudioInstaller installer(makeRealProcessRunner(), PlatformInfo::host());
    QCoro::waitFor(installer.startService(1234));
    // Started detached with the real runner, so the fake's record of the call can appear after
    // startService has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cli.invocations().size() == 1; }, 5000));
    EXPECT_EQ(cli.invocations().value(0), (QStringList{"server", "start", "-p", "1234"}));
}

TEST(LinuxLmStudioInstaller, WithoutTheToolNothingIsInstalledOrStarted) {
    qputenv("LMSTUDIO_HOME", QByteArray("/nonexistent-lmstudio-home"));
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedPath = qgetenv("PATH");
    QTemporaryDir empty;
    // HOME and PATH are emptied as well as LMSTUDIO_HOME, so that a tool set up on the test
    // machine does not turn this into the "installed" case.
    qputenv("HOME", empty.path().toUtf8());
    qputenv("PATH", empty.path().toUtf8());
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxLmStudioInstaller installer(runner, PlatformInfo::host());
    const auto result = runInstall(installer);
    const auto start = testing::waitForOutcome(installer.startService(1234));
    qputenv("HOME", savedHome);
    qputenv("PATH", savedPath);
    qunsetenv("LMSTUDIO_HOME");
    EXPECT_EQ(result.error, QStringLiteral("LM Studio is not installed. Download it from https://lmstudio.ai/download, run it "
                                           "once so that it sets up its `lms` tool, then press Retry."));
    EXPECT_EQ(start.error, lmsNotSetUpMessage());
    EXPECT_TRUE(runner->detached.empty());
}

TEST(RuntimeInstallers, ForThisPlatform) {
    const auto runner = std::shared_ptr<ProcessRunner>(makeRealProcessRunner());
    PlatformInfo mac;
    mac.isMacOS = true;
    EXPECT_EQ(OllamaInstaller::forPlatform(mac, runner), nullptr);
    // dynamic_cast of a null pointer gives null, so this fails both for a wrong type and for no
    // installer at all. It also expects the tests to run on Linux, since the host's own platform
    // is used.
    EXPECT_NE(dynamic_cast<LinuxOllamaInstaller*>(OllamaInstaller::forPlatform(PlatformInfo::host(), runner).get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxLmStudioInstaller*>(LmStudioInstaller::forPlatform(PlatformInfo::host(), runner).get()), nullptr);
    PlatformInfo windows;
    windows.isWindows = true;
    EXPECT_NE(dynamic_cast<WindowsOllamaInstaller*>(OllamaInstaller::forPlatform(windows, runner).get()), nullptr);
    // Off Windows the signature check always refuses, so a downloaded installer never runs here.
    EXPECT_TRUE(QCoro::waitFor(platformInstallerVerifier("Ollama Inc.")("/tmp/x.exe")).has_value());
}

}  // namespace
}  // namespace idealoom
