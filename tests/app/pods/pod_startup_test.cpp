// The start-up stages built from a pod's events, their duration texts, and
// the read against the fake API server.

#include "app/pods/pod_startup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "app/pods/pod_startup_view.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// "10:00:05" on one fixed day, in UTC.
std::string at(const std::string& time) { return "2025-03-01T" + time + "Z"; }
// Dereferences the parsed time unchecked, so the text must be a valid time; fractions such as
// "10:00:01.500" work too.
EpochMs ms(const std::string& time) { return *epoch_ms(at(time)); }

// Without a first time, first_seen is left unset. The stages are measured by the last time; the
// first one matters for telling a restart from a first start.
core::EventRecord event(std::string reason, const std::string& last,
                        std::optional<std::string> first = std::nullopt,
                        std::string message = "m") {
  core::EventRecord e;
  e.reason = std::move(reason);
  e.last_seen = at(last);
  if (first) e.first_seen = at(*first);
  e.message = std::move(message);
  return e;
}

// The phase defaults to Pending, which lets an unfinished start-up end in a waiting stage; a test
// that wants none passes "Running".
PodStartupData data(std::optional<std::string> created, std::vector<core::EventRecord> events,
                    std::optional<std::string> phase = "Pending") {
  PodStartupData d;
  if (created) d.pod.created = at(*created);
  d.pod.phase = std::move(phase);
  d.events = std::move(events);
  return d;
}

struct Expected {
  std::optional<std::string> label;
  std::string meaning;
  EpochMs duration;
  StageStatus status = StageStatus::Done;
};

// The size check must come first and must be fatal, because the loop indexes both lists. It only
// leaves this helper, though, and the calling test goes on.
void expect_stages(const StartupTimeline& t, const std::vector<Expected>& expected) {
  ASSERT_EQ(t.stages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.stages[i].label, expected[i].label) << i;
    EXPECT_EQ(t.stages[i].meaning, expected[i].meaning) << i;
    EXPECT_EQ(t.stages[i].duration, expected[i].duration) << i;
    EXPECT_EQ(t.stages[i].status, expected[i].status) << i;
  }
}

TEST(StartupTimeline, ClosedStagesOfAQuickAndASlowStart) {
  // Each stage runs from the end of the one before to its own event, and the first starts at the
  // pod's creation, so events one second apart give four stages of 1000 ms.
  auto quick = build_startup_timeline(
      data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulled", "10:00:02"),
                        event("Created", "10:00:03"), event("Started", "10:00:04")}),
      ms("10:30:00"));
  ASSERT_TRUE(quick);
  // Pulled without a Pulling event before it means that the image was already on the node, hence
  // the different meaning key.
  expect_stages(*quick, {{"Scheduled", "startupMeaningScheduled", 1000},
                         {"Pulled", "startupMeaningImagePresent", 1000},
                         {"Created", "startupMeaningCreated", 1000},
                         {"Started", "startupMeaningStarted", 1000}});
  EXPECT_TRUE(quick->done);
  EXPECT_EQ(quick->total, 4000);
  EXPECT_EQ(quick->slowest, 0u);  // ties go to the first

  auto slow = build_startup_timeline(
      data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulling", "10:00:02"),
                        event("Pulled", "10:00:30"), event("Created", "10:00:31"),
                        event("Started", "10:00:32")}),
      ms("10:30:00"));
  ASSERT_TRUE(slow);
  // Pulling and Pulled merge into one stage, named after the event that closed it but explained as
  // a pull.
  EXPECT_EQ(slow->stages[1].label, "Pulled");
  EXPECT_EQ(slow->stages[1].meaning, "startupMeaningPulling");
  // The pull starts at its own event, not at the end of Scheduled one second earlier. It lasts
  // from second 2 to second 30, so 28,000 ms. The stages therefore add up to 31,000 ms, while the
  // total, taken from creation to Started, is 32,000 ms.
  EXPECT_EQ(slow->stages[1].start, ms("10:00:02"));
  EXPECT_EQ(slow->stages[1].duration, 28000);
  EXPECT_EQ(slow->slowest, 1u);
  EXPECT_EQ(slow->total, 32000);

  // An older Created event gives a zero stage and moves the cursor back.
  auto back = build_startup_timeline(
      data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulled", "10:00:05"),
                        event("Created", "10:00:03"), event("Started", "10:00:06")}),
      ms("10:30:00"));
  // Created at second 3 lies before Pulled at second 5, so its length is held at 0 instead of
  // going negative. Started at second 6 is then measured from second 3, which gives 3000 ms.
  EXPECT_EQ(back->stages[2].duration, 0);
  EXPECT_EQ(back->stages[3].duration, 3000);

  // An init container and a container: Created ends at the later event.
  auto init =
      build_startup_timeline(data("10:00:00",
                                  {event("Scheduled", "10:00:01"), event("Created", "10:00:02"),
                                   event("Created", "10:00:09")},
                                  "Running"),
                             ms("10:30:00"));
  EXPECT_EQ(init->stages.back().end, ms("10:00:09"));
  EXPECT_FALSE(init->done);  // Running without Started: no waiting stage
  EXPECT_EQ(init->stages.size(), 2u);
}

TEST(StartupTimeline, OpenStagesFailuresAndNoTimeline) {
  const EpochMs now = ms("10:01:00");
  auto pulling = build_startup_timeline(
      data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulling", "10:00:02"),
                        event("Created", "10:00:40"), event("Started", "10:00:41")}),
      now);
  // Pulling without Pulled stays open until now: from 10:00:02 to 10:01:00 is 58,000 ms. Nothing
  // is built after an open stage, so the Created and Started events add no stages and the timeline
  // is not done.
  expect_stages(*pulling, {{"Scheduled", "startupMeaningScheduled", 1000},
                           {"Pulling", "startupMeaningPulling", 58000, StageStatus::Open}});
  EXPECT_FALSE(pulling->done);
  EXPECT_EQ(pulling->total, 60000);

  // A BackOff 500 ms before the open stage's start marks it failed; 1,500 ms does not.
  for (const auto& [backoff, status] : {std::pair{"10:00:01.500", StageStatus::Failed},
                                        std::pair{"10:00:00.500", StageStatus::Open}}) {
    auto t = build_startup_timeline(
        data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulling", "10:00:02"),
                          event("BackOff", backoff, std::nullopt, "Back-off pulling image")}),
        now);
    EXPECT_EQ(t->stages[1].status, status) << backoff;
  }

  // The failed scheduling counts from creation to now, 60,000 ms, and not just to the event's last
  // time at second 30. The event's message travels along as the reason to show.
  auto unschedulable = build_startup_timeline(
      data("10:00:00",
           {event("FailedScheduling", "10:00:30", "10:00:00", "0/3 nodes are available")}),
      now);
  expect_stages(*unschedulable,
                {{"FailedScheduling", "startupMeaningScheduling", 60000, StageStatus::Failed}});
  EXPECT_EQ(unschedulable->stages[0].failure_message, "0/3 nodes are available");

  // All known stages are closed but the pod has not started, so a last stage without a label
  // stands for the wait.
  auto waiting = build_startup_timeline(
      data("10:00:00", {event("Scheduled", "10:00:01"), event("Pulled", "10:00:02")}), now);
  EXPECT_EQ(waiting->stages.back().label, std::nullopt);
  EXPECT_EQ(waiting->stages.back().meaning, "startupMeaningWaiting");

  // No timeline comes out of an empty event list, of events that are no start-up step, or of a pod
  // without a creation time, even if its events alone would span a start.
  EXPECT_FALSE(build_startup_timeline(data("10:00:00", {}), now));
  EXPECT_FALSE(build_startup_timeline(data("10:00:00", {event("Killing", "10:00:02")}), now));
  EXPECT_FALSE(build_startup_timeline(
      data(std::nullopt, {event("Pulled", "10:00:02"), event("Started", "10:00:04")}), now));
}

TEST(StartupTimeline, EventsMoreThanAnHourAfterCreationDescribeARestart) {
  const auto restart = [](const std::string& created) {
    // The first times decide whether this is a restart: 11:00:00 lies three hours after creation
    // at 08:00:00. The last times then give the stages, from 12:59:00 to 13:00:03, which is 63
    // seconds.
    return build_startup_timeline(data(created, {event("Pulled", "12:59:00", "11:00:00"),
                                                 event("Created", "13:00:02", "11:00:01"),
                                                 event("Started", "13:00:03", "11:00:02")}),
                                  ms("13:10:00"));
  };
  auto t = restart("08:00:00");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->restart);
  EXPECT_EQ(t->start, ms("12:59:00"));
  EXPECT_EQ(t->total, 63000);  // the latest Pulled, Created and Started only
  // Exactly one hour before the first event is still the pod's own start.
  EXPECT_FALSE(restart("10:00:00")->restart);
}

TEST(StartupDurations, Texts) {
  // The unit is chosen before rounding, so 59,999 ms still counts as seconds and reads "60s". From
  // one hour on the seconds are dropped, and hours are not turned into days: 90,061,000 ms is 25 h
  // 1 min 1 s. Negative lengths read like very short ones.
  const std::pair<EpochMs, const char*> cases[] = {
      {999, "<1s"},    {1000, "1.0s"},       {9950, "9.9s"},         {10000, "10s"},
      {59999, "60s"},  {60000, "1min"},      {61400, "1min 1s"},     {200000, "3min 20s"},
      {3600000, "1h"}, {3660000, "1h 1min"}, {90061000, "25h 1min"}, {-5, "<1s"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_startup_duration(value, Language::en), text) << value;
  }
}

class StartupRead : public test::AccessTest {
 protected:
  // Serves a pod created at 10:00:00 whose last event, Started, comes nine seconds later. The
  // events belong to it through involvedObject and carry only a last time.
  StartupRead() {
    write_kubeconfig({test::context_on("prod", fake)}, "prod");
    fake.add_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata",
          {{"name", "web"}, {"namespace", "shop"}, {"creationTimestamp", at("10:00:00")}}},
         {"spec", {{"containers", {{{"name", "app"}}}}}},
         {"status", {{"phase", "Running"}}}});
    for (const auto& [reason, time] :
         {std::pair{"Scheduled", "10:00:01"}, std::pair{"Started", "10:00:09"}}) {
      fake.add_object(
          {{"apiVersion", "v1"},
           {"kind", "Event"},
           {"metadata", {{"name", std::string("web.") + reason}, {"namespace", "shop"}}},
           {"involvedObject", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "shop"}}},
           {"reason", reason},
           {"type", "Normal"},
           {"message", "ok"},
           {"lastTimestamp", at(time)}});
    }
  }

  // Returns true as soon as the state is no longer loading, whether the read worked, failed or
  // ended unanswered, so callers must still look at the result. False means ten seconds went by.
  bool poll_until_settled(PodStartupState& state) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      collect_pod_startup(state);
      if (!std::holds_alternative<PodStartupState::Loading>(state.result)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  test::FakeKube fake;
};

TEST_F(StartupRead, ReadsThePodAndItsEventsOrTheFirstFailure) {
  PodStartupState state;
  spawn_pod_startup_fetch(state, "prod", "shop", "web");
  // The state is loading as soon as the spawn returns, before anything has been collected.
  EXPECT_TRUE(std::holds_alternative<PodStartupState::Loading>(state.result));
  ASSERT_TRUE(poll_until_settled(state));
  const auto* loaded = std::get_if<Result<PodStartupData>>(&state.result);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->pod.phase, "Running");
  EXPECT_EQ((*loaded)->events.size(), 2u);
  auto timeline = build_startup_timeline(**loaded, ms("11:00:00"));
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->done);
  EXPECT_EQ(timeline->total, 9000);

  // A second request replaces the first; a missing pod fails with the API's text.
  spawn_pod_startup_fetch(state, "prod", "shop", "web");
  // The second call takes over the state while the first read may still be running; the answer for
  // "web" must not show up under the target "gone".
  spawn_pod_startup_fetch(state, "prod", "shop", "gone");
  ASSERT_TRUE(poll_until_settled(state));
  const auto* failed = std::get_if<Result<PodStartupData>>(&state.result);
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_NE(failed->error().find("\"gone\" not found"), std::string::npos) << failed->error();
  EXPECT_EQ(state.target->pod, "gone");
}

// A read that failed, or ended without answering at all, says so and offers
// Retry; a spinner would wait for an answer that never comes.
TEST_F(StartupRead, AReadWithoutAnAnswerShowsWhyAndRetries) {
  struct Case {
    const char* name;
    const char* pod;
    bool ends_unanswered;
    std::string shown;
  };
  const Case cases[] = {
      {"refused", "gone", false, "\"gone\" not found"},
      {"ended unanswered", "web", true,
       "The read of the pod and its events stopped without an answer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PodStartupState state;
    if (c.ends_unanswered) {
      // The sender is left in the local channel and dies at the end of this block, so the receiver
      // finds a closed channel without an answer. The target is set by hand, as no spawn has run
      // and Retry needs to know which pod to read.
      auto channel = platform::async::make_channel<Result<PodStartupData>>();
      state.target = PodStartupTarget{"prod", "shop", c.pod};
      state.result = PodStartupState::Loading{std::move(channel.receiver)};
    } else {
      spawn_pod_startup_fetch(state, "prod", "shop", c.pod);
    }
    ASSERT_TRUE(poll_until_settled(state));

    testing::ShellHeadless ui;
    std::string text;
    ImVec2 retry;
    // Draws the tab in a fixed window and records its visible text and the place of the Retry
    // button for the checks after the frame.
    const auto draw = [&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 500));
      ImGui::Begin("startup-test", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      pod_startup_tab(frame, Language::en, state);
      // Copied before LogFinish, which clears the buffer.
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      // Read before the window ends, while the last item is still the one the tab drew, the Retry
      // button. Four pixels in from the corner lands inside it.
      retry =
          ImVec2(ImGui::GetItemRectMin().x + 4, ImGui::GetItemRectMin().y + 4);  // the last item
      ImGui::End();
    };
    // This first frame fills text and retry; the click below needs the position.
    ui.frame(draw);
    EXPECT_NE(text.find("Error"), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_NE(text.find("Retry"), std::string::npos) << text;
    EXPECT_EQ(text.find("Reading startup events"), std::string::npos) << text;

    ui.click(draw, retry);
    ASSERT_TRUE(std::holds_alternative<PodStartupState::Loading>(state.result));
    ASSERT_TRUE(poll_until_settled(state));
    const auto* answer = std::get_if<Result<PodStartupData>>(&state.result);
    ASSERT_NE(answer, nullptr);
    // Retry runs a real read in both cases. "web" exists, so the read that had ended unanswered
    // now succeeds, while "gone" fails again.
    EXPECT_EQ(answer->has_value(), c.ends_unanswered);
  }
}

}  // namespace
}  // namespace tarvelin::app
