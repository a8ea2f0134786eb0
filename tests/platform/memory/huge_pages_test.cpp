#include "platform/memory/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdint>

namespace idealoom::platform {
namespace {

// The flags smaps gives the mapping that holds `address` ("hg": huge pages asked for).
QStringList mappingFlags(const void* address) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto wanted = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool startOk = false;
            bool endOk = false;
            const quintptr start = line.left(dash).toULongLong(&startOk, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                inside = start <= wanted && wanted < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return QString::fromLatin1(line.mid(8)).split(u' ', Qt::SkipEmptyParts);
    }
    return {};
}

bool asksForHugePages(const void* address) {
    return mappingFlags(address).contains(QStringLiteral("hg"));
}

// Four huge pages of fresh memory, the first of them aligned to a huge page.
class HugePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDir(QStringLiteral("/sys/kernel/mm/transparent_hugepage")).exists())
            GTEST_SKIP() << "this kernel has no transparent huge pages";
        length_ = 5 * hugePageSize;
        base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(base_, MAP_FAILED);
        const auto start =
            (reinterpret_cast<std::uintptr_t>(base_) + hugePageSize - 1) & ~std::uintptr_t(hugePageSize - 1);
        aligned_ = reinterpret_cast<char*>(start);
        ASSERT_FALSE(asksForHugePages(aligned_)) << "fresh memory asks for nothing";
    }
    void TearDown() override {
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
    preferHugePages(aligned_ + 100, 3 * hugePageSize);
    EXPECT_FALSE(asksForHugePages(aligned_ + 100));
    EXPECT_TRUE(asksForHugePages(aligned_ + hugePageSize));
    EXPECT_TRUE(asksForHugePages(aligned_ + 3 * hugePageSize - 1));
    EXPECT_FALSE(asksForHugePages(aligned_ + 3 * hugePageSize));
}

TEST_F(HugePagesTest, ARangeWithoutAWholeHugePageChangesNothing) {
    preferHugePages(aligned_ + 1, hugePageSize);
    preferHugePages(aligned_, 0);
    EXPECT_FALSE(asksForHugePages(aligned_));
    EXPECT_FALSE(asksForHugePages(aligned_ + hugePageSize));
}

TEST_F(HugePagesTest, TheBytesInTheRangeStayAsTheyWere) {
    const std::size_t size = 2 * hugePageSize + 7;
    for (std::size_t i = 0; i < size; ++i) aligned_[i] = static_cast<char>(i % 251);
    preferHugePages(aligned_ + 3, size - 3);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < size; ++i) changed += aligned_[i] != static_cast<char>(i % 251);
    EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace idealoom::platform
