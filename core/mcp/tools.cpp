#include "core/mcp/tools.hpp"

// Index of this file
// [SECTION] Tool table
// [SECTION] Argument readers
// [SECTION] Properties, lookups and parsing

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cluster/kind_capabilities.hpp"
#include "core/workloads/workloads.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// [SECTION] Tool table

json prop(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

json int_prop(std::string_view description, std::int64_t minimum,
              std::optional<std::int64_t> maximum) {
  json p = prop("integer", description);
  p["minimum"] = minimum;
  if (maximum) p["maximum"] = *maximum;
  return p;
}

json enum_prop(std::string_view description, std::vector<std::string> values) {
  json p = prop("string", description);
  p["enum"] = values;
  return p;
}

std::vector<std::string> restartable_kinds() {
  std::vector<std::string> out;
  for (const auto& entry : kind_capability_table()) {
    if (entry.allows.restartable) out.emplace_back(entry.kind);
  }
  return out;
}

McpToolDescriptor read_tool(std::string name, std::string title, std::string description,
                            json properties, std::vector<std::string> required) {
  return {std::move(name),       std::move(title),    std::move(description),
          std::move(properties), std::move(required), std::nullopt};
}

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

std::vector<McpToolDescriptor> build_table() {
  std::vector<McpToolDescriptor> t;
  t.push_back(read_tool("list_contexts", "List Kubernetes contexts",
                        "Lists the kube contexts this server may read: name, cluster, API server "
                        "URL, default namespace, and which one is current (used when a tool's "
                        "`context` is omitted). Call this first when the user names a cluster.",
                        json::object(), {}));
  t.push_back(read_tool(
      "list_namespaces", "List namespaces",
      "Lists the namespaces of one context with their phase (Active or Terminating) and age.",
      {{"context", context_property()}}, {}));
  t.push_back(read_tool(
      "list_api_resources", "List API resources",
      "Lists the resource types the cluster serves, custom resources (CRDs) included: kind, "
      "plural, API group, version and whether it is namespaced. Use it to find the exact kind or "
      "group for list_objects and get_object. Filter with `search` to keep the answer short.",
      {{"context", context_property()},
       {"search", prop("string",
                       "Case-insensitive substring matched against kind, plural and group, e.g. "
                       "`cert` or `istio`.")}},
      {}));
  t.push_back(read_tool(
      "list_objects", "List objects of a kind",
      "Lists objects of any kind, namespaced or cluster-scoped, as compact rows: name, namespace, "
      "status, age, labels, and kind-specific facts (pod containers, restarts and node; "
      "deployment replicas; service ports; node roles and conditions...). Secret rows show the "
      "type and key count only. Returns at most `limit` rows (default 100, max 500); a truncated "
      "answer says how many remain and gives a `continue_token`. Narrow with `namespace`, "
      "`label_selector` or `field_selector` rather than paging.",
      {{"context", context_property()},
       {"kind", kind_property()},
       {"api_group", api_group_property()},
       {"namespace",
        prop("string",
             "Namespace to list. Omit for every namespace. Ignored for cluster-scoped kinds.")},
       {"label_selector",
        prop("string",
             "Kubernetes label selector, e.g. `app=web,tier!=cache` or `env in (prod,staging)`.")},
       {"field_selector", prop("string",
                               "Kubernetes field selector, e.g. `status.phase!=Running` or "
                               "`spec.nodeName=worker-1` for pods.")},
       {"limit", int_prop("Maximum rows, default 100.", 1, 500)},
       {"continue_token",
        prop("string", "Token from a previous truncated answer, to read the next page.")}},
      {"kind"}));
  t.push_back(read_tool(
      "get_object", "Get one object",
      "Returns one object in full as YAML (default) or JSON, without managedFields and without "
      "the last-applied-configuration annotation. Secret values are replaced by `<redacted N "
      "bytes>`, and ConfigMap values whose key looks like a password, token or key likewise, "
      "unless the user allowed Secret values in Tarvelin. Very large objects are cut at about "
      "60,000 characters with a notice.",
      {{"context", context_property()},
       {"kind", kind_property()},
       {"api_group", api_group_property()},
       {"name", prop("string", "Object name.")},
       {"namespace",
        prop("string", "Namespace of a namespaced object. Required for namespaced kinds.")},
       {"format", enum_prop("Output format, default yaml.", {"yaml", "json"})}},
      {"kind", "name"}));
  t.push_back(read_tool(
      "get_events", "Get events",
      "Kubernetes events, newest first: when last seen, type (Normal or Warning), reason, the "
      "object involved, message and occurrence count. With `kind` and `name` the events of that "
      "object (for a Deployment also those of its ReplicaSets and Pods; for a Node those "
      "recorded against the node). Without them, every event of `namespace` (or of the whole "
      "cluster). At most `limit` events (default 50, max 500).",
      {{"context", context_property()},
       {"kind", kind_property()},
       {"name", prop("string", "Name of the object whose events to return. Needs `kind`.")},
       {"namespace", prop("string",
                          "Namespace of the object, or the namespace to read all events from. "
                          "Omit for cluster-wide.")},
       {"warnings_only", prop("boolean", "Only events of type Warning. Default false.")},
       {"limit", int_prop("Maximum events, default 50.", 1, 500)}},
      {}));
  t.push_back(read_tool(
      "get_pod_logs", "Get pod logs",
      "The last lines of a container's log. Without `container`, the pod's default container is "
      "read and the answer names the others. `previous: true` reads the instance that ran "
      "before the last restart, which is where a crash-looping container's error is. At most "
      "`tail_lines` lines (default 200, max 5000) and about 60,000 characters; the oldest "
      "lines are dropped first.",
      {{"context", context_property()},
       {"namespace", prop("string", "Namespace of the pod.")},
       {"pod", prop("string",
                    "Pod name (not the deployment name: list_objects with kind Pod and a "
                    "label_selector finds it).")},
       {"container", prop("string",
                          "Container name, an init container's as well. Omit for the default "
                          "container (never an init container).")},
       {"previous",
        prop("boolean", "Read the previous, terminated instance of the container. Default false.")},
       {"tail_lines", int_prop("Number of lines from the end, default 200.", 1, 5000)},
       {"since_seconds", int_prop("Only lines newer than this many seconds.", 1, std::nullopt)}},
      {"namespace", "pod"}));
  t.push_back(read_tool(
      "get_pod_metrics", "Get pod CPU and memory",
      "Live CPU (millicores) and memory (MiB) of each container of a pod from metrics-server, "
      "next to its declared requests and limits, with usage as a percentage of the limit. When "
      "metrics-server is missing the requests and limits are still returned, with a note.",
      {{"context", context_property()},
       {"namespace", prop("string", "Namespace of the pod.")},
       {"pod", prop("string", "Pod name.")}},
      {"namespace", "pod"}));
  t.push_back(read_tool(
      "get_cluster_diagnostics", "Diagnose the cluster",
      lines({"The first thing to call when something is wrong, or when asked \"is the cluster "
             "healthy\". One snapshot of a context, already triaged, in a single call:",
             "- `summary`: counts of nodes, nodes not ready, pods, pods with problems, Warning "
             "events.",
             "- `nodes`: every node with ready, cordoned, pressure conditions (MemoryPressure, "
             "DiskPressure, PIDPressure), CPU in millicores and memory in MiB as allocatable / "
             "requested / limits / used (used needs metrics-server), pods running against "
             "capacity. Requested above allocatable means nothing more schedules; limits above "
             "allocatable means overcommitted.",
             "- `problem_pods`: pods that are broken (`critical`: CrashLoopBackOff, image pull "
             "errors, OOMKilled, Error, Evicted...) or degraded (`warning`: Pending, not all "
             "containers ready, restarted), critical first then by restarts, at most 100. Each "
             "has its status as kubectl prints it, ready containers, restarts, node, owning "
             "workload, last termination reason and exit code (137 = killed, often memory), the "
             "scheduler's message when Pending, and memory used against its limit. Healthy pods "
             "are only counted.",
             "- `warning_events`: the most repeated Warning events, at most 40, with object, "
             "reason, count, last seen and message.",
             "- `errors`: what could not be read (a context that failed, missing metrics).",
             "Follow up with get_pod_logs (`previous: true` for a crash), get_events on one "
             "object, or get_history for how long it has been going on."}),
      {{"context", context_property()}, {"namespaces", namespaces_property()}}, {}));
  t.push_back(read_tool(
      "get_timeline", "Get the recent timeline",
      "What changed recently, newest first: rollouts, container restarts and Warning events, "
      "each with its time, severity (critical, warning, info), object and detail. Covers the "
      "last `since_minutes` (default 60, max one week) from what the API server still holds. At "
      "most `limit` entries (default 100, max 500).",
      {{"context", context_property()},
       {"namespaces", namespaces_property()},
       {"since_minutes", int_prop("Window in minutes, default 60.", 1, 10080)},
       {"limit", int_prop("Maximum entries, default 100.", 1, 500)}},
      {}));
  t.push_back(read_tool(
      "get_topology", "Get the topology",
      lines({"How objects connect, to answer \"what is behind this URL\", \"what breaks if this "
             "node goes\" or \"why does this Service have no endpoint\". Built from owner "
             "references, Service selectors, Ingress backends, pod scheduling and volume claims:",
             "- `nodes`: `{id, kind, name, namespace, status, detail, restarts}` for Namespace, "
             "Ingress, Service, Deployment, StatefulSet, DaemonSet, CronJob, Job, ReplicaSet, "
             "Pod, PersistentVolumeClaim, ConfigMap, Secret and Node. `status` is normalised "
             "(Ready, Warning, Failed, Unknown); `detail` is the raw phase or condition. "
             "ReplicaSets owned by a Deployment are folded into it.",
             "- `links`: `[source id, target id, relation]` with relation `contains` (Namespace "
             "to object), `routes` (Ingress to Service, Service to Pod), `owns` (workload to Job "
             "or Pod), `schedules` (Pod to the Node it runs on) or `mounts` (Pod to the claim, "
             "ConfigMap or Secret it mounts).",
             "- `by_status`: how many objects are in each status.",
             "A Service with no `routes` link to a pod selects nothing; a Ready Ingress routing "
             "to a Service whose pods are Failed is down. Restrict `namespaces` on a large "
             "cluster; at most `limit` objects (default 300, max 1000), unhealthy ones kept "
             "first, and links only between kept objects."}),
      {{"context", context_property()},
       {"namespaces", namespaces_property()},
       {"limit", int_prop("Maximum objects, default 300.", 1, 1000)}},
      {}));
  t.push_back(read_tool(
      "get_history", "Get recorded history",
      lines({"The past the API server has already forgotten. Kubernetes keeps events about an "
             "hour and no metrics at all; the Tarvelin app records them on this machine while it "
             "runs (up to 30 days), and this tool reads that record. Use it for \"since when\", "
             "\"how often\" and \"what happened last night\" questions. Three views:",
             "- `events` (default): recorded restarts, rollouts and Warning events, newest first, "
             "each with its time, severity, object, detail and occurrence count. At most `limit` "
             "(default 100, max 500).",
             "- `pod_states`: for each pod that was not Ready at some point in the window, the "
             "stretches it spent in each state (Pending, Waiting with reason such as "
             "CrashLoopBackOff, NotReady, Failed...) as `[state, reason, from, to]`, plus the "
             "total time not Ready. Pass `name` for one pod. Boundaries are sampling instants, "
             "accurate to the collector's interval.",
             "- `metrics`: CPU (millicores) and memory (MiB) samples of one Pod or Node (`kind` "
             "and `name` required), evenly reduced to at most 120 points, with min, max and last.",
             "Every answer says from when the record starts; an empty record means the app was "
             "not collecting then, not that nothing happened."}),
      {{"context", context_property()},
       {"namespaces", namespaces_property()},
       {"view", enum_prop("What to read, default `events`.", {"events", "pod_states", "metrics"})},
       {"kind", enum_prop("For `metrics`: kind of the object.", {"Pod", "Node"})},
       {"name",
        prop("string", "For `metrics`: the pod or node. For `pod_states`: restrict to this pod.")},
       {"since_hours", int_prop("Window in hours, default 24.", 1, 720)},
       {"limit", int_prop("For `events`: maximum entries, default 100. For `pod_states`: "
                          "maximum pods, default 100.",
                          1, 500)}},
      {}));
  t.push_back({"delete_object",
               "Delete an object",
               "Deletes one object of any kind. Destructive: only call it when the user "
               "explicitly asked for this deletion, and name the object back to them. Deleting a "
               "pod owned by a controller makes the controller create a new one.",
               {{"context", context_property()},
                {"kind", kind_property()},
                {"api_group", api_group_property()},
                {"name", prop("string", "Exact object name.")},
                {"namespace", prop("string", "Namespace, required for namespaced kinds.")}},
               {"kind", "name"},
               true});
  t.push_back({"scale_deployment",
               "Scale a deployment",
               "Sets the replica count of a Deployment. Scaling to 0 stops every pod of it. Only "
               "call it when the user asked for it. A HorizontalPodAutoscaler on the deployment "
               "may change the count back.",
               {{"context", context_property()},
                {"namespace", prop("string", "Namespace of the deployment.")},
                {"name", prop("string", "Deployment name.")},
                {"replicas", int_prop("Desired number of replicas.", 0, 1000)}},
               {"namespace", "name", "replicas"},
               true});
  t.push_back({"restart_workload",
               "Restart a workload",
               "Rolling restart of a Deployment, StatefulSet or DaemonSet, like `kubectl rollout "
               "restart`: the controller replaces its pods following its rollout strategy. Only "
               "call it when the user asked for it.",
               {{"context", context_property()},
                {"namespace", prop("string", "Namespace of the workload.")},
                {"kind", enum_prop("Workload kind.", restartable_kinds())},
                {"name", prop("string", "Workload name.")}},
               {"namespace", "kind", "name"},
               false});
  return t;
}

// [SECTION] Argument readers

std::string backticked(std::string_view name) {
  std::string out(1, '`');
  out.append(name);
  out.push_back('`');
  return out;
}

const json* member(const json& args, std::string_view name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::optional<std::string>> tool_arg_string(const json& args, std::string_view name) {
  const json* v = member(args, name);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return fail(backticked(name) + " must be a string.");
  std::string trimmed(platform::text::trim_white_space(v->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(trimmed));
}

Result<std::string> required_string_arg(const json& args, std::string_view name) {
  auto text = tool_arg_string(args, name);
  if (!text) return fail(text.error());
  if (!*text) return fail(backticked(name) + " must not be empty.");
  return **text;
}

Result<std::optional<std::int64_t>> tool_arg_int(const json& args, std::string_view name,
                                                 std::int64_t minimum, std::int64_t maximum) {
  const json* v = member(args, name);
  if (!v) return std::optional<std::int64_t>{};
  std::int64_t value = 0;
  if (v->is_number_integer() && v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    value = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    value = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return fail(backticked(name) + " must be an integer.");
    }
    if (d >= 9223372036854775807.0) {
      value = std::numeric_limits<std::int64_t>::max();
    } else if (d <= -9223372036854775808.0) {
      value = std::numeric_limits<std::int64_t>::min();
    } else {
      value = static_cast<std::int64_t>(d);
    }
  } else {
    return fail(backticked(name) + " must be an integer.");
  }
  if (value < minimum || value > maximum) {
    return fail(backticked(name) + " must be between " + std::to_string(minimum) + " and " +
                std::to_string(maximum) + ", got " + std::to_string(value) + ".");
  }
  return std::optional<std::int64_t>(value);
}

Result<bool> tool_arg_bool(const json& args, std::string_view name) {
  const json* v = member(args, name);
  if (!v) return false;
  if (!v->is_boolean()) return fail(backticked(name) + " must be true or false.");
  return v->get<bool>();
}

bool has_control_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto step = platform::text::decode_utf8_step(text.substr(i));
    const char32_t c = step.scalar;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    i += std::max<std::size_t>(step.length, 1);
  }
  return false;
}

Result<std::optional<std::string>> read_context_arg(const json& args) {
  auto text = tool_arg_string(args, "context");
  if (!text) return text;
  if (*text && ((*text)->size() > 253 || has_control_character(**text))) {
    return fail("Invalid context name '" + **text + "'.");
  }
  return text;
}

Result<std::optional<std::string>> read_one_line_arg(const json& args, std::string_view name) {
  auto text = tool_arg_string(args, name);
  if (!text) return text;
  if (*text && ((*text)->size() > 1024 || has_control_character(**text))) {
    return fail(backticked(name) + " must be one line of at most 1024 characters.");
  }
  return text;
}

Result<std::optional<std::string>> read_namespace_arg(const json& args) {
  auto text = tool_arg_string(args, "namespace");
  if (!text) return text;
  if (*text) {
    if (auto valid = validate_object_name("namespace", **text); !valid) return fail(valid.error());
  }
  return text;
}

Result<Namespaces> read_namespaces_arg(const json& args) {
  const json* v = member(args, "namespaces");
  Namespaces out;
  if (!v) return out;
  if (v->is_string()) {
    out.push_back(v->get<std::string>());
  } else if (v->is_array()) {
    for (const auto& element : *v) {
      if (!element.is_string()) return fail("`namespaces` must hold strings.");
      out.push_back(element.get<std::string>());
    }
  } else {
    return fail("`namespaces` must be an array of namespace names.");
  }
  for (const auto& name : out) {
    if (auto valid = validate_object_name("namespace", name); !valid) return fail(valid.error());
  }
  return out;
}

struct KindArg {
  std::string kind;
  std::optional<std::string> api_group;
};

Result<KindArg> read_kind_arg(const json& args) {
  auto kind = tool_arg_string(args, "kind");
  if (!kind) return fail(kind.error());
  if (!*kind) return fail("`kind` must not be empty.");
  const std::string& k = **kind;
  const bool well_formed = k.size() <= 253 && std::all_of(k.begin(), k.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '.';
                           });
  if (!well_formed) {
    return fail("Invalid kind '" + k +
                "': use a kind, plural or short name such as Pod, deployments or hpa.");
  }
  KindArg out{k, std::nullopt};
  if (const json* group = member(args, "api_group"); group && group->is_string()) {
    std::string trimmed(platform::text::trim_white_space(group->get_ref<const std::string&>()));
    if (!trimmed.empty()) {
      if (auto valid = validate_object_name("API group", trimmed); !valid) {
        return fail(valid.error());
      }
    }
    out.api_group = std::move(trimmed);
  }
  return out;
}

// Unwraps a reader's result into `out`, or returns its message.
#define TRY_ARG(out, expr)                          \
  auto out##_read = (expr);                         \
  if (!out##_read) return fail(out##_read.error()); \
  auto out = std::move(*out##_read)

Result<McpToolRequest> read_arguments(std::string_view tool, const json& args) {
  if (tool == "list_contexts") return ListContexts{};
  if (tool == "list_namespaces") {
    TRY_ARG(context, read_context_arg(args));
    return ListNamespaces{context};
  }
  if (tool == "list_api_resources") {
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(search, tool_arg_string(args, "search"));
    if (search) search = platform::text::unicode_lowercase(*search);
    return ListApiResources{context, search};
  }
  if (tool == "list_objects") {
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(kind, read_kind_arg(args));
    TRY_ARG(ns, read_namespace_arg(args));
    TRY_ARG(labels, read_one_line_arg(args, "label_selector"));
    TRY_ARG(fields, read_one_line_arg(args, "field_selector"));
    TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
    TRY_ARG(token, read_one_line_arg(args, "continue_token"));
    return ListObjects{context, kind.kind, kind.api_group,      ns,
                       labels,  fields,    limit.value_or(100), token};
  }
  if (tool == "get_object") {
    TRY_ARG(kind, read_kind_arg(args));
    TRY_ARG(name, required_string_arg(args, "name"));
    if (auto valid = check_object_name(kind.kind, name); !valid) return fail(valid.error());
    TRY_ARG(format_text, tool_arg_string(args, "format"));
    ObjectFormat format = ObjectFormat::yaml;
    if (format_text) {
      if (*format_text == "json") {
        format = ObjectFormat::json;
      } else if (*format_text != "yaml") {
        return fail("`format` must be yaml or json, got " + *format_text + ".");
      }
    }
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(ns, read_namespace_arg(args));
    return GetObject{context, kind.kind, kind.api_group, name, ns, format};
  }
  if (tool == "get_events") {
    TRY_ARG(name, tool_arg_string(args, "name"));
    TRY_ARG(kind, tool_arg_string(args, "kind"));
    if (name && !kind) return fail("`name` needs `kind` (for example Pod).");
    if (kind && !name)
      return fail("`kind` needs `name`; omit both for every event of a namespace.");
    if (kind) {
      TRY_ARG(checked, read_kind_arg(args));
      if (auto valid = check_object_name(checked.kind, *name); !valid) return fail(valid.error());
      kind = checked.kind;
    }
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(ns, read_namespace_arg(args));
    TRY_ARG(warnings, tool_arg_bool(args, "warnings_only"));
    TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
    return GetEvents{context, ns, kind, name, warnings, limit.value_or(50)};
  }
  if (tool == "get_pod_logs" || tool == "get_pod_metrics") {
    TRY_ARG(ns, required_string_arg(args, "namespace"));
    if (auto valid = validate_object_name("namespace", ns); !valid) return fail(valid.error());
    TRY_ARG(pod, required_string_arg(args, "pod"));
    if (auto valid = validate_object_name("pod", pod); !valid) return fail(valid.error());
    if (tool == "get_pod_metrics") {
      TRY_ARG(context, read_context_arg(args));
      return GetPodMetrics{context, ns, pod};
    }
    TRY_ARG(container, tool_arg_string(args, "container"));
    if (container) {
      if (auto valid = validate_object_name("container", *container); !valid) {
        return fail(valid.error());
      }
    }
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(previous, tool_arg_bool(args, "previous"));
    TRY_ARG(tail, tool_arg_int(args, "tail_lines", 1, 5000));
    TRY_ARG(since, tool_arg_int(args, "since_seconds", 1, 2147483647));
    return GetPodLogs{context, ns, pod, container, previous, tail.value_or(200), since};
  }
  if (tool == "get_cluster_diagnostics") {
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(namespaces, read_namespaces_arg(args));
    return GetClusterDiagnostics{context, namespaces};
  }
  if (tool == "get_timeline") {
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(namespaces, read_namespaces_arg(args));
    TRY_ARG(minutes, tool_arg_int(args, "since_minutes", 1, 10080));
    TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
    return GetTimeline{context, namespaces, minutes.value_or(60), limit.value_or(100)};
  }
  if (tool == "get_topology") {
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(namespaces, read_namespaces_arg(args));
    TRY_ARG(limit, tool_arg_int(args, "limit", 1, 1000));
    return GetTopology{context, namespaces, limit.value_or(300)};
  }
  if (tool == "get_history") {
    TRY_ARG(kind, tool_arg_string(args, "kind"));
    TRY_ARG(name, tool_arg_string(args, "name"));
    if (name) {
      if (auto valid = validate_object_name("object", *name); !valid) return fail(valid.error());
    }
    TRY_ARG(view_text, tool_arg_string(args, "view"));
    GetHistory request;
    if (!view_text || *view_text == "events") {
      if (kind || name) {
        return fail(
            "`kind` and `name` belong to the `metrics` and `pod_states` views; pass `view`.");
      }
      request.view = HistoryView::events;
    } else if (*view_text == "metrics") {
      if (!kind || !name) return fail("The `metrics` view needs `kind` (Pod or Node) and `name`.");
      if (*kind != "Pod" && *kind != "Node")
        return fail("`kind` must be Pod or Node, got " + *kind + ".");
      request.view = HistoryView::metrics;
      request.kind = kind;
      request.name = name;
    } else if (*view_text == "pod_states") {
      if (kind && *kind != "Pod")
        return fail("`pod_states` is about pods: omit `kind` or pass Pod.");
      request.view = HistoryView::pod_states;
      request.name = name;
    } else {
      return fail("`view` must be events, pod_states or metrics, got " + *view_text + ".");
    }
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(namespaces, read_namespaces_arg(args));
    TRY_ARG(hours, tool_arg_int(args, "since_hours", 1, 720));
    TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
    request.context = context;
    request.namespaces = namespaces;
    request.since_hours = hours.value_or(24);
    request.limit = limit.value_or(100);
    return request;
  }
  if (tool == "delete_object") {
    TRY_ARG(kind, read_kind_arg(args));
    TRY_ARG(name, required_string_arg(args, "name"));
    if (auto valid = validate_object_name(kind.kind, name); !valid) return fail(valid.error());
    TRY_ARG(context, read_context_arg(args));
    TRY_ARG(ns, read_namespace_arg(args));
    return DeleteObject{context, kind.kind, kind.api_group, name, ns};
  }
  if (tool == "scale_deployment") {
    TRY_ARG(ns, required_string_arg(args, "namespace"));
    if (auto valid = validate_object_name("namespace", ns); !valid) return fail(valid.error());
    TRY_ARG(name, required_string_arg(args, "name"));
    if (auto valid = validate_object_name("Deployment", name); !valid) return fail(valid.error());
    TRY_ARG(replicas, tool_arg_int(args, "replicas", 0, 1000));
    TRY_ARG(context, read_context_arg(args));
    return ScaleDeployment{context, ns, name, replicas.value_or(0)};
  }
  if (tool == "restart_workload") {
    TRY_ARG(ns_text, tool_arg_string(args, "namespace"));
    if (!ns_text) return fail("`namespace` must not be empty.");
    if (auto valid = validate_object_name("namespace", *ns_text); !valid)
      return fail(valid.error());
    TRY_ARG(kind, required_string_arg(args, "kind"));
    TRY_ARG(name, required_string_arg(args, "name"));
    if (auto valid = validate_object_name(kind, name); !valid) return fail(valid.error());
    TRY_ARG(context, read_context_arg(args));
    if (!kind_capabilities(kind).restartable) {
      return fail("`kind` must be Deployment, StatefulSet or DaemonSet, got " + kind + ".");
    }
    return RestartWorkload{context, *ns_text, kind, name};
  }
  return fail("Unknown tool: " + std::string(tool));
}

#undef TRY_ARG

}  // namespace

// [SECTION] Properties, lookups and parsing

json context_property() {
  return prop("string",
              "Kube context to read, as named by list_contexts. Omit to use the kubeconfig's "
              "current context.");
}

json namespaces_property() {
  json p = prop("array", "Namespaces to include. Omit or pass [] for every namespace.");
  p["items"] = {{"type", "string"}};
  return p;
}

json kind_property() {
  return prop("string",
              "Resource kind, plural or short name: `Pod`, `pods`, `po`, `Deployment`, `deploy`, "
              "`hpa`, or a custom resource such as `Certificate` or "
              "`certificates.cert-manager.io`. Case-insensitive. list_api_resources lists what "
              "the cluster serves.");
}

json api_group_property() {
  return prop("string",
              "API group, only needed when two groups serve the same kind (`` for core, `apps`, "
              "`cert-manager.io`).");
}

const std::vector<McpToolDescriptor>& mcp_tool_table() {
  static const std::vector<McpToolDescriptor> table = build_table();
  return table;
}

const McpToolDescriptor* find_tool_descriptor(std::string_view name) {
  for (const auto& tool : mcp_tool_table()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

json tool_descriptor_json(const McpToolDescriptor& tool) {
  const bool writes = tool.idempotent.has_value();
  json annotations = {{"title", tool.title},
                      {"readOnlyHint", !writes},
                      {"destructiveHint", writes},
                      {"idempotentHint", writes ? *tool.idempotent : true},
                      {"openWorldHint", false}};
  json schema = {{"type", "object"},
                 {"properties", tool.properties},
                 {"required", tool.required},
                 {"additionalProperties", false}};
  return {{"name", tool.name},
          {"title", tool.title},
          {"description", tool.description},
          {"inputSchema", std::move(schema)},
          {"annotations", std::move(annotations)}};
}

Result<void> check_object_name(std::string_view what, std::string_view name) {
  std::string copy(name);
  std::replace(copy.begin(), copy.end(), ':', '-');
  return validate_object_name(what, copy);
}

Result<McpToolRequest> parse_tool_call(std::string_view name, const json& arguments,
                                       const McpSettingsSnapshot& snapshot) {
  const McpToolDescriptor* tool = find_tool_descriptor(name);
  if (!tool) return fail("Unknown tool: " + std::string(name));
  if (tool->idempotent && !snapshot.allow_actions) {
    return fail(tool->name +
                " is disabled: the user has not allowed actions in Tarvelin settings (MCP server "
                "> Allow actions). Tell the user what you would do instead.");
  }
  // json objects iterate in byte order of their keys.
  for (const auto& [key, value] : arguments.items()) {
    if (!tool->properties.contains(key)) {
      std::string accepted;
      for (const auto& [prop_name, schema] : tool->properties.items()) {
        if (!accepted.empty()) accepted += ", ";
        accepted += prop_name;
      }
      if (accepted.empty()) accepted = "none";
      return fail("Unknown argument `" + key + "` for " + tool->name + ". Accepted: " + accepted +
                  ".");
    }
  }
  for (const auto& required : tool->required) {
    auto it = arguments.find(required);
    if (it == arguments.end() || it->is_null()) {
      return fail(tool->name + " needs `" + required + "`.");
    }
  }
  return read_arguments(tool->name, arguments);
}

}  // namespace tarvelin::core::mcp
