#include <gtest/gtest.h>

#include <QUuid>
#include <set>

#include "parsers/parsers_fixture.h"
#include "parsers/shared/id_table.h"

namespace idealoom {
namespace {

// Prepared ids come out in ascending text order, are random UUIDs like every fresh id, and once
// they are used up fresh ones follow; a file id keeps its id wherever it is entered.
TEST(IdTableTest, HandsOutPreparedIdsInAscendingOrderThenFreshOnes) {
    IdTable ids;
    ids.prepareAscending(2000);
    std::vector<QString> claimed;
    for (int i = 0; i < 2000; ++i)
        claimed.push_back(i % 3 == 0 ? ids.claim(std::nullopt) : ids.claim(QStringLiteral("ID_%1").arg(i)));
    EXPECT_TRUE(std::is_sorted(claimed.begin(), claimed.end()));
    const QString after = ids.claim(std::nullopt);
    std::set<QString> distinct(claimed.begin(), claimed.end());
    distinct.insert(after);
    EXPECT_EQ(distinct.size(), 2001u);
    for (const QString& id : distinct) {
        const QUuid uuid = QUuid::fromString(id);
        ASSERT_EQ(uuid.toString(QUuid::WithoutBraces), id);
        EXPECT_EQ(uuid.version(), QUuid::Random);
        EXPECT_EQ(uuid.variant(), QUuid::DCE);
    }
    EXPECT_EQ(ids.enter(QStringLiteral("ID_1")), claimed[1]);
    EXPECT_EQ(ids.find(QStringLiteral("ID_2")), claimed[2]);
}

}  // namespace
}  // namespace idealoom
