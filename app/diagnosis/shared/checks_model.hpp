#pragma once

// The pure part of the checks view: each context's time frame, the order
// and colour of the rules, the objects of a rule in scope, the fill of a
// strip slot, the parse of a scanner failure message and the one-line
// summary's counts. No I/O; the drawing lives in checks_section.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/theme.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::app {

// [SECTION] Time frame

struct ChecksFrame {
  std::int64_t now_ms = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  // The last cycle ran over 5 minutes ago: "now" means that last check.
  std::optional<std::int64_t> stale_seconds;
};
// end is the last cycle (at least now - 60 s) when it parses, else now; a
// last cycle over 5 minutes old is the end itself.
ChecksFrame checks_frame(const core::ScanHistory& scan, std::int64_t window_seconds,
                         std::int64_t now_ms);

// [SECTION] Rules

std::size_t current_object_count(const core::RuleHistory& rule);
// By objects failing now (all namespaces) descending, failed cycles
// descending, then name in byte order; stable.
std::vector<const core::RuleHistory*> sorted_rules(const core::ScanHistory& scan);

// The rule's objects with `current` equal to the flag that are cluster-wide,
// in a chosen namespace, or anywhere when none is chosen; in their order.
std::vector<const core::FailingObject*> rule_objects_in_scope(
    const core::RuleHistory& rule, bool current, std::span<const std::string> namespaces);

// Good without failing objects in scope, else by level: 1 warning, 2 and
// above bad, anything else weak.
Tone rule_tone(std::int32_t level, bool failing_in_scope);
Tone level_tone(std::int32_t level);

// Every channel times the factor, rounded and kept in 0..255.
Rgba scale_colour(Rgba colour, double factor);
// 0.45 + 0.55 min(1, failed / cycles); 1 when cycles is 0.
double fail_slot_factor(std::int64_t failed, std::int64_t cycles);

// [SECTION] Messages

struct RuleMessage {
  std::string field;
  std::string actual;
  std::string rule;
  friend bool operator==(const RuleMessage&, const RuleMessage&) = default;
};
// "<field> <OPERATOR> <value> but got <actual>", the last " but got " splitting.
std::optional<RuleMessage> parse_rule_message(std::string_view message);
std::optional<std::string_view> rule_operator_symbol(std::string_view name);

// [SECTION] Summary

struct ChecksCounts {
  // Only what the view shows counts: objects failing now in scope.
  std::size_t failing_rules = 0;
  std::size_t objects = 0;
};
ChecksCounts checks_counts(std::span<const core::ScanHistory> histories,
                           std::span<const std::string> namespaces);

}  // namespace tarvelin::app
