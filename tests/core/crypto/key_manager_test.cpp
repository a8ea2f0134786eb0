/*
 * Drives the key manager through set-up, unlock, remembering, locking and passphrase change,
 * against the temporary folder and fake credential store of the fixture. Three places hold the
 * state that the tests compare: the header file, the active key slot and the remembered entry. A
 * successful change moves all three together, and a failed one must leave all three as they were.
 * Damaged headers and remembered entries are written straight into the file or the store, since
 * the manager itself would not produce them. Most tests use the fixture's cheap derivation cost;
 * two switch back to the real one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/crypto_primitives.h"
#include "core/crypto/key_manager.h"
#include "core/crypto/secure_storage_client.h"
#include "support/file_size_limit.h"

namespace idealoom {
namespace {

using testing::awaitTask;
using testing::CryptoFixture;

const QString kHeader = QStringLiteral("crypto_header.json");
// The spaces at both ends and the non-ASCII letter make trimming or another encoding show up as a
// different key.
const QString kPassphrase = QStringLiteral("  correct Hörse battery ");

// An exception from the task comes out of this call, which the write failure tests rely on.
std::shared_ptr<MasterKey> initialize(const QString& passphrase,
                                      std::optional<QByteArray> keyFile = std::nullopt) {
    return awaitTask(KeyManager::initialize(passphrase, std::move(keyFile)));
}

// Only the status is returned; after a success the key is found in the active slot.
UnlockStatus unlock(const QString& passphrase, std::optional<QByteArray> keyFile = std::nullopt) {
    return awaitTask(KeyManager::unlock(passphrase, std::move(keyFile))).status;
}

QByteArray base64Of(std::span<const unsigned char> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toBase64();
}

class KeyManagerTest : public CryptoFixture {};

struct HeaderTextCase {
    const char* name;
    std::optional<QByteArray> keyFile;
    const char* usesKeyFile;
};

// CryptoFixture already derives from the gtest Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class KeyHeaderTextTest : public CryptoFixture, public ::testing::WithParamInterface<HeaderTextCase> {};

// With the real cost parameters: the file is exactly the documented two-space JSON.
TEST_P(KeyHeaderTextTest, InitializeWritesTheNineMembersInOrder) {
    // Undoes the cheap cost set by the fixture, as the expected text below names the real numbers.
    key_manager_testing::setNewHeaderParameters(std::nullopt);
    const auto key = initialize(kPassphrase, GetParam().keyFile);
    EXPECT_EQ(ActiveMasterKey::current(), key);

    const QString text = QString::fromUtf8(fileBytes(kHeader));
    // Reads one quoted Base64 member out of the raw text. A member that is missing or malformed
    // gives an empty string, which then fails the length checks.
    auto valueOf = [&](const char* name) {
        const auto match =
            QRegularExpression(QStringLiteral("\"%1\": \"([A-Za-z0-9+/=]*)\"").arg(QLatin1String(name)))
                .match(text);
        return match.hasMatch() ? match.captured(1) : QString();
    };
    const QString salt = valueOf("salt");
    const QString nonce = valueOf("verifyNonce");
    const QString cipher = valueOf("verifyCipher");
    EXPECT_EQ(QByteArray::fromBase64(salt.toLatin1()).size(), 16);
    EXPECT_EQ(QByteArray::fromBase64(nonce.toLatin1()).size(), 12);
    EXPECT_EQ(QByteArray::fromBase64(cipher.toLatin1()).size(), 40);
    // The salt, nonce and cipher are taken from the file itself and only their lengths are
    // checked. All the rest is compared character by character, including member order, spacing
    // and the absence of a final newline.
    const QString expected = QStringLiteral(
                                 "{\n"
                                 "  \"version\": 1,\n"
                                 "  \"kdf\": \"argon2id\",\n"
                                 "  \"salt\": \"%1\",\n"
                                 "  \"memoryKiB\": 32768,\n"
                                 "  \"iterations\": 3,\n"
                                 "  \"parallelism\": 4,\n"
                                 "  \"verifyNonce\": \"%2\",\n"
                                 "  \"verifyCipher\": \"%3\",\n"
                                 "  \"usesKeyFile\": %4\n"
                                 "}")
                                 .arg(salt, nonce, cipher, QLatin1String(GetParam().usesKeyFile));
    EXPECT_EQ(text, expected);
}

// The key file contains a zero byte, so its length of 16 is given explicitly; without it the bytes
// would end after the first nine.
INSTANTIATE_TEST_SUITE_P(KeyFile, KeyHeaderTextTest,
                         ::testing::Values(HeaderTextCase{"withoutKeyFile", std::nullopt, "false"},
                                           HeaderTextCase{"withKeyFile", QByteArray("any bytes\0at all", 16),
                                                          "true"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Password bytes are the passphrase as typed in UTF-8, then SHA-256 of the key file.
TEST_F(KeyManagerTest, KeyIsArgon2idOfThePassphraseAndTheKeyFileDigest) {
    const QByteArray keyFile("key file contents");
    const auto key = initialize(kPassphrase, keyFile);
    // The salt is chosen inside initialize, so it is read back from the header to repeat the
    // derivation independently.
    const CryptoHeader header = CryptoHeader::fromJsonText(fileBytes(kHeader));
    QByteArray password = kPassphrase.toUtf8();
    const crypto::SecretBytes digest = crypto::sha256(crypto::asBytes(keyFile));
    password.append(reinterpret_cast<const char*>(digest.data()), 32);
    const crypto::SecretBytes expected = crypto::argon2idDerive(
        crypto::asBytes(password), crypto::asBytes(header.salt), header.kdfParameters(), 32);
    EXPECT_EQ(base64Of(key->bytes()), base64Of(expected.span()));
}

TEST_F(KeyManagerTest, KeyFileChangesTheKeyAndIsRequiredToUnlock) {
    const QByteArray keyFile("key file contents");
    // Kept as text, so the later comparison does not depend on the key object after the slot is
    // cleared.
    const QString withFile = initialize(kPassphrase, keyFile)->hex();
    EXPECT_TRUE(awaitTask(KeyManager::requiresKeyFile()));
    ActiveMasterKey::clear();

    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::wrongCredentials);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    EXPECT_EQ(unlock(kPassphrase, QByteArray("another file")), UnlockStatus::wrongCredentials);
    EXPECT_EQ(unlock(kPassphrase.trimmed(), keyFile), UnlockStatus::wrongCredentials) << "no trimming";
    ASSERT_EQ(unlock(kPassphrase, keyFile), UnlockStatus::success);
    EXPECT_EQ(ActiveMasterKey::current()->hex(), withFile);

    // A second initialize replaces the header, so requiresKeyFile now answers for the new one.
    const QString withoutFile = initialize(kPassphrase)->hex();
    EXPECT_NE(withoutFile, withFile);
    EXPECT_FALSE(awaitTask(KeyManager::requiresKeyFile()));
}

TEST_F(KeyManagerTest, WrongPassphraseLeavesTheSlotAlone) {
    initialize(kPassphrase);
    ActiveMasterKey::clear();
    EXPECT_EQ(unlock(QStringLiteral("wrong")), UnlockStatus::wrongCredentials);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());

    const auto other = MasterKey::fromBytes(std::array<unsigned char, 32>{});
    // With another key already active, a failed unlock must neither replace that object nor
    // destroy it.
    ActiveMasterKey::set(other);
    EXPECT_EQ(unlock(QStringLiteral("wrong")), UnlockStatus::wrongCredentials);
    EXPECT_EQ(ActiveMasterKey::current(), other);
    EXPECT_FALSE(other->destroyed());
}

TEST_F(KeyManagerTest, MissingHeaderMeansNotInitialized) {
    EXPECT_FALSE(awaitTask(KeyManager::isInitialized()));
    EXPECT_FALSE(awaitTask(KeyManager::requiresKeyFile()));
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::notInitialized);
    // The entry is well formed, 32 bytes in Base64, so the null result below comes from the
    // missing header and not from a malformed entry.
    storage->entries.insert(kRememberedEntry, QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    EXPECT_EQ(awaitTask(KeyManager::tryLoadCachedKey()), nullptr);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

TEST_F(KeyManagerTest, HeaderWithoutUsesKeyFileReadsAsFalse) {
    initialize(kPassphrase);
    ActiveMasterKey::clear();
    auto object = nlohmann::ordered_json::parse(fileBytes(kHeader).toStdString());
    // Set to true first, to show that the member is really read from the file before its absence
    // is tested.
    object["usesKeyFile"] = true;
    writeFileBytes(kHeader, QByteArray::fromStdString(object.dump(2)));
    EXPECT_TRUE(awaitTask(KeyManager::requiresKeyFile()));
    object.erase("usesKeyFile");
    writeFileBytes(kHeader, QByteArray::fromStdString(object.dump(2)));
    EXPECT_FALSE(awaitTask(KeyManager::requiresKeyFile()));
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::success);
}

TEST_F(KeyManagerTest, DamagedTokenIsWrongCredentialsNotAnError) {
    initialize(kPassphrase);
    ActiveMasterKey::clear();
    auto object = nlohmann::ordered_json::parse(fileBytes(kHeader).toStdString());
    // Valid Base64 of only 5 bytes: the header still parses, and the failure comes when the
    // credentials are checked. A header that does not parse gives notInitialized instead, as
    // UnreadableHeaderTest shows.
    object["verifyCipher"] = QByteArray("short").toBase64().toStdString();
    writeFileBytes(kHeader, QByteArray::fromStdString(object.dump(2)));
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::wrongCredentials);
}

struct UnreadableHeaderCase {
    const char* name;
    // Null here means that the whole file is replaced by text that is not JSON.
    const char* member;  // replaced, or removed when `value` is null
    const char* value;   // JSON text
};

class UnreadableHeaderTest : public CryptoFixture,
                             public ::testing::WithParamInterface<UnreadableHeaderCase> {};

// unlock answers notInitialized both for a damaged header and for a missing one. Only
// isInitialized tells them apart: it stays true for the damaged file, so a caller can avoid
// treating it as a first start.
TEST_P(UnreadableHeaderTest, CountsAsInitializedButNeverUnlocks) {
    initialize(kPassphrase);
    ActiveMasterKey::clear();
    QByteArray text = "not json";
    if (GetParam().member) {
        auto object = nlohmann::ordered_json::parse(fileBytes(kHeader).toStdString());
        if (GetParam().value)
            object[GetParam().member] = nlohmann::ordered_json::parse(GetParam().value);
        else
            object.erase(GetParam().member);
        text = QByteArray::fromStdString(object.dump(2));
    }
    writeFileBytes(kHeader, text);

    EXPECT_TRUE(awaitTask(KeyManager::isInitialized()));
    EXPECT_FALSE(awaitTask(KeyManager::requiresKeyFile()));
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::notInitialized);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    EXPECT_TRUE(logText().contains(QStringLiteral("E [crypto] key header unreadable: KeyHeaderError")));
}

// The absurd memory value is 2 to the power of 32, one more than 32 bits can hold; narrowed before
// the range check it would become 0. The quoted 32768 shows that a number given as text is not
// converted.
INSTANTIATE_TEST_SUITE_P(Damage, UnreadableHeaderTest,
                         ::testing::Values(UnreadableHeaderCase{"badJson", nullptr, nullptr},
                                           UnreadableHeaderCase{"missingSalt", "salt", nullptr},
                                           UnreadableHeaderCase{"saltNotBase64", "salt", "\"%%%%\""},
                                           UnreadableHeaderCase{"memoryAsText", "memoryKiB", "\"32768\""},
                                           UnreadableHeaderCase{"memoryAbsurd", "memoryKiB", "4294967296"},
                                           UnreadableHeaderCase{"iterationsZero", "iterations", "0"},
                                           UnreadableHeaderCase{"missingNonce", "verifyNonce", nullptr},
                                           UnreadableHeaderCase{"usesKeyFileAsText", "usesKeyFile",
                                                                "\"yes\""}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(KeyManagerTest, RememberedKeyThatVerifiesIsLoadedIntoTheSlot) {
    const auto key = initialize(kPassphrase);
    awaitTask(KeyManager::enableCache(key));
    // 32 bytes make 11 Base64 groups of 4 characters, the last one padded, hence 44.
    EXPECT_EQ(storage->entries.value(kRememberedEntry).size(), 44);
    EXPECT_EQ(storage->entries.value(kRememberedEntry).toLatin1(), base64Of(key->bytes()));
    const QString hex = key->hex();
    ActiveMasterKey::clear();

    const auto loaded = awaitTask(KeyManager::tryLoadCachedKey());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->hex(), hex);
    EXPECT_EQ(ActiveMasterKey::current(), loaded);
    EXPECT_TRUE(awaitTask(KeyManager::isCacheEnabled()));
}

TEST_F(KeyManagerTest, StaleRememberedKeyIsForgotten) {
    awaitTask(KeyManager::enableCache(initialize(kPassphrase)));
    // The new header no longer fits the key remembered above, so that key must neither load nor
    // stay in the store.
    initialize(QStringLiteral("a new passphrase"));
    ActiveMasterKey::clear();

    EXPECT_EQ(awaitTask(KeyManager::tryLoadCachedKey()), nullptr);
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

struct MalformedEntryCase {
    const char* name;
    QString text;
};

class MalformedRememberedKeyTest : public CryptoFixture,
                                   public ::testing::WithParamInterface<MalformedEntryCase> {};

TEST_P(MalformedRememberedKeyTest, IsForgottenLikeAStaleKey) {
    initialize(kPassphrase);
    ActiveMasterKey::clear();
    // Written straight into the store, because enableCache would only put a well-formed key there.
    storage->entries.insert(kRememberedEntry, GetParam().text);

    std::shared_ptr<MasterKey> loaded;
    EXPECT_NO_THROW(loaded = awaitTask(KeyManager::tryLoadCachedKey()));
    EXPECT_EQ(loaded, nullptr);
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    EXPECT_TRUE(logText().contains(QStringLiteral("W [crypto] cached key malformed, forgetting it")));
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::success) << "the caller proceeds to unlock";
}

// Keys of 31, 32 and 33 bytes all take 44 Base64 characters, so the length of the text cannot tell
// them apart; the decoded length has to be checked.
INSTANTIATE_TEST_SUITE_P(
    Entries, MalformedRememberedKeyTest,
    ::testing::Values(
        MalformedEntryCase{"notBase64", QStringLiteral("this is *not* base64!")},
        MalformedEntryCase{"empty", QString()},
        MalformedEntryCase{"thirtyOneBytes", QString::fromLatin1(QByteArray(31, 'k').toBase64())},
        MalformedEntryCase{"thirtyThreeBytes", QString::fromLatin1(QByteArray(33, 'k').toBase64())},
        MalformedEntryCase{"nonLatin", QStringLiteral("ключ")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(KeyManagerTest, UnavailableStorageIsLoggedAndNeverBlocksStartUp) {
    awaitTask(KeyManager::enableCache(initialize(kPassphrase)));
    ActiveMasterKey::clear();
    // The failures start only after a key was stored, so the null result comes from the failed
    // read and not from an empty store.
    storage->failReads = true;
    storage->failRemoves = true;

    EXPECT_EQ(awaitTask(KeyManager::tryLoadCachedKey()), nullptr);
    EXPECT_FALSE(awaitTask(KeyManager::isCacheEnabled()));
    EXPECT_NO_THROW(awaitTask(KeyManager::clearCache()));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("W [crypto] cached key unreadable: SecureStorageError")));
    EXPECT_TRUE(log.contains(QStringLiteral("W [crypto] OS secure storage unavailable: SecureStorageError")));
    EXPECT_TRUE(log.contains(QStringLiteral("W [crypto] cached key not cleared: SecureStorageError")));
}

TEST_F(KeyManagerTest, FailureToRememberReachesOnlyTheCallerThatInsists) {
    const auto key = initialize(kPassphrase);
    storage->failWrites = true;
    EXPECT_THROW(awaitTask(KeyManager::enableCache(key)), SecureStorageError);
    // The returned optional holds the failure: a value means that the key was not remembered, and
    // an empty result means success.
    EXPECT_TRUE(awaitTask(KeyManager::tryEnableCache(key)).has_value());
    EXPECT_TRUE(logText().contains(QStringLiteral("W [crypto] key not remembered: SecureStorageError")));
    EXPECT_TRUE(ActiveMasterKey::isUnlocked()) << "the set-up itself stands";
    storage->failWrites = false;
    EXPECT_EQ(awaitTask(KeyManager::tryEnableCache(key)), std::nullopt);
}

TEST_F(KeyManagerTest, LockForgetsEverything) {
    const auto key = initialize(kPassphrase);
    awaitTask(KeyManager::enableCache(key));
    awaitTask(KeyManager::lock());
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    // The test still shares ownership of the key, yet locking destroys its content. Code that
    // holds a key across a lock must expect this.
    EXPECT_TRUE(key->destroyed());
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));
}

// The set-up and passphrase-change flow: derive first, do the caller's own steps, then commit.
TEST_F(KeyManagerTest, BuildWritesNothingUntilCommit) {
    const auto old = initialize(kPassphrase);
    awaitTask(KeyManager::enableCache(old));
    const QByteArray oldHeader = fileBytes(kHeader);

    NewKey created = awaitTask(KeyManager::buildKeyAndHeader(QStringLiteral("next"), std::nullopt));
    // Building only derives and returns: the file, the slot and the remembered entry are all still
    // those of the old key.
    EXPECT_EQ(fileBytes(kHeader), oldHeader);
    EXPECT_EQ(ActiveMasterKey::current(), old);
    EXPECT_TRUE(storage->entries.contains(kRememberedEntry));

    // Commit is the step that changes things: it writes the header, activates the new key,
    // destroys the old one and forgets the remembered entry, which belonged to the old passphrase.
    awaitTask(KeyManager::commitNewKey(created.key, created.header));
    EXPECT_EQ(fileBytes(kHeader), created.header.toJsonText());
    EXPECT_EQ(ActiveMasterKey::current(), created.key);
    EXPECT_TRUE(old->destroyed());
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));

    // Emptying the slot makes both unlocks work from the header on disk.
    ActiveMasterKey::clear();
    EXPECT_EQ(unlock(kPassphrase), UnlockStatus::wrongCredentials);
    EXPECT_EQ(unlock(QStringLiteral("next")), UnlockStatus::success);
}

TEST_F(KeyManagerTest, FirstSetUpCanCommitAfterItsOwnSteps) {
    NewKey created = awaitTask(KeyManager::buildKeyAndHeader(kPassphrase, std::nullopt));
    // A caller that stops between build and commit leaves the program as not yet set up.
    EXPECT_FALSE(awaitTask(KeyManager::isInitialized()));
    awaitTask(KeyManager::commitNewKey(created.key, created.header));
    EXPECT_TRUE(awaitTask(KeyManager::isInitialized()));
    EXPECT_TRUE(ActiveMasterKey::isUnlocked());
}

class HeaderWriteFailureTest : public CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        old = initialize(kPassphrase);
        awaitTask(KeyManager::enableCache(old));
        oldHeader = fileBytes(kHeader);
        // Installed last, because the initialize above has to write its header through the same
        // commit step.
        atomic_file_write_testing::setBeforeCommitHook([](const QString&) { return false; });
    }

    void expectNothingChanged() {
        EXPECT_EQ(fileBytes(kHeader), oldHeader);
        EXPECT_EQ(ActiveMasterKey::current(), old);
        EXPECT_FALSE(old->destroyed());
        EXPECT_TRUE(storage->entries.contains(kRememberedEntry));
        // Hidden files are listed too, so a leftover temporary file with a leading dot would be
        // noticed.
        const QStringList left = QDir(dataPath({})).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, QStringList{kHeader}) << "no temporary file left behind";
    }

    std::shared_ptr<MasterKey> old;
    QByteArray oldHeader;
};

TEST_F(HeaderWriteFailureTest, InitializeReportsItAndKeepsTheOldState) {
    // For the old key to survive, the header has to be written before the slot or the credential
    // store is touched. Activating the new key first would leave a key in use that the header on
    // disk does not match.
    EXPECT_THROW(initialize(QStringLiteral("next")), FileWriteError);
    expectNothingChanged();
}

TEST_F(HeaderWriteFailureTest, CommitReportsItAndKeepsTheOldState) {
    NewKey created = awaitTask(KeyManager::buildKeyAndHeader(QStringLiteral("next"), std::nullopt));
    EXPECT_THROW(awaitTask(KeyManager::commitNewKey(created.key, created.header)), FileWriteError);
    expectNothingChanged();
}

// A disk with room for less than a whole header, at every level up to one byte short of it: the
// write fails as "not enough disk space" and the old header, key and remembered key stay.
class HeaderOnFullDiskTest : public HeaderWriteFailureTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        HeaderWriteFailureTest::SetUp();
        // The inherited hook would refuse the commit by itself; without it the failure comes from
        // the size limit.
        atomic_file_write_testing::setBeforeCommitHook({});
    }
};

TEST_P(HeaderOnFullDiskTest, CommitReportsItAndKeepsTheOldState) {
    NewKey created = awaitTask(KeyManager::buildKeyAndHeader(QStringLiteral("next"), std::nullopt));
    const qint64 size = created.header.toJsonText().size();
    // A negative parameter counts back from the header's length: with -1, a header of 300 bytes
    // would get room for 299.
    const qint64 room = GetParam() < 0 ? size + GetParam() : GetParam();
    testing::FileSizeLimit limit(static_cast<std::uint64_t>(room));
    EXPECT_THROW(awaitTask(KeyManager::commitNewKey(created.key, created.header)), DiskFullError);
    // Lifted before the checks, so that they run without the limit.
    limit.release();
    expectNothingChanged();
}

// Each fixed level must stay below the length of the header, or the write would succeed and the
// expected error would not come.
INSTANTIATE_TEST_SUITE_P(Levels, HeaderOnFullDiskTest, ::testing::Values(0, 1, 64, 200, -1),
                         [](const ::testing::TestParamInfo<int>& caseInfo) {
                             // Test names may not contain a minus sign, so the negative level gets
                             // a word instead.
                             return caseInfo.param < 0 ? std::string("oneShort") : "room" + std::to_string(caseInfo.param);
                         });

// The interface thread keeps turning its event loop while the real-cost derivation runs.
TEST_F(KeyManagerTest, DerivationNeverBlocksTheInterfaceThread) {
    // The cheap cost could finish before the event loop has turned often enough to count.
    key_manager_testing::setNewHeaderParameters(std::nullopt);
    int ticks = 0;
    int ticksBeforeDone = -1;
    QTimer timer;
    // An interval of zero fires on each turn of the event loop, so the ticks count how often the
    // loop ran.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    auto task = KeyManager::buildKeyAndHeader(kPassphrase, std::nullopt).then([&](NewKey) {
        // The count is taken when the derivation completes. If this never ran, the starting value
        // of -1 would fail the check below.
        ticksBeforeDone = ticks;
    });
    awaitTask(std::move(task));
    EXPECT_GE(ticksBeforeDone, 3);
}

}  // namespace
}  // namespace idealoom
