/*
 * Derives what the checks view shows from a scan history, without drawing or changing anything. A
 * history gives a time frame and a sorted list of rules; each rule is then narrowed to its objects
 * in scope, and that result feeds the tone and the summary counts. The scope test is shared, so
 * the listed objects and the counted ones agree. The lists hold pointers into the history, which
 * must outlive them and stay unmodified.
 */
#include "app/diagnosis/shared/checks_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/diagnosis/diag_orders.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace {

// Missing and unparsable times both give none, so callers handle a single case.
std::optional<std::int64_t> time_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto at = platform::text::rfc3339_instant(*text);
  if (!at) return std::nullopt;
  return platform::text::unix_ms(*at);
}

// An object without a namespace is in scope whatever is chosen, and an empty choice means every
// namespace.
bool in_scope(const core::FailingObject& object, std::span<const std::string> namespaces) {
  return object.namespace_name.empty() || namespaces.empty() ||
         std::ranges::find(namespaces, object.namespace_name) != namespaces.end();
}

// Names are compared whole, so SUP does not catch SUP_OR_EQUAL and the order of the rows is free.
// The array size must grow with a new row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> operator_symbols = {{
    {"SUP_OR_EQUAL", "\u2265"},
    {"INF_OR_EQUAL", "\u2264"},
    {"NOT_INCLUDE", "\u220c"},
    {"NOT_EQUAL", "\u2260"},
    {"DIFFERENT", "\u2260"},
    {"EQUAL", "="},
    {"SUP", ">"},
    {"INF", "<"},
    {"INCLUDE", "\u220b"},
    {"STARTS_WITH", "starts with"},
    {"ENDS_WITH", "ends with"},
    {"REGEX", "~"},
}};

}  // namespace

ChecksFrame checks_frame(const core::ScanHistory& scan, std::int64_t window_seconds,
                         std::int64_t now_ms) {
  ChecksFrame f;
  f.now_ms = now_ms;
  f.end_ms = now_ms;
  if (auto latest = time_ms(scan.latest_cycle_at)) {
    // A stale scanner's frame ends at its last check: the note says "now" is that check.
    if (now_ms - *latest > 300'000) {
      f.stale_seconds = (now_ms - *latest) / 1000;
      f.end_ms = *latest;
    } else {
      // A check 90 s ago gives an end 60 s before now; one 20 s ago is the end itself. A check at
      // exactly 300 s still takes this branch.
      f.end_ms = std::max(*latest, now_ms - 60'000);
    }
  }
  f.start_ms = f.end_ms - window_seconds * 1000;
  return f;
}

std::size_t current_object_count(const core::RuleHistory& rule) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rule.objects, [](const core::FailingObject& o) { return o.current; }));
}

std::vector<const core::RuleHistory*> sorted_rules(const core::ScanHistory& scan) {
  std::vector<const core::RuleHistory*> rules;
  rules.reserve(scan.rules.size());
  for (const core::RuleHistory& rule : scan.rules) rules.push_back(&rule);
  std::ranges::stable_sort(rules, [](const core::RuleHistory* a, const core::RuleHistory* b) {
    return core::order_check_rules(*a, *b);
  });
  return rules;
}

std::vector<const core::FailingObject*> rule_objects_in_scope(
    const core::RuleHistory& rule, bool current, std::span<const std::string> namespaces) {
  std::vector<const core::FailingObject*> out;
  for (const core::FailingObject& object : rule.objects)
    if (object.current == current && in_scope(object, namespaces)) out.push_back(&object);
  return out;
}

Tone level_tone(std::int32_t level) {
  if (level == 1) return Tone::Warning;
  if (level >= 2) return Tone::Bad;
  return Tone::Weak;
}

Tone rule_tone(std::int32_t level, bool failing_in_scope) {
  return failing_in_scope ? level_tone(level) : Tone::Good;
}

Rgba scale_colour(Rgba c, double factor) {
  const auto channel = [factor](std::uint8_t v) {
    // Clamping comes before the cast because converting an out-of-range double to an 8-bit integer
    // is undefined. Alpha is scaled along with the colours: at factor 0.725, 200 becomes 145.
    return static_cast<std::uint8_t>(std::clamp(std::round(v * factor), 0.0, 255.0));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

double fail_slot_factor(std::int64_t failed, std::int64_t cycles) {
  if (cycles == 0) return 1;
  // The casts avoid integer division. 3 failures in 6 cycles give 0.45 + 0.55 * 0.5 = 0.725, and
  // more failures than cycles stop at 1.
  return 0.45 + 0.55 * std::min(1.0, static_cast<double>(failed) / static_cast<double>(cycles));
}

std::optional<std::string_view> rule_operator_symbol(std::string_view name) {
  for (const auto& [op, symbol] : operator_symbols)
    if (op == name) return symbol;
  return std::nullopt;
}

std::optional<RuleMessage> parse_rule_message(std::string_view message) {
  constexpr std::string_view but_got = " but got ";
  const std::size_t cut = message.rfind(but_got);
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view head = message.substr(0, cut);
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  const std::string_view rest = head.substr(space + 1);
  const std::size_t second = rest.find(' ');
  // Without a second space the position is npos, so the operator takes the whole rest and the
  // value is empty.
  const std::string_view op = rest.substr(0, second);
  const std::string_view value =
      second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  const auto symbol = rule_operator_symbol(op);
  if (!symbol) return std::nullopt;
  return RuleMessage{std::string(head.substr(0, space)),
                     std::string(message.substr(cut + but_got.size())),
                     std::string(*symbol) + " " + std::string(value)};
}

ChecksCounts checks_counts(std::span<const core::ScanHistory> histories,
                           std::span<const std::string> namespaces) {
  ChecksCounts counts;
  for (const core::ScanHistory& scan : histories)
    for (const core::RuleHistory& rule : scan.rules) {
      const std::size_t shown = rule_objects_in_scope(rule, true, namespaces).size();
      if (shown == 0) continue;
      ++counts.failing_rules;
      // An object failing under two rules is counted twice, once for each rule.
      counts.objects += shown;
    }
  return counts;
}

}  // namespace tarvelin::app
