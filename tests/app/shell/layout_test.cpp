/*
 * Checks how a dock of tabs is arranged by a preset, written to disk and restored, using a small
 * tab type in place of the application's. Saving takes name_of to turn a tab into text and loading
 * takes parse for the way back; a tab without a name stays out of the file. Expectations compare
 * the one-line text that shape makes of a whole dock. The layout is stored next to a copy of the
 * startup canvases, and a differing copy discards it. No test waits for the save interval: each
 * passes a later time or sets the timer back.
 */
#include "app/shell/layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <string>

#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
using platform::ui::DockState;
using platform::ui::NodeId;
using platform::ui::SplitAxis;

// The application's tabs reduced to what naming needs.
struct Tab {
  std::string kind;
  // Tells canvases apart; it stays 0 for the other kinds.
  std::uint64_t index = 0;
  // Compares kind and index, so canvas 1 and canvas 2 are different tabs when the dock is searched
  // or repeats are dropped.
  bool operator==(const Tab&) const = default;
};
using Dock = DockState<Tab>;

// The name a tab is saved under: canvas 3 gives "tab-canvas-3", pods gives "tab-pods". No value
// means the tab is left out of the file.
std::optional<std::string> name_of(const Tab& tab) {
  if (tab.kind == "events") return std::nullopt;  // never saved
  if (tab.kind == "canvas") return "tab-canvas-" + std::to_string(tab.index);
  return "tab-" + tab.kind;
}
// The way back from a saved name to a tab. Names are matched exactly, so "TAB-PODS" and "tab-nope"
// give no tab, and the loader skips them.
std::optional<Tab> parse(std::string_view name) {
  // Cutting four characters removes "tab-", so "tab-logs" becomes the kind "logs".
  if (name == "tab-pods" || name == "tab-logs" || name == "tab-yaml")
    return Tab{std::string(name.substr(4))};
  constexpr std::string_view canvas = "tab-canvas-";
  if (!name.starts_with(canvas)) return std::nullopt;
  std::string_view digits = name.substr(canvas.size());
  std::uint64_t index = 0;
  // from_chars reports overflow instead of wrapping and accepts no plus sign, so
  // "99999999999999999999" and "+70" both fail. 18446744073709551615 is the largest 64-bit value
  // and does parse; refusing it is left to the loader's cap.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The end has to be the end of the text, otherwise "tab-canvas-7x" would pass as canvas 7. An
  // empty number is an error as well.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Tab{"canvas", index};
}

// Writes the dock tree as text, recursively. A leaf is its tabs in brackets with a star after the
// active one; a split is "c" for columns or "r" for rows, the first child's share, and both
// children. Two canvases side by side read "(c0.50 [tab-canvas-1*] | [tab-canvas-2*])".
std::string shape(const Dock& dock, NodeId id) {
  const auto& n = dock.tree().node(id);
  if (n.leaf) {
    std::string out = "[";
    for (std::size_t i = 0; i < n.tabs.size(); ++i) {
      if (i) out += ' ';
      // An unsaved tab has no name and shows as "?", so it still counts in the text.
      out += name_of(dock.tab(n.tabs[i])).value_or("?");
      if (i == n.active) out += '*';
    }
    return out + "]";
  }
  char frac[16];
  // Two decimals are enough to tell the presets apart and hide rounding: a third prints as 0.33.
  std::snprintf(frac, sizeof frac, "%.2f", n.fraction);
  return std::string("(") + (n.axis == SplitAxis::columns ? "c" : "r") + frac + " " +
         shape(dock, n.first) + " | " + shape(dock, n.second) + ")";
}
std::string shape(const Dock& dock) { return shape(dock, dock.tree().root()); }

// Pods first, then canvases numbered from 1: three tabs are pods, canvas 1 and canvas 2. Pods is
// there even for zero, so the check with no tabs builds its own empty list.
std::vector<Tab> start_tabs(std::size_t n) {
  std::vector<Tab> tabs{Tab{"pods"}};
  for (std::size_t i = 1; i < n; ++i) tabs.push_back(Tab{"canvas", i});
  return tabs;
}

// [SECTION] Presets

TEST(LayoutPresets, NamesAreExact) {
  // Names match by exact case and without trimming; anything else means no preset.
  const std::pair<const char*, LayoutPreset> cases[] = {
      {"tabs", LayoutPreset::Tabs},         {"horizontal", LayoutPreset::Horizontal},
      {"vertical", LayoutPreset::Vertical}, {"2-cols", LayoutPreset::TwoCols},
      {"3-cols", LayoutPreset::ThreeCols},  {"2-rows", LayoutPreset::TwoRows},
      {"grid-2x2", LayoutPreset::Grid2x2},  {"main-side", LayoutPreset::MainSide},
      {"Grid-2x2", LayoutPreset::None},     {"", LayoutPreset::None},
      {" tabs", LayoutPreset::None},
  };
  for (const auto& [name, preset] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_layout_preset(name), preset);
  }
}

// Hand-checked against the arrangement table: lanes, chunks of ceil(n/k),
// equal shares, main-side at 0.66.
TEST(LayoutPresets, EachPresetArrangesTheStartTabs) {
  struct Case {
    const char* name;
    LayoutPreset preset;
    std::size_t tabs;
    std::string expected;
  };
  // Splits are binary, so three equal columns are a third, then half of the remainder. Four tabs
  // in 3-cols go in chunks of ceil(4/3) = 2, which fills only two columns. Five tabs in the grid
  // go in chunks of ceil(5/4) = 2, giving panes of 2, 2 and 1: the first two share a column and
  // the last stands alone.
  const Case cases[] = {
      {"no preset", LayoutPreset::None, 3, "[tab-pods* tab-canvas-1 tab-canvas-2]"},
      {"tabs", LayoutPreset::Tabs, 2, "[tab-pods* tab-canvas-1]"},
      {"horizontal", LayoutPreset::Horizontal, 3,
       "(c0.33 [tab-pods*] | (c0.50 [tab-canvas-1*] | [tab-canvas-2*]))"},
      {"vertical", LayoutPreset::Vertical, 2, "(r0.50 [tab-pods*] | [tab-canvas-1*])"},
      {"2-cols odd", LayoutPreset::TwoCols, 3,
       "(c0.50 [tab-pods* tab-canvas-1] | [tab-canvas-2*])"},
      {"3-cols with four tabs gives two columns", LayoutPreset::ThreeCols, 4,
       "(c0.50 [tab-pods* tab-canvas-1] | [tab-canvas-2* tab-canvas-3])"},
      {"3-cols", LayoutPreset::ThreeCols, 3,
       "(c0.33 [tab-pods*] | (c0.50 [tab-canvas-1*] | [tab-canvas-2*]))"},
      {"2-rows", LayoutPreset::TwoRows, 2, "(r0.50 [tab-pods*] | [tab-canvas-1*])"},
      {"grid-2x2", LayoutPreset::Grid2x2, 4,
       "(c0.50 (r0.50 [tab-pods*] | [tab-canvas-1*]) | (r0.50 [tab-canvas-2*] | [tab-canvas-3*]))"},
      {"grid-2x2 with two tabs keeps one column", LayoutPreset::Grid2x2, 2,
       "(r0.50 [tab-pods*] | [tab-canvas-1*])"},
      {"grid-2x2 with five tabs", LayoutPreset::Grid2x2, 5,
       "(c0.50 (r0.50 [tab-pods* tab-canvas-1] | [tab-canvas-2* tab-canvas-3]) | [tab-canvas-4*])"},
      {"main-side", LayoutPreset::MainSide, 3,
       "(c0.66 [tab-pods*] | (r0.50 [tab-canvas-1*] | [tab-canvas-2*]))"},
      {"main-side alone", LayoutPreset::MainSide, 1, "[tab-pods*]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dock = rearrange_dock_in_preset(c.preset, start_tabs(c.tabs));
    ASSERT_TRUE(dock);
    EXPECT_EQ(shape(*dock), c.expected);
    // New tabs open next to the first pane.
    EXPECT_EQ(dock->focused_leaf(), dock->find_tab(Tab{"pods"})->leaf);
  }
  // No tabs means no dock at all, not a dock with an empty pane.
  EXPECT_FALSE(rearrange_dock_in_preset(LayoutPreset::Grid2x2, std::vector<Tab>{}));
}

// [SECTION] Files

class LayoutFiles : public test::TempHome {
 protected:
  fs::path dir() const { return config_home() / "com.tarvelin.tarvelin-app"; }
  // Creates the directory first, so a test can place files before anything has been saved.
  void write(std::string_view name, std::string_view text) {
    fs::create_directories(dir());
    test::write_file(dir() / name, text);
  }
  // Looks for the text anywhere within a captured line, so whatever surrounds the message does not
  // matter.
  static bool logged(const platform::log::LogCapture& capture, std::string_view text) {
    for (const std::string& line : capture.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// A layout can fail in two ways. Malformed text is refused with a warning; a well-formed tree in
// which no known tab remains is refused silently.
TEST_F(LayoutFiles, SavedLayoutIsAcceptedOrRefused) {
  const std::string canvases = R"([{"title":"","selected_object_types":["Pod"]}])";
  // These builders paste ready JSON text: callers quote the tab names themselves, and the fraction
  // is a string so that wrong types and values can be written too.
  auto leaf = [](std::string tabs) { return R"({"tabs":[)" + tabs + R"(],"active":0})"; };
  auto split = [](std::string fraction, std::string a, std::string b) {
    return R"({"split":"columns","fraction":)" + fraction + R"(,"children":[)" + a + "," + b + "]}";
  };
  auto file = [](std::string root) { return R"({"focused_leaf":0,"root":)" + root + "}"; };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;  // shape, or refused
    // Separate from the expected shape, because an empty tree gives no dock and yet no warning.
    bool warns;
  };
  const std::string valid =
      file(split("0.4", leaf(R"("tab-pods","tab-logs")"), leaf(R"("tab-canvas-1")")));
  // The cases from "unknown tab names" on are repaired rather than refused. Canvas 63 is kept and
  // 64 skipped. A repeated tab stays in the first leaf that names it. When a leaf loses all its
  // tabs, its sibling takes the place of the split, and the star shows the first surviving tab as
  // active.
  const Case cases[] = {
      {"valid", valid, "(c0.40 [tab-pods* tab-logs] | [tab-canvas-1*])", false},
      {"truncated", valid.substr(0, valid.size() / 2), std::nullopt, true},
      {"not an object", "[1,2]", std::nullopt, true},
      {"tabs not an array", file(R"({"tabs":"tab-pods"})"), std::nullopt, true},
      {"tab not text", file(R"({"tabs":[7]})"), std::nullopt, true},
      {"fraction as text", file(split(R"("0.5")", leaf(R"("tab-pods")"), leaf(R"("tab-logs")"))),
       std::nullopt, true},
      {"negative active", file(R"({"tabs":["tab-pods"],"active":-1})"), std::nullopt, true},
      {"zero fraction", file(split("0", leaf(R"("tab-pods")"), leaf(R"("tab-logs")"))),
       std::nullopt, true},
      {"negative fraction", file(split("-0.3", leaf(R"("tab-pods")"), leaf(R"("tab-logs")"))),
       std::nullopt, true},
      {"one child",
       file(R"({"split":"rows","fraction":0.5,"children":[)" + leaf(R"("tab-pods")") + "]}"),
       std::nullopt, true},
      {"unknown tab names are skipped", file(leaf(R"("tab-nope","tab-logs","TAB-PODS")")),
       "[tab-logs*]", false},
      {"a leaf of unknown tabs is pruned",
       file(split("0.5", leaf(R"("tab-nope")"), leaf(R"("tab-yaml")"))), "[tab-yaml*]", false},
      {"canvas indices past the cap are skipped",
       file(leaf(
           R"("tab-canvas-18446744073709551615","tab-canvas-99999999999999999999","tab-canvas-64",)"
           R"("tab-canvas-+70","tab-canvas-63","tab-pods")")),
       "[tab-canvas-63* tab-pods]", false},
      {"a repeated tab is kept where it first appears",
       file(split("0.5", leaf(R"("tab-logs","tab-pods","tab-logs")"),
                  leaf(R"("tab-pods","tab-yaml")"))),
       "(c0.50 [tab-logs* tab-pods] | [tab-yaml*])", false},
      {"a leaf of repeats only is pruned",
       file(split("0.5", leaf(R"("tab-yaml")"), leaf(R"("tab-yaml")"))), "[tab-yaml*]", false},
      {"empty tree", file(leaf("")), std::nullopt, false},
      {"only unknown tabs", file(leaf(R"("tab-events","tab-ai")")), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("layout.json", c.text);
    // The stored canvases match the ones passed in, so a refusal can only come from the layout
    // text.
    write("layout.canvases.json", canvases);
    // A new capture for each case keeps an earlier case's warning from counting here.
    platform::log::LogCapture capture;
    auto dock = load_saved_layout<Tab>(canvases, parse);
    // Ends the whole test at the first mismatch; the trace names the case.
    ASSERT_EQ(dock.has_value(), c.expected.has_value());
    if (dock) {
      EXPECT_EQ(shape(*dock), *c.expected);
    }
    EXPECT_EQ(logged(capture, "Saved layout not restored: "), c.warns);
  }
}

TEST_F(LayoutFiles, ChangedCanvasesDiscardTheSavedLayout) {
  write("layout.json", R"({"focused_leaf":0,"root":{"tabs":["tab-logs"],"active":0}})");
  write("layout.canvases.json", "[]");
  platform::log::LogCapture capture;
  EXPECT_FALSE(load_saved_layout<Tab>(R"([{"title":"x","selected_object_types":[]}])", parse));
  EXPECT_TRUE(logged(
      capture, "Startup canvases changed since the last session: building the layout from them"));
  // Both files go, so the refused layout cannot be picked up by a later start.
  EXPECT_FALSE(fs::exists(dir() / "layout.json"));
  EXPECT_FALSE(fs::exists(dir() / "layout.canvases.json"));

  // A missing canvases file is no difference.
  write("layout.json", R"({"focused_leaf":0,"root":{"tabs":["tab-logs"],"active":0}})");
  EXPECT_TRUE(load_saved_layout<Tab>("[]", parse));
}

// A FIFO in either file's place must not hold the start: it reads as no file.
TEST_F(LayoutFiles, AFifoInPlaceOfAFileIsReadAsNoFile) {
  // Opening a FIFO normally blocks until the other end is opened, so a plain read here would hang
  // the test rather than fail it.
  const std::string saved = R"({"focused_leaf":0,"root":{"tabs":["tab-logs"],"active":0}})";
  fs::create_directories(dir());
  ASSERT_EQ(::mkfifo((dir() / "layout.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_saved_layout<Tab>("[]", parse));
  // The FIFO has to go before the regular file is written: writing to the same path would open the
  // FIFO and wait for a reader.
  fs::remove(dir() / "layout.json");
  write("layout.json", saved);
  ASSERT_EQ(::mkfifo((dir() / "layout.canvases.json").c_str(), 0600), 0);
  // A FIFO in place of the canvases counts as a missing file, which is no difference, so the
  // layout is restored.
  auto dock = load_saved_layout<Tab>("[]", parse);
  ASSERT_TRUE(dock);
  EXPECT_EQ(shape(*dock), "[tab-logs*]");
}

// Follows one dock through a chain of save calls. The remembered text and the timer carry over
// from call to call, so the order and the times of the calls matter.
TEST_F(LayoutFiles, SaveWritesOnlyWhenDueAndChangedAndRoundTrips) {
  using namespace std::chrono_literals;
  const std::string canvases =
      start_canvases_json({core::StartupCanvas{"Mine \"quoted\"", {"Pod", "Service"}}});
  EXPECT_EQ(canvases, R"([{"title":"Mine \"quoted\"","selected_object_types":["Pod","Service"]}])");
  fs::create_directories(dir());
  ::chmod(dir().c_str(), 0700);
  Dock dock = *rearrange_dock_in_preset(LayoutPreset::TwoCols, start_tabs(3));
  // This tab has no saved name; the layout read back at the end does not contain it.
  dock.push_tab_to_focused_leaf(Tab{"events"});
  // Holds the text last written, and stays unset until the first write.
  std::optional<std::string> last;
  const auto start = std::chrono::steady_clock::now();
  auto timer = start;

  save_layout_if_due(last, true, timer, dock, name_of, canvases, dir(), start + 1900ms);
  EXPECT_FALSE(fs::exists(dir() / "layout.json")) << "checked before two seconds";
  save_layout_if_due(last, false, timer, dock, name_of, canvases, dir(), start + 5s);
  EXPECT_FALSE(fs::exists(dir() / "layout.json")) << "capture mode saves nothing";
  // This time lies before that of the previous call. It is due only because the capture-mode call
  // left the timer at the start.
  save_layout_if_due(last, true, timer, dock, name_of, canvases, dir(), start + 2s);
  ASSERT_TRUE(fs::exists(dir() / "layout.json"));
  ASSERT_TRUE(last);
  EXPECT_EQ(test::read_file(dir() / "layout.json"), *last);
  EXPECT_EQ(last->find_first_of(" \n"), std::string::npos) << "compact";
  EXPECT_EQ(test::read_file(dir() / "layout.canvases.json"), canvases);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "layout.json").c_str(), &st), 0);
  // Only the owner may read or write the file; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Unchanged: not written again.
  fs::remove(dir() / "layout.json");
  // The file was deleted to make a rewrite visible. The comparison is with the remembered text,
  // not with the disk, so nothing is written.
  save_layout_if_due(last, true, timer, dock, name_of, canvases, dir(), start + 4s);
  EXPECT_FALSE(fs::exists(dir() / "layout.json"));
  // Changed: written at the next due check.
  dock.set_fraction(dock.tree().root(), 0.25f);
  // The unchanged check at four seconds restarted the interval, so at five seconds the change
  // still has to wait; at six it is due.
  save_layout_if_due(last, true, timer, dock, name_of, canvases, dir(), start + 5s);
  EXPECT_FALSE(fs::exists(dir() / "layout.json"));
  save_layout_if_due(last, true, timer, dock, name_of, canvases, dir(), start + 6s);
  ASSERT_TRUE(fs::exists(dir() / "layout.json"));

  auto back = load_saved_layout<Tab>(canvases, parse);
  ASSERT_TRUE(back);
  EXPECT_EQ(shape(*back), "(c0.25 [tab-pods* tab-canvas-1] | [tab-canvas-2*])");

  // A dock of unsaved tabs only is never written.
  remove_saved_layout();
  EXPECT_FALSE(fs::exists(dir() / "layout.json"));
  Dock unsaved({Tab{"events"}});
  std::optional<std::string> none;
  auto t2 = start;
  // Three seconds is past the interval, so only the lack of a nameable tab prevents the write, and
  // the remembered text stays unset.
  save_layout_if_due(none, true, t2, unsaved, name_of, canvases, dir(), start + 3s);
  EXPECT_FALSE(fs::exists(dir() / "layout.json"));
  EXPECT_FALSE(none);
}

// Leaves out directory and time, so the save has to find and create its directory itself, with
// access for the owner alone.
TEST_F(LayoutFiles, DefaultDirectoryIsPrivate) {
  Dock dock({Tab{"pods"}});
  std::optional<std::string> last;
  // Three seconds back is more than the two-second interval, so the first call is due at once.
  auto timer = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  save_layout_if_due(last, true, timer, dock, name_of, "[]");
  ASSERT_TRUE(layout_file_path());
  EXPECT_EQ(*layout_file_path(), dir() / "layout.json");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(layout_file_path()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(load_saved_layout<Tab>("[]", parse));
}

}  // namespace
}  // namespace tarvelin::app
