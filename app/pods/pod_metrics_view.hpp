#pragma once

// The pod metrics tab: header with the refresh countdown, window buttons
// with what the stored history holds, then a loading line, a notice, or the
// CPU and memory panels (chart, peak against the limit) and the container
// table.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/pods/pod_metrics_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// [SECTION] Rules of the panels

// The value axis top: with a limit L the larger of 1.5 L and the peak
// rounded up to half-limits; without one 1.15 x max(peak, request, 1).
double value_axis_top(std::optional<double> limit, std::optional<double> peak,
                      std::optional<double> request);
// Half the limit with one, a quarter of the top without.
double value_grid_step(std::optional<double> limit, double top);

// Local time of now + x seconds: "%d/%m %H:%M" for windows over a day,
// "%H:%M" otherwise; empty when the instant cannot be a date.
std::string chart_time_label(std::int64_t now_ms, std::int64_t window_seconds, double x_seconds);

// "peak {peak}, now {now}, limit {limit} — {percent}% of the limit at peak".
std::string against_limit_text(Language language, const std::string& peak, const std::string& now,
                               const std::string& limit, std::optional<double> peak_value,
                               double limit_value);

struct ContainerCell {
  std::string text;
  bool warning = false;  // used / limit is finite and at least 0.9
};
ContainerCell container_cell_text(Language language, const std::string& used,
                                  const std::optional<std::string>& request,
                                  const std::optional<std::pair<std::string, double>>& limit);

// [SECTION] Drawing

void metrics_panels(platform::ui::Frame& frame, Language language, const PodMetricsState& state,
                    const std::vector<MetricsSample>& samples, std::int64_t now_ms);

// The body of "tab-pod-metrics".
void pod_metrics_tab(platform::ui::Frame& frame, Language language, PodMetricsState& state);

}  // namespace tarvelin::app
