/*
 * Checks which pages of a mapping preferHugePages marks and that it leaves the bytes in them
 * alone. A test gets its own fresh anonymous mapping from the fixture, calls preferHugePages on
 * part of it and then looks at single addresses on both sides of each expected edge through
 * asksForHugePages.
 */
#include "platform/memory/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <QDir>
#include <cstdint>

#include "support/mapping_flags.h"

namespace idealoom::platform {
namespace {

bool asksForHugePages(const void* address) {
    // The kernel lists "hg" among a mapping's flags once it has been advised with MADV_HUGEPAGE.
    return testing::mappingFlags(address).contains(QStringLiteral("hg"));
}

// Four huge pages of fresh memory, the first of them aligned to a huge page.
class HugePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDir(QStringLiteral("/sys/kernel/mm/transparent_hugepage")).exists())
            GTEST_SKIP() << "this kernel has no transparent huge pages";
        // One huge page more than the four in use: rounding the start up skips at most
        // hugePageSize - 1 bytes, so four whole ones still follow.
        length_ = 5 * hugePageSize;
        base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base_, MAP_FAILED);
        // Rounds up to the next multiple; the mask works only because hugePageSize is a power of
        // two. A base that is already aligned stays where it is.
        const auto start =
            (reinterpret_cast<std::uintptr_t>(base_) + hugePageSize - 1) & ~std::uintptr_t(hugePageSize - 1);
        aligned_ = reinterpret_cast<char*>(start);
        ASSERT_FALSE(asksForHugePages(aligned_)) << "fresh memory asks for nothing";
    }
    void TearDown() override {
        // TearDown runs after a skip or a failed mmap too, when there is nothing to unmap.
        if (base_ && base_ != MAP_FAILED)
            munmap(base_, length_);
    }

    void* base_ = nullptr;
    std::size_t length_ = 0;
    char* aligned_ = nullptr;
};

TEST_F(HugePagesTest, TheWholeHugePagesOfARangeAreAskedFor) {
    preferHugePages(aligned_, 2 * hugePageSize);
    EXPECT_TRUE(asksForHugePages(aligned_));
    EXPECT_TRUE(asksForHugePages(aligned_ + 2 * hugePageSize - 1));
    EXPECT_FALSE(asksForHugePages(aligned_ + 2 * hugePageSize)) << "past the range";
}

// A range that starts inside one huge page and ends inside another holds only the pages between.
TEST_F(HugePagesTest, ThePartsOfHugePagesAtTheEndsAreLeftAlone) {
    // The range runs from byte 100 of page 0 to byte 100 of page 3, so only pages 1 and 2 lie
    // wholly inside.
    preferHugePages(aligned_ + 100, 3 * hugePageSize);
    EXPECT_FALSE(asksForHugePages(aligned_ + 100));
    EXPECT_TRUE(asksForHugePages(aligned_ + hugePageSize));
    EXPECT_TRUE(asksForHugePages(aligned_ + 3 * hugePageSize - 1));
    EXPECT_FALSE(asksForHugePages(aligned_ + 3 * hugePageSize));
}

TEST_F(HugePagesTest, ARangeWithoutAWholeHugePageChangesNothing) {
    // As long as a huge page, but shifted by one byte: it touches pages 0 and 1 and covers
    // neither.
    preferHugePages(aligned_ + 1, hugePageSize);
    preferHugePages(aligned_, 0);
    EXPECT_FALSE(asksForHugePages(aligned_));
    EXPECT_FALSE(asksForHugePages(aligned_ + hugePageSize));
}

TEST_F(HugePagesTest, TheBytesInTheRangeStayAsTheyWere) {
    const std::size_t size = 2 * hugePageSize + 7;
    // 251 is prime, so the pattern does not repeat at page boundaries and a swapped page would
    // show.
    for (std::size_t i = 0; i < size; ++i) aligned_[i] = static_cast<char>(i % 251);
    preferHugePages(aligned_ + 3, size - 3);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < size; ++i) changed += aligned_[i] != static_cast<char>(i % 251);
    EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace idealoom::platform
