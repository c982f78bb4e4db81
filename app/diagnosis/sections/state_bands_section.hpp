#pragma once

// The state bands section: one band per pod over the window, coloured by
// the pod's state, worst pods first, with zoom, hover and selection; and the
// window and zoom bar it shares with the saturation and timeline views.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnosis/sections/section_body.hpp"
#include "app/diagnosis/shared/diag_series.hpp"

namespace tarvelin::app {

// The report's generation time, else the current time.
std::int64_t report_now_ms(const core::ClusterDiagnostics& report);

// Every premultiplied channel, alpha included, times the factor.
Rgba scaled(Rgba colour, float factor);

struct ZoomArgs {
  std::string_view id;
  std::int64_t window_start = 0;
  std::int64_t now = 0;
};

// The window chips (when asked), the zoom hint or the reset chip with the
// zoomed range, and the note; then 4 points of space.
void window_zoom_bar(platform::ui::Frame& frame, Language language, DiagState& state,
                     std::optional<std::string_view> note, const std::optional<ZoomArgs>& zoom,
                     bool window_chips = true);

// One segment: filled by state; unobserved (any other text) hatched.
void band_state_color(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view state);

void band_legend(platform::ui::Frame& frame, Language language,
                 const std::vector<std::string>& states);

void band_hover_details(platform::ui::Frame& frame, const BandRow& row, Language language,
                        const BandSegment& segment, std::int64_t interval_seconds);

void state_bands_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
