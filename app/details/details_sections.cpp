/*
 * Turns one object summary into the sections of the details window and draws them with ImGui.
 * kind_grids and api_rows first build plain key/value rows; draw_grid and details_api_section then
 * open a two-column table and pass each row to detail_row, which drops those without a value. The
 * basic section draws its status and age rows by hand, because they need a colour and a tooltip.
 * Nothing here is kept between frames: the caller passes in the object and the current time, and
 * gets a clicked label back through an out parameter.
 */
#include "app/details/details_sections.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "app/objects/list/events.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;

// The separator is written only once there is text before it, so {"a", "b"} gives "a, b". An empty
// list gives an empty string, which detail_row treats as nothing to show, and the whole row
// disappears.
std::string joined(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The result is never empty, so a count of 0 is drawn as "0" and not dropped like an absent field.
std::optional<std::string> number(std::int64_t value) { return std::to_string(value); }

LabelStyle text_style(float size, std::optional<Rgba> colour, bool strong, bool monospace) {
  return {.size = size, .colour = colour, .strong = strong, .monospace = monospace, .wrap = false};
}

void section_heading(Frame& frame, std::string_view heading) {
  add_space(10);
  styled_label(frame, heading, text_style(15, std::nullopt, true, false));
  add_space(4);
}

// Two columns 16 points apart, rows 4 points apart.
bool begin_grid(std::string_view id) {
  // BeginTable reads the cell padding, so it is pushed first. It has to be popped exactly once:
  // here when the table does not open, otherwise in end_grid. After a false result the caller must
  // neither add rows nor call end_grid.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 2));
  // ImGui expects a zero-terminated name, which a string_view does not promise.
  const std::string name(id);
  const bool open = ImGui::BeginTable(name.c_str(), 2, ImGuiTableFlags_SizingFixedFit);
  if (!open) ImGui::PopStyleVar();
  return open;
}

void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// A 10 x 10 cell with a dot of radius 4 in the colour.
void tone_dot(Rgba colour) {
  // Dummy moves the cursor on, so the corner is read before it. With the corner at (100, 40) the
  // circle is centred on (105, 45), the middle of the reserved cell.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(10, 10));
  if (ImGui::IsItemVisible()) {
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5), 4, to_u32(colour));
  }
}

// Shows the dot, name, state and restarts on one line. A reason, when there is one, takes the
// place of the state because it says more: a waiting container can read "CrashLoopBackOff". The
// last SameLine sits inside the condition, since without a restart text it would pull the next
// container up onto this line.
void container_line(Frame& frame, Language language, const core::ContainerSummary& container) {
  const Palette& p = current_palette();
  tone_dot(health_colour(container_health(container)));
  ImGui::SameLine();
  styled_label(frame, container.name, text_style(13, std::nullopt, false, true));
  ImGui::SameLine();
  styled_label(frame, container.state_reason.value_or(container.state),
               text_style(13, p.text_weak, false, false));
  const std::string restarts = container_restart_text(language, container);
  if (!restarts.empty()) {
    ImGui::SameLine();
    styled_label(frame, restarts, text_style(13, p.warning, false, false));
  }
}

void draw_grid(Frame& frame, Language language, const DetailGrid& grid) {
  // The heading is drawn before the table is tried, so it stays visible even when begin_grid gives
  // false.
  if (!grid.heading.empty()) section_heading(frame, tr(language, grid.heading));
  if (!begin_grid(grid.id)) return;
  for (const auto& row : grid.rows) detail_row(frame, language, row.key, row.value);
  end_grid();
}

}  // namespace

// Tests every detail record by itself instead of branching on the kind, so an object without any
// gives an empty list, and the order of the tests is the order on screen. The ids also serve as
// ImGui table names and must stay distinct. Ids, headings and keys are string_views that do not
// own their text; string literals satisfy that, a temporary string would dangle.
std::vector<DetailGrid> kind_grids(Language language, const core::ObjectSummary& row,
                                   std::int64_t now) {
  std::vector<DetailGrid> grids;
  if (const auto& d = row.pod_details) {
    grids.push_back({"details-pod",
                     "podDetails",
                     {{"nodeName", d->node_name},
                      {"podIp", d->pod_ip},
                      {"phase", d->phase},
                      {"restartCount", number(d->restarts)}}});
  }
  if (const auto& d = row.deployment_details) {
    grids.push_back({"details-deploy",
                     "deploymentDetails",
                     {{"readyReplicas", number(d->ready_replicas)},
                      {"desiredReplicas", number(d->desired_replicas)},
                      {"updatedReplicas", number(d->updated_replicas)},
                      {"availableReplicas", number(d->available_replicas)},
                      {"strategy", d->strategy}}});
  }
  if (const auto& d = row.service_details) {
    grids.push_back({"details-svc",
                     "serviceDetails",
                     {{"serviceType", d->service_type},
                      {"clusterIp", d->cluster_ip},
                      {"externalIp", d->external_ip},
                      {"ports", joined(d->ports)}}});
  }
  if (const auto& d = row.ingress_details) {
    grids.push_back({"details-ing",
                     "ingressDetails",
                     {{"ingressClass", d->ingress_class},
                      {"hosts", joined(d->hosts)},
                      {"addresses", joined(d->addresses)},
                      {"ports", joined(d->ports)}}});
  }
  if (const auto& d = row.pvc_details) {
    grids.push_back({"details-pvc",
                     "pvcDetails",
                     {{"volume", d->volume_name},
                      {"capacity", d->capacity},
                      {"storageClass", d->storage_class},
                      {"accessModes", joined(d->access_modes)}}});
  }
  if (const auto& d = row.statefulset_details) {
    grids.push_back({"details-sts",
                     "statefulSetDetails",
                     {{"readyReplicas", number(d->ready_replicas)},
                      {"desiredReplicas", number(d->desired_replicas)},
                      {"updateStrategy", d->update_strategy}}});
  }
  if (const auto& d = row.cronjob_details) {
    // Stays unset when no schedule time is recorded, which leaves the row out. Otherwise it holds
    // the absolute time followed by the age in brackets, counted up to `now`.
    std::optional<std::string> last;
    if (d->last_schedule) {
      last = timestamp_text(*d->last_schedule) + " (" + age_text(language, *d->last_schedule, now) +
             ")";
    }
    grids.push_back({"details-cj",
                     "cronJobDetails",
                     {{"schedule", d->schedule},
                      {"suspended", std::string(tr(language, d->suspend ? "yes" : "no"))},
                      {"activeJobs", number(d->active)},
                      {"lastSchedule", std::move(last)}}});
  }
  if (const auto& d = row.node_details) {
    // Without the fallback, a node with no roles would give an empty string here and lose its
    // roles row.
    grids.push_back({"details-node",
                     "nodeDetails",
                     {{"roles", d->roles.empty() ? std::string("worker") : joined(d->roles)},
                      {"version", d->version},
                      {"internalIp", d->internal_ip},
                      {"osImage", d->os_image},
                      {"kernelVersion", d->kernel_version},
                      {"containerRuntime", d->container_runtime}}});
  }
  if (const auto& d = row.pv_details) {
    // These three keys have no catalogue entry and show as written.
    grids.push_back({"details-pv",
                     "persistentVolume",
                     {{"capacity", d->capacity},
                      {"accessModes", joined(d->access_modes)},
                      {"reclaimPolicy", d->reclaim_policy},
                      {"storageClass", d->storage_class},
                      {"claim", d->claim_ref}}});
  }
  if (const auto& d = row.configmap_details) {
    grids.push_back({"details-cm", "", {{"columnData", number(d->data_count)}}});
  }
  if (const auto& d = row.secret_details) {
    // The row holds the type and the number of entries only, never a value.
    grids.push_back(
        {"details-secret", "", {{"type", d->secret_type}, {"columnData", number(d->data_count)}}});
  }
  return grids;
}

// The plain state plays no part in the class. A container that is not ready, has no reason and is
// in state "Running" shows the word "Running" in container_line, but its dot takes the class of
// "Waiting".
ObjectHealth container_health(const core::ContainerSummary& container) {
  if (container.ready) return ObjectHealth::Healthy;
  return status_health(container.state_reason.value_or("Waiting"));
}

std::string container_restart_text(Language language, const core::ContainerSummary& container) {
  // A negative count is treated like 0. The empty result is what container_line checks before it
  // adds anything to the line.
  if (container.restart_count <= 0) return {};
  return std::to_string(container.restart_count) + " " + std::string(tr(language, "restarts"));
}

// A Pod, whose group is empty, gets two rows; a Deployment, in group "apps", gets three. The group
// row is left out here and not just skipped in drawing, so the list matches what appears.
std::vector<DetailGridRow> api_rows(const core::ObjectSummary& row) {
  std::vector<DetailGridRow> rows;
  if (!row.api_group.empty()) rows.push_back({"apiGroup", row.api_group});
  rows.push_back({"apiVersion", row.api_version});
  rows.push_back({"resourcePlural", row.resource_plural});
  return rows;
}

// The check comes before TableNextRow, so a missing value leaves no blank line in the table. It
// fills two cells of the table that is open at the time, so call it only between a successful
// begin_grid and its end_grid.
void detail_row(Frame& frame, Language language, std::string_view key,
                std::optional<std::string> value) {
  if (!value || value->empty()) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  styled_label(frame, tr(language, key), text_style(13, current_palette().text_weak, false, false));
  ImGui::TableNextColumn();
  styled_label(frame, *value, text_style(13, std::nullopt, false, true));
}

// Splits at the first '=', which stays with the key: "app=web" becomes "app=" and "web", and
// "a=b=c" becomes "a=" and "b=c". Text without '=' is all key and is drawn in the weak colour.
Response label_chip(Frame& frame, std::string_view text, bool selected) {
  const Palette& p = current_palette();
  const std::size_t equals = text.find('=');
  const std::string_view key_part =
      equals == std::string_view::npos ? text : text.substr(0, equals + 1);
  const std::string_view value_part =
      equals == std::string_view::npos ? std::string_view{} : text.substr(equals + 1);

  // CalcTextSize and AddText both use the current font, so this scope has to last until the
  // drawing below is finished.
  const FontScope mono(frame, 11, false, true);
  const ImVec2 key_size = ImGui::CalcTextSize(key_part.data(), key_part.data() + key_part.size());
  const ImVec2 value_size =
      ImGui::CalcTextSize(value_part.data(), value_part.data() + value_part.size());
  // Leaves 6 points left and right and 2 above and below. A key 28 wide and a value 20 wide give a
  // chip 60 wide, with the key at x + 6 and the value at x + 34. details_labels_section adds the
  // same 12 and 4 when it plans the line breaks, so change both together.
  const ImVec2 size(key_size.x + value_size.x + 12, std::max(key_size.y, value_size.y) + 4);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Every chip uses the same "##chip" label, so the pushed text is what gives each its own ImGui
  // ID.
  ImGui::PushID(text.data(), text.data() + text.size());
  ImGui::InvisibleButton("##chip", size);
  ImGui::PopID();
  // These queries refer to the last item submitted, so they must run before anything else is added
  // after the button.
  Response response{ImGui::IsItemClicked(ImGuiMouseButton_Left), ImGui::IsItemHovered(), false};
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    draw->AddRectFilled(origin, end, to_u32(selected ? p.border : p.raised), 9);
    draw->AddRect(origin, end, to_u32(selected ? p.text : p.border), 9, 0, 1);
    const ImVec2 at(origin.x + 6, origin.y + 2);
    draw->AddText(at, to_u32(p.text_weak), key_part.data(), key_part.data() + key_part.size());
    draw->AddText(ImVec2(at.x + key_size.x, at.y), to_u32(p.text), value_part.data(),
                  value_part.data() + value_part.size());
  }
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return response;
}

void details_kind_section(Frame& frame, Language language, const core::ObjectSummary& row,
                          std::int64_t now) {
  for (const DetailGrid& grid : kind_grids(language, row, now)) {
    draw_grid(frame, language, grid);
    // This grid exists only when pod_details is set, which is why the record can be dereferenced
    // here without another check. Renaming the id in kind_grids would silently drop the container
    // lines.
    if (grid.id == "details-pod") {
      for (std::size_t i = 0; i < row.pod_details->containers.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        container_line(frame, language, row.pod_details->containers[i]);
        ImGui::PopID();
      }
    }
  }
}

void details_basic_section(Frame& frame, std::string_view heading, Language language,
                           const core::ObjectSummary& row, std::int64_t now) {
  const Palette& p = current_palette();
  section_heading(frame, heading);
  if (!begin_grid("details-basic")) return;
  detail_row(frame, language, "name", row.name);
  detail_row(frame, language, "namespace", row.namespace_name);
  detail_row(frame, language, "kind", row.kind);
  // detail_row cannot colour a value, so this row is built by hand. The colour comes from the
  // health of the whole object at `now`, not from the status word alone.
  if (row.status) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    styled_label(frame, tr(language, "status"), text_style(13, p.text_weak, false, false));
    ImGui::TableNextColumn();
    styled_label(frame, *row.status,
                 text_style(13, health_colour(object_health(row, now)), true, false));
  }
  // row.age holds a timestamp, not a duration. The cell shows the age worked out from it, and the
  // tooltip gives the stored text unchanged.
  if (!row.age.empty()) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    styled_label(frame, tr(language, "age"), text_style(13, p.text_weak, false, false));
    ImGui::TableNextColumn();
    const Response age = styled_label(frame, age_text(language, row.age, now),
                                      text_style(13, std::nullopt, false, false));
    if (age.hovered) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(row.age.data(), row.age.data() + row.age.size());
      ImGui::EndTooltip();
    }
  }
  detail_row(frame, language, "context", row.context);
  end_grid();
}

// Draws one chip for each label and breaks lines as the width requires. clicked_label is written
// only on a click and otherwise keeps what the caller had in it.
void details_labels_section(Frame& frame, std::string_view heading, Language language,
                            const core::ObjectSummary& row,
                            std::span<const std::string> label_filter,
                            std::optional<std::string>& clicked_label) {
  section_heading(frame, heading);
  if (row.labels.empty()) {
    styled_label(frame, tr(language, "noLabels"),
                 text_style(13, current_palette().text_weak, false, false));
    return;
  }
  ui::WrappedRow wrap;
  ImFont* mono = frame.fonts.get(ui::FontStyle::Mono, 11);
  for (const auto& [key, value] : row.labels) {
    std::string text = key + "=" + value;
    // The chip's size must be known before it is placed, so the text is measured ahead in the mono
    // font at 11 points that label_chip uses. The lambda ends the font scope before the chip is
    // drawn.
    const ImVec2 text_size = [&] {
      const FontScope font(mono);
      return ImGui::CalcTextSize(text.c_str());
    }();
    wrap.next(ImVec2(text_size.x + 12, text_size.y + 4));
    // The filter is compared with the whole "key=value" text, so a filter on "app=web" does not
    // mark an "app=api" chip.
    const bool selected =
        std::find(label_filter.begin(), label_filter.end(), text) != label_filter.end();
    if (label_chip(frame, text, selected).clicked) clicked_label = std::move(text);
  }
  wrap.end();
}

void details_api_section(Frame& frame, std::string_view heading, Language language,
                         const core::ObjectSummary& row) {
  section_heading(frame, heading);
  if (!begin_grid("details-api")) return;
  // The rows are a temporary that the loop keeps alive and nobody else sees, so their values can
  // be moved out.
  for (auto& entry : api_rows(row)) detail_row(frame, language, entry.key, std::move(entry.value));
  end_grid();
}

}  // namespace tarvelin::app
