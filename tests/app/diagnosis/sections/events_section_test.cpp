// The diagnosis events log in real headless frames: its filter field keeps
// all that is typed into it.

#include "app/diagnosis/sections/events_section.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// The answer is built by hand and given straight to the section, so the state needs no loader. The
// test then finds the filter field by hovering, clicks it, types, and reads the stored view state
// back.
TEST(DiagEventsFilter, KeepsAllThatIsTyped) {
  testing::ShellHeadless ui{ImVec2(1000, 700)};
  DiagState state = new_diagnosis_state(nullptr);
  DiagSelection selection;
  auto answer = std::make_shared<core::DiagAnswer>();
  core::DiagnosisEvent event;
  event.context = "ctx";
  event.namespace_name = "shop";
  event.object = "Pod/web-1";
  event.reason = "BackOff";
  event.message = "Back-off restarting failed container";
  answer->report.events.push_back(event);
  const auto body = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1000, 700});
    ImGui::Begin("events", nullptr, ImGuiWindowFlags_NoDecoration);
    const DiagViewModel model{answer};
    const SectionInputs inputs{DiagView::Events, Language::en, state, selection, model,
                               answer->report,   true,         {}};
    events_section(frame, inputs);
    ImGui::End();
  };
  ui.frame(body);
  ImGuiID box = 0;
  // GetID hashes against the current window's ID stack, so the lookup has to run between Begin and
  // End of the same "events" window. For a label with "###", only the part from there on counts.
  ui.frame([&](platform::ui::Frame&) {
    ImGui::Begin("events");
    box = ImGui::GetID("###diag-events-filter-text");
    ImGui::End();
  });
  std::optional<ImVec2> at;
  // Sweeps the top left of the window until the field is the hovered item; testing !at in both
  // loops stops at the first hit. A hit at x = 20 gives a click at x = 30, away from the field's
  // left edge.
  for (float y = 4; y < 120 && !at; y += 4) {
    for (float x = 4; x < 400 && !at; x += 8) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      ui.frame(body);
      if (GImGui->HoveredId == box) at = ImVec2(x + 10, y);
    }
  }
  ASSERT_TRUE(at);
  ui.click(body, *at);
  // Typed characters reach the field only while it has the keyboard focus.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // Well past any fixed buffer, ending in a two-byte letter.
  const std::string typed = std::string(700, 'a') + "\u00e9";
  // This only queues the input, 702 bytes for 701 characters; the frames that follow deliver it.
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  ui.frame(body);
  ui.frame(body);
  const auto* view = ui.memory.get<EventsViewState>(events_view_state_id);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->filter_text, typed);
}

// A section takes its preset on the first frame it draws and never again,
// each section apart; an empty value is taken (as nothing) all the same.
TEST(DiagPresetOnce, EachSectionTakesItsPresetOnTheFirstFrameOnly) {
  // One shell serves both frames, because what was already taken has to outlast the first.
  testing::ShellHeadless ui{ImVec2(400, 300)};
  const std::optional<std::string> value = "web";
  std::vector<std::optional<std::string>> got;
  ui.frame([&](platform::ui::Frame& frame) {
    got.push_back(preset_once(frame, value, "TARVELIN_DIAG_SELECT", "events"));
    got.push_back(preset_once(frame, value, "TARVELIN_DIAG_SELECT", "events"));
    got.push_back(preset_once(frame, value, "TARVELIN_DIAG_SELECT", "timeline"));
    got.push_back(preset_once(frame, std::string(), "TARVELIN_DIAG_ZOOM", "state"));
  });
  ui.frame([&](platform::ui::Frame& frame) {
    got.push_back(preset_once(frame, value, "TARVELIN_DIAG_SELECT", "timeline"));
    got.push_back(preset_once(frame, "0.5", "TARVELIN_DIAG_ZOOM", "state"));
    got.push_back(preset_once(frame, "0.5", "TARVELIN_DIAG_ZOOM", "sizing"));
  });
  // In call order, the first frame gives "web", nothing, "web", nothing. In the second, "timeline"
  // and "state" are already used up, the latter by its empty value, so only "sizing" still gets
  // "0.5".
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"web", std::nullopt, "web", std::nullopt,
                                                          std::nullopt, std::nullopt, "0.5"}));
}

}  // namespace
}  // namespace tarvelin::app
