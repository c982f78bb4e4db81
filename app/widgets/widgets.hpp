#pragma once

// Shared widgets: the embedded interface and kind icons, icon buttons and
// menu entries, the text styles, the primary button, the copy card, the
// switch, the outlined badge, the loading line and pick-list rows. They keep
// no state; what survives frames belongs to the caller. Colours come from the
// current theme when drawing, so a theme change shows on the next frame.

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::platform::ui {
struct Frame;
enum class FontStyle : std::uint8_t;
}  // namespace tarvelin::platform::ui

namespace tarvelin::app {

using platform::ui::Frame;

// [SECTION] Icons

// The 30 interface icons, numbered in the alphabetical order of their files.
enum class Icon : std::uint8_t {
  Clock,
  Close,
  Cube,
  Delete,
  Download,
  Email,
  Event,
  Follow,
  HideAll,
  Info,
  KubernetesHelm,
  Kubernetes,
  Link,
  Log,
  Metrics,
  MinusCircle,
  NamespaceCube,
  Namespace,
  PageDown,
  PageUp,
  PlusCircle,
  Plus,
  Refresh,
  Scale,
  Settings,
  ShowAll,
  Stream,
  Terminal,
  Unlink,
  Yaml,
};
inline constexpr std::size_t icon_count = 30;

// "clock.svg" ... by number.
std::string_view icon_file(Icon icon);

// An image to draw: the cache key, the SVG bytes (referenced, not copied),
// the size in points and a tint (white keeps a coloured drawing as it is).
struct ImageSource {
  std::string_view id;  // "bytes://../assets/icons/clock.svg"
  std::string_view svg;
  ImVec2 size{14, 14};
  ImU32 tint = IM_COL32_WHITE;
};

// 14 x 14 points, tinted in the current theme's weak text colour.
ImageSource icon_image(Icon icon);
// The same icon tinted with a colour of the caller's.
ImageSource icon_image(Icon icon, Rgba tint);

// The kind icon of any written form of a kind ("Deployment", "pods", "PVC"),
// through its abbreviation; kinds without one give the generic icon.
ImageSource kind_icon_image(std::string_view kind);

// The kind icon stored under an abbreviation ("deploy", "pvc", ...), untinted
// and unsized (the caller sizes it); unknown abbreviations, "default"
// included, give the generic icon.
ImageSource kind_icon_by_abbreviation(std::string_view abbreviation);

void draw_image(Frame& frame, const ImageSource& image);

// ImGui's answer for what a widget drew this frame.
struct Response {
  bool clicked = false;
  bool hovered = false;
  bool changed = false;
};

// The image followed by the text in one button; the text is the ImGui label
// (a "###key" suffix keeps the id stable across languages).
Response icon_text_button(Frame& frame, const ImageSource& image, std::string_view text);

// An icon entry of a menu with the translated key at 13 points. A click puts
// `action` into the caller's slot (dropping what it held); the menu stays open.
bool icon_menu_entry(Language language, Frame& frame, Icon icon, std::string_view key, bool enabled,
                     float text_size);
template <class Action>
void icon_menu_item(Language language, std::optional<Action>& slot, Frame& frame, Icon icon,
                    std::string_view key, bool enabled, Action action) {
  if (icon_menu_entry(language, frame, icon, key, enabled, 13.0f)) slot = std::move(action);
}

// The same entry at the default text size; a click closes the enclosing menu
// or popup and returns true.
bool icon_menu_button(Language language, Frame& frame, Icon icon, std::string_view key,
                      bool enabled);

// [SECTION] Fonts

// The baked font of that style and size; null before the fonts are loaded.
ImFont* font_for(Frame& frame, float size, bool strong = false, bool monospace = false);

// Pushes a font for the guard's life. A null font (none loaded: a bare ImGui
// context) pushes nothing, so the current font serves.
class FontScope {
 public:
  explicit FontScope(ImFont* font);
  FontScope(Frame& frame, float size, bool strong = false, bool monospace = false);
  FontScope(Frame& frame, float size, platform::ui::FontStyle style);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  bool pushed_ = false;
};

// [SECTION] Text styles

Response small_text(Frame& frame, std::string_view text);  // 11 pt, text_weak
Response small_text_owned(Frame& frame, std::string text);
Response hint_text(Frame& frame, std::string_view text);      // 11 pt, text_weak
Response muted_text(Frame& frame, std::string_view text);     // 13 pt, text_weak
Response subheading(Frame& frame, std::string_view text);     // 13 pt, strong, trimmed
Response section_title(Frame& frame, std::string_view text);  // 15 pt, strong, 6 pt after

// Vertical space of `points` after the previous item's spacing.
void add_space(float points);

// Drops trailing white space and colons, repeatedly.
std::string_view trim_subheading(std::string_view text);

// One label in the style's size and colour, wrapped at the region's edge.
struct LabelStyle {
  float size = 13;
  std::optional<Rgba> colour;  // none: the normal text colour
  bool strong = false;
  bool monospace = false;
  bool wrap = true;
};
Response styled_label(Frame& frame, std::string_view text, const LabelStyle& style);

// [SECTION] Controls

// Enabled: strong white caption on the accent. Disabled: text_weak on
// raised, dimmed, never clicked.
Response primary_button(Frame& frame, bool enabled, std::string_view caption);

// A framed block of monospace text with a copy button in its header.
void copy_text_card(Frame& frame, std::string_view caption, std::string_view body,
                    std::string_view copy_label);

// A 32 x 18 sliding switch and its caption; a click on either flips `value`.
Response toggle_switch(Frame& frame, bool& value, std::string_view caption);

// No fill, a 1-point border and 11-point text, both in `colour`.
Response outlined_badge(Frame& frame, std::string_view text, Rgba colour);

// A 14-point spinner and a 13-point weak text on one row.
void spinner_line(Frame& frame, std::string_view text);

// One selectable row per entry, the current choice marked; choosing another
// entry replaces the choice, choosing the current one changes nothing.
Response choice_list(Frame& frame, std::span<const std::string> entries,
                     std::optional<std::string>& choice);

// [SECTION] Files

// The first candidate whose whole file can be read (a regular file of at most
// 64 MiB), with its bytes; unreadable candidates are skipped silently.
std::optional<std::pair<std::filesystem::path, std::vector<unsigned char>>> first_readable_path(
    std::vector<std::filesystem::path> candidates);

// [SECTION] Colour helpers

// The knob's position between off (0) and on (1) after the cubic ease-out.
float ease_out_cubic(float t);

}  // namespace tarvelin::app
