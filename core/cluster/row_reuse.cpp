#include "core/cluster/row_reuse.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kube/json_scan.hpp"

namespace tarvelin::core {

namespace {

// The uid and resourceVersion tokens of a list's rows and their texts' last
// bytes, side by side in blocks that never move: one block holds about a
// thousand rows' keys, where a string each cost a heap block and its header
// per row.
class TokenBlocks {
 public:
  const char* keep(std::string_view first, std::string_view second, std::string_view third) {
    const std::size_t size = first.size() + second.size() + third.size();
    if (size > left_) {
      const std::size_t bytes = std::max(next_block_, size);
      next_block_ = std::min(next_block_ * 2, block_bytes);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
      next_ = blocks_.back().get();
      left_ = bytes;
    }
    char* at = next_;
    if (!first.empty()) std::memcpy(at, first.data(), first.size());
    if (!second.empty()) std::memcpy(at + first.size(), second.data(), second.size());
    if (!third.empty()) std::memcpy(at + first.size() + second.size(), third.data(), third.size());
    next_ += size;
    left_ -= size;
    return at;
  }

 private:
  // A namespace of a hundred pods needs some 4.5 KiB: the blocks start
  // small and double, so the many small lists a per-namespace read keeps
  // do not each hold a whole large block.
  static constexpr std::size_t first_block_bytes = std::size_t{4} << 10;
  static constexpr std::size_t block_bytes = std::size_t{64} << 10;
  std::size_t next_block_ = first_block_bytes;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace

// How much of an item's end a row keeps, for the next read to know the item
// without walking it again.
constexpr std::size_t kept_tail_bytes = 16;

struct ListRowReader::Generation {
  // Raw JSON tokens and the item's last bytes, kept in `tokens`.
  struct Key {
    const char* text = nullptr;
    std::uint32_t uid_size = 0;
    std::uint32_t version_size = 0;
    std::uint32_t item_size = 0;  // 0: not known
    std::uint32_t tail_size = 0;

    std::string_view uid() const { return {text, uid_size}; }
    std::string_view resource_version() const { return {text + uid_size, version_size}; }
    std::string_view tail() const { return {text + uid_size + version_size, tail_size}; }
    platform::kube::detail::KnownAnswer answer() const {
      platform::kube::detail::KnownAnswer out(true);
      out.size = item_size;
      out.tail = tail();
      return out;
    }
  };
  std::uint64_t id = 0;
  std::uint64_t list_version = 0;  // of the read that left it; 0: unknown
  TokenBlocks tokens;
  std::vector<Key> keys;  // in the list's order, one per row
  SharedRows rows;
  // Row index by uid, built the first time a read finds the list changed.
  std::unordered_map<std::string_view, std::size_t> by_uid;

  // `item`: the row's text, whose size and end are kept.
  void add(std::string_view uid, std::string_view resource_version, std::string_view item,
           SharedRow row) {
    const std::string_view tail = item.substr(item.size() - std::min(item.size(), kept_tail_bytes));
    keys.push_back(
        {tokens.keep(uid, resource_version, tail), static_cast<std::uint32_t>(uid.size()),
         static_cast<std::uint32_t>(resource_version.size()),
         static_cast<std::uint32_t>(item.size()), static_cast<std::uint32_t>(tail.size())});
    rows.push_back(std::move(row));
  }
  void add(const Key& key, SharedRow row) {
    keys.push_back({tokens.keep(key.uid(), key.resource_version(), key.tail()), key.uid_size,
                    key.version_size, key.item_size, key.tail_size});
    rows.push_back(std::move(row));
  }

  // The index of the row with this uid and resourceVersion, or npos.
  std::size_t find(std::string_view uid, std::string_view resource_version) {
    if (by_uid.empty() && !keys.empty()) {
      by_uid.reserve(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) by_uid.insert_or_assign(keys[i].uid(), i);
    }
    auto it = by_uid.find(uid);
    if (it == by_uid.end() || keys[it->second].resource_version() != resource_version) return npos;
    return it->second;
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A read of one namespace takes only rows of that namespace: its items all
// name it, so any other row is not the one its item gives.
bool fits(const ObjectSummary& row, std::string_view namespace_name) {
  return namespace_name.empty() || (row.namespace_name && *row.namespace_name == namespace_name);
}

// Few entries are swept for nothing: under this many, the dead wait.
constexpr std::size_t min_sweep = 256;

}  // namespace

// One row a key while it lives, so that a row taken from here, kept by a
// read and taken again is the one every other read gets too. The entry of a
// dead row goes when a lookup meets it, when the read that held the row lets
// it go, or in a sweep once the entries have doubled since the last.
struct ListRowReader::Shared {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const ObjectSummary>, TextHash, std::equal_to<>>
      rows;
  std::size_t sweep_at = min_sweep;

  SharedRow find(std::string_view key, std::string_view namespace_name) {
    std::lock_guard lock(mutex);
    auto it = rows.find(key);
    if (it == rows.end()) return nullptr;
    SharedRow row = it->second.lock();
    if (!row) {
      rows.erase(it);
      return nullptr;
    }
    return fits(*row, namespace_name) ? row : nullptr;
  }

  // The live row of the key when there is one, else `row`, which is then
  // the key's.
  SharedRow offer(std::string_view key, std::string_view namespace_name, const SharedRow& row) {
    std::lock_guard lock(mutex);
    auto it = rows.find(key);
    if (it == rows.end()) {
      rows.emplace(std::string(key), row);
      if (rows.size() >= sweep_at) sweep();
      return row;
    }
    if (SharedRow held = it->second.lock()) return fits(*held, namespace_name) ? held : row;
    it->second = row;
    return row;
  }

  void drop_dead(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex);
    for (const auto& key : keys) {
      auto it = rows.find(key);
      if (it != rows.end() && it->second.expired()) rows.erase(it);
    }
  }

  // True when no row is left.
  bool drop_all_dead() {
    std::lock_guard lock(mutex);
    sweep();
    return rows.empty();
  }

  std::size_t size() {
    std::lock_guard lock(mutex);
    return rows.size();
  }

 private:
  void sweep() {
    std::erase_if(rows, [](const auto& entry) { return entry.second.expired(); });
    sweep_at = std::max(min_sweep, 2 * rows.size());
  }
};

namespace {

// The shared rows of every origin and server read so far, by the part of
// their scope before the namespace.
class SharedIndex {
 public:
  using Shared = ListRowReader::Shared;

  std::shared_ptr<Shared> of(std::string_view origin) {
    std::lock_guard lock(mutex_);
    if (auto it = origins_.find(origin); it != origins_.end()) return it->second;
    // An origin that nobody reads and whose rows all died goes as another
    // comes; no read can take it meanwhile, as reads get it only here.
    std::erase_if(origins_, [](const auto& entry) {
      return entry.second.use_count() == 1 && entry.second->drop_all_dead();
    });
    return origins_.emplace(std::string(origin), std::make_shared<Shared>()).first->second;
  }

  std::size_t size_of(std::string_view origin) {
    std::lock_guard lock(mutex_);
    auto it = origins_.find(origin);
    return it == origins_.end() ? 0 : it->second->size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Shared>, TextHash, std::equal_to<>> origins_;
};

SharedIndex& shared_index() {
  static SharedIndex* index = new SharedIndex();  // outlives every worker thread
  return *index;
}

// Enough for every list the open views read at once; the oldest goes first.
constexpr std::size_t max_kept_lists = 512;

class KeptLists {
 public:
  using Generation = std::unique_ptr<ListRowReader::Generation>;

  Generation take(const std::string& scope) {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(scope);
    if (it == lists_.end()) return nullptr;
    Generation out = std::move(it->second.generation);
    lists_.erase(it);
    return out;
  }

  // `replace` false: only when nothing newer was left meanwhile.
  void leave(const std::string& scope, Generation generation, bool replace) {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(scope);
    if (it != lists_.end() && !replace) return;
    if (it == lists_.end() && lists_.size() >= max_kept_lists) drop_oldest();
    lists_[scope] = Entry{std::move(generation), ++stamp_};
  }

 private:
  struct Entry {
    Generation generation;
    std::uint64_t stamp = 0;
  };

  void drop_oldest() {
    auto oldest = lists_.begin();
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    if (oldest != lists_.end()) lists_.erase(oldest);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> lists_;
  std::uint64_t stamp_ = 0;
};

KeptLists& kept_lists() {
  static KeptLists* lists = new KeptLists();  // outlives every worker thread
  return *lists;
}

std::uint64_t next_generation_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

void append_part(std::string& out, std::string_view part) {
  out += part;
  out += '\0';
}

}  // namespace

std::string list_scope(const ListOrigin& origin, std::string_view server,
                       std::string_view namespace_name) {
  std::string out;
  append_part(out, server);
  for (std::string_view part : {origin.context, origin.kind, origin.api_group, origin.api_version,
                                origin.resource_plural}) {
    append_part(out, part);
  }
  out += namespace_name;
  return out;
}

std::size_t indexed_rows(const ListOrigin& origin, std::string_view server) {
  return shared_index().size_of(list_scope(origin, server, ""));
}

ListRowReader::ListRowReader(std::string scope, ListOrigin origin)
    : scope_(std::move(scope)), origin_(origin), last_(kept_lists().take(scope_)) {
  // The namespace is the scope's last part.
  const std::size_t cut = scope_.rfind('\0');
  if (cut != std::string::npos) {
    shared_ = shared_index().of(std::string_view(scope_).substr(0, cut + 1));
    namespace_ = std::string_view(scope_).substr(cut + 1);
  }
  in_order_ = last_ != nullptr;
  if (!in_order_) next_ = std::make_unique<Generation>();
}

ListRowReader::~ListRowReader() {
  if (finished_) return;
  if (last_) kept_lists().leave(scope_, std::move(last_), false);
  let_go(std::move(next_));
}

const std::string& ListRowReader::key_of(std::string_view uid, std::string_view resource_version) {
  // Raw tokens hold no NUL, so the pair reads back one way only.
  key_.assign(uid);
  key_ += '\0';
  key_ += resource_version;
  return key_;
}

bool ListRowReader::shares(std::string_view uid, std::string_view resource_version) {
  if (!shared_ || fresh_) return false;
  const std::string& key = key_of(uid, resource_version);
  if (pinned_.contains(key)) return true;
  SharedRow row = shared_->find(key, namespace_);
  if (!row) return false;
  pinned_.emplace(key, std::move(row));
  return true;
}

// The entries of the generation's rows that die with it leave the index.
void ListRowReader::let_go(std::unique_ptr<Generation> generation) {
  if (!generation || !shared_) return;
  std::vector<std::string> dying;
  for (std::size_t i = 0; i < generation->rows.size(); ++i) {
    if (generation->rows[i].use_count() == 1)
      dying.push_back(key_of(generation->keys[i].uid(), generation->keys[i].resource_version()));
  }
  generation.reset();
  if (!dying.empty()) shared_->drop_dead(dying);
}

void ListRowReader::leave_order() {
  in_order_ = false;
  next_ = std::make_unique<Generation>();
  next_->keys.reserve(position_);
  next_->rows.reserve(position_);
  for (std::size_t i = 0; i < position_; ++i) next_->add(last_->keys[i], last_->rows[i]);
}

std::size_t ListRowReader::last_count() const { return last_ ? last_->rows.size() : 0; }

bool ListRowReader::holds(std::string_view uid, std::string_view resource_version) {
  return held_text(uid, resource_version).known;
}

platform::kube::detail::KnownAnswer ListRowReader::held_text(std::string_view uid,
                                                             std::string_view resource_version) {
  if (last_ == nullptr) return shares(uid, resource_version);
  // A quiet list comes in the order it came last time: the key after the
  // last one held answers without the index.
  if (hold_cursor_ < last_->keys.size()) {
    const Generation::Key& next = last_->keys[hold_cursor_];
    if (next.uid() == uid && next.resource_version() == resource_version) {
      ++hold_cursor_;
      return next.answer();
    }
  }
  const std::size_t kept = last_->find(uid, resource_version);
  if (kept == Generation::npos) return shares(uid, resource_version);
  hold_cursor_ = kept + 1;
  return last_->keys[kept].answer();
}

platform::kube::detail::KnownItem ListRowReader::known_items() {
  // A read that starts while another scope's read has its rows takes them
  // instead of building every row and then giving it up for theirs.
  if (last_ == nullptr && (!shared_ || shared_->size() == 0)) return {};
  return [this](std::string_view uid, std::string_view resource_version) {
    return held_text(uid, resource_version);
  };
}

void ListRowReader::add(std::string_view item, SharedRows& rows) { add(item, rows, nullptr); }

void ListRowReader::add(std::string_view item, SharedRows& rows, SharedRow built) {
  const auto version = platform::kube::detail::object_version(item);
  const bool known = !version.uid.empty() && !version.resource_version.empty();
  if (in_order_) {
    if (known && position_ < last_->keys.size() && last_->keys[position_].uid() == version.uid &&
        last_->keys[position_].resource_version() == version.resource_version) {
      rows.push_back(last_->rows[position_]);
      ++position_;
      ++reused_;
      return;
    }
    leave_order();
  }
  ++position_;
  SharedRow row;
  if (known && last_) {
    if (const std::size_t kept = last_->find(version.uid, version.resource_version);
        kept != Generation::npos) {
      row = last_->rows[kept];
    }
  }
  const bool shared = known && shared_ && !fresh_;
  if (!row && shared) {
    const std::string& key = key_of(version.uid, version.resource_version);
    if (auto pin = pinned_.find(key); pin != pinned_.end()) {
      row = std::move(pin->second);
      pinned_.erase(pin);
    } else if (!built) {
      row = shared_->find(key, namespace_);
    }
  }
  if (row) {
    ++reused_;
  } else {
    if (!built) {
      built = std::make_shared<const ObjectSummary>(
          summarize_item(item, origin_.context, origin_.kind, origin_.api_group,
                         origin_.api_version, origin_.resource_plural));
    }
    // key_ still holds the item's key.
    row = shared ? shared_->offer(key_, namespace_, built) : std::move(built);
    if (shared && row != built) ++reused_;
  }
  rows.push_back(row);
  if (known && !finished_) next_->add(version.uid, version.resource_version, item, std::move(row));
}

void ListRowReader::list_version(std::string_view resource_version) {
  std::uint64_t version = 0;
  const auto [end, error] = std::from_chars(
      resource_version.data(), resource_version.data() + resource_version.size(), version);
  // Versions are opaque to clients; only etcd's numbers are compared.
  if (error != std::errc() || end != resource_version.data() + resource_version.size()) return;
  list_version_ = version;
  if (!last_ || last_->list_version == 0 || version >= last_->list_version) return;
  fresh_ = true;
  pinned_.clear();
  let_go(std::move(last_));
  in_order_ = false;
  position_ = 0;
  hold_cursor_ = 0;
  let_go(std::move(next_));
  next_ = std::make_unique<Generation>();
}

void ListRowReader::restart() {
  if (finished_) return;
  // What the restarted read had matched is matched again: last_ is never
  // changed by a read, so it is still whole.
  position_ = 0;
  hold_cursor_ = 0;
  in_order_ = last_ != nullptr;
  let_go(std::move(next_));
  next_ = in_order_ ? nullptr : std::make_unique<Generation>();
}

void ListRowReader::finish() {
  if (finished_) return;
  finished_ = true;
  pinned_.clear();
  if (in_order_ && position_ == last_->keys.size()) {
    // Nothing changed: the kept rows stay as they are, under their number.
    generation_ = last_->id;
    if (list_version_ != 0) last_->list_version = list_version_;
    kept_lists().leave(scope_, std::move(last_), true);
    return;
  }
  if (in_order_) leave_order();  // the list ended early
  let_go(std::move(last_));
  next_->id = next_generation_id();
  next_->list_version = list_version_;
  generation_ = next_->id;
  kept_lists().leave(scope_, std::move(next_), true);
}

}  // namespace tarvelin::core
