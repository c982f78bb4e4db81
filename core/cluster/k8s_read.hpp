#pragma once

// Lists of the typed kinds that the diagnosis engine and the history sample
// read, namespace by namespace, merged in the order of the namespaces given.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/json_scan.hpp"
#include "platform/kube/json_types.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/resource.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

enum class TypedKind {
  Ingress,
  DaemonSet,
  Deployment,
  ReplicaSet,
  StatefulSet,
  ControllerRevision,
  PersistentVolumeClaim,
  Pod,
  Event,  // the core group's event, not events.k8s.io
  Service,
  Job,
  EndpointSlice,
};

inline constexpr int typed_kind_count = 12;

platform::kube::ResourceType typed_kind_resource(TypedKind kind);

// Writes a warning for each item the answer left out (too deep to read), so
// a read that goes on without them still says which are missing.
void log_left_out(const platform::kube::ObjectList& list);

// Every object of `kind` in the given namespaces, whole, in namespace order
// and each namespace's items in the server's order. No namespaces: one
// cluster-wide list. A namespace that fails is dropped when another answered;
// when all fail, the error is the last namespace's text. Each request runs
// under kube_request_deadline().
boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_in_namespaces(
    TypedKind kind, platform::kube::Client client, std::vector<std::string> namespaces);

// The same reads with the same merging and failure rules, but each item's
// JSON text goes to `visit` in that order and no tree is built here, so a
// caller that folds items into small records never holds a large list's
// trees at once. The namespaces' lists together may hold no more than one
// list may (platform::kube::JointTally): past that the read fails with that
// error. The reads are in flight namespace_reads_at_once at a time,
// and each answer is visited as soon as it and the ones before it are in,
// then released.
// Gives the number of items visited.
using ItemVisitor = std::function<void(std::string_view item)>;
boost::asio::awaitable<Result<std::size_t>> visit_in_namespaces(TypedKind kind,
                                                                platform::kube::Client client,
                                                                std::vector<std::string> namespaces,
                                                                ItemVisitor visit);

// The lists of list_in_namespaces, with its requests, order, merging and
// failure rules, but read as the answers stream in (visit_as_answered) and
// each item kept as the tree `tree_of` makes of its text, so a caller that
// keeps a few members of each never holds a large list's whole trees. A
// namespace cut off after some items leaves none of them.
using ItemTree = std::function<nlohmann::json(std::string_view item)>;
boost::asio::awaitable<Result<std::vector<nlohmann::json>>> list_trees_in_namespaces(
    TypedKind kind, platform::kube::Client client, std::vector<std::string> namespaces,
    ItemTree tree_of);

// A list read whole is asked for in pages of this many items, as kubectl
// pages its lists but in fewer requests (ten thousand pods are five), so
// that a server that ignores the limit is refused within its first page.
inline constexpr std::int64_t whole_list_page_size = 2000;

// Every page of one list (std::nullopt: across all namespaces), each item to
// `visit` as soon as its text is in, so that about 256 KiB of an answer is
// held besides the item being cut. Items `known` names come unchecked (see
// platform::kube::detail::scan_list). A page far past its limit or one that
// repeats its continue token ends the read with its error, and so does a
// list past platform::kube::max_list_items or max_list_bytes. A continue token
// that expired between pages starts the list again, once: `restart` is told,
// and the caller drops what it was given. Fails as a list read whole would,
// with its text, but possibly after some items were visited: the caller
// drops those. The wait for each page's head runs under
// kube_request_deadline(), the whole read under kube_read_bound(). The
// result counts the items of every page and keeps the first page's
// metadata.
// With a joint tally (`joint`), the list also counts into it, and fails
// with its error once the lists read with it together pass either bound.
using ListRestart = std::function<void()>;
boost::asio::awaitable<platform::kube::KubeResult<platform::kube::StreamedList>> stream_pages(
    platform::kube::Client client, platform::kube::ResourceType type, std::optional<std::string> ns,
    platform::kube::ListParams params, platform::kube::ListItems items, ItemVisitor visit,
    ListRestart restart, platform::kube::detail::KnownItem known,
    platform::kube::SharedTally joint = {});

// The pages of stream_pages joined into one list, as list_objects gives a
// list read in one answer (no continue token).
boost::asio::awaitable<platform::kube::KubeResult<platform::kube::ObjectList>> list_whole(
    platform::kube::Client client, platform::kube::ResourceType type, std::optional<std::string> ns,
    platform::kube::ListParams params, platform::kube::ListItems items,
    platform::kube::SharedTally joint = {});
// Whole items, with the default list parameters.
boost::asio::awaitable<platform::kube::KubeResult<platform::kube::ObjectList>> list_whole(
    platform::kube::Client client, platform::kube::ResourceType type,
    std::optional<std::string> ns);

// stream_pages with the default list parameters and whole items. Gives the
// number of items visited and logs those left out.
boost::asio::awaitable<platform::kube::KubeResult<std::size_t>> stream_list(
    platform::kube::Client client, platform::kube::ResourceType type, std::optional<std::string> ns,
    ItemVisitor visit, ListRestart restart, platform::kube::detail::KnownItem known,
    platform::kube::SharedTally joint = {});

// As visit_in_namespaces, but each answer's items are visited as they
// arrive, whatever the answers before it do: a read holds about 256 KiB
// of its answer besides the item being cut, and a slow namespace holds back
// no other one. `visit` gets the namespace's index in `namespaces` (0 for
// the cluster-wide read) with each item, each namespace's items in the
// server's order, the namespaces' items interleaved. A read can fail after
// some of its items were visited (a cut connection, an answer refused at
// its end): `failed` is then told its index and the error's text, and the
// caller drops what that namespace gave. Every failed namespace is told. The result follows the
// same rules: a failed namespace counts only when none answered, and then with the text of the last
// one in `namespaces`. A namespace whose list starts again (see stream_pages) is told to
// `restarted`, and the caller drops what it gave.
using IndexedItemVisitor = std::function<void(std::size_t namespace_index, std::string_view item)>;
using FailedNamespace = std::function<void(std::size_t namespace_index, const std::string& error)>;
using RestartedNamespace = std::function<void(std::size_t namespace_index)>;
boost::asio::awaitable<Result<std::size_t>> visit_as_answered(
    TypedKind kind, platform::kube::Client client, std::vector<std::string> namespaces,
    IndexedItemVisitor visit, FailedNamespace failed, RestartedNamespace restarted);

}  // namespace tarvelin::core
