#include "app/diagnosis/shared/events_table.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "app/diagnosis/sections/events_section.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

DiagnosisEvent event(std::string object, std::string first_seen) {
  DiagnosisEvent e;
  e.context = "kind-dev";
  e.namespace_name = "shop";
  e.object = std::move(object);
  e.reason = "BackOff";
  e.type = "Warning";
  e.first_seen = std::move(first_seen);
  return e;
}

TEST(EventsTableClicks, ToggleMoveAndOpen) {
  const DiagnosisEvent a = event("Pod/a", "2026-03-01T10:00:00Z");
  const DiagnosisEvent b = event("Pod/b", "2026-03-01T10:00:00Z");
  const DiagnosisEvent no_object = event("web", "2026-03-01T10:00:00Z");
  EventsViewState view;
  DiagState state;
  apply_event_clicks({&a, nullptr}, view, state);
  EXPECT_EQ(view.selected, selection_key_of(a));
  apply_event_clicks({&b, nullptr}, view, state);  // another row moves it
  EXPECT_EQ(view.selected, selection_key_of(b));
  apply_event_clicks({&b, nullptr}, view, state);  // the selected row clears it
  EXPECT_FALSE(view.selected);
  EXPECT_TRUE(state.row_actions.empty());

  // A double click selects (even after its first click cleared) and opens once.
  apply_event_clicks({nullptr, &a}, view, state);
  EXPECT_EQ(view.selected, selection_key_of(a));
  ASSERT_EQ(state.row_actions.size(), 1u);
  EXPECT_EQ(state.row_actions[0], clone_object_ref({"kind-dev", "Pod", "a", "shop"}));
  // Without an object reference a double click does nothing.
  view.selected.reset();
  apply_event_clicks({nullptr, &no_object}, view, state);
  EXPECT_FALSE(view.selected);
  EXPECT_EQ(state.row_actions.size(), 1u);
}

// What a window of that width shows as text, one line per row on screen.
std::string drawn_lines(float width, const std::function<void(platform::ui::Frame&)>& body) {
  testing::ShellHeadless ui(ImVec2(1200, 600));
  std::string text;
  ui.frame([&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400));
    ImGui::Begin("events-test", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToBuffer();
    body(frame);
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
  });
  return text;
}

// The cell's three items stay whole: side by side while they fit, the next
// one on a further line when the row is too narrow.
TEST(EventOccurrenceCell, TheRowWrapsBetweenWholeItems) {
  DiagnosisEvent e = event("Deployment/checkout-api-gateway-eu-west", "2026-12-01T11:00:00Z");
  e.count = 3;
  e.last_seen = "2026-12-01T11:55:00Z";
  const std::int64_t now = 1796126400000;  // 2026-12-01T12:00:00Z
  const struct {
    float width;
    std::string lines;
  } cases[] = {
      {1000, "Deployment/checkout-api-gateway-eu-west shop 3 occurrences, 5min ago"},
      {300, "Deployment/checkout-api-gateway-eu-west\nshop 3 occurrences, 5min ago"},
      {120, "Deployment/checkout-api-gateway-eu-west\nshop\n3 occurrences, 5min ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drawn_lines(c.width,
                          [&](platform::ui::Frame& frame) {
                            diag_occurrence_cell(frame, Language::en, e, now);
                          }),
              c.lines)
        << c.width;
  }
}

}  // namespace
}  // namespace tarvelin::app
