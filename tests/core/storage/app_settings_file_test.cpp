/*
 * Checks how settings are kept as one JSON object, encrypted in settings.enc while a master key is
 * active and plain in settings.json while locked. Tests go through the static functions of
 * AppSettingsFile and then inspect file bytes, the folder listing, the log and the user notice.
 * The active key decides whether an encrypted file can be read, so many tests switch keys between
 * steps. Further tests cover failed writes, full disks and the queue that gives overlapping
 * changes their turns.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <chrono>

#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/crypto/crypto_fixture.h"
#include "core/fs/data_directory.h"
#include "core/crypto/secure_settings_codec.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/settings_file_notice.h"
#include "core/storage/settings_write_queue.h"
#include "support/file_size_limit.h"

namespace idealoom {
namespace {

using testing::awaitTask;

const QString kEnc = QStringLiteral("settings.enc");
const QString kLegacy = QStringLiteral("settings.json");

// Equal fill values give equal key bytes. Unlocking with 1, then 2, then 1 again therefore means
// leaving a key and returning to it.
std::shared_ptr<MasterKey> filledKey(unsigned char fill) {
    std::array<unsigned char, 32> bytes{};
    bytes.fill(fill);
    return MasterKey::fromBytes(bytes);
}

QJsonObject read() {
    return awaitTask(AppSettingsFile::read());
}
void write(const QJsonObject& settings) {
    awaitTask(AppSettingsFile::write(settings));
}

class AppSettingsFileTest : public testing::CryptoFixture {
protected:
    void unlockWith(unsigned char fill) { ActiveMasterKey::set(filledKey(fill)); }
    bool exists(const QString& name) const { return QFile::exists(dataPath(name)); }
    // Decrypts with the key active at the time of the call, bypassing AppSettingsFile, so the
    // stored content is checked independently of its reader.
    QJsonObject decryptFile() const { return SecureSettingsCodec::decrypt(fileBytes(kEnc)); }
    // Hidden files are listed too, so a temporary file left behind by a write shows up even if its
    // name starts with a dot.
    QStringList filesLeft() const { return QDir(dataPath({})).entryList(QDir::Files | QDir::Hidden); }

    const QJsonObject settings{{"theme_mode", "dark"}, {"ai_api_key", "sk-secret"}, {"ui_text_scale", 1.15}};
};

TEST_F(AppSettingsFileTest, NoFileReadsAsEmptyWithoutLogging) {
    EXPECT_TRUE(read().isEmpty());
    EXPECT_FALSE(logText().contains(QStringLiteral("[settings]")));
}

TEST_F(AppSettingsFileTest, UnlockedWritesEncryptWithAFreshNonceEachTime) {
    unlockWith(1);
    write(settings);
    const QByteArray first = fileBytes(kEnc);
    write(settings);
    const QByteArray second = fileBytes(kEnc);
    EXPECT_NE(first, second);
    // The nonce leads the file, so its 12 bytes are compared separately. Comparing whole files
    // alone would not show which part differs.
    EXPECT_NE(first.left(12), second.left(12));
    EXPECT_EQ(SecureSettingsCodec::decrypt(first), settings);
    EXPECT_EQ(SecureSettingsCodec::decrypt(second), settings);
    EXPECT_EQ(read(), settings);
    EXPECT_FALSE(exists(kLegacy));
}

TEST_F(AppSettingsFileTest, UnlockedWriteDeletesTheLeftOverPlainFile) {
    // The leftover value "light" must be discarded and not merged, which is why the encrypted file
    // is later compared with the complete settings object.
    writeFileBytes(kLegacy, "{\"theme_mode\": \"light\"}");
    unlockWith(1);
    write(settings);
    EXPECT_FALSE(exists(kLegacy));
    EXPECT_EQ(decryptFile(), settings);
}

TEST_F(AppSettingsFileTest, LockedWriteGoesToPlainJsonWithoutTheApiKey) {
    unlockWith(1);
    write(settings);
    const QByteArray encrypted = fileBytes(kEnc);
    // From here the encrypted file exists but cannot be opened, which sets up both the plain write
    // and the failed read below.
    ActiveMasterKey::clear();

    write(settings);
    // The exact bytes fix the layout: sorted keys, two-space indentation, no final newline. Of the
    // three settings, ai_api_key is left out because this file is not encrypted.
    EXPECT_EQ(fileBytes(kLegacy), QByteArray("{\n"
                                             "  \"theme_mode\": \"dark\",\n"
                                             "  \"ui_text_scale\": 1.15\n"
                                             "}"));
    EXPECT_EQ(QFile::permissions(dataPath(kLegacy)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "readable by its owner only";
    EXPECT_EQ(fileBytes(kEnc), encrypted);
    EXPECT_TRUE(read().isEmpty()) << "settings.json is ignored while settings.enc exists";
    EXPECT_TRUE(
        logText().contains(QStringLiteral("E [settings] encrypted settings unreadable: StateError: "
                                          "SecureSettingsCodec used while locked")));
}

TEST_F(AppSettingsFileTest, PlainFileIsReadWhileNoEncryptedFileExists) {
    writeFileBytes(kLegacy, "{\"theme_mode\": \"dark\"}");
    EXPECT_EQ(read(), (QJsonObject{{"theme_mode", "dark"}}));
    // An active key does not change the result as long as settings.enc is absent; the plain file
    // still supplies the settings.
    unlockWith(1);
    EXPECT_EQ(read(), (QJsonObject{{"theme_mode", "dark"}}));
}

struct UnreadableCase {
    const char* name;
    const char* file;
    QByteArray bytes;
    const char* logEntry;
};

// Joins the settings fixture with a parameter source, since AppSettingsFileTest itself takes no
// parameter.
class UnreadableSettingsTest : public AppSettingsFileTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettingsTest, ReadsAsEmptyAndLogsTheError) {
    // Unlocked on purpose, so the error comes from the bytes of the file and not from a missing
    // key.
    unlockWith(1);
    writeFileBytes(QLatin1String(GetParam().file), GetParam().bytes);
    EXPECT_TRUE(read().isEmpty());
    EXPECT_TRUE(logText().contains(QLatin1String(GetParam().logEntry)));
    EXPECT_EQ(fileBytes(QLatin1String(GetParam().file)), GetParam().bytes)
        << "nothing is repaired or deleted";
}

// Each file gets two kinds of damage. For settings.json these are valid JSON whose top level is an
// array instead of an object, and text that is not JSON at all.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsTest,
    ::testing::Values(UnreadableCase{"encTwentySevenBytes", "settings.enc", QByteArray(27, 'x'),
                                     "E [settings] encrypted settings unreadable: SettingsCodecError"},
                      UnreadableCase{"encGarbage", "settings.enc", QByteArray(64, 'x'),
                                     "E [settings] encrypted settings unreadable: SettingsCodecError"},
                      UnreadableCase{"legacyArray", "settings.json", "[\"theme_mode\"]",
                                     "E [settings] legacy settings.json unreadable: SettingsFileError"},
                      UnreadableCase{"legacyNotJson", "settings.json", "theme_mode=dark",
                                     "E [settings] legacy settings.json unreadable: SettingsFileError"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AppSettingsFileTest, MigrationMovesThePlainFileIntoTheEncryptedOne) {
    writeFileBytes(kLegacy, "{\n  \"theme_mode\": \"dark\"\n}");
    // Without a key there is nothing to encrypt with, so this call must leave the plain file in
    // place. The same call after unlocking does the move.
    awaitTask(AppSettingsFile::migrateLegacyIfPresent());
    EXPECT_TRUE(exists(kLegacy)) << "nothing happens while locked";

    unlockWith(1);
    awaitTask(AppSettingsFile::migrateLegacyIfPresent());
    EXPECT_FALSE(exists(kLegacy));
    EXPECT_EQ(read(), (QJsonObject{{"theme_mode", "dark"}}));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("I [settings] migrated settings.json to the encrypted store")));
}

TEST_F(AppSettingsFileTest, MigrationLeavesThePlainFileWhenItCannotBeMoved) {
    unlockWith(1);
    // Valid JSON, but an array cannot be a settings object, so the move fails before settings.enc
    // is created.
    writeFileBytes(kLegacy, "[1]");
    awaitTask(AppSettingsFile::migrateLegacyIfPresent());
    EXPECT_TRUE(exists(kLegacy));
    EXPECT_FALSE(exists(kEnc));
    EXPECT_TRUE(logText().contains(QStringLiteral("E [settings] could not encrypt legacy settings.json")));

    write(settings);
    // The unlocked write above has deleted settings.json, so it is put back to have both files
    // present at once.
    writeFileBytes(kLegacy, "{\"theme_mode\": \"light\"}");
    awaitTask(AppSettingsFile::migrateLegacyIfPresent());
    EXPECT_TRUE(exists(kLegacy)) << "an existing settings.enc wins; nothing is merged";
    EXPECT_EQ(decryptFile(), settings);
}

// A write after a failed read would otherwise replace every other owner's keys with the writer's;
// refusing every write instead would block the settings for good. The file goes aside, whole.
TEST_F(AppSettingsFileTest, AFileThatDoesNotOpenUnderTheActiveKeyIsMovedAsideNotReplaced) {
    unlockWith(1);
    write(settings);
    const QByteArray foreign = fileBytes(kEnc);
    unlockWith(2);
    // The notice lives in a shared provider; clearing it first makes sure the text found later
    // comes from this update.
    settingsFileNoticeProvider().set(std::nullopt);

    EXPECT_TRUE(read().isEmpty());
    // The change is applied to an empty object because the old file does not open under key 2. The
    // result therefore holds theme_mode alone, and the earlier settings survive in the file set
    // aside.
    awaitTask(AppSettingsFile::update([](QJsonObject& s) { s["theme_mode"] = "light"; }));
    EXPECT_EQ(decryptFile(), (QJsonObject{{"theme_mode", "light"}}));
    const QStringList aside = QDir(dataPath({})).entryList({QStringLiteral("settings.enc.unreadable-*")}, QDir::Files);
    // Stops the test here if the count is wrong, since the lines below index aside[0].
    ASSERT_EQ(aside.size(), 1) << filesLeft().join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^settings\\.enc\\.unreadable-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch())
        << aside[0].toStdString();
    EXPECT_EQ(fileBytes(aside[0]), foreign);
    EXPECT_TRUE(logText().contains(QStringLiteral("W [settings] unreadable settings.enc kept as ") + aside[0]));
    ASSERT_TRUE(settingsFileNoticeProvider().value().has_value());
    EXPECT_EQ(*settingsFileNoticeProvider().value(),
              QStringLiteral("Your settings file could not be read and was set aside as ") + aside[0] +
                  QStringLiteral(". Settings are saved anew from now on."));

    // Told once: the next writes find a file that opens.
    settingsFileNoticeProvider().set(std::nullopt);
    write(QJsonObject{{"theme_mode", "dark"}});
    EXPECT_EQ(settingsFileNoticeProvider().value(), std::nullopt);
    EXPECT_EQ(QDir(dataPath({})).entryList({QStringLiteral("settings.enc.unreadable-*")}, QDir::Files), aside);

    unlockWith(1);
    EXPECT_EQ(SecureSettingsCodec::decrypt(fileBytes(aside[0])), settings) << "the right key still opens it";
}

TEST_F(AppSettingsFileTest, PassphraseChangeRewritesUnderTheNewKey) {
    unlockWith(1);
    write(settings);
    // Read while the old key is still active. After the switch to key 2 the file no longer opens,
    // so the settings have to be carried across in memory.
    const QJsonObject before = read();
    unlockWith(2);
    awaitTask(AppSettingsFile::writeAfterRekey(before));
    EXPECT_EQ(read(), settings);
}

TEST_F(AppSettingsFileTest, FailedWriteLeavesTheOldFileWhole) {
    unlockWith(1);
    write(settings);
    const QByteArray old = fileBytes(kEnc);
    // Returning false makes the write fail just before the new file would take the place of the
    // old one, the last moment at which the old content must still be intact.
    atomic_file_write_testing::setBeforeCommitHook([](const QString&) { return false; });
    EXPECT_THROW(write(QJsonObject{{"theme_mode", "light"}}), FileWriteError);
    EXPECT_EQ(fileBytes(kEnc), old);
    // One remaining name also proves that the abandoned temporary file was removed.
    EXPECT_EQ(filesLeft(), QStringList{kEnc});
}

// A disk that fills up at every level from no room at all to one byte short of the new file: the
// write reports the missing space and the old file stays whole; with room to spare it succeeds.
class SettingsOnFullDiskTest : public AppSettingsFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(SettingsOnFullDiskTest, ReportsNotEnoughSpaceAndKeepsTheOldFile) {
    unlockWith(1);
    write(settings);
    const QByteArray old = fileBytes(kEnc);
    const QJsonObject larger{{"theme_mode", "light"}, {"ai_model", QString(300, u'm')}};
    // Measured by encrypting the same object once beforehand. The bytes differ from those written
    // later, but the length is what matters for the limit.
    const qint64 needed = SecureSettingsCodec::encrypt(larger).size();
    // A negative level counts back from the needed size, so -1 gives needed - 1, while 0, 27 or
    // 100 are used as they stand.
    const qint64 room = GetParam() < 0 ? needed + GetParam() : GetParam();
    QString failure;
    {
        // Confined to the inner block so the limit is gone before the checks below. Catching
        // DiskFullError alone means that any other exception fails the test.
        testing::FileSizeLimit limit(static_cast<std::uint64_t>(room));
        try {
            write(larger);
        } catch (const DiskFullError& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    // The branch follows from the sizes and not from the level's name, so a level added later is
    // judged by whether the new file fits.
    if (room >= needed) {
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_EQ(read(), larger);
        return;
    }
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Not enough disk space. Required: "))) << failure.toStdString();
    EXPECT_EQ(fileBytes(kEnc), old);
    EXPECT_EQ(read(), settings);
    EXPECT_EQ(filesLeft(), QStringList{kEnc});
}

// Levels below zero count back from the size of the new file.
INSTANTIATE_TEST_SUITE_P(Levels, SettingsOnFullDiskTest, ::testing::Values(0, 1, 27, 28, 100, -1, 0x7fffffff),
                         [](const ::testing::TestParamInfo<int>& caseInfo) {
                             // Test names must be unique. Every negative level is called oneShort,
                             // so a second one would need a name of its own.
                             if (caseInfo.param == 0x7fffffff)
                                 return std::string("plenty");
                             return caseInfo.param < 0 ? "oneShort" : "room" + std::to_string(caseInfo.param);
                         });

TEST_F(AppSettingsFileTest, ChangeThatThrowsWritesNothing) {
    unlockWith(1);
    write(settings);
    const QByteArray old = fileBytes(kEnc);
    EXPECT_THROW(awaitTask(AppSettingsFile::update([](QJsonObject&) { throw std::runtime_error("no"); })),
                 std::runtime_error);
    EXPECT_EQ(fileBytes(kEnc), old);
    EXPECT_FALSE(SettingsWriteQueue::isBusy()) << "the failed change gave its turn back";
    // If the failed change had kept its turn, this update would wait forever, so it also proves
    // that the queue goes on working.
    awaitTask(AppSettingsFile::update([](QJsonObject& s) { s["theme_mode"] = "light"; }));
    EXPECT_EQ(read().value("theme_mode").toString(), "light");
}

TEST(SettingsWriteQueueTest, TurnsAreGrantedOneAtATimeInArrivalOrder) {
    std::vector<int> events;
    // Records id on getting a turn and -id just before giving it up; the turn ends when the
    // coroutine's locals are destroyed. The lambda captures by reference, so it has to outlive the
    // tasks it starts.
    auto holder = [&events](int id, int turnsHeld) -> QCoro::Task<void> {
        const auto turn = co_await SettingsWriteQueue::acquire();
        events.push_back(id);
        for (int i = 0; i < turnsHeld; ++i) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        events.push_back(-id);
    };
    // QCoro tasks start running when created, so the three requests arrive in the order 1, 2, 3.
    // Awaiting the third first shows that the order of awaiting has no influence.
    auto all = [&]() -> QCoro::Task<void> {
        auto first = holder(1, 3);
        auto second = holder(2, 0);
        auto third = holder(3, 1);
        co_await std::move(third);
        co_await std::move(first);
        co_await std::move(second);
    };
    awaitTask(all());
    // Holder 1 yields three times while holding its turn, yet 2 is not recorded before -1. Without
    // exclusive turns, 2 would appear between 1 and -1.
    EXPECT_EQ(events, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(SettingsWriteQueue::isBusy());
}

// Owners that change their keys at the same time all keep their keys, and a read queued behind
// them sees every change.
TEST_F(AppSettingsFileTest, OverlappingOwnersKeepEachOthersKeys) {
    unlockWith(1);
    write(QJsonObject{{"theme_mode", "dark"}});
    const QStringList owners{"ai_model", "ai_context_limits", "update_last_checked_at", "ui_text_scale",
                             "update_skip_version"};
    auto all = [&]() -> QCoro::Task<QJsonObject> {
        // All five updates are started before one is awaited. If they overlapped freely, each
        // could begin from the same single-key object and the last write would win, leaving two
        // keys instead of six.
        std::vector<QCoro::Task<void>> updates;
        for (const QString& owner : owners)
            updates.push_back(
                AppSettingsFile::update([owner](QJsonObject& s) { s[owner] = owner + "-value"; }));
        // Requested after the updates but before they are awaited, so it takes its place behind
        // them in the queue and must see all five changes.
        QCoro::Task<QJsonObject> readAfter = AppSettingsFile::read();
        for (auto& update : updates) co_await std::move(update);
        co_return co_await std::move(readAfter);
    };
    const QJsonObject seen = awaitTask(all());

    EXPECT_EQ(seen.value("theme_mode").toString(), "dark");
    for (const QString& owner : owners)
        EXPECT_EQ(seen.value(owner).toString(), owner + "-value") << owner.toStdString();
    // A fresh read confirms that the object seen by the queued read is also what the file holds
    // once everything has finished.
    EXPECT_EQ(read(), seen);
}

}  // namespace
}  // namespace idealoom
