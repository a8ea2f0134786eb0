/*
 * Checks how candidate LM Studio home folders are derived from environment variables, how a model
 * key is read out of a partial file's path, and what a scan of a real folder tree reports. The
 * path tests pass in a platform description and an environment by hand, so Windows rules can be
 * exercised on any host. The disk tests build a models tree in a temporary folder, run the probe's
 * coroutine to its end and compare the snapshots it returns.
 */
#include "ai/runtime/lm_studio_download_probe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ai/runtime/lms_locator.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

PlatformInfo windowsHost() {
    PlatformInfo info;
    info.isWindows = true;
    return info;
}

PlatformInfo linuxHost() {
    PlatformInfo info;
    info.isLinux = true;
    return info;
}

QProcessEnvironment environment(std::initializer_list<std::pair<const char*, QString>> variables) {
    QProcessEnvironment env;
    for (const auto& [name, value] : variables)
        env.insert(QString::fromLatin1(name), value);
    return env;
}

TEST(LmStudioHomes, WindowsJoinsWithOneBackslashAndPrefersTheProfile) {
    const auto homes = lmStudioHomeCandidates(
        environment({{"LMSTUDIO_HOME", "D:\\lm\\"}, {"USERPROFILE", "C:\\Users\\ann"}, {"HOME", "/ignored"}}), windowsHost());
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_EQ(joinLmStudioPath(windowsHost(), *homes[0], {"bin", lmsToolName(windowsHost())}), "D:\\lm\\bin\\lms.exe");
    EXPECT_EQ(homes[1], "C:\\Users\\ann\\.lmstudio");

    // An unset LMSTUDIO_HOME still takes the first slot, as an empty optional. The empty
    // USERPROFILE adds no second entry, and HOME does not step in for it on Windows.
    const auto emptyProfile = lmStudioHomeCandidates(environment({{"USERPROFILE", ""}, {"HOME", "/h"}}), windowsHost());
    ASSERT_EQ(emptyProfile.size(), 1u);
    EXPECT_FALSE(emptyProfile[0].has_value());
}

TEST(LmStudioHomes, LinuxUsesHomeAndSlashes) {
    const auto homes = lmStudioHomeCandidates(environment({{"HOME", "/home/ann/"}}), linuxHost());
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_FALSE(homes[0].has_value());
    EXPECT_EQ(homes[1], "/home/ann/.lmstudio");
    EXPECT_EQ(joinLmStudioPath(linuxHost(), *homes[1], {"bin", lmsToolName(linuxHost())}), "/home/ann/.lmstudio/bin/lms");
    // Only roots() is called here, so a null file system probe is enough. The empty first
    // candidate yields no root, which leaves a single entry.
    const LmStudioDownloadProbe probe(nullptr, windowsHost(), environment({{"USERPROFILE", "C:\\Users\\ann"}}));
    EXPECT_EQ(probe.roots(), QStringList{"C:\\Users\\ann\\.lmstudio\\models"});
}

struct ProbeKeyCase {
    const char* name;
    QString root;
    QString path;
    std::optional<QString> key;
};

class ModelKeyFromPartPath : public ::testing::TestWithParam<ProbeKeyCase> {};

TEST_P(ModelKeyFromPartPath, TakesPublisherAndModelFolders) {
    EXPECT_EQ(LmStudioDownloadProbe::modelKeyFromPartPath(GetParam().root, GetParam().path), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelKeyFromPartPath,
    ::testing::Values(ProbeKeyCase{"windowsPath", "C:\\Users\\ann\\.lmstudio\\models",
                                   "C:\\Users\\ann\\.lmstudio\\models\\qwen\\qwen2.5-7b\\model-q4.gguf.part",
                                   "qwen/qwen2.5-7b"},
                      ProbeKeyCase{"trailingBackslashMixedSlashes", "C:\\m\\", "C:/m\\Qwen/Qwen2.5-7B/x.part",
                                   "Qwen/Qwen2.5-7B"},
                      ProbeKeyCase{"rootCaseDiffersKeyKeepsPathCase", "C:\\USERS\\ANN\\models",
                                   "c:\\users\\ann\\models\\Pub\\Mod\\f.part", "Pub/Mod"},
                      ProbeKeyCase{"directlyInPublisherFolder", "/m", "/m/qwen/x.part", std::nullopt},
                      ProbeKeyCase{"outsideTheRoot", "/m", "/other/qwen/model/x.part", std::nullopt},
                      ProbeKeyCase{"rootPrefixOfAnotherFolder", "/m", "/models/qwen/model/x.part",
                                   std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A models folder on disk, reached through LMSTUDIO_HOME and through HOME at once.
class ProbeOnDisk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString models() const { return home.filePath(".lmstudio/models"); }

    // Creates missing parent folders first. The file is closed when f goes out of scope, so its
    // full size is on disk before a scan starts. A failed assertion returns from this helper only,
    // not from the calling test.
    void file(const QString& relative, qint64 size = 3) {
        const QString path = models() + "/" + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }

    std::vector<RuntimeDownloadSnapshot> scan() {
        // Both variables lead to the same folder, one of them spelled with a trailing slash, so a
        // probe that did not merge its roots would report a file twice.
        const LmStudioDownloadProbe probe(std::shared_ptr<FileSystemProbe>(makeIoFileSystemProbe()), linuxHost(),
                                          environment({{"LMSTUDIO_HOME", home.filePath(".lmstudio/")}, {"HOME", home.path()}}));
        return testing::awaitTask(probe.scan());
    }

    QTemporaryDir home;
};

TEST_F(ProbeOnDisk, FindsPartialFilesOnceAtMostThreeFoldersDown) {
    // Seven files are written and two qualify. too-deep.part lies four folders down, complete.gguf
    // lacks the suffix, upper.PART differs in case, and loose.part and stray.part have too few
    // folders above them for a model key.
    file("qwen/qwen2.5-7b/model-q4.gguf.part", 1234);
    file("qwen/qwen2.5-7b/sub/shard-2.gguf.part");
    file("qwen/qwen2.5-7b/a/b/too-deep.part");
    file("qwen/qwen2.5-7b/complete.gguf");
    file("qwen/qwen2.5-7b/upper.PART");
    file("loose.part");
    file("pub/stray.part");

    auto found = scan();
    // Sorting removes any dependence on scan order; "model-q4" then comes before "sub/".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].modelKey, "qwen/qwen2.5-7b");
    EXPECT_EQ(found[0].bytes, 1234);
    EXPECT_TRUE(found[0].path.endsWith("model-q4.gguf.part"));
    EXPECT_TRUE(found[0].modifiedAt.isValid());
    EXPECT_TRUE(found[1].path.endsWith("sub/shard-2.gguf.part"));
}

TEST_F(ProbeOnDisk, DoesNotFollowLinks) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath("model")));
    QFile target(elsewhere.filePath("model/linked.part"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    // Both links sit where a real partial file would be found: pub/model leads to a folder holding
    // linked.part, and pub/real/alias.part is itself a link to a file.
    ASSERT_TRUE(QDir().mkpath(models() + "/pub"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("model"), models() + "/pub/model"));
    ASSERT_TRUE(QDir().mkpath(models() + "/pub/real"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("model/linked.part"), models() + "/pub/real/alias.part"));
    EXPECT_TRUE(scan().empty());
}

// The fixture creates just the temporary folder, so the root does not exist unless a test adds
// files.
TEST_F(ProbeOnDisk, AMissingModelsFolderGivesNothing) { EXPECT_TRUE(scan().empty()); }

}  // namespace
}  // namespace idealoom
