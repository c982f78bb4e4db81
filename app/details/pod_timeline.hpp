#pragma once

// A pod's start-up and restart history in the details window: the moments
// of the pod's own status merged with the ones kept on this machine, one
// grid row per moment with its time, time since the first moment, a toned
// label and the cluster's reason and message.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/model/model.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/pod_moments.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Every own moment, then each stored one whose (time, kind, container) is
// new; ordered stably by time text, then kind code.
std::vector<core::PodMoment> merge_timeline_entries(std::span<const core::PodMoment> own,
                                                    std::span<const core::PodMoment> stored);

struct MomentLabel {
  std::string text;
  ObjectHealth health = ObjectHealth::Neutral;
  friend bool operator==(const MomentLabel&, const MomentLabel&) = default;
};
MomentLabel pod_moment_label(Language language, const core::PodMoment& moment);

// The texts of one grid row.
struct TimelineRow {
  std::string time;     // the full time, or the time of day on the same date as the row above
  std::string elapsed;  // "+45s" after the first moment; empty when it does not read
  MomentLabel label;
  std::string detail;  // "reason: message", one of them, or empty
  friend bool operator==(const TimelineRow&, const TimelineRow&) = default;
};
std::vector<TimelineRow> timeline_rows(Language language, std::span<const core::PodMoment> moments);

// 0 bad, 1 warn, 2 neutral, 3 good: the status ranks rank_tone reads.
enum class MomentTone : std::uint8_t { Bad = 0, Warn = 1, Neutral = 2, Good = 3 };

// A 10 x 10 box with the tone's dot, then the moment's text at 13 points.
void pod_moment_row(platform::ui::Frame& frame, std::string_view text, MomentTone tone);

// Draws nothing for an empty list.
void details_pod_timeline_section(platform::ui::Frame& frame, Language language,
                                  std::span<const core::PodMoment> moments);

}  // namespace tarvelin::app
