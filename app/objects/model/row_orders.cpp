/*
 * Computes the row sequence for each sort choice and caches it per column and direction. Callers
 * enter through order, which returns a cached sequence, collects one that a helper thread has
 * finished, starts such a thread, or runs sorted_order on the spot. Sorted_order picks a builder
 * that reduces each row to one unsigned 64-bit number and hands the rows to a stable radix sort.
 * Apart from the default order, the builders feed rows in name order, so equal numbers stay sorted
 * by name and then by row index. The builders read only the Data passed to them, while the cache
 * slots are written by the calling thread.
 */
#include "app/objects/model/filters.hpp"

// Index of this file
// [SECTION] Radix sort
// [SECTION] Row orders

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <utility>
#include <variant>

#include "app/objects/model/filter_parts.hpp"

namespace tarvelin::app {
namespace {

// [SECTION] Radix sort

// One row's sort number.
struct Keyed {
  // Compared as unsigned and ascending; callers fold sign and direction into it before sorting.
  std::uint64_t key;
  std::uint32_t row;
};

// Stable, least significant byte first; a byte every key shares costs only
// its count.
void radix_sort(std::vector<Keyed>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  // All eight histograms come from one pass, since moving items around does not change how often a
  // byte value occurs.
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (const Keyed& item : items) {
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(item.key >> (8 * b)) & 0xFF];
  }
  std::vector<Keyed> buffer(n);
  Keyed* from = items.data();
  Keyed* to = buffer.data();
  for (std::size_t b = 0; b < 8; ++b) {
    auto& count = counts[b];
    // If the first item's bucket holds all n items, this byte cannot change the order. Ranks below
    // 65536 thus need at most two passes, and so do their complements, whose upper bytes are all
    // 0xFF.
    if (count[(from[0].key >> (8 * b)) & 0xFF] == n) continue;
    std::uint32_t sum = 0;
    // Turns counts into start positions: 2, 0, 3 become 0, 2, 2. The scatter below then advances
    // each position as it places an item, which keeps equal bytes in their incoming order.
    for (std::uint32_t& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes the sorted items sit in the buffer and must be copied back.
  if (from != items.data()) std::copy(from, from + n, items.data());
}

std::vector<std::uint32_t> rows_of(const std::vector<Keyed>& items) {
  std::vector<std::uint32_t> out;
  out.reserve(items.size());
  for (const Keyed& item : items) out.push_back(item.row);
  return out;
}

}  // namespace

using filter_parts::number_columns;
using filter_parts::rows_sorted_off_thread;

// [SECTION] Row orders

// Health, name, namespace; the index last, as the sort is stable.
std::vector<std::uint32_t> RowIndex::default_order(const Data& data) {
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  // Serves first as a seen mark per text id, then holds the rank of each namespace.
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
    // Health takes the top two bits, the name rank bits 31 to 61 and the namespace rank the bits
    // below, so one comparison settles all three in that order. Both ranks must stay below 2^31 or
    // they would spill into the neighbouring field. Items are filled by ascending row index, which
    // the stable sort keeps for full ties.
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
  // An empty folded_rank means that each name is already its own lower-cased form, so the
  // ascending order exists already.
  if (data.folded_rank.empty() && !descending) return data.name_order;
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  const auto& rank = data.folded_rank.empty() ? data.name_rank : data.folded_rank;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    // Complementing the rank reverses the names but not the ties: "Web" and "web" share a folded
    // rank, and "Web" comes first in both directions. Reversing the finished list would flip them.
    items[k] = {descending ? ~std::uint64_t{rank[row]} : rank[row], row};
  }
  radix_sort(items);
  return rows_of(items);
}

std::vector<std::uint32_t> RowIndex::number_sort_order(const Data& data, const NumberKeys& keys,
                                                       bool descending) {
  // The constructor also empties the values of an unusable column, so the caller must check usable
  // before coming here.
  if (keys.values.empty()) return data.name_order;  // one value for every row
  const std::size_t count = data.entries.size();
  std::vector<Keyed> items(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    // Flipping the sign bit makes signed values compare correctly as unsigned: -1 becomes
    // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, just above it.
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
  // An empty value sorts as the dash text, except for a kind, which stays empty.
  const bool dashed = facet != Facet::Kind;
  std::vector<std::uint32_t> text_rank(data.texts.size(), 0);
  std::vector<std::uint32_t> used;
  std::vector<std::string> own(count);
  std::vector<std::uint8_t> has_own(count, 0);
  for (std::size_t row = 0; row < count; ++row) {
    const Entry& e = data.entries[row];
    if (facet == Facet::Status && (e.own_status)) {
      // Relies on this column's key being text; std::get throws if it holds a number.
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
  // The map keeps its keys sorted, so numbering them in sequence gives dense ranks. Values "Dev",
  // "dev" and "prod" leave two keys with ranks 0 and 1, and rows of the first two tie and fall
  // back to name order.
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
    // Must build exactly the text inserted above, because the result of find is dereferenced
    // without a check.
    text_rank[id] = distinct.find(raw.empty() && dashed ? text_dash() : lower_text(raw))->second;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t row = data.name_order[k];
    // Rows with a status of their own are tested first: their facet text may never have been
    // ranked.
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
  // Pointers to the map's keys stay valid while it grows, as std::unordered_map does not move its
  // elements on a rehash.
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
      // Only a first-seen id for now; it is replaced by the text's rank once all texts are known.
      // Texts b, a, b get ids 0, 1, 0 and then ranks 1, 0, 1.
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
  // Text ranks and numbers share one key range, so a mixed column comes out of the sort
  // interleaved. The stable partition separates the two groups and keeps the order inside each.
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
  // A number column in which some row gave a text key is not usable and falls through to the
  // builders below.
  if (number != number_columns.end() && data.numbers[number - number_columns.begin()].usable) {
    return number_sort_order(data, data.numbers[number - number_columns.begin()], descending);
  }
  if (const auto facet = column_facet(*sort_column)) {
    return facet_sort_order(data, *sort_column, *facet, descending);
  }
  return summary_sort_order(data, *sort_column, descending);
}

std::size_t RowIndex::slot_of(std::optional<ObjectColumn> sort_column, bool descending) {
  // Slot 0 is the default order, and each column has an even slot for ascending and the odd one
  // after it for descending: Name gets 2 and 3, Labels, the last of the 41 columns, 82 and 83. The
  // constructor sizes the slot vectors to match.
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
  // False also when no build was started or when a finished one has not been collected yet.
  return build && !build->ready.load(std::memory_order_acquire);
}

void RowIndex::wait_for_orders() const {
  // Waits only; the results stay in their builds until order or visible_rows picks them up.
  for (const auto& build : builds_) {
    if (build) build->wait();
  }
  if (filter_build_) filter_build_->wait();
}

const std::vector<std::uint32_t>* RowIndex::order(std::size_t slot,
                                                  std::optional<ObjectColumn> sort_column,
                                                  bool descending,
                                                  const OffThread* off_thread) const {
  // Needs data_ to be set and a slot that slot_of gave for the same column and direction. The
  // result is null only when off_thread is given and the order is still being made.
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
    // The job holds its own reference to the data, which keeps it alive even if this index is
    // destroyed first.
    if (run_off_thread(fresh, off_thread->waker, "sort order",
                       [data = data_, sort_column, descending] {
                         return sorted_order(*data, sort_column, descending);
                       })) {
      // Stored only once the thread has started, since a build without a thread would never become
      // ready.
      build = std::move(fresh);
      return nullptr;
    }
    // No thread to be had: made here.
  }
  cached = std::make_shared<const std::vector<std::uint32_t>>(
      sorted_order(*data_, sort_column, descending));
  return cached.get();
}

}  // namespace tarvelin::app
