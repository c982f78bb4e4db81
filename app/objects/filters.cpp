#include "app/objects/filters.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>
#include <unordered_map>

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
    const std::string_view piece = label_text.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == wanted) return true;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return false;
}

// What one visible_rows call works out once for all its rows. Namespaces,
// kinds, ages and label texts repeat across rows, so the search's verdict on
// each distinct text is kept for the call; names are looked at every time.
struct Prepared {
  const ObjectFilters& filters;
  CompiledSearch search;
  std::string name_part;  // trimmed, lower-cased
  mutable std::string buffer;
  mutable std::unordered_map<std::string_view, bool> verdicts;
};

bool search_finds(const Prepared& p, std::string_view text) {
  if (p.search.kind() == CompiledSearch::Kind::Expression) return p.search.finds(text);
  return lowered(text, p.buffer).find(p.search.literal_text()) != std::string_view::npos;
}

bool search_finds_cached(const Prepared& p, std::string_view text) {
  const auto it = p.verdicts.find(text);
  if (it != p.verdicts.end()) return it->second;
  const bool found = search_finds(p, text);
  p.verdicts.emplace(text, found);
  return found;
}

bool matches(const ObjectRow& row, const Prepared& p) {
  const ObjectFilters& f = p.filters;
  for (const auto& [facet, values] : f.facets) {
    if (!values.empty() && !values.contains(facet_value(*row.summary, facet))) {
      return false;
    }
  }
  if (f.problems_only && !is_problem(row.health)) return false;
  // The first search text is the name: it lies beside the others, away from
  // the summary's far larger record.
  if (!p.name_part.empty() &&
      lowered(row.search_texts[0], p.buffer).find(p.name_part) == std::string_view::npos) {
    return false;
  }
  if (p.search.kind() != CompiledSearch::Kind::None && !search_finds(p, row.search_texts[0]) &&
      std::none_of(row.search_texts.begin() + 1, row.search_texts.end(),
                   [&](const std::string& text) { return search_finds_cached(p, text); })) {
    return false;
  }
  return std::all_of(f.label_filter.begin(), f.label_filter.end(),
                     [&](const std::string& wanted) { return has_label(row.label_text, wanted); });
}

Prepared prepare(const ObjectFilters& filters) {
  Prepared p{filters, compile_search(filters.search), {}, {}, {}};
  p.verdicts.reserve(1024);
  p.name_part = lower_text(platform::text::trim_white_space(filters.name_contains));
  return p;
}

// [SECTION] Orders
//
// Both orders sort one byte string per row that compares as the rule does:
// the class or the column key (complemented when descending), then the name,
// the namespace, the row index. A multikey quicksort then never compares a
// shared prefix twice, which pod names (deployment, hash, suffix) are full of.

struct Item {
  std::uint64_t digit;  // the eight bytes at the depth being sorted, cached
  const unsigned char* bytes;
  std::uint32_t size;
  std::uint32_t index;
};

// Eight bytes from `depth` as one big-endian number, zeros past the end.
// The keys are prefix-free (every text is terminated, the index has a fixed
// width), so the zero padding never makes two keys look alike.
std::uint64_t chunk_at(const Item& item, std::size_t depth) {
  std::uint64_t value = 0;
  if (depth + 8 <= item.size) {
    std::memcpy(&value, item.bytes + depth, 8);
  } else if (depth < item.size) {
    std::memcpy(&value, item.bytes + depth, item.size - depth);
  }
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

bool less_from(const Item& a, const Item& b, std::size_t depth) {
  const std::size_t common = std::min(a.size, b.size);
  if (depth < common) {
    const int c = std::memcmp(a.bytes + depth, b.bytes + depth, common - depth);
    if (c != 0) return c < 0;
  }
  return a.size < b.size;
}

void insertion_sort(Item* items, std::size_t n, std::size_t depth) {
  for (std::size_t i = 1; i < n; ++i) {
    const Item x = items[i];
    std::size_t j = i;
    while (j > 0 && less_from(x, items[j - 1], depth)) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = x;
  }
}

std::uint64_t median_of_three(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Multikey quicksort over eight-byte digits; every item's digit at `depth`
// is cached on entry.
void multikey_sort(Item* items, std::size_t n, std::size_t depth) {
  while (n > 16) {
    const std::uint64_t pivot =
        median_of_three(items[0].digit, items[n / 2].digit, items[n - 1].digit);
    std::size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      const std::uint64_t c = items[i].digit;
      if (c < pivot) {
        std::swap(items[lt++], items[i++]);
      } else if (c > pivot) {
        std::swap(items[i], items[--gt]);
      } else {
        ++i;
      }
    }
    multikey_sort(items, lt, depth);
    multikey_sort(items + gt, n - gt, depth);
    items += lt;
    n = gt - lt;
    depth += 8;
    bool all_ended = true;
    for (std::size_t k = 0; k < n; ++k) {
      items[k].digit = chunk_at(items[k], depth);
      all_ended = all_ended && items[k].size <= depth;
    }
    if (all_ended) return;  // only equal keys are left, which distinct rows never give
  }
  insertion_sort(items, n, depth);
}

// 0x00 ends a text and 0x01 escapes, so a text that is a prefix of another
// still sorts first whatever bytes follow. `lower` maps A-Z on the way.
void append_text(std::string& out, std::string_view text, bool complement, bool lower = false) {
  const std::size_t start = out.size();
  const bool plain = std::memchr(text.data(), 0, text.size()) == nullptr &&
                     std::memchr(text.data(), 1, text.size()) == nullptr;
  if (plain) {
    out.append(text);
  } else {
    for (const char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      if (b <= 1) {
        out += '\x01';
        out += static_cast<char>(b + 1);
      } else {
        out += ch;
      }
    }
  }
  out += '\0';
  char* bytes = out.data() + start;
  const std::size_t size = out.size() - start;
  if (lower) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
      if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
    }
  }
  if (complement) {
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>(0xFF - static_cast<unsigned char>(bytes[i]));
    }
  }
}

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_u64(std::string& out, std::uint64_t value, bool complement) {
  if (complement) value = ~value;
  char bytes[8];
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xFF);
  out.append(bytes, 8);
}

void append_index(std::string& out, std::uint32_t index) {
  const char bytes[4] = {static_cast<char>(index >> 24), static_cast<char>(index >> 16),
                         static_cast<char>(index >> 8), static_cast<char>(index)};
  out.append(bytes, 4);
}

// The byte keys of the kept rows, written while each row is in cache.
struct KeyArena {
  std::string bytes;
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> indices;
};

std::vector<std::uint32_t> sorted_indices(KeyArena& arena) {
  arena.offsets.push_back(arena.bytes.size());
  const auto* base = reinterpret_cast<const unsigned char*>(arena.bytes.data());
  std::vector<Item> items;
  items.reserve(arena.indices.size());
  for (std::size_t k = 0; k < arena.indices.size(); ++k) {
    Item item{0, base + arena.offsets[k],
              static_cast<std::uint32_t>(arena.offsets[k + 1] - arena.offsets[k]),
              arena.indices[k]};
    item.digit = chunk_at(item, 0);
    items.push_back(item);
  }
  multikey_sort(items.data(), items.size(), 0);
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.index);
  return out;
}

// The name and namespace are read from the search texts, which hold copies.
void append_default_key(std::string& out, const ObjectRow& row) {
  out += static_cast<char>(row.health);
  append_text(out, row.search_texts[0], false);
  append_text(out, row.search_texts[1], false);
}

void append_column_key(std::string& out, const ObjectRow& row, ObjectColumn column,
                       bool descending) {
  const std::string_view name = row.search_texts[0];
  if (column == ObjectColumn::Name && is_ascii_text(name)) {
    // The key is the name lower-cased; no copy needed on the ASCII path.
    out += static_cast<char>(descending ? 0x00 : 0xFF);
    append_text(out, name, descending, true);
    append_text(out, name, false);
    return;
  }
  const SortKey key = column_sort_key(*row.summary, column);
  if (const auto* number = std::get_if<std::int64_t>(&key)) {
    // Numbers sort before texts; a column never mixes the two.
    out += static_cast<char>(descending ? 0xFF : 0x00);
    append_u64(out, static_cast<std::uint64_t>(*number) ^ (std::uint64_t{1} << 63), descending);
  } else {
    out += static_cast<char>(descending ? 0x00 : 0xFF);
    append_text(out, std::get<std::string>(key), descending);
  }
  append_text(out, name, false);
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
  Prepared p{filters, search, {}, {}, {}};
  p.name_part = lower_text(platform::text::trim_white_space(filters.name_contains));
  return matches(rows[index], p);
}

std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                        const ObjectFilters& filters,
                                        std::optional<ObjectColumn> sort_column, bool descending) {
  const Prepared p = prepare(filters);
  KeyArena arena;
  arena.bytes.reserve(rows.size() * 48);
  arena.offsets.reserve(rows.size() + 1);
  arena.indices.reserve(rows.size());
  // Rows are large, and what one row needs lies on several cache lines;
  // asking for a row's lines a few rows ahead hides most of the misses.
  // The texts' own bytes follow once their row's lines have arrived.
  constexpr std::uint32_t ahead = 6;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (i + 2 * ahead < rows.size()) {
      const ObjectRow& next = rows[i + 2 * ahead];
      __builtin_prefetch(&next.search_texts);
      __builtin_prefetch(&next.health);
    }
    if (i + ahead < rows.size()) {
      const ObjectRow& next = rows[i + ahead];
      __builtin_prefetch(next.search_texts[0].data());
      __builtin_prefetch(next.search_texts[1].data());
    }
    const ObjectRow& row = rows[i];
    if (!matches(row, p)) continue;
    arena.offsets.push_back(arena.bytes.size());
    arena.indices.push_back(i);
    if (sort_column) {
      append_column_key(arena.bytes, row, *sort_column, descending);
    } else {
      append_default_key(arena.bytes, row);
    }
    append_index(arena.bytes, i);
  }
  return sorted_indices(arena);
}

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
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const auto& row : rows) {
    const std::string_view value = facet_value(*row.summary, facet);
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
