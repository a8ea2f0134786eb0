/*
 * Checks how the data folder is found and which rights a folder gets. An installed lookup function
 * wins over the data_dir preference, and an empty preference leads to the platform's application
 * data folder. Asking for the data folder also creates it, and a failure there surfaces as an
 * exception. The lookup and the preference both outlive a test, so the fixture resets them; the
 * tests of makePrivateFolder() need only a temporary folder.
 */
#include "core/fs/data_directory.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace idealoom {
namespace {

// Yields -1 for a folder that is not there, so a comparison with a real mode fails instead of
// passing by accident.
int folderModeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777)
                                                                   : -1;
}

class DataFolderLookupTest : public ::testing::Test {
protected:
    void TearDown() override {
        // QSettings writes to a persistent store, so a value left here could reach later tests and
        // even later runs.
        QSettings().remove(QStringLiteral("data_dir"));
        setDataDirectoryLookup({});
    }
    QTemporaryDir folder;
};

TEST_F(DataFolderLookupTest, EmptyPreferenceUsesTheApplicationDataFolder) {
    // The key exists but holds an empty string, which has to count as having no preference.
    QSettings().setValue(QStringLiteral("data_dir"), QString());
    EXPECT_EQ(QCoro::waitFor(resolveDataDirectory()),
              QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

TEST_F(DataFolderLookupTest, InstalledLookupWinsOverThePreference) {
    // Preference and lookup name different folders, so the result tells which of the two was used.
    QSettings().setValue(QStringLiteral("data_dir"), folder.filePath(QStringLiteral("preferred")));
    setDataDirectoryLookup([path = folder.filePath(QStringLiteral("service"))] { return path; });
    EXPECT_EQ(dataDirectoryNow(), folder.filePath(QStringLiteral("service")));
}

TEST_F(DataFolderLookupTest, AnEmptyLookupBringsThePreferenceBack) {
    const QString preferred = folder.filePath(QStringLiteral("preferred"));
    QSettings().setValue(QStringLiteral("data_dir"), preferred);
    setDataDirectoryLookup([path = folder.filePath(QStringLiteral("service"))] { return path; });
    setDataDirectoryLookup({});
    EXPECT_EQ(dataDirectoryNow(), preferred);
}

TEST_F(DataFolderLookupTest, TheDataFolderIsMadeWhenFirstAskedFor) {
    // None of the three levels exists yet, so the parents have to be made as well.
    const QString nested = folder.filePath(QStringLiteral("a/b/c"));
    setDataDirectoryLookup([nested] { return nested; });
    EXPECT_FALSE(QDir(nested).exists()) << "installing the lookup makes nothing";
    EXPECT_EQ(QCoro::waitFor(dataDirectory()), nested);
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_EQ(folderModeOf(nested), 0700);
}

TEST_F(DataFolderLookupTest, AFolderThatCannotBeMadeFailsTheLookup) {
    // A regular file stands where a parent folder would have to be. Creating a folder below it
    // fails for any user, root included, which removing write permission would not ensure.
    const QString file = folder.filePath(QStringLiteral("a file"));
    {
        QFile blocker(file);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QSettings().setValue(QStringLiteral("data_dir"), file + QStringLiteral("/data"));
    EXPECT_THROW(dataDirectoryNow(), std::runtime_error);
}

// A folder the program makes is the owner's alone; one the user picked keeps the rights it has,
// unless it is the program's own default folder.
class PrivateFolderTest : public ::testing::Test {
protected:
    // Sets the mode with chmod because the one mkpath gives depends on the umask. The check is an
    // EXPECT because ASSERT macros cannot be used in a function that returns a value.
    QString existing(int mode) const {
        const QString path = folder.filePath(QStringLiteral("picked"));
        EXPECT_TRUE(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(PrivateFolderTest, AMissingFolderIsMadeWithItsParentsForTheOwnerOnly) {
    const QString path = folder.filePath(QStringLiteral("made/here"));
    EXPECT_TRUE(makePrivateFolder(path));
    EXPECT_EQ(folderModeOf(path), 0700);
}

TEST_F(PrivateFolderTest, AnExistingFolderKeepsItsRights) {
    // Mode 0755 differs from the 0700 given to new folders, so keeping the rights and resetting
    // them can be told apart.
    const QString path = existing(0755);
    EXPECT_TRUE(makePrivateFolder(path));
    EXPECT_EQ(folderModeOf(path), 0755);
}

TEST_F(PrivateFolderTest, TighteningTakesTheRightsOfOthersAway) {
    const QString path = existing(0755);
    // The second argument asks for tightening: 0755 loses the read and search bits of group and
    // others and becomes 0700.
    EXPECT_TRUE(makePrivateFolder(path, true));
    EXPECT_EQ(folderModeOf(path), 0700);
}

TEST_F(PrivateFolderTest, AFolderUnderAFileCannotBeMade) {
    const QString file = folder.filePath(QStringLiteral("a file"));
    {
        QFile blocker(file);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Failure is reported here by the return value, whereas dataDirectoryNow() throws in the same
    // situation.
    EXPECT_FALSE(makePrivateFolder(file + QStringLiteral("/inside")));
}

}  // namespace
}  // namespace idealoom
