#pragma once

// Small pure operations on diagnosis data that the findings and the views
// share: ages and windows as short texts, the middle ellipsis of long names,
// timeline marks and their representative, the source of a timeline entry,
// the time slots of a rule, the gaps between samples, the outlier points of
// the sizing chart and the order of the state band rows.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/i18n/i18n.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::core {

using Language = i18n::Language;

// [SECTION] Times and ages

// Milliseconds since 1970 of an RFC 3339 text (seconds x 1000 plus the
// nanoseconds / 1,000,000); none when it does not parse.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);

// Whole seconds from the text's instant to now, 0 when in the future or unreadable.
std::int64_t age_seconds_of(std::optional<std::string_view> text, std::int64_t now_ms);

// "{count}s" below a minute (rounded), then whole minutes, hours or days.
std::string format_age(Language language, double seconds);

// An em dash without a time; the text itself when unreadable; "just now"
// for a time after now; else "{age} ago".
std::string format_relative_age(Language language, std::optional<std::string_view> time,
                                std::int64_t now_ms);

// "{count} h" below two days, else "{count}d".
std::string format_window(Language language, double window_seconds);

// First head characters, U+2026 and the last tail characters (n in all).
std::string ellipsize_middle(std::string_view text, std::size_t n);

// [SECTION] Timeline marks

struct TimelineMark {
  std::vector<const StoredTimelineEntry*> entries;  // input order, never empty
  std::int64_t total = 0;
  float x = 0;
};

// Entries closer than about 14 px share a mark, which sits at its latest entry.
std::vector<TimelineMark> timeline_marks(const std::vector<StoredTimelineEntry>& entries,
                                         std::int64_t start_ms, std::int64_t now_ms, float width);

// The most severe entry, the latest among equals.
const StoredTimelineEntry& mark_representative(const TimelineMark& mark);

// lane|context|namespace|object|at, the instant as Unix ms when the text
// parses. An event that carries the recorder's key is known by that key in
// place of its instant: the store dates an event when it was first seen, to
// the second, the cluster when it was last seen.
std::string timeline_key(const StoredTimelineEntry& entry);

// An event's key as the recorder wrote it before the Event's name was part
// of it; none for the other lanes.
std::optional<std::string> legacy_timeline_key(const StoredTimelineEntry& entry);

// 1 recorded here, 2 from the cluster's collector; a map keyed by timeline_key.
using TimelineSourceIndex = std::map<std::string, std::uint8_t, std::less<>>;

std::uint8_t object_key_index(const TimelineSourceIndex& index, const StoredTimelineEntry& entry);

// [SECTION] Rule slots, sample gaps, sizing points, band rows

enum class SlotState : std::uint8_t { None, Pass, Fail };

struct RuleSlot {
  std::int64_t start = 0;
  SlotState state = SlotState::None;
  std::int64_t count = 0;
  std::int64_t total = 0;

  friend bool operator==(const RuleSlot&, const RuleSlot&) = default;
};

// The length of one slot, max(bucketSeconds, 60) s in ms; a length that
// milliseconds cannot hold saturates instead of wrapping.
std::int64_t rule_slot_ms(std::int64_t bucket_seconds);
// Where the slot starting at `start` ends, saturating likewise.
std::int64_t rule_slot_end(std::int64_t start, std::int64_t slot_ms);

// Counts by slot start (ms), starts unique and ascending; of a start given
// twice the later count holds, and a start that does not parse is left out.
using SlotCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;
SlotCounts scan_slot_cycles(const ScanHistory& scans);
SlotCounts rule_slot_failures(const RuleHistory& rule);
// The count at exactly `start`, 0 when there is none.
std::int64_t slot_count_at(const SlotCounts& counts, std::int64_t start);
// The slot from the scan cycles and the rule's failed cycles it holds.
RuleSlot rule_slot_of(std::int64_t start, std::int64_t cycles, std::int64_t failed);
// Where the walk over [from_ms, to_ms) starts: the slot holding from_ms, at
// most one slot before it.
std::int64_t first_rule_slot(std::int64_t from_ms, std::int64_t slot_ms);

// Each slot from first_rule_slot(from_ms) to the one that reaches to_ms, in
// order, to `visit`; one pass over both count lists.
template <class Visit>
void for_each_rule_slot(const SlotCounts& cycles, const SlotCounts& failed, std::int64_t slot_ms,
                        std::int64_t from_ms, std::int64_t to_ms, Visit&& visit) {
  auto cycle = cycles.begin();
  auto fail = failed.begin();
  // The walk stops at the slot that reaches `to_ms` rather than stepping
  // past the int64 range.
  for (std::int64_t t = first_rule_slot(from_ms, slot_ms); t < to_ms;
       t = rule_slot_end(t, slot_ms)) {
    while (cycle != cycles.end() && cycle->first < t) ++cycle;
    while (fail != failed.end() && fail->first < t) ++fail;
    const std::int64_t c = cycle != cycles.end() && cycle->first == t ? cycle->second : 0;
    const std::int64_t f = fail != failed.end() && fail->first == t ? fail->second : 0;
    visit(rule_slot_of(t, c, f));
  }
}

std::vector<RuleSlot> bucket_samples(const ScanHistory& scans, const RuleHistory& rule,
                                     std::int64_t from_ms, std::int64_t to_ms);

// Positive gaps between consecutive times (ms), in seconds.
std::vector<double> sample_gaps_seconds(const std::vector<std::int64_t>& times_ms);

struct SizingPoint {
  double usage = 0;
  double request = 0;
};

// request / max(usage, smallest normal double)
double request_ratio(const SizingPoint& point);

std::vector<std::size_t> under_requested_points(const std::vector<SizingPoint>& points);
std::vector<std::size_t> over_requested_points(const std::vector<SizingPoint>& points);

struct BandRowKey {
  std::uint8_t worst_rank = 0;
  double bad_seconds = 0;
  std::uint32_t changes = 0;
  std::string_view pod;
};

// Worst first: rank, bad seconds, changes (descending), then pod name.
bool band_row_before(const BandRowKey& a, const BandRowKey& b);

}  // namespace tarvelin::core
