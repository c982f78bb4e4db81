/*
 * Turns raw figures, times and stored records into the texts the diagnosis views show, and decides
 * which records match a filter, a lane or a window. Clock texts go through one local-time helper
 * that yields an empty string when the time cannot be represented. The object-label rules build on
 * each other: a label is split into kind and name, then the names are tested for ownership. Most
 * functions depend on their arguments alone; the presets keep a mark in the frame's memory, and
 * the check boxes edit the caller's set.
 */
#include "app/diagnosis/shared/diag_format.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

constexpr std::array<std::string_view, 6> byte_units = {"B", "Ki", "Mi", "Gi", "Ti", "Pi"};

// Any value of places other than 0 gives one decimal.
std::string decimals(double value, int places) {
  return places == 0 ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value);
}

// Split at floor seconds so that -1 ms is the last millisecond of 1969.
std::optional<std::tm> local_tm(std::int64_t time_ms) {
  std::int64_t seconds = time_ms / 1000;
  // Integer division truncates toward zero, so -1 / 1000 is 0 and the negative remainder moves it
  // down to second -1. For -1000 the remainder is 0 and the result stays -1.
  if (time_ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::nullopt;
  return out;
}

std::string strftime_text(const std::tm& tm, const char* pattern) {
  std::array<char, 64> buffer{};
  // strftime returns 0 when the text does not fit the buffer, which ends as an empty string; a
  // longer pattern may need a larger buffer.
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), pattern, &tm);
  return std::string(buffer.data(), n);
}

std::string local_text(std::int64_t time_ms, const char* pattern) {
  const auto tm = local_tm(time_ms);
  return tm ? strftime_text(*tm, pattern) : std::string();
}

std::string_view trim(std::string_view text) { return platform::text::trim_white_space(text); }

std::optional<std::uint32_t> read_u32(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed first. "+3" reads as 3, while "+"
  // and "++3" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what can still fail here is the range: 4294967296 gives
  // none.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lowered(std::string_view text) { return platform::text::unicode_lowercase(text); }

// The characters Kubernetes uses for random name suffixes: no vowels, and no 0, 1 or 3, which
// keeps most ordinary words from passing as generated.
constexpr std::string_view generated_alphabet = "bcdfghjklmnpqrstvwxz2456789";

bool generated_part(std::string_view part) {
  if (part.empty()) return false;
  const bool digits =
      std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Plain numbers are accepted separately because they may hold 0, 1 or 3, as in the StatefulSet
  // pod web-0 or the number a CronJob appends to its jobs.
  if (digits) return true;
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return generated_alphabet.find(c) != std::string_view::npos; });
}

}  // namespace

// [SECTION] Values

std::string format_bytes_pair(double used, double total) {
  std::size_t unit = 0;
  double scale = 1;
  double t = total;
  // A total of 8589934592 is divided three times, giving 8 in Gi with a scale of 1073741824; a
  // used value of 536870912 then reads "0.5 / 8.0 Gi". The loop stops at the last unit, so larger
  // totals stay in Pi with a growing number.
  while (t >= 1024.0 && unit + 1 < byte_units.size()) {
    t /= 1024.0;
    scale *= 1024.0;
    ++unit;
  }
  if (unit == 0) {
    return fmt::format("{:.0f} / {:.0f} {}", used, total, byte_units[0]);
  }
  const double u = used / scale;
  // Each figure chooses its own decimals: from 100 up it is shown whole, so a pair can read "50.0
  // / 200 Gi".
  return decimals(u, u >= 100.0 ? 0 : 1) + " / " + decimals(t, t >= 100.0 ? 0 : 1) + " " +
         std::string(byte_units[unit]);
}

std::string format_cpu_pair(double used, double total) {
  if (!(total >= 1000.0)) {
    return fmt::format("{} / {} m", std::llround(used), std::llround(total));
  }
  const double u = used / 1000.0;
  const double t = total / 1000.0;
  // The decimals are chosen per figure here too, with the limit at 10: 8000 of 16000 reads "8.0 /
  // 16 vCPU".
  return decimals(u, u >= 10.0 ? 0 : 1) + " / " + decimals(t, t >= 10.0 ? 0 : 1) + " vCPU";
}

std::string format_change_percent(double fraction) {
  // Rounding comes before the sign is chosen, so a change of 0.004 or -0.004 reads "0 %" and never
  // shows a signed zero.
  const double p = std::round(fraction * 100.0);
  if (p > 0) return fmt::format("+{:.0f} %", p);
  if (p < 0) return fmt::format("\u2212{:.0f} %", -p);
  return "0 %";
}

// [SECTION] Times

std::string format_time_label(std::int64_t time_ms, std::uint64_t span_ms) {
  // Each limit belongs to the side its comparison says: a span of exactly 3 h already shows the
  // date, and exactly one day drops the clock.
  if (span_ms <= 59'999) return local_text(time_ms, "%H:%M:%S");
  if (span_ms < 10'800'000) return local_text(time_ms, "%H:%M");
  if (span_ms < 86'400'000) return local_text(time_ms, "%d/%m %H:%M");
  return local_text(time_ms, "%d/%m");
}

std::string format_clock(std::int64_t time_ms) { return local_text(time_ms, "%H:%M"); }

std::string format_datetime_minutes(std::int64_t time_ms) {
  return local_text(time_ms, "%Y-%m-%d %H:%M");
}

std::string format_day_label(Language language, std::int64_t day, std::int64_t today) {
  if (day == today) return std::string(tr(language, "diagDayToday"));
  if (today - day == 1) return std::string(tr(language, "diagDayYesterday"));
  // The day number counts days since 1970, so this is midnight UTC of that day. It is read back
  // with gmtime_r because local time would show the previous date west of Greenwich. A day after
  // today also ends up here as a date.
  const auto t = static_cast<std::time_t>(day * 86'400);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  return strftime_text(tm, "%Y-%m-%d");
}

// This is the wall clock, so it can jump backwards when the system time is adjusted; do not
// measure durations with it.
std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// [SECTION] Labels

std::string_view state_band_label(Language language, std::string_view state) {
  if (state == "Ready") return tr(language, "diagBandsStateReady");
  if (state == "NotReady") return tr(language, "diagBandsStateNotReady");
  if (state == "Pending") return tr(language, "diagBandsStatePending");
  if (state == "Waiting") return tr(language, "diagBandsStateWaiting");
  if (state == "Succeeded") return tr(language, "diagBandsStateSucceeded");
  if (state == "Failed") return tr(language, "diagBandsStateFailed");
  return tr(language, "diagBandsStateUnknown");
}

// The match is exact and case-sensitive, and short forms such as "pvs" and "hpa" map to the same
// kind as the full plural. The returned view points at a literal and stays valid.
std::optional<std::string_view> kind_of_plural(std::string_view plural) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"pods", "Pod"},
      {"jobs", "Job"},
      {"nodes", "Node"},
      {"services", "Service"},
      {"cronjobs", "CronJob"},
      {"ingresses", "Ingress"},
      {"namespaces", "Namespace"},
      {"configmaps", "ConfigMap"},
      {"daemonsets", "DaemonSet"},
      {"deployments", "Deployment"},
      {"replicasets", "ReplicaSet"},
      {"statefulsets", "StatefulSet"},
      {"persistentvolumes", "PersistentVolume"},
      {"pvs", "PersistentVolume"},
      {"persistentvolumeclaims", "PersistentVolumeClaim"},
      {"pvcs", "PersistentVolumeClaim"},
      {"horizontalpodautoscalers", "HorizontalPodAutoscaler"},
      {"hpa", "HorizontalPodAutoscaler"},
  };
  for (const auto& [from, to] : table)
    if (from == plural) return to;
  return std::nullopt;
}

std::string timeline_summary(Language language, std::span<const core::StoredTimelineEntry> entries,
                             std::string_view window_text) {
  if (entries.empty()) {
    return tr_format(tr(language, "diagTimelineEmptySummary"),
                     {{"window", std::string(window_text)}});
  }
  std::int64_t rollouts = 0, restarts = 0, restart_occurrences = 0, warnings = 0,
               warning_occurrences = 0;
  for (const auto& entry : entries) {
    // A stored count below 1 still stands for one occurrence. Restart entries with counts 0 and 5
    // give 2 restarts and 6 occurrences.
    const std::int64_t count = std::max<std::int64_t>(static_cast<std::int64_t>(entry.count), 1);
    if (entry.lane == "rollout") {
      ++rollouts;
    } else if (entry.lane == "restart") {
      ++restarts;
      restart_occurrences += count;
    } else if (core::is_warning_event(entry.lane, entry.severity)) {
      ++warnings;
      warning_occurrences += count;
    }
  }
  return tr_format(
      tr(language, "diagTimelineSummary"),
      {{"window", std::string(window_text)},
       {"rollouts", tr_plural(language, "diagTimelineRollouts", rollouts)},
       {"restarts", tr_plural(language, "diagTimelineRestarting", restarts)},
       {"restartOccurrences", tr_plural(language, "diagTimelineRestarts", restart_occurrences)},
       {"warnings", tr_plural(language, "diagTimelineWarnings", warnings)},
       {"warningOccurrences",
        tr_plural(language, "diagTimelineOccurrences", warning_occurrences)}});
}

// [SECTION] Object labels

std::pair<std::string_view, std::string_view> split_object_label(std::string_view label) {
  // "Pod/web-1" gives "Pod" and "web-1"; any further slash stays in the name. Both views point
  // into the label, so its text must outlive them.
  const auto slash = label.find('/');
  if (slash == std::string_view::npos) return {std::string_view(), label};
  return {label.substr(0, slash), label.substr(slash + 1)};
}

bool owned_name_matches(std::string_view owner_kind, std::string_view owner_name,
                        std::string_view candidate) {
  static constexpr std::string_view owners[] = {"Job",        "CronJob",    "DaemonSet",
                                                "Deployment", "ReplicaSet", "StatefulSet"};
  if (std::find(std::begin(owners), std::end(owners), owner_kind) == std::end(owners)) return false;
  // The length test must come first: it guarantees that a character follows the owner's name,
  // which the last test then reads.
  if (candidate.size() <= owner_name.size() || !candidate.starts_with(owner_name) ||
      candidate[owner_name.size()] != '-')
    return false;
  std::string_view rest = candidate.substr(owner_name.size() + 1);
  std::size_t parts = 0;
  while (true) {
    const auto dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    // Two parts cover a workload whose child creates objects in turn, such as Deployment,
    // ReplicaSet and pod. For owner "web", the rest "5d8f7c9b4-x2k9z" passes with both parts,
    // while "api-5d8f7c9b4" fails at "api" because of its vowels. An empty part, as in "web-",
    // fails as well.
    if (++parts > 2 || !generated_part(part)) return false;
    if (dash == std::string_view::npos) return true;
    rest.remove_prefix(dash + 1);
  }
}

bool same_object_label(const ObjectTriple& a, const ObjectTriple& b) {
  if (a.context != b.context || a.namespace_name != b.namespace_name) return false;
  if (a.object == b.object) return true;
  const auto [kind_a, name_a] = split_object_label(a.object);
  const auto [kind_b, name_b] = split_object_label(b.object);
  // Either side may be the owner, so the order of the arguments does not matter. The relation is
  // not transitive: two pods of one Deployment each match the Deployment but not each other, since
  // a pod is not among the owner kinds.
  return owned_name_matches(kind_a, name_a, name_b) || owned_name_matches(kind_b, name_b, name_a);
}

bool timeline_lane_filter(std::string_view lane, std::int64_t start_ms, std::int64_t end_ms,
                          const core::StoredTimelineEntry& entry) {
  if (entry.lane != lane) return false;
  // The event lane holds warnings only, so other events are rejected even when their time fits.
  if (lane == "event" && !core::is_warning_event(entry.lane, entry.severity)) return false;
  const auto at = core::rfc3339_ms(entry.at);
  // An entry whose time cannot be read is left out, and both ends of the range count as inside.
  return at && *at >= start_ms && *at <= end_ms;
}

// [SECTION] Events

bool event_matches_filter(const core::DiagnosisEvent& event, const EventsViewState& filter) {
  // An empty set places no restriction. The sets are combined with "and", while the text below
  // needs to occur in just one of object, reason or message.
  const auto holds = [](const std::set<std::string>& set, std::string_view value) {
    return set.empty() || set.contains(std::string(value));
  };
  if (!holds(filter.reasons, event.reason)) return false;
  if (!holds(filter.namespaces, event.namespace_name)) return false;
  const auto slash = event.object.find('/');
  // A label without a slash, or with nothing before it, counts as a Pod, so "web-1" passes a
  // filter on that kind.
  const std::string_view kind = slash == std::string::npos || slash == 0
                                    ? std::string_view("Pod")
                                    : std::string_view(event.object).substr(0, slash);
  if (!holds(filter.kinds, kind)) return false;
  if (!holds(filter.types, event.type)) return false;
  // The needle and the searched texts are lowered the same way, so case does not matter. A filter
  // of blanks alone trims to empty and lets the event pass.
  const std::string needle = lowered(trim(filter.filter_text));
  if (needle.empty()) return true;
  return lowered(event.object).find(needle) != std::string::npos ||
         lowered(event.reason).find(needle) != std::string::npos ||
         lowered(event.message).find(needle) != std::string::npos;
}

bool event_in_window(const core::DiagnosisEvent& event, std::int64_t window_seconds,
                     std::int64_t now_ms) {
  // The first-seen time is used only when last-seen is absent, not when last-seen is present but
  // unreadable; that event passes below.
  const std::optional<std::string>& text = event.last_seen ? event.last_seen : event.first_seen;
  if (!text) return true;
  const auto at = core::rfc3339_ms(*text);
  if (!at) return true;
  return *at >= now_ms - window_seconds * 1000;
}

void events_filter_pick_list(platform::ui::Frame& frame, std::span<const std::string> options,
                             std::set<std::string>& chosen) {
  const FontScope font(frame, 11);
  for (const auto& option : options) {
    bool ticked = chosen.contains(option);
    // The check boxes all share the label "##pick", so the option text on the ID stack is what
    // tells them apart. The options must therefore be distinct.
    ImGui::PushID(option.data(), option.data() + option.size());
    const bool changed = ImGui::Checkbox("##pick", &ticked);
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextUnformatted(option.data(), option.data() + option.size());
    ImGui::PopID();
    // The result is stored and tested only after PopID, so the ID stack stays balanced on both
    // paths. Chosen values that are not among the options remain in the set untouched.
    if (!changed) continue;
    if (ticked) {
      chosen.insert(option);
    } else {
      chosen.erase(option);
    }
  }
}

// [SECTION] Collector readiness

std::optional<std::string> not_fully_ready_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return text;
  const auto ready = read_u32(trim(std::string_view(*text).substr(0, slash)));
  const auto total = read_u32(trim(std::string_view(*text).substr(slash + 1)));
  // "3/3" and "0/0" give none, "2/3" is returned as it is. A count that does not parse, such as
  // "1/x", also keeps its text, so nothing unreadable passes as ready.
  if (ready && total && *ready >= *total) return std::nullopt;
  return text;
}

// [SECTION] Zoom

TimeRange zoom_range(TimeRange visible, double anchor, double factor, TimeRange bounds,
                     double smallest) {
  const double total = std::max(bounds.end - bounds.start, 0.0);
  // The minimum is limited to the full width because std::clamp needs its lower limit not to
  // exceed the upper one.
  smallest = std::min(smallest, total);
  double span = std::clamp((visible.end - visible.start) * factor, smallest, total);
  // The anchor's share of the visible range is kept, so the point under it stays in place. Zooming
  // 20..60 about 30 by 0.5 within 0..100 gives a share of 0.25, a span of 20 and the range 25..45.
  // An empty visible range is centred on the anchor.
  const double t =
      visible.start < visible.end
          ? std::clamp((anchor - visible.start) / (visible.end - visible.start), 0.0, 1.0)
          : 0.5;
  double start = anchor - t * span;
  // Adding and subtracting the start leaves the width that survives rounding at that magnitude,
  // which matters when the values are large, such as times in milliseconds.
  span = std::clamp((span + start) - start, 0.0, total);
  // At an edge the range is shifted rather than cut: 0..40 zoomed about 30 by 2 would start at -30
  // and becomes 0..80, so there the anchor does move.
  start = std::clamp(start, bounds.start, bounds.end - span);
  return {start, start + span};
}

// [SECTION] Presets

std::optional<std::string> preset_once(platform::ui::Frame& frame,
                                       const std::optional<std::string>& value, const char* name,
                                       std::string_view view) {
  const std::string id = "diag-env-once/" + std::string(name) + "/" + std::string(view);
  if (frame.memory.get<bool>(id) != nullptr) return std::nullopt;
  // The mark is set before the value is checked, so an absent or empty preset uses up the one
  // chance as well. Its presence is what counts, not the stored value, and the key holds both name
  // and view, so each view gets the preset once.
  frame.memory.insert(id, true);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// [SECTION] Drawing

void disclosure_triangle(platform::ui::Frame&, bool open) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The origin is read before this call because Dummy reserves the box and moves the layout cursor
  // on; the triangle is then painted into the reserved space.
  ImGui::Dummy(ImVec2(10, 10));
  const ImVec2 c(origin.x + 5, origin.y + 5);
  const ImU32 colour = to_u32(current_palette().text_weak);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (open) {
    draw->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2),
                            ImVec2(c.x, c.y + 3), colour);
  } else {
    draw->AddTriangleFilled(ImVec2(c.x - 2, c.y - 4), ImVec2(c.x + 3, c.y),
                            ImVec2(c.x - 2, c.y + 4), colour);
  }
}

}  // namespace tarvelin::app
