#include "app/objects/filters.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/async/signal_stack.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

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

void append_default_key(std::string& out, ObjectHealth health, std::string_view name,
                        std::string_view namespace_name) {
  out += static_cast<char>(health);
  append_text(out, name, false);
  append_text(out, namespace_name, false);
}

void append_column_key(std::string& out, std::string_view name, const core::ObjectSummary& row,
                       ObjectColumn column, bool descending) {
  if (column == ObjectColumn::Name && is_ascii_text(name)) {
    // The key is the name lower-cased; no copy needed on the ASCII path.
    out += static_cast<char>(descending ? 0x00 : 0xFF);
    append_text(out, name, descending, true);
    append_text(out, name, false);
    return;
  }
  const SortKey key = column_sort_key(row, column);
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

// Below this many rows per part a helper thread costs more than it saves.
constexpr std::size_t rows_per_part = 8192;
// A shorter list is sorted within the frame in well under a millisecond.
constexpr std::size_t rows_sorted_off_thread = 2048;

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
    data->summaries.push_back(row.summary);
  }
  data_ = std::move(data);
  static std::atomic<std::uint64_t> made{0};
  id_ = made.fetch_add(1, std::memory_order_relaxed) + 1;
  orders_.resize(2 * (object_column_count + 1));
  builds_.resize(orders_.size());
}

// One order made on a helper thread; `done` is set under the lock once
// `order` holds it, or stays empty when making it failed.
struct RowIndex::Build {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> ready{false};  // `done`, read by the frame without the lock
  Order order;
};

std::vector<std::uint32_t> RowIndex::sorted_order(const Data& data,
                                                  std::optional<ObjectColumn> sort_column,
                                                  bool descending) {
  const std::size_t count = data.entries.size();
  KeyArena arena;
  arena.bytes.reserve(count * 48);
  arena.offsets.reserve(count + 1);
  arena.indices.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Entry& e = data.entries[i];
    const std::string_view name = data.view(e.name.raw);
    arena.offsets.push_back(arena.bytes.size());
    arena.indices.push_back(i);
    if (sort_column) {
      append_column_key(arena.bytes, name, *data.summaries[i], *sort_column, descending);
    } else {
      append_default_key(arena.bytes, e.health, name, data.view(data.texts[e.texts[0]].raw));
    }
    append_index(arena.bytes, i);
  }
  return sorted_indices(arena);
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
    if (!build) continue;
    std::unique_lock lock(build->mutex);
    build->ended.wait(lock, [&] { return build->done; });
  }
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
      std::unique_lock lock(build->mutex);
      build->ended.wait(lock, [&] { return build->done; });
    } else if (!build->ready.load(std::memory_order_acquire)) {
      return nullptr;
    }
    cached = build->order;  // empty when that thread failed: made here below
    build.reset();
    if (cached) return cached.get();
  }
  if (off_thread && data_->entries.size() >= rows_sorted_off_thread) {
    auto fresh = std::make_shared<Build>();
    try {
      std::thread([data = data_, fresh, sort_column, descending, waker = off_thread->waker] {
        platform::async::ensure_signal_stack();
        Order made;
        try {
          made = std::make_shared<const std::vector<std::uint32_t>>(
              sorted_order(*data, sort_column, descending));
        } catch (const std::exception&) {
          // Left empty: the frame that finds it makes the order itself.
        }
        {
          const std::lock_guard lock(fresh->mutex);
          fresh->order = std::move(made);
          fresh->done = true;
        }
        fresh->ready.store(true, std::memory_order_release);
        fresh->ended.notify_all();
        if (waker) waker->request_repaint("sort order");
      }).detach();
      build = std::move(fresh);
      return nullptr;
    } catch (const std::system_error&) {
      // No thread to be had: made here.
    }
  }
  cached = std::make_shared<const std::vector<std::uint32_t>>(
      sorted_order(*data_, sort_column, descending));
  return cached.get();
}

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
  if (last_ && last_->slot == slot && last_->sort_column == sort_column &&
      last_->descending == descending && last_->filters == filters) {
    return last_->rows;
  }
  const std::vector<std::uint32_t>& all = *made;
  const Data& data = *data_;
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
            : std::max<std::size_t>(1,
                                    std::min<std::size_t>({std::thread::hardware_concurrency(), 4,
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
  last_ = Last{filters, sort_column, descending, slot, out};
  return out;
}

bool RowIndex::matches(const ObjectFilters& filters, const CompiledSearch& search,
                       std::uint32_t index) const {
  return index < size() && Pass(*data_, filters, search).keeps(index);
}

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
