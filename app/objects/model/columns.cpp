/*
 * Keeps the rules for applying a column layout and turns the layout into its JSON text and back.
 * Loading reads the file and parses it; any failure on that path ends in the defaults. Saving
 * builds the text and hands it to the atomic file writer. Odd values, such as a width that is too
 * small or a hidden Name, are not refused when parsed but passed over when the layout is used. The
 * functions share no state: callers own the ColumnPrefs they pass in.
 */
#include "app/objects/model/columns.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/config/atomic_file.hpp"
#include "core/config/settings.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;

// Applied when a width is used, not when it is read or written: a stored 10 stays in the record
// and the file, while column_width answers with the default.
constexpr float min_stored_width = 24.0F;

// The finite test turns away the positive infinity that read_widths stores for an oversized
// number, which would pass the comparison. Exactly 24 is accepted.
bool usable_width(float width) { return std::isfinite(width) && width >= min_stored_width; }

// The first match counts when a file names a key twice. None means the order says nothing about
// this column, which sorts it behind the placed ones.
std::optional<std::size_t> order_position(const ColumnPrefs& prefs, ObjectColumn column) {
  const std::string_view key = column_title_key(column);
  const auto it = std::find(prefs.order.begin(), prefs.order.end(), key);
  if (it == prefs.order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - prefs.order.begin());
}

// Shortest text that reads back as the same float, with ".0" after a whole
// number so the value stays recognisably a width.
void append_width(std::string& out, float width) {
  // to_chars writes no terminating zero, so the text must be cut at the returned end. It also
  // ignores the locale, so the decimal sign is a point, as JSON needs.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, width);
  if (error != std::errc()) return;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // 120 becomes "120.0" and 96.5 stays "96.5". A form such as "1e+20" must be left alone, since
  // ".0" after an exponent is not JSON. The width has to be finite; column_prefs_text skips the
  // others first.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Takes the order vector as well as the hidden set. The indentation is fixed for a member of the
// outermost object.
void append_string_array(std::string& out, const auto& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    // An item can be any text a layout file held, not just a known column key, so it goes through
    // the JSON string writer.
    platform::json::append_json_string(out, item);
  }
  out += "\n  ]";
}

// One wrong element refuses the whole array. Order and repeated texts are kept as they stand.
Result<std::vector<std::string>> read_strings(const json& value, std::string_view member) {
  if (!value.is_array()) return fail(std::string(member) + " is not an array");
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return fail(std::string(member) + " holds a value that is not a text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::map<std::string, float>> read_widths(const json& value) {
  if (!value.is_object()) return fail("widths is not an object");
  std::map<std::string, float> out;
  for (const auto& [key, width] : value.items()) {
    if (!width.is_number()) return fail("widths holds a value that is not a number");
    // An entry of 1e300 ends up as infinity: column_width then falls back to the default, and the
    // next save leaves the key out.
    const double d = width.get<double>();
    // Converting a double beyond the float range is undefined; keep it as
    // an unusable width instead.
    out[key] = std::fabs(d) > std::numeric_limits<float>::max()
                   ? std::copysign(std::numeric_limits<float>::infinity(), d)
                   : static_cast<float>(d);
  }
  return out;
}

}  // namespace

bool is_column_hidden(const ColumnPrefs& prefs, ObjectColumn column) {
  // Tested before the set, so a file that lists Name as hidden has no effect.
  if (column == ObjectColumn::Name) return false;
  return prefs.hidden.contains(std::string(column_title_key(column)));
}

// A request to hide Name takes the erase branch and so also clears a Name key that came from a
// file.
void set_column_hidden(ColumnPrefs& prefs, ObjectColumn column, bool hide) {
  const std::string key(column_title_key(column));
  if (column != ObjectColumn::Name && hide) {
    prefs.hidden.insert(key);
  } else {
    prefs.hidden.erase(key);
  }
}

float column_width(const ColumnPrefs& prefs, ObjectColumn column) {
  const auto it = prefs.widths.find(std::string(column_title_key(column)));
  if (it != prefs.widths.end() && usable_width(it->second)) return it->second;
  return default_column_width(column);
}

std::vector<ObjectColumn> ordered_visible_columns(const ColumnPrefs& prefs,
                                                  std::span<const ObjectColumn> candidates) {
  struct Kept {
    std::size_t index;
    ObjectColumn column;
    std::optional<std::size_t> position;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i] == ObjectColumn::Name || !is_column_hidden(prefs, candidates[i])) {
      // The position is looked up once per column here, not again in each comparison of the sort.
      kept.push_back({i, candidates[i], order_position(prefs, candidates[i])});
    }
  }
  // Two placed columns compare by position, and a placed one goes before an unplaced one. Two
  // unplaced ones count as equal, so only a stable sort keeps them in candidate order: candidates
  // A, B, C, D with the order D, B give D, B, A, C.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.position && b.position) return *a.position < *b.position;
    if (a.position != b.position) return a.position.has_value();
    return false;
  });
  std::vector<ObjectColumn> out;
  out.reserve(kept.size());
  for (const Kept& k : kept) out.push_back(k.column);
  return out;
}

void move_column(ColumnPrefs& prefs, std::span<const ObjectColumn> shown, ObjectColumn dragged,
                 ObjectColumn target, bool after) {
  const auto in_shown = [&](ObjectColumn c) {
    return std::find(shown.begin(), shown.end(), c) != shown.end();
  };
  // A drop onto itself, or one that involves a column not drawn, leaves the order untouched.
  if (dragged == target || !in_shown(dragged) || !in_shown(target)) return;
  std::vector<ObjectColumn> columns;
  // The dragged column is taken out before the target is sought, so the insert position needs no
  // correction for the direction of the move. With A, B, C, D shown, dropping A after C gives B,
  // C, A, D.
  for (ObjectColumn c : shown) {
    if (c != dragged) columns.push_back(c);
  }
  // The target is always found, being shown and not the dragged column, so the step past it
  // reaches the end at most, which insert accepts.
  auto at = std::find(columns.begin(), columns.end(), target);
  if (after) ++at;
  columns.insert(at, dragged);

  std::vector<std::string> order = column_keys(columns);
  // Carries over keys the shown columns do not cover, such as hidden ones. If the old order was X,
  // C, A with X hidden, the example above ends as B, C, A, D, X. The search runs over the growing
  // list, so a repeated key is kept once.
  for (const auto& key : prefs.order) {
    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
  }
  prefs.order = std::move(order);
}

float name_column_width(const ColumnPrefs& prefs, std::span<const ObjectColumn> shown,
                        bool labels_shown, float available) {
  float others = 0;
  for (ObjectColumn c : shown) {
    // Labels is left out here because it takes a flat 80 below, whatever width is stored for it.
    if (c != ObjectColumn::Name && c != ObjectColumn::Labels) others += column_width(prefs, c) + 8;
  }
  // With 800 available, two other columns of 100 and labels shown: 800 - 216 - 30 - 112 - 80 - 24
  // = 338. With 300 available the result is negative and the lower bound of 130 applies, even
  // though the columns then need more than there is.
  const float fill = available - others - 30 - 112 - (labels_shown ? 80.0F : 0.0F) - 24;
  return std::clamp(fill, 130.0F, 420.0F);
}

// Set and map iterate in key order, so equal finite layouts give equal text.
std::string column_prefs_text(const ColumnPrefs& prefs) {
  std::string out = "{\n  \"order\": ";
  append_string_array(out, prefs.order);
  out += ",\n  \"hidden\": ";
  append_string_array(out, prefs.hidden);
  out += ",\n  \"widths\": ";
  // Counts the entries written, not those in the map: the first one written opens the brace, and a
  // map whose widths are all skipped must still give "{}".
  std::size_t written = 0;
  for (const auto& [key, width] : prefs.widths) {
    // JSON has no number for these; the record keeps them, the file not.
    if (!std::isfinite(width)) continue;
    out += written == 0 ? "{\n" : ",\n";
    out += "    ";
    platform::json::append_json_string(out, key);
    out += ": ";
    append_width(out, width);
    ++written;
  }
  out += written == 0 ? "{}" : "\n  }";
  out += ",\n  \"problems_first\": ";
  // null stands for no choice made, which parse_column_prefs reads back as empty and keeps apart
  // from false.
  out += !prefs.problems_first ? "null" : (*prefs.problems_first ? "true" : "false");
  out += "\n}";
  return out;
}

// Starts from the defaults and returns at the first error, so a caller never gets a half-read
// layout. Members other than the four are accepted but not kept.
Result<ColumnPrefs> parse_column_prefs(std::string_view text) {
  // The parser keeps the last of two equal keys; the callback sees them all.
  std::set<std::string> seen;
  bool duplicate = false;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    // Depth 1 holds the keys of the outermost object. A key repeated inside widths lies deeper and
    // is no error; its last value stays.
    if (event == json::parse_event_t::key && depth == 1) {
      duplicate |= !seen.insert(parsed.get<std::string>()).second;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  // The last argument turns exceptions off, so bad syntax shows up as a discarded value, which has
  // to be tested before anything else.
  const json document = json::parse(text, note_keys, false);
  if (document.is_discarded()) return fail("the column layout is not valid JSON");
  if (!document.is_object()) return fail("the column layout is not a JSON object");
  if (duplicate) return fail("the column layout names a member twice");

  ColumnPrefs prefs;
  if (const auto it = document.find("order"); it != document.end()) {
    auto order = read_strings(*it, "order");
    if (!order) return fail(std::move(order.error()));
    prefs.order = std::move(*order);
  }
  if (const auto it = document.find("hidden"); it != document.end()) {
    auto hidden = read_strings(*it, "hidden");
    if (!hidden) return fail(std::move(hidden.error()));
    prefs.hidden.insert(hidden->begin(), hidden->end());
  }
  if (const auto it = document.find("widths"); it != document.end()) {
    auto widths = read_widths(*it);
    if (!widths) return fail(std::move(widths.error()));
    prefs.widths = std::move(*widths);
  }
  if (const auto it = document.find("problems_first"); it != document.end()) {
    if (it->is_boolean()) {
      prefs.problems_first = it->get<bool>();
    } else if (!it->is_null()) {
      return fail("problems_first is neither true, false nor null");
    }
  }
  return prefs;
}

std::optional<std::filesystem::path> column_prefs_path() {
  auto dir = core::app_dir();
  if (!dir) return std::nullopt;  // the layout then lives for this run only
  return *dir / column_prefs_file_name;
}

ColumnPrefs load_column_prefs(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  // A layout is a few hundred bytes; anything huge is not ours.
  constexpr std::size_t max_bytes = std::size_t{1} << 20;
  auto text = platform::text::read_own_file(*path, max_bytes);
  if (!text) return {};
  auto prefs = parse_column_prefs(*text);
  // The parse error's text is dropped here: a broken file looks the same to the caller as a
  // missing one.
  return prefs ? std::move(*prefs) : ColumnPrefs{};
}

Result<void> save_column_prefs(const std::filesystem::path& path, const ColumnPrefs& prefs) {
  return core::write_file_atomically(path, column_prefs_text(prefs), core::FileMode::keep_existing);
}

}  // namespace tarvelin::app
