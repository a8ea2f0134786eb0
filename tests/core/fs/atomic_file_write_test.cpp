/*
 * Checks that a file is replaced as a whole or not at all: a successful write leaves only the new
 * content with rights for the owner alone, and a failed one leaves the old content with no other
 * file listed beside it. Failures are brought about by a hook that runs before the commit, by a
 * file size limit and by a missing folder. The hook is global, so the fixture removes it after a
 * test. The last table checks how byte counts are written as text.
 */
#include "core/fs/atomic_file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/file_size_limit.h"

namespace idealoom {
namespace {

// Returns empty bytes when the file cannot be opened, so a comparison with non-empty content also
// shows that the file exists.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives only the permission bits, or -1 when stat fails, a value that no expected mode can equal.
int fileModeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777)
                                                                   : -1;
}

class AtomicFileWriteTest : public ::testing::Test {
protected:
    void TearDown() override { atomic_file_write_testing::setBeforeCommitHook({}); }

    QString path() const { return folder.filePath(QStringLiteral("settings.enc")); }
    QStringList filesLeft() const { return QDir(folder.path()).entryList(QDir::Files); }

    QTemporaryDir folder;
};

TEST_F(AtomicFileWriteTest, ReplacesTheWholeFileAndLeavesNothingBeside) {
    // Longer than the second content on purpose: a write in place that did not truncate would
    // leave the end of this text behind.
    writeFileAtomically(path(), QByteArray("a first, longer content"));
    writeFileAtomically(path(), QByteArray("second"));
    EXPECT_EQ(bytesOf(path()), QByteArray("second"));
    EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("settings.enc")});
}

// Keys and settings go through here: even a file that was readable by others comes back the
// owner's alone.
TEST_F(AtomicFileWriteTest, TheWrittenFileIsTheOwnersAlone) {
    {
        QFile old(path());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    // The file has mode 0644 at this point whatever the umask, so 0600 afterwards cannot be a mode
    // that was simply kept.
    writeFileAtomically(path(), QByteArray("new"));
    EXPECT_EQ(fileModeOf(path()), 0600);
}

TEST_F(AtomicFileWriteTest, AFailureBeforeTheRenameKeepsTheOldFileWhole) {
    writeFileAtomically(path(), QByteArray("old"));
    QString reached;
    // Returning false makes the write fail at the last step. The recorded path shows that the hook
    // was reached and that the exception did not come from an earlier step.
    atomic_file_write_testing::setBeforeCommitHook([&reached](const QString& at) {
        reached = at;
        return false;
    });
    EXPECT_THROW(writeFileAtomically(path(), QByteArray("new")), FileWriteError);
    EXPECT_EQ(reached, path());
    EXPECT_EQ(bytesOf(path()), QByteArray("old"));
    EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("settings.enc")});
}

TEST_F(AtomicFileWriteTest, AFullDiskNamesTheSpaceItLacked) {
    writeFileAtomically(path(), QByteArray("old"));
    const QByteArray larger(4096, 'x');
    // Stays empty if no DiskFullError arrives, which makes the check of the message below fail as
    // well. Only the start of the message is compared, because the available space differs between
    // machines.
    QString failure;
    {
        // The inner block ends the limit's lifetime right after the write, before the old file is
        // read back.
        testing::FileSizeLimit limit(100);
        try {
            writeFileAtomically(path(), larger);
        } catch (const DiskFullError& error) {
            EXPECT_EQ(error.required(), larger.size());
            failure = QString::fromUtf8(error.what());
        }
    }
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Not enough disk space. Required: 4.0 KB, Available: ")))
        << failure.toStdString();
    EXPECT_EQ(bytesOf(path()), QByteArray("old"));
    EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("settings.enc")});
}

TEST_F(AtomicFileWriteTest, AFolderThatIsMissingFailsTheWrite) {
    EXPECT_THROW(
        writeFileAtomically(folder.filePath(QStringLiteral("missing/settings.enc")), QByteArray("x")),
        FileWriteError);
}

struct SizeRow {
    qint64 bytes;
    const char* text;
};

class ByteSizeTest : public ::testing::TestWithParam<SizeRow> {};

TEST_P(ByteSizeTest, Formats) {
    EXPECT_EQ(formatByteSize(GetParam().bytes), GetParam().text);
}

// Units change at powers of 1024 and are chosen before rounding: 1024 * 1024 - 1 bytes is still
// below one MB, so it appears as "1024.0 KB". The qint64 casts keep the larger products from
// overflowing int, as 5 * 1024 * 1024 * 1024 would.
INSTANTIATE_TEST_SUITE_P(Sizes, ByteSizeTest,
                         ::testing::Values(SizeRow{0, "0 B"}, SizeRow{1023, "1023 B"},
                                           SizeRow{1536, "1.5 KB"}, SizeRow{1024 * 1024 - 1, "1024.0 KB"},
                                           SizeRow{1024 * 1024, "1.0 MB"},
                                           SizeRow{qint64(1024) * 1024 * 1024, "1.0 GB"},
                                           SizeRow{qint64(5) * 1024 * 1024 * 1024 / 2, "2.5 GB"}));

}  // namespace
}  // namespace idealoom
