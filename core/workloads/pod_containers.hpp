#pragma once

// Which container a pod tool uses when the user named none, with a short
// summary of each container of the pod.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::core {

struct ContainerBrief {
  std::string name;
  std::optional<std::string> last_termination_reason;
  std::int32_t restart_count = 0;
  bool running = false;

  friend bool operator==(const ContainerBrief&, const ContainerBrief&) = default;
};

struct PodContainers {
  std::vector<ContainerBrief> containers;  // spec order; init containers are not listed
  std::optional<std::string> default_container;
  std::optional<std::string> created;  // RFC 3339 in UTC with "Z"
  std::optional<std::string> phase;
};

// From a pod document; the default is the container the
// "kubectl.kubernetes.io/default-container" annotation names when the pod
// has it, else the first one.
PodContainers pod_containers_of(const nlohmann::json& pod);
PodContainers pod_containers_of(std::string_view pod_json);

// One GET of the pod; errors are the client's texts unchanged.
// A failed pod read answers with the server's message as a sentence.
boost::asio::awaitable<Result<PodContainers>> resolve_default_container(std::string context,
                                                                        std::string namespace_name,
                                                                        std::string pod);

}  // namespace tarvelin::core
