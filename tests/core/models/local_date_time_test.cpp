/*
 * Checks a local date-time with microsecond precision: its ISO text, its epoch counts, its
 * ordering and its conversion to and from QDateTime. Most values start from localAt and gain
 * microseconds by addition, since QDateTime stops at milliseconds. Texts without a zone are read
 * as local time, so those checks compare text with text, while the zone tests compare instants.
 */
#include <gtest/gtest.h>

#include "core/models/local_date_time.h"

namespace idealoom {
namespace {

// If fromQDateTime gives nothing, value() throws and the test fails at once instead of going on
// with a made-up time.
LocalDateTime localAt(int y, int mo, int d, int h, int mi, int s, int ms) {
    return LocalDateTime::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime)).value();
}

TEST(LocalDateTimeTest, WritesMillisecondsAndMicrosecondsOnlyWhenNotZero) {
    const LocalDateTime t = localAt(2024, 5, 1, 14, 3, 9, 120);
    EXPECT_EQ(t.toIsoText(), "2024-05-01T14:03:09.120");
    EXPECT_EQ(t.addMicroseconds(456).toIsoText(), "2024-05-01T14:03:09.120456");
    // The microseconds are padded to three digits: without the zeros, 7 after .120 would give
    // .1207, which reads as 120700 microseconds.
    EXPECT_EQ(t.addMicroseconds(7).toIsoText(), "2024-05-01T14:03:09.120007");
    EXPECT_EQ(localAt(2024, 5, 1, 0, 0, 0, 0).toIsoText(), "2024-05-01T00:00:00.000");
}

TEST(LocalDateTimeTest, MicrosecondsSurviveTheTextForm) {
    // This is the last microsecond of a year, so any rounding up on the way through text would
    // carry into 2024.
    const LocalDateTime t = localAt(2023, 12, 31, 23, 59, 59, 999).addMicroseconds(999);
    const auto back = LocalDateTime::fromIsoText(t.toIsoText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMicrosecondsSinceEpoch(), t.toMicrosecondsSinceEpoch());
}

TEST(LocalDateTimeTest, NowCarriesMicroseconds) {
    // Two readings a microsecond apart would be equal at millisecond precision; take several.
    bool sawMicroseconds = false;
    // One reading can fall on a whole millisecond by chance, so up to 50 are tried and the loop
    // stops at the first with a remainder.
    for (int i = 0; i < 50 && !sawMicroseconds; ++i)
        sawMicroseconds = LocalDateTime::now().toMicrosecondsSinceEpoch() % 1000 != 0;
    EXPECT_TRUE(sawMicroseconds);
}

TEST(LocalDateTimeTest, WholeSecondsAndMillisecondsRoundDownAlsoBeforeTheEpoch) {
    EXPECT_EQ(LocalDateTime::fromMicrosecondsSinceEpoch(1999999).toSecsSinceEpoch(), 1);
    // Plain integer division would turn -1 / 1000000 into 0, yet that instant lies in the second
    // before the epoch, so the result must be -1.
    EXPECT_EQ(LocalDateTime::fromMicrosecondsSinceEpoch(-1).toSecsSinceEpoch(), -1);
    EXPECT_EQ(LocalDateTime::fromMicrosecondsSinceEpoch(-1).toMSecsSinceEpoch(), -1);
    // Only the ending is compared, because the date and hour depend on the machine's time zone.
    EXPECT_TRUE(LocalDateTime::fromMicrosecondsSinceEpoch(-1).toIsoText().endsWith(u"59.999999"));
}

TEST(LocalDateTimeTest, QDateTimeKeepsMilliseconds) {
    const LocalDateTime t = localAt(2024, 5, 1, 14, 3, 9, 120).addMicroseconds(456);
    // The added 456 microseconds are cut off here, leaving .120.
    EXPECT_EQ(t.toQDateTime(), QDateTime(QDate(2024, 5, 1), QTime(14, 3, 9, 120), Qt::LocalTime));
    EXPECT_FALSE(LocalDateTime::fromQDateTime(QDateTime()));
}

TEST(LocalDateTimeTest, OrdersByInstant) {
    const LocalDateTime t = LocalDateTime::now();
    EXPECT_LT(t, t.addMicroseconds(1));
    EXPECT_EQ(t.addMSecs(1), t.addMicroseconds(1000));
}

struct IsoTextCase {
    std::string name;
    QString text;
    std::optional<QString> readAs;  // the local text it stands for; none: not a date-time
};

class IsoTextTest : public ::testing::TestWithParam<IsoTextCase> {};

TEST_P(IsoTextTest, Reads) {
    const auto& c = GetParam();
    const auto value = LocalDateTime::fromIsoText(c.text);
    ASSERT_EQ(value.has_value(), c.readAs.has_value()) << c.text.toStdString();
    if (c.readAs) {
        EXPECT_EQ(value->toIsoText(), *c.readAs);
    }
}

// One to nine fraction digits are accepted and brought to microseconds by padding or cutting, not
// rounding: .5 gives .500, and .123456789 gives .123456 rather than .123457. A bare dot or ten
// digits is refused, as are impossible dates, hour 24 and trailing text. The fraction may be
// missing altogether, but the time may not.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsoTextTest,
    ::testing::Values(IsoTextCase{"Milliseconds", "2024-05-01T14:03:09.120", "2024-05-01T14:03:09.120"},
                      IsoTextCase{"Microseconds", "2024-05-01T14:03:09.120456", "2024-05-01T14:03:09.120456"},
                      IsoTextCase{"NoFraction", "2024-05-01T14:03:09", "2024-05-01T14:03:09.000"},
                      IsoTextCase{"OneFractionDigit", "2024-05-01T14:03:09.5", "2024-05-01T14:03:09.500"},
                      IsoTextCase{"NanosecondsDropped", "2024-05-01T14:03:09.123456789", "2024-05-01T14:03:09.123456"},
                      IsoTextCase{"SpaceSeparator", "2024-05-01 14:03:09.120", "2024-05-01T14:03:09.120"},
                      IsoTextCase{"Empty", "", std::nullopt},
                      IsoTextCase{"DateOnly", "2024-05-01", std::nullopt},
                      IsoTextCase{"NotADate", "yesterday", std::nullopt},
                      IsoTextCase{"MonthThirteen", "2024-13-01T00:00:00.000", std::nullopt},
                      IsoTextCase{"February30", "2024-02-30T00:00:00.000", std::nullopt},
                      IsoTextCase{"Hour24", "2024-05-01T24:00:00.000", std::nullopt},
                      IsoTextCase{"EmptyFraction", "2024-05-01T14:03:09.", std::nullopt},
                      IsoTextCase{"TenFractionDigits", "2024-05-01T14:03:09.1234567890", std::nullopt},
                      IsoTextCase{"TrailingText", "2024-05-01T14:03:09.120x", std::nullopt},
                      IsoTextCase{"BadOffset", "2024-05-01T14:03:09+25:00", std::nullopt}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(LocalDateTimeTest, ZoneDesignatorsAreConvertedToTheSameInstant) {
    const auto utc = LocalDateTime::fromIsoText(u"2024-05-01T12:00:00.250Z");
    const auto plusTwo = LocalDateTime::fromIsoText(u"2024-05-01T14:00:00.250+02:00");
    const auto compact = LocalDateTime::fromIsoText(u"2024-05-01T14:00:00.250+0200");
    ASSERT_TRUE(utc && plusTwo && compact);
    EXPECT_EQ(*utc, *plusTwo);
    EXPECT_EQ(*utc, *compact);
    // The three readings could agree and still share an error, so one is also compared with a UTC
    // value built by Qt: 14:00 at +02:00 is 12:00 UTC.
    EXPECT_EQ(utc->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch());
}

}  // namespace
}  // namespace idealoom
