/*
 * Draws slider and switch rows for settings, converting between whole-number settings and the
 * float position that ImGui's slider edits.
 */
#include "app/settings/setting_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/widgets/theme.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

// A room of 300 gives 230, while 150 would give 80 and is raised to 120.
float setting_slider_width(float room) { return std::clamp(room - 70.0f, 120.0f, 520.0f); }

std::uint64_t setting_slider_value(double position, SliderRange range) {
  // Steps count from `first`: with {5000, 60000, 5000}, 12600 lies 1.52 steps in, rounds to 2 and
  // becomes 15000.
  if (range.step != 0) {
    const double first = static_cast<double>(range.first);
    position = first + std::round((position - first) / static_cast<double>(range.step)) *
                           static_cast<double>(range.step);
  }
  // Clamping follows the snapping because rounding can overshoot: {0, 10, 4} at 10 rounds to 12
  // and comes back to 10.
  position =
      std::clamp(position, static_cast<double>(range.first), static_cast<double>(range.last));
  if (!(position > 0)) return 0;  // negative or not a number
  // As a double this constant is 2^64, which no longer fits the integer, so the cast below must
  // not see it.
  if (position >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(position);
}

void setting_slider_row(Frame& frame, std::string_view title, std::string_view value_text,
                        std::uint64_t& value, SliderRange range, std::string_view left,
                        std::string_view right, std::string_view explanation) {
  const Palette& p = current_palette();
  ImGui::PushID(std::string(title).c_str());
  subheading(frame, title);
  ImGui::SameLine();
  styled_label(frame, value_text, {.size = 13, .colour = p.accent, .strong = true, .wrap = false});
  hint_text(frame, left);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(setting_slider_width(ImGui::GetContentRegionAvail().x));
  float position = static_cast<float>(value);
  // The setting is written only when the slider moves, so merely drawing a value outside the range
  // or off the step leaves it unchanged.
  if (ImGui::SliderFloat("##slider", &position, static_cast<float>(range.first),
                         static_cast<float>(range.last), "")) {
    value = setting_slider_value(position, range);
  }
  ImGui::SameLine();
  hint_text(frame, right);
  muted_text(frame, explanation);
  add_space(12);
  ImGui::PopID();
}

Response setting_toggle_row(Frame& frame, bool& value, std::string_view label,
                            std::string_view explanation) {
  const Response response = toggle_switch(frame, value, label);
  if (!explanation.empty()) muted_text(frame, explanation);
  add_space(10);
  return response;
}

}  // namespace tarvelin::app
