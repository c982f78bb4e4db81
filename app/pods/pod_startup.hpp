#pragma once

// Where a pod's start-up time went: one read of the pod and its events, and
// the stages (waiting for a node, the image, creating, starting) rebuilt
// from that answer every frame so that an open stage keeps counting.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/pods/startup_step.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/workloads/pod_containers.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/waker.hpp"
#include "platform/result.hpp"

namespace tarvelin::app {

struct PodStartupData {
  core::PodContainers pod;
  std::vector<core::EventRecord> events;
};

// `result` holds the read's answer once it came: the data or the failure text.
struct PodStartupState : PodStartupRead<Result<PodStartupData>> {
  std::shared_ptr<platform::async::Waker> repaint;
};
using PodStartupTarget = PodStartupState::Target;

// Milliseconds since the Unix epoch.
using EpochMs = std::int64_t;

enum class StageStatus : std::uint8_t { Done, Open, Failed };

struct StartupStage {
  std::optional<std::string> label;
  std::string meaning;  // a translation key
  EpochMs start = 0;
  std::optional<EpochMs> end;
  EpochMs duration = 0;
  StageStatus status = StageStatus::Done;
  std::optional<std::string> failure_reason;
  std::optional<std::string> failure_message;
};

struct StartupTimeline {
  std::vector<StartupStage> stages;
  EpochMs start = 0;
  EpochMs total = 0;
  std::size_t slowest = 0;
  bool done = false;
  bool restart = false;
};

std::optional<EpochMs> event_first_time(const core::EventRecord& event);
std::optional<EpochMs> event_time(const core::EventRecord& event);
std::optional<EpochMs> epoch_ms(std::string_view rfc3339);

// The latest Failed, BackOff or FailedScheduling event; with a bound only
// those whose time is not earlier than it.
const core::EventRecord* latest_failure_event(std::span<const core::EventRecord> events,
                                              std::optional<EpochMs> bound);

std::optional<StartupTimeline> build_startup_timeline(const PodStartupData& data, EpochMs now);

// Reads on the pod tools runtime; an earlier read still out is forgotten.
void spawn_pod_startup_fetch(PodStartupState& state, std::string context,
                             std::string namespace_name, std::string pod);
// The frame's step, before the tabs are drawn: a waiting request starts in
// `context`, and the answer is taken when it came. Never waits.
void pod_startup_frame(PodStartupState& state, platform::ui::Frame& frame,
                       std::optional<std::string_view> context);

}  // namespace tarvelin::app
