/*
 * Draws the log tab of a pod as an immediate-mode ImGui view, redone from LogsState on each frame.
 * logs_tab drives it: with no target it offers a pod picker, otherwise it draws the header,
 * compiles the search and exclude texts, derives the shown rows and their matches, then draws
 * toolbar, filter chips, status notes and the line list. The widgets write their edits back into
 * LogsState, while the derived rows stay as they were, so a changed filter shows its effect on the
 * next frame. Scrolling is asked for through state.scroll_request, which the list takes up when it
 * is drawn.
 */
#include "app/pods/logs_view.hpp"

// Index of this file
// [SECTION] Patterns and filters
// [SECTION] Row styling
// [SECTION] Pickers and labels
// [SECTION] Download
// [SECTION] Drawing

#include <imgui.h>
#include <imgui_stdlib.h>
#include <re2/re2.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app/pods/log_history_menu.hpp"
#include "app/pods/podtools.hpp"
#include "app/services/pod_snapshot.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;
using Tag = LogsStatus::Tag;

// [SECTION] Patterns and filters

FilterPattern compile_filter_pattern(std::string_view text) {
  // Empty text gives a default pattern, neither compiled nor marked invalid, so the field is not
  // painted as an error. Text that fails to compile gives a null pattern with invalid set, which
  // turns the field red.
  if (text.empty()) return {};
  re2::RE2::Options options;
  // Typing "error" also finds "ERROR" and "Error".
  options.set_case_sensitive(false);
  // RE2 gets a budget of 10 MiB (10 << 20 bytes) for the pattern. One that needs more than this to
  // compile reports not ok and ends up as invalid below.
  options.set_max_mem(10 << 20);
  options.set_log_errors(false);  // half-typed patterns are normal
  auto compiled =
      std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!compiled->ok()) return {.compiled = nullptr, .invalid = true};
  return {.compiled = std::move(compiled), .invalid = false};
}

namespace {

// Finds the pattern anywhere in the text. Asking for zero submatches lets RE2 answer yes or no
// without working out where the match lies, which matters as this runs over the lines on each
// frame.
bool matches(const re2::RE2& pattern, std::string_view text) {
  return pattern.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                       re2::RE2::UNANCHORED, nullptr, 0);
}

}  // namespace

// Decides whether one line is shown. The tests run from cheap set lookups to regex matches, and
// the first one that hides the line ends the work. A null pattern means that filter is off. The
// index must be within state.lines.
bool line_passes_filters(const LogsState& state, const re2::RE2* exclude, const re2::RE2* search,
                         std::size_t index) {
  const DisplayLogLine& line = state.lines[index];
  const auto& level = line.parsed.level;
  // Lines without a level have their own switch, because hidden_levels can hold real levels only.
  if (!level && state.hide_unlevelled) return false;
  if (level && state.hidden_levels.contains(*level)) return false;
  // The status is reduced to its class by integer division: 404 / 100 is 4, so hiding class 4
  // hides 400 to 499. Lines that are not requests pass this test.
  if (const auto& request = line.parsed.request;
      request &&
      state.hidden_status_classes.contains(static_cast<std::uint16_t>(request->status / 100))) {
    return false;
  }
  if (exclude && matches(*exclude, line.text)) return false;
  // Without only_matches the search does not hide anything; it just highlights. With only_matches
  // on but no usable pattern, the lines stay visible instead of all vanishing.
  if (state.only_matches && search) return matches(*search, line.text);
  return true;
}

std::vector<std::size_t> search_match_rows(std::span<const std::size_t> shown,
                                           const std::deque<DisplayLogLine>& lines,
                                           const re2::RE2& search) {
  std::vector<std::size_t> out;
  for (std::size_t position = 0; position < shown.size(); ++position) {
    if (matches(search, lines[shown[position]].text)) out.push_back(position);
  }
  return out;
}

// Counts over all lines, before filtering, so a hidden level keeps its chip and its number and can
// be switched on again. A line with both a level and a request is counted in both groups.
LogCounts count_log_lines(const std::deque<DisplayLogLine>& lines) {
  LogCounts counts;
  for (const auto& line : lines) {
    if (line.parsed.level) {
      ++counts.levels[*line.parsed.level];
    } else {
      ++counts.unlevelled;
    }
    if (line.parsed.request) ++counts.status_classes[line.parsed.request->status / 100];
  }
  return counts;
}

// [SECTION] Row styling

Rgba level_tag_colour(const Palette& p, LogLevel level) {
  return tone_colour(p, [&] {
    switch (level) {
      case LogLevel::Error:
        return Tone::Bad;
      case LogLevel::Warn:
        return Tone::Warning;
      case LogLevel::Info:
        return Tone::Accent;
      case LogLevel::Debug:
        return Tone::Weak;
    }
    // Reached for a level that the switch does not name; it gets the plain text tone.
    return Tone::Text;
  }());
}

namespace {

// Picks the colour from the hundred the status falls in: 204 is ok, 404 a warning, 503 an error.
// Anything else, such as a 302 redirect, is drawn weak.
Rgba status_colour(const Palette& p, std::uint16_t status) {
  if (status >= 200 && status <= 299) return p.ok;
  if (status >= 400 && status <= 499) return p.warning;
  if (status >= 500 && status <= 599) return p.error;
  return p.text_weak;
}

// Picks the base colour of a whole line. In pretty mode a request line stays neutral, since its
// status code carries a colour of its own. Otherwise an Error or Warn level decides, and any other
// line, an Info one included, is searched for telling words.
Rgba line_colour(const Palette& p, const DisplayLogLine& line, bool pretty) {
  if (pretty && line.parsed.request) return p.text;
  const auto& level = line.parsed.level;
  if (level == LogLevel::Error) return p.error;
  if (level == LogLevel::Warn) return p.warning;
  std::string upper = line.text;
  // The cast to unsigned char is needed: std::toupper is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Error words are tried before "WARN", so a line holding both is drawn as an error. These are
  // substring tests on the upper-cased copy, so "errors" counts as well.
  for (std::string_view word : {"ERROR", "FATAL", "CRITICAL", "PANIC"}) {
    if (upper.find(word) != std::string::npos) return p.error;
  }
  if (upper.find("WARN") != std::string::npos) return p.warning;
  return p.text;
}

// Drops empty pieces, so callers can pass zero-length slices, such as the gap between two
// adjoining ranges, without testing for them.
void push(std::vector<LogSection>& out, std::string_view text, Rgba colour,
          std::optional<Rgba> background = std::nullopt) {
  if (text.empty()) return;
  out.push_back({std::string(text), colour, background});
}

// A half-open byte range [start, end) of the line's text, with the colour it is drawn in.
struct Range {
  std::size_t start, end;
  Rgba colour;
};

// The part of [from, to) outside search matches: highlight ranges in their
// colour, the rest in the line colour.
void push_plain(std::vector<LogSection>& out, std::string_view text, std::size_t from,
                std::size_t to, const std::vector<Range>& ranges, Rgba colour) {
  std::size_t at = from;
  // Ranges must be sorted by start, because at only moves forward. With from 0, to 10 and one
  // range 4 to 7, the pieces are [0, 4) in the line colour, [4, 7) in the range's and [7, 10) in
  // the line colour again. A range that crosses either edge is clipped, so a search match may cut
  // through it.
  for (const auto& range : ranges) {
    if (range.end <= at || range.start >= to) continue;
    const std::size_t start = std::max(range.start, at);
    const std::size_t end = std::min(range.end, to);
    push(out, text.substr(at, start - at), colour);
    push(out, text.substr(start, end - start), range.colour);
    at = end;
  }
  push(out, text.substr(at, to - at), colour);
}

}  // namespace

// Turns a line into coloured pieces that draw_sections lays out in order. Time comes first, then
// in pretty mode the level tag, then the body. The body is either the parsed JSON message with its
// fields, or the line's text with request and search highlights.
std::vector<LogSection> log_level_colour(const Palette& p, const DisplayLogLine& line,
                                         const re2::RE2* search, bool show_time, bool current_row,
                                         bool pretty) {
  std::vector<LogSection> out;
  if (show_time && !line.time_text.empty()) {
    push(out, line.time_text, p.text_weak);
    push(out, "  ", p.text_weak);
  }
  const Rgba colour = line_colour(p, line, pretty);
  if (pretty) {
    if (line.parsed.level) {
      push(out, std::string(level_tag(*line.parsed.level)) + " ",
           level_tag_colour(p, *line.parsed.level));
    } else {
      // Blanks stand in the tag's place on lines without a level.
      push(out, "    ", p.text_weak);
    }
  }
  if (pretty && line.parsed.json) {
    const auto& json = *line.parsed.json;
    if (json.message) push(out, *json.message, colour);
    for (const auto& [key, value] : json.fields) {
      push(out, "  " + key + "=", p.text_weak);
      push(out, value, p.text);
    }
    // JSON lines end here: their pieces are built from parsed values rather than from line.text,
    // so byte offsets of search matches in that text would not fit them. Such a line can therefore
    // count as a match without a highlighted piece.
    return out;
  }
  const std::string_view text = line.text;
  std::vector<Range> ranges;
  if (pretty && line.parsed.request) {
    const auto& request = *line.parsed.request;
    ranges.push_back({request.method_span.start, request.method_span.end, p.text});
    ranges.push_back(
        {request.status_span.start, request.status_span.end, status_colour(p, request.status)});
    // push_plain walks the ranges in one pass and relies on this order.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
  }
  // Two positions are kept: at is where uncoloured output resumes, from is where the next search
  // begins. They part at an empty match, which moves the search on but leaves its text to be drawn
  // later.
  std::size_t at = 0;
  if (search) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece found;
    std::size_t from = 0;
    // Take "a*" on "baa". At 0 the match is empty, so from becomes 1. Next [1, 3) matches: "b" is
    // pushed plain, "aa" highlighted, and both positions become 3. The last match is empty at 3,
    // from becomes 4 and the loop ends.
    while (from <= text.size() &&
           search->Match(input, from, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
      const std::size_t start = static_cast<std::size_t>(found.data() - text.data());
      const std::size_t end = start + found.size();
      if (end > start) {
        push_plain(out, text, at, start, ranges, colour);
        push(out, text.substr(start, end - start), p.text, current_row ? p.text_weak : p.border);
        at = end;
        from = end;
      } else {
        // Without this step the same empty match would be found again and the loop would not end.
        from = start + 1;  // an empty match highlights nothing
      }
    }
  }
  // Draws what follows the last match, or the whole text when there was no search or no match.
  push_plain(out, text, at, text.size(), ranges, colour);
  return out;
}

// [SECTION] Pickers and labels

std::vector<const core::ObjectSummary*> sort_rows_by_name(
    std::vector<const core::ObjectSummary*> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });
  return rows;
}

// Adds the restart count to the name once it is above zero; otherwise the plain name is the label.
std::string container_label(Language language, const core::ContainerBrief& container) {
  if (container.restart_count <= 0) return container.name;
  const std::string count = std::to_string(container.restart_count);
  return container.name + "  " + tr_format(tr(language, "podToolsRestarts"), {{"count", count}});
}

// [SECTION] Download

std::filesystem::path log_download_path(const LogTarget& target) {
  std::filesystem::path folder;
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg && *xdg) {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    const std::filesystem::path downloads = std::filesystem::path(home) / "Downloads";
    std::error_code ignored;
    folder =
        std::filesystem::is_directory(downloads, ignored) ? downloads : std::filesystem::path(home);
  } else {
    std::error_code ignored;
    folder = std::filesystem::temp_directory_path(ignored);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills our own struct; std::localtime would hand back a shared buffer that another
  // thread could overwrite.
  localtime_r(&now, &local);
  char stamp[32];
  // The time is written with hyphens rather than colons, which some file systems refuse in names.
  // The stamp goes down to seconds, so two downloads of one pod within the same second share a
  // path.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  std::string name = target.pod + "-" + target.namespace_name + "-" + stamp + ".log";
  // Names from the cluster or typed stay one file inside the folder.
  std::erase_if(name, [](char c) { return c == '/' || c == '\0'; });
  return folder / name;
}

// Writes the whole buffer, whatever the filters hide, and returns a notice for logs_tab to show.
// On success the notice text is the path, on failure the reason. An existing file at the path is
// overwritten.
DownloadNotice download_logs(const LogsState& state, const std::filesystem::path& path) {
  DownloadNotice notice{.text = path.string(), .ok = true, .at = std::chrono::steady_clock::now()};
  // A typed pod name can lead here: "../x" loses its slash in log_download_path and becomes
  // "..x-...", which starts with a dot and is refused before the file is opened.
  if (path.filename().string().starts_with('.')) {
    // A hidden file would be easy to miss, or to mistake for another.
    notice.ok = false;
    notice.text =
        "refusing to write a file whose name starts with '.': " + path.filename().string();
    return notice;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = log_lines_text(state.lines, true);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing here flushes the buffered data while the stream can still be checked. Left to the
  // destructor, a full disk at that point would go unnoticed and the notice would report success.
  if (out) out.close();
  if (!out) {
    notice.ok = false;
    notice.text = "could not write " + path.string() + ": " + std::strerror(errno);
  }
  return notice;
}

// [SECTION] Drawing

namespace {

ImFont* mono_font(ui::Frame& frame, float size) {
  return frame.fonts.get(ui::FontStyle::Mono, size);
}

// Pieces laid out left to right, wrapped at the region's width when asked.
void draw_sections(ui::Frame& frame, const std::vector<LogSection>& sections, bool wrap) {
  ImFont* font = mono_font(frame, 13);
  // The mono font can be missing, in which case the current ImGui font is used.
  if (font == nullptr) font = ImGui::GetFont();
  const float size = 13;
  // 13 + 2 makes 15 pixels a row. line_list has the same 15 in its row height, and the two must
  // change together or the clipper will place rows wrongly.
  const float line_height = size + 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The floor of 20 pixels keeps a usable width for wrapping when the region is nearly or wholly
  // closed.
  const float width = wrap ? std::max(20.0f, ImGui::GetContentRegionAvail().x) : FLT_MAX;
  float x = origin.x, y = origin.y, widest = 0;
  for (const auto& section : sections) {
    const char* begin = section.text.data();
    const char* end = begin + section.text.size();
    while (begin < end) {
      const char* cut = end;
      if (wrap) {
        const float room = width - (x - origin.x);
        cut = font->CalcWordWrapPositionA(size / font->FontSize, begin, end, room);
        // Nothing fits in the space left. If earlier pieces are on this row, a new row is started
        // and the same text tried again at full width. At the start of a row a retry would change
        // nothing and loop forever, so some text is forced through.
        if (cut == begin) {
          if (x > origin.x) {
            x = origin.x;
            y += line_height;
            continue;
          }
          cut = begin + 1;  // one glyph wider than the row still shows
        }
      }
      const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, begin, cut);
      if (section.background) {
        draw->AddRectFilled(ImVec2(x, y), ImVec2(x + extent.x, y + line_height),
                            to_u32(*section.background));
      }
      draw->AddText(font, size, ImVec2(x, y + 1), to_u32(section.colour), begin, cut);
      x += extent.x;
      widest = std::max(widest, x - origin.x);
      begin = cut;
      // Text is left over, so it continues on the next row, without the spaces at the break that
      // would indent it.
      if (begin < end) {
        x = origin.x;
        y += line_height;
        while (begin < end && *begin == ' ') ++begin;
      }
    }
  }
  // The height covers all rows: 15 for one, 45 for three. With no pieces at all it is still 1 by
  // 15, so an empty log line keeps its row.
  ImGui::Dummy(ImVec2(std::max(widest, 1.0f), y + line_height - origin.y));
}

// Edits land in `value` as they are typed, also with EnterReturnsTrue.
bool text_field(const char* id, const std::string& hint, std::string& value, float width,
                std::optional<Rgba> colour, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  const bool entered = ImGui::InputTextWithHint(id, hint.c_str(), &value, flags);
  if (colour) ImGui::PopStyleColor();
  return entered;
}

void small_label(ui::Frame& frame, std::string_view text, Rgba colour) {
  styled_label(frame, text,
               {.size = 11, .colour = colour, .strong = false, .monospace = false, .wrap = false});
}

// Tests the item submitted last, so it must follow its widget directly. AllowWhenDisabled lets
// greyed-out buttons explain themselves too.
void tooltip(Language language, std::string_view key) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr_owned(language, key).c_str());
}

// A small selectable label that returns true on a click; the caller changes the state. The part
// after "###" alone forms the ImGui id, so the widget stays the same one while the count in its
// text changes.
bool chip(ui::Frame& frame, const std::string& id, const std::string& text, bool selected,
          std::optional<Rgba> colour) {
  const FontScope small(frame, 11);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  // Measured under the small font and passed on as the size, because a Selectable of zero width
  // would take the rest of the row.
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const bool clicked = ImGui::Selectable((text + "###" + id).c_str(), selected, 0, size);
  if (colour) ImGui::PopStyleColor();
  return clicked;
}

// erase returns how many elements it removed, so zero means the value was absent and has to be
// added.
template <class T>
void flip(std::set<T>& set, T value) {
  if (!set.erase(value)) set.insert(value);
}

void logs_filter_bar(ui::Frame& frame, Language language, const LogCounts& counts, LogsState& state,
                     bool exclude_invalid, std::size_t shown, std::size_t total) {
  const Palette& p = current_palette();
  bool first = true;
  // Puts an item on the current row unless it is the first. The flag also tells, after the chips,
  // whether a divider is needed before the exclude field.
  const auto next = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  for (LogLevel level : all_log_levels) {
    const auto it = counts.levels.find(level);
    if (it == counts.levels.end()) continue;
    next();
    // A chip looks selected while its lines are visible. The sets hold what is hidden, so a level
    // or status class that turns up later is visible without being switched on.
    const bool selected = !state.hidden_levels.contains(level);
    const std::string text = std::string(level_tag(level)) + " " + std::to_string(it->second);
    if (chip(frame, "logs-level-" + std::string(level_tag(level)), text, selected,
             selected ? level_tag_colour(p, level) : p.text_weak)) {
      flip(state.hidden_levels, level);
    }
  }
  // With no levelled lines at all this chip could only hide the whole log, so it is left out.
  if (counts.unlevelled > 0 && !counts.levels.empty()) {
    next();
    const std::string text =
        std::string(tr(language, "logsOtherLines")) + " " + std::to_string(counts.unlevelled);
    if (chip(frame, "logs-level-other", text, !state.hide_unlevelled, std::nullopt)) {
      state.hide_unlevelled = !state.hide_unlevelled;
    }
  }
  for (const auto& [status_class, count] : counts.status_classes) {
    next();
    const bool selected = !state.hidden_status_classes.contains(status_class);
    Rgba colour = p.text_weak;
    if (selected) {
      colour = status_class == 2   ? p.ok
               : status_class == 4 ? p.warning
               : status_class == 5 ? p.error
                                   : p.text_weak;
    }
    const std::string text = std::to_string(status_class) + "xx " + std::to_string(count);
    if (chip(frame, "logs-class-" + std::to_string(status_class), text, selected, colour)) {
      flip(state.hidden_status_classes, status_class);
    }
  }
  if (!first) {
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
  }
  text_field("###logs-exclude", tr_owned(language, "logsExclude"), state.exclude_text, 180,
             exclude_invalid ? std::optional<Rgba>(p.error) : std::nullopt);
  tooltip(language, "logsExcludeHint");
  // The count and the clear button appear while something is hidden. Clearing resets what this bar
  // controls; the search text and its only-matches switch belong to the toolbar and are kept.
  if (shown < total) {
    ImGui::SameLine();
    small_label(frame,
                tr_format(tr(language, "logsShownOf"),
                          {{"shown", std::to_string(shown)}, {"total", std::to_string(total)}}),
                p.text_weak);
    ImGui::SameLine();
    const FontScope small(frame, 11);
    if (ImGui::SmallButton(
            (tr_owned(language, "logsClearFilters") + "###logs-clear-filters").c_str())) {
      state.hidden_levels.clear();
      state.hidden_status_classes.clear();
      state.hide_unlevelled = false;
      state.exclude_text.clear();
    }
  }
}

// What the user clicked in the header. logs_header takes the state as const and reports back here,
// so that logs_tab can change the state and restart the stream in one place.
struct HeaderOutcome {
  std::optional<std::string> chosen_container;
  bool previous_clicked = false;
};

// Needs state.target to be set, which logs_tab checks first. Several containers give a combo box,
// a single one just its label, and none gives neither.
HeaderOutcome logs_header(ui::Frame& frame, Language language, const LogsState& state) {
  const Palette& p = current_palette();
  HeaderOutcome outcome;
  const LogTarget& target = *state.target;
  styled_label(
      frame, tr(language, "panelLogs"),
      {.size = 15, .colour = std::nullopt, .strong = true, .monospace = false, .wrap = false});
  ImGui::SameLine();
  styled_label(
      frame, target.pod,
      {.size = 13, .colour = std::nullopt, .strong = false, .monospace = false, .wrap = false});
  ImGui::SameLine();
  small_label(frame, target.namespace_name, p.text_weak);
  ImGui::SameLine();
  small_label(frame, target.context, p.text_weak);
  const auto label_colour = [&](const core::ContainerBrief& c) {
    return c.running ? p.text : p.warning;
  };
  if (state.containers.size() > 1) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    const std::string face = state.container.value_or("");
    if (ImGui::BeginCombo("###logs-container", face.c_str())) {
      for (const auto& c : state.containers) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(label_colour(c)));
        const bool selected = state.container && *state.container == c.name;
        // Picking the container that is already shown is ignored, so it does not clear the view
        // and restart the stream.
        if (ImGui::Selectable((container_label(language, c) + "###" + c.name).c_str(), selected) &&
            !selected) {
          outcome.chosen_container = c.name;
        }
        ImGui::PopStyleColor();
      }
      ImGui::EndCombo();
    }
  } else if (state.containers.size() == 1) {
    ImGui::SameLine();
    styled_label(frame, container_label(language, state.containers.front()),
                 {.size = 13,
                  .colour = label_colour(state.containers.front()),
                  .strong = false,
                  .monospace = false,
                  .wrap = false});
  }
  bool restarted = false;
  for (const auto& c : state.containers) {
    if (state.container && c.name == *state.container && c.restart_count > 0) restarted = true;
  }
  ImGui::SameLine();
  // A previous run exists once the chosen container has restarted. The box also stays usable while
  // previous is on, so it can be switched off even if the restart count no longer says so.
  ImGui::BeginDisabled(!(restarted || state.previous));
  // The checkbox flips this copy. The real flag is flipped by logs_tab from previous_clicked.
  bool previous = state.previous;
  if (ImGui::Checkbox((tr_owned(language, "previous") + "###logs-previous").c_str(), &previous)) {
    outcome.previous_clicked = true;
  }
  ImGui::EndDisabled();
  tooltip(language, "previousContainerLogs");
  ImGui::SameLine();
  switch (state.status.tag) {
    case Tag::Connecting:
      ui::spinner(frame.ui, 12, to_u32(p.text_weak));
      ImGui::SameLine();
      small_label(frame, tr(language, "loading"), p.text_weak);
      break;
    case Tag::Streaming:
      small_label(frame, tr(language, "streamingEnabled"), p.ok);
      break;
    case Tag::Paused:
      small_label(frame, tr(language, "streamingDisabled"), p.text_weak);
      break;
    case Tag::Ended:
      small_label(frame, tr(language, "streamingDisabled"), p.warning);
      break;
    case Tag::LoadingHistory:
      ui::spinner(frame.ui, 12, to_u32(p.text_weak));
      ImGui::SameLine();
      small_label(frame, tr(language, "logsLoadingHistory"), p.text_weak);
      break;
    default:
      // The other states have no label here. This ends the row that the SameLine above left open,
      // so the toolbar starts on its own line.
      ImGui::NewLine();
      break;
  }
  return outcome;
}

// Choosing from the list copies the pod and its namespace into the two text fields, and it is the
// fields that get opened. A pod missing from the list can thus be typed by hand. Opening needs a
// context and both fields non-blank after trimming.
void logs_pod_picker(ui::Frame& frame, Language language, const std::optional<std::string>& context,
                     const std::vector<const core::ObjectSummary*>& rows, LogsState& state) {
  const Palette& p = current_palette();
  styled_label(
      frame, tr(language, "pod"),
      {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("###logs-pod-picker", state.picker_pod_text.c_str())) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto* row = rows[i];
      const bool selected = row->name == state.picker_pod_text;
      // The index is part of the id because pods in different namespaces may share a name, and
      // equal ids would clash.
      if (ImGui::Selectable((row->name + "###pick-" + std::to_string(i)).c_str(), selected)) {
        state.picker_pod_text = row->name;
        state.picker_namespace_text = row->namespace_name.value_or("");
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  text_field("###logs-pod-field", "", state.picker_pod_text, 200, std::nullopt);
  ImGui::SameLine();
  styled_label(
      frame, tr(language, "namespace"),
      {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  ImGui::SameLine();
  text_field("###logs-namespace-field", "", state.picker_namespace_text, 140, std::nullopt);
  ImGui::SameLine();
  const std::string pod(platform::text::trim_white_space(state.picker_pod_text));
  const std::string ns(platform::text::trim_white_space(state.picker_namespace_text));
  const bool enabled = context && !pod.empty() && !ns.empty();
  if (primary_button(frame, enabled, tr_owned(language, "viewLogs") + "###logs-view").clicked &&
      enabled) {
    open_pod_logs(state, *context, ns, pod, std::nullopt);
  }
}

// The toolbar's items go on as a wrapped row: what does not fit the tab's
// width starts a line below. Text items sit on the fields' frame line, their
// text level with the fields' text.
void next_text_item(ui::WrappedRow& row, float width) {
  row.next(ImVec2(width, ImGui::GetFrameHeight()));
  ImGui::AlignTextToFramePadding();
}

// The width is measured at size 11, the size small_label draws with, and handed to the row before
// the item is drawn, so the row can still decide to wrap.
void row_label(ui::Frame& frame, ui::WrappedRow& row, std::string_view text, Rgba colour) {
  {
    const FontScope small(frame, 11);
    next_text_item(row, ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  }
  small_label(frame, text, colour);
}

// Draws a triangle over an invisible 18 by 18 button. The triangle goes to the draw list and is
// not an item, so a tooltip called afterwards still tests the button.
bool arrow_button(ui::WrappedRow& row, const char* id, bool enabled, bool up) {
  const Palette& p = current_palette();
  row.next(ImVec2(18, 18));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(18, 18));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::EndDisabled();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 c(min.x + 9, min.y + 9);
  const Rgba colour = !enabled ? p.raised : hovered ? p.text : p.text_weak;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (up) {
    draw->AddTriangleFilled(ImVec2(c.x, c.y - 4), ImVec2(c.x + 5, c.y + 4),
                            ImVec2(c.x - 5, c.y + 4), to_u32(colour));
  } else {
    draw->AddTriangleFilled(ImVec2(c.x - 5, c.y - 4), ImVec2(c.x + 5, c.y - 4),
                            ImVec2(c.x, c.y + 4), to_u32(colour));
  }
  // Callers compute a modulo by the match count on a true result, so this must stay false when
  // that count is zero.
  return clicked && enabled;
}

bool icon_button(ui::Frame& frame, ui::WrappedRow& row, const char* id, Icon icon, bool enabled) {
  const float side = 14 + ImGui::GetStyle().FramePadding.x * 2;
  row.next(ImVec2(side, ImGui::GetFrameHeight()));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(id, ImVec2(side, ImGui::GetFrameHeight()));
  // Read before the icon is drawn, since from then on the last item is the image and no longer the
  // button.
  const ImVec2 min = ImGui::GetItemRectMin();
  ImGui::EndDisabled();
  ImGui::SetCursorScreenPos(
      ImVec2(min.x + ImGui::GetStyle().FramePadding.x, min.y + (ImGui::GetFrameHeight() - 14) / 2));
  draw_image(frame, icon_image(icon));
  // The icon is an item a little lower than the button: the next SameLine
  // would continue from it, a step down per button. Close the line on the
  // button's own rectangle instead.
  ImGui::SetCursorScreenPos(min);
  // This is now the last item, so a tooltip called afterwards tests the button's full rectangle.
  ImGui::Dummy(ImVec2(side, ImGui::GetFrameHeight()));
  return clicked && enabled;
}

// Returns true on a click and leaves flipping to the caller; selected affects the look alone. The
// id is appended to the caption, so it has to bring its own "###".
bool toggle(ui::Frame& frame, ui::WrappedRow& row, const std::string& caption, const char* id,
            bool selected) {
  // Taken before the small font is set, so the item is as tall as the fields beside it.
  const float line = ImGui::GetFrameHeight();
  const FontScope small(frame, 11);
  const ImVec2 size = ImGui::CalcTextSize(caption.c_str());
  row.next(ImVec2(size.x, line));
  ImGui::AlignTextToFramePadding();
  return ImGui::Selectable((caption + id).c_str(), selected, 0, size);
}

void separator(ui::WrappedRow& row) {
  next_text_item(row, ImGui::CalcTextSize("|").x);
  ImGui::TextDisabled("|");
}

// The results of one frame's filtering. shown holds indexes into state.lines, matches holds
// positions within shown, so going from a match to its line takes two lookups. Adding or removing
// lines makes both stale.
struct Derived {
  FilterPattern search, exclude;
  std::vector<std::size_t> shown;
  std::vector<std::size_t> matches;
};

void logs_toolbar(ui::Frame& frame, Language language, LogsState& state, const Derived& d) {
  const Palette& p = current_palette();
  const bool search_invalid = d.search.invalid;
  // The field's return value reports the Enter key, so edits are found by comparing with the text
  // from before.
  const std::string before = state.search_text;
  ui::WrappedRow row;
  row.next(ImVec2(220, ImGui::GetFrameHeight()));
  const bool entered =
      text_field("###logs-search", tr_owned(language, "regexFilter"), state.search_text, 220,
                 search_invalid ? std::optional<Rgba>(p.error) : std::nullopt,
                 ImGuiInputTextFlags_EnterReturnsTrue);
  const std::size_t n = d.matches.size();
  // Moves the current match and asks the list to scroll there. The match must be below n. The
  // request stays pending until line_list runs, normally later in this frame.
  const auto go_to = [&](std::size_t match) {
    state.current_match = match;
    state.scroll_request = ScrollRequest{.tag = ScrollRequest::Tag::ToRow, .row = d.matches[match]};
  };
  if (state.search_text != before) {
    state.current_match = 0;
    if (!d.matches.empty()) go_to(0);
  }
  // Enter steps forward and Shift+Enter back, wrapping at the ends. Adding n before subtracting
  // keeps the unsigned value from going below zero: with 5 matches at match 0, (0 + 5 - 1) % 5
  // gives 4, the last one.
  if (entered) {
    if (n > 0)
      go_to(ImGui::GetIO().KeyShift ? (state.current_match + n - 1) % n
                                    : (state.current_match + 1) % n);
    // Enter takes the focus from the field. The -1 points at the item just submitted, so this has
    // to come before any other widget, and Enter can then be pressed repeatedly.
    ImGui::SetKeyboardFocusHere(-1);
  }
  if (!state.search_text.empty()) {
    if (search_invalid) {
      row_label(frame, row, tr(language, "invalidRegex"), p.error);
    } else {
      if (n == 0) {
        row_label(frame, row, tr(language, "noResults"), p.text_weak);
      } else {
        row_label(frame, row,
                  tr_format(tr(language, "podToolsMatchOf"),
                            {{"current", std::to_string(state.current_match + 1)},
                             {"total", std::to_string(n)},
                             {"lines", std::to_string(state.lines.size())}}),
                  p.text_weak);
      }
      if (arrow_button(row, "###logs-previous-match", n > 0, true))
        go_to((state.current_match + n - 1) % n);
      tooltip(language, "podToolsPreviousMatch");
      if (arrow_button(row, "###logs-next-match", n > 0, false))
        go_to((state.current_match + 1) % n);
      tooltip(language, "podToolsNextMatch");
      if (toggle(frame, row, tr_owned(language, "podToolsOnlyMatches"), "###logs-only-matches",
                 state.only_matches))
        state.only_matches = !state.only_matches;
    }
  }
  separator(row);
  // Connecting counts as live, so a stream that has not yet come up can be paused too. From any
  // other state, such as an error or shown history, a click starts a stream.
  const bool live = state.status.tag == Tag::Connecting || state.status.tag == Tag::Streaming;
  if (toggle(frame, row, tr_owned(language, "podToolsLive"), "###logs-live", live)) {
    if (live) {
      cancel_log_request(state);
      state.status = LogsStatus::of(LogsStatus::Tag::Paused);
    } else {
      start_log_stream(state);
    }
  }
  tooltip(language, live ? "podToolsPause" : "podToolsResume");
  const bool history = state.status.tag == Tag::HistoryShown;
  if (history) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.accent));
  // The click opens the popup drawn just below; both must use the same name at the same id level.
  if (toggle(frame, row, tr_owned(language, "logsClusterHistory"), "###logs-history", history))
    ImGui::OpenPopup("logs-history-menu");
  if (history) ImGui::PopStyleColor();
  tooltip(language, "logsClusterHistoryHint");
  if (ImGui::BeginPopup("logs-history-menu")) {
    log_history_window_menu(language, state, frame);
    ImGui::EndPopup();
  }
  if (icon_button(frame, row, "###logs-page-up", Icon::PageUp, true))
    state.scroll_request = ScrollRequest{.tag = ScrollRequest::Tag::PageUp};
  tooltip(language, "podToolsPageUp");
  if (icon_button(frame, row, "###logs-page-down", Icon::PageDown, true))
    state.scroll_request = ScrollRequest{.tag = ScrollRequest::Tag::PageDown};
  tooltip(language, "podToolsPageDown");
  if (icon_button(frame, row, "###logs-to-end", Icon::Follow, true))
    state.scroll_request = ScrollRequest{.tag = ScrollRequest::Tag::ToEnd};
  tooltip(language, "podToolsJumpToEnd");
  separator(row);
  if (toggle(frame, row, tr_owned(language, "logsPretty"), "###logs-pretty", state.pretty))
    state.pretty = !state.pretty;
  tooltip(language, "logsPrettyHint");
  if (toggle(frame, row, tr_owned(language, "podToolsWrap"), "###logs-wrap", state.wrap))
    state.wrap = !state.wrap;
  if (toggle(frame, row, tr_owned(language, "time"), "###logs-time", state.show_time))
    state.show_time = !state.show_time;
  separator(row);
  const bool any = !state.lines.empty();
  const std::string copy_label = tr_owned(language, "copy") + "###logs-copy";
  {
    // The last argument leaves the part after "##" out of the measurement, and the padding on both
    // sides is added to get the width of the button itself.
    const ImVec2 text = ImGui::CalcTextSize(copy_label.c_str(), nullptr, true);
    next_text_item(row, text.x + ImGui::GetStyle().FramePadding.x * 2);
  }
  ImGui::BeginDisabled(!any);
  const bool copy = ImGui::SmallButton(copy_label.c_str());
  ImGui::EndDisabled();
  if (copy && any) {
    // Copies the rows that pass the filters, with times if they are displayed. The download below
    // takes all lines instead. References avoid duplicating the lines just to join them.
    std::vector<std::reference_wrapper<const DisplayLogLine>> rows;
    for (std::size_t index : d.shown) rows.emplace_back(state.lines[index]);
    ImGui::SetClipboardText(log_lines_text(rows, state.show_time).c_str());
  }
  if (icon_button(frame, row, "###logs-download", Icon::Download, any) && state.target) {
    state.download_notice = download_logs(state, log_download_path(*state.target));
  }
  tooltip(language, "downloadLogs");
  // This makes the indexes in d stale for the rest of the frame. logs_tab returns on empty lines
  // before line_list would use them.
  if (icon_button(frame, row, "###logs-clear", Icon::Delete, any)) state.lines.clear();
  tooltip(language, "podToolsClear");
  row.end();
}

// Draws the shown rows in a scrolling child and carries out a pending scroll request. Unwrapped
// rows share one height and can be clipped; wrapped rows differ in height, so all of them are laid
// out.
void line_list(ui::Frame& frame, LogsState& state, const Derived& d) {
  const Palette& p = current_palette();
  // The 15 pixels of a single row in draw_sections plus the gap ImGui puts between items.
  const float row_height = 15 + ImGui::GetStyle().ItemSpacing.y;
  const ImGuiWindowFlags flags = state.wrap ? 0 : ImGuiWindowFlags_HorizontalScrollbar;
  ImGui::BeginChild("logs-lines", ImVec2(0, 0), false, flags);
  // Taken out and cleared in one step, so a request acts once and does not hold the view in place
  // on later frames.
  const auto request = std::exchange(state.scroll_request, std::nullopt);
  // Offset and height as saved at the end of the last drawing; paging moves by one such height.
  const float o = state.scroll_offset, v = state.viewport_height;
  if (request) {
    switch (request->tag) {
      case ScrollRequest::Tag::PageUp:
        ImGui::SetScrollY(std::max(0.0f, o - v));
        break;
      case ScrollRequest::Tag::PageDown:
        ImGui::SetScrollY(o + v);
        break;
      case ScrollRequest::Tag::ToEnd:
        ImGui::SetScrollY(row_height * static_cast<float>(d.shown.size()));
        break;
      case ScrollRequest::Tag::ToRow:
        // Centres the row by arithmetic: with rows of 19 pixels and a view of 400, row 50 goes to
        // 950 - 200 = 750. This needs equal heights, so in wrap mode the scroll is done while
        // drawing the row instead.
        if (!state.wrap)
          ImGui::SetScrollY(std::max(0.0f, row_height * static_cast<float>(request->row) - v / 2));
        break;
    }
  }
  // Read before this frame's rows are laid out, so it tells whether the view was at the end before
  // new lines came in. One pixel of slack absorbs rounding.
  const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  const re2::RE2* search = d.search.valid();
  // SIZE_MAX equals no row position, so without matches no row is marked as current.
  const std::size_t current_row =
      d.matches.empty() ? SIZE_MAX : d.matches[std::min(state.current_match, d.matches.size() - 1)];
  const auto draw_row = [&](std::size_t position) {
    const auto& line = state.lines[d.shown[position]];
    draw_sections(
        frame,
        log_level_colour(p, line, search, state.show_time, position == current_row, state.pretty),
        state.wrap);
  };
  if (state.wrap) {
    for (std::size_t position = 0; position < d.shown.size(); ++position) {
      draw_row(position);
      if (request && request->tag == ScrollRequest::Tag::ToRow && request->row == position)
        ImGui::SetScrollHereY(0.5f);
    }
  } else {
    // Formats and draws just the rows in view, which keeps a long log cheap to show. It relies on
    // row_height being exact.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(d.shown.size()), row_height);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
        draw_row(static_cast<std::size_t>(i));
    }
  }
  // Follows the stream while the user stays at the end. Scrolling up stops it, scrolling back down
  // resumes it, and an explicit request in this frame takes precedence.
  if (state.status.tag == Tag::Streaming && at_bottom && !request) ImGui::SetScrollHereY(1.0f);
  // Both values belong to the child window, so they must be read before EndChild.
  state.scroll_offset = ImGui::GetScrollY();
  state.viewport_height = ImGui::GetWindowHeight();
  ImGui::EndChild();
}

}  // namespace

// The early returns matter: without a target nothing below may run, and the list is reached only
// when there are rows to draw.
void logs_tab(ui::Frame& frame, Language language, const std::optional<DataSnapshot>& latest,
              LogsState& state) {
  const Palette& p = current_palette();
  const std::optional<std::string> latest_context = latest ? latest->context : std::nullopt;
  // A pod chosen in advance waits until a context is known, over several frames if need be. The
  // exchange empties the preset as it is used, so it is opened once.
  if (!state.target && state.preset_pod) {
    std::optional<std::string> context = latest_context;
    if (!context) context = podtools_current_context();
    if (context) {
      PodRef pod = *std::exchange(state.preset_pod, std::nullopt);
      open_pod_logs(state, *context, pod.namespace_name, pod.pod, pod.container);
    }
  }
  if (!state.target) {
    if (!latest) spinner_line(frame, tr(language, "loading"));
    std::vector<const core::ObjectSummary*> rows;
    if (latest && latest->pods) {
      for (const auto& row : *latest->pods) rows.push_back(row.get());
    }
    std::optional<std::string> context = latest_context;
    if (!context) context = podtools_current_context();
    logs_pod_picker(frame, language, context, sort_rows_by_name(std::move(rows)), state);
    add_space(24);
    section_title(frame, tr(language, "logsEmptyTitle"));
    muted_text(frame, tr(language, "logsEmptyHint"));
    return;
  }
  const HeaderOutcome header = logs_header(frame, language, state);
  // The container and the previous flag are set first because start_log_stream receives nothing
  // but the state. A new container starts with its current run, as the flag referred to the old
  // one. The old lines are cleared before the new stream begins.
  if (header.chosen_container) {
    state.container = *header.chosen_container;
    state.previous = false;
    clear_log_view(state);
    start_log_stream(state);
  } else if (header.previous_clicked) {
    state.previous = !state.previous;
    clear_log_view(state);
    start_log_stream(state);
  }
  Derived d;
  d.search = compile_filter_pattern(state.search_text);
  d.exclude = compile_filter_pattern(state.exclude_text);
  // The order is fixed: patterns, then shown rows, then matches, which are positions within those
  // rows.
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (line_passes_filters(state, d.exclude.valid(), d.search.valid(), i)) d.shown.push_back(i);
  }
  if (d.search.valid()) d.matches = search_match_rows(d.shown, state.lines, *d.search.valid());
  // New lines or filters can shrink the matches. Going back to the first keeps the index valid for
  // the toolbar's counter and stepping.
  if (state.current_match >= d.matches.size()) state.current_match = 0;
  logs_toolbar(frame, language, state, d);
  logs_filter_bar(frame, language, count_log_lines(state.lines), state, d.exclude.invalid,
                  d.shown.size(), state.lines.size());
  switch (state.status.tag) {
    case Tag::Ended:
      styled_label(
          frame, tr(language, "podToolsStreamEnded"),
          {.size = 13, .colour = p.warning, .strong = false, .monospace = false, .wrap = true});
      break;
    case Tag::HistoryShown: {
      std::string text =
          tr_format(tr(language, "logsHistoryShown"),
                    {{"count", std::to_string(state.lines.size())},
                     {"window", tr_format(tr(language, "diagTimelineWindowHours"),
                                          {{"count", std::to_string(state.status.hours)}})}});
      if (state.status.truncated) text += " " + std::string(tr(language, "logsHistoryTruncated"));
      styled_label(
          frame, text,
          {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
      break;
    }
    case Tag::HistoryNoCollector:
      styled_label(
          frame, tr(language, "logsHistoryNoCollector"),
          {.size = 13, .colour = p.warning, .strong = false, .monospace = false, .wrap = true});
      break;
    default:
      break;
  }
  if (state.download_notice) {
    const auto age = std::chrono::steady_clock::now() - state.download_notice->at;
    if (age < std::chrono::seconds(6)) {
      if (state.download_notice->ok) {
        small_label(
            frame,
            tr_format(tr(language, "podToolsSavedTo"), {{"path", state.download_notice->text}}),
            p.text_weak);
      } else {
        small_label(frame, std::string(tr(language, "error")) + ": " + state.download_notice->text,
                    p.error);
      }
      // A notice lasts six seconds. Without input ImGui may not redraw, so a repaint is requested
      // to let it disappear on time.
      frame.ui.request_repaint_after(std::chrono::seconds(1), "logs-notice");
    } else {
      state.download_notice.reset();
    }
  }
  add_space(4);
  // An error does not end the drawing: lines already received are still listed below it.
  if (state.status.tag == Tag::Error) {
    styled_label(
        frame, tr(language, "error"),
        {.size = 13, .colour = p.error, .strong = false, .monospace = false, .wrap = false});
    styled_label(
        frame, state.status.error,
        {.size = 13, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = true});
  }
  if (state.lines.empty()) {
    switch (state.status.tag) {
      case Tag::Connecting:
        spinner_line(frame, tr(language, "loading"));
        break;
      case Tag::LoadingHistory:
        spinner_line(frame, tr(language, "logsLoadingHistory"));
        break;
      case Tag::Streaming:
        muted_text(frame, tr(language, "logsNoOutputYet"));
        break;
      case Tag::Paused:
        muted_text(frame, tr(language, "streamingDisabled"));
        break;
      case Tag::Error:
        break;  // the error above says why there are no lines
      default:
        muted_text(frame, tr(language, "logsNoLines"));
        break;
    }
    return;
  }
  // Here lines exist but the filters hide them all, which calls for a different message than an
  // empty log.
  if (d.shown.empty()) {
    muted_text(frame, tr(language, "noResults"));
    return;
  }
  line_list(frame, state, d);
}

}  // namespace tarvelin::app
