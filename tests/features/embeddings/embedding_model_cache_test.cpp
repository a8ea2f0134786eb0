/*
 * Checks that an embedding model held in memory is written to a cache folder, used again while its
 * bytes match and replaced when they differ, and that links are not followed. Each test has a
 * temporary directory of its own, where ensure runs the cache, plant puts a file there beforehand
 * and stored reads back the result. The last test redirects environment variables to see where the
 * default folder lies.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "features/embeddings/embedding_model_cache.h"

namespace idealoom {
namespace {

class EmbeddingModelCacheTest : public ::testing::Test {
protected:
    // Two levels below the temporary directory and not created here, so ensureModelFile has to
    // make the missing folders itself.
    QString folder() const { return QDir(dir_.path()).filePath("cache/models"); }
    QString path() const { return QDir(folder()).filePath("embedding_model.onnx"); }
    QString ensure() { return EmbeddingModelCache::ensureModelFile(folder(), "embedding_model.onnx", asset_); }

    // Runs before ensure, so it creates the folder too.
    void plant(const QByteArray& bytes) {
        QDir().mkpath(folder());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both read as empty; the tests compare with a non-empty
    // asset, so either one fails.
    QByteArray stored() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    // 4100 bytes, with an end unlike the rest, so a copy cut off after the first 4096 would not
    // match.
    QByteArray asset_ = QByteArray(4096, 'm') + "tail";
};

TEST_F(EmbeddingModelCacheTest, CopiesIntoAnOwnerOnlyFolder) {
    // The returned path uses the platform's own separators, so the expected one is converted as
    // well.
    EXPECT_EQ(ensure(), QDir::toNativeSeparators(path()));
    EXPECT_EQ(stored(), asset_);
    // Covers the rights of everyone but the owner; none of these bits may be set on the folder or
    // the file.
    const auto groupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                              QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(folder()) & groupOrOther, 0);
    EXPECT_EQ(QFile::permissions(path()) & groupOrOther, 0);
}

struct PlantedCase {
    const char* name;
    // Builds the planted bytes from the asset, which belongs to the fixture and does not exist yet
    // when the cases are listed.
    std::function<QByteArray(const QByteArray& asset)> planted;
};

class PlantedModelTest : public EmbeddingModelCacheTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedModelTest, IsReplacedByTheAsset) {
    plant(GetParam().planted(asset_));
    ensure();
    EXPECT_EQ(stored(), asset_);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedModelTest,
    ::testing::Values(PlantedCase{"truncated", [](const QByteArray& a) { return a.left(100); }},
                      PlantedCase{"sameSizeOtherBytes",
                                  [](const QByteArray& a) {
                                      // The size stays 4100 and one byte changes, so comparing
                                      // sizes alone would wrongly accept this file.
                                      QByteArray b = a;
                                      b[10] = 'X';
                                      return b;
                                  }},
                      PlantedCase{"empty", [](const QByteArray&) { return QByteArray(); }},
                      PlantedCase{"longer", [](const QByteArray& a) { return a + "extra"; }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(EmbeddingModelCacheTest, AMatchingFileIsUsedAsItIs) {
    ensure();
    // A moment long past, in whole seconds so that file systems with coarse times keep it exactly.
    // Rewriting the file would replace it with the current time.
    const QDateTime marked = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    {
        // The block closes the file before the cache looks at it.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(marked, QFileDevice::FileModificationTime));
    }
    ensure();
    EXPECT_EQ(QFileInfo(path()).lastModified(), marked);
}

TEST_F(EmbeddingModelCacheTest, ALinkPlantedAtTheNameIsReplacedNotFollowed) {
    // The link's target lies outside the cache folder; writing through the link would overwrite
    // its text.
    const QString target = QDir(dir_.path()).filePath("victim.txt");
    {
        QFile victim(target);
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
    }
    QDir().mkpath(folder());
    ASSERT_TRUE(QFile::link(target, path()));
    ensure();
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(stored(), asset_);
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep me"));
}

TEST_F(EmbeddingModelCacheTest, AFolderThatIsALinkIsRefused) {
    const QString elsewhere = QDir(dir_.path()).filePath("elsewhere");
    QDir().mkpath(elsewhere);
    // Creates the parent alone, leaving the last folder name free for the link.
    QDir().mkpath(QFileInfo(folder()).path());
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    EXPECT_THROW(ensure(), EmbeddingModelFileError);
    // The refusal must come before anything is written through the link.
    EXPECT_FALSE(QFileInfo::exists(QDir(elsewhere).filePath("embedding_model.onnx")));
}

TEST_F(EmbeddingModelCacheTest, FileNamesWithSeparatorsAreRefused) {
    EXPECT_THROW(EmbeddingModelCache::ensureModelFile(folder(), "../x.onnx", asset_), EmbeddingModelFileError);
    // A backslash is refused too, even on platforms where it is an ordinary character in file
    // names.
    EXPECT_THROW(EmbeddingModelCache::ensureModelFile(folder(), "a\\b.onnx", asset_), EmbeddingModelFileError);
}

// Sets an environment variable for the scope, restoring what was there.
class ScopedEnvironment {
public:
    // The old state is read in the initialiser list, before the body overwrites it. had_ is needed
    // because qgetenv gives an empty array both for an unset variable and for an empty one.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after someone else had changed it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The user's home (where the user's cache lies, in the tests' standard paths too) and the shared
// temporary folder are put in two places of the test's own, so that where HOME or the temporary
// folder lie cannot decide the verdict.
TEST_F(EmbeddingModelCacheTest, DefaultFolderIsInTheUsersCache) {
    // Links in the path are resolved first, as the checks below compare paths by their beginnings.
    const QString root = QFileInfo(dir_.path()).canonicalFilePath();
    const QString home = root + "/home";
    const QString sharedTemp = root + "/shared-temp";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(sharedTemp));
    // The three guards put the variables back when the test ends, also when an assertion leaves it
    // early.
    ScopedEnvironment user("HOME", QFile::encodeName(home));
    ScopedEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
    ScopedEnvironment temp("TMPDIR", QFile::encodeName(sharedTemp));
    // Confirms that Qt took up the new temporary folder; otherwise the last check would prove
    // nothing.
    ASSERT_EQ(QDir::tempPath(), sharedTemp);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Likewise, the cache location must really follow the redirected home before the default
    // folder is measured against it.
    ASSERT_TRUE(base.startsWith(home + '/')) << base.toStdString();

    const QString folder = EmbeddingModelCache::defaultFolder();
    EXPECT_TRUE(folder.startsWith(base + '/')) << folder.toStdString();
    EXPECT_FALSE(folder.startsWith(sharedTemp)) << folder.toStdString();
}

}  // namespace
}  // namespace idealoom
