#pragma once

// The parameters of a pod's log subresource and the stream that reads it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/kube/stream.hpp"

namespace tarvelin::platform::kube {

struct PodLogParams {
  std::string container;  // empty: the server's choice (only one container)
  bool follow = false;
  bool previous = false;
  bool timestamps = false;
  std::optional<std::int64_t> tail_lines;
  std::string since_time;  // RFC 3339
  std::optional<std::int64_t> since_seconds;
  std::optional<std::int64_t> limit_bytes;
};

// In a fixed order: container, follow, previous, timestamps, sinceTime,
// sinceSeconds, tailLines, limitBytes; off and absent values are left out.
QueryParams pod_log_query(const PodLogParams& params);

StreamTask<ByteStream> open_pod_log(Client client, std::string ns, std::string pod,
                                    PodLogParams params);

}  // namespace tarvelin::platform::kube
