/*
 * Checks, with no server involved, how an answer's text becomes a typed record or one exact error
 * message, how requests to the bridge are spelled, and which pod is picked as ready. The table
 * tests build a one-line body, pass it through error_of for one record type and compare the text
 * that comes back. Error columns count from the start of the body, so a change to a helper's fixed
 * text moves the expected columns behind it. Tests that look at decoded values call
 * decode_bridge_answer themselves, because error_of drops the value.
 */
#include "core/history/bridge_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core {
namespace {

using nlohmann::json;

// Folds both outcomes into one string: a body that reads gives an empty text, a refused one gives
// its error. The signature does not depend on R, so error_of for different record types fits the
// same Decode column of a table. A refusal with an empty message would look like a success here.
template <class R>
std::string error_of(std::string_view text) {
  auto decoded = decode_bridge_answer<R>(text);
  return decoded ? std::string() : decoded.error();
}

using Decode = std::string (*)(std::string_view);

// Smallest answers that read; the cases below change one thing each.
constexpr std::string_view point = R"({"at":"t","cpuMillicores":1,"memoryBytes":2})";
// The fixed text before the point is 76 characters long, so the point starts at column 77. A point
// beginning {"at":"t","cpuMillicores":"250" reaches its 31st character at the closing quote, which
// gives the expected column 76 + 31 = 107. The point is pasted in as raw text, so it may be
// malformed or lack keys.
std::string metrics_with_point(std::string_view p) {
  return R"({"series":[{"context":"c","namespace":"n","kind":"Pod","name":"p","points":[)" +
         std::string(p) + R"(]}],"generatedAt":"g","errors":[]})";
}
// The middle is pasted between two members, so it has to end with its own comma. Here the rows are
// empty and the three members sampleIntervalMs, collecting and truncated are left to the caller,
// which is how a case leaves one of them out.
std::string bands_with(std::string_view middle) {
  return R"({"rows":[],)" + std::string(middle) + R"("generatedAt":"g","errors":[]})";
}
// The reverse of bands_with: the outer members are complete and valid, so an error can only come
// from the segment. The segment starts at column 63; the 49-character one without a reason is
// refused at its closing brace, column 62 + 49 = 111.
std::string bands_with_segment(std::string_view segment) {
  return R"({"rows":[{"context":"c","namespace":"n","pod":"p","segments":[)" +
         std::string(segment) +
         R"(]}],"sampleIntervalMs":1,"collecting":true,"truncated":false,"generatedAt":"g","errors":[]})";
}
// The tail follows the value of detail directly, so it has to start with a comma. The entry itself
// lacks count, so an empty tail is the missing-count case, reported at the entry's closing brace
// in column 124.
std::string timeline_with_entry(std::string_view entry_tail) {
  return R"({"entries":[{"context":"c","namespace":"n","at":"t","lane":"pod","severity":"info","object":"Pod/a","title":"x","detail":"")" +
         std::string(entry_tail) + R"(}],"generatedAt":"g","errors":[]})";
}
// A valid line comes before the tested one, so an error here also shows that reading went on past
// the first element of the list.
std::string logs_with_line(std::string_view line) {
  return R"({"lines":[{"at":"t","container":"c","level":"info","message":"m"},)" +
         std::string(line) + R"(],"truncated":false,"generatedAt":"g","errors":[]})";
}
// The head goes in front of the first member and needs a trailing comma; left empty, the pod has
// no context. Samples is text and not a number so that the exact spelling reaches the decoder: 1e3
// and 9223372036854775808 could not be passed as an integer argument without losing what the cases
// test.
std::string sizing_with_pod(std::string_view pod_head, std::string_view samples = "12") {
  return R"({"pods":[{)" + std::string(pod_head) +
         R"("namespace":"n","pod":"p","cpuMaxMillicores":250.5,"cpuP95Millicores":250,"memoryMaxBytes":1,"memoryP95Bytes":1,"samples":)" +
         std::string(samples) +
         R"(,"firstAt":"a","lastAt":"b"}],"resolution":"5m","truncated":true,"generatedAt":"g","errors":[]})";
}
// The objects argument carries its leading comma, so passing an empty text removes the whole
// member and still leaves valid JSON. The level starts at column 48, so the ten digits of
// 2147483648 end at column 57.
std::string scans_with_rule(std::string_view level, std::string_view objects = R"(,"objects":[])") {
  return R"({"rules":[{"name":"r","description":"","level":)" + std::string(level) +
         R"(,"objectType":"pods","failedCycles":1,"violations":1,"buckets":[])" +
         std::string(objects) +
         R"(}],"buckets":[],"bucketSeconds":60,"cycles":1,"truncated":false,"generatedAt":"g","errors":[]})";
}
// The trend has no replicas member, which is required, so a body that should read must bring it in
// the tail. A tail without it still suits a case about a bad figure: that figure is met before the
// closing brace, where a missing member is reported.
std::string trends_with(std::string_view trend_tail) {
  return R"({"trends":[{"kind":"Pod","namespace":"n","name":"w","days":[],"firstAt":"a","lastAt":"b")" +
         std::string(trend_tail) +
         R"(}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})";
}

// Expected texts: the message forms are the fixed ones of the bridge
// reading rules; each column is the end of the offending token (or the
// offending byte), located with python3's str.index on the one-line bodies.
TEST(BridgeAnswers, ReadingRulesAcrossRecordTypes) {
  // Holds the finished body and not its parts, so one loop serves bodies from the helpers and
  // bodies written out in full. The name is only used to trace a failing case.
  struct Case {
    const char* name;
    Decode decode;
    std::string body;
    std::string expected;  // empty: reads
  };
  // Rules the rows pin together: a missing member is reported at the closing brace of its own
  // record, not of the answer, and with several missing the first in field order is named, as
  // sampleIntervalMs is before collecting. A repeated known key is refused at the second key,
  // while an unknown key may repeat and hold anything. Keys are case-sensitive, so "Lane":7 is
  // skipped as unknown. A number with a fraction or an exponent is a floating point even when
  // whole, so 1e3 is refused as 1000.0 where an integer is expected.
  const Case cases[] = {
      {"metrics without clusterContexts", error_of<MetricHistory>, metrics_with_point(point), ""},
      {"clusterContexts null is no empty list", error_of<MetricHistory>,
       R"({"series":[],"generatedAt":"g","errors":[],"clusterContexts":null})",
       "invalid type: null, expected a sequence at line 1 column 65"},
      {"fraction in a float field", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":250.5,"memoryBytes":2})"), ""},
      {"string in a float field", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":"250","memoryBytes":2})"),
       "invalid type: string \"250\", expected f64 at line 1 column 107"},
      {"null float without optional", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":null,"memoryBytes":2})"),
       "invalid type: null, expected f64 at line 1 column 106"},
      {"unknown key with nested value", error_of<MetricHistory>,
       R"({"series":[],"x":{"a":[1,{"b":[[[]]]}],"c":null},"generatedAt":"g","errors":[]})", ""},
      {"same unknown key twice", error_of<MetricHistory>,
       R"({"x":1,"series":[],"x":2,"generatedAt":"g","errors":[]})", ""},
      {"known key twice", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","at":"t","cpuMillicores":1,"memoryBytes":2})"),
       "duplicate field `at` at line 1 column 90"},
      {"missing required key", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","memoryBytes":2})"),
       "missing field `cpuMillicores` at line 1 column 102"},
      {"trailing line feed", error_of<MetricHistory>, metrics_with_point(point) + "\r\n \t", ""},
      {"trailing garbage", error_of<MetricHistory>, metrics_with_point(point) + " x",
       "trailing characters at line 1 column 156"},
      {"second value after the answer", error_of<MetricHistory>, metrics_with_point(point) + "{}",
       "trailing characters at line 1 column 155"},
      {"empty body", error_of<MetricHistory>, "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", error_of<MetricHistory>, " \n ",
       "EOF while parsing a value at line 2 column 1"},
      {"cut off", error_of<MetricHistory>, R"({"series":[)",
       "EOF while parsing a list at line 1 column 11"},
      {"not an object", error_of<MetricHistory>, "5",
       "invalid type: integer `5`, expected struct MetricHistory at line 1 column 1"},
      {"array form", error_of<MetricHistory>,
       R"([[["c","n","Node","x",[["t",1,2,null,3]]]],"g",[]])", ""},
      {"array form too short", error_of<MetricHistory>,
       R"([[["c","n","Node","x",[["t",1,2]]]],"g",[]])",
       "invalid length 3, expected struct MetricPoint with 5 elements at line 1 column 32"},
      {"array form too long", error_of<MetricHistory>, R"([[],"g",[],[],1])",
       "trailing characters at line 1 column 15"},
      {"keys in any order", error_of<PodStateBands>,
       R"({"errors":[],"truncated":false,"collecting":false,"sampleIntervalMs":30000,"generatedAt":"g","rows":[]})",
       ""},
      {"earliest null", error_of<PodStateBands>,
       bands_with(
           R"("earliestObservationAt":null,"sampleIntervalMs":1,"collecting":true,"truncated":false,)"),
       ""},
      {"sampleIntervalMs missing", error_of<PodStateBands>,
       bands_with(R"("collecting":true,"truncated":false,)"),
       "missing field `sampleIntervalMs` at line 1 column 77"},
      {"first missing in table order", error_of<PodStateBands>, bands_with(R"("truncated":false,)"),
       "missing field `sampleIntervalMs` at line 1 column 59"},
      {"unsigned takes no negative", error_of<PodStateBands>,
       bands_with(R"("sampleIntervalMs":-1,"collecting":true,"truncated":false,)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {"unsigned takes no fraction", error_of<PodStateBands>,
       bands_with(R"("sampleIntervalMs":30000.5,"collecting":true,"truncated":false,)"),
       "invalid type: floating point `30000.5`, expected u64 at line 1 column 37"},
      {"flag takes no number", error_of<PodStateBands>,
       bands_with(R"("sampleIntervalMs":1,"collecting":1,"truncated":false,)"),
       "invalid type: integer `1`, expected a boolean at line 1 column 46"},
      {"segment with empty reason and odd state", error_of<PodStateBands>,
       bands_with_segment(R"({"state":"Odd","reason":"","from":"a","to":"b","seconds":-5})"), ""},
      {"segment without reason", error_of<PodStateBands>,
       bands_with_segment(R"({"state":"Ready","from":"a","to":"b","seconds":5})"),
       "missing field `reason` at line 1 column 111"},
      {"segment seconds fraction", error_of<PodStateBands>,
       bands_with_segment(R"({"state":"Ready","reason":"","from":"a","to":"b","seconds":12.5})"),
       "invalid type: floating point `12.5`, expected i64 at line 1 column 125"},
      {"count 3 and an extra key", error_of<HistoryTimeline>,
       timeline_with_entry(R"(,"count":3,"dedupKey":"k","Lane":7)"), ""},
      {"count 3.0", error_of<HistoryTimeline>, timeline_with_entry(R"(,"count":3.0)"),
       "invalid type: floating point `3.0`, expected i64 at line 1 column 135"},
      {"entry without count", error_of<HistoryTimeline>, timeline_with_entry(""),
       "missing field `count` at line 1 column 124"},
      {"log answer without lines or errors", error_of<LogHistory>,
       R"({"lines":[],"truncated":false,"generatedAt":"g","errors":[]})", ""},
      {"log answer without truncated", error_of<LogHistory>,
       R"({"lines":[],"generatedAt":"g","errors":[]})",
       "missing field `truncated` at line 1 column 42"},
      {"log level null", error_of<LogHistory>,
       logs_with_line(R"({"at":"t","container":"c","level":null,"message":"m"})"),
       "invalid type: null, expected a string at line 1 column 104"},
      {"log message a number", error_of<LogHistory>,
       logs_with_line(R"({"at":"t","container":"c","level":"x","message":5})"),
       "invalid type: integer `5`, expected a string at line 1 column 115"},
      {"log message twice", error_of<LogHistory>,
       logs_with_line(R"({"at":"t","container":"c","level":"x","message":"a","message":"b"})"),
       "duplicate field `message` at line 1 column 127"},
      {"sizing without context", error_of<SizingHistory>, sizing_with_pod(""), ""},
      {"sizing context null", error_of<SizingHistory>, sizing_with_pod(R"("context":null,)"),
       "invalid type: null, expected a string at line 1 column 24"},
      {"sizing samples fraction", error_of<SizingHistory>, sizing_with_pod("", "12.5"),
       "invalid type: floating point `12.5`, expected i64 at line 1 column 136"},
      {"sizing samples exponent", error_of<SizingHistory>, sizing_with_pod("", "1e3"),
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 135"},
      {"sizing samples beyond i64", error_of<SizingHistory>,
       sizing_with_pod("", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 151"},
      {"sizing without resolution", error_of<SizingHistory>,
       R"({"pods":[],"truncated":false,"generatedAt":"g","errors":[]})",
       "missing field `resolution` at line 1 column 59"},
      {"empty scan object names rules, not the defaulted context", error_of<ScanHistory>, "{}",
       "missing field `rules` at line 1 column 2"},
      {"empty scan array names the first field without a default", error_of<ScanHistory>, "[]",
       "invalid length 1, expected struct ScanHistory with 10 elements at line 1 column 2"},
      {"scan level 3", error_of<ScanHistory>, scans_with_rule("3"), ""},
      {"scan level -1", error_of<ScanHistory>, scans_with_rule("-1"), ""},
      {"scan level beyond i32", error_of<ScanHistory>, scans_with_rule("2147483648"),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 57"},
      {"scan level 1.0", error_of<ScanHistory>, scans_with_rule("1.0"),
       "invalid type: floating point `1.0`, expected i32 at line 1 column 50"},
      {"rule without objects", error_of<ScanHistory>, scans_with_rule("1", ""),
       "missing field `objects` at line 1 column 114"},
      {"scan errors missing", error_of<ScanHistory>,
       R"({"rules":[],"buckets":[],"bucketSeconds":60,"cycles":0,"truncated":false,"generatedAt":"g"})",
       "missing field `errors` at line 1 column 91"},
      {"trends with one week", error_of<TrendsHistory>,
       trends_with(
           R"(,"replicas":2,"thisWeek":{"cpuMeanMillicores":1,"cpuP95Millicores":2,"memoryMeanBytes":3,"memoryP95Bytes":4,"samples":5},"previousWeek":null)"),
       ""},
      {"trends without trends or errors", error_of<TrendsHistory>,
       R"({"resolution":"1h","truncated":false,"generatedAt":"g"})",
       "missing field `trends` at line 1 column 55"},
      {"trend replicas fraction", error_of<TrendsHistory>, trends_with(R"(,"replicas":2.5)"),
       "invalid type: floating point `2.5`, expected i64 at line 1 column 103"},
      {"week without samples", error_of<TrendsHistory>,
       trends_with(
           R"(,"replicas":1,"thisWeek":{"cpuMeanMillicores":1,"cpuP95Millicores":2,"memoryMeanBytes":3,"memoryP95Bytes":4})"),
       "missing field `samples` at line 1 column 196"},
      {"daysAgo beyond i32", error_of<TrendsHistory>,
       R"({"trends":[{"kind":"Node","namespace":"","name":"n","replicas":0,"days":[{"daysAgo":-2147483649,"cpuP95Millicores":1,"memoryP95Bytes":1}],"firstAt":"a","lastAt":"b"}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 95"},
      {"day neither object nor array", error_of<TrendsHistory>,
       R"({"trends":[{"kind":"Node","namespace":"","name":"n","replicas":0,"days":[true],"firstAt":"a","lastAt":"b"}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: boolean `true`, expected struct DayUsage at line 1 column 77"},
      {"one bad trend in a long list", error_of<TrendsHistory>,
       R"({"trends":[{"kind":"Pod","namespace":"n","name":"a","replicas":1,"days":[],"firstAt":"a","lastAt":"b"},{"kind":"Pod","namespace":"n","name":"b","days":[],"firstAt":"a","lastAt":"b"}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})",
       "missing field `replicas` at line 1 column 181"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.body), c.expected);
  }
}

// The default arguments are figures that read, so each case can move one figure out of range and
// know that the error belongs to it. All four are pasted as text, which lets a case go up to the
// last value of 64 bits.
std::string scans_with(std::string_view bucket_seconds, std::string_view cycles = "4",
                       std::string_view bucket_cycles = "3", std::string_view failed = "1") {
  return R"({"rules":[{"name":"r","description":"","level":1,"objectType":"pods","failedCycles":)" +
         std::string(failed) +
         R"(,"violations":1,"buckets":[],"objects":[]}],"buckets":[{"start":"2026-03-01T10:00:00Z","cycles":)" +
         std::string(bucket_cycles) + R"(,"observed":5}],"bucketSeconds":)" +
         std::string(bucket_seconds) + R"(,"cycles":)" + std::string(cycles) +
         R"(,"truncated":false,"generatedAt":"g","errors":[]})";
}

// Figures no collector records (bucket lengths past the longest window,
// astronomic counts) are refused as the answer is read, so no view steps
// through time or sums counts with them.
TEST(BridgeAnswers, OutOfRangeFiguresAreRefused) {
  struct Case {
    const char* name;
    Decode decode;
    std::string body;
    std::string expected;  // empty: reads
  };
  // The bounds themselves read and the next value does not: 1000000000000 passes, 1000000000001 is
  // refused. For bucketSeconds the message names an upper end only, 730 × 86400 = 63072000, and
  // -60 reads; the counts are bounded on both sides. The bucketSeconds digits start at column 215,
  // so the 19 digits of 2^63-1 end at column 233 and the 17 digits of 10^16 at column 231.
  const Case cases[] = {
      {"a 30-second bucket", error_of<ScanHistory>, scans_with("30"), ""},
      {"a negative bucket, taken as 60 s", error_of<ScanHistory>, scans_with("-60"), ""},
      {"a 730-day bucket", error_of<ScanHistory>, scans_with("63072000"), ""},
      {"bucketSeconds 2^63-1", error_of<ScanHistory>, scans_with("9223372036854775807"),
       "invalid value: integer `9223372036854775807`, expected i64 up to 63072000 at line 1 "
       "column 233"},
      {"bucketSeconds 10^16", error_of<ScanHistory>, scans_with("10000000000000000"),
       "invalid value: integer `10000000000000000`, expected i64 up to 63072000 at line 1 "
       "column 231"},
      {"counts of 10^12 either way", error_of<ScanHistory>,
       scans_with("60", "1000000000000", "-1000000000000", "1000000000000"), ""},
      {"scan cycles past 10^12", error_of<ScanHistory>, scans_with("60", "1000000000001"),
       "invalid value: integer `1000000000001`, expected i64 from -1000000000000 to "
       "1000000000000 at line 1 column 239"},
      {"bucket cycles below -10^12", error_of<ScanHistory>, scans_with("60", "4", "-1000000000001"),
       "invalid value: integer `-1000000000001`, expected i64 from -1000000000000 to "
       "1000000000000 at line 1 column 195"},
      {"failed cycles past 10^12", error_of<ScanHistory>,
       scans_with("60", "4", "3", "1000000000001"),
       "invalid value: integer `1000000000001`, expected i64 from -1000000000000 to "
       "1000000000000 at line 1 column 97"},
      {"timeline count 2^63-1", error_of<HistoryTimeline>,
       timeline_with_entry(R"(,"count":9223372036854775807)"),
       "invalid value: integer `9223372036854775807`, expected i64 from -1000000000000 to "
       "1000000000000 at line 1 column 151"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.body), c.expected);
  }
}

// Amounts no pod or node can have are refused as the answer is read, before
// a view formats a 309-digit figure (1.7e308 millicores); the bounds are a million cores, an
// exabyte and a petabyte a second, and nothing below zero.
TEST(BridgeAnswers, FiguresNoResourceCanHaveAreRefused) {
  // Differs from the tables above in keeping the refused number and the allowed range apart,
  // because the rest of the message is the same for every row. The loop puts the full text
  // together.
  struct Case {
    const char* name;
    Decode decode;
    std::string body;
    std::string refused;  // the refused number as the text gives it; empty: reads
    std::string expected_range;
  };
  // These are the ranges exactly as the message prints them, in the units of the fields: a million
  // cores is 1000000 × 1000 = 1000000000 millicores, memory is in bytes and network in bytes a
  // second.
  const std::string cpu = "0 to 1000000000", memory = "0 to 1000000000000000000",
                    network = "0 to 1000000000000000";
  // The refused number is given as the message prints the decoded floating point, not as the body
  // spells it: 1.7e308 comes back as 1.7e+308, 1e16 as 1e+16, and the integer -1 as -1.0. The
  // first row sits on both ends of the range, with 1000000000 millicores and 0 bytes, and shows
  // that both are allowed. A null rate counts as not measured and is not held against a range.
  const Case cases[] = {
      {"a million cores", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":1000000000,"memoryBytes":0})"), "", ""},
      {"cpu 1.7e308", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":1.7e308,"memoryBytes":2})"), "1.7e+308",
       cpu},
      {"negative memory", error_of<MetricHistory>,
       metrics_with_point(R"({"at":"t","cpuMillicores":1,"memoryBytes":-1})"), "-1.0", memory},
      {"network unmeasured", error_of<MetricHistory>,
       metrics_with_point(
           R"({"at":"t","cpuMillicores":1,"memoryBytes":2,"netRxBytesPerSecond":null})"),
       "", ""},
      {"network past a petabyte a second", error_of<MetricHistory>,
       metrics_with_point(
           R"({"at":"t","cpuMillicores":1,"memoryBytes":2,"netTxBytesPerSecond":1e16})"),
       "1e+16", network},
      {"a pod's p95 of 1.7e308", error_of<SizingHistory>,
       R"({"pods":[{"namespace":"n","pod":"p","cpuMaxMillicores":1,"cpuP95Millicores":1.7e308,"memoryMaxBytes":1,"memoryP95Bytes":1,"samples":1,"firstAt":"a","lastAt":"b"}],"resolution":"5m","truncated":false,"generatedAt":"g","errors":[]})",
       "1.7e+308", cpu},
      {"a node with 10^19 bytes", error_of<TrendsHistory>,
       trends_with(R"(,"allocatableMemoryBytes":1e19)"), "1e+19", memory},
      {"a day's negative cpu", error_of<TrendsHistory>,
       R"({"trends":[{"kind":"Pod","namespace":"n","name":"w","days":[{"daysAgo":1,"cpuP95Millicores":-0.5,"memoryP95Bytes":1}],"firstAt":"a","lastAt":"b"}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})",
       "-0.5", cpu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = c.decode(c.body);
    // A row that should read has no range to compare with, so it must leave the loop body here;
    // the check below would otherwise look for a message with an empty number in it.
    if (c.refused.empty()) {
      EXPECT_EQ(got, "");
      continue;
    }
    // The comparison stops after the word column, so these rows fix the number and the range but
    // not the position.
    EXPECT_TRUE(got.starts_with("invalid value: floating point `" + c.refused +
                                "`, expected f64 from " + c.expected_range + " at line 1 column "))
        << got;
  }
}

// Error texts name each record with its field count; the names and counts
// are those of the bridge decoding rules' record table. The array form's
// length error shows both, one nesting level at a time.
TEST(BridgeAnswers, RecordNamesAndFieldCounts) {
  struct Case {
    Decode decode;
    const char* body;
    const char* expected_start;
  };
  // In array form a record is a list of its fields in order, so each extra pair of brackets steps
  // into the next list and its first record: in [[[]]] the outer brackets are the answer, the next
  // its first list, the innermost an empty record. Where the text says length 1 for an empty
  // record, the first field has a default and the second is the one found missing. To reach a
  // later list the fields before it are filled in: in a trend the sixth place holds a week and the
  // eighth the list of days.
  const Case cases[] = {
      {error_of<HistoryTimeline>, "[]",
       "invalid length 0, expected struct HistoryTimeline with 3 elements"},
      {error_of<HistoryTimeline>, "[[[]]]",
       "invalid length 0, expected struct StoredTimelineEntry with 9 elements"},
      {error_of<MetricHistory>, "[]",
       "invalid length 0, expected struct MetricHistory with 4 elements"},
      {error_of<MetricHistory>, "[[[]]]",
       "invalid length 0, expected struct MetricSeries with 5 elements"},
      {error_of<MetricHistory>, R"([[["c","n","k","x",[[]]]]])",
       "invalid length 0, expected struct MetricPoint with 5 elements"},
      {error_of<PodStateBands>, "[]",
       "invalid length 0, expected struct PodStateBands with 7 elements"},
      {error_of<PodStateBands>, "[[[]]]",
       "invalid length 0, expected struct PodStateRow with 4 elements"},
      {error_of<PodStateBands>, R"([[["c","n","p",[[]]]]])",
       "invalid length 0, expected struct PodStateSegment with 5 elements"},
      {error_of<LogHistory>, "[]", "invalid length 0, expected struct LogHistory with 4 elements"},
      {error_of<LogHistory>, "[[[]]]", "invalid length 0, expected struct LogLine with 4 elements"},
      {error_of<SizingHistory>, "[]",
       "invalid length 0, expected struct SizingHistory with 5 elements"},
      {error_of<SizingHistory>, "[[[]]]",
       "invalid length 1, expected struct PodSizing with 10 elements"},
      {error_of<ScanHistory>, "[]",
       "invalid length 1, expected struct ScanHistory with 10 elements"},
      {error_of<ScanHistory>, R"(["c",[[]]])",
       "invalid length 0, expected struct RuleHistory with 8 elements"},
      {error_of<ScanHistory>, R"(["c",[["n","d",1,"o",1,1,[[]]]]])",
       "invalid length 0, expected struct RuleBucket with 3 elements"},
      {error_of<ScanHistory>, R"(["c",[["n","d",1,"o",1,1,[],[[]]]]])",
       "invalid length 0, expected struct FailingObject with 9 elements"},
      {error_of<ScanHistory>, R"(["c",[],[[]]])",
       "invalid length 0, expected struct ScanBucket with 3 elements"},
      {error_of<TrendsHistory>, "[]",
       "invalid length 0, expected struct TrendsHistory with 5 elements"},
      {error_of<TrendsHistory>, "[[[]]]",
       "invalid length 1, expected struct UsageTrend with 12 elements"},
      {error_of<TrendsHistory>, R"([[["c","Pod","n","w",1,[]]]])",
       "invalid length 0, expected struct WeekUsage with 5 elements"},
      {error_of<TrendsHistory>, R"([[["c","Pod","n","w",1,null,null,[[]]]]])",
       "invalid length 0, expected struct DayUsage with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_start);
    const std::string error = c.decode(c.body);
    EXPECT_TRUE(error.starts_with(std::string(c.expected_start) + " at line 1 column ")) << error;
  }
}

// A point's time is kept as its instant: what users see is printed from it
// (as it was parsed before), so offsets, fractions and letter case fold
// into one UTC form, and a text that is no time leaves the point untimed.
TEST(BridgeAnswers, PointTimesReadAsInstants) {
  const struct {
    std::string_view at;   // JSON string body
    std::string_view utc;  // rfc3339_z of the instant; empty: no time
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"},
      {"2026-03-01T10:00:00+00:00", "2026-03-01T10:00:00Z"},
      {"2026-03-01T12:30:00+02:30", "2026-03-01T10:00:00Z"},
      {"2026-03-01T00:30:00-10:00", "2026-03-01T10:30:00Z"},
      {"2026-03-01T10:00:00.5Z", "2026-03-01T10:00:00.5Z"},
      {"2026-03-01T10:00:00.500000000Z", "2026-03-01T10:00:00.5Z"},
      {"2026-03-01T10:00:00.000000001+01:00", "2026-03-01T09:00:00.000000001Z"},
      {"2026-03-01t10:00:00z", "2026-03-01T10:00:00Z"},
      {"2026-03-01 10:00:00Z", "2026-03-01T10:00:00Z"},
      {"\\u0032026-03-01T10:00:00Z", "2026-03-01T10:00:00Z"},
      {"2026-03-01T10:00:00", ""},
      {"2026-02-30T10:00:00Z", ""},
      {"2026-03-01T10:00:00.1234567890Z", ""},
      {"t", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    auto metrics = decode_bridge_answer<MetricHistory>(metrics_with_point(
        R"({"at":")" + std::string(c.at) + R"(","cpuMillicores":1,"memoryBytes":2})"));
    // This must hold for the rows without a time as well: an unreadable time empties the point's
    // instant but does not refuse the answer.
    ASSERT_TRUE(metrics) << metrics.error();
    const std::optional<platform::text::Instant>& at = metrics->series.at(0).points.at(0).at;
    // No instant maps to an empty text, which matches the empty utc column; a printed time is
    // never empty, so the two outcomes cannot be confused.
    EXPECT_EQ(at ? platform::text::rfc3339_z(*at) : std::string(), c.utc);
  }
  // The wire form is still a required string.
  EXPECT_TRUE(error_of<MetricHistory>(
                  metrics_with_point(R"({"at":null,"cpuMillicores":1,"memoryBytes":2})"))
                  .starts_with("invalid type: null, expected a string at line 1 column "));
  EXPECT_TRUE(
      error_of<MetricHistory>(metrics_with_point(R"({"at":5,"cpuMillicores":1,"memoryBytes":2})"))
          .starts_with("invalid type: integer `5`, expected a string at line 1 column "));
  EXPECT_TRUE(error_of<MetricHistory>(metrics_with_point(R"({"cpuMillicores":1,"memoryBytes":2})"))
                  .starts_with("missing field `at` at line 1 column "));
}

TEST(BridgeAnswers, ReadValuesLandInTheirMembers) {
  // The two points differ in how a rate is absent or present: the first has one rate as null and
  // the other not mentioned, and both end up empty, while the second has a 0 that must stay a
  // value. The figure 1e3 is fine here because the field is a floating point, and reads as 1000.
  auto metrics = decode_bridge_answer<MetricHistory>(
      R"({"series":[{"context":"c","namespace":"ns","kind":"Pod","name":"p","points":[
            {"at":"t1","cpuMillicores":250,"memoryBytes":1e3,"netRxBytesPerSecond":null},
            {"at":"t2","cpuMillicores":0.5,"memoryBytes":2,"netRxBytesPerSecond":0,"netTxBytesPerSecond":7.25}]}],
          "generatedAt":"g","errors":["e1"],"clusterContexts":["prod"]})");
  ASSERT_TRUE(metrics) << metrics.error();
  ASSERT_EQ(metrics->series.size(), 1u);
  const MetricSeries& s = metrics->series[0];
  EXPECT_EQ(s.namespace_name, "ns");
  ASSERT_EQ(s.points.size(), 2u);
  EXPECT_EQ(s.points[0].cpu_millicores, 250.0);
  EXPECT_EQ(s.points[0].memory_bytes, 1000.0);
  EXPECT_FALSE(s.points[0].net_rx_bytes_per_second);
  EXPECT_FALSE(s.points[0].net_tx_bytes_per_second);
  EXPECT_EQ(s.points[1].net_rx_bytes_per_second, 0.0);  // measured zero, not absent
  EXPECT_EQ(s.points[1].net_tx_bytes_per_second, 7.25);
  EXPECT_EQ(metrics->errors, std::vector<std::string>{"e1"});
  EXPECT_EQ(metrics->cluster_contexts, std::vector<std::string>{"prod"});

  // The interval is the largest unsigned 64-bit value, so it would not survive a detour through a
  // signed integer or a double. The seconds value, 18446744073, does not fit in 32 bits.
  auto bands = decode_bridge_answer<PodStateBands>(
      R"({"rows":[{"context":"c","namespace":"n","pod":"p","segments":[{"state":"Waiting","reason":"CrashLoopBackOff","from":"a","to":"b","seconds":18446744073}]}],
          "earliestObservationAt":"2024-05-01T00:00:00Z","sampleIntervalMs":18446744073709551615,
          "collecting":false,"truncated":true,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(bands) << bands.error();
  EXPECT_EQ(bands->earliest_observation_at, "2024-05-01T00:00:00Z");
  EXPECT_EQ(bands->sample_interval_ms, UINT64_MAX);
  EXPECT_FALSE(bands->collecting);
  EXPECT_TRUE(bands->truncated);
  EXPECT_EQ(bands->rows.at(0).segments.at(0).reason, "CrashLoopBackOff");
  EXPECT_EQ(bands->rows.at(0).segments.at(0).seconds, 18446744073);

  // The context is left out and reads as an empty text, while observedSince as null and
  // latestCycleAt as a missing key both read as no value. The level is the lowest 32-bit integer,
  // the last one that fits. A bucket's start stays the text it was, even "not a time", unlike the
  // time of a metric point, which is turned into an instant.
  auto scans = decode_bridge_answer<ScanHistory>(
      R"({"rules":[{"name":"r","description":"d","level":-2147483648,"objectType":"deployments","failedCycles":-3,"violations":4,
          "buckets":[{"start":"not a time","failedCycles":1,"violations":2}],
          "objects":[{"objectType":"deployments","namespace":"","name":"","failures":2,"lastFailureAt":"l","sinceAt":"s","sinceExact":false,"current":true,"message":"m but got x"}]}],
          "buckets":[{"start":"b","cycles":9,"observed":8}],"bucketSeconds":60,"cycles":9,
          "observedSince":null,"truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(scans) << scans.error();
  EXPECT_EQ(scans->context, "");
  EXPECT_FALSE(scans->observed_since);
  EXPECT_FALSE(scans->latest_cycle_at);
  const RuleHistory& rule = scans->rules.at(0);
  EXPECT_EQ(rule.level, INT32_MIN);
  EXPECT_EQ(rule.failed_cycles, -3);
  EXPECT_EQ(rule.buckets.at(0).start, "not a time");
  EXPECT_FALSE(rule.objects.at(0).since_exact);
  EXPECT_TRUE(rule.objects.at(0).current);
  EXPECT_EQ(scans->buckets.at(0).observed, 8);

  // One week is given and the other left out, so mixing the two up would show. An allocatable
  // memory of 0 must stay a value of 0, whereas the null cpu becomes no value. The context comes
  // last in the body although it is the first field in array form, since key order does not
  // matter.
  auto trends = decode_bridge_answer<TrendsHistory>(trends_with(
      R"(,"context":"x","replicas":3,"previousWeek":{"cpuMeanMillicores":1,"cpuP95Millicores":250,"memoryMeanBytes":3,"memoryP95Bytes":4,"samples":5},"allocatableMemoryBytes":0,"allocatableCpuMillicores":null)"));
  ASSERT_TRUE(trends) << trends.error();
  const UsageTrend& trend = trends->trends.at(0);
  EXPECT_EQ(trend.context, "x");
  EXPECT_FALSE(trend.this_week);
  ASSERT_TRUE(trend.previous_week);
  EXPECT_EQ(trend.previous_week->cpu_p95_millicores, 250.0);
  EXPECT_FALSE(trend.allocatable_cpu_millicores);
  EXPECT_EQ(trend.allocatable_memory_bytes, 0.0);

  // The body has 250.5 for the cpu maximum and 250 for its p95, so reading one into the other
  // would fail the check below.
  auto sizing = decode_bridge_answer<SizingHistory>(sizing_with_pod(R"("context":"other",)"));
  ASSERT_TRUE(sizing) << sizing.error();
  EXPECT_EQ(sizing->pods.at(0).context, "other");
  EXPECT_EQ(sizing->pods.at(0).cpu_max_millicores, 250.5);
  EXPECT_EQ(sizing->resolution, "5m");
}

// The lookup takes the plural and short names as they are written in lower case, and gives no
// value for anything else, including the kind's own name "Deployment", the singular and an empty
// text. A caller therefore has to handle the case without a kind.
TEST(BridgeAnswers, ScanObjectTypesNameTheirKindExactly) {
  struct Case {
    const char* object_type;
    std::optional<std::string_view> kind;
  };
  const Case cases[] = {
      {"deployments", "Deployment"},
      {"pvcs", "PersistentVolumeClaim"},
      {"persistentvolumes", "PersistentVolume"},
      {"hpa", "HorizontalPodAutoscaler"},
      {"Deployment", std::nullopt},
      {"deployment", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_type);
    EXPECT_EQ(scan_object_kind(c.object_type), c.kind);
  }
}

// Every pod built here is in phase Running, so only its conditions can decide the choice. Null
// conditions leave the key out altogether, which is a different case from a conditions value that
// is present but not a list.
json pod(const std::string& name, json conditions) {
  json p = {{"metadata", {{"name", name}}}, {"status", {{"phase", "Running"}}}};
  if (!conditions.is_null()) p["status"]["conditions"] = std::move(conditions);
  return p;
}

// The library turns a braced list into an object when each element is a pair that starts with a
// string, so this gives one object with two members and not a list of lists.
json condition(const std::string& type, const std::string& status) {
  return {{"type", type}, {"status", status}};
}

TEST(ReadyBridgePod, FirstPodWithReadyTrueInListOrder) {
  const json ready = json::array({condition("Ready", "True")});
  struct Case {
    const char* name;
    std::vector<json> pods;
    std::optional<std::string> chosen;
  };
  // A pod counts when one of its conditions is Ready with the status True, even if an earlier
  // Ready entry says False. Both words must match in case, and Unknown counts as not ready. Pods
  // without a status, without conditions, or with conditions that are not a list are passed over
  // without an error, and of two ready pods the first in the list wins.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"pending then ready",
       {pod("a", json::array({condition("PodScheduled", "True")})), pod("b", ready)},
       "b"},
      {"False then True in one list",
       {pod("a", json::array({condition("Ready", "False"), condition("Ready", "True")}))},
       "a"},
      {"no conditions list", {pod("a", nullptr)}, std::nullopt},
      {"conditions not a list", {pod("a", json::object())}, std::nullopt},
      {"no status", {json{{"metadata", {{"name", "a"}}}}}, std::nullopt},
      {"lower-case words do not count",
       {pod("a", json::array({condition("ready", "True")})),
        pod("b", json::array({condition("Ready", "true")}))},
       std::nullopt},
      {"Unknown does not count",
       {pod("a", json::array({condition("Ready", "Unknown")}))},
       std::nullopt},
      {"two ready give the first", {pod("a", ready), pod("b", ready)}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = first_ready_pod(c.pods);
    // Ends the test on a mismatch, so that the expected name below is only read in a case that has
    // one.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ((*chosen)["metadata"]["name"], *c.chosen);
    }
  }
}

}  // namespace
}  // namespace tarvelin::core

namespace tarvelin::core {
namespace {

// A window of zero or less stands for the longest one, not the shortest: 0 and -5 both give
// 63072000 seconds, which is 730 days, for metrics, and 0 gives 2592000, which is 30 days, for
// states. One second below each maximum passes through unchanged, so no rounding takes place.
TEST(BridgeQueries, WindowsAreClampedToTheirBounds) {
  for (std::int64_t window : {0, -5, 63072000}) {
    EXPECT_EQ(metrics_query(HistoryKind::Pod, "", "", window).since_seconds, 63072000) << window;
  }
  EXPECT_EQ(metrics_query(HistoryKind::Pod, "", "", 63071999).since_seconds, 63071999);
  EXPECT_EQ(metrics_query(HistoryKind::Pod, "", "", 1).since_seconds, 1);
  EXPECT_EQ(states_query({}, 2592000).since_seconds, 2592000);
  EXPECT_EQ(states_query({}, 2591999).since_seconds, 2591999);
  EXPECT_EQ(states_query({}, 0).since_seconds, 2592000);
}

// The queries are filled by position, in an order that differs from the text: for metrics
// namespace, name, window, kind, though kind is written first. An empty namespace is dropped
// except for logs, where it stays as namespace= while an empty container is dropped; an empty
// metrics name stays as name=. Windows are written as given, so -1 appears as -1: limiting happens
// when a query is made, not when it is spelled. Encoding works byte by byte, so a two-byte
// character becomes %C3%A9, and a space becomes %20.
TEST(BridgeQueries, QueryTextsInTheirParameterOrder) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"metrics", metrics_query_string({"shop", "web-0", 3600, HistoryKind::Pod}),
       "kind=Pod&namespace=shop&name=web-0&since_seconds=3600"},
      {"metrics without namespace", metrics_query_string({"", "web-0", 3600, HistoryKind::Pod}),
       "kind=Pod&name=web-0&since_seconds=3600"},
      {"metrics with an empty name", metrics_query_string({"", "", 60, HistoryKind::Node}),
       "kind=Node&name=&since_seconds=60"},
      {"states", states_query_string({{"a", "b"}, 3600}), "since_seconds=3600&namespaces=a%2Cb"},
      {"states for all namespaces", states_query_string({{}, 60}), "since_seconds=60"},
      {"sizing", sizing_query_string({"shop", 86400}), "since_seconds=86400&namespace=shop"},
      {"sizing for all", sizing_query_string({"", -1}), "since_seconds=-1"},
      {"scans", scans_query_string(2592000), "since_seconds=2592000"},
      {"trends of nodes", trends_query_string({"", 604800, HistoryKind::Node}),
       "kind=Node&since_seconds=604800"},
      {"trends of a namespace", trends_query_string({"shop", 604800, HistoryKind::Pod}),
       "kind=Pod&since_seconds=604800&namespace=shop"},
      {"logs", logs_query_string({"shop", "web-0", "", 7200, 5000}),
       "namespace=shop&pod=web-0&since_seconds=7200&limit=5000"},
      {"logs of a container, no namespace", logs_query_string({"", "web-0", "app", 60, 1}),
       "namespace=&pod=web-0&container=app&since_seconds=60&limit=1"},
      {"reserved bytes never split the query",
       metrics_query_string({"a b", "x/y&z=1", 5, HistoryKind::Pod}),
       "kind=Pod&namespace=a%20b&name=x%2Fy%26z%3D1&since_seconds=5"},
      {"unreserved bytes stay", encode_query_value("api-7d9f.v2_x~y"), "api-7d9f.v2_x~y"},
      {"multi-byte characters", encode_query_value("\xC3\xA9+%"), "%C3%A9%2B%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(BridgeQueries, AFullSizeBodyOfNestingNeverRecurses) {
  // Under a skipped key, and along the decoded path (a series in array
  // form starts with its context, a text), at the body bound.
  const std::size_t depth = (bridge_body_limit - 100) / 2;
  // The text around the brackets takes 48 bytes, so the 100 set aside in depth keep the body
  // within the limit: with a limit of 1000 the depth would be 450 and the body 948 bytes. The
  // nesting is valid JSON under an unknown key, so the whole answer has to read; a decoder that
  // called itself once per level could run out of stack here.
  const std::string skipped = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
                              R"(,"series":[],"generatedAt":"g","errors":[]})";
  ASSERT_LE(skipped.size(), bridge_body_limit);
  EXPECT_TRUE(decode_bridge_answer<MetricHistory>(skipped).has_value());
  // The ten bytes of {"series": and the brackets make a body ten bytes short of the limit. The
  // bracket in column 11 opens the list and the one in column 12 a series in array form; the next
  // one stands where the context text belongs. The error therefore names column 12, and reading
  // ends there although no bracket is ever closed.
  const std::string decoded = R"({"series":)" + std::string(bridge_body_limit - 20, '[');
  auto refused = decode_bridge_answer<MetricHistory>(decoded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "invalid type: sequence, expected a string at line 1 column 12");
}

// A code without a known phrase still keeps its number in front, so 599 can be told apart from
// other unknown codes.
TEST(BridgeQueries, StatusTexts) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(300), "300 Multiple Choices");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace tarvelin::core
