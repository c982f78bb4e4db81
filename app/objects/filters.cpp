#include "app/objects/filters.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <tuple>

#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower-cases into a buffer the caller reuses, so a filter pass over many
// rows does not allocate per text.
std::string_view lowered(std::string_view text, std::string& buffer) {
  if (is_ascii(text)) {
    buffer.assign(text);
    for (char& c : buffer) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    buffer = platform::text::unicode_lowercase(text);
  }
  return buffer;
}

bool has_label(std::string_view label_text, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= label_text.size()) {
    const std::size_t end = label_text.find(", ", start);
    const std::string_view piece =
        label_text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                               : end - start);
    if (piece == wanted) return true;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return false;
}

// What one visible_rows call works out once for all its rows.
struct Prepared {
  const ObjectFilters& filters;
  CompiledSearch search;
  std::string name_part;  // trimmed, lower-cased
  mutable std::string buffer;
};

bool matches(const ObjectRow& row, const Prepared& p) {
  const ObjectFilters& f = p.filters;
  for (const auto& [facet, values] : f.facets) {
    if (!values.empty() && !values.contains(facet_value(row.summary, facet))) {
      return false;
    }
  }
  if (f.problems_only && !is_problem(row.health)) return false;
  if (!p.name_part.empty() &&
      lowered(row.summary.name, p.buffer).find(p.name_part) == std::string_view::npos) {
    return false;
  }
  switch (p.search.kind()) {
    case CompiledSearch::Kind::None:
      break;
    case CompiledSearch::Kind::Expression:
      if (std::none_of(row.search_texts.begin(), row.search_texts.end(),
                       [&](const std::string& text) { return p.search.finds(text); })) {
        return false;
      }
      break;
    case CompiledSearch::Kind::Literal:
      if (std::none_of(row.search_texts.begin(), row.search_texts.end(),
                       [&](const std::string& text) {
                         return lowered(text, p.buffer).find(p.search.literal_text()) !=
                                std::string_view::npos;
                       })) {
        return false;
      }
      break;
  }
  return std::all_of(f.label_filter.begin(), f.label_filter.end(),
                     [&](const std::string& wanted) { return has_label(row.label_text, wanted); });
}

Prepared prepare(const ObjectFilters& filters) {
  Prepared p{filters, compile_search(filters.search), {}, {}};
  p.name_part = lower_text(platform::text::trim_white_space(filters.name_contains));
  return p;
}

// Numbers before texts; within each kind the natural order.
int compare_keys(const SortKey& a, const SortKey& b) {
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (const auto* x = std::get_if<std::int64_t>(&a)) {
    const std::int64_t y = std::get<std::int64_t>(b);
    return *x < y ? -1 : (*x > y ? 1 : 0);
  }
  const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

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
  if (!values.erase(key)) values.insert(key);
}

CompiledSearch CompiledSearch::expression(std::shared_ptr<const re2::RE2> expression) {
  CompiledSearch out;
  out.kind_ = Kind::Expression;
  out.expression_ = std::move(expression);
  return out;
}

CompiledSearch CompiledSearch::literal(std::string lowered_text) {
  CompiledSearch out;
  out.kind_ = Kind::Literal;
  out.literal_ = std::move(lowered_text);
  return out;
}

bool CompiledSearch::finds(std::string_view text) const {
  return expression_ && re2::RE2::PartialMatch(text, *expression_);
}

CompiledSearch compile_search(std::string_view text) {
  const std::string_view trimmed = platform::text::trim_white_space(text);
  if (trimmed.empty()) return {};
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  options.set_max_mem(search_program_limit);
  options.set_log_errors(false);  // a half-typed pattern is normal, not an error
  auto expression = std::make_shared<const re2::RE2>(trimmed, options);
  if (expression->ok()) return CompiledSearch::expression(std::move(expression));
  return CompiledSearch::literal(lower_text(trimmed));
}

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

bool row_matches_filters(std::span<const ObjectRow> rows, const ObjectFilters& filters,
                         const CompiledSearch& search, std::uint32_t index) {
  Prepared p{filters, search, {}, {}};
  p.name_part = lower_text(platform::text::trim_white_space(filters.name_contains));
  return matches(rows[index], p);
}

std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                        const ObjectFilters& filters,
                                        std::optional<ObjectColumn> sort_column, bool descending) {
  const Prepared p = prepare(filters);
  std::vector<std::uint32_t> kept;
  kept.reserve(rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (matches(rows[i], p)) kept.push_back(i);
  }

  if (!sort_column) {
    // Views into the rows: the sort moves small records, never the rows.
    struct Key {
      ObjectHealth health;
      std::string_view name;
      std::string_view namespace_name;
      std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(kept.size());
    for (std::uint32_t i : kept) {
      const auto& s = rows[i].summary;
      const std::string_view ns = s.namespace_name ? std::string_view(*s.namespace_name) : std::string_view();
      keys.push_back({rows[i].health, s.name, ns, i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return std::tie(a.health, a.name, a.namespace_name, a.index) <
             std::tie(b.health, b.name, b.namespace_name, b.index);
    });
    for (std::size_t k = 0; k < keys.size(); ++k) kept[k] = keys[k].index;
    return kept;
  }

  struct Entry {
    SortKey key;
    std::string_view name;
    std::uint32_t index;
  };
  std::vector<Entry> entries;
  entries.reserve(kept.size());
  for (std::uint32_t i : kept) {
    entries.push_back({column_sort_key(rows[i].summary, *sort_column), rows[i].summary.name, i});
  }
  // The index decides last, which makes the sort stable.
  std::sort(entries.begin(), entries.end(), [descending](const Entry& a, const Entry& b) {
    int c = compare_keys(a.key, b.key);
    if (descending) c = -c;
    if (c != 0) return c < 0;
    if (a.name != b.name) return a.name < b.name;
    return a.index < b.index;
  });
  for (std::size_t k = 0; k < entries.size(); ++k) kept[k] = entries[k].index;
  return kept;
}

std::vector<DefaultSortKey> default_sort_keys(std::span<const ObjectRow> rows,
                                              std::span<const std::uint32_t> indices) {
  std::vector<DefaultSortKey> out;
  out.reserve(indices.size());
  for (std::uint32_t i : indices) {
    const auto& s = rows[i].summary;
    out.push_back({rows[i].health, s.name, s.namespace_name.value_or(""), i});
  }
  return out;
}

std::vector<std::pair<std::string, std::size_t>> facet_value_counts(std::span<const ObjectRow> rows,
                                                                    Facet facet) {
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const auto& row : rows) {
    const std::string_view value = facet_value(row.summary, facet);
    if (value.empty()) continue;
    auto it = counts.find(value);
    if (it == counts.end()) it = counts.emplace(std::string(value), 0).first;
    ++it->second;
  }
  std::vector<std::pair<std::string, std::size_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace tarvelin::app
