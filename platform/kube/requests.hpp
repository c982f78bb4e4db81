#pragma once

// The REST operations of a client. Each is one awaitable that runs on the
// caller's executor; the answer arrives there too. Dropping the awaiting
// coroutine (cancellation) removes the request from the wire.
//
// A namespace argument of std::nullopt means cluster-wide (for lists) or a
// cluster-scoped object; names and namespaces are checked and encoded.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/json_scan.hpp"
#include "platform/kube/json_types.hpp"
#include "platform/kube/resource.hpp"
#include "platform/kube/stream.hpp"

namespace tarvelin::platform::kube {

using Namespace = std::optional<std::string>;

template <class T>
using KubeTask = boost::asio::awaitable<KubeResult<T>>;

enum class PatchKind { Merge, StrategicMerge, Apply };

struct CreateOptions {
  std::string field_manager;
  bool dry_run = false;
};

struct PatchOptions {
  std::string field_manager;  // needed for Apply
  bool force = false;         // Apply only: take over conflicting fields
  bool dry_run = false;
};

// Preconditions make the delete fail with 409 when the object changed.
struct DeleteOptions {
  std::string precondition_uid;
  std::string precondition_resource_version;
  std::string propagation_policy;  // "Foreground", "Background" or "Orphan"
  std::optional<std::int64_t> grace_period_seconds;
  bool dry_run = false;
};

KubeTask<nlohmann::json> get_object(Client client, ResourceType type, Namespace ns,
                                    std::string name);

// The PartialObjectMetadata of one object (no spec or status).
KubeTask<nlohmann::json> get_object_metadata(Client client, ResourceType type, Namespace ns,
                                             std::string name);

// Coroutines here take no default arguments (g++ 12 mis-destroys a default
// built inside a co_await expression); the shorter forms are overloads.
KubeTask<ObjectList> list_objects(Client client, ResourceType type, Namespace ns,
                                  ListParams params);
KubeTask<ObjectList> list_objects(Client client, ResourceType type, Namespace ns);

// A page of list_objects in two steps, so that the next page can be asked
// for before this one is read: the answer as it came, with the continue
// token of its metadata when that stands before the items (as the API
// server writes it), then the reading, which checks the whole text. A page
// of far more items than its limit (twice it, and a few) is refused, and so
// is one that gives back the continue token it was asked with.
struct ListAnswer {
  std::string target;
  std::string body;
  std::string early_continue_token;    // empty: none found ahead of the items
  std::string early_resource_version;  // the list's, likewise
  std::int64_t limit = 0;              // the page's limit; 0: none asked
  std::string continue_token;          // the one the page was asked with
};
KubeTask<ListAnswer> fetch_list(Client client, ResourceType type, Namespace ns, ListParams params);
// Items `known` names are only stepped over (see detail::scan_list).
KubeResult<ObjectList> read_list_answer(const Client& client, ListAnswer answer,
                                        std::string_view kind, const detail::KnownItem& known = {});

// A list read as its answer arrives (open_request_stream), so that about
// 256 KiB of the answer is held besides the item being cut. The open
// resolves once the head is in, with list_objects's error for an answer that
// is not 2xx.
struct ListStream {
  Client client;
  std::string target;
  std::string kind;
  ByteStream answer;
  std::int64_t limit = 0;      // the page's limit; 0: none asked
  std::string continue_token;  // the one the page was asked with
};
enum class ListItems { Whole, Metadata };  // Metadata: PartialObjectMetadata items
KubeTask<ListStream> open_list_stream(Client client, ResourceType type, Namespace ns,
                                      ListParams params, ListItems items);
// With the default list parameters, whole items.
KubeTask<ListStream> open_list_stream(Client client, ResourceType type, Namespace ns);

// Hands each item list_objects would give to `on_item`, repaired alike, as
// soon as its text is in, in the server's order and on the caller's
// executor; the notices of the items left out come with the result. Fails
// as list_objects would, with its text, but possibly after some items were
// handed over (a broken transfer, a text refused as a whole only at its
// end): the caller drops those. A page of far more items than its limit is
// refused (as fetch_list's reading refuses it) as soon as they came, and
// the rest is not read; so is a page that gives back its own continue token.
struct StreamedList {
  std::size_t items = 0;
  std::vector<std::string> left_out;
  // The list's own; the continue token is empty on the last page.
  std::string api_version;
  std::string kind;
  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;
};
using ListItemVisitor = std::function<void(std::string_view item)>;
KubeTask<StreamedList> read_list_stream(ListStream list, ListItemVisitor on_item);
// Items `known` names are handed over unchecked (see detail::scan_list).
KubeTask<StreamedList> read_list_stream(ListStream list, ListItemVisitor on_item,
                                        detail::KnownItem known);

// What one list may hold over all its pages, far above the largest real
// clusters (about 150,000 pods, near 600 MiB of pod text at the usual 4 KiB
// a pod): a server that pages on honestly, each page full under a fresh
// continue token, would otherwise be read until memory runs out. Bytes count
// the items' texts.
inline constexpr std::size_t max_list_items = 250'000;
inline constexpr std::size_t max_list_bytes = std::size_t{1} << 30;

// The items and bytes of a list's pages so far. add_page gives the list's
// error (kind TooLarge, naming the limit) once a page takes it past either
// bound; the caller stops paging.
struct ListTally {
  std::size_t items = 0;
  std::size_t bytes = 0;
};
std::optional<KubeError> add_page(ListTally& tally, const Client& client, std::string_view target,
                                  std::size_t items, std::size_t bytes);
// The byte size of a page's items.
std::size_t item_bytes(const ObjectList& page);

// The items and bytes the lists of one read over several namespaces hold
// together. The namespaces of a cluster hold no more than one list may, or a
// read of many namespaces side by side would hold as many lists' worth. The
// lists may be read on several threads. Once past a bound the error stays,
// so the lists not yet read fail without a request.
class JointTally {
 public:
  std::optional<KubeError> add(const Client& client, std::string_view target, std::size_t items,
                               std::size_t bytes);
  void give_back(std::size_t items, std::size_t bytes);
  std::optional<KubeError> error() const;

 private:
  mutable std::mutex mutex_;
  ListTally tally_;
  std::optional<KubeError> error_;
};
using SharedTally = std::shared_ptr<JointTally>;

// One list's part of a joint tally (none: the list is read alone). What a
// list that starts again or fails had counted is given back, as its items
// are dropped; a list read whole keeps its part (keep()).
class JointShare {
 public:
  explicit JointShare(SharedTally joint) : joint_(std::move(joint)) {}
  JointShare(const JointShare&) = delete;
  JointShare& operator=(const JointShare&) = delete;
  ~JointShare() {
    if (!kept_) restart();
  }
  std::optional<KubeError> add(const Client& client, std::string_view target, std::size_t items,
                               std::size_t bytes);
  // The joint error, when the lists together are already past a bound.
  std::optional<KubeError> error() const;
  void restart();
  void keep() { kept_ = true; }

 private:
  SharedTally joint_;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;
  bool kept_ = false;
};

// Items are PartialObjectMetadata: kind, apiVersion and metadata only.
KubeTask<ObjectList> list_object_metadata(Client client, ResourceType type, Namespace ns,
                                          ListParams params);
KubeTask<ObjectList> list_object_metadata(Client client, ResourceType type, Namespace ns);

// A raw GET of an absolute API path ("/api/v1/nodes/n1/proxy/stats/summary");
// the answer body as text. Build paths with object_path where names go in.
KubeTask<std::string> get_text(Client client, std::string path, QueryParams query);
KubeTask<std::string> get_text(Client client, std::string path);

KubeTask<nlohmann::json> create_object(Client client, ResourceType type, Namespace ns,
                                       nlohmann::json body, CreateOptions options);
KubeTask<nlohmann::json> create_object(Client client, ResourceType type, Namespace ns,
                                       nlohmann::json body);

KubeTask<nlohmann::json> patch_object(Client client, ResourceType type, Namespace ns,
                                      std::string name, PatchKind kind, nlohmann::json patch,
                                      PatchOptions options);
KubeTask<nlohmann::json> patch_object(Client client, ResourceType type, Namespace ns,
                                      std::string name, PatchKind kind, nlohmann::json patch);

KubeTask<DeleteAnswer> delete_object(Client client, ResourceType type, Namespace ns,
                                     std::string name, DeleteOptions options);
KubeTask<DeleteAnswer> delete_object(Client client, ResourceType type, Namespace ns,
                                     std::string name);

// Discovery documents: GET /api, GET /apis, and GET /api/{v} or
// /apis/{group}/{version} for a group version such as "v1" or "apps/v1".
KubeTask<nlohmann::json> get_core_api_versions(Client client);
KubeTask<nlohmann::json> get_api_group_list(Client client);
KubeTask<nlohmann::json> get_api_resource_list(Client client, std::string group_version);

}  // namespace tarvelin::platform::kube
