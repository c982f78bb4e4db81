/*
 * Shows the toasts and the update banner in two small ImGui windows pinned to the main viewport.
 * On each call toasts_frame first drops what has expired and books a repaint for the next expiry,
 * then lets toast_stack draw the rest, and removes a closed toast last. Drawing takes the list as
 * const and only reports an index, so the vector does not change while it is walked.
 */
#include "app/widgets/toasts.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// Input stays enabled because the close buttons need clicks, while NoFocusOnAppearing keeps a new
// toast from taking the keyboard from a field being typed in.
constexpr ImGuiWindowFlags area_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground;

// A borderless, backgroundless window pinned to one point of the viewport.
bool begin_area(const char* id, ImVec2 anchor, ImVec2 pivot) {
  // The pivot names the point of the window that sits on the anchor: with (1, 1) it is the
  // bottom-right corner, so a growing stack extends upwards. The position has to be set before
  // Begin.
  ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const bool open = ImGui::Begin(id, nullptr, area_flags);
  // Begin has already read both values, so they come off here and do not leak into the content.
  // The caller owes an End even when the result is false.
  ImGui::PopStyleVar(2);
  return open;
}

}  // namespace

Rgba toast_border_colour(const Palette& p, ToastKind kind) {
  return tone_colour(p, [&] {
    switch (kind) {
      case ToastKind::Success:
        return Tone::Good;
      case ToastKind::Warning:
        return Tone::Warning;
      case ToastKind::Error:
        return Tone::Bad;
      case ToastKind::Info:
        break;
    }
    return Tone::Weak;
  }());
}

std::optional<ToastClock::time_point> drop_expired_toasts(std::vector<Toast>& toasts,
                                                          ToastClock::time_point now) {
  // The bound is inclusive: a toast of 5 s created at 10 s is gone at 15 s. The repaint booked for
  // that very instant therefore finds it expired.
  std::erase_if(toasts, [&](const Toast& t) { return now - t.created >= t.lifetime; });
  std::optional<ToastClock::time_point> next;
  for (const auto& t : toasts) {
    const auto expiry = t.created + t.lifetime;
    if (!next || expiry < *next) next = expiry;
  }
  return next;
}

void toast_stack(ui::Frame& frame, const std::vector<Toast>& toasts,
                 std::optional<std::size_t>& close) {
  const Palette& p = current_palette();
  constexpr float content_width = 400;
  for (std::size_t i = 0; i < toasts.size(); ++i) {
    const Toast& toast = toasts[i];
    // Every close button has the same label, so the index is what keeps their IDs apart.
    ImGui::PushID(static_cast<int>(i));
    ui::begin_framed({.fill = to_u32(p.raised),
                      .stroke = to_u32(toast_border_colour(p, toast.kind)),
                      .stroke_width = 1,
                      .rounding = 6,
                      .padding = ImVec2(12, 8)});
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float close_width = 14 + ImGui::GetStyle().FramePadding.x;
    // With the theme's padding and spacing of 8, this leaves 400 - 22 - 8 = 370 points for the
    // text.
    const float text_width = content_width - close_width - ImGui::GetStyle().ItemSpacing.x;
    // The toolkit's own wrapping cuts a path (no spaces) inside a name.
    const std::string message =
        ui::break_lines(toast.message, text_width, [](std::string_view line) {
          return ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
        });
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text));
    // Messages carry cluster texts (object names, errors): never a format.
    ImGui::TextUnformatted(message.c_str());
    ImGui::PopStyleColor();
    const float text_bottom = ImGui::GetItemRectMax().y;
    // The button goes back up to the first text line, at the right edge of the fixed width.
    ImGui::SetCursorScreenPos(ImVec2(row.x + content_width - 14, row.y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
    // Without padding the button is exactly as large as its 14-point icon, which the offset above
    // relies on.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    const ImageSource image = icon_image(Icon::Close);
    if (icon_text_button(frame, image, "###toast-close").clicked) close = i;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    // The frame spans the fixed width and the taller of text and button.
    ImGui::SetCursorScreenPos(ImVec2(row.x, std::max(text_bottom, row.y + 14)));
    ImGui::Dummy(ImVec2(content_width, 0));
    ui::end_framed();
    add_space(6);
    ImGui::PopID();
  }
}

void toasts_frame(ui::Frame& frame, std::vector<Toast>& toasts) {
  // Without this request an idle window would keep showing the toast past its end until something
  // else caused a frame.
  if (auto next = drop_expired_toasts(toasts, frame.now)) {
    frame.ui.request_repaint_after(*next - frame.now, "toast expiry");
  }
  if (toasts.empty()) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 corner(viewport->Pos.x + viewport->Size.x - 16,
                      viewport->Pos.y + viewport->Size.y - 16);
  std::optional<std::size_t> close;
  if (begin_area("toasts", corner, ImVec2(1, 1))) toast_stack(frame, toasts, close);
  // ImGui wants End after every Begin, including one that returned false, so it stands outside the
  // condition.
  ImGui::End();
  if (close && *close < toasts.size()) {
    toasts.erase(toasts.begin() + static_cast<std::ptrdiff_t>(*close));
  }
}

void update_banner_frame(ui::Frame& /*frame*/, Rgba stroke, const std::function<void()>& body) {
  const Palette& p = current_palette();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 top(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + 40);
  if (begin_area("updater-banner", top, ImVec2(0.5f, 0))) {
    ui::begin_framed({.fill = to_u32(p.raised),
                      .stroke = to_u32(stroke),
                      .stroke_width = 1,
                      .rounding = 6,
                      .padding = ImVec2(14, 10)});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::BeginGroup();
    // Calling an empty std::function would throw, so a missing body just leaves an empty frame.
    if (body) body();
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();
    // An item without height holds the frame at 520 points even when the body is narrower.
    ImGui::Dummy(ImVec2(520, 0));
    ui::end_framed();
  }
  ImGui::End();
}

}  // namespace tarvelin::app
