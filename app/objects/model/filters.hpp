#pragma once

// Which rows the object table shows and in which order: the list's filter
// record, the compiled search, the row predicate, the default order (broken
// first) and the column sort, and the value counts of the facet pick lists.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/objects/model/model.hpp"
#include "platform/async/waker.hpp"

namespace re2 {
class RE2;
}

namespace tarvelin::app {

using FacetValues = std::set<std::string, std::less<>>;
using FacetMap = std::map<Facet, FacetValues>;

struct ObjectFilters {
  std::string search;                     // a regular expression, else plain text
  std::string name_contains;              // plain text sought in the name
  std::vector<std::string> label_filter;  // "key=value", all required
  FacetMap facets;                        // an empty set sets no condition
  bool problems_only = false;

  friend bool operator==(const ObjectFilters&, const ObjectFilters&) = default;
};

// Labels chips call it with "key=value": removes the first equal entry, else
// appends one.
void toggle_in_list(std::vector<std::string>& list, std::string_view text);
// Empty values and "-" are ignored; a set that becomes empty stays.
void toggle_facet_value(ObjectFilters& filters, Facet facet, std::string_view value);

// The 1 MiB cap bounds what a typed pattern can cost per frame.
inline constexpr std::int64_t search_program_limit = 1 << 20;

class CompiledSearch {
 public:
  enum class Kind { None, Expression, Literal };

  CompiledSearch() = default;
  static CompiledSearch expression(std::shared_ptr<const re2::RE2> expression);
  static CompiledSearch literal(std::string lowered);

  Kind kind() const { return kind_; }
  // Lower-cased; meaningful for Literal only.
  const std::string& literal_text() const { return literal_; }
  // Lower-cased; not empty when an Expression is plain text (see plain_).
  const std::string& plain_text() const { return plain_; }
  // A match anywhere in `text`; Expression only.
  bool finds(std::string_view text) const;

 private:
  Kind kind_ = Kind::None;
  std::shared_ptr<const re2::RE2> expression_;
  std::string literal_;
  // An expression of ASCII letters, digits and other non-operator signs,
  // lower-cased: on ASCII text it matches where the plain text occurs, which
  // a byte scan finds without the expression's locks.
  std::string plain_;
};

// Trimmed; a case-insensitive expression when it compiles within the limit,
// else the lower-cased text matched literally (the view then shows a note).
CompiledSearch compile_search(std::string_view text);

std::string_view facet_value(const core::ObjectSummary& row, Facet facet);

bool row_matches_filters(std::span<const ObjectRow> rows, const ObjectFilters& filters,
                         const CompiledSearch& search, std::uint32_t index);

// What the filters and orders read of a row list, laid out once when the list
// arrives: names and their lower-cased forms side by side in one buffer, the
// other search and facet texts as numbers into one table of distinct texts,
// and each display order, made the first time it is asked for. A frame's
// filter pass then walks small records instead of the rows, looks at each
// distinct namespace, kind, age or label text once, and sorts nothing; a
// frame whose filters and order equal the last one's gets its answer again.
class RowIndex {
 public:
  // A caller that must not wait for an order to be made (a frame): a long
  // list's new order is made on a helper thread, the answer keeps the order
  // shown before until it is done, and then `waker` is asked for a frame.
  struct OffThread {
    std::shared_ptr<platform::async::Waker> waker;
  };

  RowIndex() = default;
  explicit RowIndex(std::span<const ObjectRow> rows);

  std::size_t size() const { return data_ ? data_->entries.size() : 0; }
  // Made anew for every index built; copies share it.
  std::uint64_t id() const { return id_; }

  // `rows` is the list the index was made from.
  std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                          const ObjectFilters& filters,
                                          std::optional<ObjectColumn> sort_column, bool descending,
                                          const OffThread* off_thread = nullptr) const;
  bool matches(const ObjectFilters& filters, const CompiledSearch& search,
               std::uint32_t index) const;

  // Makes the order on this thread now unless it exists (the fetch worker
  // makes the ones a new list is drawn in first).
  void make_order(std::optional<ObjectColumn> sort_column, bool descending) const;
  // True while an order asked for off the thread is still being made.
  bool order_pending(std::optional<ObjectColumn> sort_column, bool descending) const;
  // Blocks until no order is being made off the thread.
  void wait_for_orders() const;

 private:
  struct TextRef {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Text {
    TextRef raw;
    TextRef lower;
    bool ascii = false;  // raw is ASCII, so lower is its ASCII lower case
  };
  struct Entry {
    Text name;
    std::array<std::uint32_t, search_text_count - 1> texts{};  // namespace, kind, age, labels
    std::array<std::uint32_t, 4> facets{};                     // by Facet code
    std::uint32_t label_text = 0;
    ObjectHealth health = ObjectHealth::Neutral;
    bool own_status = false;  // a Node or Namespace, whose status text has its own rule
  };
  // One number column's keys by row, left empty when every row has one value;
  // not usable when some row's key is a text.
  struct NumberKeys {
    bool usable = true;
    std::vector<std::int64_t> values;
  };
  // Fixed once made and shared with the threads that make orders, so an
  // order being made never reads a list that has gone.
  struct Data {
    std::string arena;
    std::vector<Entry> entries;
    std::vector<Text> texts;
    std::vector<std::shared_ptr<const core::ObjectSummary>> summaries;
    // The rows by name byte-wise, then by row index; each row's place among
    // the distinct names, and among the distinct lower-cased names (left
    // empty when those are the names themselves).
    std::vector<std::uint32_t> name_order;
    std::vector<std::uint32_t> name_rank;
    std::vector<std::uint32_t> folded_rank;
    std::array<NumberKeys, 8> numbers;  // by the columns of number_columns

    std::string_view view(TextRef ref) const { return {arena.data() + ref.offset, ref.size}; }
  };
  using Order = std::shared_ptr<const std::vector<std::uint32_t>>;
  struct Build;
  class Pass;

  static void rank_names(Data& data);
  // The rows of `all` (an order) that the filters keep.
  static std::vector<std::uint32_t> filtered(const Data& data,
                                             const std::vector<std::uint32_t>& all,
                                             const ObjectFilters& filters);
  // Runs `make` on a helper thread into `build`, then asks `waker` for a
  // frame; false when no thread could be had.
  static bool run_off_thread(const std::shared_ptr<Build>& build,
                             std::shared_ptr<platform::async::Waker> waker, const char* cause,
                             std::function<std::vector<std::uint32_t>()> make);
  static std::vector<std::uint32_t> sorted_order(const Data& data,
                                                 std::optional<ObjectColumn> sort_column,
                                                 bool descending);
  static std::vector<std::uint32_t> default_order(const Data& data);
  static std::vector<std::uint32_t> name_sort_order(const Data& data, bool descending);
  static std::vector<std::uint32_t> number_sort_order(const Data& data, const NumberKeys& keys,
                                                      bool descending);
  static std::vector<std::uint32_t> facet_sort_order(const Data& data, ObjectColumn sort_column,
                                                     Facet facet, bool descending);
  static std::vector<std::uint32_t> summary_sort_order(const Data& data, ObjectColumn sort_column,
                                                       bool descending);
  static std::size_t slot_of(std::optional<ObjectColumn> sort_column, bool descending);
  // The order of `slot`, or none while a thread still makes it.
  const std::vector<std::uint32_t>* order(std::size_t slot, std::optional<ObjectColumn> sort_column,
                                          bool descending, const OffThread* off_thread) const;
  std::string_view view(TextRef ref) const { return data_->view(ref); }

  std::shared_ptr<const Data> data_;
  std::uint64_t id_ = 0;
  // Slot 0 and 1: the default order; then two per column, ascending first.
  mutable std::vector<Order> orders_;
  mutable std::vector<std::shared_ptr<Build>> builds_;
  // The last answer: a table draws the same filters frame after frame.
  // `slot` is the order it was given in, which differs from the asked one
  // while that is being made.
  struct Last {
    ObjectFilters filters;
    std::optional<ObjectColumn> sort_column;
    bool descending = false;
    std::size_t slot = 0;
    std::vector<std::uint32_t> rows;
  };
  mutable std::optional<Last> last_;
  // The filter pass being made off the thread, for a search over a long list.
  mutable std::shared_ptr<Build> filter_build_;
};

// The indices of the rows to draw, in display order. Without a sort column:
// health, name, namespace, index. With one: its sort key (numbers before
// texts, the key order reversed when descending), then name ascending.
// Makes an index for the one call; a list that draws every frame keeps one.
std::vector<std::uint32_t> visible_rows(std::span<const ObjectRow> rows,
                                        const ObjectFilters& filters,
                                        std::optional<ObjectColumn> sort_column, bool descending);

struct DefaultSortKey {
  ObjectHealth health = ObjectHealth::Neutral;
  std::string name;
  std::string namespace_name;
  std::uint32_t index = 0;

  friend auto operator<=>(const DefaultSortKey&, const DefaultSortKey&) = default;
};

std::vector<DefaultSortKey> default_sort_keys(std::span<const ObjectRow> rows,
                                              std::span<const std::uint32_t> indices);

// Over every row: (value, count), most frequent first, then by value.
std::vector<std::pair<std::string, std::size_t>> facet_value_counts(std::span<const ObjectRow> rows,
                                                                    Facet facet);

}  // namespace tarvelin::app
