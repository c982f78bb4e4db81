/*
 * Turns Kubernetes objects into the nodes and links of a topology. Nodes are unique by id, and a
 * link is accepted only when both of its ends already exist, so the order of steps matters
 * throughout. add_cluster_nodes has to run before add_namespace_objects, which adds the namespace,
 * then workloads, Jobs, ReplicaSets, claims, pods, Services and Ingresses, each step linking to
 * nodes from the steps before it. An OwnerRegistry local to that pass maps owner uids to node ids.
 * Objects that find no owner in the graph are tied to the namespace instead.
 */
#include "core/graph/graph_builder.hpp"

#include <nlohmann/json.hpp>

#include "core/cluster/quantity.hpp"
#include "core/graph/graph_rules.hpp"
#include "platform/json/lenient.hpp"

namespace tarvelin::core {

namespace lj = platform::json;
using nlohmann::json;
using platform::text::Instant;

// [SECTION] Builder

TopologyBuilder new_topology_builder() { return {}; }

// The first node with an id wins: a second one is dropped, returns false and leaves the builder
// unchanged.
bool push_topology_node(TopologyBuilder& builder, TopologyNode node) {
  // The position the node is about to take in builder.nodes. Links are keyed by these indexes, so
  // nodes must not be removed or reordered while building.
  const auto index = static_cast<std::uint32_t>(builder.nodes.size());
  // The id is copied into the map as its key, so the node itself can still be moved on the next
  // line.
  if (!builder.node_ids.try_emplace(node.id, index).second) return false;
  builder.nodes.push_back(std::move(node));
  return true;
}

bool add_topology_link(TopologyBuilder& builder, std::string_view source, std::string_view target,
                       Relation relation) {
  const auto from = builder.node_ids.find(source);
  const auto to = builder.node_ids.find(target);
  // A missing end is no error, just no link. Callers must therefore push both nodes first; a link
  // tried too early is not added later.
  if (from == builder.node_ids.end() || to == builder.node_ids.end()) return false;
  // The relation is part of the key: two nodes may be joined once for each relation, but a pod
  // that refers to one ConfigMap twice still gets a single Mounts link.
  if (!builder.link_keys.insert(LinkKey{from->second, to->second, relation}).second) return false;
  const std::string word(relation_word(relation));
  builder.links.push_back(TopologyLink{from->first, to->first, word, word});
  return true;
}

bool has_topology_node(const TopologyBuilder& builder, std::string_view id) {
  return builder.node_ids.contains(id);
}

// Copies everything, since the builder goes on growing after a partial topology is sent. The cost
// rises with the size of the map, which is why emit_partial_topology checks its conditions first.
Topology topology_snapshot(const TopologyBuilder& builder) {
  return Topology{builder.nodes, builder.links, topology_kinds(), builder.errors};
}

// Moves the lists out, so the builder must not be used afterwards: its id index would point into
// emptied lists.
Topology finish_topology(TopologyBuilder&& builder) {
  return Topology{std::move(builder.nodes), std::move(builder.links), topology_kinds(),
                  std::move(builder.errors)};
}

bool emit_partial_topology(const TopologyProgress& progress, ProgressThrottle& throttle,
                           const TopologyBuilder& builder, const platform::async::Clock& clock) {
  if (!progress) return false;
  // Only the node count is compared, so new links or errors alone do not cause a report.
  if (builder.nodes.size() == throttle.last_node_count) return false;
  const auto now = clock.now();
  // A report held back here is not queued. last_node_count stays as it was, so a later call past
  // the interval sends the state of that moment.
  if (throttle.last_emitted && now - *throttle.last_emitted < throttle.interval) return false;
  // Noted before the callback runs, so the time spent in the callback counts towards the interval.
  throttle.last_emitted = now;
  throttle.last_node_count = builder.nodes.size();
  progress(topology_snapshot(builder));
  return true;
}

// [SECTION] Warnings and pod figures

WarningsByObject group_warning_events(const std::vector<json>& events) {
  // The key is kind and name without a namespace, so the events passed in must all come from one
  // namespace.
  WarningsByObject out;
  for (const auto& event : events) {
    if (lj::str_at(event, "type") != "Warning") continue;
    const auto kind = lj::opt_str_at(event, "involvedObject", "kind");
    const auto name = lj::opt_str_at(event, "involvedObject", "name");
    if (!kind || !name) continue;
    auto& notes = out[{std::string(*kind), std::string(*name)}];
    // The cap keeps the first warnings in list order; nothing is sorted by time here.
    if (notes.size() >= max_warnings_per_node) continue;
    notes.push_back(WarningNote{std::string(lj::opt_str_at(event, "reason").value_or("Unknown")),
                                std::string(lj::str_at(event, "message")), "Warning"});
  }
  return out;
}

std::vector<WarningNote> recent_warnings_for(const WarningsByObject& warnings,
                                             std::string_view kind, std::string_view name) {
  // Searched with a pair of views, so no strings are built for the lookup. The notes are returned
  // as a copy, and an object without warnings gets an empty list.
  const auto it = warnings.find(std::pair<std::string_view, std::string_view>(kind, name));
  if (it == warnings.end()) return {};
  return it->second;
}

PodContainerBounds pod_container_bounds(const json& pod) {
  PodContainerBounds out;
  auto add = [](std::optional<double>& sum, std::optional<double> value) {
    // The sum stays empty until a first value arrives, which keeps "not set" apart from 0.
    // Containers parsed as 100, unset and 250 give 350; if none sets a value, the result is empty.
    // Text that gives no quantity is skipped in the same way.
    if (value) sum = sum.value_or(0.0) + *value;
  };
  // Only spec.containers is summed; init containers do not count.
  for (const auto& container : lj::arr_at(pod, "spec", "containers")) {
    const json* resources = lj::member_at(container, "resources");
    if (!resources) continue;
    const json& limits = lj::obj_at(*resources, "limits");
    const json& requests = lj::obj_at(*resources, "requests");
    if (auto q = lj::opt_str_at(limits, "cpu")) add(out.cpu_limit, parse_cpu_quantity(*q));
    if (auto q = lj::opt_str_at(limits, "memory")) add(out.memory_limit, parse_memory_quantity(*q));
    if (auto q = lj::opt_str_at(requests, "cpu")) add(out.cpu_request, parse_cpu_quantity(*q));
    if (auto q = lj::opt_str_at(requests, "memory")) {
      add(out.memory_request, parse_memory_quantity(*q));
    }
  }
  return out;
}

// [SECTION] Object nodes

namespace {

// The view can point into the object's own text, so use it only while the object lives.
std::string_view object_name(const json& object) { return lj::str_at(object, "metadata", "name"); }

TopologyNode pod_node(std::string_view context, std::string_view ns, const json& pod,
                      const WarningsByObject& warnings, const GraphContext& graph,
                      const PodMetricsByName& metrics, Instant now, PodGraphStatus status) {
  // status is taken by value because its detail is moved into the node below; the counts read from
  // it afterwards are separate fields.
  const std::string_view name = object_name(pod);
  TopologyNode node =
      make_topology_node(context, "Pod", ns, name, status.status, std::move(status.detail),
                         compact_age_text(creation_time(pod), now),
                         recent_warnings_for(warnings, "Pod", name), topology_kind_size("Pod"));
  node.restarts = status.restarts;
  node.ready_containers = status.ready_containers;
  node.containers = status.containers;

  const PodContainerBounds bounds = pod_container_bounds(pod);
  node.cpu_limit = bounds.cpu_limit;
  node.memory_limit = bounds.memory_limit;
  node.cpu_request = bounds.cpu_request;
  node.memory_request = bounds.memory_request;

  // The context's usage is keyed by namespace and name. A pod without an entry keeps its usage
  // fields empty instead of showing 0.
  const auto usage = graph.usage.pods.find(std::pair<std::string_view, std::string_view>(ns, name));
  if (usage != graph.usage.pods.end()) {
    node.cpu_used = usage->second.cpu_millicores;
    node.memory_used = usage->second.memory_bytes;
    if (const auto& traffic = usage->second.traffic) {
      // The two rates are set together or not at all, while the error sum below needs neither of
      // them.
      if (traffic->rx_per_second && traffic->tx_per_second) {
        node.network_in = traffic->rx_per_second;
        node.network_out = traffic->tx_per_second;
      }
      // Summed as floats: two large counters must not wrap.
      node.network_errors =
          static_cast<double>(traffic->rx_errors) + static_cast<double>(traffic->tx_errors);
    }
  }
  // Runs after the usage figures so that these win, field by field. If usage gave CPU 120 and
  // memory, and the metrics hold only CPU 150, the node shows 150 and keeps the memory from usage.
  // Keyed by name alone, as the metrics belong to the namespace being added.
  const auto sums = metrics.find(name);
  if (sums != metrics.end()) {
    if (sums->second.cpu_millicores) node.cpu_used = sums->second.cpu_millicores;
    if (sums->second.memory_bytes) node.memory_used = sums->second.memory_bytes;
  }
  return node;
}

// The owner's node id when it has a node; a folded ReplicaSet has none.
std::optional<std::string> owner_with_node(const TopologyBuilder& builder,
                                           std::optional<std::string> id) {
  if (id && has_topology_node(builder, *id)) return id;
  return std::nullopt;
}

// These nodes are made from the name in the pod's spec alone, without the object itself: hence the
// ready status and no age, detail or warnings. The pod's node must already be in the builder, or
// the Mounts link is refused.
void add_referenced_nodes(TopologyBuilder& builder, std::string_view context, std::string_view ns,
                          std::string_view pod_id, std::string_view kind,
                          const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // Most pods share their ConfigMaps and Secrets: build the node only once.
    const std::string id = topology_node_id(context, kind, ns, name);
    if (!has_topology_node(builder, id)) {
      push_topology_node(builder,
                         make_topology_node(context, kind, ns, name, status_ready, std::nullopt,
                                            std::nullopt, {}, topology_kind_size(kind)));
    }
    add_topology_link(builder, pod_id, id, Relation::Mounts);
  }
}

}  // namespace

std::string add_object_node(TopologyBuilder& builder, OwnerRegistry& registry,
                            std::string_view context, std::string_view namespace_name,
                            std::string_view kind, const json& object, std::string_view status,
                            std::string detail, std::vector<WarningNote> warnings, Instant now) {
  const std::string_view name = object_name(object);
  TopologyNode node =
      make_topology_node(context, kind, namespace_name, name, status, std::move(detail),
                         compact_age_text(creation_time(object), now), std::move(warnings), 34);
  // Copied before the node is moved into the builder. The id is returned even if a node with it
  // was already there, so callers can link to it either way.
  std::string id = node.id;
  // Lets objects added later find this node through the uid in their owner references.
  register_owner(registry, object, id, kind);
  push_topology_node(builder, std::move(node));
  return id;
}

void add_cluster_nodes(TopologyBuilder& builder, GraphContext& graph,
                       const std::vector<json>& nodes, Instant now) {
  for (const auto& object : nodes) {
    const std::string_view name = object_name(object);
    // Remembered so that pods are linked only to nodes that were listed.
    graph.node_names.emplace(name);
    GraphStatus status = graph_node_status(object);
    push_topology_node(builder, make_topology_node(graph.context, "Node", std::nullopt, name,
                                                   status.status, std::move(status.detail),
                                                   compact_age_text(creation_time(object), now), {},
                                                   topology_kind_size("Node")));
  }
}

// [SECTION] Namespace pass

void add_namespace_objects(TopologyBuilder& builder, const GraphContext& graph, std::string_view ns,
                           const NamespaceObjects& objects, bool collapse_replicasets,
                           Instant now) {
  // Works on one namespace. The registry and the claim and Service maps below live only for this
  // call, so owners, claims and Ingress backends are resolved within the namespace.
  const std::string_view context = graph.context;
  const WarningsByObject warnings = group_warning_events(objects.events);
  auto warnings_for = [&](std::string_view kind, const json& object) {
    return recent_warnings_for(warnings, kind, object_name(object));
  };

  // Kept for the whole pass: it is the parent in every Contains link below.
  const std::string namespace_id = topology_node_id(context, "Namespace", std::nullopt, ns);
  std::optional<std::string> namespace_detail;
  std::string_view namespace_status = status_ready;
  if (graph.terminating_namespaces.contains(ns)) {
    namespace_status = status_warning;
    namespace_detail = "Terminating";
  }
  // Pushed before anything else, because every Contains link needs this node as its source.
  push_topology_node(builder,
                     make_topology_node(context, "Namespace", std::nullopt, ns, namespace_status,
                                        std::move(namespace_detail), std::nullopt, {},
                                        topology_kind_size("Namespace")));
  OwnerRegistry registry;
  // Ids to hang directly under the namespace; their links are added at the end of the pass.
  std::vector<std::string> unowned;

  auto add_workloads = [&](std::string_view kind, const std::vector<json>& list) {
    for (const auto& object : list) {
      GraphStatus status =
          kind == "CronJob" ? graph_cronjob_status(object) : graph_replica_status(kind, object);
      // Owner references of these four kinds are not looked at: they go under the namespace in
      // every case.
      unowned.push_back(add_object_node(builder, registry, context, ns, kind, object, status.status,
                                        std::move(status.detail), warnings_for(kind, object), now));
    }
  };
  // These calls come before the Jobs and ReplicaSets, which look up their owners in the registry
  // filled here. With CronJobs added later, their Jobs would fall back to the namespace.
  add_workloads("Deployment", objects.deployments);
  add_workloads("StatefulSet", objects.statefulsets);
  add_workloads("DaemonSet", objects.daemonsets);
  add_workloads("CronJob", objects.cronjobs);

  for (const auto& job : objects.jobs) {
    GraphStatus status = graph_job_status(lj::member_at(job, "status"));
    std::string id = add_object_node(builder, registry, context, ns, "Job", job, status.status,
                                     std::move(status.detail), warnings_for("Job", job), now);
    // A Job with owners (usually a CronJob's) hangs under its owner when that
    // is in the graph, and under the namespace otherwise, so it is never left
    // without a link.
    std::optional<std::string> owner;
    if (auto uid = controlling_owner_uid(job)) {
      owner = owner_with_node(builder, resolve_owner_id(*uid, registry, collapse_replicasets));
    }
    // The comparison keeps an object that names itself as its owner from being linked to itself;
    // it goes under the namespace.
    if (owner && *owner != id) {
      add_topology_link(builder, *owner, id, Relation::Owns);
    } else {
      unowned.push_back(std::move(id));
    }
  }

  // All ReplicaSets are registered before folding is decided, since the fold set is worked out
  // from the registry. Folded ones are registered too, so a pod's reference to one can still be
  // looked up.
  for (const auto& rs : objects.replicasets) {
    register_owner(registry, rs, topology_node_id(context, "ReplicaSet", ns, object_name(rs)),
                   "ReplicaSet");
  }
  const FoldSet folded = replica_set_fold_set(registry, collapse_replicasets);
  for (const auto& rs : objects.replicasets) {
    // A folded ReplicaSet gets neither node nor link. One without a uid cannot be in the set and
    // is always shown.
    if (const auto uid = lj::opt_str_at(rs, "metadata", "uid");
        uid && folded.contains(std::string(*uid)))
      continue;
    GraphStatus status = graph_replica_status("ReplicaSet", rs);
    std::string id =
        add_object_node(builder, registry, context, ns, "ReplicaSet", rs, status.status,
                        std::move(status.detail), warnings_for("ReplicaSet", rs), now);
    // The first reference, not the controlling one, looked up without folding.
    std::optional<std::string> owner;
    const json& refs = lj::arr_at(rs, "metadata", "ownerReferences");
    if (!refs.empty()) {
      if (const auto uid = lj::opt_str_at(refs.front(), "uid")) {
        if (const auto it = registry.find(std::string(*uid)); it != registry.end()) {
          // The registry also holds ids without a node, so a match there is not enough to link to.
          owner = owner_with_node(builder, it->second.id);
        }
      }
    }
    if (owner && *owner != id) {
      add_topology_link(builder, *owner, id, Relation::Owns);
    } else {
      unowned.push_back(std::move(id));
    }
  }

  // Claim ids by name, for the pods below. Claims are not put under the namespace in this pass;
  // their links come from the pods that mount them.
  std::unordered_map<std::string, std::string> claim_ids;
  for (const auto& claim : objects.persistentvolumeclaims) {
    const std::string_view name = object_name(claim);
    GraphStatus status = graph_claim_status(claim);
    TopologyNode node = make_topology_node(
        context, "PersistentVolumeClaim", ns, name, status.status, std::move(status.detail),
        compact_age_text(creation_time(claim), now), warnings_for("PersistentVolumeClaim", claim),
        topology_kind_size("PersistentVolumeClaim"));
    claim_ids.emplace(name, node.id);
    push_topology_node(builder, std::move(node));
  }

  // What the Services need of each pod after its node has been moved away: the id to link to, the
  // labels to match and whether it counts as an endpoint.
  struct SelectablePod {
    std::string id;
    LabelMap labels;
    bool serving = false;
  };
  std::vector<SelectablePod> pods;
  pods.reserve(objects.pods.size());
  for (const auto& pod : objects.pods) {
    PodGraphStatus status = graph_pod_status(pod, now.seconds);
    // Read before status is moved into pod_node.
    const bool serving = status.serving;
    TopologyNode node =
        pod_node(context, ns, pod, warnings, graph, objects.pod_metrics, now, std::move(status));
    const std::string id = node.id;
    push_topology_node(builder, std::move(node));
    pods.push_back({id, label_map(lj::member_at(pod, "metadata", "labels")), serving});

    std::optional<std::string> owner;
    // A pod hangs under its controlling owner when that resolves to a node in the graph, and
    // directly under the namespace otherwise. The resolver is told about collapse_replicasets
    // because a folded ReplicaSet has no node to link to.
    if (auto uid = controlling_owner_uid(pod)) {
      owner = owner_with_node(builder, resolve_owner_id(*uid, registry, collapse_replicasets));
    }
    if (owner) {
      add_topology_link(builder, *owner, id, Relation::Owns);
    } else {
      add_topology_link(builder, namespace_id, id, Relation::Contains);
    }
    // A pod not yet scheduled has no nodeName and gets no link; nor does one on a node missing
    // from the list.
    if (const auto node_name = lj::opt_str_at(pod, "spec", "nodeName");
        node_name && graph.node_names.contains(*node_name)) {
      add_topology_link(builder, id, topology_node_id(context, "Node", std::nullopt, *node_name),
                        Relation::Schedules);
    }
    const PodReferences refs = pod_references(pod);
    for (const auto& claim : refs.claims) {
      // A claim that was not listed is skipped. ConfigMaps and Secrets differ: their nodes are
      // created from the reference itself.
      if (const auto it = claim_ids.find(claim); it != claim_ids.end()) {
        add_topology_link(builder, id, it->second, Relation::Mounts);
      }
    }
    add_referenced_nodes(builder, context, ns, id, "ConfigMap", refs.config_maps);
    add_referenced_nodes(builder, context, ns, id, "Secret", refs.secrets);
  }

  std::unordered_map<std::string, std::string> service_ids;
  // Keeps the Services in list order for the links at the end, as iterating the unordered map
  // would give no fixed order.
  std::vector<std::string> service_order;
  for (const auto& service : objects.services) {
    const std::string_view name = object_name(service);
    const LabelMap selector = label_map(lj::member_at(service, "spec", "selector"));
    // Every matched pod is routed to; only the serving ones are endpoints.
    std::vector<const std::string*> selected;
    std::size_t serving = 0;
    for (const auto& pod : pods) {
      if (!selector_matches(selector, pod.labels)) continue;
      // Pointers into pods stay valid because that vector no longer grows.
      selected.push_back(&pod.id);
      // With three matching pods of which one is serving, the Service gets three Routes links, but
      // its status is worked out from a count of 1.
      if (pod.serving) ++serving;
    }
    // Unread pods say nothing of the endpoints: the map's notice names the failed list.
    GraphStatus status = objects.pods_unread ? GraphStatus{status_unknown, std::string()}
                                             : graph_service_status(selector.size(), serving);
    std::optional<std::string> detail;
    // An empty detail text becomes an absent one, so the node does not carry a blank line of
    // detail.
    if (!status.detail.empty()) detail = std::move(status.detail);
    TopologyNode node =
        make_topology_node(context, "Service", ns, name, status.status, std::move(detail),
                           compact_age_text(creation_time(service), now),
                           warnings_for("Service", service), topology_kind_size("Service"));
    const std::string id = node.id;
    push_topology_node(builder, std::move(node));
    for (const std::string* pod_id : selected)
      add_topology_link(builder, id, *pod_id, Relation::Routes);
    service_ids.emplace(name, id);
    service_order.push_back(id);
  }

  for (const auto& ingress : objects.ingresses) {
    const std::vector<std::string> backends = ingress_backend_services(ingress);
    std::vector<const std::string*> targets;
    for (const auto& name : backends) {
      // The pointers go into the map's values and stay valid, as no Service is added any more. A
      // backend naming a Service that was not listed is left out of targets.
      if (const auto it = service_ids.find(name); it != service_ids.end())
        targets.push_back(&it->second);
    }
    // Both counts are passed so that missing backends show up: backends web and api with only web
    // listed give 2 and 1.
    GraphStatus status = graph_ingress_status(backends.size(), targets.size());
    TopologyNode node =
        make_topology_node(context, "Ingress", ns, object_name(ingress), status.status,
                           std::move(status.detail), compact_age_text(creation_time(ingress), now),
                           warnings_for("Ingress", ingress), topology_kind_size("Ingress"));
    const std::string id = node.id;
    push_topology_node(builder, std::move(node));
    for (const std::string* target : targets)
      add_topology_link(builder, id, *target, Relation::Routes);
    // Added whether or not any backend was found, so an Ingress always has a link to its
    // namespace.
    add_topology_link(builder, namespace_id, id, Relation::Contains);
  }

  // Workloads come first, then Jobs and ReplicaSets without an owner in the graph, in the order
  // they were collected; the Services follow. All of these nodes exist by now, so no link is
  // refused for a missing end.
  for (const auto& id : unowned) add_topology_link(builder, namespace_id, id, Relation::Contains);
  for (const auto& id : service_order)
    add_topology_link(builder, namespace_id, id, Relation::Contains);
}

}  // namespace tarvelin::core
