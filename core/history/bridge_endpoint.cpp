/*
 * Finds, for a kubeconfig context, the pod and bearer token that reach its history bridge, and
 * remembers the finding. bridge_endpoint is the way in: it answers from the endpoint table while
 * the entry is fresh, and otherwise reads the Secret, lists the pods, sifts them with
 * is_collector_pod and stores the result. A second table keeps the time of the last 403 per
 * context; callers write it through note_bridge_forbidden, the lookup itself does not. Both tables
 * are process-wide, sit behind a mutex each and measure age on bridge_clock.
 */
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/history_access.hpp"
#include "platform/async/clock.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/connection.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/resource.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace async = platform::async;
using TimePoint = async::Clock::time_point;

// The limits are exclusive: an endpoint is still served at an age of 299 s and looked up again at
// 300 s, a missing bridge at 59 s and 60 s. The shorter limit lets a newly installed collector be
// noticed after a minute at the latest.
constexpr std::int64_t endpoint_fresh_seconds = 300;
constexpr std::int64_t no_bridge_fresh_seconds = 60;
constexpr std::int64_t forbidden_mark_seconds = 300;

// Not owned. Null, the initial value, makes bridge_clock fall back to the real clock.
std::atomic<const async::Clock*> clock_in_use{nullptr};

struct CacheEntry {
  TimePoint found_at;
  CachedEndpoint value;
};

// Both tables register with the client cache on first use, so they empty
// whenever the clients go.
struct Tables {
  // No function here holds both mutexes at once, so there is no lock order to keep;
  // clear_bridge_tables releases this one before it takes the other.
  std::mutex endpoints_mutex;
  std::map<std::string, CacheEntry, std::less<>> endpoints;
  std::mutex marks_mutex;
  std::map<std::string, TimePoint, std::less<>> marks;

  Tables() {
    on_client_cache_dropped([] { clear_bridge_tables(); });
  }
};

Tables& tables() {
  static Tables instance;
  return instance;
}

// Drops the fraction, so 299.9 s counts as 299 and is still inside a limit of 300. `then` must
// have been read from bridge_clock() as well.
std::int64_t whole_seconds_since(TimePoint then) {
  return std::chrono::duration_cast<std::chrono::seconds>(bridge_clock().now() - then).count();
}

bool collector_owner(const nlohmann::json& reference) {
  namespace json = platform::json;
  // An absent `controller` is refused like a false one, because an empty optional also differs
  // from true.
  if (json::opt_bool_at(reference, "controller") != true) return false;
  if (json::opt_str_at(reference, "apiVersion") != "apps/v1") return false;
  const std::string_view kind = json::opt_str_at(reference, "kind").value_or("");
  const std::string_view name = json::opt_str_at(reference, "name").value_or("");
  if (kind == "StatefulSet") return name == collector_workload_name;
  // A Deployment's ReplicaSets are named after it with a hash suffix.
  if (kind != "ReplicaSet") return false;
  // With the 19-character prefix "tarvelin-collector-", the name "tarvelin-collector-7d9f8"
  // passes. The bare prefix fails for want of a suffix, and "tarvelin-collector-web-7d9f8" fails
  // on the further dash, since it would belong to a Deployment named "tarvelin-collector-web".
  const std::string prefix = std::string(collector_workload_name) + "-";
  return name.size() > prefix.size() && name.starts_with(prefix) &&
         name.find('-', prefix.size()) == std::string::npos;
}

}  // namespace

BridgeError bridge_error_from_text(std::string text) { return BridgeError{std::move(text), false}; }

std::optional<std::string> bridge_token_of(const nlohmann::json& secret) {
  const nlohmann::json* encoded = platform::json::member_at(secret, "data", bridge_token_key);
  if (encoded == nullptr || !encoded->is_string()) return std::nullopt;
  return kube::decode_base64(encoded->get_ref<const std::string&>());
}

void set_bridge_clock(const async::Clock& clock) { clock_in_use.store(&clock); }

const async::Clock& bridge_clock() {
  const async::Clock* clock = clock_in_use.load();
  return clock != nullptr ? *clock : async::real_clock();
}

std::optional<CachedEndpoint> cached_bridge_endpoint(const std::string& context) {
  Tables& t = tables();
  std::lock_guard lock(t.endpoints_mutex);
  auto it = t.endpoints.find(context);
  if (it == t.endpoints.end()) return std::nullopt;
  const std::int64_t elapsed = whole_seconds_since(it->second.found_at);
  const bool endpoint = std::holds_alternative<BridgeEndpoint>(it->second.value);
  // An expired entry is only ignored, not erased; the next successful lookup overwrites it.
  if (elapsed >= (endpoint ? endpoint_fresh_seconds : no_bridge_fresh_seconds)) return std::nullopt;
  return it->second.value;
}

void cache_bridge_endpoint(const std::string& context, CachedEndpoint value) {
  Tables& t = tables();
  const TimePoint now = bridge_clock().now();
  std::lock_guard lock(t.endpoints_mutex);
  // Replaces value and time together, so a context that goes from NoBridge to an endpoint also
  // moves from the 60 s limit to the 300 s one.
  t.endpoints.insert_or_assign(context, CacheEntry{now, std::move(value)});
}

void forget_bridge_endpoint(const std::string& context) {
  Tables& t = tables();
  std::lock_guard lock(t.endpoints_mutex);
  t.endpoints.erase(context);
}

void note_bridge_forbidden(const std::string& context, bool forbidden) {
  Tables& t = tables();
  const TimePoint now = bridge_clock().now();
  std::lock_guard lock(t.marks_mutex);
  if (forbidden) {
    t.marks.insert_or_assign(context, now);
  } else {
    t.marks.erase(context);
  }
}

bool bridge_forbidden_recently(const std::string& context) {
  Tables& t = tables();
  std::lock_guard lock(t.marks_mutex);
  auto it = t.marks.find(context);
  // The mark counts up to 299 s; an older one stays in the table without effect.
  return it != t.marks.end() && whole_seconds_since(it->second) < forbidden_mark_seconds;
}

void clear_bridge_tables() {
  Tables& t = tables();
  {
    std::lock_guard lock(t.endpoints_mutex);
    t.endpoints.clear();
  }
  std::lock_guard lock(t.marks_mutex);
  t.marks.clear();
}

bool is_collector_pod(const nlohmann::json& pod) {
  namespace json = platform::json;
  const nlohmann::json* labels = json::member_at(pod, "metadata", "labels");
  if (labels == nullptr || !labels->is_object()) return false;
  if (json::opt_str_at(*labels, "app") != "tarvelin-collector") return false;
  if (json::opt_str_at(*labels, "app.kubernetes.io/part-of") != "tarvelin") return false;
  const nlohmann::json* owners = json::member_at(pod, "metadata", "ownerReferences");
  if (owners == nullptr || !owners->is_array()) return false;
  for (const nlohmann::json& reference : *owners) {
    if (collector_owner(reference)) return true;
  }
  return false;
}

boost::asio::awaitable<EndpointLookup> bridge_endpoint(std::string context) {
  // Has to come before the cache is read: dropping the clients also empties these tables, so a pod
  // and token found under an old kubeconfig are not used for a context of the same name in the new
  // one.
  drop_clients_if_kubeconfig_changed();
  if (std::optional<CachedEndpoint> cached = cached_bridge_endpoint(context)) {
    if (auto* endpoint = std::get_if<BridgeEndpoint>(&*cached)) co_return *endpoint;
    co_return NoBridge{};
  }

  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return bridge_error_from_text(std::move(client.error()));

  const std::string ns(bridge_namespace);
  auto read_secret =
      kube::get_object(*client, kube::kinds::secret(), ns, std::string(bridge_secret_name));
  auto secret = co_await with_kube_deadline(std::move(read_secret));
  if (!secret) {
    if (kube::is_not_found(secret.error())) {
      // Only a Secret that does not exist is remembered as "no bridge". Other failures below
      // return without caching, so the next call tries again.
      cache_bridge_endpoint(context, NoBridge{});
      co_return NoBridge{};
    }
    co_return BridgeError{
        "Could not read the Secret tarvelin-bridge: " + kube_error_text(secret.error()),
        kube::is_forbidden(secret.error())};
  }
  std::optional<std::string> token = bridge_token_of(*secret);
  if (!token) {
    co_return bridge_error_from_text(
        "The Secret tarvelin/tarvelin-bridge exists but has no usable 'token'. Install again to "
        "draw a new one.");
  }

  kube::ListParams params;
  params.label_selector = std::string(bridge_pod_selector);
  auto list =
      list_whole(*client, kube::kinds::pod(), ns, std::move(params), kube::ListItems::Whole);
  auto pods = co_await std::move(list);
  if (!pods) {
    co_return BridgeError{"Could not list the bridge's pods: " + kube_error_text(pods.error()),
                          kube::is_forbidden(pods.error())};
  }
  // Only the collector's own pods may receive the token.
  std::vector<nlohmann::json> candidates;
  for (nlohmann::json& pod : kube::parse_items(*pods)) {
    if (is_collector_pod(pod)) candidates.push_back(std::move(pod));
  }
  std::optional<nlohmann::json> picked = first_ready_pod(std::move(candidates));
  // No ready pod and a pod without a name both end up as the empty string and get the same "not
  // ready yet" answer.
  const std::string name(
      picked ? platform::json::opt_str_at(*picked, "metadata", "name").value_or("") : "");
  if (name.empty()) {
    co_return bridge_error_from_text("The history bridge is installed but not ready yet");
  }
  // The token is moved but the name copied; the finished endpoint is then copied into the cache
  // and returned.
  BridgeEndpoint endpoint{name, std::move(*token)};
  cache_bridge_endpoint(context, endpoint);
  co_return endpoint;
}

}  // namespace tarvelin::core
