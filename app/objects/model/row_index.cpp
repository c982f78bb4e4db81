#include "app/objects/model/filters.hpp"

// Index of this file
// [SECTION] Text tests
// [SECTION] Name order
// [SECTION] Row index
// [SECTION] Visible rows and filtering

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

#include "app/objects/model/filter_parts.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

using filter_parts::is_ascii_text;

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

// [SECTION] Name order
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

}  // namespace

using filter_parts::number_columns;
using filter_parts::rows_filtered_off_thread;
using filter_parts::rows_per_part;
using filter_parts::rows_sorted_off_thread;

// [SECTION] Row index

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

}  // namespace tarvelin::app
