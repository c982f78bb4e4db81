/*
 * Reads Kubernetes lists in pages and hands each item's JSON text to a callback. read_each_page
 * follows the continue tokens, stream_pages puts the overall time bound around it, and the other
 * reads here go through stream_pages. The namespace readers make one such read per namespace, or a
 * single cluster-wide one when no namespaces are given. The per-namespace reads of one call share
 * a JointTally that bounds their total, and Merge decides whether failed namespaces fail the call.
 * Items can reach a streaming callback before their read fails or restarts, so the caller must be
 * able to discard them.
 */
#include "core/cluster/k8s_read.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/namespace_reads.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;

struct TypedKindRow {
  TypedKind kind;
  const char* group;
  const char* version;
  const char* plural;
  const char* kind_name;
};

// Rows are found by their kind, so their order is free; an empty group is the core API group. A
// new TypedKind needs a row here and a higher typed_kind_count. Too many rows do not compile, but
// a missing one does, and typed_kind_resource then returns an empty type for that kind.
constexpr std::array<TypedKindRow, typed_kind_count> typed_kinds{{
    {TypedKind::Ingress, "networking.k8s.io", "v1", "ingresses", "Ingress"},
    {TypedKind::DaemonSet, "apps", "v1", "daemonsets", "DaemonSet"},
    {TypedKind::Deployment, "apps", "v1", "deployments", "Deployment"},
    {TypedKind::ReplicaSet, "apps", "v1", "replicasets", "ReplicaSet"},
    {TypedKind::StatefulSet, "apps", "v1", "statefulsets", "StatefulSet"},
    {TypedKind::ControllerRevision, "apps", "v1", "controllerrevisions", "ControllerRevision"},
    {TypedKind::PersistentVolumeClaim, "", "v1", "persistentvolumeclaims", "PersistentVolumeClaim"},
    {TypedKind::Pod, "", "v1", "pods", "Pod"},
    {TypedKind::Event, "", "v1", "events", "Event"},
    {TypedKind::Service, "", "v1", "services", "Service"},
    {TypedKind::Job, "batch", "v1", "jobs", "Job"},
    {TypedKind::EndpointSlice, "discovery.k8s.io", "v1", "endpointslices", "EndpointSlice"},
}};

boost::asio::awaitable<kube::KubeResult<kube::ObjectList>> list_in_namespace(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::SharedTally joint) {
  auto read = list_whole(std::move(client), std::move(type), std::move(ns), kube::ListParams{},
                         kube::ListItems::Whole, std::move(joint));
  co_return co_await std::move(read);
}

// The pages one after the other, each opened under the request deadline.
boost::asio::awaitable<kube::KubeResult<kube::StreamedList>> read_each_page(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListParams params,
    kube::ListItems items, ItemVisitor visit, ListRestart restart, kube::detail::KnownItem known,
    kube::SharedTally joint) {
  // Whatever limit or continue token the caller set is overwritten, so the read starts at the
  // first page.
  params.limit = whole_list_page_size;
  params.continue_token.clear();
  kube::StreamedList out;
  kube::ListTally tally;
  kube::JointShare share(std::move(joint));
  std::size_t page_bytes = 0;
  // Adds up the sizes of the items as they pass through. page_bytes is set back to 0 before each
  // page, and the sum goes to both tallies once the page is in.
  const kube::ListItemVisitor counted = [&](std::string_view item) {
    page_bytes += item.size();
    visit(item);
  };
  bool restarted = false;
  for (;;) {
    // The other namespaces filled what the read may hold: no request more.
    if (auto past = share.error()) co_return kube_fail(std::move(*past));
    auto open = kube::open_list_stream(client, type, ns, params, items);
    // The pages together are under the one read bound (stream_pages).
    auto guarded = with_answer_deadline_only(std::move(open));
    auto opened = co_await std::move(guarded);
    // A restart needs an HTTP 410 on opening a page after the first. A 410 on the first page, or a
    // second one after a restart, falls through and ends the read with its error.
    if (!opened && !restarted && !params.continue_token.empty() &&
        opened.error().http_status == 410) {
      // The continue token expired between pages: the pages so far may no
      // longer fit together, so the list starts again, once.
      restarted = true;
      // The counts are undone along with the result, otherwise the items of the abandoned pages
      // would count twice against the bounds. The empty token makes the next round ask for the
      // first page again.
      out = kube::StreamedList{};
      tally = kube::ListTally{};
      share.restart();
      params.continue_token.clear();
      if (restart) restart();
      continue;
    }
    if (!opened) co_return kube_fail(std::move(opened.error()));
    // Copied because the opened stream is moved into the reader below, while the tallies still
    // need the target afterwards.
    const std::string target = opened->target;
    page_bytes = 0;
    auto read = kube::read_list_stream(std::move(*opened), counted, known);
    auto page = co_await std::move(read);
    if (!page) co_return kube_fail(std::move(page.error()));
    // The bounds are tested once the page is read, so its items have already gone to visit when
    // the list is refused here.
    if (auto past = kube::add_page(tally, client, target, page->items, page_bytes))
      co_return kube_fail(std::move(*past));
    if (auto past = share.add(client, target, page->items, page_bytes))
      co_return kube_fail(std::move(*past));
    // params still holds the token this page was asked for with, and an empty one means the first
    // page. Placed after the assignment of the next token, this test would miss the first page's
    // metadata whenever more pages follow.
    if (params.continue_token.empty()) {
      out.api_version = std::move(page->api_version);
      out.kind = std::move(page->kind);
      out.resource_version = std::move(page->resource_version);
      out.remaining_item_count = page->remaining_item_count;
    }
    out.items += page->items;
    for (auto& notice : page->left_out) out.left_out.push_back(std::move(notice));
    // No further token means the list is complete. With 4500 items and full pages, out.items goes
    // 2000, 4000, 4500 and the third page ends here. The error returns above leave without calling
    // share.keep().
    if (page->continue_token.empty()) {
      share.keep();
      co_return out;
    }
    params.continue_token = std::move(page->continue_token);
  }
}

// Item texts copied into blocks that never move, so the views stay put.
class ItemTexts {
 public:
  // An item goes into the last block only if it fits in the capacity already reserved, because a
  // string that had to grow would move its text. Blocks reserve 16 KiB, then about double the
  // last, up to 1 MiB; a 3 MiB item gets a block of its own size, and the next block is back at
  // about 1 MiB.
  void add(std::string_view item) {
    if (blocks_.empty() || blocks_.back()->capacity() - blocks_.back()->size() < item.size()) {
      // Small first, doubling: most lists are a few items, and a block past
      // the allocator's mmap threshold is mapped and unmapped for each read.
      const std::size_t next = blocks_.empty()
                                   ? first_block_bytes
                                   : std::min(block_bytes, 2 * blocks_.back()->capacity());
      blocks_.push_back(std::make_shared<std::string>());
      blocks_.back()->reserve(std::max(next, item.size()));
    }
    std::string& block = *blocks_.back();
    // The place must be noted before the append, while block.size() is still the offset at which
    // the item will start.
    places_.push_back({blocks_.size() - 1, block.size(), item.size()});
    block.append(item);
  }
  void clear() {
    blocks_.clear();
    places_.clear();
  }
  // Turns the places into views, in the order the items were added. The list takes shared
  // ownership of the blocks, so the views stay valid after clear() drops this object's own hold on
  // them.
  void move_into(kube::ObjectList& list) && {
    list.items.reserve(places_.size());
    for (const Place& place : places_)
      list.items.push_back(std::string_view(*blocks_[place.block]).substr(place.at, place.size));
    list.page_texts.assign(blocks_.begin(), blocks_.end());
    clear();
  }

 private:
  static constexpr std::size_t first_block_bytes = 16 << 10;
  static constexpr std::size_t block_bytes = 1 << 20;
  struct Place {
    std::size_t block;
    std::size_t at;
    std::size_t size;
  };
  std::vector<std::shared_ptr<std::string>> blocks_;
  std::vector<Place> places_;
};

}  // namespace

namespace {

void log_notices(const std::vector<std::string>& notices) {
  for (const auto& notice : notices)
    platform::log::log_warn("tarvelin_core::k8s_client", "{}", notice);
}

}  // namespace

void log_left_out(const kube::ObjectList& list) { log_notices(list.left_out); }

kube::ResourceType typed_kind_resource(TypedKind kind) {
  for (const auto& row : typed_kinds) {
    if (row.kind == kind)
      return kube::ResourceType{row.group, row.version, row.plural, row.kind_name, true};
  }
  return {};
}

namespace {

// The merge of the namespaces' outcomes: a failure counts only when none
// answered, and then the text of the one latest in the input order,
// whatever order the answers came in.
struct Merge {
  std::optional<std::string> last_error;
  std::size_t last_error_index = 0;
  bool some_succeeded = false;
  std::size_t visited = 0;

  void failed(std::size_t index, std::string error) {
    // Failures at index 2 and then 0 keep the text of 2; when 0 comes first, 2 replaces it. Both
    // orders end with the same text.
    if (!last_error || index >= last_error_index) {
      last_error = std::move(error);
      last_error_index = index;
    }
  }
  // Moves the error text out, so it can give that text only once, after the last answer has been
  // merged.
  Result<std::size_t> outcome() {
    if (!some_succeeded && last_error) return fail(std::move(*last_error));
    return visited;
  }
};

// The step's own error, or the text of the step that died (cancelled).
template <class T>
std::optional<std::string> step_error(Result<kube::KubeResult<T>>& answer) {
  // Two layers can fail: the outer result when the step itself died, the inner one when the
  // request failed. The text is moved out of the answer either way. Only an empty return means
  // that the answer may be dereferenced twice to reach the list.
  if (!answer) return std::move(answer.error());
  if (!*answer) return std::move(answer->error().text);
  return std::nullopt;
}

// One namespace's list taken item by item as its pages arrive.
boost::asio::awaitable<kube::KubeResult<kube::StreamedList>> stream_in_namespace(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListItemVisitor on_item,
    ListRestart restart, kube::SharedTally joint) {
  auto read = stream_pages(std::move(client), std::move(type), std::move(ns), kube::ListParams{},
                           kube::ListItems::Whole, std::move(on_item), std::move(restart), {},
                           std::move(joint));
  co_return co_await std::move(read);
}

}  // namespace

boost::asio::awaitable<kube::KubeResult<kube::StreamedList>> stream_pages(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListParams params,
    kube::ListItems items, ItemVisitor visit, ListRestart restart, kube::detail::KnownItem known,
    kube::SharedTally joint) {
  auto read =
      read_each_page(std::move(client), std::move(type), std::move(ns), std::move(params), items,
                     std::move(visit), std::move(restart), std::move(known), std::move(joint));
  // This bound covers all the pages, the visits during them and a restart, on top of the deadline
  // that read_each_page puts on opening each page.
  auto bounded = within_read_bound<kube::StreamedList>(std::move(read));
  co_return co_await std::move(bounded);
}

boost::asio::awaitable<kube::KubeResult<kube::ObjectList>> list_whole(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, kube::ListParams params,
    kube::ListItems items, kube::SharedTally joint) {
  // texts lives in this coroutine's frame, which lasts through the awaited read, so the callbacks
  // may hold it by reference. A restart empties it, which keeps items of the abandoned pages out
  // of the list.
  ItemTexts texts;
  auto read = stream_pages(
      std::move(client), std::move(type), std::move(ns), std::move(params), items,
      [&texts](std::string_view item) { texts.add(item); }, [&texts] { texts.clear(); }, {},
      std::move(joint));
  auto pages = co_await std::move(read);
  if (!pages) co_return kube_fail(std::move(pages.error()));
  kube::ObjectList list;
  list.api_version = std::move(pages->api_version);
  list.kind = std::move(pages->kind);
  list.resource_version = std::move(pages->resource_version);
  list.left_out = std::move(pages->left_out);
  std::move(texts).move_into(list);
  co_return list;
}

boost::asio::awaitable<kube::KubeResult<kube::ObjectList>> list_whole(kube::Client client,
                                                                      kube::ResourceType type,
                                                                      kube::Namespace ns) {
  return list_whole(std::move(client), std::move(type), std::move(ns), kube::ListParams{},
                    kube::ListItems::Whole);
}

boost::asio::awaitable<kube::KubeResult<std::size_t>> stream_list(
    kube::Client client, kube::ResourceType type, kube::Namespace ns, ItemVisitor visit,
    ListRestart restart, kube::detail::KnownItem known, kube::SharedTally joint) {
  auto read = stream_pages(std::move(client), std::move(type), std::move(ns), kube::ListParams{},
                           kube::ListItems::Whole, std::move(visit), std::move(restart),
                           std::move(known), std::move(joint));
  auto answer = co_await std::move(read);
  if (!answer) co_return kube_fail(std::move(answer.error()));
  log_notices(answer->left_out);
  co_return answer->items;
}

boost::asio::awaitable<Result<std::size_t>> visit_in_namespaces(TypedKind kind, kube::Client client,
                                                                std::vector<std::string> namespaces,
                                                                ItemVisitor visit) {
  const kube::ResourceType type = typed_kind_resource(kind);
  Merge merge;
  auto visit_all = [&](kube::ObjectList& list) {
    log_left_out(list);
    for (std::string_view item : list.items) visit(item);
    merge.visited += list.items.size();
    // The items are views into the texts released below, so they are cleared with them and none is
    // left dangling. merge.visited has to take their number before this.
    list.items.clear();
    list.body.reset();
    list.repaired_body.reset();
    list.page_texts.clear();
  };
  if (namespaces.empty()) {
    auto step = list_in_namespace(client, type, std::nullopt, {});
    auto answer = co_await std::move(step);
    if (!answer) co_return fail(std::move(answer.error().text));
    visit_all(*answer);
    co_return merge.visited;
  }

  std::vector<boost::asio::awaitable<kube::KubeResult<kube::ObjectList>>> steps;
  steps.reserve(namespaces.size());
  const auto joint = std::make_shared<kube::JointTally>();
  for (const auto& ns : namespaces) steps.push_back(list_in_namespace(client, type, ns, joint));
  // Each answer is visited and dropped as soon as its turn comes, so the
  // answers are not all held until the last one comes.
  std::size_t next = 0;
  auto taken =
      platform::async::take_in_order(std::move(steps), namespace_reads_at_once, [&](auto answer) {
        // Answers are handed over in the order of steps, so counting them gives the namespace's
        // index. Failures must be counted as well, or the indexes after them would be off.
        const std::size_t index = next++;
        if (auto error = step_error(answer)) {
          merge.failed(index, std::move(*error));
          return;
        }
        merge.some_succeeded = true;
        visit_all(**answer);
      });
  co_await std::move(taken);
  // Tested before the merge, because Merge drops a failed namespace when another one answered. If
  // the first namespace answered and the second passed the joint bound, outcome() alone would
  // report success with a partial result.
  if (auto past = joint->error()) co_return fail(std::move(past->text));
  co_return merge.outcome();
}

boost::asio::awaitable<Result<std::size_t>> visit_as_answered(TypedKind kind, kube::Client client,
                                                              std::vector<std::string> namespaces,
                                                              IndexedItemVisitor visit,
                                                              FailedNamespace failed,
                                                              RestartedNamespace restarted) {
  const kube::ResourceType type = typed_kind_resource(kind);
  // The index is captured by value because each namespace's callback needs its own. visit is
  // captured by reference: it is a parameter of this coroutine and lasts until the steps are done.
  const auto visit_namespace = [&visit](std::size_t index) {
    return [&visit, index](std::string_view item) { visit(index, item); };
  };
  const auto restart_namespace = [&restarted](std::size_t index) {
    return [&restarted, index] {
      if (restarted) restarted(index);
    };
  };
  Merge merge;
  if (namespaces.empty()) {
    auto step = stream_in_namespace(client, type, std::nullopt, visit_namespace(0),
                                    restart_namespace(0), {});
    auto answer = co_await std::move(step);
    if (!answer) {
      // failed is called without a test for an empty function, unlike restarted, so callers must
      // supply it. It has to read the text before the next line moves it away.
      failed(0, answer.error().text);
      co_return fail(std::move(answer.error().text));
    }
    log_notices(answer->left_out);
    co_return answer->items;
  }

  std::vector<boost::asio::awaitable<kube::KubeResult<kube::StreamedList>>> steps;
  steps.reserve(namespaces.size());
  const auto joint = std::make_shared<kube::JointTally>();
  for (std::size_t i = 0; i < namespaces.size(); ++i)
    steps.push_back(stream_in_namespace(client, type, namespaces[i], visit_namespace(i),
                                        restart_namespace(i), joint));
  // Answers come in the order they finish, so the index is given with each one and Merge uses it
  // to pick the error text.
  auto taken = platform::async::take_as_done(std::move(steps), namespace_reads_at_once,
                                             [&](std::size_t index, auto answer) {
                                               if (auto error = step_error(answer)) {
                                                 failed(index, *error);
                                                 merge.failed(index, std::move(*error));
                                                 return;
                                               }
                                               merge.some_succeeded = true;
                                               log_notices((*answer)->left_out);
                                               // Only completed namespaces add to the count; items
                                               // visited before a failure or a restart are not in
                                               // it.
                                               merge.visited += (*answer)->items;
                                             });
  co_await std::move(taken);
  if (auto past = joint->error()) co_return fail(std::move(past->text));
  co_return merge.outcome();
}

boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_in_namespaces(
    TypedKind kind, kube::Client client, std::vector<std::string> namespaces) {
  std::vector<nlohmann::json> merged;
  // Each text is parsed during its visit, because visit_in_namespaces releases the texts
  // afterwards.
  auto read = visit_in_namespaces(
      kind, std::move(client), std::move(namespaces),
      [&merged](std::string_view item) { merged.push_back(kube::parse_item(item)); });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  co_return merged;
}

boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_trees_in_namespaces(
    TypedKind kind, kube::Client client, std::vector<std::string> namespaces, ItemTree tree_of) {
  // The namespaces' items interleave as they come: each keeps a part of its
  // own, and the parts are joined in the namespaces' order at the end.
  std::vector<std::vector<nlohmann::json>> parts(std::max<std::size_t>(namespaces.size(), 1));
  // parts was sized before namespaces is moved away here and never changes length, so each index
  // stays valid. With no namespaces it has one part, for the index 0 of the cluster-wide read.
  auto read = visit_as_answered(
      kind, std::move(client), std::move(namespaces),
      [&](std::size_t index, std::string_view item) { parts[index].push_back(tree_of(item)); },
      [&](std::size_t index, const std::string&) {
        // Swapping with an empty vector gives the memory back, which clear() would not. If the
        // second of three namespaces is cut off, the result is the first one's items followed by
        // the third's.
        std::vector<nlohmann::json>().swap(parts[index]);
      },
      [&](std::size_t index) { std::vector<nlohmann::json>().swap(parts[index]); });
  Result<std::size_t> visited = co_await std::move(read);
  if (!visited) co_return fail(std::move(visited.error()));
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<nlohmann::json> merged;
  merged.reserve(total);
  for (auto& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(merged));
    std::vector<nlohmann::json>().swap(part);
  }
  co_return merged;
}

}  // namespace tarvelin::core
