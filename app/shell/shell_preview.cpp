/*
 * Draws a full-window page of sample content on every call: a bar along the top, an intro, then a
 * two-column table with contexts, controls and icons on the left and a markdown answer on the
 * right. What must outlast a frame (toggles, chosen container, parsed markdown, time of the first
 * draw) lives in the caller's ShellPreview. The section helpers draw at the current ImGui cursor,
 * so they depend on the window and table cell that shell_preview opens for them. A click on the
 * share button travels back in the returned PreviewRequests.
 */
#include "app/shell/shell_preview.hpp"

#include <imgui.h>

#include <array>
#include <chrono>
#include <string>

#include "app/widgets/context_badge.hpp"
#include "app/widgets/markdown_view.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;
using namespace std::chrono_literals;

// The first entry doubles as the context named in the top bar.
constexpr std::array<std::string_view, 6> sample_contexts{"prod-eu-west",   "staging-payments",
                                                          "dev-sandbox",    "kind-local",
                                                          "docker-desktop", "cluster-01"};
constexpr std::array<std::string_view, 8> sample_kinds{"pod", "deploy", "sts", "svc",
                                                       "ing", "pvc",    "cm",  "secret"};
const std::array<std::string, 3> sample_containers{"app", "sidecar", "migrate"};

// A stand-in for a read in flight: the spinner turns for this long, then the
// window goes idle.
constexpr auto loading_time = 8s;

// Paints the bar's background by hand, then places widgets over it with absolute screen positions
// taken from the cursor at entry. The fill has to come first, because a draw list paints in the
// order of its calls.
void top_bar(ui::Frame& frame, Language language, PreviewRequests& out) {
  const Palette& p = current_palette();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  constexpr float height = 44;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), to_u32(p.surface));
  draw->AddLine(ImVec2(origin.x, origin.y + height - 0.5f),
                ImVec2(origin.x + width, origin.y + height - 0.5f), to_u32(p.border));

  // The badge is 22 high in a bar of 44, so an offset of (44 - 22) / 2 = 11 centres it. The text
  // after it gets its own offsets because its height differs.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 16, origin.y + 11));
  context_badge(sample_contexts[0], 22);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, origin.y + 12));
  styled_label(frame, "Tarvelin", {.size = 15, .colour = {}, .strong = true, .wrap = false});
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + 6, origin.y + 15));
  small_text(frame, sample_contexts[0]);

  // Moves back to the left edge and up to the button line, since the labels before this left the
  // cursor in the middle of the bar.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 10));
  ui::RightToLeftRow row(origin.x + width - 16);
  // ImGui shows the text before "###" and builds the widget's id without it, so the button keeps
  // its identity when the language changes.
  const std::string share = std::string(tr(language, "shareMenu")) + "###preview-share";
  // The row needs the size before the button is drawn, so this adds up its parts: a 14-wide icon,
  // the inner spacing, the visible text and the frame padding on both sides. If the button's own
  // layout changes, this sum must follow.
  const ImVec2 share_size(14 + ImGui::CalcTextSize(tr(language, "shareMenu").data()).x +
                              ImGui::GetStyle().ItemInnerSpacing.x +
                              ImGui::GetStyle().FramePadding.x * 2,
                          ImGui::GetFrameHeight());
  row.next(share_size);
  if (icon_text_button(frame, icon_image(Icon::Link), share).clicked) out.open_share = true;
  for (Icon icon : {Icon::Settings, Icon::Refresh}) {
    // These buttons have no visible text, so the text width and the inner spacing drop out of the
    // sum.
    row.next(ImVec2(14 + ImGui::GetStyle().FramePadding.x * 2, ImGui::GetFrameHeight()));
    const std::string id = "###preview-bar-" + std::string(icon_file(icon));
    icon_text_button(frame, icon_image(icon), id);
  }
  row.end();
  // The button row left the cursor inside the bar. This puts it at the bar's lower edge, and the
  // empty item makes ImGui count the moved position as part of the window's content.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

void contexts_section(ui::Frame& frame, Language language) {
  section_title(frame, tr(language, "contexts"));
  for (std::string_view name : sample_contexts) {
    // Scopes the ids of each row by its context name, so the same widgets repeated in the loop do
    // not clash.
    ImGui::PushID(name.data(), name.data() + name.size());
    context_badge(name, 20);
    ImGui::SameLine();
    const float y = ImGui::GetCursorPosY();
    // Lowers the name by 2 against the top of the 20-high badge beside it.
    ImGui::SetCursorPosY(y + 2);
    styled_label(frame, name, {.size = 13, .colour = {}, .wrap = false});
    ImGui::PopID();
  }
}

// The toggles and the container choice are handed over as fields of the state, so a change made in
// this frame is what the next frame draws. The loading flag picks between the spinner line and the
// pod count.
void controls_section(ShellPreview& state, ui::Frame& frame, Language language, bool loading) {
  const Palette& p = current_palette();
  add_space(10);
  section_title(frame, tr(language, "previewControls"));
  primary_button(frame, true, tr(language, "save"));
  ImGui::SameLine();
  primary_button(frame, false, tr(language, "previewUnavailable"));
  toggle_switch(frame, state.follow_logs, tr(language, "previewFollowLogs"));
  toggle_switch(frame, state.compact_rows, tr(language, "previewCompactRows"));
  outlined_badge(frame, tr(language, "previewHealthy"), p.ok);
  ImGui::SameLine();
  outlined_badge(frame, tr(language, "previewDegraded"), p.warning);
  ImGui::SameLine();
  outlined_badge(frame, tr(language, "previewBroken"), p.error);
  if (loading) {
    spinner_line(frame, tr(language, "previewLoading"));
  } else {
    muted_text(frame, tr_plural(language, "graphPodCount", 13));
  }
  const std::string combo = std::string(tr(language, "previewContainer")) + "###preview-container";
  ImGui::SetNextItemWidth(220);
  // The closed combo shows the current choice, or an empty text when there is none. EndCombo may
  // run only when BeginCombo returned true.
  if (ImGui::BeginCombo(combo.c_str(), state.container ? state.container->c_str() : "")) {
    choice_list(frame, sample_containers, state.container);
    ImGui::EndCombo();
  }
}

void icons_section(ui::Frame& frame, Language language) {
  add_space(10);
  subheading(frame, std::string(tr(language, "previewIcons")) + ":");
  ui::WrappedRow row;
  for (std::size_t i = 0; i < icon_count; ++i) {
    row.next(ImVec2(14, 14));
    // The cast relies on the Icon values running from 0 to icon_count - 1 without gaps.
    draw_image(frame, icon_image(static_cast<Icon>(i)));
  }
  row.end();
  ui::WrappedRow kinds;
  for (std::string_view kind : sample_kinds) {
    ImageSource image = kind_icon_image(kind);
    // Replaces the size the image came with, so the row reserves the same 22 x 22 that is drawn.
    image.size = ImVec2(22, 22);
    kinds.next(image.size);
    draw_image(frame, image);
  }
  kinds.end();
  add_space(6);
  copy_text_card(frame, tr(language, "previewCommand"), "kubectl get pods -A -o wide",
                 tr(language, "copy"));
}

void answer_section(ShellPreview& state, ui::Frame& frame, Language language) {
  const Palette& p = current_palette();
  // Markdown is parsed when the language changes, not on every frame. The optional starts empty
  // and so differs from every language, which makes the first frame parse as well.
  if (state.parsed_for != language) {
    state.answer = parse_markdown(tr(language, "previewAnswer"));
    state.parsed_for = language;
  }
  section_title(frame, tr(language, "previewAnswerTitle"));
  ui::begin_framed({.fill = to_u32(p.surface),
                    .stroke = to_u32(p.border),
                    .stroke_width = 1,
                    .rounding = 6,
                    .padding = ImVec2(14, 12)});
  // The text wraps at the frame's inner edge, not the column's.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 28);
  render_markdown(frame, state.answer, state.copy_feedback, language, 1);
  ImGui::PopTextWrapPos();
  ui::end_framed();

  add_space(10);
  subheading(frame, tr(language, "previewPanels"));
  for (auto [icon, key] :
       {std::pair{Icon::Log, "panelLogs"}, std::pair{Icon::Terminal, "panelTerminal"},
        std::pair{Icon::Yaml, "panelYaml"}, std::pair{Icon::Event, "panelEvents"},
        std::pair{Icon::Metrics, "podMetrics"}}) {
    // The id is built from the translation key, which differs for each panel and stays the same in
    // every language.
    const std::string label = std::string(tr(language, key)) + "###preview-panel-" + key;
    icon_text_button(frame, icon_image(icon), label);
    ImGui::SameLine();
  }
  // The loop ends on a SameLine, which would pull the next item onto the button row; this closes
  // the row.
  ImGui::NewLine();
}

}  // namespace

// All three samples get the caller's time as their start, and so share one start and one lifetime
// of 60 seconds.
std::vector<Toast> preview_start_toasts(Language language, ToastClock::time_point now) {
  // Samples, so they stay longer than real notices.
  constexpr auto sample_lifetime = 60s;
  return {
      Toast{std::string(tr(language, "settingsSaved")), now, sample_lifetime, ToastKind::Success},
      Toast{std::string(tr(language, "previewToastScaled")), now, sample_lifetime, ToastKind::Info},
      Toast{std::string(tr(language, "previewToastFailed")), now, sample_lifetime,
            ToastKind::Error},
  };
}

PreviewRequests shell_preview(ShellPreview& state, ui::Frame& frame, Language language) {
  PreviewRequests out;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set on every frame, so the page follows the viewport when it is resized
  // or moved.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##tarvelin-shell", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
  // Begin has already taken the three values for this window. Popping them here keeps the zero
  // padding and borders away from popups opened further down, such as the container combo.
  ImGui::PopStyleVar(3);

  top_bar(frame, language, out);

  ImGui::SetCursorPos(ImVec2(16, ImGui::GetCursorPosY() + 12));
  ImGui::BeginGroup();
  // Wraps 16 short of the right edge, to match the left margin of 16.
  ImGui::PushTextWrapPos(viewport->Size.x - 16);
  section_title(frame, tr(language, "previewTitle"));
  muted_text(frame, tr(language, "previewIntro"));
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  add_space(8);

  // The clock starts at the first draw, not when the state is built, so a slow start does not eat
  // into the loading time. At 7.9 s the spinner still shows; at exactly 8 s the pod count replaces
  // it.
  if (!state.started) state.started = frame.now;
  const bool loading = frame.now - *state.started < loading_time;
  ImGui::SetCursorPosX(16);
  // Leaves 16 on each side: in a viewport 1280 wide the table is 1248 wide and runs from 16 to
  // 1264. EndTable belongs inside the branch, as it may run only when BeginTable returned true.
  if (ImGui::BeginTable("preview-columns", 2, ImGuiTableFlags_SizingStretchSame,
                        ImVec2(viewport->Size.x - 32, 0))) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushTextWrapPos(0.0f);
    contexts_section(frame, language);
    controls_section(state, frame, language, loading);
    icons_section(frame, language);
    ImGui::PopTextWrapPos();
    ImGui::TableNextColumn();
    answer_section(state, frame, language);
    ImGui::EndTable();
  }
  // End must be called whatever Begin returned, so it stands outside every condition.
  ImGui::End();
  return out;
}

}  // namespace tarvelin::app
