/*
 * Turns the JSON arguments of a tool call into typed requests and describes the tools as JSON.
 * Small readers fetch one argument or a closely related group and give a value or an error
 * message; the parse functions chain them, so the first bad argument ends the parse and its
 * message is returned. Defaults and rules between arguments sit in the parse functions. Unknown
 * names, missing required arguments and the permission for write tools are checked separately,
 * against the tool's descriptor and the settings snapshot, because a parser does not notice names
 * it does not read.
 */
#include "core/mcp/tools.hpp"

// Index of this file
// [SECTION] Argument readers
// [SECTION] Tool arguments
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

// [SECTION] Argument readers

std::string backticked(std::string_view name) {
  std::string out(1, '`');
  out.append(name);
  out.push_back('`');
  return out;
}

// An explicit null counts as absent, so {"limit": null} gets the default. The pointer refers into
// args and is valid only while args lives unchanged.
const json* member(const json& args, std::string_view name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Has three outcomes: an error for a wrong type, an empty optional for an absent, null or blank
// argument, and otherwise the trimmed text. Callers must test the result first and then the
// optional inside it.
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
  // Absent, null and blank arguments all end here with the same message.
  if (!*text) return fail(backticked(name) + " must not be empty.");
  return **text;
}

// Accepts a number by its value, not its spelling: 5 and 5.0 both give 5, while 5.5 and "5" are
// refused. Both bounds are inclusive. Values outside the 64-bit range are clamped rather than
// wrapped, so the range test below still sees them as too large or too small; 1e30 is reported as
// 9223372036854775807.
Result<std::optional<std::int64_t>> tool_arg_int(const json& args, std::string_view name,
                                                 std::int64_t minimum, std::int64_t maximum) {
  const json* v = member(args, name);
  if (!v) return std::optional<std::int64_t>{};
  std::int64_t value = 0;
  // The library reports unsigned numbers as integers too, so they are picked out first. Read as
  // signed, a value above the signed maximum could turn negative.
  if (v->is_number_integer() && v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    value = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    value = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    // Infinity and NaN are refused before the casts below, which have no defined result for them.
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return fail(backticked(name) + " must be an integer.");
    }
    // As a double this constant rounds to 2^63, the first value that no longer fits. Hence >= and
    // not >: casting 2^63 itself would be undefined.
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
  // Absent and false cannot be told apart by the caller. The strings "true" and "false" are
  // refused, not converted.
  if (!v) return false;
  if (!v->is_boolean()) return fail(backticked(name) + " must be true or false.");
  return v->get<bool>();
}

bool has_control_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Goes by scalar and not by byte: U+0085 is a control character stored as C2 85, but the byte
    // 85 also occurs inside ordinary letters such as U+00C5, stored as C3 85.
    auto step = platform::text::decode_utf8_step(text.substr(i));
    const char32_t c = step.scalar;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // Moves on by at least one byte, so the loop ends even if a step reports length 0.
    i += std::max<std::size_t>(step.length, 1);
  }
  return false;
}

Result<std::optional<std::string>> read_context_arg(const json& args) {
  auto text = tool_arg_string(args, "context");
  if (!text) return text;
  // The size is in bytes. White space at the ends, line feeds included, was trimmed before, so
  // only control characters inside the name are refused here.
  if (*text && ((*text)->size() > 253 || has_control_character(**text))) {
    return fail("Invalid context name '" + **text + "'.");
  }
  return text;
}

Result<std::optional<std::string>> read_one_line_arg(const json& args, std::string_view name) {
  auto text = tool_arg_string(args, name);
  if (!text) return text;
  // A line feed at either end has already been trimmed; one in the middle, as between two
  // selectors on separate lines, is refused.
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

// A single string is taken as a list of one: "shop" gives the same as ["shop"]. Absent, null and
// [] all give an empty list. The entries are not trimmed, and an empty string is not skipped but
// goes to the name check like the others.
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
  // One bad name refuses the whole call; the list is not cut down to its valid part.
  for (const auto& name : out) {
    if (auto valid = validate_object_name("namespace", name); !valid) return fail(valid.error());
  }
  return out;
}

struct KindArg {
  std::string kind;
  // Empty optional and empty string differ here: the first means no group was given, the second
  // that a blank one was. Kubernetes writes its core group as the empty string.
  std::optional<std::string> api_group;
};

Result<KindArg> read_kind_arg(const json& args) {
  auto kind = tool_arg_string(args, "kind");
  if (!kind) return fail(kind.error());
  if (!*kind) return fail("`kind` must not be empty.");
  const std::string& k = **kind;
  // Checks the form only, not whether such a kind exists. The dot lets a plural with its group
  // through, such as deployments.apps.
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
    // A blank group skips the name check but is still stored below, as an empty string.
    if (!trimmed.empty()) {
      if (auto valid = validate_object_name("API group", trimmed); !valid) {
        return fail(valid.error());
      }
    }
    out.api_group = std::move(trimmed);
  }
  return out;
}

struct PodArgs {
  std::string namespace_name;
  std::string name;
};

// The namespace is read and checked before the pod, so when both are wrong the message is about
// the namespace.
Result<PodArgs> read_pod_args(const json& args) {
  auto ns = required_string_arg(args, "namespace");
  if (!ns) return fail(ns.error());
  if (auto valid = validate_object_name("namespace", *ns); !valid) return fail(valid.error());
  auto pod = required_string_arg(args, "pod");
  if (!pod) return fail(pod.error());
  if (auto valid = validate_object_name("pod", *pod); !valid) return fail(valid.error());
  return PodArgs{std::move(*ns), std::move(*pod)};
}

}  // namespace

// [SECTION] Tool arguments

// Unwraps a reader's result into `out`, or returns its message.
#define TRY_ARG(out, expr)                          \
  auto out##_read = (expr);                         \
  if (!out##_read) return fail(out##_read.error()); \
  auto out = std::move(*out##_read)

// Ignores its input; a stray argument is refused by check_tool_call, not here.
Result<ListContexts> parse_list_contexts(const json&) { return ListContexts{}; }

Result<ListNamespaces> parse_list_namespaces(const json& args) {
  // TRY_ARG expands to several statements and declares context_read as well as context. It
  // therefore needs a braced block, and a name can be used only once in a scope.
  TRY_ARG(context, read_context_arg(args));
  return ListNamespaces{context};
}

Result<ListApiResources> parse_list_api_resources(const json& args) {
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(search, tool_arg_string(args, "search"));
  // The search text is passed on in lower case, so whatever is compared with it has to be lowered
  // too.
  if (search) search = platform::text::unicode_lowercase(*search);
  return ListApiResources{context, search};
}

Result<ListObjects> parse_list_objects(const json& args) {
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(kind, read_kind_arg(args));
  TRY_ARG(ns, read_namespace_arg(args));
  TRY_ARG(labels, read_one_line_arg(args, "label_selector"));
  TRY_ARG(fields, read_one_line_arg(args, "field_selector"));
  TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
  TRY_ARG(token, read_one_line_arg(args, "continue_token"));
  // The values are given by position, and several neighbours have the same type: swapping labels
  // and fields would compile and silently change the query. A missing limit becomes 100.
  return ListObjects{context, kind.kind, kind.api_group,      ns,
                     labels,  fields,    limit.value_or(100), token};
}

Result<GetObject> parse_get_object(const json& args) {
  TRY_ARG(kind, read_kind_arg(args));
  TRY_ARG(name, required_string_arg(args, "name"));
  // Uses the check that lets ':' through, because names such as system:node exist for RBAC
  // objects. The kind is passed along as the label of what is being checked.
  if (auto valid = check_object_name(kind.kind, name); !valid) return fail(valid.error());
  TRY_ARG(format_text, tool_arg_string(args, "format"));
  // YAML is used unless json is asked for. The comparison is exact, so "JSON" is refused.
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

Result<GetEvents> parse_get_events(const json& args) {
  TRY_ARG(name, tool_arg_string(args, "name"));
  TRY_ARG(kind, tool_arg_string(args, "kind"));
  // After these two tests, kind and name are either both set or both empty. The block below relies
  // on this when it reads *name after testing only kind.
  if (name && !kind) return fail("`name` needs `kind` (for example Pod).");
  if (kind && !name) return fail("`kind` needs `name`; omit both for every event of a namespace.");
  if (kind) {
    // Reads `kind` a second time, now for its form; the first read only told whether it was given.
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

Result<GetPodMetrics> parse_get_pod_metrics(const json& args) {
  TRY_ARG(pod, read_pod_args(args));
  TRY_ARG(context, read_context_arg(args));
  return GetPodMetrics{context, pod.namespace_name, pod.name};
}

Result<GetPodLogs> parse_get_pod_logs(const json& args) {
  TRY_ARG(pod, read_pod_args(args));
  TRY_ARG(container, tool_arg_string(args, "container"));
  if (container) {
    if (auto valid = validate_object_name("container", *container); !valid) {
      return fail(valid.error());
    }
  }
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(previous, tool_arg_bool(args, "previous"));
  TRY_ARG(tail, tool_arg_int(args, "tail_lines", 1, 5000));
  // The upper bound is the largest signed 32-bit value. Unlike the tail, this one has no default
  // and is passed on empty when it was not given.
  TRY_ARG(since, tool_arg_int(args, "since_seconds", 1, 2147483647));
  return GetPodLogs{context,  pod.namespace_name, pod.name, container,
                    previous, tail.value_or(200), since};
}

Result<GetClusterDiagnostics> parse_get_cluster_diagnostics(const json& args) {
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(namespaces, read_namespaces_arg(args));
  return GetClusterDiagnostics{context, namespaces};
}

Result<GetTimeline> parse_get_timeline(const json& args) {
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(namespaces, read_namespaces_arg(args));
  // 10080 minutes are 7 days; without the argument the window is 60 minutes.
  TRY_ARG(minutes, tool_arg_int(args, "since_minutes", 1, 10080));
  TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
  return GetTimeline{context, namespaces, minutes.value_or(60), limit.value_or(100)};
}

Result<GetTopology> parse_get_topology(const json& args) {
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(namespaces, read_namespaces_arg(args));
  TRY_ARG(limit, tool_arg_int(args, "limit", 1, 1000));
  return GetTopology{context, namespaces, limit.value_or(300)};
}

Result<GetHistory> parse_get_history(const json& args) {
  TRY_ARG(kind, tool_arg_string(args, "kind"));
  TRY_ARG(name, tool_arg_string(args, "name"));
  if (name) {
    // Runs before the view is known, so a malformed name is reported even where the view would not
    // take a name at all.
    if (auto valid = validate_object_name("object", *name); !valid) return fail(valid.error());
  }
  TRY_ARG(view_text, tool_arg_string(args, "view"));
  GetHistory request;
  // No view means events. This view refuses kind and name with an error, so that a caller does not
  // take an unfiltered answer for a filtered one.
  if (!view_text || *view_text == "events") {
    if (kind || name) {
      return fail("`kind` and `name` belong to the `metrics` and `pod_states` views; pass `view`.");
    }
    request.view = HistoryView::events;
  } else if (*view_text == "metrics") {
    if (!kind || !name) return fail("The `metrics` view needs `kind` (Pod or Node) and `name`.");
    // Compared exactly: "pod" or "pods" is refused here, although the kind argument of other tools
    // allows such forms.
    if (*kind != "Pod" && *kind != "Node")
      return fail("`kind` must be Pod or Node, got " + *kind + ".");
    request.view = HistoryView::metrics;
    request.kind = kind;
    request.name = name;
  } else if (*view_text == "pod_states") {
    // Pod is accepted but not copied into the request, since the view already implies it. The name
    // stays optional.
    if (kind && *kind != "Pod") return fail("`pod_states` is about pods: omit `kind` or pass Pod.");
    request.view = HistoryView::pod_states;
    request.name = name;
  } else {
    return fail("`view` must be events, pod_states or metrics, got " + *view_text + ".");
  }
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(namespaces, read_namespaces_arg(args));
  // 720 hours are 30 days; the default is one day.
  TRY_ARG(hours, tool_arg_int(args, "since_hours", 1, 720));
  TRY_ARG(limit, tool_arg_int(args, "limit", 1, 500));
  request.context = context;
  request.namespaces = namespaces;
  request.since_hours = hours.value_or(24);
  request.limit = limit.value_or(100);
  return request;
}

Result<DeleteObject> parse_delete_object(const json& args) {
  TRY_ARG(kind, read_kind_arg(args));
  TRY_ARG(name, required_string_arg(args, "name"));
  // Unlike the read tools, this passes the name to the validator as it stands, without replacing
  // ':' first.
  if (auto valid = validate_object_name(kind.kind, name); !valid) return fail(valid.error());
  TRY_ARG(context, read_context_arg(args));
  TRY_ARG(ns, read_namespace_arg(args));
  return DeleteObject{context, kind.kind, kind.api_group, name, ns};
}

Result<ScaleDeployment> parse_scale_deployment(const json& args) {
  TRY_ARG(ns, required_string_arg(args, "namespace"));
  if (auto valid = validate_object_name("namespace", ns); !valid) return fail(valid.error());
  TRY_ARG(name, required_string_arg(args, "name"));
  if (auto valid = validate_object_name("Deployment", name); !valid) return fail(valid.error());
  TRY_ARG(replicas, tool_arg_int(args, "replicas", 0, 1000));
  TRY_ARG(context, read_context_arg(args));
  return ScaleDeployment{context, ns, name, replicas.value_or(0)};
}

Result<RestartWorkload> parse_restart_workload(const json& args) {
  TRY_ARG(ns_text, tool_arg_string(args, "namespace"));
  if (!ns_text) return fail("`namespace` must not be empty.");
  if (auto valid = validate_object_name("namespace", *ns_text); !valid) return fail(valid.error());
  TRY_ARG(kind, required_string_arg(args, "kind"));
  TRY_ARG(name, required_string_arg(args, "name"));
  if (auto valid = validate_object_name(kind, name); !valid) return fail(valid.error());
  TRY_ARG(context, read_context_arg(args));
  // The capability table decides, not the list in the message, so the two have to be kept in step.
  // The test comes last: a bad name or context is reported before an unsuitable kind.
  if (!kind_capabilities(kind).restartable) {
    return fail("`kind` must be Deployment, StatefulSet or DaemonSet, got " + kind + ".");
  }
  return RestartWorkload{context, *ns_text, kind, name};
}

#undef TRY_ARG

// [SECTION] Properties, lookups and parsing

json tool_descriptor_json(const McpToolDescriptor& tool) {
  // One flag drives two opposite hints: a write tool is announced as destructive and not
  // read-only, a read tool the other way round.
  const bool writes = tool.access == ToolAccess::write;
  json annotations = {{"title", tool.title},
                      {"readOnlyHint", !writes},
                      {"destructiveHint", writes},
                      {"idempotentHint", tool.idempotent},
                      {"openWorldHint", false}};
  // The closed schema tells clients in advance what check_tool_call enforces: names outside the
  // properties are refused.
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
  // Only the copy is changed: system:node is checked as system-node, while the caller goes on with
  // the name as it was given.
  std::replace(copy.begin(), copy.end(), ':', '-');
  return validate_object_name(what, copy);
}

Result<void> check_tool_call(const McpToolDescriptor& tool, const json& arguments,
                             const McpSettingsSnapshot& snapshot) {
  // Comes before the argument checks, so a disabled tool answers with this message whatever
  // arguments were sent.
  if (tool.access == ToolAccess::write && !snapshot.allow_actions) {
    return fail(tool.name +
                " is disabled: the user has not allowed actions in Tarvelin settings (MCP server "
                "> Allow actions). Tell the user what you would do instead.");
  }
  // json objects iterate in byte order of their keys.
  for (const auto& [key, value] : arguments.items()) {
    // Looks at the key only, so an unknown argument is refused even when its value is null.
    if (!tool.properties.contains(key)) {
      std::string accepted;
      for (const auto& [prop_name, schema] : tool.properties.items()) {
        if (!accepted.empty()) accepted += ", ";
        accepted += prop_name;
      }
      // A tool without properties gives "Accepted: none." instead of an empty list.
      if (accepted.empty()) accepted = "none";
      return fail("Unknown argument `" + key + "` for " + tool.name + ". Accepted: " + accepted +
                  ".");
    }
  }
  for (const auto& required : tool.required) {
    auto it = arguments.find(required);
    // Null counts as missing, as it does for the readers. A blank string passes here and is left
    // to the parse functions.
    if (it == arguments.end() || it->is_null()) {
      return fail(tool.name + " needs `" + required + "`.");
    }
  }
  return {};
}

}  // namespace tarvelin::core::mcp
