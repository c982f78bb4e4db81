/*
 * Checks the reading of memory and CPU quantities, a number with an optional suffix, into bytes
 * and millicores. Two tables pair texts with expected values, where an absent value means that the
 * text must be refused, and each table runs through its own parser and a shared comparison.
 * Infinity and NaN are tested apart from the tables, since NaN compares equal to nothing, not even
 * to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>

#include "core/workloads/quantity_simple.hpp"

namespace tarvelin::core {
namespace {

struct QuantityCase {
  const char* name;
  std::string_view text;
  std::optional<double> expected;
};

// Expected values: python3 float arithmetic on the number part, with one
// multiplication per suffix step (e.g. float("69.6")*1000*1000*1000*1000).
constexpr QuantityCase memory_cases[] = {
    {"binary mebi", "128Mi", 134217728.0},
    {"binary gibi with fraction", "1.5Gi", 1610612736.0},
    {"binary kibi with exponent", "1e3Ki", 1024000.0},
    {"binary tebi", "2Ti", 2199023255552.0},
    {"decimal giga", "1G", 1e9},
    {"decimal kilo", "64K", 64000.0},
    {"decimal tera multiplied step by step", "69.6T", 69600000000000.0},
    {"plain bytes", "1024", 1024.0},
    {"plain with exponent", "129e6", 129000000.0},
    {"uppercase exponent is a number", "1E3", 1000.0},
    {"leading point", ".5Ki", 512.0},
    {"trailing point", "5.K", 5000.0},
    {"plus sign", "+2Ki", 2048.0},
    {"negative", "-1Ki", -1024.0},
    {"lowercase k", "1k", std::nullopt},
    {"peta binary", "2Pi", std::nullopt},
    {"exa decimal", "3E", std::nullopt},
    {"milli", "100m", std::nullopt},
    {"empty", "", std::nullopt},
    {"binary suffix alone", "Ki", std::nullopt},
    {"decimal suffix alone", "K", std::nullopt},
    {"leading space", " 1Mi", std::nullopt},
    {"trailing space", "1Mi ", std::nullopt},
    {"thousands separator", "1,024", std::nullopt},
    {"two signs", "+-1", std::nullopt},
    {"nan with payload", "nan(1)", std::nullopt},
    {"hex", "0x10", std::nullopt},
    {"exponent without digits", "5e", std::nullopt},
};

// Without a suffix the number counts whole cores, so "1" is 1000 millicores. 1500000n divided by
// 1000000 is 1.5, and 20u divided by 1000 is 0.02.
constexpr QuantityCase cpu_cases[] = {
    {"millicores", "250m", 250.0},
    {"one core", "1", 1000.0},
    {"half core", "0.5", 500.0},
    {"nanocores", "1500000n", 1.5},
    {"microcores", "20u", 0.02},
    {"exponent", "1e-3", 1.0},
    {"negative", "-1", -1000.0},
    {"fractional millicores", "2.5m", 2.5},
    {"empty", "", std::nullopt},
    {"suffix alone", "m", std::nullopt},
    {"kilo is no cpu suffix", "2k", std::nullopt},
    {"space before suffix", "1 m", std::nullopt},
    {"nan reads as n suffix over na", "nan", std::nullopt},
};

void check(const QuantityCase& c, std::optional<double> got) {
  SCOPED_TRACE(c.name);
  // A failed ASSERT leaves just this function, so the caller's loop goes on with the next case. It
  // also keeps an absent result from being dereferenced below.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text '" << c.text << "'";
  if (c.expected) {
    EXPECT_DOUBLE_EQ(*got, *c.expected) << "text '" << c.text << "'";
  }
}

// An E counts as an exponent when digits follow it: "1E3" is 1000, while "3E" is refused.
TEST(QuantitySimple, MemoryQuantities) {
  for (const auto& c : memory_cases) check(c, parse_memory_quantity(c.text));
}

TEST(QuantitySimple, CpuQuantities) {
  for (const auto& c : cpu_cases) check(c, parse_cpu_quantity(c.text));
}

// EXPECT_DOUBLE_EQ in check accepts values up to four units in the last place apart. The two
// results for "69.6T" differ by about one such unit, so the table would pass either; EXPECT_EQ
// asks for the exact value.
TEST(QuantitySimple, TeraIsExactForStepwiseMultiplication) {
  // 69.6 * 1e12 in one step gives 69599999999999.99 (python3); the rule multiplies by 1000 four
  // times.
  EXPECT_EQ(parse_memory_quantity("69.6T"), 69600000000000.0);
}

// The words are read in several letter cases, but a cut-off one such as "infinit" is refused.
// isinf is true for both signs, so the sign of "-Infinity" is not examined here.
TEST(QuantitySimple, NumberWords) {
  EXPECT_TRUE(std::isinf(*parse_memory_quantity("inf")));
  EXPECT_TRUE(std::isinf(*parse_memory_quantity("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_memory_quantity("NaN")));
  EXPECT_TRUE(std::isinf(*parse_cpu_quantity("INF")));
  EXPECT_FALSE(parse_memory_quantity("infinit").has_value());
}

}  // namespace
}  // namespace tarvelin::core
