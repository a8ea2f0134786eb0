/*
 * Checks the hex form, accepted length and destruction of a master key, then the holder that keeps
 * one key as the current one. The hex cases come from a table of 32-byte patterns. The other tests
 * build a key with fromBytes() and keep their own pointer to it, so they can still look at a key
 * after the holder has dropped it. The holder is static state that outlives a test, so its fixture
 * clears it afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/crypto/state_error.h"

namespace idealoom {
namespace {

std::array<unsigned char, 32> filled(unsigned char value) {
    std::array<unsigned char, 32> bytes{};
    bytes.fill(value);
    return bytes;
}

struct HexCase {
    const char* name;
    std::array<unsigned char, 32> bytes;
    const char* hex;
};

std::array<unsigned char, 32> ascending() {
    std::array<unsigned char, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
    return bytes;
}

std::array<unsigned char, 32> descendingFromFF() {
    std::array<unsigned char, 32> bytes{};
    // Steps down by 7 from 0xff without wrapping: index 1 gives 0xf8, and index 31 gives 255 - 217
    // = 38, the 0x26 that ends the expected hex.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xff - i * 7);
    return bytes;
}

class MasterKeyHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(MasterKeyHexTest, TwoLowerCaseDigitsPerByteInByteOrder) {
    const auto key = MasterKey::fromBytes(GetParam().bytes);
    const QString hex = key->hex();
    EXPECT_EQ(hex.size(), 64);
    EXPECT_EQ(hex, QLatin1String(GetParam().hex));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MasterKeyHexTest,
    ::testing::Values(
        HexCase{"allZero", filled(0), "0000000000000000000000000000000000000000000000000000000000000000"},
        HexCase{"smallBytesKeepLeadingZero", ascending(),
                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        HexCase{"highBytes", descendingFromFF(),
                "fff8f1eae3dcd5cec7c0b9b2aba49d968f88817a736c655e575049423b342d26"},
        HexCase{"allFF", filled(0xff), "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(MasterKeyTest, DestroyZeroesTheBytesInPlaceAndHexFails) {
    const auto key = MasterKey::fromBytes(filled(0xa5));
    // Taken before destroy() because bytes() throws afterwards. The key stays in scope, so the
    // loop can still read the wiped storage through this pointer.
    const unsigned char* stored = key->bytes().data();
    key->destroy();
    EXPECT_TRUE(key->destroyed());
    for (std::size_t i = 0; i < MasterKey::kLength; ++i) ASSERT_EQ(stored[i], 0) << "byte " << i;
    try {
        (void)key->hex();
        FAIL() << "hex on a destroyed key";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "MasterKey already destroyed");
    }
    EXPECT_THROW((void)key->bytes(), StateError);
}

TEST(MasterKeyTest, RefusesKeysOfAnyOtherLength) {
    // One array serves both sides of the limit: its first 31 bytes are one too few, the whole of
    // it is one too many.
    const std::array<unsigned char, 33> longer{};
    EXPECT_THROW(MasterKey::fromBytes(std::span<const unsigned char>(longer).first(31)),
                 std::invalid_argument);
    EXPECT_THROW(MasterKey::fromBytes(longer), std::invalid_argument);
}

class ActiveMasterKeyTest : public ::testing::Test {
protected:
    void TearDown() override { ActiveMasterKey::clear(); }
};

TEST_F(ActiveMasterKeyTest, ClearDestroysTheHeldKeyAndLocks) {
    const auto key = MasterKey::fromBytes(filled(7));
    ActiveMasterKey::set(key);
    ASSERT_TRUE(ActiveMasterKey::isUnlocked());
    ActiveMasterKey::clear();
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    EXPECT_EQ(ActiveMasterKey::current(), nullptr);
    EXPECT_TRUE(key->destroyed());
    // Clearing with nothing held must do no harm; TearDown does the same once more after this
    // test.
    ActiveMasterKey::clear();
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

TEST_F(ActiveMasterKeyTest, HeldKeyDestroyedDirectlyCountsAsLocked) {
    const auto key = MasterKey::fromBytes(filled(7));
    ActiveMasterKey::set(key);
    // The holder is bypassed here, so isUnlocked() has to reflect the state of the key itself and
    // not just that one was set.
    key->destroy();
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

TEST_F(ActiveMasterKeyTest, ReplacingTheKeyDestroysTheOldOne) {
    const auto first = MasterKey::fromBytes(filled(1));
    const auto second = MasterKey::fromBytes(filled(2));
    ActiveMasterKey::set(first);
    // Replacing a key destroys the old one, so set() has to notice that it is given the key it
    // already holds; otherwise this call would wipe the key it is meant to keep.
    ActiveMasterKey::set(first);
    EXPECT_FALSE(first->destroyed()) << "setting the held key again keeps it";
    ActiveMasterKey::set(second);
    EXPECT_TRUE(first->destroyed());
    EXPECT_EQ(ActiveMasterKey::current(), second);
    EXPECT_TRUE(ActiveMasterKey::isUnlocked());
}

}  // namespace
}  // namespace idealoom
