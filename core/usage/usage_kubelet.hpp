#pragma once

// One node's kubelet statistics summary, read through the API server's node
// proxy under a time limit, as CPU, memory, filesystem and per-pod figures.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/kube/client.hpp"

namespace tarvelin::core {

inline constexpr std::chrono::seconds kubelet_read_deadline{5};

// [SECTION] Wire records: the part of the Summary API that is read

struct RawCpu {
  std::optional<std::uint64_t> usage_nano_cores;
};

struct RawMemory {
  std::optional<std::uint64_t> working_set_bytes;
};

struct RawFs {
  std::optional<std::uint64_t> used_bytes;
  std::optional<std::uint64_t> capacity_bytes;
};

struct RawInterface {
  std::optional<std::uint64_t> rx_bytes;
  std::optional<std::uint64_t> tx_bytes;
  std::optional<std::uint64_t> rx_errors;
  std::optional<std::uint64_t> tx_errors;
};

// The four inline counters describe the default interface.
struct RawNetwork {
  std::optional<std::string> time;
  std::vector<RawInterface> interfaces;
  std::optional<std::uint64_t> rx_bytes;
  std::optional<std::uint64_t> tx_bytes;
  std::optional<std::uint64_t> rx_errors;
  std::optional<std::uint64_t> tx_errors;
};

struct RawContainer {
  std::optional<RawCpu> cpu;
  std::optional<RawMemory> memory;
};

struct RawPodRef {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> uid;
};

struct RawPod {
  RawPodRef pod_ref;
  std::vector<RawContainer> containers;
  std::optional<RawCpu> cpu;
  std::optional<RawMemory> memory;
  std::optional<RawFs> ephemeral_storage;
  std::optional<RawNetwork> network;
};

struct RawNode {
  std::optional<RawCpu> cpu;
  std::optional<RawMemory> memory;
  std::optional<RawFs> fs;
};

struct RawSummary {
  RawNode node;
  std::vector<RawPod> pods;
};

// [SECTION] Readings

// Cumulative counters over the pod's interfaces; rates need two readings.
struct NetworkCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_errors = 0;
  std::uint64_t tx_errors = 0;
  std::int64_t at = 0;  // the kubelet's network time, whole Unix seconds

  friend bool operator==(const NetworkCounters&, const NetworkCounters&) = default;
};

struct KubeletPodReading {
  std::string namespace_name;
  std::string name;
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;  // working set
  std::optional<double> ephemeral_bytes;
  std::optional<NetworkCounters> network;
  std::optional<std::string> uid;

  friend bool operator==(const KubeletPodReading&, const KubeletPodReading&) = default;
};

struct KubeletReading {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> fs_used_bytes;
  std::optional<double> fs_capacity_bytes;
  std::vector<KubeletPodReading> pods;  // summary order

  friend bool operator==(const KubeletReading&, const KubeletReading&) = default;
};

struct KubeletReadError {
  enum class Kind {
    Forbidden,  // HTTP 403; `message` is the API server's
    TimedOut,
    Failed,   // `message` says why
    Skipped,  // beyond the per-run cap, not asked
  };
  Kind kind = Kind::Failed;
  std::string message;

  friend bool operator==(const KubeletReadError&, const KubeletReadError&) = default;
};

using KubeletResult = std::expected<KubeletReading, KubeletReadError>;

struct KubeletNodeRead {
  std::string node;  // as the caller gave it
  KubeletResult result;
};

// [SECTION] Operations

struct KubeletReadOptions {
  platform::async::Clock::duration deadline = kubelet_read_deadline;
  const platform::async::Clock* clock = &platform::async::real_clock();
};

// GET /api/v1/nodes/{node}/proxy/stats/summary. The deadline covers
// connecting, sending and the whole body; when it passes the request is
// dropped and the result is TimedOut.
boost::asio::awaitable<KubeletNodeRead> read_kubelet_summary(platform::kube::Client client,
                                                             std::string node);
boost::asio::awaitable<KubeletNodeRead> read_kubelet_summary(platform::kube::Client client,
                                                             std::string node,
                                                             KubeletReadOptions options);

// Failed with "unreadable kubelet summary: " and the reader's text when the
// body breaks the summary's rules.
KubeletResult parse_kubelet_summary(std::string_view body);

KubeletReadError kubelet_status_error(std::uint16_t code, std::string message);

KubeletPodReading kubelet_pod_reading(RawPod pod);

// Nothing without a readable network time or without rx and tx bytes.
std::optional<NetworkCounters> pod_network_counters(const RawNetwork& network);

}  // namespace tarvelin::core
