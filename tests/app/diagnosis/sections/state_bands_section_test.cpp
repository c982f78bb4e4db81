// The state bands section in real headless frames: rows drawn and the rows
// left out, a click that selects and a second that opens, Escape, the zoom
// preset and the hint texts, read back from the frame's text dump.

#include "app/diagnosis/sections/state_bands_section.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/shared/time_axis.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t now_ms = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr const char* report_time = "2026-01-01T00:00:00Z";

std::string at_minutes_before(int minutes) {
  const int total = 24 * 60 - minutes;
  char text[32];
  std::snprintf(text, sizeof text, "2025-12-31T%02d:%02d:00Z", total / 60, total % 60);
  return text;
}

core::PodStateRow pod_row(int i) {
  core::PodStateRow row{"ctx", "ns", "pod-" + std::to_string(100 + i), {}};
  row.segments.push_back({"Ready", "", at_minutes_before(60), at_minutes_before(30), 1800});
  row.segments.push_back({i % 2 ? "Failed" : "Pending", "CrashLoopBackOff", at_minutes_before(30),
                          at_minutes_before(20 - i % 10), 600});
  row.segments.push_back({"Ready", "", at_minutes_before(20 - i % 10), report_time, 600});
  return row;
}

class StateBandsView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin-bands-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    dump_ = platform::ui::TextDump{(dir_ / "drawn.txt").string(), {}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  void give_rows(int count, bool collecting = true) {
    auto answer = std::make_shared<core::DiagAnswer>();
    answer->request.contexts = {"ctx"};
    answer->request.window_seconds = 3600;
    answer->report.generated_at = report_time;
    core::PodStateBands bands;
    bands.sample_interval_ms = 1500;
    bands.collecting = collecting;
    for (int i = 0; i < count; ++i) bands.rows.push_back(pod_row(i));
    answer->pod_states = std::move(bands);
    answer_ = answer;
  }

  void draw(platform::ui::Frame& frame) {
    platform::ui::text_dump_begin(dump_);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1000, 700});
    ImGui::Begin("bands");
    const DiagViewModel model{answer_};
    const SectionInputs inputs{DiagView::State, Language::en,    state_, selection_,
                               model,           answer_->report, true,   {}};
    state_bands_section(frame, inputs);
    ImGui::End();
    platform::ui::text_dump_end(dump_);
  }
  std::function<void(platform::ui::Frame&)> drawer() {
    return [this](platform::ui::Frame& frame) { draw(frame); };
  }
  std::string drawn() const {
    std::ifstream in(dump_->path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The centre of the i-th band's track: found by walking down the name column.
  ImVec2 band_point(int i) {
    const auto hits = ui_.scan_column(drawer(), 600, 0, 700, 2);
    EXPECT_GT(hits.size(), static_cast<std::size_t>(i));
    return hits.size() > static_cast<std::size_t>(i) ? hits[i].at : ImVec2{};
  }

  fs::path dir_;
  std::optional<platform::ui::TextDump> dump_;
  testing::ShellHeadless ui_{ImVec2(1000, 700)};
  DiagState state_ = new_diagnosis_state(nullptr);
  DiagSelection selection_;
  std::shared_ptr<const core::DiagAnswer> answer_;
};

TEST_F(StateBandsView, TwentyRowsAreDrawnAndTheRestCounted) {
  const struct {
    int rows;
    const char* line;
  } cases[] = {
      {25, "5 more pods not drawn, worst first"},
      {21, "1 more pod not drawn, worst first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    give_rows(c.rows);
    ui_.frame(drawer());
    const std::string text = drawn();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_NE(text.find("boundaries are approximate: one sample every 2s"), std::string::npos)
        << text;  // 1,500 ms rounds to 2 s
    EXPECT_NE(text.find("Hover a band"), std::string::npos);
  }
}

// A pod first seen within the window that never became Ready counts as never
// ready; one whose record has a pause after it was seen might have been
// ready meanwhile and does not.
TEST_F(StateBandsView, TheSummaryCountsPodsNeverReadySinceTheyWereFirstSeen) {
  give_rows(2);
  auto answer = std::make_shared<core::DiagAnswer>(*answer_);
  auto& rows = answer->pod_states->rows;
  rows.push_back({"ctx", "ns", "pending-new", {}});
  rows.back().segments.push_back(
      {"Pending", "Unschedulable", at_minutes_before(12), report_time, 720});
  rows.push_back({"ctx", "ns", "waiting-paused", {}});
  rows.back().segments.push_back(
      {"Waiting", "ImagePullBackOff", at_minutes_before(50), at_minutes_before(40), 600});
  rows.back().segments.push_back(
      {"Waiting", "ImagePullBackOff", at_minutes_before(10), report_time, 600});
  answer_ = answer;
  const DiagViewModel model{answer_};
  EXPECT_EQ(section_summary(Language::en, state_, model, {}, DiagView::State),
            "last 1 h: 4 pods, 0 changing state, 1 never ready");
}

TEST_F(StateBandsView, NoRowsTellWhetherTheRecorderIsPaused) {
  give_rows(0, false);
  ui_.frame(drawer());
  EXPECT_NE(drawn().find("History collection is paused"), std::string::npos) << drawn();
  give_rows(0, true);
  ui_.frame(drawer());
  EXPECT_NE(drawn().find("No pod state recorded for the last 1 h"), std::string::npos) << drawn();
}

// The report came, the window's history not yet: the bands, the saturation
// and the timeline say what still loads, not that the store failed.
TEST_F(StateBandsView, WhileTheHistoryLoadsTheSectionsSaySo) {
  give_rows(0);
  auto answer = std::make_shared<core::DiagAnswer>(*answer_);
  answer->history_pending = true;
  answer->pod_states = fail(std::string());
  answer_ = answer;
  ui_.frame(drawer());
  const std::string loading = "Reading the timeline and the recorded history";
  EXPECT_NE(drawn().find(loading), std::string::npos) << drawn();
  EXPECT_EQ(drawn().find("history store"), std::string::npos) << drawn();
  const DiagViewModel model{answer_};
  for (const DiagView view : {DiagView::Saturation, DiagView::Timeline, DiagView::State})
    EXPECT_TRUE(section_summary(Language::en, state_, model, {}, view).starts_with(loading));
  EXPECT_FALSE(
      section_summary(Language::en, state_, model, {}, DiagView::Events).starts_with(loading));
}

TEST_F(StateBandsView, FirstClickSelectsSecondOpensEscapeClears) {
  give_rows(3);
  ui_.frame(drawer());
  const ImVec2 band = band_point(0);
  ui_.click(drawer(), band);
  EXPECT_TRUE(state_.row_actions.empty());
  ui_.click(drawer(), band);
  ASSERT_EQ(state_.row_actions.size(), 1u);
  EXPECT_EQ(state_.row_actions[0].kind, DiagRowAction::Kind::Open);
  EXPECT_EQ(state_.row_actions[0].kind_name, "Pod");
  EXPECT_EQ(state_.row_actions[0].name, "pod-101");  // worst first: a Failed pod
  ui_.press_key(drawer(), ImGui::GetKeyIndex(ImGuiKey_Escape));
  state_.row_actions.clear();
  ui_.click(drawer(), band);  // selects again, opens nothing
  EXPECT_TRUE(state_.row_actions.empty());
}

TEST_F(StateBandsView, WheelZoomsAndTheBarOffersReset) {
  give_rows(3);
  ui_.frame(drawer());
  EXPECT_NE(drawn().find("Wheel to zoom in time"), std::string::npos);
  const ImVec2 band = band_point(0);
  testing::ShellHeadless::set_mouse(band, false);
  ui_.frame(drawer());
  ImGui::GetIO().MouseWheel = 2;
  ui_.frame(drawer());
  ImGui::GetIO().MouseWheel = 0;
  ui_.frame(drawer());
  EXPECT_TRUE(stored_zoom(ui_.memory, zoom_id("diag-state-zoom", 3600)));
  EXPECT_NE(drawn().find("Reset zoom"), std::string::npos) << drawn();
  // Two notches (100 points) leave two thirds of the hour: the range is
  // labelled in minutes, as the span shown asks.
  EXPECT_TRUE(std::regex_search(drawn(), std::regex("showing \\d\\d:\\d\\d to \\d\\d:\\d\\d\\s")))
      << drawn();
}

}  // namespace
}  // namespace tarvelin::app
