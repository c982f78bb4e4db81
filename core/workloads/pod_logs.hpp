#pragma once

// What every pod tool leans on: the container to use when none was named,
// with a brief of each container, and the pump that turns a pod log stream
// into lines.

#include <nlohmann/json_fwd.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/kube/stream.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct ContainerBrief {
  std::string name;
  std::optional<std::string> last_termination_reason;
  std::int32_t restart_count = 0;
  bool running = false;
  bool operator==(const ContainerBrief&) const = default;
};

struct PodContainers {
  std::vector<ContainerBrief> containers;  // spec order; no init or ephemeral ones
  std::optional<std::string> default_container;
  std::optional<std::string> created;  // RFC 3339, UTC, "Z"
  std::optional<std::string> phase;
};

inline constexpr const char* default_container_annotation = "kubectl.kubernetes.io/default-container";

// The brief of a pod object as the API returns it.
PodContainers pod_containers(const nlohmann::json& pod);

// One GET of the pod; the error text of the client or of the API as it is.
boost::asio::awaitable<Result<PodContainers>> resolve_default_container(std::string context,
                                                                        std::string namespace_name,
                                                                        std::string pod);

// Sends each line of the stream (with its line feed; invalid UTF-8 made
// lossy) until the stream ends or fails, the stop signal changes or the line
// receiver is gone. `stop_keep` only keeps the signal open while it runs.
boost::asio::awaitable<void> pump_log_stream(platform::kube::LineReader reader, std::string pod,
                                             platform::async::StopReceiver stop,
                                             platform::async::StopSender stop_keep,
                                             platform::async::Sender<std::string> lines);

}  // namespace tarvelin::core
