/*
 * Pins the encrypted form of the settings: a 12-byte nonce, the AES-GCM ciphertext of compact JSON
 * and a 16-byte tag, under a sub-key that HKDF derives from the master key. The helpers rebuild
 * this form from the crypto primitives, so the tests can open what the codec seals and can seal
 * content that it must refuse. The codec takes its key from the shared ActiveMasterKey, which the
 * fixture sets before a test and clears after it.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_primitives.h"
#include "core/crypto/secure_settings_codec.h"
#include "core/crypto/state_error.h"

namespace idealoom {
namespace {

std::shared_ptr<MasterKey> keyOf(unsigned char fill) {
    std::array<unsigned char, 32> bytes{};
    bytes.fill(fill);
    return MasterKey::fromBytes(bytes);
}

// The sub-key as the file format defines it; the label is pinned here because changing it would
// make every existing settings file unreadable.
crypto::SecretBytes settingsSubKey(const MasterKey& key) {
    return crypto::hkdfSha256(key.bytes(), crypto::asBytes(QByteArray("idealoom settings file key")), 32);
}

// Seals any text in the codec's own layout, so a case built with it is refused for its key or its
// content and not for a malformed frame. The text "{}" gives 12 + 2 + 16 = 30 bytes.
QByteArray sealWithSubKey(const MasterKey& key, const QByteArray& plaintext) {
    const QByteArray nonce = crypto::randomBytes(12);
    return nonce + crypto::aesGcmEncrypt(settingsSubKey(key).span(), nonce, plaintext);
}

class SecureSettingsCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        key = keyOf(0x42);
        ActiveMasterKey::set(key);
    }
    void TearDown() override { ActiveMasterKey::clear(); }

    // The same object that ActiveMasterKey holds, kept here so that tests can derive the sub-key
    // themselves. Clearing the holder destroys this key too.
    std::shared_ptr<MasterKey> key;
    const QJsonObject settings{{"theme_mode", "dark"}, {"ai_api_key", "sk-secret"}, {"ui_text_scale", 1.15}};
};

TEST_F(SecureSettingsCodecTest, LayoutIsNonceCiphertextOfCompactJsonAndTag) {
    const QByteArray bytes = SecureSettingsCodec::encrypt(settings);
    const QByteArray compact = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    // GCM does not pad, so the ciphertext is as long as the JSON and the whole is exactly 28 bytes
    // longer.
    ASSERT_EQ(bytes.size(), 12 + compact.size() + 16);
    const QByteArray plaintext =
        crypto::aesGcmDecrypt(settingsSubKey(*key).span(), bytes.left(12), bytes.mid(12));
    EXPECT_EQ(plaintext, compact);
    EXPECT_FALSE(bytes.contains("sk-secret"));
}

TEST_F(SecureSettingsCodecTest, EveryEncryptionTakesAFreshNonce) {
    const QByteArray first = SecureSettingsCodec::encrypt(settings);
    const QByteArray second = SecureSettingsCodec::encrypt(settings);
    // Two messages sealed with the same key and nonce would share a keystream, which breaks GCM.
    // Equal settings must therefore still give different bytes.
    EXPECT_NE(first.left(12), second.left(12));
    EXPECT_NE(first, second);
    EXPECT_EQ(SecureSettingsCodec::decrypt(first), settings);
    EXPECT_EQ(SecureSettingsCodec::decrypt(second), settings);
}

TEST_F(SecureSettingsCodecTest, LockedUseIsAStateError) {
    // Sealed while the key is held, so that decrypting it later can fail only because of the lock.
    const QByteArray bytes = SecureSettingsCodec::encrypt(settings);
    ActiveMasterKey::clear();
    for (const auto& attempt : {std::function<void()>([&] { SecureSettingsCodec::encrypt(settings); }),
                                std::function<void()>([&] { SecureSettingsCodec::decrypt(bytes); })}) {
        try {
            attempt();
            // Records the failure without leaving the test, so decrypting is still tried when
            // encrypting did not throw.
            ADD_FAILURE() << "used while locked";
        } catch (const StateError& error) {
            EXPECT_STREQ(error.what(), "SecureSettingsCodec used while locked");
        }
    }
}

struct UndecryptableCase {
    const char* name;
    // A function and not ready-made bytes, because the table is built without a fixture. It is
    // called inside the test with the fixture's key and a valid sealed file to damage.
    std::function<QByteArray(const MasterKey& key, const QByteArray& good)> bytes;
};

class UndecryptableSettingsTest : public SecureSettingsCodecTest,
                                  public ::testing::WithParamInterface<UndecryptableCase> {};

TEST_P(UndecryptableSettingsTest, FailsWithACodecError) {
    const QByteArray good = SecureSettingsCodec::encrypt(settings);
    EXPECT_THROW(SecureSettingsCodec::decrypt(GetParam().bytes(*key, good)), SettingsCodecError);
}

// The cases fail at different stages: the first four are too short or damaged, the next two are
// sealed under a wrong key, and the last three pass the tag check but do not hold a JSON object in
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Inputs, UndecryptableSettingsTest,
    ::testing::Values(
        UndecryptableCase{"empty", [](const MasterKey&, const QByteArray&) { return QByteArray(); }},
        UndecryptableCase{"twentySevenBytes",
                          [](const MasterKey&, const QByteArray& good) { return good.left(27); }},
        UndecryptableCase{"truncated",
                          [](const MasterKey&, const QByteArray& good) { return good.chopped(1); }},
        UndecryptableCase{"flippedTag",
                          [](const MasterKey&, const QByteArray& good) {
                              QByteArray bad = good;
                              // Flipping one bit changes the byte whatever its value was, so the
                              // tag can never match by chance.
                              bad[bad.size() - 1] = static_cast<char>(bad.back() ^ 0x80);
                              return bad;
                          }},
        UndecryptableCase{"otherMasterKey",
                          [](const MasterKey&, const QByteArray&) {
                              return sealWithSubKey(*keyOf(0x43), QByteArray("{}"));
                          }},
        UndecryptableCase{"masterKeyWithoutHkdf",
                          [](const MasterKey& key, const QByteArray&) {
                              // Sealed with the master key itself instead of the sub-key, so a
                              // codec that skipped the derivation would accept it.
                              const QByteArray nonce = crypto::randomBytes(12);
                              return nonce + crypto::aesGcmEncrypt(key.bytes(), nonce, QByteArray("{}"));
                          }},
        UndecryptableCase{"notUtf8",
                          [](const MasterKey& key, const QByteArray&) {
                              // The bytes 0xff and 0xfe never occur in UTF-8. The tag is valid
                              // here, so the refusal has to come from a check made after
                              // decryption.
                              return sealWithSubKey(key, QByteArray("{\"a\":\"\xff\xfe\"}"));
                          }},
        UndecryptableCase{"notJson", [](const MasterKey& key,
                                        const QByteArray&) { return sealWithSubKey(key, "theme=dark"); }},
        UndecryptableCase{"jsonArray", [](const MasterKey& key,
                                          const QByteArray&) { return sealWithSubKey(key, "[1,2]"); }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
