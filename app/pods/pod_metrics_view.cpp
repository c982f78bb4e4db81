// Index of this file:
// [SECTION] Rules of the panels
// [SECTION] Panels and charts
// [SECTION] Container table
// [SECTION] Tab: header, history bar, notice
#include "app/pods/pod_metrics_view.hpp"

#include <imgui.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/services/frame_outbox.hpp"
#include "app/widgets/chart.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/quantity.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;
// Shown where there is no value to format.
constexpr std::string_view em_dash = "\u2014";
// Upper figure handed to the decimation before a chart is drawn; the peak and the current value
// are taken from the full series.
constexpr std::size_t max_chart_points = 1500;

// The same epoch milliseconds the samples carry, so the two can be subtracted to place a sample on
// the time axis.
std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Turns zero, negative and NaN values into "none". The panels divide by the limit and build the
// axis step from it, so a limit that gets through must be above zero.
std::optional<double> positive(std::optional<double> value) {
  if (value && *value > 0) return value;
  return std::nullopt;
}

}  // namespace

// [SECTION] Rules of the panels

double value_axis_top(std::optional<double> limit, std::optional<double> peak,
                      std::optional<double> request) {
  // Without samples the peak counts as 0 and the limit or request alone sets the scale.
  const double high = peak.value_or(0.0);
  if (limit) {
    const double half = 0.5 * *limit;
    // The top is at least 1.5 times the limit, so the limit line stays inside the chart, and above
    // that the next half-limit step. With a limit of 200, a peak of 120 gives 300 and a peak of
    // 450 gives 500.
    return std::max(1.5 * *limit, std::ceil(high / half) * half);
  }
  // Without a limit there is 15 % headroom over the larger of peak and request: 80 and 100 give
  // 115. The 1.0 keeps the axis from collapsing to zero height when both are 0.
  return 1.15 * std::max({high, request.value_or(0.0), 1.0});
}

double value_grid_step(std::optional<double> limit, double top) {
  // Half-limit steps put a grid line exactly on the limit and match the multiples value_axis_top
  // rounds to. Otherwise the axis is cut into four bands, 28.75 each for a top of 115.
  return limit ? 0.5 * *limit : top / 4.0;
}

// `x_seconds` is an offset from now, negative for the past, as on the chart's time axis. A time
// that cannot be represented or formatted gives an empty label.
std::string chart_time_label(std::int64_t now_ms, std::int64_t window_seconds, double x_seconds) {
  double offset = x_seconds * 1000.0;
  // Casting NaN to an integer is undefined, and the range checks below would not catch it, as
  // every comparison with NaN is false.
  if (std::isnan(offset)) offset = 0;
  // The conversion rounds up to 2^63, one more than the largest integer, hence `>=` below: a
  // double equal to it would already overflow the cast.
  constexpr double high = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t delta = offset >= high
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : (offset <= -high ? std::numeric_limits<std::int64_t>::min()
                                                    : static_cast<std::int64_t>(offset));
  std::int64_t at = 0;
  // A clamped offset can still overflow when the current time is added.
  if (__builtin_add_overflow(now_ms, delta, &at)) return {};
  // Rounds down also before 1970, where integer division would round towards zero: -1500 ms gives
  // -1 with remainder -500, so the result is -2.
  const std::time_t seconds = static_cast<std::time_t>(at / 1000 - (at % 1000 < 0 ? 1 : 0));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32] = {};
  // Above one day the same clock time occurs more than once on the axis, so the date is added; a
  // window of exactly 86,400 s still shows only the time.
  const char* format = window_seconds > 86'400 ? "%d/%m %H:%M" : "%H:%M";
  // On a result of 0 the buffer's content is unspecified, so it is not returned.
  if (std::strftime(text, sizeof text, format, &local) == 0) return {};
  return text;
}

std::string against_limit_text(Language language, const std::string& peak, const std::string& now,
                               const std::string& limit, std::optional<double> peak_value,
                               double limit_value) {
  // The percentage is that of the peak, not of the current value: a peak of 150 against a limit of
  // 200 gives 75. It may exceed 100.
  const double percent = peak_value ? std::round(*peak_value / limit_value * 100.0) : 0.0;
  // A limit of zero gives infinity or NaN, which must not reach the integer cast; "0" is shown
  // instead.
  const std::string percent_text =
      std::isfinite(percent) ? fmt::format("{}", static_cast<long long>(percent)) : "0";
  return tr_format(tr(language, "metricsAgainstLimit"),
                   {{"peak", peak}, {"now", now}, {"limit", limit}, {"percent", percent_text}});
}

// The second part of `limit` is the used share as a ratio, so 0.95 stands for 95 %. A missing
// request is left out of the text, while a missing limit is stated.
ContainerCell container_cell_text(Language language, const std::string& used,
                                  const std::optional<std::string>& request,
                                  const std::optional<std::pair<std::string, double>>& limit) {
  ContainerCell cell{used, false};
  if (request)
    cell.text += ", " + tr_format(tr(language, "podToolsRequestOf"), {{"value", *request}});
  if (limit) {
    cell.text += ", " + tr_format(tr(language, "podToolsLimitOf"), {{"value", limit->first}});
    // Warns from 90 % of the limit: 190 of 200 is 0.95 and warns, 150 of 200 does not. The ratio
    // is infinite or NaN when the limit parsed to 0, and then there is no warning.
    cell.warning = std::isfinite(limit->second) && limit->second >= 0.9;
  } else {
    cell.text += ", " + std::string(tr(language, "metricsNoLimitShort"));
  }
  return cell;
}

// [SECTION] Panels and charts

namespace {

// Holds what differs between the CPU and the memory panel, so that resource_panel can draw both.
// The string views are not owned; metrics_panels sets them from literals.
struct PanelDescription {
  std::optional<double> limit;
  std::optional<double> request;
  std::string_view title_key;
  std::string_view chart_id;
  std::vector<ChartPoint> series;
  std::string (*format)(std::optional<double>);
  std::string_view no_limit_key;
};

// Draws a title, then the chart or a one-line substitute, then a summary against the limit. The
// series must be ascending in time, since its last point is taken as the current value.
void resource_panel(ui::Frame& frame, Language language, const PanelDescription& panel,
                    std::int64_t now_ms, std::int64_t window_seconds) {
  const Palette& p = current_palette();
  styled_label(frame, tr(language, panel.title_key), {.size = 13, .colour = {}, .strong = true});
  std::optional<double> peak;
  std::optional<double> now_value;
  for (const auto& point : panel.series) {
    // Skipped because std::max keeps a NaN it holds as first argument, so one such point could
    // become the peak for good.
    if (std::isnan(point.y)) continue;
    peak = peak ? std::max(*peak, point.y) : point.y;
  }
  if (!panel.series.empty()) now_value = panel.series.back().y;
  const auto formatted = [&](std::optional<double> v) {
    return v ? panel.format(*v) : std::string(em_dash);
  };

  // One point makes no line, so the value is given as text, or a dash when there is none.
  if (panel.series.size() < 2) {
    const std::string value = panel.series.empty() ? std::string(em_dash) : formatted(now_value);
    muted_text(frame, tr_format(tr(language, "metricsTooFewSamples"), {{"value", value}}));
  } else {
    const double top = value_axis_top(panel.limit, peak, panel.request);
    // Thinned only for drawing, after the peak has been taken from every point.
    const std::vector<ChartPoint> points = decimate_keep_peaks(panel.series, max_chart_points);
    const std::string title(tr(language, panel.title_key));
    ChartSpec spec;
    spec.id = panel.chart_id;
    spec.height = 200;
    spec.value_axis_width = 56;
    // Time runs in seconds relative to now: a window of 3600 covers -3600 to 0, with the newest
    // samples at the right edge.
    spec.x_min = -static_cast<double>(window_seconds);
    spec.x_max = 0;
    spec.y_min = 0;
    spec.y_max = top;
    spec.value_marks = value_marks(top, value_grid_step(panel.limit, top));
    // This and the other callbacks capture locals and parameters by reference, so the spec must
    // not be kept beyond this call.
    spec.value_label = [&](double v) { return panel.format(v); };
    spec.time_marks = time_marks(spec.x_min, spec.x_max);
    spec.time_label = [&](double x) { return chart_time_label(now_ms, window_seconds, x); };
    spec.series.push_back({title, points, p.text, 1.5f, 0.18f});
    // The limit is a dashed line in the error colour and the request a fainter dotted one, so they
    // can be told apart when both are present.
    if (panel.limit) {
      spec.levels.push_back({std::string(tr(language, "limit")) + " " + panel.format(*panel.limit),
                             *panel.limit, p.error, 1.5f, LineStyle::Dashed, 10});
    }
    if (panel.request) {
      spec.levels.push_back(
          {std::string(tr(language, "podToolsRequest")) + " " + panel.format(*panel.request),
           *panel.request, p.text_weak, 1.0f, LineStyle::Dotted, 10});
    }
    spec.hover_label = [&](const ChartPoint& point) {
      const std::string when = chart_time_label(now_ms, window_seconds, point.x);
      if (!panel.limit) {
        return fmt::format("{}\n{}\n{}", when, panel.format(point.y),
                           tr(language, "metricsNoLimitShort"));
      }
      // The share is that of the hovered point: 50 against a limit of 200 reads 25 %. The division
      // relies on the limit having passed through positive().
      return fmt::format("{}\n{} ({:.0f}%)\n{}: {}", when, panel.format(point.y),
                         point.y / *panel.limit * 100.0, tr(language, "limit"),
                         panel.format(*panel.limit));
    };
    line_chart(spec);
  }
  // Shown below the chart and below the substitute text alike; without a limit a fixed sentence
  // for this resource takes its place.
  const std::string line = panel.limit
                               ? against_limit_text(language, formatted(peak), formatted(now_value),
                                                    panel.format(*panel.limit), peak, *panel.limit)
                               : std::string(tr(language, panel.no_limit_key));
  styled_label(frame, line, {.size = 11, .colour = p.text_weak});
}

// These two wrappers have exactly the signature of the `format` pointer in PanelDescription and in
// the container table, so either can be passed there.
std::string format_cpu(std::optional<double> v) { return format_cpu_millicores(v); }
std::string format_memory(std::optional<double> v) { return format_byte_size(v); }

// [SECTION] Container table

void container_table(ui::Frame& frame, Language language, const core::PodUsageReading& usage,
                     const std::optional<core::PodResourceLimits>& limits) {
  const Palette& p = current_palette();
  // Pushed before the table begins, so both ways out of this function have to pop it.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, 2));
  if (!ImGui::BeginTable("pod-metrics-containers", 3,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    // EndTable may be called only after BeginTable returned true, so this path undoes just the
    // style.
    ImGui::PopStyleVar();
    return;
  }
  // The headings are ordinary cells: the first TableNextColumn opens the first row. Their order
  // has to match the cells written for each container below.
  for (std::string_view key : {"podToolsContainer", "diagCpu", "diagMemory"}) {
    ImGui::TableNextColumn();
    styled_label(frame, tr(language, key),
                 {.size = 13, .colour = {}, .strong = true, .wrap = false});
  }
  const auto cell = [&](const ContainerCell& c) {
    ImGui::TableNextColumn();
    styled_label(frame, c.text,
                 {.size = 13, .colour = c.warning ? p.warning : p.text, .wrap = false});
  };
  for (const auto& container : usage.containers) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    styled_label(frame, container.name, {.size = 13, .colour = {}, .wrap = false});
    // Usage and limits come from separate reads and are matched by container name. The entry stays
    // null when the limits have not arrived, their read failed or they do not list the container;
    // the row then shows usage with no limit.
    const core::ContainerResourceLimits* entry = nullptr;
    if (limits) {
      for (const auto& c : limits->containers) {
        if (c.name == container.name) {
          entry = &c;
          break;
        }
      }
    }
    // Builds one cell from the raw quantities. Usage, request and limit go through the same parser
    // and formatter, so they are compared and shown in the same unit.
    const auto one = [&](const std::string& used_text,
                         std::optional<double> (*parse)(std::string_view),
                         std::string (*format)(std::optional<double>),
                         const std::optional<std::string>& request_text,
                         const std::optional<std::string>& limit_text) {
      const double used = parse(used_text).value_or(0.0);
      std::optional<std::string> request;
      if (request_text) request = format(parse(*request_text).value_or(0.0));
      std::optional<std::pair<std::string, double>> limit;
      if (limit_text) {
        // A limit that cannot be parsed becomes 0 and makes the ratio infinite or NaN, which
        // container_cell_text accepts without a warning.
        const double parsed = parse(*limit_text).value_or(0.0);
        limit.emplace(format(parsed), used / parsed);
      }
      cell(container_cell_text(language, format(used), request, limit));
    };
    // Stands in for request and limit when there is no entry, so `entry` is not dereferenced while
    // null.
    static const std::optional<std::string> none;
    one(container.cpu, core::parse_cpu_quantity, format_cpu, entry ? entry->cpu_request : none,
        entry ? entry->cpu_limit : none);
    one(container.memory, core::parse_memory_quantity, format_memory,
        entry ? entry->memory_request : none, entry ? entry->memory_limit : none);
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace

// `samples` has to be cut with the same `now_ms` that is passed here, or the points shift against
// the axis and its labels.
void metrics_panels(ui::Frame& frame, Language language, const PodMetricsState& state,
                    const std::vector<MetricsSample>& samples, std::int64_t now_ms) {
  PanelDescription cpu{{}, {},         "metricsCpuTitle",  "pod-metrics-cpu",
                       {}, format_cpu, "metricsNoCpuLimit"};
  PanelDescription memory{{},
                          {},
                          "metricsMemoryTitle",
                          "pod-metrics-memory",
                          {},
                          format_memory,
                          "metricsNoMemoryLimit"};
  // Until the limits arrive, or if their read failed, all four values stay empty and the panels
  // scale by peak alone.
  if (state.limits) {
    cpu.limit = positive(state.limits->cpu_limit_millicores);
    cpu.request = positive(state.limits->cpu_request_millicores);
    memory.limit = positive(state.limits->memory_limit_bytes);
    memory.request = positive(state.limits->memory_request_bytes);
  }
  for (const auto& sample : samples) {
    // Subtracted as integers first, so no precision is lost on the large epoch values: a sample
    // taken 90,000 ms ago lands at -90.
    const double x = static_cast<double>(sample.at - now_ms) / 1000.0;
    cpu.series.push_back({x, sample.cpu_millicores});
    memory.series.push_back({x, sample.memory_bytes});
  }
  resource_panel(frame, language, cpu, now_ms, state.window_seconds);
  add_space(10);
  resource_panel(frame, language, memory, now_ms, state.window_seconds);
  // The table shows the latest reading only, independent of the chosen window, and is absent as
  // long as only stored history has arrived.
  if (state.latest_usage) {
    add_space(10);
    ImGui::Separator();
    styled_label(frame, tr(language, "containerDetails"),
                 {.size = 13, .colour = {}, .strong = true});
    container_table(frame, language, *state.latest_usage, state.limits);
  }
}

// [SECTION] Tab: header, history bar, notice

namespace {

void metrics_header(ui::Frame& frame, Language language, const PodMetricsState& state) {
  const Palette& p = current_palette();
  // The caller must have checked that a pod is selected.
  const PodMetricsTarget& target = *state.target;
  const auto same = [] { ImGui::SameLine(0, 8); };
  styled_label(frame, tr(language, "podMetrics"),
               {.size = 15, .colour = {}, .strong = true, .wrap = false});
  same();
  styled_label(frame, target.pod, {.size = 13, .colour = {}, .wrap = false});
  same();
  styled_label(frame, target.namespace_name, {.size = 11, .colour = p.text_weak, .wrap = false});
  same();
  styled_label(frame, target.context, {.size = 11, .colour = p.text_weak, .wrap = false});
  if (state.last_update) {
    same();
    styled_label(frame, std::string(tr(language, "lastUpdate")) + ": " + *state.last_update,
                 {.size = 11, .colour = p.text_weak, .wrap = false});
  }
  // While a read runs this replaces the countdown, which would refer to the read already started.
  if (state.usage_in_flight) {
    same();
    styled_label(frame, tr(language, "refreshing"),
                 {.size = 11, .colour = p.text_weak, .wrap = false});
  } else if (!state.error && state.last_refresh) {
    const auto elapsed = std::chrono::steady_clock::now() - *state.last_refresh;
    // Held at zero when the read is overdue, so no negative count appears.
    const auto remaining = elapsed >= state.interval ? std::chrono::steady_clock::duration{}
                                                     : state.interval - elapsed;
    const float seconds = std::chrono::duration<float>(remaining).count();
    // Rounded up, so 14.2 s left reads 15 and the count reaches 0 only when the next read is due.
    const long long n = static_cast<long long>(std::ceil(seconds));
    if (n > 0) {
      same();
      styled_label(frame, fmt::format("{} {}s", tr(language, "nextRefreshIn"), n),
                   {.size = 11, .colour = p.text_weak, .wrap = false});
      // Without this the number would stand still while the user does nothing.
      frame.ui.request_repaint_after(std::chrono::seconds(1), "pod metrics countdown");
    }
  }
}

// One row with the window choices, a spinner while history loads, and a remark on what was found.
// The pieces are chained with SameLine.
void metrics_history_bar(ui::Frame& frame, Language language, PodMetricsState& state) {
  const Palette& p = current_palette();
  // Seconds for 1 hour, 6 hours, 1 day, 7 days, 30 days and 90 days. The selected window is found
  // by equality, so any other value in the state highlights none.
  static constexpr std::array<std::int64_t, 6> windows{3600,   21600,   86400,
                                                       604800, 2592000, 7776000};
  for (std::int64_t window : windows) {
    // ImGui takes the identity from "###" onwards, so an entry keeps its ID when the language
    // changes its visible text.
    const std::string label =
        format_window(language, window) + "###window" + std::to_string(window);
    const bool selected = window == state.window_seconds;
    // The last argument leaves the part after "##" out of the measurement; otherwise the entry
    // would be as wide as its hidden suffix.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    if (ImGui::Selectable(label.c_str(), selected, 0, size) && !selected) {
      // Set before the read starts, because the request copies it and answers for any other window
      // are ignored. The old history stays in place until the new answer arrives.
      state.window_seconds = window;
      start_metrics_history(state, frame.ui);
    }
    ImGui::SameLine(0, 10);
  }
  // During the first load the tab shows its own spinner line below, so a second one is left out
  // here.
  if (state.history_in_flight && !state.loading) {
    ui::spinner(frame.ui, 12, to_u32(p.text));
    ImGui::SameLine(0, 8);
  }
  std::string text;
  // The flag has three states: before the first answer it is empty, both comparisons are false and
  // no remark is shown.
  if (state.history_found == true) {
    const std::string window = format_window(language, state.window_seconds);
    text = state.history.empty()
               ? tr_format(tr(language, "metricsHistoryEmpty"), {{"window", window}})
               : tr_format(tr(language, "metricsHistoryStored"),
                           {{"count", std::to_string(state.history.size())}, {"window", window}});
  } else if (state.history_found == false) {
    text = tr(language, "metricsHistoryUnavailable");
  }
  if (!text.empty()) {
    styled_label(frame, text, {.size = 11, .colour = p.text_weak, .wrap = false});
    ImGui::SameLine(0, 10);
  }
  // Independent of the remark before it: the cluster's share or its failure is mentioned next to
  // the stored count.
  if (state.history_note.kind == HistoryNote::Kind::ClusterIncluded) {
    styled_label(frame, tr(language, "metricsHistoryCluster"),
                 {.size = 11, .colour = p.text_weak, .wrap = false});
  } else if (state.history_note.kind == HistoryNote::Kind::ClusterError) {
    styled_label(frame,
                 tr_format(tr(language, "metricsHistoryClusterError"),
                           {{"reason", state.history_note.text}}),
                 {.size = 11, .colour = p.text_weak, .wrap = false});
  }
  // Ends the row that the last SameLine may have left open, so the separator that follows starts
  // below it.
  ImGui::NewLine();
}

// Dims a colour and keeps its alpha: a channel of 200 at 0.6 becomes 120. The factor has to lie
// between 0 and 1, as a larger result would not fit the byte.
Rgba scaled(Rgba colour, float factor) {
  const auto channel = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(v * factor));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), colour.a};
}

// Needs both an error and a target in the state; the tab checks for them before it calls this.
void metrics_notice(ui::Frame& frame, Language language, const PodMetricsState& state) {
  const Palette& p = current_palette();
  const PodMetricsError& error = *state.error;
  // These start values serve the Failed kind, which shows the read's own text under a general
  // title.
  Rgba colour = p.error;
  std::string_view title_key = "error";
  std::string text = error.text;
  if (error.kind == PodMetricsError::Kind::NoMetrics) {
    // A pod without a reading yet is not presented as a failure, so the title takes the normal
    // text colour.
    colour = p.text;
    title_key = "noMetricsAvailable";
    text = tr(language, "noMetricsReason");
  } else if (error.kind == PodMetricsError::Kind::MetricsServerMissing) {
    title_key = "metricsServerNotInstalled";
    text = tr(language, "metricsServerInstallInstructions");
  }
  // A frame around a group: ImGui 1.86 children cannot size to their content.
  constexpr float margin = 10;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The border's size is known only after the content is laid out. The content goes to channel 1
  // first, the border later to channel 0, and the merge places channel 0 underneath.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({start.x + margin, start.y + margin});
  ImGui::BeginGroup();
  // The wrap position is relative to the window, as is the value it is computed from; the margin
  // keeps text inside the right border.
  ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - margin);
  styled_label(frame, tr(language, title_key),
               {.size = 13, .colour = colour, .strong = true, .wrap = false});
  styled_label(frame, text, {.size = 13, .colour = p.text_weak, .wrap = false});
  ImGui::PopTextWrapPos();
  // The install button appears for this kind alone, and it opens the panel for the selected pod's
  // context, not for a default one.
  if (error.kind == PodMetricsError::Kind::MetricsServerMissing) {
    add_space(6);
    const std::string label = std::string(tr(language, "msInstall")) + "###pod-metrics-install";
    if (ImGui::SmallButton(label.c_str()))
      open_metrics_server_panel(frame.memory, state.target->context);
  }
  // Turns everything since BeginGroup into a single item, so the rectangle read next spans all the
  // text and the button.
  ImGui::EndGroup();
  const ImVec2 end{ImGui::GetItemRectMax().x + margin, ImGui::GetItemRectMax().y + margin};
  draw->ChannelsSetCurrent(0);
  draw->AddRect(start, end, to_u32(scaled(colour, 0.6f)), 4, 0, 1);
  // Each split needs its merge before the draw list is used further, so no return may be placed
  // between the two.
  draw->ChannelsMerge();
  // Back to the left edge just below the border. The Dummy then submits an item there, so the
  // layout takes the margin into account and leaves a small gap.
  ImGui::SetCursorScreenPos({start.x, end.y});
  ImGui::Dummy({0, 4});
}

}  // namespace

// Draws the tab from top to bottom and stops at the first state that leaves nothing more to show:
// no pod, still loading, or an error.
void pod_metrics_tab(ui::Frame& frame, Language language, PodMetricsState& state) {
  // Comes first, so this frame already shows answers that have arrived. Without a default context
  // the preset is not applied from here.
  refresh_pod_metrics(state, frame.ui, std::nullopt);
  // Must come before the header and the notice, which dereference the target without asking.
  if (!state.target) {
    add_space(24);
    styled_label(frame, tr(language, "podMetrics"), {.size = 15, .colour = {}, .strong = true});
    muted_text(frame, tr(language, "podToolsPickPod"));
    return;
  }
  metrics_header(frame, language, state);
  metrics_history_bar(frame, language, state);
  ImGui::Separator();
  // The header and window choices are already drawn, so another window can be picked while the
  // first answers are pending.
  if (state.loading) {
    spinner_line(frame, tr(language, "loadingMetrics"));
    return;
  }
  // An error hides the charts even if samples are held; they return when a later usage read
  // succeeds and clears it.
  if (state.error) {
    metrics_notice(frame, language, state);
    return;
  }
  // Read once and shared by the window cut, the sample positions and the axis labels, so they
  // agree within the frame.
  const std::int64_t now = system_now_ms();
  const std::vector<MetricsSample> samples = window_samples(state, now);
  if (ImGui::BeginChild("pod-metrics-scroll", ImVec2(0, 0), false)) {
    metrics_panels(frame, language, state, samples, now);
  }
  // Unlike EndTable, EndChild has to be called whatever BeginChild returned.
  ImGui::EndChild();
}

}  // namespace tarvelin::app
