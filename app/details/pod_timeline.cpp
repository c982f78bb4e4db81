/*
 * Builds and draws the start-up timeline of a pod. merge_timeline_entries joins two lists of
 * moments into one sorted list without repeats from the stored one, timeline_rows turns that list
 * into display text, and details_pod_timeline_section draws it as a table. The steps depend on
 * order: elapsed times count from the first moment, so the list must arrive sorted, and the
 * drawing pairs rows and moments by index.
 */
#include "app/details/pod_timeline.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "app/details/details_sections.hpp"
#include "app/objects/list/events.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {
namespace {

using MergeKey = std::tuple<std::string, int, std::optional<std::string>>;

// Reason, message and exit code are not part of the key, so two moments that differ only in those
// count as the same one.
MergeKey merge_key(const core::PodMoment& moment) {
  return {moment.at, static_cast<int>(moment.kind), moment.container};
}

// The first ten bytes, unless that cuts a character or the text is shorter.
std::string date_part(std::string_view at) {
  if (at.size() < 10) return {};
  // A byte of the form 10xxxxxx continues a UTF-8 character, so finding one at index 10 means the
  // cut would fall inside a character. Text of exactly ten bytes has nothing after the cut to
  // check.
  if (at.size() > 10 && (static_cast<unsigned char>(at[10]) & 0xC0) == 0x80) return {};
  return std::string(at.substr(0, 10));
}

MomentTone moment_tone(ObjectHealth health) {
  switch (health) {
    case ObjectHealth::Broken:
      return MomentTone::Bad;
    case ObjectHealth::Degraded:
      return MomentTone::Warn;
    case ObjectHealth::Healthy:
      return MomentTone::Good;
    case ObjectHealth::Neutral:
      break;
  }
  return MomentTone::Neutral;
}

LabelStyle cell_style(float size, std::optional<Rgba> colour) {
  return {.size = size, .colour = colour, .strong = false, .monospace = false, .wrap = false};
}

}  // namespace

// The pod's own moments are all kept, and a stored one is added only if its key is new. With own
// {10:00 Ready} and stored {10:00 Ready, 10:05 Deleting}, the result has two entries, and the
// Ready one is the pod's own.
std::vector<core::PodMoment> merge_timeline_entries(std::span<const core::PodMoment> own,
                                                    std::span<const core::PodMoment> stored) {
  std::set<MergeKey> seen;
  std::vector<core::PodMoment> out(own.begin(), own.end());
  for (const auto& moment : own) seen.insert(merge_key(moment));
  for (const auto& moment : stored) {
    if (seen.insert(merge_key(moment)).second) out.push_back(moment);
  }
  // Times are compared as text, which matches time order as long as all use the same format and
  // zone. Equal times fall back to the numeric order of PodMomentKind, so reordering that enum
  // reorders the timeline. The stable sort keeps own moments ahead of stored ones when both are
  // equal.
  std::stable_sort(out.begin(), out.end(), [](const core::PodMoment& a, const core::PodMoment& b) {
    if (a.at != b.at) return a.at < b.at;
    return static_cast<int>(a.kind) < static_cast<int>(b.kind);
  });
  return out;
}

MomentLabel pod_moment_label(Language language, const core::PodMoment& moment) {
  // Stands in for the name in the translated sentence when a moment has no container.
  const std::string container = moment.container.value_or("-");
  const auto with_container = [&](std::string_view key) {
    return tr_format(tr(language, key), {{"container", container}});
  };
  switch (moment.kind) {
    case core::PodMomentKind::Created:
      return {std::string(tr(language, "podTimelineCreated")), ObjectHealth::Neutral};
    case core::PodMomentKind::Unschedulable:
      return {std::string(tr(language, "podTimelineUnschedulable")), ObjectHealth::Degraded};
    case core::PodMomentKind::Scheduled:
      return {std::string(tr(language, "podTimelineScheduled")), ObjectHealth::Neutral};
    case core::PodMomentKind::ContainerStarted:
      return {with_container(moment.init ? "podTimelineInitStarted" : "podTimelineStarted"),
              ObjectHealth::Neutral};
    case core::PodMomentKind::ContainerExited: {
      // A missing exit code is read as 0. Code 0 gives a healthy label, and any other, such as
      // 137, a broken one.
      const std::int64_t code = moment.exit_code.value_or(0);
      return {tr_format(tr(language, "podTimelineExited"),
                        {{"container", container}, {"code", std::to_string(code)}}),
              code == 0 ? ObjectHealth::Healthy : ObjectHealth::Broken};
    }
    case core::PodMomentKind::Initialized:
      return {std::string(tr(language, "podTimelineInitialized")), ObjectHealth::Neutral};
    case core::PodMomentKind::Ready:
      return {std::string(tr(language, "podTimelineReady")), ObjectHealth::Healthy};
    case core::PodMomentKind::NotReady:
      return {std::string(tr(language, "podTimelineNotReady")), ObjectHealth::Degraded};
    case core::PodMomentKind::Deleting:
      return {std::string(tr(language, "podTimelineDeleting")), ObjectHealth::Neutral};
  }
  // Reached only with a value outside the enumerators; the label is then empty.
  return {};
}

// Gives exactly one row per moment in the same order, which the table relies on when it looks up
// moments[i] for rows[i]. Do not skip a moment here.
std::vector<TimelineRow> timeline_rows(Language language,
                                       std::span<const core::PodMoment> moments) {
  std::vector<TimelineRow> rows;
  if (moments.empty()) return rows;
  const std::string& first_at = moments.front().at;
  const bool first_reads = parse_timestamp(first_at).has_value();
  std::string previous_date;
  for (const auto& moment : moments) {
    TimelineRow row;
    const std::string t = timestamp_text(moment.at);
    const std::size_t blank = t.find(' ');
    // Repeats the date only when it changes. The date in front of the blank is compared with the
    // one cut from the previous moment, and if they match only the time of day is shown. Text
    // without a blank is shown whole.
    if (blank != std::string::npos && t.substr(0, blank) == previous_date) {
      row.time = t.substr(blank + 1);
    } else {
      row.time = t;
    }
    previous_date = date_part(moment.at);

    // A first moment that does not read has no "since" to count from.
    if (const auto at = parse_timestamp(moment.at); at && first_reads && moment.at != first_at) {
      row.elapsed = "+" + age_text(language, first_at, *at);
    }
    row.label = pod_moment_label(language, moment);
    // With both parts present the cell reads "reason: message"; with one, just that part and no
    // colon; with neither it stays empty.
    if (moment.reason) row.detail = *moment.reason;
    if (moment.message) {
      if (moment.reason) row.detail += ": ";
      row.detail += *moment.message;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void pod_moment_row(platform::ui::Frame& frame, std::string_view text, MomentTone tone) {
  const Palette& p = current_palette();
  // The tone's number is handed to rank_tone as a rank, so the order of the MomentTone enumerators
  // decides the colour.
  const Rgba colour = tone_colour(p, rank_tone(static_cast<std::uint8_t>(tone)));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({10, 10});
  ImGui::GetWindowDrawList()->AddCircleFilled({at.x + 5, at.y + 5}, 4, to_u32(colour));
  ImGui::SameLine();
  styled_label(frame, text, {.size = 13, .colour = {}, .wrap = false});
}

void details_pod_timeline_section(platform::ui::Frame& frame, Language language,
                                  std::span<const core::PodMoment> moments) {
  if (moments.empty()) return;
  const Palette& p = current_palette();
  add_space(10);
  styled_label(
      frame, tr(language, "podTimeline"),
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = false, .wrap = false});
  add_space(4);
  const std::vector<TimelineRow> rows = timeline_rows(language, moments);
  // Cell padding 6 x 2: 12 points between columns, 4 between rows.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  if (ImGui::BeginTable("details-pod-timeline", 4, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("elapsed", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    // The detail column takes the width left by the other three, which fit their contents.
    ImGui::TableSetupColumn("detail", ImGuiTableColumnFlags_WidthStretch);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TimelineRow& row = rows[i];
      const core::PodMoment& moment = moments[i];
      // The row index keeps ImGui IDs apart between rows that show the same text.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::BeginGroup();
      if (styled_label(frame, row.time, cell_style(11, p.text_weak)).hovered) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(moment.at.data(), moment.at.data() + moment.at.size());
        ImGui::EndTooltip();
      }
      ImGui::EndGroup();
      ImGui::TableNextColumn();
      styled_label(frame, row.elapsed, cell_style(11, p.text_weak));
      ImGui::TableNextColumn();
      pod_moment_row(frame, row.label.text, moment_tone(row.label.health));
      ImGui::TableNextColumn();
      // Cut at the cell's edge: the clip rectangle of the column does it.
      if (styled_label(frame, row.detail, cell_style(13, p.text_weak)).hovered) {
        // The conditional makes a copy in both cases, and binding it to a const reference keeps
        // that copy alive to the end of the block. The tooltip shows the message alone, without
        // the reason that precedes it in the cell.
        const std::string& message = moment.message ? *moment.message : std::string();
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(message.data(), message.data() + message.size());
        ImGui::EndTooltip();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Outside the table's condition because the padding was pushed before it; the pop is needed
  // whether or not the table opened.
  ImGui::PopStyleVar();
  add_space(2);
  styled_label(
      frame, tr(language, "podTimelineHint"),
      {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
}

}  // namespace tarvelin::app
