#include "core/cluster/row_reuse.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/kube/json_scan.hpp"

namespace tarvelin::core {

struct ListRowReader::Generation {
  struct Kept {
    std::string resource_version;  // raw JSON token
    ObjectSummary row;
  };
  std::unordered_map<std::string, Kept> by_uid;  // raw JSON token
};

namespace {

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

ListRowReader::ListRowReader(std::string scope, ListOrigin origin)
    : scope_(std::move(scope)),
      origin_(origin),
      last_(kept_lists().take(scope_)),
      next_(std::make_unique<Generation>()) {}

ListRowReader::~ListRowReader() {
  if (!finished_ && last_) kept_lists().leave(scope_, std::move(last_), false);
}

void ListRowReader::add(std::string_view item, std::vector<ObjectSummary>& rows) {
  const auto version = platform::kube::detail::object_version(item);
  const bool known = !version.uid.empty() && !version.resource_version.empty();
  if (known && last_) {
    auto it = last_->by_uid.find(std::string(version.uid));
    if (it != last_->by_uid.end() && it->second.resource_version == version.resource_version) {
      rows.push_back(it->second.row);
      ++reused_;
      if (!finished_) next_->by_uid.insert(last_->by_uid.extract(it));
      return;
    }
  }
  rows.push_back(summarize_item(item, origin_.context, origin_.kind, origin_.api_group,
                                origin_.api_version, origin_.resource_plural));
  if (known && !finished_) {
    next_->by_uid.insert_or_assign(
        std::string(version.uid),
        Generation::Kept{std::string(version.resource_version), rows.back()});
  }
}

void ListRowReader::restart() {
  if (finished_) return;
  // What the restarted read had matched goes back to be matched again.
  if (!last_) last_ = std::make_unique<Generation>();
  for (auto& entry : next_->by_uid)
    last_->by_uid.insert_or_assign(entry.first, std::move(entry.second));
  next_->by_uid.clear();
}

void ListRowReader::finish() {
  if (finished_) return;
  finished_ = true;
  last_.reset();
  kept_lists().leave(scope_, std::move(next_), true);
}

}  // namespace tarvelin::core
