/*
 * Checks how the program works out which channel it was installed through. A table of cases
 * replaces the environment, the executable's path, the Flatpak marker file, the stamp and the
 * build channel with fixed answers, and one parameterized test compares what comes back. Separate
 * tests cover the stamp parser, the text form and reading a stamp from disk. The real detection
 * keeps its answer between calls, so tests that use it must reset it.
 */
#include "features/update/install_source.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include "support/async_helpers.h"

namespace idealoom {
namespace {

using install_source_internal::DetectionInputs;

// The defaults describe a copy in a plain folder with no stamp, variables or build channel, so a
// case names just what differs. The cases use designated initializers, which C++20 accepts in
// declaration order only, so moving a field here can break them.
struct DetectionCase {
    const char* name = "";
    std::optional<QString> stamp = std::nullopt;
    QMap<QString, QString> environment = {};
    QString executablePath = QStringLiteral("/opt/idealoom/idealoom");
    bool flatpakInfo = false;
    QString buildChannel = {};
    // Expected.
    QString id = {};
    QString label = {};
    std::optional<QString> updateCommand = std::nullopt;
    bool ownsItsUpdates = false;
};

InstallSource detectFor(const DetectionCase& row) {
    DetectionInputs inputs{
        [row](const QString& name) { return row.environment.value(name); },
        row.executablePath,
        [row](const QString& path) { return row.flatpakInfo && path == QLatin1String("/.flatpak-info"); },
        [row](const QString& folder) {
            // Runs inside detect() and must be an EXPECT: the ASSERT macros return without a
            // value, which a lambda returning the stamp cannot do.
            EXPECT_EQ(folder, QFileInfo(row.executablePath).absolutePath());
            return row.stamp;
        },
        row.buildChannel,
    };
    return install_source_internal::detect(inputs);
}

class InstallSourceDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(InstallSourceDetection, FindsTheChannel) {
    const DetectionCase& row = GetParam();
    const InstallSource source = detectFor(row);
    EXPECT_EQ(source.id, row.id);
    EXPECT_EQ(source.label(), row.label);
    EXPECT_EQ(source.updateCommand, row.updateCommand);
    EXPECT_EQ(source.ownsItsUpdates(), row.ownsItsUpdates);
}

const QString kWinget = QStringLiteral("winget upgrade quorvane.Idealoom");

// Together the cases fix the precedence: a stamp naming a channel beats the environment, the
// environment beats the build channel, and with nothing found the id is cdn. Stamp lines split at
// the first equals sign, so "update_command=env A=1 brew upgrade" yields "env A=1 brew upgrade". A
// blank value counts as absent: SNAP_NAME holding one space leaves the copy at cdn. The label is
// "cdn" when nothing was found, but "Direct download" when a stamp names cdn.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallSourceDetection,
    ::testing::Values(
        DetectionCase{.name = "plainFolderIsTheDirectDownload", .id = "cdn", .label = "cdn", .ownsItsUpdates = true},
        DetectionCase{.name = "stampNamesWingetInMixedCase", .stamp = "channel=WinGet\n", .id = "winget",
                      .label = "winget", .updateCommand = kWinget},
        DetectionCase{.name = "stampCommandReplacesTheTables",
                      .stamp = "channel=scoop\r\nupdate_command = scoop update idealoom --global\r\n", .id = "scoop",
                      .label = "Scoop", .updateCommand = "scoop update idealoom --global"},
        DetectionCase{.name = "unknownChannelWithName", .stamp = "channel=corp\nname=  Corporate portal \n",
                      .id = "corp", .label = "Corporate portal"},
        DetectionCase{.name = "unknownChannelWithoutNameIsLabelledByItsId", .stamp = "channel=corp", .id = "corp",
                      .label = "corp"},
        DetectionCase{.name = "commentOnlyStampFallsThroughToEnvironment", .stamp = "# channel=snap",
                      .environment = {{"APPIMAGE", "/home/a/Idealoom.AppImage"}}, .id = "appimage",
                      .label = "AppImage"},
        DetectionCase{.name = "lineStartingWithEqualsIsIgnored", .stamp = "=snap\n", .id = "cdn", .label = "cdn",
                      .ownsItsUpdates = true},
        DetectionCase{.name = "emptyChannelValueIsIgnored", .stamp = "channel=   \nname=Shop", .id = "cdn",
                      .label = "cdn", .ownsItsUpdates = true},
        DetectionCase{.name = "laterChannelLineWins", .stamp = "channel=snap\nchannel=aur\n", .id = "aur",
                      .label = "AUR", .updateCommand = "yay -Syu idealoom-bin"},
        DetectionCase{.name = "keysIgnoreCase", .stamp = "Channel=choco\nNAME=Choco Store", .id = "choco",
                      .label = "Choco Store", .updateCommand = "choco upgrade idealoom"},
        DetectionCase{.name = "valueMayHoldEquals", .stamp = "channel=homebrew\nupdate_command=env A=1 brew upgrade",
                      .id = "homebrew", .label = "Homebrew", .updateCommand = "env A=1 brew upgrade"},
        DetectionCase{.name = "stampWinsOverFlatpakEnvironment", .stamp = "channel=snap",
                      .environment = {{"FLATPAK_ID", "com.quorvane.Idealoom"}}, .id = "snap", .label = "Snap Store",
                      .updateCommand = "sudo snap refresh idealoom"},
        DetectionCase{.name = "stampNamingCdnGetsTheTablesName", .stamp = "channel=cdn", .id = "cdn",
                      .label = "Direct download", .ownsItsUpdates = true},
        DetectionCase{.name = "snapNeedsBothVariables", .environment = {{"SNAP", "/snap/idealoom/7"}, {"SNAP_NAME", " "}},
                      .id = "cdn", .label = "cdn", .ownsItsUpdates = true},
        DetectionCase{.name = "snapWithBothVariables",
                      .environment = {{"SNAP", "/snap/idealoom/7"}, {"SNAP_NAME", "idealoom"}}, .id = "snap",
                      .label = "Snap Store", .updateCommand = "sudo snap refresh idealoom"},
        DetectionCase{.name = "flatpakInfoFile", .flatpakInfo = true, .id = "flathub", .label = "Flathub",
                      .updateCommand = "flatpak update com.quorvane.Idealoom"},
        DetectionCase{.name = "windowsAppsInAnyCase",
                      .executablePath = "C:\\Program Files\\WINDOWSApps\\Idealoom_1.0\\idealoom.exe", .id = "msstore",
                      .label = "Microsoft Store"},
        DetectionCase{.name = "buildChannelTrimmedAndLowered", .buildChannel = "  MacAppStore ", .id = "macappstore",
                      .label = "the App Store"},
        DetectionCase{.name = "environmentWinsOverBuildChannel", .environment = {{"APPIMAGE", "/tmp/x.AppImage"}},
                      .buildChannel = "play", .id = "appimage", .label = "AppImage"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(InstallSourceStamp, NoTextGivesNone) {
    EXPECT_FALSE(parseInstallChannelStamp(std::nullopt).has_value());
    // A name and a command are not enough: without a channel line the text gives no source.
    EXPECT_FALSE(parseInstallChannelStamp(QStringLiteral("name=Shop\nupdate_command=x")).has_value());
}

TEST(InstallSourceStamp, TextForm) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((InstallSource{QStringLiteral("flathub"), std::nullopt, std::nullopt}).toString(),
              "InstallSource(flathub)");
    // A name of three spaces counts as no name, so the label falls back to the id.
    EXPECT_EQ((InstallSource{QStringLiteral("corp"), QStringLiteral("   "), std::nullopt}).label(), "corp");
}

class InstallSourceOnDisk : public ::testing::Test {
protected:
    // The remembered answer outlives the fixture, so it is reset here, while folder_ still exists,
    // and does not leak into a later test.
    void TearDown() override { install_source_testing::reset(); }
    void writeStamp(const QByteArray& bytes) {
        // WriteOnly truncates, so a second call replaces the earlier stamp. The QFile destructor
        // closes the file, so its bytes are on disk before the test reads them.
        QFile file(QDir(folder_.path()).filePath("install_channel"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir folder_;
};

// Detection happens once per run: a stamp that appears later is not noticed.
TEST_F(InstallSourceOnDisk, DetectedOncePerRun) {
    install_source_testing::reset(folder_.path());
    const InstallSource first = testing::awaitTask(detectInstallSource());
    writeStamp("channel=aur\n");
    const InstallSource second = testing::awaitTask(detectInstallSource());
    // The two answers are compared with each other, not with a fixed channel, so the test holds
    // whatever is found without a stamp.
    EXPECT_EQ(first.id, second.id);
    EXPECT_NE(second.id, "aur");

    install_source_testing::reset(folder_.path());
    EXPECT_EQ(testing::awaitTask(detectInstallSource()).id, "aur");
}

TEST_F(InstallSourceOnDisk, StampThatIsNotUtf8IsIgnored) {
    // The literal is split because a hex escape takes as many hex digits as follow: written in one
    // piece, the "a" of "ap" would become part of \xfe.
    writeStamp("channel=sn\xff\xfe" "ap\n");
    EXPECT_FALSE(install_source_internal::readStampFromDisk(folder_.path()).has_value());
    writeStamp("channel=snap\n");
    EXPECT_EQ(install_source_internal::readStampFromDisk(folder_.path()), "channel=snap\n");
}

}  // namespace
}  // namespace idealoom
