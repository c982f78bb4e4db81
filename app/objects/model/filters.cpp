/*
 * Holds the search compiler and the small row and filter helpers around RowIndex. Typed text is
 * trimmed and tried as an expression; if that fails it becomes a literal, and a plain expression
 * also gets a lower-cased copy for a fast byte scan. The row predicate and the display order are
 * left to a RowIndex built for the single call. Facet texts come from one function, where an empty
 * view means the row has no value.
 */
#include "app/objects/model/filters.hpp"

// Index of this file
// [SECTION] Filters and search
// [SECTION] Row functions

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "app/objects/model/filter_parts.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

using filter_parts::is_ascii_text;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Printable ASCII that the expression syntax reads as itself.
bool is_plain_pattern_char(char c) {
  // Bytes from 0x80 up fail here whether char is signed or not: they are either negative or above
  // 0x7E.
  if (c < 0x20 || c > 0x7E) return false;
  // "db-1" is plain, but "db.1" is not, because the dot matches any character.
  return std::string_view("\\.+*?()|[]{}^$").find(c) == std::string_view::npos;
}

// `lowered` is lower-case ASCII and not empty.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view lowered) {
  // Keeps the unsigned subtraction below from wrapping.
  if (lowered.size() > text.size()) return false;
  const std::size_t last = text.size() - lowered.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (ascii_lower(text[at]) != lowered[0]) continue;
    std::size_t k = 1;
    while (k < lowered.size() && ascii_lower(text[at + k]) == lowered[k]) ++k;
    if (k == lowered.size()) return true;
  }
  return false;
}

}  // namespace

// [SECTION] Filters and search

void toggle_in_list(std::vector<std::string>& list, std::string_view text) {
  const auto it = std::find(list.begin(), list.end(), text);
  if (it != list.end()) {
    list.erase(it);
  } else {
    list.emplace_back(text);
  }
}

void toggle_facet_value(ObjectFilters& filters, Facet facet, std::string_view value) {
  if (value.empty() || value == "-") return;
  auto& values = filters.facets[facet];
  const std::string key(value);
  // erase returns how many entries it removed, so zero means the value was not chosen yet and is
  // added.
  if (!values.erase(key)) values.insert(key);
}

// The pointer must not be null, as the pattern is read from it at once.
CompiledSearch CompiledSearch::expression(std::shared_ptr<const re2::RE2> expression) {
  CompiledSearch out;
  out.kind_ = Kind::Expression;
  out.expression_ = std::move(expression);
  const std::string& pattern = out.expression_->pattern();
  // A case-sensitive expression must not take the byte scan, which ignores case. An empty pattern
  // is left to the expression, because an empty plain_ means there is no plain form. "API-7" is
  // stored as "api-7".
  if (!out.expression_->options().case_sensitive() && !pattern.empty() &&
      std::all_of(pattern.begin(), pattern.end(), is_plain_pattern_char)) {
    out.plain_ = pattern;
    for (char& c : out.plain_) c = ascii_lower(c);
  }
  return out;
}

// Does not lower the text itself; the caller must have done so.
CompiledSearch CompiledSearch::literal(std::string lowered_text) {
  CompiledSearch out;
  out.kind_ = Kind::Literal;
  out.literal_ = std::move(lowered_text);
  return out;
}

// Without an expression, as for None and Literal, the answer is false.
bool CompiledSearch::finds(std::string_view text) const {
  // Outside ASCII the expression's case folding decides (it folds letters
  // that lower-casing leaves apart).
  if (!plain_.empty() && is_ascii_text(text)) return contains_ignoring_ascii_case(text, plain_);
  // Match itself: PartialMatch would first set up argument matching.
  return expression_ && expression_->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

CompiledSearch compile_search(std::string_view text) {
  const std::string_view trimmed = platform::text::trim_white_space(text);
  // White space alone gives Kind::None; an empty expression would match every text.
  if (trimmed.empty()) return {};
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  // A pattern that needs more than this fails to compile, so it takes the same way out as a syntax
  // error.
  options.set_max_mem(search_program_limit);
  options.set_log_errors(false);  // a half-typed pattern is normal, not an error
  auto expression = std::make_shared<const re2::RE2>(trimmed, options);
  if (expression->ok()) return CompiledSearch::expression(std::move(expression));
  // "api(" is no valid expression and is therefore sought as those four characters.
  return CompiledSearch::literal(lower_text(trimmed));
}

// The views point into the row's own strings, so they must not outlive it.
std::string_view facet_value(const core::ObjectSummary& row, Facet facet) {
  switch (facet) {
    case Facet::Namespace:
      return row.namespace_name ? std::string_view(*row.namespace_name) : std::string_view();
    case Facet::Kind:
      return row.kind;
    case Facet::Node:
      if (row.pod_details && row.pod_details->node_name) return *row.pod_details->node_name;
      return {};
    case Facet::Status:
      return row.status ? std::string_view(*row.status) : std::string_view();
  }
  return {};
}

// [SECTION] Row functions

bool row_matches_filters(std::span<const ObjectRow> rows, const ObjectFilters& filters,
                         const CompiledSearch& search, std::uint32_t index) {
  // The bounds test has to come first, since subspan past the end is undefined. The temporary
  // index holds just this row, hence the 0.
  return index < rows.size() && RowIndex(rows.subspan(index, 1)).matches(filters, search, 0);
}

std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                        const ObjectFilters& filters,
                                        std::optional<ObjectColumn> sort_column, bool descending) {
  return RowIndex(rows).visible_rows(rows, filters, sort_column, descending);
}

// Gives one key per index, in the order passed in and unsorted. The indices must lie within rows.
// A missing namespace becomes "", which sorts before any named one, and the row index settles full
// ties.
std::vector<DefaultSortKey> default_sort_keys(std::span<const ObjectRow> rows,
                                              std::span<const std::uint32_t> indices) {
  std::vector<DefaultSortKey> out;
  out.reserve(indices.size());
  for (std::uint32_t i : indices) {
    const auto& s = *rows[i].summary;
    out.push_back({rows[i].health, s.name, s.namespace_name.value_or(""), i});
  }
  return out;
}

std::vector<std::pair<std::string, std::size_t>> facet_value_counts(std::span<const ObjectRow> rows,
                                                                    Facet facet) {
  // The transparent comparison lets find take the view, so a string is made only when a value is
  // first seen.
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const auto& row : rows) {
    const std::string_view value = facet_value(*row.summary, facet);
    if (value.empty()) continue;
    auto it = counts.find(value);
    if (it == counts.end()) it = counts.emplace(std::string(value), 0).first;
    ++it->second;
  }
  std::vector<std::pair<std::string, std::size_t>> out(counts.begin(), counts.end());
  // The map hands over its values in ascending order and the stable sort keeps that among equal
  // counts: a 2, b 2, c 5 becomes c, a, b.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace tarvelin::app
