// The sizing history and the checks over time, each in its own tab, in the
// real tarvelin binary under a private Xvfb server against the fake cluster
// on the bad morning, with a fake collector whose bridge the product reaches
// through its own port-forward. What the views drew is read from capture
// mode's text dump; the runs end with a screenshot, which
// TARVELIN_E2E_DOCS=1 also writes over docs/sizing-history.png and
// docs/checks.png.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/history/collector.hpp"
#include "core/history/history_access.hpp"
#include "platform/ui/image.hpp"
#include "tests/app/bad_morning_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

// The strips as the window shows them: bands 12 rows high (the tab bar is
// 16, a separator one or two) in which each row holds a run across half the
// window unlike the window's left edge there, which a line of text never does.
struct Band {
  int top = 0, bottom = 0;  // rows, bottom excluded
};

const std::uint8_t* pixel_at(const platform::ui::Image& image, int x, int y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}
bool same_colour(const std::uint8_t* a, const std::uint8_t* b) { return std::equal(a, a + 3, b); }

std::vector<Band> strip_bands(const platform::ui::Image& image) {
  std::vector<Band> bands;
  int top = -1;
  for (int y = 0; y <= image.height; ++y) {
    int longest = 0;
    for (int x = 1, run = 0; y < image.height && x < image.width; ++x) {
      run = same_colour(pixel_at(image, x, y), pixel_at(image, 0, y)) ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (longest * 2 >= image.width) {
      if (top < 0) top = y;
      continue;
    }
    if (top >= 0 && y - top >= 10 && y - top <= 14) bands.push_back({top, y});
    top = -1;
  }
  return bands;
}

// The middle of the slot drawn at the band's middle, on its middle row:
// slots are runs of one fill, a point apart, and a pointer on the point
// between two finds neither. None when no slot at least 8 points wide is
// there.
std::optional<int> slot_middle(const platform::ui::Image& image, const Band& band) {
  const int y = (band.top + band.bottom) / 2;
  for (const int start : {image.width / 2, image.width / 2 + 2}) {
    int left = start, right = start;
    while (left > 0 && same_colour(pixel_at(image, left - 1, y), pixel_at(image, start, y))) --left;
    while (right + 1 < image.width &&
           same_colour(pixel_at(image, right + 1, y), pixel_at(image, start, y)))
      ++right;
    if (right - left + 1 >= 8) return (left + right) / 2;
  }
  return std::nullopt;
}

class HistoryViews : public BadMorningWindow {
 protected:
  explicit HistoryViews(std::string bridge_mode = "normal") : BadMorningWindow(true) {
    fake_args_ = {"--bridge", fixture_dir("bad-morning-bridge"), "--bridge-mode",
                  std::move(bridge_mode)};
  }

  // The reader Role as the collector's manifests hold it, created in the
  // fake cluster the way an install applies it.
  void create_reader_role() {
    for (const nlohmann::json& object : core::collector_all_objects()) {
      if (object.value("kind", "") != "Role" ||
          object["metadata"].value("name", "") != core::history_reader_role)
        continue;
      const fs::path file = home_ / "reader-role.json";
      std::ofstream(file) << object.dump();
      const auto created = kubectl({"create", "-f", file.string()});
      ASSERT_EQ(created.exit_code, 0) << created.err;
      return;
    }
    FAIL() << "the collector's manifests hold no reader Role";
  }

  void scroll_to_end() {
    move(600, 400);
    for (int i = 0; i < 20; ++i) {
      xdotool({"click", "5"});
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(300ms);
  }

  // The collector section's team access, on the 1024 x 640 window.
  static constexpr int name_x = 470, give_row_y = 397, review_x = 620;
  static constexpr int give_x = 266, give_button_y = 414;
  static constexpr int remove_x = 246, remove_y = 462;
};

// The figures below come from the fixture by hand (README of
// bad-morning-bridge): 11 pods of the bad morning and the collector's own
// run or wait, 8 of them have sizing; the recommendations free
// 50 + 50 + 220 + 20 + 10 millicores and 16 + 176 MiB.
TEST_F(HistoryViews, SizingHistoryJudgesEveryPodFromTheCollectorsHistory) {
  const fs::path shot = home_ / "sizing-history.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "15"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "history"},
         {"TARVELIN_DIAG_SELECT", "web-7d9f8b6c5d-2xkqp"}});
  ASSERT_TRUE(drawn_has("8 pods sized over 30d, from 5-minute averages")) << drawn();
  EXPECT_TRUE(drawn_has("5 running pods without history")) << drawn();
  EXPECT_TRUE(drawn_has("Requests that could be freed: CPU 350m, memory 192 Mi")) << drawn();
  EXPECT_TRUE(
      drawn_has("1 over-reserved \u00b7 3 under-reserved \u00b7 1 at risk \u00b7 1 with too "
                "little history"))
      << drawn();
  // The preset's pod: its peak of 240 Mi came within 10 % of its 256 Mi limit.
  EXPECT_TRUE(drawn_has("At risk: peak near limit")) << drawn();
  EXPECT_TRUE(drawn_has("Its memory peak (240 Mi) came within 10% of its limit (256 Mi)"))
      << drawn();
  EXPECT_TRUE(drawn_has("Workload web, 3 pods at most")) << drawn();
  // 1.2 x 40 m is 48 m, up to 50 m; 1.2 x 150 Mi is 180, up to 192 Mi; 1.3 x
  // 240 Mi is 312, up to 320 Mi.
  EXPECT_TRUE(drawn_has("cpu: 50m")) << drawn();
  EXPECT_TRUE(drawn_has("memory: 192Mi")) << drawn();
  EXPECT_TRUE(drawn_has("memory: 320Mi")) << drawn();
  keep_screenshot(shot, "sizing-history.png");
  stop();
}

// The selected pod's detail on its own: the view scrolled down until the
// detail is whole, and the screenshot cut to its rows.
TEST_F(HistoryViews, SizingPodDetailShowsTheFiguresBehindItsVerdict) {
  const fs::path shot = home_ / "sizing-history-scrolled.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "15"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "history"},
         {"TARVELIN_DIAG_SELECT", "web-7d9f8b6c5d-2xkqp"}});
  ASSERT_TRUE(drawn_has("No CPU limit, on purpose")) << drawn();
  EXPECT_TRUE(drawn_has("bad-morning \u00b7 shop")) << drawn();
  EXPECT_TRUE(drawn_has("CPU     p95 40m \u00b7 peak 80m \u00b7 request 100m")) << drawn();
  EXPECT_TRUE(
      drawn_has("Memory  p95 150 Mi \u00b7 peak 240 Mi \u00b7 request 128 Mi \u00b7 limit "
                "256 Mi"))
      << drawn();
  EXPECT_TRUE(drawn_has("29d of history, 8640 measurements")) << drawn();
  move(500, 560);
  for (int i = 0; i < 6; ++i) xdotool({"click", "5"});
  ASSERT_TRUE(screenshot_taken(shot));

  // Six wheel steps bring the detail's title to y 190 in the 1024 x 640
  // window; the table starts below its last line, at y 480.
  const std::string bytes = test::read_file(shot);
  auto image = platform::ui::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 1024);
  ASSERT_GE(image->height, 480);
  constexpr int top = 190, bottom = 480;
  platform::ui::Image detail{image->width, bottom - top, {}};
  detail.rgba.assign(image->rgba.begin() + std::ptrdiff_t{top} * image->width * 4,
                     image->rgba.begin() + std::ptrdiff_t{bottom} * image->width * 4);
  const fs::path cut = home_ / "sizing-pod-detail.png";
  ASSERT_TRUE(platform::ui::write_image(cut, detail));
  keep_screenshot(cut, "sizing-pod-detail.png");
  stop();
}

TEST_F(HistoryViews, ChecksShowTheRulesThatFailedAndTheirObjects) {
  const fs::path shot = home_ / "checks.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "15"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  ASSERT_TRUE(drawn_has("3 rules \u00b7 2 failing now \u00b7 1440 checks over 24 h")) << drawn();
  EXPECT_TRUE(drawn_has("deployment-min-replicas")) << drawn();
  EXPECT_TRUE(drawn_has("failed in 1440 of 1440 checks")) << drawn();
  EXPECT_TRUE(drawn_has("spec.replicas was 1, the rule wants \u2265 2")) << drawn();
  EXPECT_TRUE(drawn_has("shop/payments")) << drawn();
  EXPECT_TRUE(drawn_has("2 failing now")) << drawn();
  EXPECT_TRUE(drawn_has("recovered, last failed")) << drawn();
  keep_screenshot(shot, "checks.png");
  stop();
}

// A strip's slot under the pointer says what the checks of its hour found:
// a failing rule's and a passing one's. The slots move with the clock, a
// point every minute and a half, so the pointer goes to the middle of a slot
// found on screen: at a fixed place it would rest on the point between two
// slots for as long.
TEST_F(HistoryViews, AStripSlotSaysWhatItsChecksFound) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  ASSERT_TRUE(drawn_has("3 rules \u00b7 2 failing now \u00b7 1440 checks over 24 h")) << drawn();
  // One strip under each rule's line, in the order of the lines.
  const std::vector<std::string> rules = {"container-memory-limit", "deployment-min-replicas",
                                          "image-registry"};
  const std::string text = drawn();
  std::vector<std::pair<std::size_t, std::string>> drawn_rules;
  for (const std::string& rule : rules) {
    drawn_rules.emplace_back(text.find("\n" + rule + " "), rule);
    ASSERT_NE(drawn_rules.back().first, std::string::npos) << rule << "\n" << text;
  }
  std::sort(drawn_rules.begin(), drawn_rules.end());
  move(1000, 620);  // the screen shows the pointer: off the strips
  std::optional<platform::ui::Image> shown;
  std::vector<Band> bands;
  ASSERT_TRUE(wait_until(
      [&] {
        shown = window_pixels();
        if (shown) bands = strip_bands(*shown);
        return bands.size() == rules.size();
      },
      30s))
      << bands.size() << " strips drawn";
  const auto hover_slot = [&](const std::string& rule) {
    const auto at = std::find_if(drawn_rules.begin(), drawn_rules.end(),
                                 [&](const auto& r) { return r.second == rule; });
    const Band& band = bands[static_cast<std::size_t>(at - drawn_rules.begin())];
    const std::optional<int> x = slot_middle(*shown, band);
    ASSERT_TRUE(x) << rule << ": no slot drawn at the middle of its strip";
    move(*x, (band.top + band.bottom) / 2);
  };
  hover_slot("deployment-min-replicas");  // failing every hour
  EXPECT_TRUE(drawn_has(": failed in 60 of 60 checks")) << drawn();
  hover_slot("image-registry");  // passing half a day ago
  EXPECT_TRUE(drawn_has(": 60 checks, all passed")) << drawn();
  stop();
}

// The collector section's team access on the same cluster: the fake's own
// credentials are an administrator's, and no RoleBinding grants the reader
// Role yet.
TEST_F(HistoryViews, TeamAccessShowsYourAccessAndTheReaders) {
  const fs::path shot = home_ / "team-access.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "8"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-settings"},
         {"TARVELIN_SETTINGS_SECTION", "collector"}});
  ASSERT_TRUE(drawn_has("Team access to the history")) << drawn();
  EXPECT_TRUE(drawn_has("You can read this cluster's history.")) << drawn();
  EXPECT_TRUE(drawn_has("No one has been given access through the reader role yet.")) << drawn();
  keep_screenshot(shot, "team-access.png");
  stop();
}

// A teammate is given read access through the form and loses it through the
// readers list; kubectl, impersonating them, hears what the API server's
// RBAC makes of the RoleBinding each time.
TEST_F(HistoryViews, TeamAccessIsGivenAndRemovedAsKubectlSees) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  create_reader_role();
  const std::vector<std::vector<std::string>> reader_rights = {
      {"get", "secrets/tarvelin-bridge"},
      {"list", "pods"},
      {"create", "pods", "--subresource=portforward"}};
  const auto alice_can = [&](std::vector<std::string> question) {
    // A namespace in the question comes later and wins.
    question.insert(question.begin(), {"auth", "can-i", "--namespace=tarvelin"});
    question.push_back("--as=alice");
    const auto answer = kubectl(question);
    EXPECT_TRUE(answer.out == "yes\n" || answer.out == "no\n") << answer.out << answer.err;
    return answer.out == "yes\n";
  };
  for (const auto& question : reader_rights) EXPECT_FALSE(alice_can(question)) << question[1];

  const auto open_team_access = [&](const fs::path& shot, const char* warmup) {
    fs::remove(dump_file());
    start({{"TARVELIN_CAPTURE", shot.string()},
           {"TARVELIN_CAPTURE_WARMUP", warmup},
           {"TARVELIN_TEXT_DUMP", dump_file().string()},
           {"TARVELIN_START_TAB", "tab-settings"},
           {"TARVELIN_SETTINGS_SECTION", "collector"}});
  };
  open_team_access(home_ / "unused.png", "100000");
  ASSERT_TRUE(drawn_has("No one has been given access through the reader role yet.")) << drawn();
  scroll_to_end();
  click(name_x, give_row_y);
  type("alice");
  click(review_x, give_row_y);
  ASSERT_TRUE(drawn_has("name: alice")) << drawn();
  scroll_to_end();
  click(give_x, give_button_y);
  ASSERT_TRUE(drawn_has("Give access to the history?")) << drawn();
  key("Return");  // a harmless question: Enter gives
  ASSERT_TRUE(drawn_has("Access given: RoleBinding tarvelin-history-reader-alice-")) << drawn();
  ASSERT_TRUE(drawn_has("User alice")) << drawn();
  for (const auto& question : reader_rights) EXPECT_TRUE(alice_can(question)) << question[1];
  // The Role grants that one Secret and nothing beyond its namespace.
  EXPECT_FALSE(alice_can({"get", "secrets/other"}));
  EXPECT_FALSE(alice_can({"list", "pods", "--namespace=shop"}));
  EXPECT_EQ(stop(), 0);

  // A new window reads the reader from the cluster and removes it; its
  // screenshot, taken once that is done, shows the outcome.
  const fs::path shot = home_ / "team-access-removed.png";
  open_team_access(shot, "15");
  ASSERT_TRUE(drawn_has("User alice")) << drawn();
  scroll_to_end();
  click(remove_x, remove_y);
  ASSERT_TRUE(drawn_has("Remove this access?")) << drawn();
  key("Tab");  // a dangerous question: Enter needs the focused button
  key("Return");
  ASSERT_TRUE(drawn_has("Access removed: RoleBinding tarvelin-history-reader-alice-")) << drawn();
  ASSERT_TRUE(drawn_has("No one has been given access through the reader role yet.")) << drawn();
  for (const auto& question : reader_rights) EXPECT_FALSE(alice_can(question)) << question[1];
  keep_screenshot(shot, "team-access-removed.png");
}

class HistoryViewsSlowBridge : public HistoryViews {
 protected:
  HistoryViewsSlowBridge() : HistoryViews("slow") {}
};

TEST_F(HistoryViewsSlowBridge, ASlowBridgeKeepsTheViewDrawingItsLoadingLine) {
  // Capture mode dumps the drawn text; its screenshot never comes.
  start({{"TARVELIN_CAPTURE", (home_ / "never.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "3600"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-sizing"},
         {"TARVELIN_SIZING_MODE", "history"}});
  ASSERT_TRUE(drawn_has("Reading 30d of usage from the in-cluster collector")) << drawn();
  // The frames go on: the window's switches still answer while the read waits.
  EXPECT_TRUE(drawn_has("95th percentile over the window against requests")) << drawn();
  stop();
}

class HistoryViewsRefusedBridge : public HistoryViews {
 protected:
  HistoryViewsRefusedBridge() : HistoryViews("forbidden") {}
};

TEST_F(HistoryViewsRefusedBridge, ARefusedBridgeSaysSoInTheView) {
  start({{"TARVELIN_CAPTURE", (home_ / "never.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "3600"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  // The collector answered: the view says what it refused, not that the collector is missing.
  ASSERT_TRUE(drawn_has("The checks over time could not be read from the in-cluster collector:"))
      << drawn();
  EXPECT_TRUE(drawn_has("bad-morning: The history bridge answered 403")) << drawn();
  EXPECT_EQ(drawn().find("Checks over time need the in-cluster collector"), std::string::npos)
      << drawn();
  // Nothing was checked: the header claims no passing rules.
  EXPECT_TRUE(drawn_has("The rule scanner's rules, failing and passing, over time")) << drawn();
  EXPECT_EQ(drawn().find("No rule failing now"), std::string::npos) << drawn();
  stop();
}

// A bridge whose scans answer a bucket length no collector uses: the view
// says what it could not read and the window goes on drawing.
class HistoryViewsHugeBuckets : public HistoryViews {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-huge-buckets-XXXXXX").string();
    bridge_ = ::mkdtemp(pattern.data());
    const fs::path from = fixture_dir("bad-morning-bridge");
    for (const char* file : {"sizing.json", "trends.json"}) fs::copy(from / file, bridge_ / file);
    std::ifstream in(from / "scans.json");
    std::string scans((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string field = "\"bucketSeconds\": 3600";
    const auto at = scans.find(field);
    ASSERT_NE(at, std::string::npos);
    scans.replace(at, field.size(), "\"bucketSeconds\": 9223372036854775807");
    std::ofstream(bridge_ / "scans.json") << scans;
    fake_args_ = {"--bridge", bridge_.string(), "--bridge-mode", "normal"};
    HistoryViews::SetUp();
  }
  void TearDown() override {
    HistoryViews::TearDown();
    fs::remove_all(bridge_);
  }

  fs::path bridge_;
};

TEST_F(HistoryViewsHugeBuckets, AnOutOfRangeBucketIsRefusedAndTheWindowDrawsOn) {
  start({{"TARVELIN_CAPTURE", (home_ / "never.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "3600"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()},
         {"TARVELIN_START_TAB", "tab-diag-checks"}});
  ASSERT_TRUE(
      drawn_has("invalid value: integer `9223372036854775807`, expected i64 up to 63072000"))
      << drawn();
  EXPECT_TRUE(drawn_has("The history bridge's answer is not the expected JSON")) << drawn();
  stop();
}

}  // namespace
}  // namespace tarvelin::app
