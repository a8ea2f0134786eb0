/*
 * Checks that PositionChanges, once filled and squeezed, gives back the old and the new place of
 * each moved node bit for bit, in the order the moves were added. Both tests go through
 * expectRoundTrip, which works out on its own which moves have to be kept and compares before()
 * and after() with that list. The hand-picked cases cover odd ids and coordinates; two random
 * sheets of 20000 nodes cover scale, and one of them the memory taken.
 */
#include <gtest/gtest.h>

#include <QUuid>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "document/commands/position_changes.h"

namespace idealoom {
namespace {

// Compares bytes because == would call NaN different from itself and -0.0 equal to 0.0. Two
// missing values count as the same; past the first check both sides hold a value or neither does,
// so testing `a` is enough before reading both.
bool sameBitsOf(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

struct Moved {
    QString id;
    NodePosition before;
    NodePosition after;
};

void expectRoundTrip(const std::vector<Moved>& moves) {
    PositionChanges changes;
    std::vector<Moved> kept;
    for (const Moved& m : moves) {
        changes.add(m.id, m.before, m.after);
        if (!sameBitsOf(m.before.x, m.after.x) || !sameBitsOf(m.before.y, m.after.y))
            kept.push_back(m);
    }
    // Comes after the last add and before the first read, so the comparison below is of what
    // squeeze leaves behind.
    changes.squeeze();
    // The sizes are asserted, not just expected, since the loop indexes both lists by the
    // positions in `kept`.
    ASSERT_EQ(changes.size(), kept.size());
    const NodePositions before = changes.before();
    const NodePositions after = changes.after();
    ASSERT_EQ(before.size(), kept.size());
    ASSERT_EQ(after.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].id.toStdString());
        EXPECT_EQ(before[i].first, kept[i].id);
        EXPECT_EQ(after[i].first, kept[i].id);
        EXPECT_TRUE(sameBitsOf(before[i].second.x, kept[i].before.x));
        EXPECT_TRUE(sameBitsOf(before[i].second.y, kept[i].before.y));
        EXPECT_TRUE(sameBitsOf(after[i].second.x, kept[i].after.x));
        EXPECT_TRUE(sameBitsOf(after[i].second.y, kept[i].after.y));
    }
}

const QString aUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// One constant serves both sides of a move, so its bits match and a NaN that stays NaN counts as
// unmoved.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

struct PackCase {
    const char* name;
    std::vector<Moved> moves;
};

void PrintTo(const PackCase& row, std::ostream* os) {
    *os << row.name;
}

class PositionPacking : public ::testing::TestWithParam<PackCase> {};

// Whatever the ids and places, both directions come back bit for bit, and only what moved is kept.
TEST_P(PositionPacking, GivesBackBothPlacesBitForBit) {
    expectRoundTrip(GetParam().moves);
}

// The id ending in "g" has the length and dashes of a UUID but is not hexadecimal. In
// "unchangedLeftOut" only "c" moves, so one entry must remain. 2612345.0078125 would come back
// from a float as 2612345, as floats of that size are 0.25 apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionPacking,
    ::testing::Values(
        PackCase{"uuidAndPlainIds",
                 {{aUuid, {1.5, 2.25}, {3.5, 2.25}},
                  {QStringLiteral("ID_1234"), {10, 20}, {11, 20}},
                  {aUuid.toUpper(), {1, 1}, {2, 2}},  // not the written form: kept as text
                  {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950g"), {0, 0}, {1, 1}},
                  {QStringLiteral("Knoten \u00e4\u4e2d\U0001F600"), {-5, -6}, {-7, -8}},
                  {QString(), {1, 2}, {3, 4}},
                  {QString(300, u'x'), {1, 2}, {3, 4}}}},
        PackCase{"missingCoordinates",
                 {{QStringLiteral("a"), {std::nullopt, std::nullopt}, {5, 6}},
                  {QStringLiteral("b"), {5, 6}, {std::nullopt, std::nullopt}},
                  {QStringLiteral("c"), {5, std::nullopt}, {7, std::nullopt}},
                  {QStringLiteral("d"), {std::nullopt, 5}, {3, 5}}}},
        PackCase{"unchangedLeftOut",
                 {{QStringLiteral("a"), {1, 2}, {1, 2}},
                  {QStringLiteral("b"), {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
                  {QStringLiteral("c"), {1, 2}, {1, 3}}}},
        PackCase{"valuesNoFloatHolds",
                 {{QStringLiteral("a"), {0.1, 1e300}, {0.2, -1e300}},
                  {QStringLiteral("b"), {2'612'345.0078125, -0.0}, {2'612'399.5, 0.0}},
                  {QStringLiteral("c"), {none, 1}, {none, 2}},
                  {QStringLiteral("d"), {std::numeric_limits<double>::infinity(), 1}, {1, 1}},
                  {QStringLiteral("e"), {std::numeric_limits<double>::denorm_min(), 1}, {1, 1}}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A whole sheet moved by a few shifts (as when the root's box grows) and thousands of different
// shifts (past what the table of shifts holds) both come back exactly; the shifted sheet takes a
// few bytes a node.
TEST(PositionPackingAtScale, ShiftsAndScatteredPlacesComeBackExactly) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(-3e6, 3e6);
    std::vector<Moved> shifted;
    std::vector<Moved> scattered;
    for (int i = 0; i < 20000; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Multiples of 1/128 keep the sums below exact: 37.578125 is 4810/128, so every shifted
        // node moves by exactly plus or minus that much. Unrounded values would scatter the
        // differences in their last bits.
        const double x = std::round(anywhere(random) * 128) / 128;
        const double y = std::round(anywhere(random) * 128) / 128;
        shifted.push_back({id, {x, y}, {x + (i % 2 ? 37.578125 : -37.578125), y}});
        scattered.push_back({id, {x, y}, {anywhere(random), anywhere(random)}});
    }
    expectRoundTrip(shifted);
    expectRoundTrip(scattered);

    PositionChanges changes;
    for (const Moved& m : shifted) changes.add(m.id, m.before, m.after);
    changes.squeeze();
    // Four plain doubles take 32 bytes and a binary UUID 16 more, so storing each move unpacked,
    // at 48 bytes, would miss this limit.
    EXPECT_LT(changes.bytes(), shifted.size() * 36);
}

}  // namespace
}  // namespace idealoom
