/*
 * Checks the conversion between RFC 3339 texts and an Instant, which is a count of seconds from
 * the Unix epoch plus nanoseconds. Parsing is tested through a form that gives an error text and
 * one that gives just an optional, and the two must agree on the good and the bad texts. Writing
 * is tested in a short Z form, a +00:00 form and a local form with an offset, and then writers and
 * parser are checked against each other. The last test changes the process time zone, which a
 * guard object puts back.
 */
#include "platform/text/rfc3339.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tarvelin::platform::text {
// gtest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Instant; without it a failed comparison would print raw bytes.
void PrintTo(const Instant& at, std::ostream* os) {
  *os << at.seconds << "s+" << at.nanoseconds << "ns";
}
}  // namespace tarvelin::platform::text

namespace {

using namespace tarvelin::platform::text;

// Year bounds: 400 Gregorian years are exactly 146097 days, so
// 262143-01-01 = 2143-01-01 + 650 cycles and -262143-01-01 = 1857-01-01 - 660
// cycles (python3 date arithmetic for the anchors).
constexpr std::int64_t first_second_after_range = 8'210'266'876'800;
// This second can still be written, while the one above is the first that can't, so the largest
// usable value is 8210266876799.
constexpr std::int64_t first_second_in_range = -8'334'601'228'800;

TEST(Rfc3339, ParsesValidTexts) {
  struct Case {
    const char* name;
    const char* text;
    // Nanoseconds count forward from the whole second even before the epoch: one nanosecond before
    // 1970 is {-1, 999999999}, not {0, -1}. An offset is subtracted: 08:05:09 at +02:00 is 7200
    // seconds less than 08:05:09Z, so 1709280309 becomes 1709273109.
    Instant expected;
  };
  // source: python3 datetime.fromisoformat (microsecond inputs, then the
  // extra digits by hand); year 0 and 9999 bounds are the well-known
  // -62167219200 and 253402300799.
  const Case cases[] = {
      {"epoch", "1970-01-01T00:00:00Z", {0, 0}},
      {"plain_z", "2024-03-01T08:05:09Z", {1709280309, 0}},
      {"lower_t_and_z", "2024-03-01t08:05:09.5z", {1709280309, 500'000'000}},
      {"blank_separator_offset", "2024-03-01 08:05:09.123456789+02:00", {1709273109, 123'456'789}},
      {"negative_half_hour_offset", "2000-02-29T23:59:59.000000001-05:30", {951888599, 1}},
      {"before_epoch", "1969-12-31T23:59:59.999999999Z", {-1, 999'999'999}},
      {"largest_offset", "2016-12-31T23:59:59+23:59", {1483142459, 0}},
      {"minus_zero_offset", "2024-03-01T08:05:09-00:00", {1709280309, 0}},
      {"year_zero", "0000-01-01T00:00:00Z", {-62167219200, 0}},
      {"year_9999", "9999-12-31T23:59:59.999999999Z", {253402300799, 999'999'999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(rfc3339_instant(c.text), c.expected);
  }
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00Z")->seconds, first_rfc3339_second);
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z")->seconds, last_rfc3339_second);
}

TEST(Rfc3339, RejectsBadTexts) {
  struct Case {
    const char* name;
    const char* text;
    // The reason names the part that does not fit, reading from the left: "2024-03-01" has a good
    // date and fails at the missing 'T'.
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "expected a date as YYYY-MM-DD"},
      {"date_only", "2024-03-01", "expected 'T' after the date"},
      {"short_month", "2024-3-01T08:05:09Z", "expected a date as YYYY-MM-DD"},
      {"bad_separator", "2024-03-01X08:05:09Z", "expected 'T' after the date"},
      {"no_seconds", "2024-03-01T08:05Z", "expected a time as hh:mm:ss"},
      {"no_offset", "2024-03-01T08:05:09", "expected 'Z' or an offset"},
      {"month_13", "2024-13-01T00:00:00Z", "month out of range"},
      {"month_0", "2024-00-01T00:00:00Z", "month out of range"},
      {"feb_29_common_year", "2023-02-29T00:00:00Z", "day out of range"},
      {"feb_29_1900", "1900-02-29T00:00:00Z", "day out of range"},
      {"april_31", "2024-04-31T00:00:00Z", "day out of range"},
      {"hour_24", "2024-03-01T24:00:00Z", "hour out of range"},
      {"minute_60", "2024-03-01T08:60:00Z", "minute out of range"},
      {"second_60", "2024-03-01T08:05:60Z", "second out of range"},
      {"empty_fraction", "2024-03-01T08:05:09.Z", "expected digits after '.'"},
      {"ten_fraction_digits", "2024-03-01T08:05:09.1234567890Z", "fraction has more than 9 digits"},
      {"offset_without_colon", "2024-03-01T08:05:09+0200",
       "expected an offset as +hh:mm or -hh:mm"},
      {"offset_hour_24", "2024-03-01T08:05:09+24:00", "offset out of range"},
      {"trailing_text", "2024-03-01T08:05:09Zjunk", "unexpected text after the offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("invalid RFC 3339 time '") + c.text + "': " + c.reason);
    // The optional form drops the reason but must refuse the same texts.
    EXPECT_FALSE(rfc3339_instant(c.text));
  }
}

TEST(Rfc3339, WritesTheThreeForms) {
  struct Case {
    const char* name;
    Instant at;
    // The Z form cuts trailing zeros from the fraction, while the +00:00 form pads it to 3, 6 or 9
    // digits. 120000 ns is .00012 in the first and .000120 in the second; a zero fraction is left
    // out of both.
    const char* z;
    const char* utc;
  };
  // source: hand-checked against python3 datetime.isoformat for the dates.
  const Case cases[] = {
      {"epoch", {0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00"},
      {"half_second",
       {1709280309, 500'000'000},
       "2024-03-01T08:05:09.5Z",
       "2024-03-01T08:05:09.500+00:00"},
      {"micros",
       {1709280309, 123'456'000},
       "2024-03-01T08:05:09.123456Z",
       "2024-03-01T08:05:09.123456+00:00"},
      {"small_micros",
       {1709280309, 120'000},
       "2024-03-01T08:05:09.00012Z",
       "2024-03-01T08:05:09.000120+00:00"},
      {"one_nano",
       {1709280309, 1},
       "2024-03-01T08:05:09.000000001Z",
       "2024-03-01T08:05:09.000000001+00:00"},
      {"before_epoch",
       {-1, 999'999'999},
       "1969-12-31T23:59:59.999999999Z",
       "1969-12-31T23:59:59.999999999+00:00"},
      {"year_minus_one", {-62167219201, 0}, "-0001-12-31T23:59:59Z", "-0001-12-31T23:59:59+00:00"},
      {"year_10000", {253402300800, 0}, "+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00+00:00"},
      {"first_in_range",
       {first_second_in_range, 0},
       "-262143-01-01T00:00:00Z",
       "-262143-01-01T00:00:00+00:00"},
      {"last_in_range",
       {first_second_after_range - 1, 0},
       "+262142-12-31T23:59:59Z",
       "+262142-12-31T23:59:59+00:00"},
      {"after_range", {first_second_after_range, 0}, "", ""},
      {"before_range", {first_second_in_range - 1, 0}, "", ""},
      {"int64_max", {INT64_MAX, 999'999'999}, "", ""},
      {"int64_min", {INT64_MIN, 0}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Instants outside the supported years give an empty string from both writers, INT64_MAX and
    // INT64_MIN included, so the bounds have to be checked before any arithmetic that could
    // overflow.
    EXPECT_EQ(rfc3339_z(c.at), c.z);
    EXPECT_EQ(rfc3339_utc(c.at), c.utc);
  }
  EXPECT_EQ(rfc3339_utc(1709280309), "2024-03-01T08:05:09+00:00");
  EXPECT_EQ(rfc3339_utc(std::int64_t{1709280309}), rfc3339_utc(Instant{1709280309, 0}));
}

// Kubernetes' own form is kept as it came; every other form of a time is
// written anew, and what is no time gives nothing.
TEST(Rfc3339, NormalisesTimeTextsToTheZuluForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2024-03-01T08:05:09Z", "2024-03-01T08:05:09Z"},
      {"2024-03-01t08:05:09z", "2024-03-01T08:05:09Z"},
      {"2024-03-01 08:05:09Z", "2024-03-01T08:05:09Z"},
      {"2024-03-01T09:05:09+01:00", "2024-03-01T08:05:09Z"},
      {"2024-03-01T08:05:09.500Z", "2024-03-01T08:05:09.5Z"},
      {"2024-03-01T08:05:09.000Z", "2024-03-01T08:05:09Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2023-02-29T08:05:09Z", std::nullopt},
      {"2024-03-01T08:05:60Z", std::nullopt},
      {"2024-03-01T24:05:09Z", std::nullopt},
      {"2024-13-01T08:05:09Z", std::nullopt},
      {"2024-03-01X08:05:09Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rfc3339_z_text(text), expected);
    // A text that parses must come out just as its instant does in Z form, so the path that keeps
    // a text as it came can't drift from the parser: "09:05:09+01:00" and "08:05:09Z" on the same
    // day give the same result.
    if (auto at = rfc3339_instant(text)) {
      EXPECT_EQ(rfc3339_z_text(text), rfc3339_z(*at));
    }
  }
}

TEST(Rfc3339, WritesLocalTimeWithOffset) {
  struct Case {
    const char* name;
    // LocalTime keeps the UTC instant and the offset in seconds apart, and the writer adds them:
    // 08:05:09 with 3600 is written as 09:05:09+01:00.
    LocalTime time;
    const char* expected;
  };
  const Case cases[] = {
      {"utc", {{1709280309, 0}, 0}, "2024-03-01T08:05:09+00:00"},
      {"east", {{1709280309, 250'000'000}, 3600}, "2024-03-01T09:05:09.250+01:00"},
      {"west_half_hour", {{1709280309, 0}, -(5 * 3600 + 1800)}, "2024-03-01T02:35:09-05:30"},
      {"quarter_hour", {{1709280309, 0}, 5 * 3600 + 2700}, "2024-03-01T13:50:09+05:45"},
      {"crosses_midnight", {{1709251200, 0}, -3600}, "2024-02-29T23:00:00-01:00"},
      // A zone offset with seconds (old local mean times) is cut to minutes,
      // so the text still names the same instant to the minute.
      {"seconds_in_offset", {{1709280309, 0}, 561}, "2024-03-01T08:14:09+00:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = rfc3339_local(c.time);
    EXPECT_EQ(text, c.expected);
    // 561 seconds is 9 minutes 21; the writer shifts by 540, so 08:05:09 becomes 08:14:09+00:09. A
    // row whose offset has odd seconds is left out of the parse-back check.
    if (c.time.utc_offset_seconds % 60 == 0) {
      EXPECT_EQ(parse_rfc3339(text), c.time.at);
    }
  }
}

TEST(Rfc3339, RoundTripsThroughParse) {
  // Each sample has a four-digit year in all three forms. Seven hours west, the start of year 1
  // becomes 0000-12-31T17:00:00-07:00 and still fits.
  const Instant samples[] = {
      {0, 0},
      {1, 1},
      {-1, 999'999'999},
      {951'782'400, 10},
      {4'102'444'800, 123'000'000},
      {-62135596800, 0},
      {253402300799, 999'999'999},
      {1700000000, 100'000'000},
  };
  for (const Instant at : samples) {
    SCOPED_TRACE(rfc3339_z(at));
    EXPECT_EQ(parse_rfc3339(rfc3339_z(at)), at);
    EXPECT_EQ(parse_rfc3339(rfc3339_utc(at)), at);
    EXPECT_EQ(parse_rfc3339(rfc3339_local({at, -7 * 3600})), at);
  }
}

// Restores the process time zone when a test changes it.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The old value is copied, as the pointer from getenv may no longer hold after setenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    // An unset TZ and an empty one mean different things, so the first is restored by removing the
    // variable.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Rfc3339, LocalOffsetFollowsTheZoneRules) {
  // A POSIX rule needs no zone database: CET, with summer time from the
  // last Sunday of March to the last Sunday of October.
  const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(to_local({1709280309, 0}).utc_offset_seconds, 3600);  // March 1st
  EXPECT_EQ(to_local({1720000000, 0}).utc_offset_seconds, 7200);  // July
  EXPECT_EQ(rfc3339_local(to_local({1720000000, 5'000'000})), "2024-07-03T11:46:40.005+02:00");
}

}  // namespace
