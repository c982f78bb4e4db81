/*
 * Exercises how a scan history becomes the checks view: the time axis, the order and tone of
 * rules, the failing objects in scope and the split of rule messages. The two builders below fill
 * plain structs, which the tests pass straight to the functions under test. The current time is an
 * argument, so no result depends on the clock, and the tests share no mutable state.
 */
#include "app/diagnosis/shared/checks_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {
namespace {

constexpr std::int64_t now = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// An empty ns makes a cluster-wide object. With current false, the object failed in the past but
// does not fail now.
core::FailingObject object(std::string ns, std::string name, bool current) {
  core::FailingObject o;
  o.namespace_name = std::move(ns);
  o.name = std::move(name);
  o.current = current;
  return o;
}

core::RuleHistory rule(std::string name, std::int64_t failed,
                       std::vector<core::FailingObject> objects) {
  core::RuleHistory r;
  r.name = std::move(name);
  r.failed_cycles = failed;
  r.objects = std::move(objects);
  return r;
}

TEST(ChecksFrame, EndFollowsTheLastCycleAndAStaleOneIsTheEnd) {
  core::ScanHistory scan;
  // Knows three ages. Whatever is neither 600'000 nor 120'000 gives 23:59:30, which is right for
  // 30'000 alone, so a new age needs its own branch.
  const auto at = [](std::int64_t ms_before) {
    return std::optional<std::string>(ms_before == 600'000   ? "2025-12-31T23:50:00Z"
                                      : ms_before == 120'000 ? "2025-12-31T23:58:00Z"
                                                             : "2025-12-31T23:59:30Z");
  };
  scan.latest_cycle_at = at(600'000);
  ChecksFrame f = checks_frame(scan, 3600, now);
  EXPECT_EQ(f.stale_seconds, 600);
  EXPECT_EQ(f.end_ms, now - 600'000);  // "now" on the axis is the last check, as the note says
  EXPECT_EQ(f.start_ms, f.end_ms - 3'600'000);
  scan.latest_cycle_at = at(120'000);
  f = checks_frame(scan, 3600, now);
  // Two minutes is not yet stale, so the axis trails now by one minute at most: 60'000 here, not
  // 120'000. A cycle 30 s old lies inside that minute and is itself the end.
  EXPECT_FALSE(f.stale_seconds);
  EXPECT_EQ(f.end_ms, now - 60'000);
  scan.latest_cycle_at = at(30'000);
  EXPECT_EQ(checks_frame(scan, 3600, now).end_ms, now - 30'000);
  // An unreadable time counts as no known cycle: the axis ends at now and no staleness is claimed.
  scan.latest_cycle_at = "soon";
  f = checks_frame(scan, 3600, now);
  EXPECT_EQ(f.end_ms, now);
  EXPECT_FALSE(f.stale_seconds);
}

TEST(ChecksRules, OrderScopeToneAndFill) {
  core::ScanHistory scan;
  scan.rules = {rule("b", 5, {object("x", "1", true)}), rule("a", 5, {object("x", "1", true)}),
                rule("Z", 5, {object("x", "1", true)}),
                rule("many", 1,
                     {object("x", "1", true), object("y", "2", true), object("", "", true),
                      object("x", "3", false)}),
                rule("often", 40, {object("x", "1", true)})};
  // Objects failing now come first (3 for "many"), then failed cycles (40 before 5), then the name
  // by byte, which puts "Z" before "a".
  std::string order;
  for (const auto* r : sorted_rules(scan)) order += r->name + ",";
  EXPECT_EQ(order, "many,often,Z,a,b,");

  const std::vector<std::string> chosen = {"x"};
  const auto failing = rule_objects_in_scope(scan.rules[3], true, chosen);
  ASSERT_EQ(failing.size(), 2u);  // x/1 and the cluster-wide one
  EXPECT_EQ(failing[1]->name, "");
  // The flag decides on objects without a namespace: false leaves x/1 alone. An empty choice means
  // no namespace filter, and x/3 still stays out because it is not current.
  EXPECT_EQ(rule_objects_in_scope(scan.rules[3], false, chosen).size(), 1u);
  EXPECT_EQ(rule_objects_in_scope(scan.rules[3], true, {}).size(), 3u);

  EXPECT_EQ(rule_tone(2, false), Tone::Good);
  EXPECT_EQ(rule_tone(1, true), Tone::Warning);
  EXPECT_EQ(rule_tone(3, true), Tone::Bad);
  EXPECT_EQ(rule_tone(0, true), Tone::Weak);
  // The value fits 0.45 + 0.55 * 1/4. A total of zero gives the full factor instead of a division
  // by zero.
  EXPECT_DOUBLE_EQ(fail_slot_factor(1, 4), 0.5875);
  EXPECT_DOUBLE_EQ(fail_slot_factor(4, 4), 1);
  EXPECT_DOUBLE_EQ(fail_slot_factor(3, 0), 1);
  // Alpha is scaled with the colours and rounded: 255 * 0.45 = 114.75 becomes 115.
  EXPECT_EQ(scale_colour({200, 100, 0, 255}, 0.45), (Rgba{90, 45, 0, 115}));
}

TEST(ChecksRules, OnlyTheObjectsShownAreCounted) {
  core::ScanHistory scan;
  scan.rules = {rule("r", 3,
                     {object("shop", "a", true), object("shop", "b", true),
                      object("other", "c", true), object("", "node-1", true)}),
                rule("elsewhere", 3, {object("other", "d", true)}),
                rule("recovered", 3, {object("shop", "e", false)})};
  const std::vector<std::string> chosen = {"shop"};
  const ChecksCounts counts = checks_counts(std::span(&scan, 1), chosen);
  EXPECT_EQ(counts.failing_rules, 1u);  // "elsewhere" fails out of view only
  EXPECT_EQ(counts.objects, 3u);
  // Without a choice "elsewhere" counts too, but "recovered" does not, as its one object is no
  // longer current.
  EXPECT_EQ(checks_counts(std::span(&scan, 1), {}).failing_rules, 2u);
}

TEST(ChecksMessages, ParseTable) {
  struct Case {
    const char* message;
    std::optional<RuleMessage> parsed;
  };
  // The last " but got " splits the text, so a repeated one stays in the expected part. An unknown
  // operator, a missing operator or an empty field gives no result, while a missing expected value
  // is accepted and leaves the sign with nothing after it.
  const std::vector<Case> cases = {
      {"replicas SUP_OR_EQUAL 2 but got 1", RuleMessage{"replicas", "1", "\u2265 2"}},
      {"image STARTS_WITH registry.local/ but got docker.io/nginx",
       RuleMessage{"image", "docker.io/nginx", "starts with registry.local/"}},
      {"replicas SUP_OR_EQUAL but got 1", RuleMessage{"replicas", "1", "\u2265 "}},
      {"limits.cpu EQUAL 2 but got 1 but got 3", RuleMessage{"limits.cpu", "3", "= 2 but got 1"}},
      {"replicas ATLEAST 2 but got 1", std::nullopt},
      {"replicas but got 1", std::nullopt},
      {"no split here", std::nullopt},
      {" EQUAL 2 but got 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rule_message(c.message), c.parsed) << c.message;
}

}  // namespace
}  // namespace tarvelin::app
