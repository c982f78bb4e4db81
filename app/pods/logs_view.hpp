#pragma once

// The logs dock tab: the toolbar (search and match navigation, Live, the
// cluster history menu, paging, Pretty/Wrap/Time, copy, download, clear),
// the header with the container picker, the filter bar, the pod picker and
// the line list. The filters and the row styling are pure and tested apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pods/logs_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"
#include "core/cluster/object_summary.hpp"

namespace re2 {
class RE2;
}

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct DataSnapshot;

// A pattern the user typed: none for empty text, else compiled (case
// insensitive) or refused.
struct FilterPattern {
  std::shared_ptr<const re2::RE2> compiled;  // set when valid
  bool invalid = false;
  const re2::RE2* valid() const { return compiled.get(); }
};
FilterPattern compile_filter_pattern(std::string_view text);

bool line_passes_filters(const LogsState& state, const re2::RE2* exclude, const re2::RE2* search,
                         std::size_t index);
// Positions within `shown` of the rows whose text the pattern matches.
std::vector<std::size_t> search_match_rows(std::span<const std::size_t> shown,
                                           const std::deque<DisplayLogLine>& lines,
                                           const re2::RE2& search);

struct LogCounts {
  std::map<LogLevel, std::size_t> levels;
  std::size_t unlevelled = 0;
  std::map<std::uint16_t, std::size_t> status_classes;
};
LogCounts count_log_lines(const std::deque<DisplayLogLine>& lines);

// Every line's text and a line feed; with `with_time`, "[timestamp] " first
// where the line has one.
template <class Lines>
std::string log_lines_text(const Lines& lines, bool with_time) {
  std::string out;
  for (const DisplayLogLine& line : lines) {
    if (with_time && line.raw_timestamp) out += "[" + *line.raw_timestamp + "] ";
    out += line.text;
    out += '\n';
  }
  return out;
}

// One coloured piece of a row.
struct LogSection {
  std::string text;
  Rgba colour;
  std::optional<Rgba> background;
  bool operator==(const LogSection&) const = default;
};
std::vector<LogSection> log_level_colour(const Palette& palette, const DisplayLogLine& line,
                                         const re2::RE2* search, bool show_time, bool current_row,
                                         bool pretty);
Rgba level_tag_colour(const Palette& palette, LogLevel level);

// Stable, byte-wise by name.
std::vector<const core::ObjectSummary*> sort_rows_by_name(
    std::vector<const core::ObjectSummary*> rows);
std::string container_label(Language language, const core::ContainerBrief& container);

// "{pod}-{namespace}-{%Y-%m-%dT%H-%M-%S}.log" in the download folder (else
// home, else the temporary folder).
std::filesystem::path log_download_path(const LogTarget& target);
// Writes every kept line with its timestamp; the notice says how it went.
DownloadNotice download_logs(const LogsState& state, const std::filesystem::path& path);

void logs_tab(platform::ui::Frame& frame, Language language,
              const std::optional<DataSnapshot>& latest, LogsState& state);

}  // namespace tarvelin::app
