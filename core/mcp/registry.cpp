// The one list of the MCP tools: each entry names a tool with its catalogue
// entry, its write gate, its argument reader and its handler. tools/list,
// tools/call's parsing and its dispatch all read it.

#include <tuple>
#include <type_traits>
#include <variant>

#include "core/cluster/kind_capabilities.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/tools.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// [SECTION] Properties

json prop(std::string_view type, std::string_view description) {
  // A braced list of pairs that each start with a string becomes a JSON object, so prop("string",
  // "Pod name.") gives {"type": "string", "description": "Pod name."}. The other property helpers
  // start from this object and add keys to it.
  return {{"type", type}, {"description", description}};
}

// Builds an integer property with inclusive bounds. The lower bound is always written, while the
// upper one is optional.
json int_prop(std::string_view description, std::int64_t minimum,
              std::optional<std::int64_t> maximum) {
  json p = prop("integer", description);
  p["minimum"] = minimum;
  // With std::nullopt the key is left out rather than written as null, so the schema sets no upper
  // bound; `since_seconds` is declared that way, with a minimum of 1 only.
  if (maximum) p["maximum"] = *maximum;
  return p;
}

// Builds a string property limited to a closed list. The values become a JSON array in the order
// given, so {"yaml", "json"} is offered to the client in that order.
json enum_prop(std::string_view description, std::vector<std::string> values) {
  json p = prop("string", description);
  p["enum"] = values;
  return p;
}

// Collects the kinds marked restartable in the capability table, in that table's order. The `kind`
// choices of restart_workload come from here, so a change to that flag reaches the tool's schema
// without an edit in this registry.
std::vector<std::string> restartable_kinds() {
  std::vector<std::string> out;
  for (const auto& entry : kind_capability_table()) {
    // The name is copied into a string of its own, so the returned list does not depend on the
    // table entry.
    if (entry.allows.restartable) out.emplace_back(entry.kind);
  }
  return out;
}

// Fills the descriptor by position, so the order of these five values must match the order in
// which McpToolDescriptor takes them. Name, title and description are all strings: swapping two of
// them would still compile and only show up in the catalogue. Access and idempotence are not set
// here and keep the descriptor's defaults.
McpToolDescriptor read_tool(std::string name, std::string title, std::string description,
                            json properties, std::vector<std::string> required) {
  return {std::move(name), std::move(title), std::move(description), std::move(properties),
          std::move(required)};
}

// Takes the common fields from read_tool, then marks the tool as a write. A tool that changes the
// cluster has to be built with this helper, because its descriptor is what check_tool_call is
// given to judge the call.
McpToolDescriptor write_tool(std::string name, std::string title, std::string description,
                             json properties, std::vector<std::string> required, bool idempotent) {
  McpToolDescriptor tool = read_tool(std::move(name), std::move(title), std::move(description),
                                     std::move(properties), std::move(required));
  tool.access = ToolAccess::write;
  // True means that repeating the call with the same arguments aims at the same end state, as with
  // scaling to 3 replicas twice. restart_workload passes false, since a second call starts another
  // rollout.
  tool.idempotent = idempotent;
  return tool;
}

// Joins the parts with a newline between them and none at the end: {"a", "b"} gives "a\nb". In the
// long descriptions below only a comma starts a new part; string literals that merely follow one
// another are merged by the compiler into one line, so a missing comma silently joins two bullets.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    // Tests the text built so far, not the position, so an empty first part adds no leading
    // newline: {"", "a"} gives "a".
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

// Shared by the tools that read or change one context. None of them lists `context` as required,
// because choose_context in in_context settles which one to use when the argument is omitted.
json context_property() {
  return prop("string",
              "Kube context to read, as named by list_contexts. Omit to use the kubeconfig's "
              "current context.");
}

// An omitted argument and an empty array are described as the same thing, every namespace, so a
// client has two ways to ask for the whole cluster and no way to ask for nothing.
json namespaces_property() {
  json p = prop("array", "Namespaces to include. Omit or pass [] for every namespace.");
  // An array type alone says nothing about its elements; this tells the client that they are
  // strings.
  p["items"] = {{"type", "string"}};
  return p;
}

// Left as free text instead of an enum, because custom resources differ from cluster to cluster.
// For listing and reading, resolve_kind later turns the text into a concrete type or an error.
// Tools that accept only a few kinds, such as restart_workload and get_history, declare an
// enum_prop of their own.
json kind_property() {
  return prop("string",
              "Resource kind, plural or short name: `Pod`, `pods`, `po`, `Deployment`, `deploy`, "
              "`hpa`, or a custom resource such as `Certificate` or "
              "`certificates.cert-manager.io`. Case-insensitive. list_api_resources lists what "
              "the cluster serves.");
}

// Offered next to `kind` where a kind name alone may be ambiguous. list_objects_in and
// get_object_in pass both to resolve_kind, so the group only narrows the lookup and is never used
// without a kind.
json api_group_property() {
  return prop("string",
              "API group, only needed when two groups serve the same kind (`` for core, `apps`, "
              "`cert-manager.io`).");
}

// [SECTION] Handlers

template <class Request>
struct Tool {
  // What the client sees of the tool, and what check_tool_call is given before the arguments are
  // read.
  McpToolDescriptor descriptor;
  // Turns the raw arguments into the typed request. It receives the arguments alone, not the
  // descriptor, so a default such as "default 100" in a description is only text to it: changing
  // that text here does not change what the reader fills in.
  Result<Request> (*parse)(const json& arguments);
  // Both parameters are taken by value, so the call owns its request and settings and does not
  // depend on the caller's copies while it waits. As a plain function pointer it carries no state;
  // what a handler needs must arrive through these two.
  Answer (*run)(Request request, McpSettingsSnapshot snapshot);
};

// The request type comes from the reader; the handler must take the same.
template <class Request>
Tool<Request> entry(McpToolDescriptor descriptor, Result<Request> (*parse)(const json&),
                    std::type_identity_t<Answer (*)(Request, McpSettingsSnapshot)> run) {
  // Request is deduced from `parse` alone, and `run` then has to convert to the matching pointer
  // type. Pairing parse_list_objects with in_context<get_object_in> therefore fails to compile,
  // since one yields ListObjects and the other expects GetObject.
  return {std::move(descriptor), parse, run};
}

// Finds the request type that a body takes as its second parameter, so in_context can declare its
// own signature from the body alone. The general form stays undefined: a body with neither of the
// two shapes below is rejected at compile time.
template <class Body>
struct BodyRequest;
// Matches bodies that need only the context and the request. For list_objects_in, Request becomes
// ListObjects.
template <class Request>
struct BodyRequest<Answer (*)(std::string, Request)> {
  using type = Request;
};
// Matches bodies that need the settings as well. get_object_in is one: it must know whether secret
// values may be shown, and its Request becomes GetObject.
template <class Request>
struct BodyRequest<Answer (*)(std::string, Request, McpSettingsSnapshot)> {
  using type = Request;
};

// Every tool but list_contexts reads one context: the one asked for, under
// the exposure rule, chosen before anything else.
template <auto body>
Answer in_context(typename BodyRequest<decltype(body)>::type request,
                  McpSettingsSnapshot snapshot) {
  // The choice is made from the same snapshot the body may receive, so one call works under one
  // set of settings even if the user changes them while it runs.
  auto chosen_op = choose_context(request.context, snapshot);
  auto chosen = co_await std::move(chosen_op);
  // A refused or unresolved context ends the call with that error as its answer. The body is not
  // started, so it cannot touch a cluster before the choice has succeeded.
  if (!chosen) co_return fail(std::move(chosen.error()));
  // Decided at compile time from the body's signature, and it has to be: the branch not taken is
  // discarded, so a two-parameter body is never compiled against a three-argument call.
  if constexpr (std::is_invocable_v<decltype(body), std::string, decltype(request),
                                    McpSettingsSnapshot>) {
    // The body works with the chosen context, not with `request.context`, which is only what the
    // client asked for and may be absent. Request and snapshot are moved last, after
    // choose_context has finished with them.
    auto op = body(std::move(*chosen), std::move(request), std::move(snapshot));
    co_return co_await std::move(op);
  } else {
    // A body of this shape never sees the settings. One that comes to depend on them must add the
    // snapshot as its third parameter, which moves it to the branch above without a change to its
    // registry entry.
    auto op = body(std::move(*chosen), std::move(request));
    co_return co_await std::move(op);
  }
}

// Stands outside in_context because it answers about the contexts themselves and has no single one
// to choose. The snapshot goes along whole, as it holds which contexts are exposed. The request is
// unnamed because this tool takes no arguments.
Answer list_contexts_call(ListContexts, McpSettingsSnapshot snapshot) {
  return run_list_contexts(std::move(snapshot));
}

// The request is ignored, since its one argument, the context, has already been settled by
// in_context. The parameter must stay all the same: BodyRequest reads the request type from it.
Answer list_namespaces_in(std::string context, ListNamespaces) {
  return run_list_namespaces(std::move(context));
}

// Only the search text is still of use from the request; the context it names has been replaced by
// the chosen one.
Answer list_api_resources_in(std::string context, ListApiResources request) {
  return run_list_api_resources_tool(std::move(context), std::move(request.search));
}

// Works in two steps: the kind as the client typed it is resolved against the chosen context, then
// the listing runs with the resolved type. `po` and `Pod` thus take the same path from the second
// step on.
Answer list_objects_in(std::string context, ListObjects request) {
  // The context and the request are passed here without a move, because both are needed again for
  // the listing.
  auto resolve = resolve_kind(context, request.kind, request.api_group);
  auto type = co_await std::move(resolve);
  // A kind that cannot be resolved ends the call here with the resolver's error, and no listing is
  // started.
  if (!type) co_return fail(std::move(type.error()));
  // All three can be given away now: the lookup has completed and nothing below reads them. Moving
  // them any earlier would leave the lookup with emptied values.
  auto op = run_list_objects(std::move(context), std::move(*type), std::move(request));
  co_return co_await std::move(op);
}

// Resolves the kind as list_objects_in does, but takes the settings too, because a full object can
// contain secret values where a listing shows compact rows.
Answer get_object_in(std::string context, GetObject request, McpSettingsSnapshot snapshot) {
  auto resolve = resolve_kind(context, request.kind, request.api_group);
  auto type = co_await std::move(resolve);
  if (!type) co_return fail(std::move(type.error()));
  // Only the one flag is handed on, not the whole snapshot, as the exposure of contexts was
  // already applied by in_context. With the flag false, secret values are to be withheld from the
  // answer.
  auto op = run_get_object(std::move(context), std::move(*type), std::move(request),
                           snapshot.expose_secret_values);
  co_return co_await std::move(op);
}

// [SECTION] The tools

// In tools/list order.
const auto& tool_registry() {
  // Built on the first call and shared afterwards; a function-local static is initialised once
  // even when threads race. It is a tuple because entries differ in type, one Tool<Request> per
  // request type. A new tool needs an entry here and its request type at the same position in
  // McpToolRequest. Limits appear both in a schema and in its description, so change them
  // together: 10080 minutes is 7 x 24 x 60, the "one week" of get_timeline, and 720 hours is the
  // 30 days of get_history. list_contexts passes json::object() because an empty `{}` would give
  // null.
  static const auto registry = std::tuple{
      entry(read_tool("list_contexts", "List Kubernetes contexts",
                      "Lists the kube contexts this server may read: name, cluster, API server "
                      "URL, default namespace, and which one is current (used when a tool's "
                      "`context` is omitted). Call this first when the user names a cluster.",
                      json::object(), {}),
            parse_list_contexts, list_contexts_call),
      entry(read_tool("list_namespaces", "List namespaces",
                      "Lists the namespaces of one context with their phase (Active or "
                      "Terminating) and age.",
                      {{"context", context_property()}}, {}),
            parse_list_namespaces, in_context<list_namespaces_in>),
      entry(read_tool("list_api_resources", "List API resources",
                      "Lists the resource types the cluster serves, custom resources (CRDs) "
                      "included: kind, plural, API group, version and whether it is namespaced. "
                      "Use it to find the exact kind or group for list_objects and get_object. "
                      "Filter with `search` to keep the answer short.",
                      {{"context", context_property()},
                       {"search", prop("string",
                                       "Case-insensitive substring matched against kind, plural "
                                       "and group, e.g. `cert` or `istio`.")}},
                      {}),
            parse_list_api_resources, in_context<list_api_resources_in>),
      entry(
          read_tool(
              "list_objects", "List objects of a kind",
              "Lists objects of any kind, namespaced or cluster-scoped, as compact rows: name, "
              "namespace, status, age, labels, and kind-specific facts (pod containers, restarts "
              "and node; deployment replicas; service ports; node roles and conditions...). Secret "
              "rows show the type and key count only. Returns at most `limit` rows (default 100, "
              "max 500); a truncated answer says how many remain and gives a `continue_token`. "
              "Narrow with `namespace`, `label_selector` or `field_selector` rather than paging.",
              {{"context", context_property()},
               {"kind", kind_property()},
               {"api_group", api_group_property()},
               {"namespace", prop("string",
                                  "Namespace to list. Omit for every namespace. Ignored for "
                                  "cluster-scoped kinds.")},
               {"label_selector", prop("string",
                                       "Kubernetes label selector, e.g. `app=web,tier!=cache` or "
                                       "`env in (prod,staging)`.")},
               {"field_selector", prop("string",
                                       "Kubernetes field selector, e.g. `status.phase!=Running` or "
                                       "`spec.nodeName=worker-1` for pods.")},
               {"limit", int_prop("Maximum rows, default 100.", 1, 500)},
               {"continue_token",
                prop("string", "Token from a previous truncated answer, to read the next page.")}},
              {"kind"}),
          parse_list_objects, in_context<list_objects_in>),
      entry(
          read_tool(
              "get_object", "Get one object",
              "Returns one object in full as YAML (default) or JSON, without managedFields and "
              "without the last-applied-configuration annotation. Secret values are replaced by "
              "`<redacted N bytes>`, and ConfigMap values whose key looks like a password, token "
              "or key likewise, unless the user allowed Secret values in Tarvelin. Very large "
              "objects are cut at about 60,000 characters with a notice.",
              {{"context", context_property()},
               {"kind", kind_property()},
               {"api_group", api_group_property()},
               {"name", prop("string", "Object name.")},
               {"namespace",
                prop("string", "Namespace of a namespaced object. Required for namespaced kinds.")},
               {"format", enum_prop("Output format, default yaml.", {"yaml", "json"})}},
              {"kind", "name"}),
          parse_get_object, in_context<get_object_in>),
      entry(
          read_tool(
              "get_events", "Get events",
              "Kubernetes events, newest first: when last seen, type (Normal or Warning), reason, "
              "the object involved, message and occurrence count. With `kind` and `name` the "
              "events of that object (for a Deployment also those of its ReplicaSets and Pods; for "
              "a Node those recorded against the node). Without them, every event of `namespace` "
              "(or of the whole cluster). At most `limit` events (default 50, max 500).",
              {{"context", context_property()},
               {"kind", kind_property()},
               {"name", prop("string", "Name of the object whose events to return. Needs `kind`.")},
               {"namespace", prop("string",
                                  "Namespace of the object, or the namespace to read all events "
                                  "from. Omit for cluster-wide.")},
               {"warnings_only", prop("boolean", "Only events of type Warning. Default false.")},
               {"limit", int_prop("Maximum events, default 50.", 1, 500)}},
              {}),
          parse_get_events, in_context<run_get_events>),
      entry(read_tool(
                "get_pod_logs", "Get pod logs",
                "The last lines of a container's log. Without `container`, the pod's default "
                "container is read and the answer names the others. `previous: true` reads the "
                "instance that ran before the last restart, which is where a crash-looping "
                "container's error is. At most `tail_lines` lines (default 200, max 5000) and "
                "about 60,000 characters; the oldest lines are dropped first.",
                {{"context", context_property()},
                 {"namespace", prop("string", "Namespace of the pod.")},
                 {"pod", prop("string",
                              "Pod name (not the deployment name: list_objects with kind Pod and a "
                              "label_selector finds it).")},
                 {"container", prop("string",
                                    "Container name, an init container's as well. Omit for the "
                                    "default container (never an init container).")},
                 {"previous",
                  prop("boolean",
                       "Read the previous, terminated instance of the container. Default false.")},
                 {"tail_lines", int_prop("Number of lines from the end, default 200.", 1, 5000)},
                 {"since_seconds",
                  int_prop("Only lines newer than this many seconds.", 1, std::nullopt)}},
                {"namespace", "pod"}),
            parse_get_pod_logs, in_context<run_get_pod_logs>),
      entry(read_tool("get_pod_metrics", "Get pod CPU and memory",
                      "Live CPU (millicores) and memory (MiB) of each container of a pod from "
                      "metrics-server, next to its declared requests and limits, with usage as a "
                      "percentage of the limit. When metrics-server is missing the requests and "
                      "limits are still returned, with a note.",
                      {{"context", context_property()},
                       {"namespace", prop("string", "Namespace of the pod.")},
                       {"pod", prop("string", "Pod name.")}},
                      {"namespace", "pod"}),
            parse_get_pod_metrics, in_context<run_get_pod_metrics>),
      entry(
          read_tool(
              "get_cluster_diagnostics", "Diagnose the cluster",
              lines({"The first thing to call when something is wrong, or when asked \"is the "
                     "cluster healthy\". One snapshot of a context, already triaged, in a single "
                     "call:",
                     "- `summary`: counts of nodes, nodes not ready, pods, pods with problems, "
                     "Warning events.",
                     "- `nodes`: every node with ready, cordoned, pressure conditions "
                     "(MemoryPressure, DiskPressure, PIDPressure), CPU in millicores and memory in "
                     "MiB as allocatable / requested / limits / used (used needs metrics-server), "
                     "pods running against capacity. Requested above allocatable means nothing "
                     "more schedules; limits above allocatable means overcommitted.",
                     "- `problem_pods`: pods that are broken (`critical`: CrashLoopBackOff, image "
                     "pull errors, OOMKilled, Error, Evicted...) or degraded (`warning`: Pending, "
                     "not all containers ready, restarted), critical first then by restarts, at "
                     "most 100. Each has its status as kubectl prints it, ready containers, "
                     "restarts, node, owning workload, last termination reason and exit code (137 "
                     "= killed, often memory), the scheduler's message when Pending, and memory "
                     "used against its limit. Healthy pods are only counted.",
                     "- `warning_events`: the most repeated Warning events, at most 40, with "
                     "object, reason, count, last seen and message.",
                     "- `errors`: what could not be read (a context that failed, missing metrics).",
                     "Follow up with get_pod_logs (`previous: true` for a crash), get_events on "
                     "one object, or get_history for how long it has been going on."}),
              {{"context", context_property()}, {"namespaces", namespaces_property()}}, {}),
          parse_get_cluster_diagnostics, in_context<run_get_cluster_diagnostics>),
      entry(
          read_tool("get_timeline", "Get the recent timeline",
                    "What changed recently, newest first: rollouts, container restarts and Warning "
                    "events, each with its time, severity (critical, warning, info), object and "
                    "detail. Covers the last `since_minutes` (default 60, max one week) from what "
                    "the API server still holds. At most `limit` entries (default 100, max 500).",
                    {{"context", context_property()},
                     {"namespaces", namespaces_property()},
                     {"since_minutes", int_prop("Window in minutes, default 60.", 1, 10080)},
                     {"limit", int_prop("Maximum entries, default 100.", 1, 500)}},
                    {}),
          parse_get_timeline, in_context<run_get_timeline>),
      entry(
          read_tool(
              "get_topology", "Get the topology",
              lines(
                  {"How objects connect, to answer \"what is behind this URL\", \"what breaks if "
                   "this node goes\" or \"why does this Service have no endpoint\". Built from "
                   "owner references, Service selectors, Ingress backends, pod scheduling and "
                   "volume claims:",
                   "- `nodes`: `{id, kind, name, namespace, status, detail, restarts}` for "
                   "Namespace, Ingress, Service, Deployment, StatefulSet, DaemonSet, CronJob, Job, "
                   "ReplicaSet, Pod, PersistentVolumeClaim, ConfigMap, Secret and Node. `status` "
                   "is normalised (Ready, Warning, Failed, Unknown); `detail` is the raw phase or "
                   "condition. ReplicaSets owned by a Deployment are folded into it.",
                   "- `links`: `[source id, target id, relation]` with relation `contains` "
                   "(Namespace to object), `routes` (Ingress to Service, Service to Pod), `owns` "
                   "(workload to Job or Pod), `schedules` (Pod to the Node it runs on) or `mounts` "
                   "(Pod to the claim, ConfigMap or Secret it mounts).",
                   "- `by_status`: how many objects are in each status.",
                   "A Service with no `routes` link to a pod selects nothing; a Ready Ingress "
                   "routing to a Service whose pods are Failed is down. Restrict `namespaces` on a "
                   "large cluster; at most `limit` objects (default 300, max 1000), unhealthy ones "
                   "kept first, and links only between kept objects."}),
              {{"context", context_property()},
               {"namespaces", namespaces_property()},
               {"limit", int_prop("Maximum objects, default 300.", 1, 1000)}},
              {}),
          parse_get_topology, in_context<run_get_topology>),
      entry(read_tool(
                "get_history", "Get recorded history",
                lines({"The past the API server has already forgotten. Kubernetes keeps events "
                       "about an hour and no metrics at all; the Tarvelin app records them on this "
                       "machine while it runs (up to 30 days), and this tool reads that record. "
                       "Use it for \"since when\", \"how often\" and \"what happened last night\" "
                       "questions. Three views:",
                       "- `events` (default): recorded restarts, rollouts and Warning events, "
                       "newest first, each with its time, severity, object, detail and occurrence "
                       "count. At most `limit` (default 100, max 500).",
                       "- `pod_states`: for each pod that was not Ready at some point in the "
                       "window, the stretches it spent in each state (Pending, Waiting with reason "
                       "such as CrashLoopBackOff, NotReady, Failed...) as `[state, reason, from, "
                       "to]`, plus the total time not Ready. Pass `name` for one pod. Boundaries "
                       "are sampling instants, accurate to the collector's interval.",
                       "- `metrics`: CPU (millicores) and memory (MiB) samples of one Pod or Node "
                       "(`kind` and `name` required), evenly reduced to at most 120 points, with "
                       "min, max and last.",
                       "Every answer says from when the record starts; an empty record means the "
                       "app was not collecting then, not that nothing happened."}),
                {{"context", context_property()},
                 {"namespaces", namespaces_property()},
                 {"view", enum_prop("What to read, default `events`.",
                                    {"events", "pod_states", "metrics"})},
                 {"kind", enum_prop("For `metrics`: kind of the object.", {"Pod", "Node"})},
                 {"name",
                  prop("string",
                       "For `metrics`: the pod or node. For `pod_states`: restrict to this pod.")},
                 {"since_hours", int_prop("Window in hours, default 24.", 1, 720)},
                 {"limit", int_prop("For `events`: maximum entries, default 100. For `pod_states`: "
                                    "maximum pods, default 100.",
                                    1, 500)}},
                {}),
            parse_get_history, in_context<run_get_history>),
      entry(
          write_tool("delete_object", "Delete an object",
                     "Deletes one object of any kind. Destructive: only call it when the user "
                     "explicitly asked for this deletion, and name the object back to them. "
                     "Deleting a pod owned by a controller makes the controller create a new one.",
                     {{"context", context_property()},
                      {"kind", kind_property()},
                      {"api_group", api_group_property()},
                      {"name", prop("string", "Exact object name.")},
                      {"namespace", prop("string", "Namespace, required for namespaced kinds.")}},
                     {"kind", "name"}, true),
          parse_delete_object, in_context<run_delete_object>),
      entry(write_tool("scale_deployment", "Scale a deployment",
                       "Sets the replica count of a Deployment. Scaling to 0 stops every pod of "
                       "it. Only call it when the user asked for it. A HorizontalPodAutoscaler on "
                       "the deployment may change the count back.",
                       {{"context", context_property()},
                        {"namespace", prop("string", "Namespace of the deployment.")},
                        {"name", prop("string", "Deployment name.")},
                        {"replicas", int_prop("Desired number of replicas.", 0, 1000)}},
                       {"namespace", "name", "replicas"}, true),
            parse_scale_deployment, in_context<run_scale_deployment>),
      entry(write_tool(
                "restart_workload", "Restart a workload",
                "Rolling restart of a Deployment, StatefulSet or DaemonSet, like `kubectl rollout "
                "restart`: the controller replaces its pods following its rollout strategy. Only "
                "call it when the user asked for it.",
                {{"context", context_property()},
                 {"namespace", prop("string", "Namespace of the workload.")},
                 {"kind", enum_prop("Workload kind.", restartable_kinds())},
                 {"name", prop("string", "Workload name.")}},
                {"namespace", "kind", "name"}, false),
            parse_restart_workload, in_context<run_restart_workload>)};
  // Returned by reference, so the catalogue, the parsing and the dispatch all read this one
  // instance, and addresses inside it stay good for as long as the program runs.
  return registry;
}

// Turns the registry's tuple type into the variant of its request types, so the two can be
// compared below. It exists only at compile time.
template <class Registry>
struct RegistryRequests;
// Unpacks the tuple in order: a tuple of Tool<A> and Tool<B> gives a variant of A and B. Order
// counts, because variants with the same alternatives in another order are different types.
template <class... Request>
struct RegistryRequests<std::tuple<Tool<Request>...>> {
  using type = std::variant<Request...>;
};
// Adding, removing or reordering an entry without the same change to McpToolRequest stops the
// build here, instead of leaving a request that run_tool_call cannot dispatch. The check has to
// follow tool_registry, whose return type is deduced from its body.
static_assert(std::is_same_v<RegistryRequests<std::remove_cvref_t<decltype(tool_registry())>>::type,
                             McpToolRequest>,
              "each request type needs one entry in tool_registry, in the same order");

// Takes one call from raw arguments to a typed request for a tool already matched by name: first
// the check against its descriptor and the settings, then the tool's own reader. Either step can
// end it with an error.
template <class Request>
Result<McpToolRequest> parse_with(const Tool<Request>& tool, const json& arguments,
                                  const McpSettingsSnapshot& snapshot) {
  // Comes before the reader, so a call that the check turns down gets that refusal as its answer,
  // and not a complaint about its arguments.
  if (auto checked = check_tool_call(tool.descriptor, arguments, snapshot); !checked) {
    return fail(std::move(checked.error()));
  }
  auto request = tool.parse(arguments);
  if (!request) return fail(std::move(request.error()));
  // Wrapping the request in the variant also records which tool it belongs to, since each
  // alternative belongs to one entry. run_tool_call relies on this and is given no tool name.
  return McpToolRequest(std::move(*request));
}

}  // namespace

// The descriptors alone, in registry order, in a plain vector that can be looped over without
// knowing the request types.
const std::vector<McpToolDescriptor>& mcp_tool_table() {
  // Copies the descriptors out of the tuple once, on the first call. Registry and table are both
  // constant after that, so the copies cannot drift apart.
  static const auto table = std::apply(
      [](const auto&... tools) { return std::vector<McpToolDescriptor>{tools.descriptor...}; },
      tool_registry());
  return table;
}

// Looks for an exact, case-sensitive match. The pointer leads into the static table, so callers
// may keep it but must not free it; a name that matches nothing gives nullptr.
const McpToolDescriptor* find_tool_descriptor(std::string_view name) {
  for (const auto& tool : mcp_tool_table()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// Finds the entry by name and lets parse_with check and read the arguments with that entry's
// types. The result is ready for run_tool_call.
Result<McpToolRequest> parse_tool_call(std::string_view name, const json& arguments,
                                       const McpSettingsSnapshot& snapshot) {
  // Two layers keep three outcomes apart: empty means no tool has this name, an error inside means
  // the tool was found but the call was refused or unreadable, and a value is the parsed request.
  std::optional<Result<McpToolRequest>> parsed;
  // The fold tries the entries in order and stops at the first match. For `get_events` five
  // comparisons fail, the sixth entry matches and the rest are not evaluated. The `, true` after
  // the assignment makes the match count whether or not parsing succeeded, so a failed parse also
  // ends the search and keeps its own error.
  std::apply(
      [&](const auto&... tools) {
        (void)((tools.descriptor.name == name &&
                (parsed = parse_with(tools, arguments, snapshot), true)) ||
               ...);
      },
      tool_registry());
  // Reached only when no entry matched: `get_pods` gives "Unknown tool: get_pods". Errors from a
  // tool that was found are returned below, unchanged.
  if (!parsed) return fail("Unknown tool: " + std::string(name));
  // The explicit move is needed because `*parsed` is a part of a local, not a local itself, and
  // would be copied otherwise.
  return std::move(*parsed);
}

// Starts the handler that belongs to the request's type. No name lookup or settings check happens
// here, so the request should come from parse_tool_call, where both are done.
Answer run_tool_call(McpToolRequest request, McpSettingsSnapshot snapshot) {
  return std::visit(
      [&](auto& call) {
        using Request = std::remove_cvref_t<decltype(call)>;
        // Looking an entry up by type compiles only if that type occurs exactly once in the tuple,
        // so two tools cannot share a request type. `call` refers into the local `request`, but
        // `run` takes its arguments by value, so the returned Answer does not point back to this
        // function's variables.
        return std::get<Tool<Request>>(tool_registry()).run(std::move(call), std::move(snapshot));
      },
      request);
}

}  // namespace tarvelin::core::mcp
