#include "app/objects/model/filters.hpp"

// Index of this file
// [SECTION] Text tests
// [SECTION] Orders
// [SECTION] Filters and search
// [SECTION] Row index
// [SECTION] Row orders
// [SECTION] Visible rows and filtering
// [SECTION] Row functions

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/async/signal_stack.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

// [SECTION] Text tests

// ASCII without capitals: its lower-cased form is itself.
bool is_lower_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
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

// [SECTION] Orders
//
// The names are sorted once, when the index is made: a multikey quicksort of
// one byte string per row (name, row index) never compares a shared prefix
// twice, which pod names (deployment, hash, suffix) are full of. Every order
// after that is a stable radix sort of one number per row (the column key as
// a number or as the rank of its text) over the rows in name order, so the
// name and the row index break ties without being compared again.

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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Printable ASCII that the expression syntax reads as itself.
bool is_plain_pattern_char(char c) {
  if (c < 0x20 || c > 0x7E) return false;
  return std::string_view("\\.+*?()|[]{}^$").find(c) == std::string_view::npos;
}

// `lowered` is lower-case ASCII and not empty.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view lowered) {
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

// One row's sort number.
struct Keyed {
  std::uint64_t key;
  std::uint32_t row;
};

// Stable, least significant byte first; a byte every key shares costs only
// its count.
void radix_sort(std::vector<Keyed>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (const Keyed& item : items) {
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(item.key >> (8 * b)) & 0xFF];
  }
  std::vector<Keyed> buffer(n);
  Keyed* from = items.data();
  Keyed* to = buffer.data();
  for (std::size_t b = 0; b < 8; ++b) {
    auto& count = counts[b];
    if (count[(from[0].key >> (8 * b)) & 0xFF] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// The rows sorted by `text_of(row)` byte-wise, a prefix first, then by row
// index, and each row's dense rank in that order (equal texts share one).
template <typename TextOf>
void sort_texts(std::size_t count, TextOf text_of, std::vector<std::uint32_t>& order,
                std::vector<std::uint32_t>& rank) {
  KeyArena arena;
  arena.bytes.reserve(count * 40);
  arena.offsets.reserve(count + 1);
  arena.indices.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    arena.offsets.push_back(arena.bytes.size());
    arena.indices.push_back(i);
    append_text(arena.bytes, text_of(i), false);
    append_index(arena.bytes, i);
  }
  order = sorted_indices(arena);
  rank.assign(count, 0);
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && text_of(order[k]) != text_of(order[k - 1])) ++r;
    rank[order[k]] = r;
  }
}

std::vector<std::uint32_t> rows_of(const std::vector<Keyed>& items) {
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (const Keyed& item : items) out.push_back(item.row);
  return out;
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
  if (!values.erase(key)) values.insert(key);
}

CompiledSearch CompiledSearch::expression(std::shared_ptr<const re2::RE2> expression) {
  CompiledSearch out;
  out.kind_ = Kind::Expression;
  out.expression_ = std::move(expression);
  const std::string& pattern = out.expression_->pattern();
  if (!out.expression_->options().case_sensitive() && !pattern.empty() &&
      std::all_of(pattern.begin(), pattern.end(), is_plain_pattern_char)) {
    out.plain_ = pattern;
    for (char& c : out.plain_) c = ascii_lower(c);
  }
  return out;
}

CompiledSearch CompiledSearch::literal(std::string lowered_text) {
  CompiledSearch out;
  out.kind_ = Kind::Literal;
  out.literal_ = std::move(lowered_text);
  return out;
}

bool CompiledSearch::finds(std::string_view text) const {
  // Outside ASCII the expression's case folding decides (it folds letters
  // that lower-casing leaves apart).
  if (!plain_.empty() && is_ascii_text(text)) return contains_ignoring_ascii_case(text, plain_);
  // Match itself: PartialMatch would first set up argument matching.
  return expression_ && expression_->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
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

// [SECTION] Row index

// The columns whose keys are numbers, read from each row when the index is
// made: at sort time the summaries lie cold in memory.
constexpr std::array<ObjectColumn, 8> number_columns{
    ObjectColumn::Age,          ObjectColumn::Ready,     ObjectColumn::Restarts,
    ObjectColumn::UpToDate,     ObjectColumn::Available, ObjectColumn::Active,
    ObjectColumn::LastSchedule, ObjectColumn::Data};

// Below this many rows per part a helper thread costs more than it saves.
constexpr std::size_t rows_per_part = 8192;
// A shorter list is sorted within the frame in well under a millisecond.
constexpr std::size_t rows_sorted_off_thread = 2048;
// A search over a shorter list takes a few milliseconds at most.
constexpr std::size_t rows_filtered_off_thread = 8192;

// One filter pass: the compiled search and, per distinct text, the verdicts
// of the search, of each chosen facet and of the label filter, each worked
// out the first time a row needs it.
class RowIndex::Pass {
 public:
  Pass(const Data& index, const ObjectFilters& filters, const CompiledSearch& search)
      : index_(index), filters_(filters), search_(search) {
    name_part_ = lower_text(platform::text::trim_white_space(filters.name_contains));
    for (const auto& [facet, values] : filters.facets) {
      if (!values.empty()) {
        facet_sets_[static_cast<std::size_t>(facet)] = &values;
        facet_verdicts_[static_cast<std::size_t>(facet)].assign(index.texts.size(), unknown);
      }
    }
    if (search.kind() != CompiledSearch::Kind::None) {
      search_verdicts_.assign(index.texts.size(), unknown);
    }
    if (!filters.label_filter.empty()) label_verdicts_.assign(index.texts.size(), unknown);
  }

  // Only an expression costs enough per row to pay for helper threads.
  bool runs_expression() const {
    return search_.kind() == CompiledSearch::Kind::Expression && search_.plain_text().empty();
  }

  bool keeps_every_row() const {
    return std::all_of(facet_sets_.begin(), facet_sets_.end(),
                       [](const FacetValues* set) { return set == nullptr; }) &&
           !filters_.problems_only && name_part_.empty() &&
           search_.kind() == CompiledSearch::Kind::None && filters_.label_filter.empty();
  }

  bool keeps(std::uint32_t row) {
    const Entry& e = index_.entries[row];
    for (std::size_t f = 0; f < facet_sets_.size(); ++f) {
      if (facet_sets_[f] != nullptr &&
          !verdict(facet_verdicts_[f], e.facets[f], [&](const Text& text) {
            return facet_sets_[f]->contains(index_.view(text.raw));
          })) {
        return false;
      }
    }
    if (filters_.problems_only && !is_problem(e.health)) return false;
    if (!name_part_.empty() &&
        index_.view(e.name.lower).find(name_part_) == std::string_view::npos) {
      return false;
    }
    if (search_.kind() != CompiledSearch::Kind::None && !finds(e.name) &&
        std::none_of(e.texts.begin(), e.texts.end(), [&](std::uint32_t id) {
          return verdict(search_verdicts_, id, [&](const Text& text) { return finds(text); });
        })) {
      return false;
    }
    return filters_.label_filter.empty() ||
           verdict(label_verdicts_, e.label_text, [&](const Text& text) {
             return std::all_of(filters_.label_filter.begin(), filters_.label_filter.end(),
                                [&](const std::string& wanted) {
                                  return has_label(index_.view(text.raw), wanted);
                                });
           });
  }

 private:
  static constexpr std::uint8_t unknown = 0, no = 1, yes = 2;

  template <typename Test>
  bool verdict(std::vector<std::uint8_t>& verdicts, std::uint32_t id, Test test) {
    if (verdicts[id] == unknown) verdicts[id] = test(index_.texts[id]) ? yes : no;
    return verdicts[id] == yes;
  }

  bool finds(const Text& text) const {
    if (search_.kind() == CompiledSearch::Kind::Expression) {
      if (text.ascii && !search_.plain_text().empty()) {
        return index_.view(text.lower).find(search_.plain_text()) != std::string_view::npos;
      }
      return search_.finds(index_.view(text.raw));
    }
    return index_.view(text.lower).find(search_.literal_text()) != std::string_view::npos;
  }

  const Data& index_;
  const ObjectFilters& filters_;
  const CompiledSearch& search_;
  std::string name_part_;
  std::array<const FacetValues*, 4> facet_sets_{};
  std::array<std::vector<std::uint8_t>, 4> facet_verdicts_;
  std::vector<std::uint8_t> search_verdicts_;
  std::vector<std::uint8_t> label_verdicts_;
};

RowIndex::RowIndex(std::span<const ObjectRow> rows) {
  auto data = std::make_shared<Data>();
  data->entries.reserve(rows.size());
  data->summaries.reserve(rows.size());
  // Keys view the rows' own texts, which outlive the build.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto put = [&](std::string_view text) {
    const TextRef ref{static_cast<std::uint32_t>(data->arena.size()),
                      static_cast<std::uint32_t>(text.size())};
    data->arena.append(text);
    return ref;
  };
  auto text_of = [&](std::string_view raw) {
    Text text;
    text.raw = put(raw);
    text.lower = is_lower_ascii(raw) ? text.raw : put(lower_text(raw));
    text.ascii = is_ascii_text(raw);
    return text;
  };
  auto intern = [&](std::string_view raw) {
    const auto [it, added] = ids.try_emplace(raw, static_cast<std::uint32_t>(data->texts.size()));
    if (added) data->texts.push_back(text_of(raw));
    return it->second;
  };
  for (const ObjectRow& row : rows) {
    Entry& e = data->entries.emplace_back();
    e.name = text_of(row.search_texts[0]);
    for (std::size_t k = 1; k < search_text_count; ++k) {
      e.texts[k - 1] = intern(row.search_texts[k]);
    }
    for (std::size_t f = 0; f < e.facets.size(); ++f) {
      e.facets[f] = intern(facet_value(*row.summary, static_cast<Facet>(f)));
    }
    e.label_text = intern(row.label_text);
    e.health = row.health;
    e.own_status = row.summary->kind == "Node" || row.summary->kind == "Namespace";
    data->summaries.push_back(row.summary);
    for (std::size_t c = 0; c < number_columns.size(); ++c) {
      NumberKeys& keys = data->numbers[c];
      if (!keys.usable) continue;
      const SortKey key = column_sort_key(*row.summary, number_columns[c]);
      const auto* number = std::get_if<std::int64_t>(&key);
      if (number == nullptr) {
        keys.usable = false;
        keys.values = {};
        continue;
      }
      keys.values.push_back(*number);
    }
  }
  for (NumberKeys& keys : data->numbers) {
    if (std::adjacent_find(keys.values.begin(), keys.values.end(), std::not_equal_to<>()) ==
        keys.values.end()) {
      keys.values = {};
    }
  }
  rank_names(*data);
  data_ = std::move(data);
  static std::atomic<std::uint64_t> made{0};
  id_ = made.fetch_add(1, std::memory_order_relaxed) + 1;
  orders_.resize(2 * (object_column_count + 1));
  builds_.resize(orders_.size());
}

// One order or filter pass made on a helper thread; `done` is set under the
// lock once `order` holds it, or stays empty when making it failed.
struct RowIndex::Build {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> ready{false};  // `done`, read by the frame without the lock
  Order order;
  // A filter pass: what it answers.
  ObjectFilters filters;
  std::optional<ObjectColumn> sort_column;
  bool descending = false;
  std::size_t slot = 0;

  void wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
};

bool RowIndex::run_off_thread(const std::shared_ptr<Build>& build,
                              std::shared_ptr<platform::async::Waker> waker, const char* cause,
                              std::function<std::vector<std::uint32_t>()> make) {
  try {
    std::thread([build, waker = std::move(waker), cause, make = std::move(make)] {
      platform::async::ensure_signal_stack();
      Order made;
      try {
        made = std::make_shared<const std::vector<std::uint32_t>>(make());
      } catch (const std::exception&) {
        // Left empty: the frame that finds it does the work itself.
      }
      {
        const std::lock_guard lock(build->mutex);
        build->order = std::move(made);
        build->done = true;
      }
      build->ready.store(true, std::memory_order_release);
      build->ended.notify_all();
      if (waker) waker->request_repaint(cause);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void RowIndex::rank_names(Data& data) {
  const std::size_t count = data.entries.size();
  sort_texts(
      count, [&](std::uint32_t i) { return data.view(data.entries[i].name.raw); }, data.name_order,
      data.name_rank);
  const bool folded_alike =
      std::all_of(data.entries.begin(), data.entries.end(),
                  [](const Entry& e) { return e.name.lower.offset == e.name.raw.offset; });
  if (folded_alike) return;
  std::vector<std::uint32_t> folded_order;
  sort_texts(
      count, [&](std::uint32_t i) { return data.view(data.entries[i].name.lower); }, folded_order,
      data.folded_rank);
}

// [SECTION] Row orders

// Health, name, namespace; the index last, as the sort is stable.
std::vector<std::uint32_t> RowIndex::default_order(const Data& data) {
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  std::vector<std::uint32_t> namespace_rank(data.texts.size(), 0);
  std::vector<std::uint32_t> namespaces;
  for (const Entry& e : data.entries) {
    if (namespace_rank[e.texts[0]] == 0) {
      namespace_rank[e.texts[0]] = 1;
      namespaces.push_back(e.texts[0]);
    }
  }
  std::sort(namespaces.begin(), namespaces.end(), [&](std::uint32_t a, std::uint32_t b) {
    return data.view(data.texts[a].raw) < data.view(data.texts[b].raw);
  });
  for (std::uint32_t r = 0; r < namespaces.size(); ++r) namespace_rank[namespaces[r]] = r;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Entry& e = data.entries[i];
    items[i] = {(static_cast<std::uint64_t>(e.health) << 62) |
                    (static_cast<std::uint64_t>(data.name_rank[i]) << 31) |
                    namespace_rank[e.texts[0]],
                i};
  }
  radix_sort(items);
  return rows_of(items);
}

// The lower-cased name, then the name as written.
std::vector<std::uint32_t> RowIndex::name_sort_order(const Data& data, bool descending) {
  if (data.folded_rank.empty() && !descending) return data.name_order;
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  const auto& rank = data.folded_rank.empty() ? data.name_rank : data.folded_rank;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    items[k] = {descending ? ~std::uint64_t{rank[row]} : rank[row], row};
  }
  radix_sort(items);
  return rows_of(items);
}

std::vector<std::uint32_t> RowIndex::number_sort_order(const Data& data, const NumberKeys& keys,
                                                       bool descending) {
  if (keys.values.empty()) return data.name_order;  // one value for every row
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    const std::uint64_t key =
        static_cast<std::uint64_t>(keys.values[row]) ^ (std::uint64_t{1} << 63);
    items[k] = {descending ? ~key : key, row};
  }
  radix_sort(items);
  return rows_of(items);
}

// The cell text follows from the facet's value, which the index holds once
// per distinct text; Node and Namespace objects name their own status and
// are read from the summary.
std::vector<std::uint32_t> RowIndex::facet_sort_order(const Data& data, ObjectColumn sort_column,
                                                      Facet facet, bool descending) {
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  const bool dashed = facet != Facet::Kind;
  std::vector<std::uint32_t> text_rank(data.texts.size(), 0);
  std::vector<std::uint32_t> used;
  std::vector<std::string> own(count);
  std::vector<std::uint8_t> has_own(count, 0);
  for (std::size_t row = 0; row < count; ++row) {
    const Entry& e = data.entries[row];
    if (facet == Facet::Status && (e.own_status)) {
      own[row] = std::get<std::string>(column_sort_key(*data.summaries[row], sort_column));
      has_own[row] = 1;
      continue;
    }
    const std::uint32_t id = e.facets[static_cast<std::size_t>(facet)];
    if (text_rank[id] == 0) {
      text_rank[id] = 1;
      used.push_back(id);
    }
  }
  // Every distinct key text, ranked once.
  std::vector<std::string> keys;
  std::vector<std::uint32_t> key_of_id(data.texts.size(), 0);
  std::map<std::string, std::uint32_t, std::less<>> distinct;
  for (const std::uint32_t id : used) {
    const std::string_view raw = data.view(data.texts[id].raw);
    distinct.try_emplace(raw.empty() && dashed ? text_dash() : lower_text(raw), 0);
  }
  for (std::size_t row = 0; row < count; ++row) {
    if (has_own[row] != 0) distinct.try_emplace(own[row], 0);
  }
  std::uint32_t r = 0;
  for (auto& [text, rank] : distinct) rank = r++;
  for (const std::uint32_t id : used) {
    const std::string_view raw = data.view(data.texts[id].raw);
    text_rank[id] = distinct.find(raw.empty() && dashed ? text_dash() : lower_text(raw))->second;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    const std::uint64_t key =
        has_own[row] != 0 ? distinct.find(own[row])->second
                          : text_rank[data.entries[row].facets[static_cast<std::size_t>(facet)]];
    items[k] = {descending ? ~key : key, row};
  }
  radix_sort(items);
  return rows_of(items);
}

// Numbers as they are; texts by the rank of their distinct values. A
// column never mixes the two, but should one, numbers sort first.
std::vector<std::uint32_t> RowIndex::summary_sort_order(const Data& data, ObjectColumn sort_column,
                                                        bool descending) {
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  std::unordered_map<std::string, std::uint32_t> text_ids;
  std::vector<const std::string*> texts;
  std::vector<std::uint8_t> is_text(count, 0);
  std::vector<std::uint64_t> keys(count);
  bool numbers = false;
  // In row order: the summaries lie in memory as the rows do.
  for (std::size_t row = 0; row < count; ++row) {
    SortKey key = column_sort_key(*data.summaries[row], sort_column);
    if (const auto* value = std::get_if<std::int64_t>(&key)) {
      keys[row] = static_cast<std::uint64_t>(*value) ^ (std::uint64_t{1} << 63);
      numbers = true;
    } else {
      const auto [it, added] = text_ids.try_emplace(std::move(std::get<std::string>(key)),
                                                    static_cast<std::uint32_t>(texts.size()));
      if (added) texts.push_back(&it->first);
      keys[row] = it->second;
      is_text[row] = 1;
    }
  }
  if (!texts.empty()) {
    std::vector<std::uint32_t> by_text(texts.size());
    for (std::uint32_t id = 0; id < by_text.size(); ++id) by_text[id] = id;
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *texts[a] < *texts[b]; });
    std::vector<std::uint32_t> rank(texts.size());
    for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
    for (std::size_t row = 0; row < count; ++row) {
      if (is_text[row] != 0) keys[row] = rank[keys[row]];
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    items[k] = {descending ? ~keys[row] : keys[row], row};
  }
  radix_sort(items);
  if (numbers && !texts.empty()) {
    // Descending reverses this too: texts first.
    std::stable_partition(items.begin(), items.end(), [&](const Keyed& item) {
      return (is_text[item.row] != 0) == descending;
    });
  }
  return rows_of(items);
}

std::vector<std::uint32_t> RowIndex::sorted_order(const Data& data,
                                                  std::optional<ObjectColumn> sort_column,
                                                  bool descending) {
  if (!sort_column) return default_order(data);
  if (*sort_column == ObjectColumn::Name) return name_sort_order(data, descending);
  const auto number = std::find(number_columns.begin(), number_columns.end(), *sort_column);
  if (number != number_columns.end() && data.numbers[number - number_columns.begin()].usable) {
    return number_sort_order(data, data.numbers[number - number_columns.begin()], descending);
  }
  if (const auto facet = column_facet(*sort_column)) {
    return facet_sort_order(data, *sort_column, *facet, descending);
  }
  return summary_sort_order(data, *sort_column, descending);
}

std::size_t RowIndex::slot_of(std::optional<ObjectColumn> sort_column, bool descending) {
  return sort_column ? 2 * (static_cast<std::size_t>(*sort_column) + 1) + (descending ? 1 : 0) : 0;
}

void RowIndex::make_order(std::optional<ObjectColumn> sort_column, bool descending) const {
  if (!data_) return;
  descending = descending && sort_column.has_value();
  (void)order(slot_of(sort_column, descending), sort_column, descending, nullptr);
}

bool RowIndex::order_pending(std::optional<ObjectColumn> sort_column, bool descending) const {
  if (!data_) return false;
  descending = descending && sort_column.has_value();
  const auto& build = builds_[slot_of(sort_column, descending)];
  return build && !build->ready.load(std::memory_order_acquire);
}

void RowIndex::wait_for_orders() const {
  for (const auto& build : builds_) {
    if (build) build->wait();
  }
  if (filter_build_) filter_build_->wait();
}

const std::vector<std::uint32_t>* RowIndex::order(std::size_t slot,
                                                  std::optional<ObjectColumn> sort_column,
                                                  bool descending,
                                                  const OffThread* off_thread) const {
  Order& cached = orders_[slot];
  if (cached) return cached.get();
  std::shared_ptr<Build>& build = builds_[slot];
  if (build) {
    if (!off_thread) {
      build->wait();
    } else if (!build->ready.load(std::memory_order_acquire)) {
      return nullptr;
    }
    cached = build->order;  // empty when that thread failed: made here below
    build.reset();
    if (cached) return cached.get();
  }
  if (off_thread && data_->entries.size() >= rows_sorted_off_thread) {
    auto fresh = std::make_shared<Build>();
    if (run_off_thread(fresh, off_thread->waker, "sort order",
                       [data = data_, sort_column, descending] {
                         return sorted_order(*data, sort_column, descending);
                       })) {
      build = std::move(fresh);
      return nullptr;
    }
    // No thread to be had: made here.
  }
  cached = std::make_shared<const std::vector<std::uint32_t>>(
      sorted_order(*data_, sort_column, descending));
  return cached.get();
}

// [SECTION] Visible rows and filtering

// Every order is total (the row index breaks the last tie), so the order of
// the kept rows is their place in the order of all rows.
std::vector<std::uint32_t> RowIndex::visible_rows(std::span<const ObjectRow> rows,
                                                  const ObjectFilters& filters,
                                                  std::optional<ObjectColumn> sort_column,
                                                  bool descending,
                                                  const OffThread* off_thread) const {
  if (rows.size() != size()) {
    return RowIndex(rows).visible_rows(rows, filters, sort_column, descending);
  }
  if (!data_) return {};
  descending = descending && sort_column.has_value();
  std::size_t slot = slot_of(sort_column, descending);
  const std::vector<std::uint32_t>* made = order(slot, sort_column, descending, off_thread);
  if (made == nullptr) {
    // Being made: the order shown before, of these same rows, stands in.
    slot = last_ && orders_[last_->slot] ? last_->slot : 0;
    made = slot != 0 ? orders_[slot].get() : order(0, std::nullopt, false, nullptr);
  }
  const auto answers = [&](const Last& last) {
    return last.slot == slot && last.sort_column == sort_column && last.descending == descending &&
           last.filters == filters;
  };
  if (last_ && answers(*last_)) return last_->rows;
  const bool searches = !platform::text::trim_white_space(filters.search).empty() ||
                        !platform::text::trim_white_space(filters.name_contains).empty();
  if (off_thread && last_ && searches && data_->entries.size() >= rows_filtered_off_thread) {
    // The rows shown last stay until the pass is done; one pass at a time,
    // and one that finishes for an older search is shown meanwhile.
    auto& build = filter_build_;
    bool failed = false;
    if (build && build->ready.load(std::memory_order_acquire)) {
      if (build->order) {
        last_ =
            Last{build->filters, build->sort_column, build->descending, build->slot, *build->order};
      }
      failed = !build->order;
      build.reset();
      if (last_ && answers(*last_)) return last_->rows;
    }
    if (build) return last_->rows;
    auto fresh = std::make_shared<Build>();
    fresh->filters = filters;
    fresh->sort_column = sort_column;
    fresh->descending = descending;
    fresh->slot = slot;
    if (!failed && run_off_thread(fresh, off_thread->waker, "filter",
                                  [data = data_, all = orders_[slot], filters] {
                                    return filtered(*data, *all, filters);
                                  })) {
      build = std::move(fresh);
      return last_->rows;
    }
  }
  // Answered here: a pass still running answers older filters.
  filter_build_.reset();
  std::vector<std::uint32_t> out = filtered(*data_, *made, filters);
  last_ = Last{filters, sort_column, descending, slot, out};
  return out;
}

std::vector<std::uint32_t> RowIndex::filtered(const Data& data,
                                              const std::vector<std::uint32_t>& all,
                                              const ObjectFilters& filters) {
  const CompiledSearch search = compile_search(filters.search);
  Pass pass(data, filters, search);
  std::vector<std::uint32_t> out;
  if (pass.keeps_every_row()) {
    out = all;
  } else {
    std::vector<std::uint8_t> kept(data.entries.size());
    // An expression runs per name, so a long list is cut into chunks that
    // this thread and helpers take in turn, each pass keeping its own
    // verdicts. Every other filter costs less per frame than the helpers.
    const std::size_t helpers =
        !pass.runs_expression()
            ? 0
            : std::max<std::size_t>(
                  1, std::min<std::size_t>({std::thread::hardware_concurrency(), 4,
                                            data.entries.size() / rows_per_part + 1})) -
                  1;
    if (helpers == 0) {
      for (std::size_t i = 0; i < data.entries.size(); ++i) {
        kept[i] = pass.keeps(static_cast<std::uint32_t>(i)) ? 1 : 0;
      }
    } else {
      // The frame waits for chunks in hand only: a helper the scheduler
      // starts late finds none left and touches nothing but `chunks`. The
      // rest of this frame's state is read only while a chunk is held.
      struct Chunks {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::size_t count = 0;
      };
      auto chunks = std::make_shared<Chunks>();
      constexpr std::size_t chunk_rows = 2048;
      chunks->count = (data.entries.size() + chunk_rows - 1) / chunk_rows;
      auto run_chunk = [&data, &kept, chunks](Pass& own, std::size_t c) {
        const std::size_t end = std::min(data.entries.size(), (c + 1) * chunk_rows);
        for (std::size_t i = c * chunk_rows; i < end; ++i) {
          kept[i] = own.keeps(static_cast<std::uint32_t>(i)) ? 1 : 0;
        }
        if (chunks->done.fetch_add(1) + 1 == chunks->count) chunks->done.notify_all();
      };
      for (std::size_t h = 0; h < helpers; ++h) {
        std::thread([&data, &filters, chunks, run_chunk] {
          platform::async::ensure_signal_stack();
          std::optional<CompiledSearch> own_search;
          std::optional<Pass> own;
          for (std::size_t c; (c = chunks->next.fetch_add(1)) < chunks->count;) {
            if (!own) {
              // An expression of its own: one shared by threads makes them
              // queue on its cache lock.
              own_search = compile_search(filters.search);
              own.emplace(data, filters, *own_search);
            }
            run_chunk(*own, c);
          }
        }).detach();
      }
      for (std::size_t c; (c = chunks->next.fetch_add(1)) < chunks->count;) run_chunk(pass, c);
      for (std::size_t seen; (seen = chunks->done.load()) < chunks->count;) {
        chunks->done.wait(seen);
      }
    }
    const auto count = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), 1));
    out.reserve(count);
    for (const std::uint32_t i : all) {
      if (kept[i] != 0) out.push_back(i);
    }
  }
  return out;
}

bool RowIndex::matches(const ObjectFilters& filters, const CompiledSearch& search,
                       std::uint32_t index) const {
  return index < size() && Pass(*data_, filters, search).keeps(index);
}

// [SECTION] Row functions

bool row_matches_filters(std::span<const ObjectRow> rows, const ObjectFilters& filters,
                         const CompiledSearch& search, std::uint32_t index) {
  return index < rows.size() && RowIndex(rows.subspan(index, 1)).matches(filters, search, 0);
}

std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                        const ObjectFilters& filters,
                                        std::optional<ObjectColumn> sort_column, bool descending) {
  return RowIndex(rows).visible_rows(rows, filters, sort_column, descending);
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
