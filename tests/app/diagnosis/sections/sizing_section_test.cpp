/*
 * Runs the sizing section in headless ImGui frames and judges it by the text it draws, the state
 * it keeps and where its drawing ends. Selection and zoom live in the frame's memory, so a test
 * that follows them over several frames keeps one shell, while the wrapping tests build a new
 * shell for each width. Text is read either from a dump file or from ImGui's log buffer. In the
 * log a space joins items on one row and a line break separates rows, which lets a string search
 * tell where an item was placed.
 */
#include "app/diagnosis/sections/sizing_section.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/sections/sizing_chart.hpp"
#include "app/diagnosis/sections/sizing_history.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/keys.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Sets no limits and no usage, so a pod counts as lacking limits and readings until the test fills
// them in.
core::PodStatusRow pod(std::string name, std::optional<double> cpu_request,
                       std::optional<double> memory_request) {
  core::PodStatusRow p;
  p.context = "kind-dev";
  p.namespace_name = "shop";
  p.name = std::move(name);
  p.phase = "Running";
  p.cpu_request_millicores = cpu_request;
  p.memory_request_bytes = memory_request;
  return p;
}

TEST(SizingLists, WithoutRequestsAndWithoutLimits) {
  // Zero requests count as undeclared, which puts "zeros" beside "none" in both lists. "done"
  // declares nothing either, so only its phase keeps it out.
  std::vector<core::PodStatusRow> pods = {pod("cpu-only", 100, std::nullopt),
                                          pod("none", std::nullopt, std::nullopt),
                                          pod("zeros", 0, 0), pod("done", std::nullopt, 0)};
  pods[3].phase = "Succeeded";  // never listed
  pods[0].cpu_limit_millicores = 200;
  std::vector<const core::PodStatusRow*> refs;
  // Taken after the rows are complete; growing the vector from here on could leave these pointers
  // dangling.
  for (const auto& p : pods) refs.push_back(&p);
  const auto names = [](const std::vector<const core::PodStatusRow*>& list) {
    std::vector<std::string> out;
    for (const auto* p : list) out.push_back(p->name);
    return out;
  };
  // One resource declared: in neither list.
  EXPECT_EQ(names(pods_without_requests(refs)), (std::vector<std::string>{"none", "zeros"}));
  EXPECT_EQ(names(pods_without_limits(refs)), (std::vector<std::string>{"none", "zeros"}));
}

TEST(SizingSelection, FirstClickSelectsSecondOpensEscapeClears) {
  testing::ShellHeadless ui;
  DiagState state;
  const core::PodStatusRow web = pod("web-1", 100, 64e6);
  ui.frame([&](platform::ui::Frame& frame) {
    // Selecting takes effect within the frame: the read right after sees it, and the second call
    // for the same pod already counts as the opening click.
    select_sizing_pod(frame, state, web);
    EXPECT_EQ(read_sizing_selection(frame), sizing_pod_key(web));
    EXPECT_TRUE(state.row_actions.empty());
    select_sizing_pod(frame, state, web);
    ASSERT_EQ(state.row_actions.size(), 1u);
    // The reference is given as context, kind, name, namespace, with the name ahead of the
    // namespace.
    EXPECT_EQ(state.row_actions[0], clone_object_ref({"kind-dev", "Pod", "web-1", "shop"}));
    EXPECT_EQ(read_sizing_selection(frame), sizing_pod_key(web));  // kept
  });
  // Escape while the now view draws clears it.
  std::vector<const core::PodStatusRow*> pods = {&web};
  // The key is handled by the view while it draws, so the press has to go through a frame that
  // calls it. The same shell is used as above because its memory holds the selection.
  const auto draw = [&](platform::ui::Frame& frame) {
    draw_sizing_now(frame, Language::en, state, pods, {}, false);
  };
  ui.press_key(draw, static_cast<int>(platform::ui::Key::Escape));
  // Read in a later frame, which shows the selection is really gone from the kept state.
  ui.frame([&](platform::ui::Frame& frame) { EXPECT_FALSE(read_sizing_selection(frame)); });
}

// The section keeps its lists per answer, problem filter and resource: each
// of them changing shows the new lists at once.
TEST(SizingSection, TheListsFollowTheAnswerTheFilterAndTheResource) {
  // The process id keeps test processes running at the same time from writing to one another's
  // dump.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tarvelin-sizing-" + std::to_string(::getpid()) + ".txt");
  std::optional<platform::ui::TextDump> dump = platform::ui::TextDump{path.string(), {}};
  testing::ShellHeadless ui;
  DiagState state;
  DiagSelection selection;
  // Each call makes a separate answer object. The pods have requests and a memory reading but
  // neither limits nor a CPU reading, which the filter and resource checks below rely on.
  const auto answer_with = [](std::vector<std::string> names) {
    auto answer = std::make_shared<core::DiagAnswer>();
    answer->request.contexts = {"kind-dev"};
    for (auto& name : names) {
      answer->report.pods.push_back(pod(std::move(name), 100, 64e6));
      answer->report.pods.back().memory_usage_bytes = 32e6;  // no CPU reading
    }
    return answer;
  };
  // Shell and state are shared by every call, so lists kept from the previous draw would show up
  // in the next text. The pods in view are worked out anew from the answer and the current filter.
  const auto drawn = [&](const std::shared_ptr<const core::DiagAnswer>& answer) {
    return testing::drawn_text(ui, dump, "sizing", [&](platform::ui::Frame& frame) {
      const DiagViewModel model{answer};
      const auto pods = pods_in_view(answer->report, state.problem_filter);
      const SectionInputs inputs{DiagView::Sizing, Language::en, state, selection, model,
                                 answer->report,   false,        pods};
      sizing_section(frame, inputs);
    });
  };
  const auto first = answer_with({"alpha-1"});
  EXPECT_NE(drawn(first).find("shop/alpha-1"), std::string::npos);
  const auto second = answer_with({"beta-1", "beta-2"});
  // Only the answer differs from the first draw; filter and resource are unchanged.
  std::string text = drawn(second);
  EXPECT_EQ(text.find("alpha-1"), std::string::npos) << text;
  EXPECT_NE(text.find("shop/beta-2"), std::string::npos) << text;
  // A crash-loop filter leaves no pod of these in scope.
  state.problem_filter = 0;
  text = drawn(second);
  // These pods have no limits and would be listed if in scope, so this sentence appears only
  // because the filter emptied the list.
  EXPECT_NE(text.find("Every pod declares limits."), std::string::npos) << text;
  state.problem_filter = no_problem_filter;
  EXPECT_EQ(drawn(second).find("\u2014 used"), std::string::npos);  // memory read
  // Index 0 is CPU. The answer and filter stay the same, so the change in text can come only from
  // the resource.
  state.sizing_resource = 0;
  text = drawn(second);
  EXPECT_NE(text.find("\u2014 used"), std::string::npos) << text;  // no CPU reading
  std::filesystem::remove(path);
}

TEST(SizingZoom, AFullViewKeepsNoState) {
  testing::ShellHeadless ui;
  ui.frame([&](platform::ui::Frame& frame) {
    const SizingChartView full{0, 5, 0, 5};
    // The arguments are the view to keep, then the full view it is compared with. A view equal to
    // the full one removes the entry, as the second store shows.
    store_sizing_zoom(frame, {1, 2, 1, 2}, full, "diag-sizing-zoom/1");
    EXPECT_TRUE(has_sizing_zoom(frame, "diag-sizing-zoom/1"));
    EXPECT_FALSE(has_sizing_zoom(frame, "diag-sizing-zoom/0"));  // each resource its own
    store_sizing_zoom(frame, full, full, "diag-sizing-zoom/1");
    EXPECT_FALSE(has_sizing_zoom(frame, "diag-sizing-zoom/1"));
  });
}

// The growth line of the selected pod's trend stays one text: beside the
// week figures while the row has room, else on a line of its own; squeezed
// into what was left of the line it wrapped a letter or two per line.
TEST(SizingPodDetail, TheGrowthLineMovesDownWhole) {
  core::PodStatusRow row = pod("web-7d9c8b5f4d-x2k4q", 100, 64e6);
  constexpr double mib = 1024.0 * 1024.0;
  // Together with the daily values this gives the expected 15 days: usage climbs 2 MiB a day to
  // 112 MiB, and (142 - 112) / 2 = 15.
  row.memory_limit_bytes = 142 * mib;
  const core::PodSizing sizing;
  SizingAdvice advice;
  // The advice only points at the row and the sizing, so both must outlive each draw below.
  advice.row = &row;
  advice.sizing = &sizing;
  core::UsageTrend trend;
  trend.context = "kind-dev";
  trend.kind = "Pod";
  trend.namespace_name = "shop";
  // The trend goes by "web", not by the pod's full name, and must still be found for this pod.
  trend.name = "web";
  trend.replicas = 2;
  trend.this_week = core::WeekUsage{50, 80, 100 * mib, 110 * mib, 100};
  trend.previous_week = core::WeekUsage{50, 80, 90 * mib, 100 * mib, 100};
  // Oldest day first: 100 MiB six days ago up to 112 MiB today.
  for (int ago = 6; ago >= 0; --ago) trend.days.push_back({ago, 80, (112 - 2.0 * ago) * mib});
  const std::vector<core::UsageTrend> trends = {trend};
  const auto drawn = [&](float width) {
    testing::ShellHeadless ui(ImVec2(1400, 600));
    std::string text;
    ui.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 600));
      // Without a title bar or scrollbar, the width under test is reduced by the window padding
      // alone.
      ImGui::Begin("sizing-test", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      sizing_pod_detail(frame, Language::en, &advice, trends);
      // Copied before LogFinish, which empties the buffer.
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return text;
  };
  const std::string wide = drawn(1400);
  // The closing bracket ends the week figures; a space after it means the growth line shares their
  // row, a line break that it moved below.
  EXPECT_NE(wide.find(") memory growing ~"), std::string::npos) << wide;
  const std::string narrow = drawn(700);
  EXPECT_NE(narrow.find(")\nmemory growing ~"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("reaches its limit in 15 days"), std::string::npos) << narrow;

  // Narrower than the growth line itself: it wraps, and what follows the
  // detail starts below its last line.
  for (const float width : {700.0f, 420.0f, 260.0f}) {
    SCOPED_TRACE(width);
    testing::ShellHeadless ui(ImVec2(1400, 600));
    ui.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 600));
      ImGui::Begin("sizing-test", nullptr, ImGuiWindowFlags_NoDecoration);
      const ImDrawList& list = *ImGui::GetWindowDrawList();
      // Begin has already added the background, which reaches the window's bottom at 600. Counting
      // those vertices would make the drawn bottom 600 whatever the detail draws.
      const int window_vertices = list.VtxBuffer.Size;  // the window's own background
      sizing_pod_detail(frame, Language::en, &advice, trends);
      float drawn_bottom = 0;
      for (int i = window_vertices; i < list.VtxBuffer.Size; ++i)
        drawn_bottom = std::max(drawn_bottom, list.VtxBuffer[i].pos.y);
      // Vertices and cursor are both in screen coordinates. A height reserved for fewer lines than
      // were wrapped would leave the cursor above the lowest vertex, and later items would overlap
      // the text.
      EXPECT_GE(ImGui::GetCursorScreenPos().y, drawn_bottom);
      ImGui::End();
    });
  }
}

// A pod's QoS class beside a long name moves below it whole: left in the
// sliver at the right edge, "BestEffort" broke inside the word.
TEST(SizingLists, TheQosClassMovesBelowALongNameWhole) {
  core::PodStatusRow row =
      pod("recommendation-engine-7d9c8b5f4d-x2k4q", std::nullopt, std::nullopt);
  // With neither requests nor limits declared, the pod belongs in both lists, where its name and
  // class are drawn.
  row.qos_class = "BestEffort";
  row.memory_usage_bytes = 32e6;
  const std::vector<const core::PodStatusRow*> pods = {&row};
  const auto drawn = [&](float width) {
    // A fresh shell and state for each width, so nothing laid out at 1400 carries over to 360.
    testing::ShellHeadless ui(ImVec2(1400, 600));
    DiagState state;
    std::string text;
    ui.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 600));
      ImGui::Begin("sizing-test", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      draw_sizing_now(frame, Language::en, state, pods, {}, true);
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return text;
  };
  const std::string wide = drawn(1400);
  EXPECT_NE(wide.find("x2k4q QoS BestEffort"), std::string::npos) << wide;
  const std::string narrow = drawn(360);
  // The class must follow the line break in one piece; a break inside "QoS BestEffort" would make
  // the search fail.
  EXPECT_NE(narrow.find("x2k4q\nQoS BestEffort"), std::string::npos) << narrow;
}

}  // namespace
}  // namespace tarvelin::app
