#pragma once

// References to the objects a pod tool, the frame or the assistant acts on,
// written by hand or in the environment ("ns/pod/container",
// "context/namespace/Kind/name") or built from a pod's name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cluster/object_ref.hpp"
#include "core/cluster/resources.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

struct PodRef {
  std::string namespace_name;
  std::string pod;
  std::optional<std::string> container;

  friend bool operator==(const PodRef&, const PodRef&) = default;
};

// "ns/pod" or "ns/pod/container" (everything after the second "/"), trimmed;
// an empty container is none; an empty namespace or pod gives no pod.
std::optional<PodRef> split_pod_ref(std::string_view text);

// Kind "Pod", core group, "v1", "pods".
core::ObjectRef pod_object_ref(std::string context, std::optional<std::string> namespace_name,
                               std::string pod);

// Coordinates of the kinds known by heart; any other kind takes them from
// the discovered resources (an entry served by `context` first). With
// neither, group, version and plural stay empty: a guessed plural would send
// reads to a path that does not exist.
core::ObjectRef build_ai_target(std::string context, std::optional<std::string> namespace_name,
                                std::string kind, std::string name,
                                std::span<const core::ApiResourceInfoWithContexts> discovered = {});

// TARVELIN_AI_TARGET: "context/namespace/Kind/name" split from the right, so
// the context may hold "/"; namespace "-" for a cluster-scoped object.
struct AiTargetParts {
  std::string context;
  std::optional<std::string> namespace_name;
  std::string kind;
  std::string name;

  friend bool operator==(const AiTargetParts&, const AiTargetParts&) = default;
};
std::optional<AiTargetParts> split_ai_target(std::string_view text);

}  // namespace tarvelin::app
