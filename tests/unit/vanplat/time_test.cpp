/*
 * Pins the virtual clock to a known epoch time and zone offset in minutes, then checks that the
 * calendar, second, millisecond and microsecond readings all agree with it. Output pointers that
 * are null must be answered with 13.
 */
#include <string>

#include "kit_fixture.h"

namespace {

struct JulianCase {
  unsigned long long epochMs;
  int zone;
  ZuJulianTime expected;
};

// Lets a failing case print its epoch value instead of raw bytes.
void PrintTo(const JulianCase& c, std::ostream* os) { *os << c.epochMs; }

class JulianTime : public KitTest, public ::testing::WithParamInterface<JulianCase> {};

TEST_P(JulianTime, BrokenDownLocalTimeWithZone) {
  zuDplTestUseVirtualClock(GetParam().epochMs, GetParam().zone);
  ZuJulianTime t{};
  ASSERT_EQ(0, zuDplGetJulianTime(&t));
  const ZuJulianTime& e = GetParam().expected;
  EXPECT_EQ(e.iYear, t.iYear);
  EXPECT_EQ(e.iMonth, t.iMonth);
  EXPECT_EQ(e.iDay, t.iDay);
  EXPECT_EQ(e.iHour, t.iHour);
  EXPECT_EQ(e.iMinute, t.iMinute);
  EXPECT_EQ(e.iSecond, t.iSecond);
  EXPECT_EQ(e.iZoneSign, t.iZoneSign);
  EXPECT_EQ(e.iZoneHours, t.iZoneHours);
  EXPECT_EQ(e.iZoneMinutes, t.iZoneMinutes);
}

// Years count from 1900 and months from 0, but days from 1. In the first case 03:37:02 plus 330
// minutes is 09:07:02, zone 5:30 with sign 1. A negative offset has sign 0 and positive hours;
// zero has sign 1.
INSTANTIATE_TEST_SUITE_P(
    Zones, JulianTime,
    ::testing::Values(
        // 2024-03-05T03:37:02Z seen at +05:30
        JulianCase{1709609822000ull, 330, {124, 2, 5, 9, 7, 2, 1, 5, 30}},
        // 2024-01-01T00:30:00Z seen at -01:00 is the last day of 2023
        JulianCase{1704069000000ull, -60, {123, 11, 31, 23, 30, 0, 0, 1, 0}},
        JulianCase{1704067200000ull, 0, {124, 0, 1, 0, 0, 0, 1, 0, 0}}),
    [](const auto& tp) { return "Case" + std::to_string(tp.index); });

TEST_F(KitTest, ClockReadingsAgreeAndRejectNull) {
  zuDplTestUseVirtualClock(1704067200123ull, 0);
  EXPECT_EQ(1704067200123ull, zuDplGetTimeInMilliSeconds());
  EXPECT_EQ(1704067200ull, zuDplGetTimeInSeconds());
  unsigned long long sec = 0;
  unsigned usec = 0;
  ASSERT_EQ(0, zuDplGetTimeOfDay(&sec, &usec));
  EXPECT_EQ(1704067200ull, sec);
  // The 123 ms left over after the whole seconds become 123000 microseconds.
  EXPECT_EQ(123000u, usec);
  EXPECT_EQ(13, zuDplGetTimeOfDay(nullptr, &usec));
  EXPECT_EQ(13, zuDplGetJulianTime(nullptr));
  // The monotonic reading starts at 0 whatever wall time was set.
  EXPECT_EQ(0ull, zuDplGetMonotonicMilliSeconds());
}

}  // namespace
