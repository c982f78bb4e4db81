#pragma once

// Dated moments in the life of a pod (created, scheduled, containers started
// and exited, ready, deleting), derived from the pod's status.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform::json {
class JsonWriter;
}

namespace tarvelin::core {

// Declared in the order that breaks ties between moments with equal times.
enum class PodMomentKind {
  Created,
  Unschedulable,
  Scheduled,
  ContainerStarted,
  ContainerExited,
  Initialized,
  Ready,
  NotReady,
  Deleting,
};

inline constexpr int pod_moment_kind_count = 9;

struct PodMoment {
  std::string at;  // UTC time text ending in Z
  PodMomentKind kind = PodMomentKind::Created;
  std::optional<std::string> container;
  bool init = false;
  bool previous = false;  // read from the container's last state
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> reason;
  std::optional<std::string> message;

  friend bool operator==(const PodMoment&, const PodMoment&) = default;
};

// "Created", "Unschedulable", ... exactly as the enumerators are spelled.
std::string_view pod_moment_kind_name(PodMomentKind kind);

// Appends the moment as one compact JSON object with the keys in declared
// order; absent values are written as null.
void append_pod_moment_json(std::string& out, const PodMoment& moment);
// The same object as the next value of a writer that is already open.
void write_pod_moment(platform::json::JsonWriter& writer, const PodMoment& moment);

// The moments of one pod: Created and Deleting at the given times, the
// PodScheduled, Initialized (only with init containers) and Ready conditions
// at their transition times, and the start and exit of every container's
// current and last state. Sorted stably by time text, then kind, then
// last-state moments first. Times in the status are normalised to the UTC
// form so that the text order is the time order; a time that does not read
// gives no moment. Never fails: a malformed status only gives fewer moments.
std::vector<PodMoment> pod_moments_from_status(std::optional<std::string_view> created,
                                               std::optional<std::string_view> deleting,
                                               const nlohmann::json& status);

}  // namespace tarvelin::core
