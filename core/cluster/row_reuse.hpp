#pragma once

// The rows of the last complete read of each list, kept by object uid: a
// later read of the same list shares the row of an object whose
// resourceVersion is unchanged instead of reading the object's text again,
// so a refresh of a quiet 10,000-pod cluster builds next to nothing. Reads of
// other scopes of the same origin and server (all namespaces at once, or one
// by one) share that very row too, so the process holds one row an object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "platform/kube/json_scan.hpp"

namespace tarvelin::core {

// Where a list's rows come from; copied into every row.
struct ListOrigin {
  std::string_view context;
  std::string_view kind;
  std::string_view api_group;
  std::string_view api_version;
  std::string_view resource_plural;
};

// The key reads of one list share: the origin, the API server's address (a
// context that now names another cluster reads afresh) and the namespace
// (empty for a read across all namespaces).
std::string list_scope(const ListOrigin& origin, std::string_view server,
                       std::string_view namespace_name);

// How many rows of this origin and server the process-wide index of shared
// rows names: the live ones and those of dead rows not dropped yet.
std::size_t indexed_rows(const ListOrigin& origin, std::string_view server);

// One read of a list. It takes what the last complete read of its scope
// kept (a read of the same scope that runs at the same time reads afresh)
// and, once finished, leaves its own rows in their place; a read that
// never finishes gives back what it took. An object that is not among
// those kept gets the row any other read of its origin and server holds
// for its uid and resourceVersion, and a row built here is offered to them.
class ListRowReader {
 public:
  // `scope` from list_scope.
  ListRowReader(std::string scope, ListOrigin origin);
  ~ListRowReader();
  ListRowReader(const ListRowReader&) = delete;
  ListRowReader& operator=(const ListRowReader&) = delete;

  // Appends the row of one item's text (validated JSON, as a list answer's
  // items are).
  void add(std::string_view item, SharedRows& rows);
  // The same, with the item's row already built (empty: built here) for
  // when it is not the kept one.
  void add(std::string_view item, SharedRows& rows, SharedRow built);
  // Nothing was kept for this read and no other read's row was found for the
  // items looked at and not yet added, so each of them is read whole and its
  // row built.
  bool builds_every_row() const { return last_ == nullptr && pinned_.empty(); }
  // Whether the last read, or another read of the origin, left a row for
  // this uid and resourceVersion (raw JSON tokens), which an item that has
  // them gets without being read.
  bool holds(std::string_view uid, std::string_view resource_version);
  // `holds` for a list answer's scan, so that the items it names are only
  // stepped over; empty when nothing was kept and no read of the origin
  // holds a row, as no item can be stepped over then.
  platform::kube::detail::KnownItem known_items();
  // The list's resourceVersion, given before its first item is added. One
  // older than the last complete read's (a restored etcd) may reuse the
  // versions of objects that changed since, so nothing kept or shared is
  // taken: every row is built from its text.
  void list_version(std::string_view resource_version);
  // The list starts over: what this read built so far is not kept.
  void restart();
  // The read is complete; later adds are not kept.
  void finish();

  // How many rows the last complete read left, to size this read's by.
  std::size_t last_count() const;
  // The rows this read took rather than built.
  std::size_t reused() const { return reused_; }
  // After finish: the number of the rows this read left. Two reads with the
  // same number gave the very same rows in the same order, so a caller that
  // saw the number before knows nothing changed without looking at a row.
  // 0 before finish and for a read that never finished.
  std::uint64_t generation() const { return generation_; }

  // What one complete read leaves for the next, and the rows every read of
  // one origin and server holds (defined in the source).
  struct Generation;
  struct Shared;

 private:
  void leave_order();
  platform::kube::detail::KnownAnswer held_text(std::string_view uid,
                                                std::string_view resource_version);
  const std::string& key_of(std::string_view uid, std::string_view resource_version);
  bool shares(std::string_view uid, std::string_view resource_version);
  void let_go(std::unique_ptr<Generation> generation);

  std::string scope_;
  ListOrigin origin_;
  std::shared_ptr<Shared> shared_;
  std::string_view namespace_;  // in scope_
  std::string key_;             // the last key looked up in shared_
  // Rows `holds` found in shared_, kept alive for the items it named.
  std::unordered_map<std::string, SharedRow> pinned_;
  std::unique_ptr<Generation> last_;
  std::unique_ptr<Generation> next_;  // built once the list differs from last_
  std::size_t position_ = 0;
  std::size_t hold_cursor_ = 0;  // the kept key `holds` looks at first
  std::size_t reused_ = 0;
  std::uint64_t generation_ = 0;
  bool in_order_ = false;  // every item so far was last_'s item at its place, unchanged
  bool finished_ = false;
  bool fresh_ = false;              // the list went back: no row is taken
  std::uint64_t list_version_ = 0;  // 0: not known or not a number
};

}  // namespace tarvelin::core
