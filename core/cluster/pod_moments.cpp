/*
 * Turns a pod's status and its two given times into one sorted list of dated moments, and writes a
 * moment as JSON. Conditions and container states append to the same vector in the order the
 * status lists them, and one sort at the end makes the timeline. That sort compares times as text,
 * which is why status times go through time_at() first. A part that is missing or malformed is
 * skipped by itself, so the rest of the status still counts.
 */
#include "core/cluster/pod_moments.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <tuple>

#include "platform/json/json_writer.hpp"
#include "platform/json/lenient.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

namespace pj = platform::json;
using nlohmann::json;

// Indexed by the enumerator's value, so the names must follow the order of PodMomentKind. A new
// kind needs its name at the same place and a higher pod_moment_kind_count.
constexpr std::array<std::string_view, pod_moment_kind_count> kind_names = {
    "Created",     "Unschedulable", "Scheduled", "ContainerStarted", "ContainerExited",
    "Initialized", "Ready",         "NotReady",  "Deleting",
};

std::optional<std::string> opt_text(const json& value, std::string_view key) {
  if (auto text = pj::opt_str_at(value, key)) return std::string(*text);
  return std::nullopt;
}

// Status times are written back in the one UTC form so that comparing texts
// compares times; other offsets or upper-case variants would sort wrongly.
std::optional<std::string> time_at(const json& value, std::string_view key) {
  const auto text = pj::opt_str_at(value, key);
  if (!text) return std::nullopt;
  return platform::text::rfc3339_z_text(*text);
}

void add_condition_moments(std::vector<PodMoment>& moments, const json& status) {
  // Kubernetes reports Initialized as True for pods without init containers too; this keeps that
  // moment out of their timelines.
  const bool has_init_containers = !pj::arr_at(status, "initContainerStatuses").empty();
  for (const json& condition : pj::arr_at(status, "conditions")) {
    const auto type = pj::opt_str_at(condition, "type");
    const auto value = pj::opt_str_at(condition, "status");
    if (!type || !value) continue;
    // Stays empty for a type not handled below or a value such as "Unknown", and the condition is
    // then passed over.
    std::optional<PodMomentKind> kind;
    if (*type == "PodScheduled") {
      if (*value == "True") kind = PodMomentKind::Scheduled;
      if (*value == "False") kind = PodMomentKind::Unschedulable;
    } else if (*type == "Ready") {
      if (*value == "True") kind = PodMomentKind::Ready;
      if (*value == "False") kind = PodMomentKind::NotReady;
    } else if (*type == "Initialized" && has_init_containers && *value == "True") {
      kind = PodMomentKind::Initialized;
    }
    if (!kind) continue;
    auto at = time_at(condition, "lastTransitionTime");
    if (!at) continue;
    PodMoment moment;
    moment.at = std::move(*at);
    moment.kind = *kind;
    moment.reason = opt_text(condition, "reason");
    moment.message = opt_text(condition, "message");
    moments.push_back(std::move(moment));
  }
}

// A running state gives a start, a terminated one a start and an exit, and a waiting one nothing.
void add_state_moments(std::vector<PodMoment>& moments, const json& state,
                       const std::optional<std::string>& container, bool init, bool previous) {
  const json* running = pj::member_at(state, "running");
  const json* terminated = pj::member_at(state, "terminated");
  if (running != nullptr && !running->is_object()) running = nullptr;
  if (terminated != nullptr && !terminated->is_object()) terminated = nullptr;

  // A terminated state carries its own startedAt, so a run that has ended still shows when it
  // began.
  const json* started_in = running != nullptr ? running : terminated;
  if (started_in != nullptr) {
    if (auto at = time_at(*started_in, "startedAt")) {
      PodMoment moment;
      moment.at = std::move(*at);
      moment.kind = PodMomentKind::ContainerStarted;
      moment.container = container;
      moment.init = init;
      moment.previous = previous;
      moments.push_back(std::move(moment));
    }
  }
  if (terminated != nullptr) {
    // The exit does not depend on the start: when startedAt does not read but finishedAt does, the
    // exit is still added.
    if (auto at = time_at(*terminated, "finishedAt")) {
      PodMoment moment;
      moment.at = std::move(*at);
      moment.kind = PodMomentKind::ContainerExited;
      moment.container = container;
      moment.init = init;
      moment.previous = previous;
      moment.exit_code = pj::opt_int_at(*terminated, "exitCode");
      moment.reason = opt_text(*terminated, "reason");
      moment.message = opt_text(*terminated, "message");
      moments.push_back(std::move(moment));
    }
  }
}

void add_container_moments(std::vector<PodMoment>& moments, const json& statuses, bool init) {
  for (const json& status : statuses) {
    const auto container = opt_text(status, "name");
    // A container that ran from 10:00 to 10:05 and runs again since 10:06 gives three moments: a
    // start and an exit marked previous, then a current start.
    add_state_moments(moments, pj::obj_at(status, "lastState"), container, init, true);
    add_state_moments(moments, pj::obj_at(status, "state"), container, init, false);
  }
}

}  // namespace

// `kind` must be a declared enumerator, as its value is used directly as the index.
std::string_view pod_moment_kind_name(PodMomentKind kind) {
  return kind_names[static_cast<std::size_t>(kind)];
}

void append_pod_moment_json(std::string& out, const PodMoment& moment) {
  pj::JsonWriter writer(out);
  write_pod_moment(writer, moment);
}

void write_pod_moment(pj::JsonWriter& writer, const PodMoment& moment) {
  writer.begin_object();
  writer.member("at", moment.at);
  writer.member("kind", pod_moment_kind_name(moment.kind));
  writer.member("container", moment.container);
  writer.member("init", moment.init);
  writer.member("previous", moment.previous);
  writer.member("exit_code", moment.exit_code);
  writer.member("reason", moment.reason);
  writer.member("message", moment.message);
  writer.end_object();
}

std::vector<PodMoment> pod_moments_from_status(std::optional<std::string_view> created,
                                               std::optional<std::string_view> deleting,
                                               const json& status) {
  std::vector<PodMoment> moments;
  // Room for a usual pod's moments at once: each growth moves every moment.
  moments.reserve(8);
  // The given times are stored as they come, unlike those in the status, so the caller must pass
  // them in the same UTC form for the sort to hold.
  const auto add_time_moment = [&moments](std::string_view at, PodMomentKind kind) {
    PodMoment moment;
    moment.at = std::string(at);
    moment.kind = kind;
    moments.push_back(std::move(moment));
  };
  if (created) add_time_moment(*created, PodMomentKind::Created);
  if (deleting) add_time_moment(*deleting, PodMomentKind::Deleting);
  if (status.is_object()) {
    add_condition_moments(moments, status);
    add_container_moments(moments, pj::arr_at(status, "initContainerStatuses"), true);
    add_container_moments(moments, pj::arr_at(status, "containerStatuses"), false);
  }
  // `previous` is negated because false sorts before true, which puts last-state moments first.
  // Scheduled and Ready in the same second come out in that order by kind. Moments equal in all
  // three keep the order they were added in, init containers before app containers.
  std::stable_sort(moments.begin(), moments.end(), [](const PodMoment& a, const PodMoment& b) {
    return std::forward_as_tuple(a.at, a.kind, !a.previous) <
           std::forward_as_tuple(b.at, b.kind, !b.previous);
  });
  return moments;
}

}  // namespace tarvelin::core
