/*
 * Holds the cryptographic primitives to published test vectors and checks how they refuse bad
 * input. Argon2id, HKDF and AES-GCM results are compared as hex text with known answers.
 * Tampering, a wrong key and wrong sizes must each end in an exception, and not in wrong output.
 * The last tests cover random bytes and the buffer type that holds secrets.
 */
#include <gtest/gtest.h>

#include "core/crypto/crypto_primitives.h"

namespace idealoom::crypto {
namespace {

QByteArray repeated(char byte, int count) {
    return QByteArray(count, byte);
}

QByteArray hexOf(const SecretBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex();
}

// RFC 9106, section 5.3: Argon2id version 0x13 with a secret and associated data.
TEST(Argon2idTest, MatchesTheRfc9106TestVector) {
    const QByteArray password = repeated('\x01', 32);
    const QByteArray salt = repeated('\x02', 16);
    const QByteArray secret = repeated('\x03', 8);
    const QByteArray associatedData = repeated('\x04', 12);
    // The parameters are memory in KiB, passes and lanes; 32 KiB is the least that 4 lanes can
    // take.
    const SecretBytes tag = argon2idDerive(asBytes(password), asBytes(salt), Argon2Parameters{32, 3, 4}, 32,
                                           asBytes(secret), asBytes(associatedData));
    EXPECT_EQ(hexOf(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The first call asks for zero passes, the second gives a salt of 5 bytes where Argon2 needs at
// least 8.
TEST(Argon2idTest, RefusesParametersTheAlgorithmCannotTake) {
    const QByteArray salt = repeated('\x02', 16);
    EXPECT_THROW(argon2idDerive(asBytes(QByteArray("pw")), asBytes(salt), Argon2Parameters{32, 0, 4}, 32),
                 CryptoError);
    EXPECT_THROW(argon2idDerive(asBytes(QByteArray("pw")), asBytes(QByteArray("short")),
                                Argon2Parameters{32, 1, 1}, 32),
                 CryptoError);
}

// RFC 5869, test case 3: SHA-256 with empty salt and info.
TEST(HkdfTest, MatchesTheRfc5869VectorWithEmptySalt) {
    const QByteArray inputKey = repeated('\x0b', 22);
    // 42 bytes are more than one SHA-256 block of 32, so the expansion has to chain into a second
    // block and cut it to 10 bytes.
    const SecretBytes output = hkdfSha256(asBytes(inputKey), {}, 42);
    EXPECT_EQ(hexOf(output),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Test cases 13 and 14 of McGrew and Viega's GCM paper (256-bit zero key, zero nonce).
TEST(AesGcmTest, MatchesTheGcmPaperVectors) {
    const QByteArray key = repeated('\0', 32);
    const QByteArray nonce = repeated('\0', 12);
    // With no plaintext the result is the 16-byte tag alone; below, 16 bytes of ciphertext come
    // first and the tag follows.
    EXPECT_EQ(aesGcmEncrypt(asBytes(key), nonce, {}).toHex(), "530f8afbc74536b9a963b4f1c4cb738b");
    const QByteArray sealed = aesGcmEncrypt(asBytes(key), nonce, repeated('\0', 16));
    EXPECT_EQ(sealed.toHex(), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(aesGcmDecrypt(asBytes(key), nonce, sealed), repeated('\0', 16));
}

struct TamperCase {
    const char* name;
    int flippedByte;  // index into nonce + ciphertext + tag; negative counts from the end
};

class AesGcmTamperTest : public ::testing::TestWithParam<TamperCase> {};

TEST_P(AesGcmTamperTest, AnyChangedByteFailsAuthentication) {
    const QByteArray key = repeated('\x11', 32);
    QByteArray nonce = repeated('\x22', 12);
    QByteArray sealed = aesGcmEncrypt(asBytes(key), nonce, QByteArray("attack at dawn"));
    QByteArray joined = nonce + sealed;
    // The joined text is 12 bytes of nonce, 14 of ciphertext and 16 of tag, 42 in all. So -17
    // gives index 25, the last ciphertext byte, and -1 gives 41, the last byte of the tag.
    const int at =
        GetParam().flippedByte >= 0 ? GetParam().flippedByte : joined.size() + GetParam().flippedByte;
    // Flipping one bit changes the byte whatever its value, which writing a fixed value would not
    // ensure.
    joined[at] = static_cast<char>(joined[at] ^ 0x01);
    EXPECT_THROW(aesGcmDecrypt(asBytes(key), joined.left(12), joined.mid(12)), AuthenticationError);
}

INSTANTIATE_TEST_SUITE_P(Positions, AesGcmTamperTest,
                         ::testing::Values(TamperCase{"nonce", 0}, TamperCase{"firstCipherByte", 12},
                                           TamperCase{"lastCipherByte", -17}, TamperCase{"lastTagByte", -1}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(AesGcmTest, WrongKeyAndShortInputFail) {
    const QByteArray nonce = repeated('\x22', 12);
    const QByteArray sealed = aesGcmEncrypt(asBytes(repeated('\x11', 32)), nonce, QByteArray("x"));
    EXPECT_THROW(aesGcmDecrypt(asBytes(repeated('\x12', 32)), nonce, sealed), AuthenticationError);
    // The sealed text has 17 bytes, one of ciphertext and 16 of tag; cut to 15 it cannot even hold
    // a tag.
    EXPECT_THROW(aesGcmDecrypt(asBytes(repeated('\x11', 32)), nonce, sealed.left(15)), CryptoError);
    // A 16-byte key is valid for AES in general, but this function must refuse it and not fall
    // back to AES-128.
    EXPECT_THROW(aesGcmEncrypt(asBytes(repeated('\x11', 16)), nonce, QByteArray("x")), CryptoError);
}

TEST(RandomBytesTest, GivesTheCountAskedForAndNeverRepeats) {
    const QByteArray first = randomBytes(16);
    const QByteArray second = randomBytes(16);
    EXPECT_EQ(first.size(), 16);
    EXPECT_NE(first, second);
}

TEST(SecretBytesTest, AppendKeepsContentAndWipeEmpties) {
    SecretBytes bytes(asBytes(QByteArray("abc")));
    bytes.append(asBytes(QByteArray("de")));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), 5), "abcde");
    bytes.wipe();
    EXPECT_EQ(bytes.size(), 0u);
}

}  // namespace
}  // namespace idealoom::crypto
