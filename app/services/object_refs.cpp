/*
 * Parses hand-written object references and builds full ones from their parts. The two splitters
 * cut from opposite ends: pod references from the left, so extra slashes land in the container,
 * and assistant targets from the right, so they land in the context. Building an assistant target
 * tries the known kinds first and searches the discovered resources only when that finds nothing.
 */
#include "app/services/object_refs.hpp"

#include <utility>

#include "core/cluster/kind_coords.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

// Returns the first entry of the kind that lists the context or lists no contexts at all; failing
// that, the first entry of the kind, and null when there is none. The pointer refers into the
// caller's span.
const core::ApiResourceInfoWithContexts* discovered_kind(
    std::span<const core::ApiResourceInfoWithContexts> discovered, std::string_view kind,
    std::string_view context) {
  const core::ApiResourceInfoWithContexts* any = nullptr;
  for (const auto& entry : discovered) {
    // Subresources ("pods/log") share their parent's kind.
    if (entry.kind != kind || entry.plural.find('/') != std::string::npos) continue;
    if (entry.contexts.empty()) return &entry;
    for (const auto& served_by : entry.contexts) {
      if (served_by == context) return &entry;
    }
    if (!any) any = &entry;
  }
  return any;
}

}  // namespace

std::optional<PodRef> split_pod_ref(std::string_view text) {
  text = platform::text::trim_white_space(text);
  const std::size_t first = text.find('/');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find('/');
  // Without a second slash the count is npos, so the whole rest is the pod; "ns/pod/a/b" gives pod
  // "pod" and later container "a/b".
  const std::string_view pod = rest.substr(0, second);
  if (pod.empty()) return std::nullopt;
  PodRef ref{std::string(text.substr(0, first)), std::string(pod), std::nullopt};
  if (second != std::string_view::npos && second + 1 < rest.size()) {
    ref.container = std::string(rest.substr(second + 1));
  }
  return ref;
}

core::ObjectRef pod_object_ref(std::string context, std::optional<std::string> namespace_name,
                               std::string pod) {
  // Positional: the order must match ObjectRef's members, and two swapped strings would still
  // compile.
  return {std::move(context), "Pod", std::move(pod), "", "v1", "pods", std::move(namespace_name)};
}

core::ObjectRef build_ai_target(std::string context, std::optional<std::string> namespace_name,
                                std::string kind, std::string name,
                                std::span<const core::ApiResourceInfoWithContexts> discovered) {
  core::ObjectRef ref;
  if (const auto known = core::api_group_version_for_kind(kind)) {
    ref.api_group = std::string(known->group);
    ref.api_version = std::string(known->version);
    ref.resource_plural = core::resource_plural_for_kind(kind);
  } else if (const auto* found = discovered_kind(discovered, kind, context)) {
    ref.api_group = found->group;
    ref.api_version = found->version;
    ref.resource_plural = found->plural;
  }
  // Moved only now, because the lookups above still read context and kind.
  ref.context = std::move(context);
  ref.kind = std::move(kind);
  ref.name = std::move(name);
  ref.namespace_name = std::move(namespace_name);
  return ref;
}

std::optional<AiTargetParts> split_ai_target(std::string_view text) {
  std::string_view pieces[3];  // name, kind, namespace
  for (auto& piece : pieces) {
    // "eu/prod/shop/Pod/web" yields web, Pod and shop in turn and leaves "eu/prod" as the context.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    piece = text.substr(slash + 1);
    text = text.substr(0, slash);
  }
  const std::string_view name = pieces[0], kind = pieces[1], ns = pieces[2], context = text;
  if (context.empty() || kind.empty() || name.empty()) return std::nullopt;
  AiTargetParts parts{std::string(context), std::nullopt, std::string(kind), std::string(name)};
  if (ns != "-") parts.namespace_name = std::string(ns);
  return parts;
}

}  // namespace tarvelin::app
