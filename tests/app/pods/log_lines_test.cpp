// Reading log lines once on arrival (timestamp, cleaning, level, request,
// JSON) and the styled pieces a row is drawn from.

#include "app/pods/log_lines.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "app/pods/logs_view.hpp"
#include "app/widgets/theme.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

// Local time two hours ahead of UTC, as a POSIX zone writes it.
class InZonePlusTwo : public ::testing::Test {
 protected:
  // zone_ is initialised before this body runs, so tzset() already reads the overridden TZ.
  InZonePlusTwo() { ::tzset(); }
  ~InZonePlusTwo() override {
    // Members are destroyed after the destructor body, so without this reset tzset() would read
    // the overridden TZ again and leave the two-hour shift to the tests that follow.
    zone_.reset();
    ::tzset();
  }
  std::optional<test::ScopedEnv> zone_{std::in_place, "TZ", "UTC-2"};
};

TEST_F(InZonePlusTwo, TimestampIsSplitOffAndShownAsLocalTimeOfDay) {
  // 12:00 UTC becomes 14:00 local, and the nanoseconds are cut, not rounded, to three digits. The
  // double blank inside the message survives; the closing newline does not.
  const auto line = format_log_time("2024-05-01T12:00:00.123456789Z hello  world\n");
  EXPECT_EQ(line.time_text, "14:00:00.123");
  EXPECT_EQ(line.raw_timestamp, "2024-05-01T12:00:00.123456789Z");
  EXPECT_EQ(line.text, "hello  world");

  // Three near misses: no blank to split at, a blank where the T belongs, and a valid timestamp
  // that does not open the line. The whole input stays as text.
  for (const char* raw : {"no-blank-at-all", "2024-05-01 12:00:00 a date and a time apart",
                          "hello 2024-05-01T12:00:00Z"}) {
    const auto whole = format_log_time(raw);
    EXPECT_EQ(whole.time_text, "") << raw;
    EXPECT_FALSE(whole.raw_timestamp) << raw;
    EXPECT_EQ(whole.text, raw);
  }
}

TEST(LogLines, CleaningDropsControlsAndTerminalSequencesButKeepsTabs) {
  EXPECT_EQ(clean_log_text("\x1b[31mERROR\x1b[0m disk\tfull\r\n"), "ERROR disk\tfull");
  EXPECT_EQ(clean_log_text("a\x1bXb"), "aXb");           // a lone ESC goes alone
  EXPECT_EQ(clean_log_text("cut \x1b[38;5;1"), "cut ");  // ends inside a sequence
  // The bytes c2 85 are one UTF-8 encoded C1 control and go together, while the two plain letters
  // "c1" before them stay.
  EXPECT_EQ(clean_log_text("bell\x07 del\x7f c1\xc2\x85!"), "bell del c1!");
  // The second byte of the accented letter lies above 0x7f too, so cleaning must not drop high
  // bytes one by one.
  EXPECT_EQ(clean_log_text("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(LogLines, LevelsOfTextLines) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  };
  // The level may come from a leading letter with digits (F counts as Error), from a whole word,
  // or from a request's status: 503 gives Error, 404 Warn, 200 nothing. "prewarning" has no level
  // because the word must stand alone, and broken JSON falls back to the text rules.
  const Case cases[] = {
      {"E0501 12:00:00.000000 1 reflector.go: failed", LogLevel::Error},
      {"I0501 12:00:00.000000 1 main.go: started", LogLevel::Info},
      {"F0501 12:00:00.000000 1 main.go: dying", LogLevel::Error},
      {"2024 [warn] cache cold", LogLevel::Warn},
      {"ts=1 level=INFO msg=ok", LogLevel::Info},
      {"prewarning of nothing", std::nullopt},
      {"10.0.0.1 - - \"GET /health HTTP/1.1\" 503 12", LogLevel::Error},
      {"10.0.0.1 - - \"GET /health HTTP/1.1\" 404 12", LogLevel::Warn},
      {"10.0.0.1 - - \"GET /health HTTP/1.1\" 200 12", std::nullopt},
      {"{not json at all", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_log_line(c.text).level, c.level) << c.text;
  }
  const auto request = match_request_line("x \"PATCH /a/b?c=1 HTTP/2.0\" 201 5");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "PATCH");
  EXPECT_EQ(request->path, "/a/b?c=1");
  EXPECT_EQ(request->status, 201);
  // Spans are half-open byte offsets into the line: x, blank and quote fill 0 to 2, so PATCH is 3
  // to 8 and 201 is 28 to 31.
  EXPECT_EQ(request->method_span, (ByteSpan{3, 8}));
  EXPECT_EQ(request->status_span, (ByteSpan{28, 31}));
}

TEST(LogLines, JsonLinesGiveMessageFieldsAndTheLevelOfTheirKeys) {
  const auto warn = format_json_log_line(
      R"({"level":"warning","msg":"slow","ts":1,"user":"ann","attempt":3,"ctx":{"a":1}})");
  ASSERT_TRUE(warn.json);
  EXPECT_EQ(warn.level, LogLevel::Warn);
  EXPECT_EQ(warn.json->message, "slow");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The level, msg and ts keys are used up or left out; the rest come sorted by key, with numbers
  // and nested objects written as compact JSON.
  EXPECT_EQ(warn.json->fields, (Fields{{"attempt", "3"}, {"ctx", R"({"a":1})"}, {"user", "ann"}}));

  // lvl wins over severity although it comes later in the object, so the order of the keys in the
  // line does not decide.
  EXPECT_EQ(format_json_log_line(R"({"severity":"ERROR","lvl":"info"})").level, LogLevel::Info);
  EXPECT_EQ(format_json_log_line(R"({"level":30,"msg":"x"})").level, std::nullopt);
  const auto two = format_json_log_line(R"({"msg":"a","log":"b"})");
  EXPECT_EQ(two.json->message, "a");
  // With msg present, log is not a second message and stays visible as an ordinary field.
  EXPECT_EQ(two.json->fields, (Fields{{"log", "b"}}));
  // A request in the message does not change the level of the keys.
  const auto req = format_json_log_line(R"({"level":"info","msg":"\"GET / HTTP/1.1\" 500 1"})");
  EXPECT_EQ(req.level, LogLevel::Info);
  EXPECT_TRUE(req.request);
  // A container's line nested 100,000 deep is plain text, not fields.
  const auto deep = format_json_log_line(R"({"level":"error","msg":"x","ctx":)" +
                                         std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_FALSE(deep.json);
  EXPECT_EQ(classify_level_word("VERBOSE"), LogLevel::Debug);
  EXPECT_EQ(classify_level_word("30"), std::nullopt);
}

// Rebuilds a row's text, so a check can ignore where the sections were cut.
std::string joined(const std::vector<LogSection>& sections) {
  std::string out;
  for (const auto& s : sections) out += s.text;
  return out;
}

TEST_F(InZonePlusTwo, RowsAreStyledByLevelTagRequestAndSearch) {
  const Palette& p = palette(Theme::Light);
  const auto json_line = format_log_time(
      R"(2024-05-01T12:00:00.123456789Z {"level":"warning","msg":"slow","ts":1,"user":"ann","attempt":3,"ctx":{"a":1}})");
  const auto sections = log_level_colour(p, json_line, nullptr, true, false, true);
  // A field is cut into a weak name with its equals sign and a value in the normal colour. The
  // message takes the level's colour, and the time and its gap are sections of their own.
  const std::vector<LogSection> expected = {
      {"14:00:00.123", p.text_weak, std::nullopt}, {"  ", p.text_weak, std::nullopt},
      {"WRN ", p.warning, std::nullopt},           {"slow", p.warning, std::nullopt},
      {"  attempt=", p.text_weak, std::nullopt},   {"3", p.text, std::nullopt},
      {"  ctx=", p.text_weak, std::nullopt},       {R"({"a":1})", p.text, std::nullopt},
      {"  user=", p.text_weak, std::nullopt},      {"ann", p.text, std::nullopt}};
  EXPECT_EQ(sections, expected);

  // Pretty off: no tag, raw text, still the level's colour.
  const auto plain = log_level_colour(p, json_line, nullptr, false, false, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].colour, p.warning);
  EXPECT_EQ(plain[0].text, json_line.text);

  // An Info line mentioning a warning is drawn as a warning; its tag stays.
  const auto info = format_log_time("level=info a warning came");
  const auto info_sections = log_level_colour(p, info, nullptr, false, false, true);
  // The line has no timestamp, so the tag is the first section.
  EXPECT_EQ(info_sections[0], (LogSection{"INF ", p.accent, std::nullopt}));
  EXPECT_EQ(info_sections[1].colour, p.warning);

  // A request line: the method and status highlighted, search matches on
  // their own background, the current row's in the weak colour.
  const auto access = format_log_time("ip \"GET /x HTTP/1.1\" 503 9 done");
  const auto search = compile_filter_pattern("DONE");
  const auto styled = log_level_colour(p, access, search.valid(), false, false, true);
  // Cutting the row around its highlights must not lose or repeat a character. The ERR tag comes
  // from status 503, as the line has no level word.
  EXPECT_EQ(joined(styled), "ERR ip \"GET /x HTTP/1.1\" 503 9 done");
  EXPECT_EQ(styled.back(), (LogSection{"done", p.text, p.border}));
  const auto method =
      std::find_if(styled.begin(), styled.end(), [](auto& s) { return s.text == "GET"; });
  // Stops the test before the iterator is read if the method was not given its own section.
  ASSERT_NE(method, styled.end());
  EXPECT_EQ(method->colour, p.text);
  const auto status =
      std::find_if(styled.begin(), styled.end(), [](auto& s) { return s.text == "503"; });
  ASSERT_NE(status, styled.end());
  EXPECT_EQ(status->colour, p.error);
  // The fifth argument marks the current row; it is the one difference from the call above, and it
  // changes the match's background from border to text_weak.
  EXPECT_EQ(log_level_colour(p, access, search.valid(), false, true, true).back().background,
            p.text_weak);
}

}  // namespace
}  // namespace tarvelin::app
