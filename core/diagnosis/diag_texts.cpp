/*
 * Turns raw diagnosis values into what the views show: ages and windows as text, timeline entries
 * merged into marks, cycle counts as rule slots, and sizing points and band rows in order. Times
 * arrive as RFC 3339 text and pass through rfc3339_ms; where it gives none, the caller skips the
 * record or uses a fallback. For rule slots, slot_counts first reduces buckets to one count per
 * start in ascending order, which the binary search in slot_count_at depends on, and rule_slot_of
 * then decides the state from two such counts. Marks point into the caller's entries, which must
 * outlive them.
 */
#include "core/diagnosis/diag_texts.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "core/diagnosis/diag_orders.hpp"
#include "core/diagnosis/timeline.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

using namespace i18n;

namespace {

constexpr double smallest_normal = std::numeric_limits<double>::min();

// A lower rank is worse. Any text other than the two named, the empty one included, ranks last.
int severity_rank(std::string_view severity) {
  if (severity == "critical") return 0;
  if (severity == "warning") return 1;
  return 2;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division in C++ truncates toward zero, so a negative quotient with a remainder is one too
  // high: -90 / 60 gives -1 and becomes -2, while 90 / 60 stays 1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<std::int64_t> rfc3339_ms(std::string_view text) {
  auto instant = platform::text::parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return platform::text::unix_ms(*instant);
}

// Missing, unreadable and future times all give 0, which callers cannot tell from an age under one
// second. Whole seconds are cut, so 2500 ms gives 2.
std::int64_t age_seconds_of(std::optional<std::string_view> text, std::int64_t now_ms) {
  if (!text) return 0;
  auto at = rfc3339_ms(*text);
  if (!at) return 0;
  const std::int64_t age = (now_ms - *at) / 1000;
  return age > 0 ? age : 0;
}

// Seconds are rounded but larger units are cut: 12.6 gives 13 seconds, 119 gives 1 minute.
std::string format_age(Language language, double seconds) {
  if (seconds < 60) {
    const double rounded = std::round(seconds);
    // A negative age becomes 0 here, because converting a negative double to an unsigned integer
    // is undefined.
    const auto count = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
    return tr_count(language, "diagAgeSeconds", count);
  }
  if (seconds < 3600)
    return tr_count(language, "diagAgeMinutes", static_cast<std::uint64_t>(seconds / 60));
  if (seconds < 86400)
    return tr_count(language, "diagAgeHours", static_cast<std::uint64_t>(seconds / 3600));
  // NaN fails every comparison above and lands here as 0.
  const double days = std::isnan(seconds) ? 0 : std::min(seconds / 86400, 1e18);
  // The cap of 1e18 keeps even an infinite age within the range of the unsigned type.
  return tr_count(language, "diagAgeDays", static_cast<std::uint64_t>(days));
}

std::string format_relative_age(Language language, std::optional<std::string_view> time,
                                std::int64_t now_ms) {
  if (!time) return "\u2014";
  auto at = rfc3339_ms(*time);
  // An unreadable time is shown as it was written, so the reader still sees the value.
  if (!at) return std::string(*time);
  // Only a time after now is caught; one equal to now goes on as an age of 0 seconds.
  if (*at > now_ms) return tr_owned(language, "diagJustNow");
  const std::string age = format_age(language, static_cast<double>(now_ms - *at) / 1000.0);
  return tr_format(tr(language, "diagRelativeAgo"), {{"age", age}});
}

std::string format_window(Language language, double window_seconds) {
  // The unit changes at 48 hours: 86400 reads as 24 hours, 172800 as 2 days. Negative windows are
  // raised to 0 before the unsigned conversion.
  if (window_seconds < 172800) {
    const double hours = std::max(0.0, std::round(window_seconds / 3600));
    return tr_count(language, "diagTimelineWindowHours", static_cast<std::uint64_t>(hours));
  }
  const double days = std::min(std::round(window_seconds / 86400), 1e18);
  return tr_count(language, "diagAgeDays", static_cast<std::uint64_t>(days));
}

std::string ellipsize_middle(std::string_view text, std::size_t n) {
  const std::size_t length = platform::text::count_scalars(text);
  if (n < 3 || length <= n) return std::string(text);
  // The ellipsis counts toward n, and the head gets the odd scalar: n = 8 gives tail 3, head 4 and
  // one for the ellipsis. Below n = 3 there is no room for both ends, so the text is returned
  // whole.
  const std::size_t tail = (n - 1) / 2;
  const std::size_t head = n - tail - 1;
  std::string out(platform::text::cut_scalars(text, head));
  out += "\u2026";
  // Skip length - tail scalars from the front to find the tail's start.
  const std::string_view skipped = platform::text::cut_scalars(text, length - tail);
  // The size of `skipped` is in bytes, so it serves as the tail's offset even when characters take
  // several bytes.
  out += text.substr(skipped.size());
  return out;
}

// [SECTION] Timeline marks

std::vector<TimelineMark> timeline_marks(const std::vector<StoredTimelineEntry>& entries,
                                         std::int64_t start_ms, std::int64_t now_ms, float width) {
  std::int64_t span = now_ms - start_ms;
  // An empty or reversed window becomes 1 ms long, so the division below has a positive divisor.
  if (span < 2) span = 1;
  const double w = std::max(static_cast<double>(width), 1.0);
  std::vector<TimelineMark> marks;
  // keys[i] is the cell of marks[i]. Both vectors grow together, and the pairing ends when the
  // marks are sorted.
  std::vector<std::int64_t> keys;
  for (const StoredTimelineEntry& entry : entries) {
    auto t = rfc3339_ms(entry.at);
    if (!t) continue;
    // Entries outside the window are moved to its nearer edge, not dropped.
    const double fraction =
        std::clamp(static_cast<double>(*t - start_ms) / static_cast<double>(span), 0.0, 1.0);
    const double pos = fraction * w;
    // Cells are 14 wide and centred on multiples of 14: positions 8 and 20 both round to cell 1,
    // while 22 goes to cell 2.
    const auto key = static_cast<std::int64_t>(std::round(pos / 14.0));
    const std::int64_t weight = std::max<std::int64_t>(entry.count, 1);
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      keys.push_back(key);
      marks.push_back(TimelineMark{{&entry}, weight, static_cast<float>(pos)});
      continue;
    }
    TimelineMark& mark = marks[static_cast<std::size_t>(found - keys.begin())];
    // A mark starts at its first entry's position and can only move right, for an entry whose `at`
    // text is greater than the first one's. Its cell key stays the same, so moving does not change
    // which entries join it.
    if (entry.at > mark.entries.front()->at) mark.x = std::max(mark.x, static_cast<float>(pos));
    mark.entries.push_back(&entry);
    mark.total += weight;
  }
  std::stable_sort(marks.begin(), marks.end(), order_timeline_marks);
  return marks;
}

// Picks the worst severity, then the greatest `at` text, then the earliest in the list. The mark
// must have an entry, and the reference returned is to the caller's stored entry, not to the mark.
const StoredTimelineEntry& mark_representative(const TimelineMark& mark) {
  const StoredTimelineEntry* best = mark.entries.front();
  for (const StoredTimelineEntry* entry : mark.entries) {
    const int rank = severity_rank(entry->severity);
    const int best_rank = severity_rank(best->severity);
    if (rank < best_rank || (rank == best_rank && entry->at > best->at)) best = entry;
  }
  return *best;
}

namespace {

// Every part is followed by a bar, even an empty one, so the fields keep their places: lane
// "event", context "c", no namespace and object "o" give "event|c||o|".
std::string timeline_key_head(const StoredTimelineEntry& entry) {
  std::string key = entry.lane;
  for (const std::string* part : {&entry.context, &entry.namespace_name, &entry.object}) {
    key += '|';
    key += *part;
  }
  key += '|';
  return key;
}

}  // namespace

// Derives the last part from the title and detail instead of the entry's own `key`, so the result
// can differ from timeline_key for the same entry.
std::optional<std::string> legacy_timeline_key(const StoredTimelineEntry& entry) {
  if (entry.lane != "event") return std::nullopt;
  return timeline_key_head(entry) + event_observation_key(entry.context, entry.namespace_name,
                                                          entry.object, entry.title, entry.detail,
                                                          std::nullopt);
}

std::string timeline_key(const StoredTimelineEntry& entry) {
  std::string key = timeline_key_head(entry);
  // An event with its own key is identified without its time, so sightings that share the head and
  // key share one timeline key. Other entries are told apart by their instant.
  if (entry.lane == "event" && !entry.key.empty()) return key + entry.key;
  // Live texts end in "Z", the store writes "+00:00": one instant, one key.
  if (auto at = rfc3339_ms(entry.at))
    key += std::to_string(*at);
  else
    key += entry.at;
  return key;
}

std::uint8_t object_key_index(const TimelineSourceIndex& index, const StoredTimelineEntry& entry) {
  auto found = index.find(timeline_key(entry));
  // An entry that is not in the index gives 0, the same as one stored with 0.
  return found == index.end() ? 0 : found->second;
}

// [SECTION] Rule slots, sample gaps, sizing points, band rows

std::int64_t rule_slot_ms(std::int64_t bucket_seconds) {
  // Clamping to a thousandth of the maximum keeps the product from overflowing. The lower bound of
  // 60 also keeps the slot length positive, which first_rule_slot needs as a divisor: 0 gives
  // 60000 ms, 300 gives 300000.
  constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::clamp<std::int64_t>(bucket_seconds, 60, longest) * 1000;
}

std::int64_t rule_slot_end(std::int64_t start, std::int64_t slot_ms) {
  std::int64_t end = 0;
  // Signed overflow is undefined, so a slot that would run past the largest value ends there
  // instead.
  if (__builtin_add_overflow(start, slot_ms, &end)) return std::numeric_limits<std::int64_t>::max();
  return end;
}

namespace {

// Buckets whose start does not parse are left out, and the rest come back ascending with one pair
// per start.
template <class Bucket, class Count>
SlotCounts slot_counts(const std::vector<Bucket>& buckets, Count count) {
  SlotCounts out;
  out.reserve(buckets.size());
  for (const Bucket& bucket : buckets)
    if (auto start = rfc3339_ms(bucket.start)) out.emplace_back(*start, count(bucket));
  // Stable, so of equal starts the later stays last, and is the one kept.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Counts of equal starts replace each other and are not added: (10, 1), (10, 4), (20, 2)
    // become (10, 4), (20, 2). Since `kept` never passes i, the compaction does not overwrite an
    // entry still to be read.
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

}  // namespace

SlotCounts scan_slot_cycles(const ScanHistory& scans) {
  return slot_counts(scans.buckets, [](const ScanBucket& b) { return b.cycles; });
}

SlotCounts rule_slot_failures(const RuleHistory& rule) {
  return slot_counts(rule.buckets, [](const RuleBucket& b) { return b.failed_cycles; });
}

// The start must match exactly; one that is not listed counts as 0.
std::int64_t slot_count_at(const SlotCounts& counts, std::int64_t start) {
  const auto found =
      std::lower_bound(counts.begin(), counts.end(), start,
                       [](const auto& entry, std::int64_t t) { return entry.first < t; });
  return found != counts.end() && found->first == start ? found->second : 0;
}

RuleSlot rule_slot_of(std::int64_t start, std::int64_t cycles, std::int64_t failed) {
  RuleSlot slot{start, SlotState::None, 0, 0};
  if (failed > 0) {
    slot.state = SlotState::Fail;
    slot.count = failed;
    // A failure outweighs any passes. Taking the maximum keeps count from exceeding total: 3
    // failures with 10 cycles give 3 of 10, with only 2 cycles 3 of 3.
    slot.total = std::max(cycles, failed);
  } else if (cycles > 0) {
    slot.state = SlotState::Pass;
    slot.count = cycles;
  }
  return slot;
}

std::int64_t first_rule_slot(std::int64_t from_ms, std::int64_t slot_ms) {
  // Flooring aligns times before 1970 downward as well: with 60000 ms slots, 130000 gives 120000
  // and -1 gives -60000.
  std::int64_t first = floor_div(from_ms, slot_ms);
  // The product overflows only near the smallest value, and the unaligned from_ms is used then.
  if (__builtin_mul_overflow(first, slot_ms, &first)) first = from_ms;
  return first;
}

// The slot length comes from the scans, not from the rule.
std::vector<RuleSlot> bucket_samples(const ScanHistory& scans, const RuleHistory& rule,
                                     std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<RuleSlot> slots;
  for_each_rule_slot(scan_slot_cycles(scans), rule_slot_failures(rule),
                     rule_slot_ms(scans.bucket_seconds), from_ms, to_ms,
                     [&](const RuleSlot& slot) { slots.push_back(slot); });
  return slots;
}

// Repeated and backward times add no gap, so gaps do not line up with the input positions: 0,
// 1000, 1000, 3500 gives 1 and 2.5.
std::vector<double> sample_gaps_seconds(const std::vector<std::int64_t>& times_ms) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times_ms.size(); ++i) {
    const double gap = static_cast<double>(times_ms[i] - times_ms[i - 1]) / 1000.0;
    if (gap > 0) gaps.push_back(gap);
  }
  return gaps;
}

// The inverse of the usage ratio: request 100 over usage 400 gives 0.25. The lower bound keeps a
// usage of 0 from dividing by zero.
double request_ratio(const SizingPoint& point) {
  return point.request / std::max(point.usage, smallest_normal);
}

namespace {

std::vector<std::size_t> sorted_by_ratio(const std::vector<SizingPoint>& points,
                                         std::vector<std::size_t> indices, bool descending) {
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    const auto order = std::strong_order(request_ratio(points[a]), request_ratio(points[b]));
    return descending ? order > 0 : order < 0;
  });
  return indices;
}

}  // namespace

// A request of 0 would give ratio 0 and lead this ascending list, so such points are left out.
std::vector<std::size_t> under_requested_points(const std::vector<SizingPoint>& points) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].request > 0 && points[i].request < points[i].usage) indices.push_back(i);
  return sorted_by_ratio(points, std::move(indices), false);
}

// Usage is tested first because a usage of 0 would give an enormous ratio and lead the list.
// Request 200 over usage 100 is exactly 2 and is taken.
std::vector<std::size_t> over_requested_points(const std::vector<SizingPoint>& points) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].usage > 0 && request_ratio(points[i]) >= 2) indices.push_back(i);
  return sorted_by_ratio(points, std::move(indices), true);
}

// The first three keys put the larger value first and the pod name goes ascending, so only rows
// with the same pod name can tie.
bool band_row_before(const BandRowKey& a, const BandRowKey& b) {
  if (a.worst_rank != b.worst_rank) return a.worst_rank > b.worst_rank;
  if (auto order = std::strong_order(a.bad_seconds, b.bad_seconds); order != 0) return order > 0;
  if (a.changes != b.changes) return a.changes > b.changes;
  return a.pod < b.pod;
}

}  // namespace tarvelin::core
