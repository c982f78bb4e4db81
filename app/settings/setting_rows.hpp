#pragma once

// The two rows most settings are drawn with: a numeric setting as a title,
// its value, a slider between two end labels and an explanation; an on/off
// setting as a switch, its label and an explanation.

#include <cstdint>
#include <string_view>

#include "app/widgets/widgets.hpp"

namespace tarvelin::app {

struct SliderRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t step = 0;  // 0: every whole number
};

void setting_slider_row(Frame& frame, std::string_view title, std::string_view value_text,
                        std::uint64_t& value, SliderRange range, std::string_view left,
                        std::string_view right, std::string_view explanation);

// The switch's response, so the caller can tell a click this frame.
Response setting_toggle_row(Frame& frame, bool& value, std::string_view label,
                            std::string_view explanation);

// The width left after the left end label, less 70, kept to 120..520.
float setting_slider_width(float room);
// A slider position back to a setting: towards zero, saturating, on the step.
std::uint64_t setting_slider_value(double position, SliderRange range);

}  // namespace tarvelin::app
