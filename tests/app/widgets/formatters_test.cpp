/*
 * Checks the text shown for durations, period codes, CPU amounts and byte sizes. Each test walks a
 * table whose rows pair an input with its exact output, and most rows sit on or next to a limit
 * where the unit, the rounding or the number of decimals changes. The three amount tests share one
 * row type and expect the same dash for an absent, NaN or infinite value.
 */
#include "app/widgets/formatters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvelin::app {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The em dash as UTF-8 bytes, so the comparison does not depend on the encoding of the source
// file.
constexpr const char* dash = "\xE2\x80\x94";

// Parts are cut, never rounded up, and a part that is zero is left out. 7'259'000 ms is 2 h 0 min
// 59 s: the minutes are zero and seconds are dropped once there are hours, which leaves "2h".
// UINT64_MAX ms comes to 5124095576030 h, 25 min and 51 s, and the 51 s vanish the same way.
TEST(FormatDurationMs, BuildsHoursMinutesSecondsFromTruncatedParts) {
  // source: hand-checked; UINT64_MAX split with python3 integer division
  const struct {
    const char* name;
    Language language;
    std::uint64_t ms;
    std::string_view expected;
  } cases[] = {
      {"zero", Language::en, 0, "0 ms"},
      {"under a second", Language::en, 850, "850 ms"},
      {"last millisecond", Language::en, 999, "999 ms"},
      {"one second", Language::en, 1000, "1s"},
      {"fraction dropped", Language::en, 1500, "1s"},
      {"last second", Language::en, 59'999, "59s"},
      {"one minute", Language::en, 60'000, "1min"},
      {"minute and second", Language::en, 61'000, "1min 1s"},
      {"whole minutes", Language::en, 120'000, "2min"},
      {"last minute", Language::en, 3'599'999, "59min 59s"},
      {"one hour", Language::en, 3'600'000, "1h"},
      {"hour and minute", Language::en, 3'660'000, "1h 1min"},
      {"whole hours", Language::en, 7'200'000, "2h"},
      {"seconds never shown with hours", Language::en, 7'259'000, "2h"},
      {"largest", Language::en, UINT64_MAX, "5124095576030h 25min"},
      {"french", Language::fr, 61'000, "1 min 1 s"},
      {"japanese", Language::ja, 3'660'000, "1時間 1分"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; without it every row would report the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_duration_ms(c.language, c.ms), c.expected);
  }
}

// A code is translated only when it is digits followed by exactly one known lower-case unit;
// anything else comes back unchanged. The digits are parsed and written again, which turns "007d"
// into "7d". 18446744073709551615 is the largest 64-bit value, so a number one higher cannot be
// parsed and its code is returned as it came.
TEST(LocalizePeriod, TranslatesDigitsWithOneUnitLetter) {
  // source: hand-checked
  const struct {
    const char* name;
    Language language;
    std::string_view code;
    std::string_view expected;
  } cases[] = {
      {"minutes", Language::en, "30m", "30min"},
      {"hours", Language::en, "2h", "2h"},
      {"days", Language::en, "7d", "7d"},
      {"zero", Language::en, "0m", "0min"},
      {"leading zeros read as a number", Language::en, "007d", "7d"},
      {"largest number", Language::en, "18446744073709551615h", "18446744073709551615h"},
      {"overflow unchanged", Language::en, "18446744073709551616h", "18446744073709551616h"},
      {"unknown unit", Language::en, "24x", "24x"},
      {"upper-case unit", Language::en, "5M", "5M"},
      {"no digits", Language::en, "abc", "abc"},
      {"empty", Language::en, "", ""},
      {"no suffix", Language::en, "5", "5"},
      {"two-letter suffix", Language::en, "10dd", "10dd"},
      {"sign", Language::en, "+5m", "+5m"},
      {"french days", Language::fr, "7d", "7 j"},
      {"korean hours", Language::ko, "2h", "2시간"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localize_period(c.language, c.code), c.expected);
  }
}

// The optional keeps "no reading" apart from a reading of zero: the first gives the dash, the
// second a text with 0.
struct AmountCase {
  const char* name;
  std::optional<double> value;
  std::string_view expected;
};

// Input is in millicores, and the unit is chosen before rounding: 999.5 is below 1000, so it
// becomes "1000m" and not "1.0 vCPU". The two units round differently. Millicores go half away
// from zero (250.5 gives 251), while vCPU ties go to even: 1250 / 1000 is exactly 1.25 and gives
// 1.2, but 1.35 is stored slightly above its decimal value and gives 1.4. The decimal is dropped
// from 10 cores on, again judged before rounding, so 9999 prints "10.0". Negative amounts stay in
// millicores whatever their size.
TEST(FormatCpuCores, MillicoresBelowOneCoreThenVcpu) {
  // source: hand-checked; ties checked with python3 format() (1.25 -> 1.2, 12.5 -> 12)
  const AmountCase cases[] = {
      {"absent", std::nullopt, dash},
      {"nan", nan, dash},
      {"infinity", inf, dash},
      {"negative infinity", -inf, dash},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "0"},
      {"below half", 0.4, "0m"},
      {"below half negative", -0.4, "0m"},
      {"one", 1.0, "1m"},
      {"plain", 250.0, "250m"},
      {"half away from zero", 250.5, "251m"},
      {"negative half away from zero", -250.5, "-251m"},
      {"large negative", -5000.0, "-5000m"},
      {"just below a core", 999.4, "999m"},
      {"rounds up to 1000m", 999.5, "1000m"},
      {"one core", 1000.0, "1.0 vCPU"},
      {"one and a half", 1500.0, "1.5 vCPU"},
      {"two", 2000.0, "2.0 vCPU"},
      {"exact tie to even", 1250.0, "1.2 vCPU"},
      {"inexact tie", 1350.0, "1.4 vCPU"},
      {"rounds up to 10.0", 9999.0, "10.0 vCPU"},
      {"ten cores", 10'000.0, "10 vCPU"},
      {"twelve", 12'340.0, "12 vCPU"},
      {"whole tie to even", 12'500.0, "12 vCPU"},
      {"whole tie to even up", 13'500.0, "14 vCPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_cpu_cores(c.value), c.expected);
  }
}

TEST(FormatCpuMillicores, OneDecimalOnlyForSmallFractions) {
  // source: hand-checked
  const AmountCase cases[] = {
      {"absent", std::nullopt, dash},
      {"nan", nan, dash},
      {"infinity", inf, dash},
      {"zero", 0.0, "0m"},
      {"negative zero", -0.0, "0m"},
      {"fraction", 0.3, "0.3m"},
      {"near zero", 0.04, "0m"},
      {"near zero negative", -0.04, "0m"},
      {"negative fraction", -0.3, "-0.3m"},
      {"near whole", 5.02, "5m"},
      {"half", 9.5, "9.5m"},
      {"near ten below", 9.94, "9.9m"},
      {"near ten within", 9.96, "10m"},
      {"ten", 10.0, "10m"},
      {"rounded", 250.4, "250m"},
      {"test before rounding", 999.6, "1000m"},
      {"one core", 1000.0, "1.0 vCPU"},
      {"one and a half", 1500.0, "1.5 vCPU"},
      {"rounds up to 10.0", 9999.0, "10.0 vCPU"},
      {"ten cores", 10'000.0, "10 vCPU"},
      {"twelve", 12'345.0, "12 vCPU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_cpu_millicores(c.value), c.expected);
  }
}

// The amount is divided by 1024 until it is below 1024 or Pi is reached, so 2^70 bytes end as 2^70
// / 2^50 = 1048576 Pi. One decimal is shown below 100 of a unit, tested before rounding, which is
// why both "100.0 Ki" and "100 Ki" can occur. Plain bytes take no decimal, zero takes no unit, and
// a negative amount never reaches the first division.
TEST(FormatByteSize, BinaryUnitsUpToPi) {
  // source: hand-checked; 102399 / 1024 = 99.999..., python3 '{:.1f}' gives 100.0
  const AmountCase cases[] = {
      {"absent", std::nullopt, dash},
      {"nan", nan, dash},
      {"infinity", inf, dash},
      {"zero", 0.0, "0"},
      {"one", 1.0, "1 B"},
      {"999", 999.0, "999 B"},
      {"1000", 1000.0, "1000 B"},
      {"1023", 1023.0, "1023 B"},
      {"1024", 1024.0, "1.0 Ki"},
      {"1536", 1536.0, "1.5 Ki"},
      {"just under 100 Ki", 102'399.0, "100.0 Ki"},
      {"100 Ki", 102'400.0, "100 Ki"},
      {"one Gi", 1'073'741'824.0, "1.0 Gi"},
      {"1024 Pi stays in Pi", std::ldexp(1.0, 60), "1024 Pi"},
      {"far past Pi", std::ldexp(1.0, 70), "1048576 Pi"},
      {"negative", -5.0, "-5 B"},
      {"negative is never divided", -2048.0, "-2048 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_byte_size(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tarvelin::app
