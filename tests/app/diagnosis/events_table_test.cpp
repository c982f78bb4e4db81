#include "app/diagnosis/events_table.hpp"

#include <gtest/gtest.h>

#include "app/diagnosis/diag_state.hpp"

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

}  // namespace
}  // namespace tarvelin::app
