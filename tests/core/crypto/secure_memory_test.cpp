/*
 * Checks that secrets stay out of core dumps and off the stack. It looks at the flags of the
 * memory that holds keys and passwords, at the dumpable state of the process around an unlock, and
 * at the stack of a thread that has derived a key. The dumpable state belongs to the whole
 * process, so the test that fixes it for good runs in a forked child and reports through its exit
 * status.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_primitives.h"
#include "core/crypto/master_key.h"
#include "core/crypto/secure_memory.h"
#include "support/mapping_flags.h"

namespace idealoom::crypto {
namespace {

// Whether the mapping that holds `address` is marked "dd" (left out of core dumps) in smaps.
bool leftOutOfCoreDumps(const void* address) {
    return testing::mappingFlags(address).contains(QStringLiteral("dd"));
}

TEST(SecureMemoryTest, KeysAndPasswordsLiveInMemoryLeftOutOfCoreDumps) {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    bytes.fill(0x42);
    const auto key = MasterKey::fromBytes(bytes);
    EXPECT_TRUE(leftOutOfCoreDumps(key.get()));
    const SecretBytes password{std::span<const unsigned char>(bytes)};
    EXPECT_TRUE(leftOutOfCoreDumps(password.data()));
    EXPECT_FALSE(leftOutOfCoreDumps(&bytes)) << "the check tells the two kinds apart";
}

TEST(SecureMemoryTest, TheProcessIsNotDumpableWhileAKeyIsHeld) {
    // An earlier test in the same process may have left a key set, and the assertion below needs a
    // start with none held.
    ActiveMasterKey::clear();
    ASSERT_TRUE(isProcessDumpable());
    std::array<unsigned char, MasterKey::kLength> bytes{};
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    EXPECT_FALSE(isProcessDumpable());
    ActiveMasterKey::clear();
    EXPECT_TRUE(isProcessDumpable());
}

// In a process of its own: the latch holds for the rest of the process it runs in.
TEST(SecureMemoryTest, AfterTheFirstUnlockTheProcessStaysNonDumpable) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Assertions made in the child would be recorded only in its own copy of the test state, so it
    // hands its result over as an exit status. _exit() also keeps it from going on with the
    // remaining tests.
    if (child == 0) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        forbidDumpsForGood();
        ActiveMasterKey::clear();
        // Adds 1 if clearing the key made the process dumpable again and 2 if the explicit request
        // below did; a status of 3 means both.
        int failures = isProcessDumpable() ? 1 : 0;
        setProcessDumpable(true);
        failures += isProcessDumpable() ? 2 : 0;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: dumpable after the lock, 2: made dumpable again";
}

// Carries the password in and the derived key out through the single pointer that a pthread start
// routine takes.
struct Derivation {
    QByteArray password;
    std::array<unsigned char, 32> result{};
};

void* deriveOnThisThread(void* argument) {
    auto* derivation = static_cast<Derivation*>(argument);
    const QByteArray salt(16, '\x07');
    const SecretBytes key =
        argon2idDerive(asBytes(derivation->password), asBytes(salt), Argon2Parameters{256, 2, 4}, 32);
    // The copy goes to the caller's struct, which lies outside the searched stack, so it is not
    // counted as a leftover.
    std::memcpy(derivation->result.data(), key.data(), key.size());
    return nullptr;
}

// The derivation runs on a thread whose stack the test owns; once it has ended, no eight bytes in
// a row of the derived key are left anywhere on that stack.
TEST(SecureMemoryTest, TheDerivationLeavesNoPieceOfTheKeyOnItsThreadsStack) {
    constexpr std::size_t stackSize = 4 * 1024 * 1024;
    // The test supplies these pages, so they are still mapped after the join, when the search
    // reads them. Anonymous pages start as zeroes.
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stackSize);
    Derivation derivation{QByteArray("correct horse battery staple"), {}};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, deriveOnThisThread, &derivation), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    const auto* begin = static_cast<const unsigned char*>(stack);
    const auto* end = begin + stackSize;
    int pieces = 0;
    // Tries each run of eight bytes, starting at 0 to 24. A complete copy of the 32-byte key would
    // count as 25 pieces, and a fragment of eight bytes is enough to fail.
    for (std::size_t at = 0; at + 8 <= derivation.result.size(); ++at) {
        if (std::search(begin, end, derivation.result.begin() + at, derivation.result.begin() + at + 8) != end)
            ++pieces;
    }
    ::munmap(stack, stackSize);
    EXPECT_EQ(pieces, 0);
}

}  // namespace
}  // namespace idealoom::crypto
