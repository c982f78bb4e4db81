/*
 * Draws the YAML tab from a state shared with a worker over two channels. A request goes out
 * through send_request, which numbers it and sets the load to loading; the answer comes back
 * through take_yaml_answers, which yaml_panel runs at the start of each draw. What is drawn then
 * depends on which alternative the load variant holds. The toolbar can replace that variant in the
 * middle of a frame, so pointers into it must not be kept across a send.
 */
#include "app/details/yaml_panel.hpp"

#include <imgui.h>

#include <exception>
#include <string>
#include <utility>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {
namespace {

// Idle counts as loading too, matching yaml_panel, whose last branch draws the loading line for
// both.
bool is_loading(const YamlLoad& load) {
  return std::holds_alternative<YamlIdle>(load) || std::holds_alternative<YamlLoading>(load);
}

// Raising request_id first makes every answer still on its way stale, so take_yaml_answers drops
// it. Without a target nothing changes, not even the id.
void send_request(YamlPanelState& state) {
  if (!state.target) return;
  state.request_id += 1;
  state.load = YamlLoading{};
  YamlRequest request;
  request.target = *state.target;
  request.request_id = state.request_id;
  request.reveal_secrets = state.reveal_secrets;
  // Uses the language yaml_panel stored at its last draw; a later language change alone does not
  // read the text again.
  request.placeholder = std::string(tr(state.language, "yamlSecretHidden"));
  // A worker that has ended drops the request; the panel then stays loading.
  (void)state.requests.send(std::move(request));
}

void pick_hint(Frame& frame, Language language) {
  add_space(24);
  const Palette& p = current_palette();
  const std::string_view hint = tr(language, "objectsYamlPickHint");
  const float width = ImGui::GetContentRegionAvail().x;
  // Centres the 32 pixel icon: with 432 free, the cursor moves right by (432 - 32) / 2 = 200.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - 32) / 2);
  ImageSource icon = icon_image(Icon::Yaml, p.text_weak);
  icon.size = ImVec2(32, 32);
  draw_image(frame, icon);
  const float text_width = ImGui::CalcTextSize(hint.data(), hint.data() + hint.size()).x;
  // A hint wider than the tab stays at the row's start, since the offset would be negative.
  if (text_width < width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - text_width) / 2);
  styled_label(frame, hint, {.size = 13, .colour = p.text_weak});
}

void toolbar(Frame& frame, Language language, YamlPanelState& state) {
  const Palette& p = current_palette();
  const bool loading = is_loading(state.load);
  // Laid out right to left from the row's end: measure first, then place.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Mirrors how ImGui sizes a button: the caption plus the frame padding on both sides.
  const auto button_width = [](std::string_view caption) {
    return ImGui::CalcTextSize(caption.data(), caption.data() + caption.size()).x +
           ImGui::GetStyle().FramePadding.x * 2;
  };
  // ImGui takes the id from the "###" part, so a button keeps its identity when the language
  // changes its caption. The widths below are measured without that suffix.
  const std::string copy = std::string(tr(language, "copyYaml")) + "###yaml-copy";
  const std::string refresh = std::string(tr(language, "refresh")) + "###yaml-refresh";
  const std::string reveal = std::string(tr(language, "yamlRevealSecrets")) + "###yaml-reveal";
  const auto* loaded = std::get_if<YamlLoaded>(&state.load);
  const bool can_reveal = loaded != nullptr && loaded->secret_values_hidden;
  // This sum must name the same controls, under the same conditions, as the drawing below, or the
  // row no longer ends at the right edge.
  float width = button_width(tr(language, "refresh"));
  if (loaded != nullptr) width += spacing + button_width(tr(language, "copyYaml"));
  if (can_reveal) width += spacing + button_width(tr(language, "yamlRevealSecrets"));
  if (loading) width += spacing + 12;
  // In screen units: inside the tab body's group a line offset would be
  // counted from the group's indent and push the row past the right edge.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The maximum keeps the buttons off the title. With right 800 and width 220 the row starts at
  // 580; with right 400 it would start at 180, so a title ending at 300 wins and the row runs past
  // the edge.
  ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, right - width), at.y));
  if (loading) {
    platform::ui::spinner(frame.ui, 12, to_u32(p.text));
    ImGui::SameLine();
  }
  if (can_reveal) {
    if (ImGui::Button(reveal.c_str())) {
      // Set before sending because the request copies it. It stays set for later refreshes of this
      // target.
      state.reveal_secrets = true;
      send_request(state);
      // send_request has replaced state.load, so `loaded` now dangles; leaving here keeps Copy
      // from reading it.
      return;
    }
    ImGui::SameLine();
  }
  ImGui::BeginDisabled(loading);
  const bool refresh_clicked = ImGui::Button(refresh.c_str());
  ImGui::EndDisabled();
  if (loaded != nullptr) {
    ImGui::SameLine();
    if (ImGui::Button(copy.c_str())) ImGui::SetClipboardText(loaded->text.c_str());
  }
  // Sent only after Copy has used `loaded`, since sending destroys the text it points to.
  if (refresh_clicked && !loading) send_request(state);
}

void title_row(Frame& frame, Language language, YamlPanelState& state) {
  const core::ObjectRef& target = *state.target;
  ImageSource icon = kind_icon_image(target.kind);
  icon.size = ImVec2(20, 20);
  draw_image(frame, icon);
  ImGui::SameLine();
  styled_label(
      frame, target.kind + "/" + target.name,
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = true, .wrap = false});
  toolbar(frame, language, state);
}

// The namespace pair is left out for an object without one; the context is drawn in either case.
void scope_row(Frame& frame, Language language, const core::ObjectRef& target) {
  const Palette& p = current_palette();
  if (target.namespace_name && !target.namespace_name->empty()) {
    styled_label(frame, tr(language, "namespace"),
                 {.size = 13, .colour = p.text_weak, .wrap = false});
    ImGui::SameLine();
    styled_label(frame, *target.namespace_name,
                 {.size = 13, .colour = std::nullopt, .monospace = true, .wrap = false});
    ImGui::SameLine(0, 12);
  }
  styled_label(frame, tr(language, "context"), {.size = 13, .colour = p.text_weak, .wrap = false});
  ImGui::SameLine();
  styled_label(frame, target.context,
               {.size = 13, .colour = std::nullopt, .monospace = true, .wrap = false});
}

void yaml_rows(Frame& frame, const YamlLoaded& loaded) {
  const Palette& p = current_palette();
  // The lines are views into loaded.text, which must stay unchanged until the rows are drawn.
  const std::vector<std::string_view> lines = yaml_lines(loaded.text);
  const std::size_t width = line_number_width(lines.size());
  if (!ImGui::BeginChild("yaml-rows", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
    // ImGui wants EndChild even when BeginChild returns false.
    ImGui::EndChild();
    return;
  }
  {
    // The inner block ends the font scope before EndChild closes the child window.
    const FontScope mono(frame, 13, false, true);
    // Only the rows in view are laid out, so thousands of lines cost a screenful.
    ImGuiListClipper clipper;
    // The clipper works out the visible range from one fixed height, so each line must stay a
    // single unwrapped row; long ones scroll sideways.
    clipper.Begin(static_cast<int>(lines.size()), ImGui::GetTextLineHeightWithSpacing());
    std::string number;
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        number = std::to_string(i + 1);
        if (number.size() < width) number.insert(0, width - number.size(), ' ');
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text_weak));
        ImGui::TextUnformatted(number.c_str(), number.c_str() + number.size());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        const std::string_view line = lines[static_cast<std::size_t>(i)];
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text));
        // Takes the end pointer because a view into the text has no terminator of its own, and
        // treats a percent sign as plain text.
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        ImGui::PopStyleColor();
      }
    }
  }
  ImGui::EndChild();
}

}  // namespace

// The worker takes one end of each channel and the state keeps the other. If the worker cannot
// start, `worker` stays null and the load holds the error, which show_object_yaml then leaves in
// place.
YamlPanelState new_yaml_panel_state(const platform::ui::UiHandle& ui) {
  auto requests = platform::async::make_channel<YamlRequest>();
  auto answers = platform::async::make_channel<YamlAnswer>();
  YamlPanelState state;
  state.requests = std::move(requests.sender);
  state.answers = std::move(answers.receiver);
  try {
    state.worker =
        std::make_unique<YamlWorker>(std::move(requests.receiver), std::move(answers.sender), ui);
  } catch (const std::exception& error) {
    platform::log::log_error("tarvelin::yaml", "the YAML worker did not start: {}", error.what());
    state.load = YamlFailed{std::string("the YAML worker did not start: ") + error.what()};
  }
  return state;
}

void show_object_yaml(YamlPanelState& state, const core::ObjectRef& target) {
  if (!state.worker) return;  // the panel already shows why nothing can be read
  // A failed read falls through, so showing the same object again retries it.
  if (state.target && *state.target == target && !std::holds_alternative<YamlFailed>(state.load))
    return;
  // Must compare before the target is overwritten. A retry of the same object keeps the user's
  // choice to reveal.
  if (!state.target || !(*state.target == target)) state.reveal_secrets = false;
  state.target = target;
  send_request(state);
}

// Empties the channel without waiting. With request_id 3 and answers 2 and 3 queued, 2 is dropped
// and 3 becomes the load.
void take_yaml_answers(YamlPanelState& state) {
  for (auto answer = state.answers.try_recv(); answer; answer = state.answers.try_recv()) {
    if (answer->request_id != state.request_id) continue;
    if (answer->text) {
      state.load = YamlLoaded{std::move(*answer->text), answer->secret_values_hidden};
    } else {
      state.load = YamlFailed{std::move(answer->text.error())};
    }
  }
}

void yaml_panel(Frame& frame, Language language, YamlPanelState& state) {
  // Stored before the toolbar runs, so a request sent from it carries a placeholder in the current
  // language.
  state.language = language;
  take_yaml_answers(state);
  if (!state.target) {
    // Without a target no request has been sent, so a failure here can only be the worker that did
    // not start.
    if (const auto* failed = std::get_if<YamlFailed>(&state.load)) {
      styled_label(frame, tr(language, "error"),
                   {.size = 15, .colour = current_palette().error, .strong = true});
      styled_label(frame, failed->error, {.size = 13, .colour = current_palette().text_weak});
      return;
    }
    pick_hint(frame, language);
    return;
  }
  title_row(frame, language, state);
  scope_row(frame, language, *state.target);
  add_space(8);
  // Looked up after title_row, whose toolbar may just have switched the load to loading.
  if (const auto* loaded = std::get_if<YamlLoaded>(&state.load)) {
    if (loaded->secret_values_hidden)
      styled_label(frame, tr(language, "yamlSecretsHidden"),
                   {.size = 13, .colour = current_palette().text_weak});
    yaml_rows(frame, *loaded);
  } else if (const auto* failed = std::get_if<YamlFailed>(&state.load)) {
    styled_label(frame, tr(language, "error"),
                 {.size = 15, .colour = current_palette().error, .strong = true});
    styled_label(frame, failed->error, {.size = 13, .colour = current_palette().text_weak});
  } else {
    spinner_line(frame, tr(language, "loadingYaml"));
  }
}

// Returns views, so the text must outlive them. For "a\r\nb\n" the first pass cuts "a\r" to "a"
// and moves to 3, the second adds "b" and moves to 5, the text's size, which ends the loop with
// two lines.
std::vector<std::string_view> yaml_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::size_t line_number_width(std::size_t line_count) {
  std::size_t digits = 1;
  // Each division by ten that is still due adds a digit: 999 gives 3, 1000 gives 4, and 0 skips
  // the loop and gives 1.
  for (std::size_t n = line_count; n >= 10; n /= 10) ++digits;
  return digits;
}

}  // namespace tarvelin::app
