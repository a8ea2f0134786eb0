/*
 * Runs PlatformExportSaver against a scripted file dialog and real files in a temporary folder. A
 * test sets dialogs->answer to the path the user would choose, or leaves it empty to cancel, and
 * calls save, which waits for the task and returns its value or error. It then checks the recorded
 * request, the file on disk or the error text. The dialog is reached through the global current
 * plug-in registry, which the fixture replaces for the length of a test.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/fs/data_directory.h"
#include "core/storage/app_settings_file.h"
#include "export_fixture.h"
#include "features/export/platform_export_saver.h"
#include "file_dialogs_fixture.h"
#include "support/async_helpers.h"
#include "support/scoped_home.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// plugins is declared before saver, so the fake registry is current when saver is built and stays
// so until saver is gone.
class PlatformExportSaverTest : public ::testing::Test {
protected:
    // The value is an optional within an optional: the outer one is set when the save ended
    // without an error, the inner one is empty when the dialog was cancelled.
    testing::Outcome<std::optional<QString>> save(const QByteArray& bytes, const QString& extension, const QString& stem) {
        return testing::waitForOutcome(saver.save(bytes, extension, stem));
    }
    QString pathIn(const char* name) const { return folder.filePath(q(name)); }

    QTemporaryDir folder;
    testing::ScopedFileDialogs plugins;
    PlatformExportSaver saver;
};

// Stem and extension only form the suggestion "a-b-c.md"; the bytes go to the path the dialog
// returns.
TEST_F(PlatformExportSaverTest, SuggestsStemDotExtensionWithOneFileTypeAndWritesTheBytes) {
    plugins.dialogs->answer = pathIn("chosen.md");
    const auto saved = save("- a\n", q("md"), q("a-b-c"));
    ASSERT_FALSE(saved.error) << saved.error->toStdString();
    EXPECT_EQ(saved.value, std::optional(std::optional(pathIn("chosen.md"))));
    ASSERT_EQ(plugins.dialogs->saveRequests.size(), 1);
    const auto& request = plugins.dialogs->saveRequests.front();
    EXPECT_EQ(request.suggestedName, q("a-b-c.md"));
    ASSERT_EQ(request.groups.size(), 1);
    EXPECT_EQ(request.groups.front().label, q("md"));
    EXPECT_EQ(request.groups.front().extensions, QStringList{q("md")});
    EXPECT_EQ(contentOf(pathIn("chosen.md")), QByteArray("- a\n"));
}

TEST_F(PlatformExportSaverTest, OpensInTheDocumentsFolderFirstAndThenWhereTheLastExportWent) {
    const testing::ScopedHome home(true);
    // The settings file in a data folder of this test's own.
    QTemporaryDir data;
    const QString dataPath = data.path();
    // The lookup is global and stays set until it is replaced, so the test ends by setting an
    // empty one; the folder it names is deleted with data.
    setDataDirectoryLookup([dataPath] { return dataPath; });
    const QString key = q("last_file_dialog_folder");
    plugins.dialogs->answer = pathIn("first.html");
    ASSERT_FALSE(save("<p/>", q("html"), q("map")).error);
    // The second save is cancelled on purpose: the dialog still records the folder it was opened
    // in, and a cancel is not an error.
    plugins.dialogs->answer.reset();
    ASSERT_FALSE(save("<p/>", q("html"), q("map")).error);
    ASSERT_EQ(plugins.dialogs->saveRequests.size(), 2);
    EXPECT_EQ(plugins.dialogs->saveRequests[0].folder, home.documents());
    // What is remembered is the folder of the chosen file, not its path, and the settings file
    // holds the same value.
    EXPECT_EQ(plugins.dialogs->saveRequests[1].folder, QFileInfo(pathIn("first.html")).absolutePath());
    EXPECT_EQ(testing::awaitTask(AppSettingsFile::read()).value(key).toString(), QFileInfo(pathIn("first.html")).absolutePath());
    setDataDirectoryLookup({});
}

TEST_F(PlatformExportSaverTest, CancellingWritesNothing) {
    const auto saved = save("x", q("html"), q("map"));
    ASSERT_TRUE(saved.value);
    EXPECT_EQ(*saved.value, std::nullopt);
    // Hidden entries count too, so a leftover temporary file would be noticed.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(PlatformExportSaverTest, ReplacesAnExistingFileAndAddsNoExtensionTheUserRemoved) {
    const QString path = pathIn("plain");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new content, so writing over it without cutting the file would leave a tail
    // behind "new".
    old.write("an older and longer content");
    old.close();
    plugins.dialogs->answer = path;
    const auto saved = save("new", q("html"), q("map"));
    EXPECT_EQ(saved.value, std::optional(std::optional(path)));
    EXPECT_EQ(contentOf(path), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(path + q(".html")));
}

TEST_F(PlatformExportSaverTest, AnUnwritablePlaceIsATypedFailureNamingThePath) {
    // Two ways to fail: the parent folder does not exist, or the path is itself a folder.
    for (const QString& path : {pathIn("missing/folder/x.html"), folder.path()}) {
        plugins.dialogs->answer = path;
        const auto saved = save("x", q("html"), q("map"));
        ASSERT_TRUE(saved.error) << path.toStdString();
        // The reason after the colon is left open; only the path and the fixed words are compared.
        EXPECT_TRUE(saved.error->startsWith(q("Could not write ") + path + q(": "))) << saved.error->toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder.path()).isDir()) << "the folder chosen as a file is left alone";
}

TEST_F(PlatformExportSaverTest, AMissingFileDialogServiceIsAFailure) {
    // current() holds a plain pointer, so it must point elsewhere before this local registry is
    // destroyed. A registry without dialogs and no registry at all must give the same message.
    platform::PluginRegistry empty;
    platform::PluginRegistry::current() = &empty;
    EXPECT_EQ(save("x", q("md"), q("m")).error, q("The file dialog service is not available"));
    platform::PluginRegistry::current() = nullptr;
    EXPECT_EQ(save("x", q("md"), q("m")).error, q("The file dialog service is not available"));
    platform::PluginRegistry::current() = &plugins.registry;
}

}  // namespace
}  // namespace idealoom
