// The cluster reads behind the cause facts, and the last log lines of a
// container.

#include "core/diagnosis/diag_causes.hpp"

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/namespace_reads.hpp"
#include "core/diagnosis/diagnostics_async.hpp"
#include "core/diagnosis/diagnostics_read.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using boost::asio::awaitable;
using namespace diag_read;

using Items = Result<std::vector<json>>;

// StorageClasses belong to the cluster and not to a namespace, so gather_causes reads them with
// cluster_list, whatever namespaces were asked for.
kube::ResourceType storage_class_type() {
  return {"storage.k8s.io", "v1", "storageclasses", "StorageClass", false};
}

// The empty group is the Kubernetes core API group.
kube::ResourceType config_map_type() { return {"", "v1", "configmaps", "ConfigMap", true}; }

// Only what the change check reads survives the parse; everything else of
// the metadata (annotations above all) is never built.
json trimmed_metadata(std::string_view item) {
  const json::parser_callback_t skip_heavy = [](int depth, json::parse_event_t event,
                                                json& parsed) {
    // Keys of the item itself come at depth 1 and those directly inside `metadata` at depth 2.
    // Only the latter are filtered: a false return drops the key with its value, while deeper
    // keys, such as the time within a managedFields entry, pass.
    if (event != json::parse_event_t::key || depth != 2) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    return key == "name" || key == "namespace" || key == "creationTimestamp" ||
           key == "managedFields";
  };
  // The last argument turns exceptions off, so a malformed item comes back as discarded. It then
  // yields an empty object, which collect_config_changes skips for want of a creation time.
  json object = json::parse(item, skip_heavy, false);
  json meta = json::object();
  if (object.is_discarded()) return meta;
  json* from = object.contains("metadata") ? &object["metadata"] : nullptr;
  if (from == nullptr || !from->is_object()) return meta;
  for (const char* key : {"name", "namespace", "creationTimestamp"}) {
    if (from->contains(key)) meta[key] = std::move((*from)[key]);
  }
  json times = json::array();
  for (const json& entry : pj::arr_at(*from, "managedFields")) {
    // Of each entry only the time is copied; its other members go away with `object` on return.
    if (const json* time = member(entry, "time")) times.push_back(json{{"time", *time}});
  }
  if (!times.empty()) meta["managedFields"] = std::move(times);
  return meta;
}

// The parameters are taken by value because an awaitable starts only when it is awaited:
// list_object_metadata builds all of these first and runs them later, when its loop variables are
// gone. `joint` is the exception in effect, one tally shared by all the lists.
awaitable<kube::KubeResult<kube::ObjectList>> metadata_list(kube::Client client,
                                                            kube::ResourceType type,
                                                            kube::Namespace ns,
                                                            kube::SharedTally joint) {
  auto request = list_whole(std::move(client), std::move(type), std::move(ns), kube::ListParams{},
                            kube::ListItems::Metadata, std::move(joint));
  auto answer = co_await std::move(request);
  co_return answer;
}

// Passing no namespace lists the whole cluster. A failed read is reduced to its error text, the
// form in which gather_causes notes it.
awaitable<Items> cluster_list(kube::Client client, kube::ResourceType type) {
  auto request = list_whole(std::move(client), std::move(type), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return fail(std::move(answer.error().text));
  co_return kube::parse_items(*answer);
}

// Context "dev", kind "Jobs" and error "timeout" give "dev: Jobs unavailable (timeout)".
void note_unread(std::vector<std::string>& unread, std::string_view context, std::string_view what,
                 const std::string& error) {
  unread.push_back(std::string(context) + ": " + std::string(what) + " unavailable (" + error +
                   ")");
}

// Returns a reference into `items`, or to one shared empty vector after a failure, so nothing is
// copied. `items` has to outlive the use of the result.
const std::vector<json>& items_or_empty(const Items& items) {
  static const std::vector<json> empty;
  return items ? *items : empty;
}

}  // namespace

awaitable<std::vector<json>> list_object_metadata(MetadataKind kind, kube::Client client,
                                                  std::vector<std::string> namespaces,
                                                  std::optional<std::string>* all_failed) {
  const kube::ResourceType type =
      kind == MetadataKind::ConfigMap ? config_map_type() : kube::kinds::secret();
  std::vector<kube::Namespace> scopes;
  // No namespaces means one list over all of them, expressed as a single scope without a name.
  if (namespaces.empty()) scopes.emplace_back(std::nullopt);
  for (auto& ns : namespaces) scopes.emplace_back(std::move(ns));

  std::vector<awaitable<kube::KubeResult<kube::ObjectList>>> reads;
  reads.reserve(scopes.size());
  // One tally for all scopes makes the size limit apply to their sum; a tally per list would let
  // the total grow with the number of namespaces.
  const auto joint = std::make_shared<kube::JointTally>();
  for (auto& scope : scopes) reads.push_back(metadata_list(client, type, std::move(scope), joint));
  // At most namespace_reads_at_once lists run together. Input order keeps the answers in the order
  // of the scopes, whichever finishes first, so the result does not depend on timing.
  auto joined = platform::async::join_bounded(std::move(reads), namespace_reads_at_once,
                                              platform::async::JoinOrder::Input);
  auto answers = co_await std::move(joined);
  // Past the joint limit everything is dropped, also the lists that did answer, since a partial
  // result would look complete.
  if (auto past = joint->error()) {
    if (all_failed != nullptr) *all_failed = std::move(past->text);
    co_return std::vector<json>{};
  }

  std::vector<json> metadata;
  std::optional<std::string> last_error;
  bool any_answered = false;
  for (auto& answer : answers) {
    // Two layers can fail: the outer result belongs to the join and the inner one to the
    // Kubernetes read. The inner one exists only when the outer holds a value, hence this order.
    if (!answer) {
      last_error = std::move(answer.error());
    } else if (!*answer) {
      last_error = std::move(answer->error().text);
    } else {
      any_answered = true;
      for (std::string_view item : (*answer)->items) metadata.push_back(trimmed_metadata(item));
      answer->value() = kube::ObjectList{};  // the body holds every annotation: let it go now
    }
  }
  // One answered namespace is enough to count as success. Only when none answered does the caller
  // get an error, that of the last failed scope.
  if (all_failed != nullptr && !any_answered && last_error) *all_failed = std::move(last_error);
  co_return metadata;
}

// `unread` is a reference used after the reads have finished, so the caller has to keep it alive
// until this coroutine is done.
awaitable<CauseFacts> gather_causes(kube::Client client, std::string context,
                                    std::vector<std::string> namespaces,
                                    std::vector<std::string>& unread) {
  // Each result starts out as failed with this text, so a read that never stores an answer counts
  // as unread and not as an empty list.
  const std::string cancelled(platform::async::cancelled_text);
  Items deployments = fail(cancelled), replica_sets = fail(cancelled), jobs = fail(cancelled),
        services = fail(cancelled), slices = fail(cancelled), ingresses = fail(cancelled),
        claims = fail(cancelled), classes = fail(cancelled);
  std::vector<json> config_maps, secrets;
  std::optional<std::string> config_maps_failed, secrets_failed;

  std::vector<awaitable<void>> reads;
  // Each read writes into a local of this coroutine through a reference. The locals stay in place
  // until all reads are done, and none may be looked at before run_all has been awaited.
  auto typed = [&](TypedKind kind, Items& out) {
    reads.push_back(diag_async::store_into(list_in_namespaces(kind, client, namespaces), out));
  };
  typed(TypedKind::Deployment, deployments);
  typed(TypedKind::ReplicaSet, replica_sets);
  typed(TypedKind::Job, jobs);
  typed(TypedKind::Service, services);
  typed(TypedKind::EndpointSlice, slices);
  typed(TypedKind::Ingress, ingresses);
  typed(TypedKind::PersistentVolumeClaim, claims);
  reads.push_back(diag_async::store_into(cluster_list(client, storage_class_type()), classes));
  reads.push_back(diag_async::store_into(
      list_object_metadata(MetadataKind::ConfigMap, client, namespaces, &config_maps_failed),
      config_maps));
  reads.push_back(diag_async::store_into(
      list_object_metadata(MetadataKind::Secret, client, namespaces, &secrets_failed), secrets));
  auto all = diag_async::run_all(std::move(reads));
  co_await std::move(all);

  // The order of this table is the order of the notes, so they come out the same whichever read
  // failed first.
  const std::pair<const Items*, std::string_view> checked[] = {
      {&deployments, "Deployments"},
      {&replica_sets, "ReplicaSets"},
      {&jobs, "Jobs"},
      {&services, "Services"},
      {&slices, "EndpointSlices"},
      {&ingresses, "Ingresses"},
      {&claims, "PersistentVolumeClaims"},
      {&classes, "StorageClasses"},
  };
  for (const auto& [items, what] : checked) {
    if (!*items) note_unread(unread, context, what, items->error());
  }
  // The metadata lists report failure through their own optionals, because their plain vectors
  // cannot tell "none" from "not read".
  if (config_maps_failed) note_unread(unread, context, "ConfigMaps", *config_maps_failed);
  if (secrets_failed) note_unread(unread, context, "Secrets", *secrets_failed);

  CauseFacts facts;
  // When only the ReplicaSets are unread, the rollouts are still recorded, with empty
  // replica_sets; the note in `unread` tells the difference.
  facts.rollouts =
      check_rollouts(context, items_or_empty(deployments), items_or_empty(replica_sets));
  for (const json& job : items_or_empty(jobs)) facts.jobs.push_back(job_facts(context, job));
  // Without the slices every Service would read as having no endpoints.
  if (slices) {
    facts.services = check_service_endpoints(context, items_or_empty(services), *slices,
                                             items_or_empty(ingresses));
  }
  // Without the Services every backend would read as missing.
  if (services)
    facts.missing_backends =
        check_ingress_backends(context, items_or_empty(services), items_or_empty(ingresses));
  // Null and an empty list differ here: with null check_claims leaves class_found and
  // default_class_missing unset, while an empty list makes it report the class as missing.
  facts.claims = check_claims(context, items_or_empty(claims), classes ? &*classes : nullptr);
  facts.config_changes = collect_config_changes(context, "ConfigMap", config_maps);
  for (auto& change : collect_config_changes(context, "Secret", secrets))
    facts.config_changes.push_back(std::move(change));
  co_return facts;
}

// `clock` is held by reference across the waits, so a caller that passes its own must keep it
// alive until the answer is there.
awaitable<LogTailAnswer> fetch_last_log_lines(LogTailRequest request,
                                              const platform::async::Clock& clock) {
  // The names are copied, not moved, because `request` is still needed for the lookup, the path
  // and the query. They are set before anything can fail, so an error answer also says which pod
  // it is about.
  LogTailAnswer answer{.context = request.context,
                       .namespace_name = request.namespace_name,
                       .pod = request.pod,
                       .outcome = std::vector<std::string>{}};
  auto lookup = client_for_context(request.context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) {
    answer.outcome = std::move(client.error());
    co_return answer;
  }
  auto path = kube::object_path(kube::kinds::pod(), request.namespace_name, request.pod, "log");
  if (!path) {
    answer.outcome = std::move(path.error().text);
    co_return answer;
  }
  // The trimming to three lines is asked of the server, so a long log is not transferred whole.
  kube::QueryParams query{{"container", request.container},
                          {"previous", request.previous ? "true" : "false"},
                          {"limitBytes", "4096"},
                          {"tailLines", "3"}};
  auto read = kube::get_text(std::move(*client), std::move(*path), std::move(query));
  // When the time runs out, the outer result fails with log_tail_timeout_text, which lets a reader
  // of the answer recognise a timeout by comparing with that constant.
  auto timed = platform::async::with_deadline(std::chrono::seconds(3), std::move(read),
                                              std::string(log_tail_timeout_text), clock);
  auto text = co_await std::move(timed);
  // The outer result is the deadline's and the inner one the read's; the inner one may be looked
  // at only once the outer is known to hold a value.
  if (!text) {
    answer.outcome = std::move(text.error());
  } else if (!*text) {
    answer.outcome = std::move(text->error().text);
  } else {
    // Blank lines among those returned drop out here, so the list holds from zero to three lines;
    // an empty one is still a success and not an error.
    answer.outcome = last_text_lines(**text, 3);
  }
  co_return answer;
}

}  // namespace tarvelin::core
