/*
 * Checks two families of quantity readers against tables of text and expected number, CPU in
 * millicores and memory in bytes, where an empty expectation means the text must be refused. The
 * first family, run through check(), trims white space around the text and refuses a result that
 * is not finite. The parse_ family, run through check_case(), knows fewer memory suffixes, refuses
 * outer blanks on memory and lets infinity and NaN through. The same text can therefore be right
 * in one table and refused in the other, as "1k" is for memory.
 */
#include "core/cluster/quantity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core {
namespace {

// An empty expected value means refusal, which differs from zero: "1e-400" must give 0.0, "" must
// give nothing.
struct Case {
  std::string name;
  std::string text;
  std::optional<double> expected;
};

// Takes the reader as a function pointer, so one loop serves the CPU and the memory table.
void check(const std::vector<Case>& cases, std::optional<double> (*reader)(std::string_view)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": \"" + c.text + "\"");
    const auto got = reader(c.text);
    // Must come before the values are read, as either optional may be empty. A mismatch returns
    // from check() and leaves the rest of the table unread; the message shows the number that came
    // back, or 0 when there was none.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? *got : 0.0);
    if (c.expected) {
      // Allows a few units in the last place, since scaling by a suffix can round.
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

// Hand-checked against the suffix rules of Kubernetes CPU quantities.
TEST(Quantity, CpuInMillicores) {
  // A bare number counts cores and is multiplied by 1000; "m" is taken as it is, "u" divides by
  // 1000 and "n" by 1,000,000, so "1500000n" gives 1.5. The Unicode case splits its literal
  // because a hex escape takes in every hex digit after it: joined up, the "100" of "100m" would
  // become part of the escape.
  check(
      {
          {"millicores as written", "250m", 250.0},
          {"whole cores", "2", 2000.0},
          {"fractional cores", "0.5", 500.0},
          {"nanocores", "1500000n", 1.5},
          {"microcores", "2500u", 2.5},
          {"exponent in cores", "1e-3", 1.0},
          {"exponent before a suffix", "1.5e3m", 1500.0},
          {"leading plus", "+1", 1000.0},
          {"negative", "-100m", -100.0},
          {"point first", ".5", 500.0},
          {"point last", "1.", 1000.0},
          {"surrounding white space", " \t 100m \n", 100.0},
          {"unicode white space around",
           "\xe2\x80\x83"
           "100m"
           "\xc2\xa0",
           100.0},
          {"underflow reads as zero", "1e-400", 0.0},
          {"empty", "", std::nullopt},
          {"only blanks", "   ", std::nullopt},
          {"suffix without number", "m", std::nullopt},
          {"unknown suffix", "100k", std::nullopt},
          {"memory suffix", "1Gi", std::nullopt},
          {"blank inside", "1 00m", std::nullopt},
          {"two signs", "+-1", std::nullopt},
          {"sign alone", "+", std::nullopt},
          {"exponent without digits", "1e", std::nullopt},
          {"two points", "1.2.3", std::nullopt},
          {"overflow is not finite", "1e400", std::nullopt},
          {"hex", "0x10", std::nullopt},
          {"infinity word", "inf", std::nullopt},
      },
      cpu_quantity_millicores);
}

// Hand-checked against the binary and decimal suffixes of Kubernetes memory
// quantities; 1Gi and 512Mi are the values the pod bounds rely on.
TEST(Quantity, MemoryInBytes) {
  // An E with digits after it is an exponent, one at the end is a suffix: "1e3" is 1000, "1E" is
  // 1e18, and "1e" is neither. Exponent and suffix combine, so "1e3Mi" is 1000 * 1048576 =
  // 1048576000. The result must be finite after scaling too: 1e300 fits a double, but times 2^60
  // it does not.
  check(
      {
          {"plain bytes", "1024", 1024.0},
          {"Ki", "1Ki", 1024.0},
          {"Mi", "512Mi", 536870912.0},
          {"Gi", "1Gi", 1073741824.0},
          {"Ti", "2Ti", 2199023255552.0},
          {"Pi", "1Pi", 1125899906842624.0},
          {"Ei", "1Ei", 1152921504606846976.0},
          {"fraction of Gi", "1.5Gi", 1610612736.0},
          {"k", "1k", 1000.0},
          {"K as k", "2K", 2000.0},
          {"M", "128M", 128e6},
          {"G", "1G", 1e9},
          {"T", "1T", 1e12},
          {"P", "1P", 1e15},
          {"E is a suffix, not an exponent", "1E", 1e18},
          {"exponent in plain bytes", "1e3", 1000.0},
          {"exponent before a suffix", "1e3Mi", 1048576000.0},
          {"milli-bytes", "1500m", 1.5},
          {"surrounding white space", " 64Mi ", 67108864.0},
          {"empty", "", std::nullopt},
          {"binary suffix alone", "Mi", std::nullopt},
          {"decimal suffix alone", "G", std::nullopt},
          {"lower-case binary suffix", "1mi", std::nullopt},
          {"two-letter decimal", "1GB", std::nullopt},
          {"cpu suffix", "100n", std::nullopt},
          {"blank before suffix", "1 Gi", std::nullopt},
          {"exponent without digits", "1e", std::nullopt},
          {"overflow after scaling", "1e300Ei", std::nullopt},
      },
      memory_quantity_bytes);
}

// Compares whole optionals, so a text both refuse counts as equal. The list mixes texts that suit
// both units, one or neither: "1Gi" is memory but no CPU quantity, "x" is nothing.
TEST(Quantity, DiagnosisNamesReadTheSame) {
  for (const char* text : {"250m", "2", "1Gi", "", "x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quantity_to_millicores(text), cpu_quantity_millicores(text));
    EXPECT_EQ(quantity_to_bytes(text), memory_quantity_bytes(text));
  }
}

// The small rule set shared by the graph, the pod metrics tab and the MCP
// tools.

struct QuantityCase {
  // Pointers and views into string literals, which let the tables be constexpr.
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

// Here "20u" is 20 / 1000 = 0.02 millicores. In "nan" the last letter is taken as the nano suffix,
// and the "na" before it is no number.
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

// Takes the result already read, so one function serves both parsers. A failed ASSERT returns from
// this call alone, and the caller's loop goes on with the next case.
void check_case(const QuantityCase& c, std::optional<double> got) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text '" << c.text << "'";
  if (c.expected) {
    EXPECT_DOUBLE_EQ(*got, *c.expected) << "text '" << c.text << "'";
  }
}

// These suffixes are stricter than in the first memory table: "K" must be upper case, the scale
// ends at T and Ti, and "3E" is refused although "1E3" reads as 1000.
TEST(QuantitySimple, MemoryQuantities) {
  for (const auto& c : memory_cases) check_case(c, parse_memory_quantity(c.text));
}

TEST(QuantitySimple, CpuQuantities) {
  for (const auto& c : cpu_cases) check_case(c, parse_cpu_quantity(c.text));
}

// Compares exactly on purpose: the one-step result is a single unit in the last place away, which
// EXPECT_DOUBLE_EQ in the table would let pass.
TEST(QuantitySimple, TeraIsExactForStepwiseMultiplication) {
  // 69.6 * 1e12 in one step gives 69599999999999.99 (python3); the rule multiplies by 1000 four
  // times.
  EXPECT_EQ(parse_memory_quantity("69.6T"), 69600000000000.0);
}

TEST(QuantitySimple, NumberWords) {
  // Out of range reads as a standard parser reads it, not as 0.
  EXPECT_TRUE(std::isinf(*parse_memory_quantity("1e400")));
  // The number underflows to 0 before the suffix applies, and that is still a value, not a
  // refusal.
  EXPECT_EQ(parse_cpu_quantity("1e-400m"), 0.0);
  EXPECT_TRUE(std::isinf(*parse_memory_quantity("inf")));
  EXPECT_TRUE(std::isinf(*parse_memory_quantity("-Infinity")));
  // NaN differs from itself, so no table row with an expected number could check it.
  EXPECT_TRUE(std::isnan(*parse_memory_quantity("NaN")));
  // Ends in a letter that is no CPU suffix, so the whole word is read, unlike "nan" in the table
  // above.
  EXPECT_TRUE(std::isinf(*parse_cpu_quantity("INF")));
  // A word must match to its end: the "inf" at its start does not make it a number.
  EXPECT_FALSE(parse_memory_quantity("infinit").has_value());
}

}  // namespace
}  // namespace tarvelin::core
