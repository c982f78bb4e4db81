#pragma once

// The row model of the object list: the 41 table columns with their keys and
// default widths, the default columns of a kind, the health class of a row,
// the display row kept per object, cell texts and sort keys, and the time and
// version texts they use. Every function is pure and runs on the UI thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::app {

// [SECTION] Columns

// The key of a column (column_title_key) is its translation key and its
// identity in the column layout file.
enum class ObjectColumn : std::uint8_t {
  Name,
  Namespace,
  Kind,
  Status,
  Age,
  Node,
  Ready,
  Restarts,
  UpToDate,
  Available,
  Strategy,
  Type,
  ClusterIp,
  ExternalIp,
  Ports,
  Class,
  Hosts,
  Address,
  Volume,
  Capacity,
  AccessModes,
  StorageClass,
  Schedule,
  Suspend,
  Active,
  LastSchedule,
  UpdateStrategy,
  Data,
  ReclaimPolicy,
  Claim,
  Roles,
  Version,
  InternalIp,
  OsImage,
  Kernel,
  Cpu,
  Memory,
  Disk,
  NetIn,
  NetOut,
  Labels,
};

inline constexpr std::size_t object_column_count = 41;

// The value of a row that a facet filter looks at.
enum class Facet : std::uint8_t { Namespace, Kind, Node, Status };

std::string_view column_title_key(ObjectColumn column);
float default_column_width(ObjectColumn column);
// Ports, Hosts, Address, AccessModes, OsImage, Kernel and Labels do not sort.
bool column_sortable(ObjectColumn column);
// The facet behind the header's filter popup; Name has a text filter instead.
std::optional<Facet> column_facet(ObjectColumn column);
// Cpu, Memory, Disk, NetIn and NetOut: drawn from the usage figures.
bool is_usage_column(ObjectColumn column);
std::optional<ObjectColumn> column_from_key(std::string_view key);
std::array<ObjectColumn, object_column_count> all_columns();

// The selected kind names in; Labels is always last.
std::vector<ObjectColumn> default_columns_for_kind(std::span<const std::string> kinds);
std::vector<std::string> column_keys(std::span<const ObjectColumn> columns);

// [SECTION] Health classes

// A smaller code is a worse state: sorting ascending puts the worst first.
enum class ObjectHealth : std::uint8_t { Broken, Degraded, Neutral, Healthy };

inline bool is_problem(ObjectHealth health) {
  return health == ObjectHealth::Broken || health == ObjectHealth::Degraded;
}

ObjectHealth status_health(std::string_view status);
// `now` is whole seconds since the Unix epoch: a pod being deleted is a
// problem once its deletionTimestamp is well past.
ObjectHealth object_health(const core::ObjectSummary& summary, std::int64_t now);

// [SECTION] Display rows

// Name, namespace (or empty), kind, age text, label text.
inline constexpr std::size_t search_text_count = 5;

// The summary is held by pointer so that rows stay small and close together:
// the filter and the orders walk every row whenever the table's inputs
// change, and a summary is far larger than what they read.
struct ObjectRow {
  std::shared_ptr<const core::ObjectSummary> summary;
  std::array<std::string, search_text_count> search_texts;
  std::string label_text;
  ObjectHealth health = ObjectHealth::Neutral;
};

// `now` is whole seconds since the Unix epoch.
ObjectRow make_display_row(Language language, core::ObjectSummary summary, std::int64_t now);
// The same row around a summary that is shared, not copied.
ObjectRow make_display_row(Language language, std::shared_ptr<const core::ObjectSummary> summary,
                           std::int64_t now);

// [SECTION] Cell texts and sort keys

std::string cell_text(Language language, const core::ObjectSummary& row, ObjectColumn column,
                      std::int64_t now);

// A number sorts before any text.
using SortKey = std::variant<std::int64_t, std::string>;

SortKey column_sort_key(const core::ObjectSummary& row, ObjectColumn column);

struct RowSortEntry {
  std::string name;
  SortKey key;
  std::uint32_t index = 0;
};

// Every index must lie inside `rows`.
std::vector<RowSortEntry> sort_entries(std::span<const ObjectRow> rows,
                                       std::span<const std::uint32_t> indices, ObjectColumn column);

// "key=value" items in key order joined by ", "; empty for no labels.
std::string labels_text(const core::TextMap& labels);

std::string text_active();
std::string text_dash();
std::string text_worker();
std::string text_unknown();
std::string text_star();
std::string bool_text(bool flag);
std::string text_or_dash(const std::optional<std::string>& text);
std::string join_or_dash(std::span<const std::string> items);
std::string join_or_star(std::span<const std::string> items);
std::string roles_or_worker(std::span<const std::string> roles);

// Lower-cases with the full Unicode mapping; ASCII texts take a fast path.
std::string lower_text(std::string_view text);

// [SECTION] Time and version texts

// Fixed byte positions, no range checks, offsets ignored (taken as UTC).
std::optional<std::int64_t> parse_timestamp(std::string_view text);
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
// "5min", "3d" in the language; "-" for a text that does not read.
std::string age_text(Language language, std::string_view timestamp, std::int64_t now);

enum class Stability : std::uint32_t { Alpha, Beta, Stable };

// A larger rank is a more preferred API version.
struct VersionRank {
  std::uint32_t major = 0;
  Stability stability = Stability::Stable;
  std::uint32_t number = 0;

  friend auto operator<=>(const VersionRank&, const VersionRank&) = default;
};

VersionRank parse_version(std::string_view text);
std::string leading_digits(std::string_view text);

}  // namespace tarvelin::app
