/*
 * Shows how each rule fared in the recorded scans of the chosen contexts and window. checks_view
 * requests the scans, looks up the answer under the same key and draws a block per context: status
 * lines, then per rule a title, a strip of time slots and the affected objects. The slots are
 * costly to derive, so ChecksStrips keeps them in frame memory, keyed by addresses inside the
 * answer and thrown away when the answer or its revision changes. checks_summary reads the same
 * answer without requesting one.
 */
#include "app/diagnosis/sections/checks_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/diagnosis/sections/sizing_chart.hpp"
#include "app/diagnosis/shared/checks_model.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/time_axis.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// In seconds: one hour, six hours, one day, seven days and thirty days.
constexpr std::array<std::int64_t, 5> checks_windows = {3600, 21'600, 86'400, 604'800, 2'592'000};

// Used both to request and to look up, so the two cannot disagree. The namespaces on show are not
// part of it: choosing others filters the answer already held and loads nothing.
core::DiagRequest checks_key(const DiagState& state, const std::vector<std::string>& contexts) {
  return {contexts, {}, static_cast<std::uint64_t>(state.checks_window)};
}

// The answer of the current key, or none while it is not there.
const core::ScanAnswers* current_answer(const DiagState& state,
                                        const std::vector<std::string>& contexts) {
  if (!state.loader) return nullptr;
  const auto& slot = state.loader->scans();
  // The slot may still hold the answer for another window or other contexts. Comparing the keys
  // keeps those numbers from appearing under the new choice.
  if (!slot.request || *slot.request != checks_key(state, contexts) || !slot.answer) return nullptr;
  return &*slot.answer;
}

bool scans_pending(const DiagState& state) { return state.loader && state.loader->scans().pending; }

void label(ui::Frame& frame, std::string_view text, float size, Rgba colour, bool wrap = true) {
  styled_label(frame, text,
               {.size = size, .colour = colour, .strong = false, .monospace = false, .wrap = wrap});
}

std::optional<std::int64_t> time_ms(std::string_view text) {
  // Text that does not parse gives no time rather than zero, which would read as a date in 1970.
  const auto at = platform::text::rfc3339_instant(text);
  if (!at) return std::nullopt;
  return platform::text::unix_ms(*at);
}

std::string age_since(Language language, std::int64_t now, std::optional<std::int64_t> then) {
  if (!then) return {};
  // A time ahead of this machine's clock counts as zero, not as a negative age. The difference is
  // in milliseconds: 90,000 gives 90 seconds.
  return format_age(language, static_cast<double>(std::max<std::int64_t>(0, now - *then)) / 1000);
}

std::string object_state_text(Language language, const core::FailingObject& object,
                              std::int64_t now) {
  // A recovered object tells the age of its last failure and the number of failures, a failing one
  // since when it fails.
  if (!object.current) {
    return tr_format(tr(language, "checksRecovered"),
                     {{"age", age_since(language, now, time_ms(object.last_failure_at))},
                      {"count", std::to_string(object.failures)}});
  }
  const auto since = time_ms(object.since_at);
  // The empty text makes the row leave out the state label.
  if (!since) return {};
  // When the start is not exact, only a date before which it began can be given, so no duration is
  // stated.
  if (!object.since_exact)
    return tr_format(tr(language, "checksFailingSinceBefore"),
                     {{"date", format_datetime_minutes(*since)}});
  return tr_format(
      tr(language, "checksFailingSince"),
      {{"duration", age_since(language, now, since)}, {"date", format_datetime_minutes(*since)}});
}

// Draws one object under its rule. `kind` may be empty when the rule's object type has no known
// kind; the row then has no icon and cannot be clicked.
void rule_object_row(ui::Frame& frame, Language language, DiagState& state,
                     const std::string& context, const core::RuleHistory& rule,
                     const core::FailingObject& object, std::optional<std::string_view> kind,
                     std::int64_t now) {
  const Palette& p = current_palette();
  const Rgba row_colour = object.current ? tone_colour(p, level_tone(rule.level)) : p.text_weak;
  const std::string state_text = object_state_text(language, object, now);
  // An object without a name stands for the cluster itself. Otherwise "web" in "shop" reads
  // "shop/web", and without a namespace just "web".
  const std::string shown = object.name.empty() ? std::string(tr(language, "checksTheCluster"))
                            : object.namespace_name.empty()
                                ? object.name
                                : object.namespace_name + "/" + object.name;
  // A click needs a name and a kind to refer to an object; this also covers the dereference of
  // `kind` further down.
  const bool clickable = !object.name.empty() && kind;
  // Context and rule are part of the id because one object can fail several rules, in several
  // clusters.
  const std::string id = "checks-object/" + context + "/" + rule.name + "/" + shown;
  // Opened before the row's first item and ended after its last, so the whole row reacts as one
  // area.
  std::optional<HoverBlock> block;
  if (clickable) block.emplace(id);
  ImGui::PushID(id.c_str());
  add_space(2);
  ImGui::Indent(8);
  if (kind) {
    ImageSource icon = kind_icon_image(*kind);
    icon.size = {12, 12};
    draw_image(frame, icon);
    ImGui::SameLine();
  }
  label(frame, shown, 11, object.current ? p.text : p.text_weak, false);
  if (!state_text.empty()) {
    ImGui::SameLine();
    label(frame, state_text, 11, row_colour, false);
  }
  if (!object.message.empty()) {
    ImGui::SameLine();
    // A message that parses is rebuilt as a translated sentence from its field, actual value and
    // rule; any other is shown as it came.
    if (auto parsed = parse_rule_message(object.message))
      small_text_owned(frame, tr_format(tr(language, "checksMessage"), {{"field", parsed->field},
                                                                        {"actual", parsed->actual},
                                                                        {"rule", parsed->rule}}));
    else
      small_text(frame, object.message);
  }
  ImGui::Unindent(8);
  add_space(2);
  ImGui::PopID();
  if (block) {
    const HoverBlock::Outcome outcome = block->end();
    if (outcome.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const std::optional<std::string> namespace_name =
        object.namespace_name.empty() ? std::nullopt
                                      : std::optional<std::string>(object.namespace_name);
    handle_object_click(frame, outcome, language, state,
                        DiagObjectRef{context, std::string(*kind), object.name, namespace_name},
                        rule.name + ": " + rule.description + " (" + state_text + ")",
                        id + "/menu");
  }
}

void failing_objects_list(ui::Frame& frame, Language language, DiagState& state,
                          const std::string& context, const core::RuleHistory& rule,
                          const std::vector<const core::FailingObject*>& failing,
                          std::optional<std::string_view> kind, std::int64_t now,
                          std::span<const std::string> namespaces) {
  // Fifteen failing objects give 12 rows and a line that counts the other 3. Recovered ones follow
  // with a limit of 3 and a count line of their own.
  const std::size_t shown = std::min<std::size_t>(failing.size(), 12);
  for (std::size_t i = 0; i < shown; ++i)
    rule_object_row(frame, language, state, context, rule, *failing[i], kind, now);
  if (failing.size() > 12)
    small_text_owned(frame, tr_format(tr(language, "checksFailingMore"),
                                      {{"count", std::to_string(failing.size() - 12)}}));
  // The same scope filter that the caller used for `failing`, asked for the objects that are not
  // failing now.
  const auto recovered = rule_objects_in_scope(rule, false, namespaces);
  for (std::size_t i = 0; i < std::min<std::size_t>(recovered.size(), 3); ++i)
    rule_object_row(frame, language, state, context, rule, *recovered[i], kind, now);
  if (recovered.size() > 3)
    small_text_owned(frame, tr_format(tr(language, "checksRecoveredMore"),
                                      {{"count", std::to_string(recovered.size() - 3)}}));
}

// [SECTION] Strips

// Neighbouring slots of one fill, as one rectangle: 30 days of one-minute
// slots are 43,200 a rule, far more than a strip has points.
struct StripRun {
  std::int64_t start = 0;
  // Exclusive: the next slot joins the run when it starts exactly here.
  std::int64_t end = 0;
  core::SlotState state = core::SlotState::None;
  double factor = 1;  // of a failed run's fill
};

struct RuleStrip {
  // Filled once, when the rule is first drawn; the tooltip reads its counts from here, as merged
  // runs no longer hold them.
  core::SlotCounts failed;
  // The first and the last slot the runs cover; the runs are built again
  // when the time frame moves into another slot.
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  std::vector<StripRun> runs;
};

struct ScanStrips {
  core::SlotCounts cycles;
  // Keyed by address, so an entry is meaningful only while the answer it points into is alive.
  std::unordered_map<const core::RuleHistory*, RuleStrip> rules;
};

// Derived from one scans answer: its times are parsed once, and each rule's
// runs once per slot the time frame enters, not every frame.
struct ChecksStrips {
  const core::ScanAnswers* answer = nullptr;
  std::uint64_t revision = 0;
  std::unordered_map<const core::ScanHistory*, ScanStrips> scans;
};

ChecksStrips& checks_strips(ui::Frame& frame, const DiagState& state,
                            const core::ScanAnswers& answer) {
  ChecksStrips& strips = frame.memory.get_or_insert<ChecksStrips>("checks-strips");
  const std::uint64_t revision = state.loader ? state.loader->scans().revision : 0;
  // The address alone is not enough, since a new answer may be stored where the old one was; the
  // revision tells them apart. Starting afresh also drops all keys that point into the old answer.
  if (strips.answer != &answer || strips.revision != revision) {
    strips = ChecksStrips{};
    strips.answer = &answer;
    strips.revision = revision;
  }
  return strips;
}

ScanStrips& scan_strips(ChecksStrips& strips, const core::ScanHistory& scan) {
  // A failed insertion returns the existing entry, so the cycles are computed on the first visit
  // only. References into an unordered_map stay valid when other entries are added.
  auto [at, added] = strips.scans.try_emplace(&scan);
  if (added) at->second.cycles = core::scan_slot_cycles(scan);
  return at->second;
}

const RuleStrip& rule_strip_runs(ScanStrips& strips, const core::ScanHistory& scan,
                                 const core::RuleHistory& rule, const ChecksFrame& when) {
  auto [at, added] = strips.rules.try_emplace(&rule);
  RuleStrip& strip = at->second;
  if (added) strip.failed = core::rule_slot_failures(rule);
  const std::int64_t slot_ms = core::rule_slot_ms(scan.bucket_seconds);
  // The frame ends before end_ms, so the last slot is looked up one millisecond earlier; a slot
  // that begins exactly at the end is not part of it.
  const std::pair range{core::first_rule_slot(when.start_ms, slot_ms),
                        core::first_rule_slot(when.end_ms - 1, slot_ms)};
  // An unset range equals no pair, so a new strip gets past this line and has its runs built.
  if (strip.range == range) return strip;
  strip.range = range;
  strip.runs.clear();
  core::for_each_rule_slot(
      strips.cycles, strip.failed, slot_ms, when.start_ms, when.end_ms,
      [&](const core::RuleSlot& slot) {
        // Only failed slots are shaded by their share of failed cycles. All others get 1, so a
        // difference in count does not split a run of passes.
        const double factor =
            slot.state == core::SlotState::Fail ? fail_slot_factor(slot.count, slot.total) : 1.0;
        const std::int64_t end = core::rule_slot_end(slot.start, slot_ms);
        // Three touching passes become one run from the first start to the last end; a failure
        // between two passes makes three runs. Failed slots join only when their shade is equal
        // too.
        if (!strip.runs.empty() && strip.runs.back().state == slot.state &&
            strip.runs.back().factor == factor && strip.runs.back().end == slot.start) {
          strip.runs.back().end = end;
        } else {
          strip.runs.push_back({slot.start, end, slot.state, factor});
        }
      });
  return strip;
}

void rule_strip(ui::Frame& /*frame*/, Language language, const core::ScanHistory& scan,
                const core::RuleHistory& rule, const ChecksFrame& when, std::int64_t window,
                Rgba colour, ScanStrips& strips) {
  const Palette& p = current_palette();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 200.0f) - 10;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserves the space and catches the pointer. It comes before the visibility test because a
  // strip out of sight must keep its height, or the scroll length would change while scrolling.
  ImGui::InvisibleButton(("strip/" + rule.name).c_str(), {width, 12});
  // A strip scrolled out of sight costs nothing.
  if (!ImGui::IsItemVisible()) return;
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 max{min.x + width, min.y + 12};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, to_u32(p.surface), 1);
  const std::int64_t slot_ms = core::rule_slot_ms(scan.bucket_seconds);
  // From seconds to milliseconds, and at least 1 because the positions are divided by it.
  const double span = static_cast<double>(std::max<std::int64_t>(window * 1000, 1));
  const auto x_of = [&](std::int64_t t) {
    // The first slot may begin before the frame and the last may end after it; both are cut to the
    // strip. On a strip 720 points wide showing one hour, a time 30 minutes in lands at 360.
    const std::int64_t c = std::clamp(t, when.start_ms, when.end_ms);
    return min.x + static_cast<float>(std::clamp((c - when.start_ms) / span, 0.0, 1.0)) * width;
  };
  // A slot's edges on the strip; a slot wider than 4 points stands apart.
  const auto edges = [&](std::int64_t start) {
    float left = x_of(start), right = x_of(core::rule_slot_end(start, slot_ms));
    if (right - left > 4) {
      left += 0.5f;
      right -= 0.5f;
    }
    return std::pair{left, right};
  };
  // On 720 points a one-minute slot is 12 wide in a one-hour window and is drawn by itself. In a
  // one-day window it is half a point, so whole runs are drawn instead.
  const bool apart = static_cast<double>(slot_ms) / span * width > 4;
  const RuleStrip& strip = rule_strip_runs(strips, scan, rule, when);
  for (const StripRun& run : strip.runs) {
    // A slot without scans gets no fill and shows the background, so it cannot be taken for a
    // pass.
    if (run.state == core::SlotState::None) continue;
    const Rgba fill = run.state == core::SlotState::Pass ? scale_colour(p.ok, 0.45)
                                                         : scale_colour(colour, run.factor);
    if (!apart) {
      const float left = x_of(run.start), right = x_of(run.end);
      if (left < right) draw->AddRectFilled({left, min.y}, {right, max.y}, to_u32(fill));
      continue;
    }
    // Splits the merged run into its slots again, so that gaps show between them.
    for (std::int64_t t = run.start; t < run.end; t = core::rule_slot_end(t, slot_ms)) {
      const auto [left, right] = edges(t);
      if (left < right) draw->AddRectFilled({left, min.y}, {right, max.y}, to_u32(fill));
    }
  }
  if (hovered) {
    const float mouse = ImGui::GetIO().MousePos.x;
    // The reverse of x_of: the pointer's share of the width times the span, counted from the start
    // of the frame.
    const auto at = when.start_ms +
                    static_cast<std::int64_t>(static_cast<double>(mouse - min.x) / width * span);
    const std::int64_t guess = core::first_rule_slot(at, slot_ms);
    // The guess from the pointer may be a neighbour of the slot under it.
    for (const std::int64_t start : {guess, guess - slot_ms, guess + slot_ms}) {
      const auto [left, right] = edges(start);
      // The right edge belongs to the next slot, so no position matches two. Between slots that
      // stand apart the pointer matches none, and no tooltip opens.
      if (!(left < right) || mouse < left || mouse >= right) continue;
      // Rebuilt from the counts of this one slot, because a run may cover many.
      const core::RuleSlot slot =
          core::rule_slot_of(start, core::slot_count_at(strips.cycles, start),
                             core::slot_count_at(strip.failed, start));
      draw->AddRect({left - 1, min.y - 1}, {right + 1, max.y + 1}, to_u32(p.text));
      const std::string from = format_datetime_minutes(slot.start);
      const std::string to = format_clock(core::rule_slot_end(slot.start, slot_ms));
      std::string text;
      if (slot.state == core::SlotState::Fail)
        text = tr_format(tr(language, "checksSlotFail"), {{"from", from},
                                                          {"to", to},
                                                          {"failed", std::to_string(slot.count)},
                                                          {"cycles", std::to_string(slot.total)}});
      else if (slot.state == core::SlotState::Pass)
        text = tr_format(tr(language, "checksSlotPass"),
                         {{"from", from}, {"to", to}, {"cycles", std::to_string(slot.count)}});
      else
        text = tr_format(tr(language, "checksSlotNone"), {{"from", from}, {"to", to}});
      ImGui::BeginTooltip();
      ui::text_dump_resume();
      ImGui::TextUnformatted(text.c_str());
      ImGui::EndTooltip();
      break;
    }
  }
  // Drawn last so that the fills do not cover the border.
  draw->AddRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f}, to_u32(p.border), 1);
}

void rule_row(ui::Frame& frame, Language language, DiagState& state, const core::ScanHistory& scan,
              const core::RuleHistory& rule, const ChecksFrame& when, std::int64_t window,
              std::span<const std::string> namespaces, ScanStrips& strips) {
  const Palette& p = current_palette();
  // Only objects within the namespaces count, so the same rule can look failing in one scope and
  // calm in another.
  const auto failing = rule_objects_in_scope(rule, true, namespaces);
  const Rgba colour = tone_colour(p, rule_tone(rule.level, !failing.empty()));
  // Taken before the Dummy moves the cursor; the coloured mark is painted into the space the Dummy
  // reserves.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({6, 14});
  ImGui::GetWindowDrawList()->AddRectFilled({at.x + 1, at.y + 2}, {at.x + 5, at.y + 12},
                                            to_u32(colour), 1);
  ImGui::SameLine();
  label(frame, rule.name, 13, p.text, false);
  if (!rule.description.empty()) {
    ImGui::SameLine();
    label(frame, rule.description, 11, p.text_weak, false);
  }
  ImGui::SameLine();
  if (rule.failed_cycles > 0)
    label(frame,
          tr_format(tr(language, "checksRuleFailed"),
                    {{"failed", std::to_string(rule.failed_cycles)},
                     {"cycles", std::to_string(std::max(scan.cycles, rule.failed_cycles))}}),
          11, failing.empty() ? p.text_weak : colour, false);
  else
    label(frame, tr(language, "checksRulePassed"), 11, p.ok, false);
  if (!failing.empty()) {
    ImGui::SameLine();
    label(frame,
          tr_format(tr(language, "checksFailingNowCount"),
                    {{"count", std::to_string(failing.size())}}),
          11, colour, false);
  }
  rule_strip(frame, language, scan, rule, when, window, colour, strips);
  ImGui::PushID("checks-objects");
  ImGui::Indent(12);
  failing_objects_list(frame, language, state, scan.context, rule, failing,
                       kind_of_plural(rule.object_type), when.now_ms, namespaces);
  ImGui::Unindent(12);
  ImGui::PopID();
}

// Stands in for the whole view when no context returned a history. It separates a missing
// collector from one that was reached but gave no usable answer.
void checks_needs_collector_notice(ui::Frame& frame, Language language,
                                   const core::ScanAnswers& answer, bool pending) {
  const Palette& p = current_palette();
  add_space(6);
  if (pending) {
    diag_spinner(frame);
    ImGui::SameLine();
  }
  // Where the collector was found but its answer failed (refused by the
  // bridge, refused as read, too old), asking for the collector would blame
  // what is there: the lines below say what went wrong.
  const bool collector_missing =
      !answer.no_collector.empty() || (answer.errors.empty() && answer.outdated.empty());
  label(frame, tr(language, collector_missing ? "checksNeedsCollector" : "checksNotRead"), 13,
        p.text);
  for (const std::string& context : answer.outdated)
    checks_warning_line(frame, tr_format(tr(language, "checksOutdated"), {{"context", context}}));
  for (const std::string& error : answer.errors) checks_text_line(frame, error);
  add_space(4);
  if (small_button(frame, tr(language, "sizingHistoryOpenCollector"), "checks-open-collector")) {
    // The click only leaves a flag in frame memory; the repaint brings the next frame without
    // waiting for more input.
    frame.memory.insert(settings_open_collector_id, true);
    frame.ui.request_repaint("open collector settings");
  }
}

void context_checks(ui::Frame& frame, Language language, DiagState& state,
                    const core::ScanHistory& scan, bool heading,
                    std::span<const std::string> namespaces, std::int64_t now, bool pending,
                    ScanStrips& strips) {
  const Palette& p = current_palette();
  const std::int64_t window = state.checks_window;
  const std::string window_text = format_window(language, window);
  if (heading) {
    add_space(4);
    label(frame, scan.context, 13, p.text, false);
  }
  const ChecksFrame when = checks_frame(scan, window, now);
  const std::vector<const core::RuleHistory*> rules = sorted_rules(scan);
  // A view of the one scan: the scan itself holds every bucket of the window.
  const std::size_t failing = checks_counts(std::span(&scan, 1), namespaces).failing_rules;
  if (pending) {
    diag_spinner(frame);
    ImGui::SameLine();
  }
  small_text_owned(frame,
                   tr_format(tr(language, "checksStatus"), {{"rules", std::to_string(rules.size())},
                                                            {"failing", std::to_string(failing)},
                                                            {"cycles", std::to_string(scan.cycles)},
                                                            {"window", window_text}}));
  for (const std::string& error : scan.errors) checks_text_line(frame, error);
  if (when.stale_seconds)
    checks_warning_line(
        frame,
        tr_format(tr(language, "checksStale"),
                  {{"age", format_age(language, static_cast<double>(*when.stale_seconds))}}));
  if (scan.truncated) checks_warning_line(frame, tr(language, "checksTruncated"));
  // With errors listed above, their text already explains the empty list, so the line about no
  // rules is left out.
  if (rules.empty()) {
    if (scan.errors.empty()) styled_text(frame, tr(language, "checksNoRuleYet"));
    return;
  }
  // The empty list has returned above; all_of would be true for it and claim that everything
  // passed.
  if (std::ranges::all_of(rules, [](const core::RuleHistory* r) { return r->failed_cycles == 0; }))
    label(frame, tr_format(tr(language, "checksAllPassed"), {{"window", window_text}}), 13, p.ok);
  add_space(4);
  for (const core::RuleHistory* rule : rules) {
    // The rule's address serves as the id and is unique within the scan.
    ImGui::PushID(rule);
    rule_row(frame, language, state, scan, *rule, when, window, namespaces, strips);
    ImGui::PopID();
    add_space(6);
  }
  // The same width and offset as in rule_strip, so the time marker lines up with the strips above
  // it.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 200.0f) - 10;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy({width, 16});
  // The marker draws its line along the bottom and the labels under it: the
  // line at the top keeps the labels inside the reserved 16 points.
  timeline_now_marker(frame, language, min, {min.x + width, min.y + 1}, when.start_ms, when.end_ms,
                      true);
  add_space(6);
  if (scan.observed_since)
    if (auto since = time_ms(*scan.observed_since); since && when.start_ms + 3'600'000 < *since)
      small_text_owned(frame, tr_format(tr(language, "checksPassesSince"),
                                        {{"date", format_datetime_minutes(*since)}}));
  small_text(frame, tr(language, "checksNeverFailedNote"));
}

}  // namespace

void checks_text_line(ui::Frame& frame, std::string_view text) {
  label(frame, text, 11, current_palette().text_weak);
}

void checks_warning_line(ui::Frame& frame, std::string_view text) {
  label(frame, text, 11, current_palette().warning);
}

void checks_view(ui::Frame& frame, Language language, DiagState& state,
                 const std::vector<std::string>& contexts,
                 const std::vector<std::string>& namespaces) {
  // Requested before the toggles are drawn. A window picked in this frame changes the key, so the
  // lookup below finds no answer and shows the loading line, and the request follows in the next
  // frame.
  if (state.loader) state.loader->launch_scans(checks_key(state, contexts));
  for (const std::int64_t window : checks_windows) {
    if (small_toggle(frame, format_window(language, window),
                     "checks-window/" + std::to_string(window), state.checks_window == window))
      state.checks_window = window;
    ImGui::SameLine();
  }
  small_text(frame, tr(language, "checksHint"));
  add_space(4);
  const core::ScanAnswers* answer = current_answer(state, contexts);
  const std::string window_text = format_window(language, state.checks_window);
  if (!answer) {
    loading_line(frame, tr_format(tr(language, "checksLoading"), {{"window", window_text}}));
    return;
  }
  const bool pending = scans_pending(state);
  // An answer without histories is still an answer: it can carry errors, outdated contexts or
  // missing collectors, which the notice explains.
  if (answer->histories.empty()) {
    checks_needs_collector_notice(frame, language, *answer, pending);
    return;
  }
  for (const std::string& context : answer->outdated)
    checks_warning_line(frame, tr_format(tr(language, "checksOutdated"), {{"context", context}}));
  for (const std::string& context : answer->no_collector)
    small_text_owned(frame, tr_format(tr(language, "checksNoCollectorIn"), {{"context", context}}));
  const std::int64_t now = now_unix_ms();
  // With a single context the name above its block would add nothing.
  const bool headings = answer->histories.size() >= 2;
  ChecksStrips& strips = checks_strips(frame, state, *answer);
  for (const core::ScanHistory& scan : answer->histories) {
    // The same rule names occur in several contexts, so each block needs its own id scope.
    ImGui::PushID(scan.context.c_str());
    context_checks(frame, language, state, scan, headings, namespaces, now, pending,
                   scan_strips(strips, scan));
    ImGui::PopID();
  }
  // An answered context's own errors were drawn in its block.
  for (const std::string& error : answer->errors) checks_text_line(frame, error);
}

void checks_section(ui::Frame& frame, const SectionInputs& inputs) {
  // The namespaces come from the request behind the model on show, so the checks cover the same
  // scope as the rest of that diagnosis.
  checks_view(frame, inputs.language, inputs.state, inputs.model.contexts(),
              inputs.model.answer->request.namespaces);
}

std::string checks_summary(Language language, const DiagState& state,
                           const std::vector<std::string>& contexts,
                           const std::vector<std::string>& namespaces) {
  // Only looks the answer up. Until checks_view has requested this key and its answer has arrived,
  // the summary stays idle.
  const core::ScanAnswers* answer = current_answer(state, contexts);
  // No context's scans answered (no collector, a refused read): nothing was
  // checked, so nothing is said to pass.
  if (!answer || answer->histories.empty()) return std::string(tr(language, "checksSummaryIdle"));
  const ChecksCounts counts = checks_counts(answer->histories, namespaces);
  if (counts.failing_rules == 0) return std::string(tr(language, "checksSummaryCalm"));
  // The number of failing rules picks the plural form and the objects are filled in beside it, for
  // example 3 rules with 7 objects.
  return tr_plural(language, "checksSummary", static_cast<std::int64_t>(counts.failing_rules),
                   {{"objects", std::to_string(counts.objects)}});
}

}  // namespace tarvelin::app
