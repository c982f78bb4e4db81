#pragma once

// The user's column layout of the object table: hidden columns, their order,
// their widths and the last choice of the problems-only switch, kept in
// "object_list_columns.json" in the application directory.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/model/model.hpp"
#include "platform/result.hpp"

namespace tarvelin::app {

inline constexpr std::string_view column_prefs_file_name = "object_list_columns.json";

// Only keys count: a key that names no column is kept and written back.
struct ColumnPrefs {
  std::vector<std::string> order;
  std::set<std::string> hidden;
  std::map<std::string, float> widths;
  std::optional<bool> problems_first;

  friend bool operator==(const ColumnPrefs&, const ColumnPrefs&) = default;
};

// Name is never hidden.
bool is_column_hidden(const ColumnPrefs& prefs, ObjectColumn column);
void set_column_hidden(ColumnPrefs& prefs, ObjectColumn column, bool hide);
// A stored width counts when finite and at least 24 points.
float column_width(const ColumnPrefs& prefs, ObjectColumn column);
// The candidates that are not hidden: those named in `order` first, in that
// order, then the others in candidate order.
std::vector<ObjectColumn> ordered_visible_columns(const ColumnPrefs& prefs,
                                                  std::span<const ObjectColumn> candidates);
// Rewrites `order` after a header drop onto `target`; `shown` is the list as
// drawn. Keys of columns not shown keep their relative places at the end.
void move_column(ColumnPrefs& prefs, std::span<const ObjectColumn> shown, ObjectColumn dragged,
                 ObjectColumn target, bool after);

// Name's width while no width is stored for it: it fills what the other
// columns leave of `available`, within 130 to 420 points.
float name_column_width(const ColumnPrefs& prefs, std::span<const ObjectColumn> shown,
                        bool labels_shown, float available);

// The file's text: two-space indentation, members order, hidden, widths,
// problems_first, no line break after the closing brace.
std::string column_prefs_text(const ColumnPrefs& prefs);
// One JSON object whose members may be missing; a member twice, a value of
// the wrong type or anything after the object gives an error.
Result<ColumnPrefs> parse_column_prefs(std::string_view text);

// The file in the application directory; none when there is no directory.
std::optional<std::filesystem::path> column_prefs_path();
// Defaults when there is no path or the file cannot be read or parsed.
ColumnPrefs load_column_prefs(const std::optional<std::filesystem::path>& path);
// Replaces the file through a temporary file and a rename, so a crash or a
// full disk never leaves a torn layout behind.
Result<void> save_column_prefs(const std::filesystem::path& path, const ColumnPrefs& prefs);

}  // namespace tarvelin::app
