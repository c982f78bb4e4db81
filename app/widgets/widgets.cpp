/*
 * The small building blocks the views draw with: fonts, icons, text styles, buttons, a switch,
 * cards and lists. Most drawing functions push a font or colours, submit ImGui items, undo the
 * pushes and return a Response describing the item, which the caller reads in the same frame.
 * Icons come from tables built on first use and become textures through the frame's icon cache at
 * the pixel size of the display. Pushes and pops have to stay paired on each path, because ImGui's
 * stacks are shared by everything drawn in the frame.
 */
#include "app/widgets/widgets.hpp"

#include <fcntl.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string>

#include "app/widgets/kind_abbreviation.hpp"
#include "embedded/icons.hpp"
#include "embedded/kind_icons.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// Indexed by the numeric value of Icon, so this order and the enum's must change together.
constexpr std::array<std::string_view, icon_count> icon_files{
    "clock.svg",           "close.svg",          "cube.svg",      "delete.svg",    "download.svg",
    "email.svg",           "event.svg",          "follow.svg",    "hide_all.svg",  "info.svg",
    "kubernetes_helm.svg", "kubernetes.svg",     "link.svg",      "log.svg",       "metrics.svg",
    "minus_circle.svg",    "namespace_cube.svg", "namespace.svg", "page_down.svg", "page_up.svg",
    "plus_circle.svg",     "plus.svg",           "refresh.svg",   "scale.svg",     "settings.svg",
    "show_all.svg",        "stream.svg",         "terminal.svg",  "unlink.svg",    "yaml.svg",
};

constexpr std::string_view icon_prefix = "bytes://../assets/icons/";
constexpr std::string_view kind_prefix = "bytes://../assets/kube/";

struct NamedBytes {
  std::string id;
  std::string_view svg;
};

// Built once: the identifiers must outlive every frame that names them.
const std::array<NamedBytes, icon_count>& icon_table() {
  // A static local is initialised once, on the first call. A name with no embedded file keeps an
  // empty svg.
  static const auto table = [] {
    std::array<NamedBytes, icon_count> out;
    for (std::size_t i = 0; i < icon_count; ++i) {
      out[i].id = std::string(icon_prefix) + std::string(icon_files[i]);
      for (const auto& f : embedded::icons()) {
        if (f.name == icon_files[i]) out[i].svg = f.bytes;
      }
    }
    return out;
  }();
  return table;
}

// The vector is complete before the first reference leaves and never grows later, so pointers to
// its entries stay valid.
const std::vector<NamedBytes>& kind_table() {
  static const auto table = [] {
    std::vector<NamedBytes> out;
    for (const auto& f : embedded::kind_icons()) {
      out.push_back({std::string(kind_prefix) + std::string(f.name), f.bytes});
    }
    return out;
  }();
  return table;
}

// Describes the item submitted last, so it has to be called before anything else is submitted. A
// click here is the mouse press, not the release.
Response last_item_response() {
  return Response{ImGui::IsItemClicked(ImGuiMouseButton_Left), ImGui::IsItemHovered(), false};
}

std::string_view visible_label(std::string_view label) {
  // Finds ### as well: "Copy##a" shows as "Copy", and "###toast-close" shows nothing.
  const std::size_t hashes = label.find("##");
  return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

const ui::Texture* icon_texture(Frame& frame, const ImageSource& image) {
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  // A scale of zero or below would ask for a texture without pixels. At scale 2, a 14-point icon
  // is requested at 28 pixels.
  if (scale <= 0) scale = 1;
  return frame.icons.get(image.id, image.svg, static_cast<int>(std::lround(image.size.x * scale)),
                         static_cast<int>(std::lround(image.size.y * scale)));
}

// An item keeps ImGui's focus after a mouse click too; the highlight flag tells whether the user
// is moving by keyboard, so the ring stays away for mouse users.
bool keyboard_focus_visible() { return ImGui::IsItemFocused() && !GImGui->NavDisableHighlight; }

}  // namespace

// [SECTION] Fonts

ImFont* font_for(Frame& frame, float size, bool strong, bool monospace) {
  // Monospace wins over strong: code asked for in bold still gets the plain monospace font.
  return frame.fonts.get(monospace ? ui::FontStyle::Mono
                         : strong  ? ui::FontStyle::Bold
                                   : ui::FontStyle::Regular,
                         size);
}

// A null font pushes nothing, and pushed_ makes the destructor skip the pop as well. Scopes have
// to end in reverse order of creation, which local variables do by themselves.
FontScope::FontScope(ImFont* font) : pushed_(font != nullptr) {
  if (pushed_) ImGui::PushFont(font);
}

FontScope::FontScope(Frame& frame, float size, bool strong, bool monospace)
    : FontScope(font_for(frame, size, strong, monospace)) {}

FontScope::FontScope(Frame& frame, float size, ui::FontStyle style)
    : FontScope(frame.fonts.get(style, size)) {}

FontScope::~FontScope() {
  if (pushed_) ImGui::PopFont();
}

// [SECTION] Icons

std::string_view icon_file(Icon icon) { return icon_files[static_cast<std::size_t>(icon)]; }

ImageSource icon_image(Icon icon) { return icon_image(icon, current_palette().text_weak); }

ImageSource icon_image(Icon icon, Rgba tint) {
  const NamedBytes& entry = icon_table()[static_cast<std::size_t>(icon)];
  return ImageSource{entry.id, entry.svg, ImVec2(14, 14), to_u32(tint)};
}

// An exact match on the file name without its extension returns at once; otherwise the entry named
// default is used, and without one the result is an empty ImageSource. A white tint leaves the
// icon's own colours as they are, and the size comes back as zero.
ImageSource kind_icon_by_abbreviation(std::string_view abbreviation) {
  const NamedBytes* generic = nullptr;
  for (const auto& entry : kind_table()) {
    std::string_view file = std::string_view(entry.id).substr(kind_prefix.size());
    std::string_view stem = file.substr(0, file.size() - 4);  // ".svg"
    if (stem == abbreviation) return ImageSource{entry.id, entry.svg, ImVec2(0, 0), IM_COL32_WHITE};
    if (stem == "default") generic = &entry;
  }
  if (!generic) return ImageSource{};
  return ImageSource{generic->id, generic->svg, ImVec2(0, 0), IM_COL32_WHITE};
}

ImageSource kind_icon_image(std::string_view kind) {
  return kind_icon_by_abbreviation(kind_abbreviation(kind));
}

void draw_image(Frame& frame, const ImageSource& image) {
  ui::icon(frame.icons, image.id, image.svg, image.size, image.tint);
}

// An ImGui button without visible text supplies the background, hit area and keyboard handling,
// and the icon and caption are painted over it. With the theme's padding of 8 by 3 and inner
// spacing of 6, a 14-point icon and a caption 40 wide and 13 high need 14 + 6 + 40 + 16 = 76 by 14
// + 6 = 20 points.
Response icon_text_button(Frame& frame, const ImageSource& image, std::string_view text) {
  const std::string label(text);
  const std::string_view shown = visible_label(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
  // Without a caption there is no gap either, so the icon sits in the middle of its button.
  const float gap = shown.empty() ? 0.0f : style.ItemInnerSpacing.x;
  const ImVec2 size(image.size.x + gap + text_size.x + style.FramePadding.x * 2,
                    std::max(image.size.y, text_size.y) + style.FramePadding.y * 2);

  // The inner button has one fixed label, so the caller's label must tell buttons apart. Only the
  // part from ### on counts when present, which keeps the ID the same across translations.
  ImGui::PushID(label.c_str());
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  Response response;
  response.clicked = ImGui::Button("##icon-text", size);
  response.hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  // Scrolled out of view, the button still takes its layout space, but no texture is fetched.
  if (!ImGui::IsItemVisible()) return response;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float middle = origin.y + size.y / 2;
  const ImVec2 icon_min(origin.x + style.FramePadding.x, middle - image.size.y / 2);
  // With no texture to draw, the caption still appears at its usual place.
  if (const ui::Texture* texture = icon_texture(frame, image)) {
    ImVec4 tint = ImGui::ColorConvertU32ToFloat4(image.tint);
    tint.w *= style.Alpha;  // follows BeginDisabled's dimming
    draw->AddImage(texture->id(), icon_min,
                   ImVec2(icon_min.x + image.size.x, icon_min.y + image.size.y), ImVec2(0, 0),
                   ImVec2(1, 1), ImGui::ColorConvertFloat4ToU32(tint));
  }
  draw->AddText(ImVec2(icon_min.x + image.size.x + gap, middle - text_size.y / 2),
                ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size());
  return response;
}

bool icon_menu_entry(Language language, Frame& frame, Icon icon, std::string_view key, bool enabled,
                     float text_size) {
  // The caption is translated, while the key after ### gives an ID that does not depend on the
  // language.
  std::string label(tr(language, key));
  label += "###";
  label += key;
  FontScope scope(frame, text_size, false, false);
  ImGui::BeginDisabled(!enabled);
  // Only the idle fill is cleared, so the entry still lights up when hovered or pressed.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const bool clicked = icon_text_button(frame, icon_image(icon), label).clicked;
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  return clicked && enabled;
}

bool icon_menu_button(Language language, Frame& frame, Icon icon, std::string_view key,
                      bool enabled) {
  const bool clicked = icon_menu_entry(language, frame, icon, key, enabled, 13.0f);
  // Acts on the popup being drawn, so this variant belongs inside a menu's popup; icon_menu_entry
  // leaves the popup open.
  if (clicked) ImGui::CloseCurrentPopup();
  return clicked;
}

// [SECTION] Text styles

void add_space(float points) {
  // ImGui adds one item spacing after the empty item, so the item is made that much shorter: with
  // a spacing of 6, add_space(8) submits 2 points and the cursor moves by 8. A request of 6 or
  // less adds nothing to the normal spacing.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  if (points > spacing) ImGui::Dummy(ImVec2(0, points - spacing));
}

Response styled_label(Frame& frame, std::string_view text, const LabelStyle& style) {
  FontScope scope(frame, style.size, style.strong, style.monospace);
  const Rgba colour = style.colour.value_or(current_palette().text);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  // Position 0 wraps at the right edge of the content region.
  if (style.wrap) ImGui::PushTextWrapPos(0.0f);
  platform::ui::text_dump_resume();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (style.wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  // The pops above submit no item, so this still describes the text.
  return last_item_response();
}

Response small_text(Frame& frame, std::string_view text) {
  return styled_label(frame, text, {.size = 11, .colour = current_palette().text_weak});
}

Response small_text_owned(Frame& frame, std::string text) { return small_text(frame, text); }

Response hint_text(Frame& frame, std::string_view text) { return small_text(frame, text); }

Response muted_text(Frame& frame, std::string_view text) {
  return styled_label(frame, text, {.size = 13, .colour = current_palette().text_weak});
}

// Cuts colons and white space from the end, one character at a time: "Ports: " loses the space,
// then the colon, and becomes "Ports". Text made only of such characters ends up empty.
std::string_view trim_subheading(std::string_view text) {
  while (!text.empty()) {
    // Step back over one UTF-8 sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // A damaged sequence does not decode as valid, which ends the trimming and leaves the bytes in
    // place.
    const auto step = platform::text::decode_utf8_step(text.substr(start));
    const bool drop =
        step.valid && (step.scalar == U':' || platform::text::is_white_space(step.scalar));
    if (!drop) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

Response subheading(Frame& frame, std::string_view text) {
  return styled_label(frame, trim_subheading(text), {.size = 13, .colour = {}, .strong = true});
}

Response section_title(Frame& frame, std::string_view text) {
  // The response is taken before add_space, whose empty item would otherwise become the last item.
  Response r = styled_label(frame, text, {.size = 15, .colour = {}, .strong = true});
  add_space(6);
  return r;
}

// [SECTION] Controls

Response primary_button(Frame& frame, bool enabled, std::string_view caption) {
  const Palette& p = current_palette();
  const std::string label(caption);
  // The caption is bold only while enabled, so the button's width can change with its state.
  FontScope scope(frame, 13, enabled, false);
  if (enabled) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(p.accent));
    ImVec4 hover = to_vec4(p.accent);
    // Each channel is raised by 12 percent and capped at 1: in the dark accent, red goes from 0.26
    // to 0.29, while blue at 0.97 would pass 1.
    hover.x = std::min(hover.x * 1.12f, 1.0f);
    hover.y = std::min(hover.y * 1.12f, 1.0f);
    hover.z = std::min(hover.z * 1.12f, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(p.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  } else {
    // The three fills are equal, so a disabled button does not react to the pointer. Both branches
    // push four colours to match the single pop below.
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(p.raised));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(p.raised));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(p.raised));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text_weak));
  }
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  Response r = last_item_response();
  // Replaces the press seen by last_item_response with the button's own result, which comes on
  // release and also from the keyboard.
  r.clicked = enabled && pressed;
  return r;
}

void copy_text_card(Frame& frame, std::string_view caption, std::string_view body,
                    std::string_view copy_label) {
  const Palette& p = current_palette();
  constexpr float margin = 10;
  // The floor of one point keeps the width positive in a very narrow window.
  const float inner_width = std::max(ImGui::GetContentRegionAvail().x - 2 * margin, 1.0f);
  // The caption separates the IDs of cards in the same window, so two cards with equal captions
  // need an outer ID from the caller.
  ImGui::PushID(std::string(caption).c_str());
  ui::begin_framed({.fill = to_u32(p.background),
                    .stroke = to_u32(p.border),
                    .stroke_width = 1,
                    .rounding = 4,
                    .padding = ImVec2(margin, margin)});
  const float left = ImGui::GetCursorPosX();
  // An empty item as wide as the card fixes the frame's width before any content is placed.
  ImGui::Dummy(ImVec2(inner_width, 0));
  if (!caption.empty()) {
    hint_text(frame, caption);
    ImGui::SameLine();
  }
  {
    FontScope scope(frame, 11, false, false);
    const std::string label = std::string(copy_label) + "##copy";
    const float width =
        ImGui::CalcTextSize(copy_label.data(), copy_label.data() + copy_label.size()).x +
        ImGui::GetStyle().FramePadding.x * 2;
    // Aligns the button's right edge with the text box below; the width was measured in the
    // 11-point font that also draws it.
    ImGui::SetCursorPosX(left + inner_width - width);
    if (ImGui::SmallButton(label.c_str())) ImGui::SetClipboardText(std::string(body).c_str());
  }
  {
    FontScope scope(frame, 12, false, true);
    // ImGui wants a writable, NUL-terminated buffer, which a view does not offer; the size passed
    // below counts the terminator.
    std::string text(body);
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    // The box grows with its text up to 320 points, after which it scrolls inside.
    const float height = std::min(text_size.y + ImGui::GetStyle().FramePadding.y * 2 + 2, 320.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text));
    // Read-only, so the text can be selected but the copy is never written.
    ImGui::InputTextMultiline("##body", text.data(), text.size() + 1, ImVec2(inner_width, height),
                              ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
  }
  ui::end_framed();
  ImGui::PopID();
}

float ease_out_cubic(float t) {
  // Starts fast and settles slowly: 0 gives 0, 0.5 gives 0.875 and 1 gives 1.
  const float u = t - 1.0f;
  return u * u * u + 1.0f;
}

Response toggle_switch(Frame& frame, bool& value, std::string_view caption) {
  const Palette& p = current_palette();
  const ImVec2 size(32, 18);
  const std::string id = "##switch/" + std::string(caption);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  Response response;
  if (ImGui::InvisibleButton(id.c_str(), size)) {
    value = !value;
    response.changed = true;
  }
  // Hover, focus and ID are read here because the caption drawn later becomes the last item.
  response.hovered = ImGui::IsItemHovered();
  const bool focused = keyboard_focus_visible();
  const ImGuiID anim_id = ImGui::GetItemID();

  // The knob eases towards the value over a twelfth of a second.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // A switch seen for the first time has no stored position and starts at its current value, so it
  // appears without moving.
  float t = storage->GetFloat(anim_id, value ? 1.0f : 0.0f);
  const float target = value ? 1.0f : 0.0f;
  if (t != target) {
    // At 60 frames a second one step is about 0.2, so the knob arrives in five frames; the clamp
    // to the target lets the comparison above end the animation exactly.
    const float step = ImGui::GetIO().DeltaTime / 0.083f;
    t = target > t ? std::min(t + step, target) : std::max(t - step, target);
    // Without a new frame the knob would stop half-way until other input arrived.
    frame.ui.request_repaint("switch");
  }
  storage->SetFloat(anim_id, t);

  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(origin.x + size.x, origin.y + size.y);
    const float rounding = std::round(size.y / 2);
    draw->AddRectFilled(origin, max, to_u32(value ? p.accent : p.raised), rounding);
    draw->AddRect(ImVec2(origin.x + 0.5f, origin.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                  to_u32(p.border), rounding, 0, 1.0f);
    // The centre travels from 9 to 23 points, which leaves the knob of radius 6 a margin of 3 at
    // either end.
    const float x = origin.x + 9 + ease_out_cubic(t) * (size.x - 18);
    draw->AddCircleFilled(ImVec2(x, origin.y + size.y / 2), size.y / 2 - 3, to_u32(p.text));
    if (focused) {
      draw->AddRect(ImVec2(origin.x - 2.5f, origin.y - 2.5f), ImVec2(max.x + 2.5f, max.y + 2.5f),
                    to_u32(p.accent), std::round(rounding + 2), 0, 1.0f);
    }
  }
  ImGui::SameLine();
  const Response label =
      styled_label(frame, caption, {.size = 13, .colour = {}, .strong = true, .wrap = false});
  // The caption acts as part of the switch, so clicking it flips the value too.
  if (label.clicked) {
    value = !value;
    response.changed = true;
  }
  response.clicked = response.changed;
  response.hovered = response.hovered || label.hovered;
  return response;
}

Response outlined_badge(Frame& frame, std::string_view text, Rgba colour) {
  ui::begin_framed({.fill = 0,
                    .stroke = to_u32(colour),
                    .stroke_width = 1,
                    .rounding = 4,
                    .padding = ImVec2(6, 1)});
  styled_label(frame, text, {.size = 11, .colour = colour, .wrap = false});
  ui::end_framed();
  return last_item_response();
}

void spinner_line(Frame& frame, std::string_view text) {
  ui::spinner(frame.ui, 14, to_u32(current_palette().text));
  ImGui::SameLine();
  styled_label(frame, text, {.size = 13, .colour = current_palette().text_weak, .wrap = false});
}

Response choice_list(Frame& /*frame*/, std::span<const std::string> entries,
                     std::optional<std::string>& choice) {
  Response response;
  for (const auto& entry : entries) {
    const bool selected = choice && *choice == entry;
    ImGui::PushID(entry.c_str());
    // Clicking the entry that is already chosen reports no change. The text doubles as the ID, so
    // entries should be distinct.
    if (ImGui::Selectable(entry.c_str(), selected) && !selected) {
      choice = entry;
      response.changed = true;
      response.clicked = true;
    }
    response.hovered = response.hovered || ImGui::IsItemHovered();
    ImGui::PopID();
  }
  return response;
}

// [SECTION] Files

std::optional<std::pair<std::filesystem::path, std::vector<unsigned char>>> first_readable_path(
    std::vector<std::filesystem::path> candidates) {
  constexpr std::size_t max_size = std::size_t{64} << 20;
  // Candidates are tried in the order given, and the first that can be read wins; the list is
  // passed by value so that the winning path can be moved out.
  for (auto& path : candidates) {
    const std::string& text = path.native();
    // open() would stop at an interior NUL and read another file.
    if (text.empty() || text.find('\0') != std::string::npos) continue;
    // A candidate that cannot be read, or is refused at the limit of 64 MiB, is skipped without a
    // report; the caller sees nullopt only when none is left.
    auto bytes = platform::text::read_own_file(path, max_size);
    if (bytes) {
      return std::make_pair(std::move(path),
                            std::vector<unsigned char>(bytes->begin(), bytes->end()));
    }
  }
  return std::nullopt;
}

}  // namespace tarvelin::app
