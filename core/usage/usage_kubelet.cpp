/*
 * Reads one node's kubelet stats summary through the API server's node proxy and turns the JSON
 * into plain figures. Control runs from read_kubelet_summary, which races the request against a
 * deadline, to parse_kubelet_summary, which decodes the body into the Raw records described by the
 * json_record overloads, and on to kubelet_pod_reading for each pod. A value the kubelet did not
 * report stays absent instead of becoming zero, except for interface error counters. Failures come
 * back as a KubeletReadError beside the node's name, and no state is kept between reads.
 */
#include "core/usage/usage_kubelet.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/join.hpp"
#include "platform/json/strict_reader.hpp"
#include "platform/kube/requests.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

// [SECTION] Summary fields

// Optional sub-records and counters take null as absence; the lists are
// defaulted, so an absent list is empty and a null one is refused.
constexpr auto json_record(std::type_identity<RawCpu>) {
  namespace json = platform::json;
  return json::record<RawCpu>("RawCpu",
                              json::optional_field<&RawCpu::usage_nano_cores>("usageNanoCores"));
}

constexpr auto json_record(std::type_identity<RawMemory>) {
  namespace json = platform::json;
  return json::record<RawMemory>(
      "RawMemory", json::optional_field<&RawMemory::working_set_bytes>("workingSetBytes"));
}

constexpr auto json_record(std::type_identity<RawFs>) {
  namespace json = platform::json;
  return json::record<RawFs>("RawFs", json::optional_field<&RawFs::used_bytes>("usedBytes"),
                             json::optional_field<&RawFs::capacity_bytes>("capacityBytes"));
}

constexpr auto json_record(std::type_identity<RawInterface>) {
  namespace json = platform::json;
  using R = RawInterface;
  return json::record<R>("RawInterface", json::optional_field<&R::rx_bytes>("rxBytes"),
                         json::optional_field<&R::tx_bytes>("txBytes"),
                         json::optional_field<&R::rx_errors>("rxErrors"),
                         json::optional_field<&R::tx_errors>("txErrors"));
}

// The time stays a string at this stage, so a malformed timestamp costs one pod its traffic in
// pod_network_counters and does not make the whole summary undecodable.
constexpr auto json_record(std::type_identity<RawNetwork>) {
  namespace json = platform::json;
  using R = RawNetwork;
  return json::record<R>("RawNetwork", json::optional_field<&R::time>("time"),
                         json::defaulted_field<&R::interfaces>("interfaces"),
                         json::optional_field<&R::rx_bytes>("rxBytes"),
                         json::optional_field<&R::tx_bytes>("txBytes"),
                         json::optional_field<&R::rx_errors>("rxErrors"),
                         json::optional_field<&R::tx_errors>("txErrors"));
}

constexpr auto json_record(std::type_identity<RawContainer>) {
  namespace json = platform::json;
  return json::record<RawContainer>("RawContainer", json::optional_field<&RawContainer::cpu>("cpu"),
                                    json::optional_field<&RawContainer::memory>("memory"));
}

constexpr auto json_record(std::type_identity<RawPodRef>) {
  namespace json = platform::json;
  return json::record<RawPodRef>("RawPodRef", json::required_field<&RawPodRef::name>("name"),
                                 json::required_field<&RawPodRef::namespace_name>("namespace"),
                                 json::optional_field<&RawPodRef::uid>("uid"));
}

constexpr auto json_record(std::type_identity<RawPod>) {
  namespace json = platform::json;
  using R = RawPod;
  // Only podRef is required, so a pod that reports no figures still yields a reading with its name
  // and namespace. The storage record reuses RawFs, of which kubelet_pod_reading takes the used
  // bytes alone.
  return json::record<R>("RawPod", json::required_field<&R::pod_ref>("podRef"),
                         json::defaulted_field<&R::containers>("containers"),
                         json::optional_field<&R::cpu>("cpu"),
                         json::optional_field<&R::memory>("memory"),
                         json::optional_field<&R::ephemeral_storage>("ephemeral-storage"),
                         json::optional_field<&R::network>("network"));
}

constexpr auto json_record(std::type_identity<RawNode>) {
  namespace json = platform::json;
  return json::record<RawNode>("RawNode", json::optional_field<&RawNode::cpu>("cpu"),
                               json::optional_field<&RawNode::memory>("memory"),
                               json::optional_field<&RawNode::fs>("fs"));
}

constexpr auto json_record(std::type_identity<RawSummary>) {
  namespace json = platform::json;
  return json::record<RawSummary>("RawSummary", json::required_field<&RawSummary::node>("node"),
                                  json::defaulted_field<&RawSummary::pods>("pods"));
}

// [SECTION] Conversions

namespace {

namespace kube = platform::kube;

std::optional<double> as_double(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

// Dividing by a floating constant keeps fractions: 250,000,000 nanocores give 250 millicores, and
// 1,500,000 give 1.5.
std::optional<double> millicores(std::optional<std::uint64_t> nano_cores) {
  if (!nano_cores) return std::nullopt;
  return static_cast<double>(*nano_cores) / 1'000'000.0;
}

// Folds two kinds of absence into one: no cpu record, and a cpu record without a usage value.
std::optional<std::uint64_t> nano_cores_of(const std::optional<RawCpu>& cpu) {
  return cpu ? cpu->usage_nano_cores : std::nullopt;
}

std::optional<std::uint64_t> working_set_of(const std::optional<RawMemory>& memory) {
  return memory ? memory->working_set_bytes : std::nullopt;
}

// The pod's own value, else the sum over the containers that report one.
template <class Get>
std::optional<std::uint64_t> pod_or_containers(std::optional<std::uint64_t> own,
                                               const std::vector<RawContainer>& containers,
                                               Get get) {
  // The test is for presence, not for a nonzero value, so a pod that reports 0 itself keeps 0 and
  // its containers are not consulted.
  if (own) return own;
  std::optional<std::uint64_t> sum;
  for (const RawContainer& container : containers) {
    // The sum comes into being with the first reported value. Containers reporting 100, nothing
    // and 50 give 150, while a list in which none reports stays absent, not 0.
    if (const auto value = get(container)) sum = sum.value_or(0) + *value;
  }
  return sum;
}

KubeletReadError failed(std::string message) {
  return {KubeletReadError::Kind::Failed, std::move(message)};
}

}  // namespace

std::optional<NetworkCounters> pod_network_counters(const RawNetwork& network) {
  if (!network.time) return std::nullopt;
  const auto time = platform::text::parse_rfc3339(*network.time);
  if (!time) return std::nullopt;

  // Positional initialisation relies on the field order of RawInterface. All four fields share one
  // type, so reordering them there would swap counters here without a compile error.
  const RawInterface inline_interface{network.rx_bytes, network.tx_bytes, network.rx_errors,
                                      network.tx_errors};
  // The inline counters stand in only when no interfaces are listed, since adding both could count
  // the default interface twice. The span borrows from the local or from the argument, and both
  // outlive the loop.
  const std::span<const RawInterface> counted =
      network.interfaces.empty() ? std::span<const RawInterface>(&inline_interface, 1)
                                 : std::span<const RawInterface>(network.interfaces);
  std::optional<std::uint64_t> rx_bytes;
  std::optional<std::uint64_t> tx_bytes;
  NetworkCounters out;
  for (const RawInterface& interface : counted) {
    // Interfaces with rx 1000 and tx 200, then rx 500 and no tx, total rx 1500 and tx 200.
    if (interface.rx_bytes) rx_bytes = rx_bytes.value_or(0) + *interface.rx_bytes;
    if (interface.tx_bytes) tx_bytes = tx_bytes.value_or(0) + *interface.tx_bytes;
    // A missing error counter counts as 0 and, unlike missing bytes, never voids the reading.
    out.rx_errors += interface.rx_errors.value_or(0);
    out.tx_errors += interface.tx_errors.value_or(0);
  }
  // Both directions must have been reported by at least one interface; a reported 0 is enough.
  if (!rx_bytes || !tx_bytes) return std::nullopt;
  out.rx_bytes = *rx_bytes;
  out.tx_bytes = *tx_bytes;
  out.at = time->seconds;  // Instant seconds are floored, so fractions drop
  return out;
}

// Takes the pod by value so that its strings can be moved out. Only pod_ref is emptied, which
// leaves the containers intact for the sums below.
KubeletPodReading kubelet_pod_reading(RawPod pod) {
  KubeletPodReading out;
  out.namespace_name = std::move(pod.pod_ref.namespace_name);
  out.name = std::move(pod.pod_ref.name);
  out.uid = std::move(pod.pod_ref.uid);
  // CPU and memory fall back to the containers independently, so a pod may have its own CPU value
  // and a summed memory value. Summing happens in whole nanocores, with one conversion at the end.
  out.cpu_millicores =
      millicores(pod_or_containers(nano_cores_of(pod.cpu), pod.containers,
                                   [](const RawContainer& c) { return nano_cores_of(c.cpu); }));
  out.memory_bytes =
      as_double(pod_or_containers(working_set_of(pod.memory), pod.containers,
                                  [](const RawContainer& c) { return working_set_of(c.memory); }));
  if (pod.ephemeral_storage) out.ephemeral_bytes = as_double(pod.ephemeral_storage->used_bytes);
  if (pod.network) out.network = pod_network_counters(*pod.network);
  return out;
}

KubeletResult parse_kubelet_summary(std::string_view body) {
  auto summary = platform::json::decode_strict<RawSummary>(body);
  // The body is taken whole or not at all: a decoding error yields no partial figures for the
  // node.
  if (!summary) return std::unexpected(failed("unreadable kubelet summary: " + summary.error()));
  KubeletReading reading;
  const RawNode& node = summary->node;
  reading.cpu_millicores = millicores(nano_cores_of(node.cpu));
  reading.memory_bytes = as_double(working_set_of(node.memory));
  if (node.fs) {
    reading.fs_used_bytes = as_double(node.fs->used_bytes);
    reading.fs_capacity_bytes = as_double(node.fs->capacity_bytes);
  }
  reading.pods.reserve(summary->pods.size());
  // Moves each pod out of the decoded summary; the node reference above stays valid because only
  // the pods are emptied.
  for (RawPod& pod : summary->pods) reading.pods.push_back(kubelet_pod_reading(std::move(pod)));
  return reading;
}

// A refusal keeps its own kind and the unchanged message, so callers can tell missing rights from
// other failures. Any other status becomes Failed with the code in front, as in "404: not found".
KubeletReadError kubelet_status_error(std::uint16_t code, std::string message) {
  if (code == 403) return {KubeletReadError::Kind::Forbidden, std::move(message)};
  return failed(std::to_string(code) + ": " + message);
}

// [SECTION] Read

boost::asio::awaitable<KubeletNodeRead> read_kubelet_summary(kube::Client client,
                                                             std::string node) {
  // The default options give the five-second deadline and the real clock.
  auto read = read_kubelet_summary(std::move(client), std::move(node), KubeletReadOptions{});
  co_return co_await std::move(read);
}

// The client, name and options are held by value in the coroutine frame, so they survive
// suspension. The clock is only pointed to: it must not be null and must live until the read
// completes.
boost::asio::awaitable<KubeletNodeRead> read_kubelet_summary(kube::Client client, std::string node,
                                                             KubeletReadOptions options) {
  // The name goes through the path builder: one checked, encoded segment,
  // so a name cannot point the proxied request at another path.
  auto path = kube::object_path(kube::kinds::node(), std::nullopt, node, "proxy");
  // A name the path builder rejects ends as Failed before any request is made.
  if (!path) co_return KubeletNodeRead{std::move(node), std::unexpected(failed(path.error().text))};
  *path += "/stats/summary";

  // An Asio awaitable does not run until it is awaited, so the request starts inside the race and
  // its whole duration counts against the deadline.
  auto request = kube::get_text(std::move(client), std::move(*path));
  auto answer =
      co_await platform::async::race_deadline(options.deadline, std::move(request), *options.clock);
  // A request cut off by the deadline may still report itself, as cancelled;
  // nothing else here cancels it (a cancelled caller ends the whole run).
  if (!answer || (!*answer && answer->error().kind == kube::KubeErrorKind::Cancelled)) {
    // The kind says everything here, so the message stays empty.
    co_return KubeletNodeRead{
        std::move(node), std::unexpected(KubeletReadError{KubeletReadError::Kind::TimedOut, {}})};
  }
  // The answer has two layers: the outer one says whether the race finished in time, the inner one
  // whether the request succeeded. From here on the outer layer is known to hold a value.
  if (!*answer) {
    kube::KubeError& error = answer->error();
    // An Api error without a positive HTTP status has no code to classify, so it falls through to
    // the general failure below.
    if (error.kind == kube::KubeErrorKind::Api && error.http_status > 0) {
      co_return KubeletNodeRead{std::move(node), std::unexpected(kubelet_status_error(
                                                     static_cast<std::uint16_t>(error.http_status),
                                                     std::move(error.message)))};
    }
    // Uses the error's full text, whereas the status branch passes the bare message because
    // kubelet_status_error adds the code itself.
    co_return KubeletNodeRead{std::move(node), std::unexpected(failed(std::move(error.text)))};
  }
  // Both layers were checked above, so the double dereference reaches the body. A body that cannot
  // be decoded still returns with the node's name attached.
  co_return KubeletNodeRead{std::move(node), parse_kubelet_summary(**answer)};
}

}  // namespace tarvelin::core
