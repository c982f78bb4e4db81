// The column layout record, the shown columns and their widths, header
// drops, and the layout file's text and reader.

#include "app/objects/model/columns.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/core/python_peer.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

using C = ObjectColumn;
using V = std::vector<ObjectColumn>;

// The columns in their default order, used below both as the candidates passed in and as the
// expected result when nothing changes them. Roles is not among them, so a saved "columnRoles"
// stands for a column of another kind of object.
const V pod_candidates = {C::Name,   C::Namespace, C::Ready,  C::Restarts, C::Status, C::Cpu,
                          C::Memory, C::NetIn,     C::NetOut, C::Node,     C::Age};

// A stored "columnName" in the hidden set has no effect when read, and the next attempt to hide
// Name erases the key instead of adding it. That is why {"columnName", "columnAge"} shrinks to
// {"columnAge"} after a call that asks to hide something.
TEST(ColumnPrefs, NameCannotBeHidden) {
  ColumnPrefs prefs;
  prefs.hidden = {"columnName", "columnAge"};
  EXPECT_FALSE(is_column_hidden(prefs, C::Name));
  EXPECT_TRUE(is_column_hidden(prefs, C::Age));
  set_column_hidden(prefs, C::Name, true);
  EXPECT_EQ(prefs.hidden, (std::set<std::string>{"columnAge"}));
  set_column_hidden(prefs, C::Node, true);
  set_column_hidden(prefs, C::Age, false);
  EXPECT_EQ(prefs.hidden, (std::set<std::string>{"columnNode"}));
}

// A stored width that is too small or not finite is ignored, not clamped: 12 gives Age's default
// of 60, not the minimum of 24. The limit itself is accepted, so exactly 24 stays 24.
TEST(ColumnPrefs, StoredWidthsCountWhenFiniteAndAtLeast24) {
  struct Case {
    const char* name;
    float stored;
    float width;
  };
  const Case cases[] = {
      {"12", 12, 60},
      {"exactly 24", 24, 24},
      {"187", 187, 187},
      {"infinity", std::numeric_limits<float>::infinity(), 60},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnPrefs prefs;
    prefs.widths["columnAge"] = c.stored;
    EXPECT_EQ(column_width(prefs, C::Age), c.width);
  }
  // With nothing stored, each column has its own default: 300 for Name against 60 for Age.
  EXPECT_EQ(column_width(ColumnPrefs{}, C::Name), 300);
}

// Saved keys that match a candidate come first, in saved order; the candidates not named follow in
// their own order. Saving only Age therefore gives Age, Name, Namespace and so on, so a column
// missing from an older layout still shows up. Hiding wins over the order, except for Name.
TEST(ColumnPrefs, ShownColumnsFollowTheSavedOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::set<std::string> hidden;
    V shown;
  };
  const Case cases[] = {
      {"empty order keeps the candidates' order", {}, {}, pod_candidates},
      {"only Age named",
       {"columnAge"},
       {},
       {C::Age, C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Cpu, C::Memory,
        C::NetIn, C::NetOut, C::Node}},
      {"Age then Name",
       {"columnAge", "columnName"},
       {},
       {C::Age, C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Cpu, C::Memory,
        C::NetIn, C::NetOut, C::Node}},
      {"unknown keys and other kinds' columns change nothing",
       {"columnNoSuch", "columnRoles"},
       {},
       pod_candidates},
      {"hidden columns go, Name stays",
       {"columnNode", "columnName"},
       {"columnName", "columnCpu", "columnMemory", "columnNetIn", "columnNetOut", "columnNode"},
       {C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Age}},
      {"a key twice counts by its first place",
       {"columnStatus", "columnName", "columnStatus"},
       {"columnCpu", "columnMemory", "columnNetIn", "columnNetOut"},
       {C::Status, C::Name, C::Namespace, C::Ready, C::Restarts, C::Node, C::Age}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnPrefs prefs;
    prefs.order = c.order;
    prefs.hidden = c.hidden;
    EXPECT_EQ(ordered_visible_columns(prefs, pod_candidates), c.shown);
  }
}

// The new order is the shown list with the dragged column taken out and put back beside the
// target, followed by old entries that are not shown. Name before Age in {Name, Namespace, Age}
// gives Namespace, Name, Age. Keeping the unshown keys preserves the places of hidden columns and
// of other kinds' columns. A drop onto itself, or onto a column that is not shown, must leave the
// order untouched, even an unknown "columnX".
TEST(ColumnPrefs, MoveColumnRewritesTheOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    V shown;
    C dragged, target;
    bool after;
    std::vector<std::string> new_order;
  };
  const V three = {C::Name, C::Namespace, C::Age};
  const Case cases[] = {
      {"Age after Name",
       {},
       three,
       C::Age,
       C::Name,
       true,
       {"columnName", "columnAge", "columnNamespace"}},
      {"Name before Age",
       {},
       three,
       C::Name,
       C::Age,
       false,
       {"columnNamespace", "columnName", "columnAge"}},
      {"onto itself", {"columnX"}, three, C::Age, C::Age, true, {"columnX"}},
      {"target not shown", {"columnX"}, three, C::Age, C::Node, true, {"columnX"}},
      {"old entries keep their places at the end, duplicates go",
       {"columnRoles", "columnAge", "columnNoSuch", "columnRoles"},
       three,
       C::Namespace,
       C::Name,
       false,
       {"columnNamespace", "columnName", "columnAge", "columnRoles", "columnNoSuch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnPrefs prefs;
    prefs.order = c.order;
    move_column(prefs, c.shown, c.dragged, c.target, c.after);
    EXPECT_EQ(prefs.order, c.new_order);
  }
}

TEST(ColumnPrefs, NameFillsTheRestWithinItsBounds) {
  ColumnPrefs prefs;
  const V shown = {C::Name, C::Namespace, C::Age};
  // 1000 - (120 + 8) - (60 + 8) - 30 - 112 - 80 - 24 = 558, clamped to 420.
  EXPECT_EQ(name_column_width(prefs, shown, true, 1000), 420);
  // 800 - 128 - 68 - 30 - 112 - 24 = 438 without Labels; 358 with it.
  EXPECT_EQ(name_column_width(prefs, shown, true, 800), 358);
  // Without Labels the fixed part is 128 + 68 + 30 + 112 + 24 = 362, and 700 - 362 = 338 lies
  // within the bounds.
  EXPECT_EQ(name_column_width(prefs, shown, false, 700), 338);
  // 200 - 442 is negative, so the lower bound of 130 applies: Name stays readable even when the
  // columns no longer fit.
  EXPECT_EQ(name_column_width(prefs, shown, true, 200), 130);
}

// Shared by the writer, reader and disk tests. problems_first stays unset, so its null form makes
// the round trip too.
ColumnPrefs sample() {
  ColumnPrefs prefs;
  prefs.order = {"columnName", "columnAge"};
  prefs.hidden = {"columnKind"};
  prefs.widths = {{"columnName", 320}};
  return prefs;
}

// Members come in a fixed order, empty lists and maps stay on one line, an unset problems_first is
// written as null, and there is no newline at the end. A whole width keeps its decimal part: 320
// becomes 320.0.
TEST(ColumnFile, WrittenTextLineByLine) {
  EXPECT_EQ(column_prefs_text(ColumnPrefs{}),
            "{\n  \"order\": [],\n  \"hidden\": [],\n  \"widths\": {},\n"
            "  \"problems_first\": null\n}");
  EXPECT_EQ(column_prefs_text(sample()),
            "{\n"
            "  \"order\": [\n"
            "    \"columnName\",\n"
            "    \"columnAge\"\n"
            "  ],\n"
            "  \"hidden\": [\n"
            "    \"columnKind\"\n"
            "  ],\n"
            "  \"widths\": {\n"
            "    \"columnName\": 320.0\n"
            "  },\n"
            "  \"problems_first\": null\n"
            "}");
}

// python3's json module writes the same layout with indent=2, so it judges
// ours for texts whose numbers it prints alike.
TEST(ColumnFile, PythonWritesTheSameText) {
  ColumnPrefs prefs;
  // Quote, backslash, tab and newline need escapes, while the accented letters must stay raw
  // UTF-8, which matches ensure_ascii=False in the script.
  prefs.order = {"columnAge", "labels", "col\"umn\\", "\xC3\xA9t\xC3\xA9", "tab\tnew\nline"};
  // Given out of order on purpose: the set sorts its keys, so the text lists a, b, columnCpu,
  // columnNode.
  prefs.hidden = {"columnNode", "columnCpu", "b", "a"};
  // These widths are exact in a float, so Python's wider numbers print the same digits.
  prefs.widths = {{"columnName", 187}, {"columnAge", 12.5F}, {"z", 24}};
  prefs.problems_first = false;
  const std::string ours = column_prefs_text(prefs);
  const auto run = test::run_python(
      "import json,sys\n"
      "text = sys.stdin.read()\n"
      "sys.stdout.write(json.dumps(json.loads(text), indent=2, ensure_ascii=False))\n",
      {}, ours);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ours);
}

// Reading is all or nothing: one member of the wrong type, a repeated member or text after the
// object rejects everything. Absent members keep their defaults and unknown ones are skipped, so
// partial files still load.
TEST(ColumnFile, ReaderAcceptsAndRejects) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<ColumnPrefs> prefs;  // none: rejected
  };
  ColumnPrefs hidden_age;
  hidden_age.hidden = {"columnAge"};
  ColumnPrefs narrow;
  // The reader keeps a width below 24 as it stands; the limit is applied only when column_width is
  // asked.
  narrow.widths = {{"columnAge", 12}};
  ColumnPrefs flipped;
  flipped.problems_first = true;
  ColumnPrefs reordered;
  reordered.order = {"columnNode"};
  reordered.problems_first = false;
  const Case cases[] = {
      {"the written text",
       "{\"order\":[\"columnName\",\"columnAge\"],\"hidden\":[\"columnKind\"],"
       "\"widths\":{\"columnName\":320.0},\"problems_first\":null}",
       sample()},
      {"only hidden", "{\"hidden\": [\"columnAge\"]}", hidden_age},
      {"members in another order, blanks around",
       "\n { \"problems_first\": false, \"order\": [\"columnNode\"] } \n", reordered},
      {"an extra member is skipped", "{\"extra\": {\"deep\": [1, 2]}, \"problems_first\": true}",
       flipped},
      {"an integer width", "{\"widths\": {\"columnAge\": 12}}", narrow},
      {"an empty object", "{}", ColumnPrefs{}},
      {"a member twice", "{\"order\": [], \"order\": [\"columnAge\"]}", std::nullopt},
      {"a width that is a text", "{\"widths\": {\"columnAge\": \"60\"}}", std::nullopt},
      {"a width that is null", "{\"widths\": {\"columnAge\": null}}", std::nullopt},
      {"a number in order", "{\"order\": [1]}", std::nullopt},
      {"problems_first as a text", "{\"problems_first\": \"true\"}", std::nullopt},
      {"hidden as an object", "{\"hidden\": {}}", std::nullopt},
      {"a second JSON value", "{} {}", std::nullopt},
      {"an array", "[]", std::nullopt},
      {"not JSON", "{order: []}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_column_prefs(c.text);
    // Stops the test on a mismatch, so the expected value below is dereferenced only when it
    // exists.
    ASSERT_EQ(parsed.has_value(), c.prefs.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.prefs);
    }
  }
}

// 1e300 is beyond a float's range and turns into infinity. column_width then falls back to 60, and
// since JSON has no infinity, the writer must produce something its own reader still accepts.
TEST(ColumnFile, ATooLargeWidthIsKeptButNeverWrittenAsInvalidJson) {
  const auto parsed =
      parse_column_prefs("{\"widths\": {\"columnAge\": 1e300, \"columnName\": 99}}");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::isinf(parsed->widths.at("columnAge")));
  EXPECT_EQ(column_width(*parsed, C::Age), 60);
  EXPECT_TRUE(parse_column_prefs(column_prefs_text(*parsed)));
}

class ColumnFileOnDisk : public test::TempHome {};

// Loading has no failure result: a missing file, a malformed one, no path at all or something that
// is not a regular file each give the default layout.
TEST_F(ColumnFileOnDisk, SavedLoadedAndReplacedWhole) {
  const auto path = column_prefs_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "object_list_columns.json");
  EXPECT_EQ(load_column_prefs(path), ColumnPrefs{});  // no file yet

  ASSERT_TRUE(save_column_prefs(*path, sample()));
  EXPECT_EQ(load_column_prefs(path), sample());
  EXPECT_EQ(test::read_file(*path), column_prefs_text(sample()));

  // A second save replaces the file in one rename and leaves no temp file.
  ::chmod(path->c_str(), 0640);
  ColumnPrefs next = sample();
  next.problems_first = true;
  ASSERT_TRUE(save_column_prefs(*path, next));
  EXPECT_EQ(load_column_prefs(path), next);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The rename puts a new file in place, so the old file's 0640 has to be carried over to it. The
  // mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path->parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Valid JSON with a wrong type, so this checks that the reader's rejection ends in defaults.
  test::write_file(*path, "{\"order\": 3}");
  EXPECT_EQ(load_column_prefs(path), ColumnPrefs{});
  EXPECT_EQ(load_column_prefs(std::nullopt), ColumnPrefs{});
  // A FIFO in the file's place must not hold the object list's start.
  std::filesystem::remove(*path);
  // mkfifo fails on an existing path, hence the removal first. A plain blocking open for reading
  // would wait here for a writer that never comes, and the test would hang.
  ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
  EXPECT_EQ(load_column_prefs(path), ColumnPrefs{});
}

}  // namespace
}  // namespace tarvelin::app
