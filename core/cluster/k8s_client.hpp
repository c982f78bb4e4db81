#pragma once

// The one place API clients are made. Named contexts are cached for the life
// of the process; the whole cache goes when the watched kubeconfig file's
// modification time changes. The empty name and "in-cluster" ask for the
// environment's client, which is built anew on every call.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/join.hpp"
#include "platform/kube/answer_deadline.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// Seconds and nanoseconds since the Unix epoch. Only equality is used: a time
// that moves backwards is a change too.
struct ModifiedTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  friend bool operator==(const ModifiedTime&, const ModifiedTime&) = default;
};

// The file whose time is watched: the first piece of KUBECONFIG (even when
// that piece is empty), else {home}/.kube/config. Only that one file counts,
// however many KUBECONFIG lists.
std::optional<std::string> watched_kubeconfig_path(const platform::kube::KubeEnvironment& env);

// Nothing when there is no path or the file (links followed) cannot be stat'ed.
std::optional<ModifiedTime> kubeconfig_modified_time(const platform::kube::KubeEnvironment& env);
std::optional<ModifiedTime> kubeconfig_modified_time();

using Kubeconfig = platform::kube::Kubeconfig;

// Reads and merges the kubeconfig on the blocking pool.
boost::asio::awaitable<Result<Kubeconfig>> read_kubeconfig();

// Clients per context name. The lock is held only for the map and time
// operations, never while the kubeconfig is read or a client is built, so two
// simultaneous misses for one context both build a client and the later
// insert wins.
class ClientCache {
 public:
  // The client of a context: a copy of the cached one, or a new one.
  boost::asio::awaitable<Result<platform::kube::Client>> client_for(std::string context);

  // Empties the cache when `now` differs from the recorded time (and records
  // it); then a copy of the client cached under `context`, if any.
  std::optional<platform::kube::Client> lookup(const std::string& context, const ModifiedTime& now);
  // Stores the client only while the recorded time is still `seen`: a client
  // built from an older kubeconfig than the cache now knows is not kept.
  void insert(const std::string& context, const ModifiedTime& seen,
              const platform::kube::Client& client);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::kube::Client, std::less<>> clients_;
  std::optional<ModifiedTime> kubeconfig_mtime_;
};

// The process-wide cache, created empty on first use.
ClientCache& client_cache();

// Other caches keyed by context name register here: `listener` runs (outside
// any cache lock) each time a client cache drops its clients because the
// kubeconfig changed, since the names may now mean other clusters.
void on_client_cache_dropped(std::function<void()> listener);

// Drops the process-wide clients now if the kubeconfig changed since the
// last look (one stat); for callers that answer from a cache of their own.
void drop_clients_if_kubeconfig_changed();

// A kubeconfig context's client through the process-wide cache. Callable from
// any task on any thread, concurrently.
boost::asio::awaitable<Result<platform::kube::Client>> client_for_context(std::string context);

// Every cluster call of the core runs under this deadline so that one
// unreachable context cannot stall a read of the others. It bounds the wait
// for an answer, not the answer's length: a request still unanswered when it
// passes is dropped, while one whose answer is arriving runs on under the
// client's stall and low-speed limits and kube_read_bound() (each page of a
// paged list has its own). Default 30 s; the value is process-wide (tests shorten it).
std::chrono::seconds kube_request_deadline();
void set_kube_request_deadline(std::chrono::seconds limit);

inline constexpr std::string_view kube_deadline_text = "the API server did not answer within {} s";

// A read as a whole, from its request to the end of its answer (a page of a
// paged list, a list read as it streams in), ends at this bound: a server
// that drips just above the low-speed limit would hold it for ever. Default
// 60 s, process-wide (tests shorten it).
std::chrono::seconds kube_read_bound();
void set_kube_read_bound(std::chrono::seconds limit);

inline constexpr std::string_view kube_read_bound_text =
    "the API server did not send its whole answer within {} s";

// Runs `read` under kube_read_bound(); past it the read is cancelled and
// awaited, and the result is a KubeError of kind Timeout naming the seconds.
template <class T>
boost::asio::awaitable<platform::kube::KubeResult<T>> within_read_bound(
    boost::asio::awaitable<platform::kube::KubeResult<T>> read) {
  const std::chrono::seconds limit = kube_read_bound();
  const std::string passed = platform::async::deadline_text(kube_read_bound_text, limit);
  auto bounded = platform::async::with_deadline(limit, std::move(read), passed);
  auto outcome = co_await std::move(bounded);
  if (!outcome) {
    // The read fails only through its result; anything else is the bound,
    // or the read dying (never expected).
    const auto kind = outcome.error() == passed ? platform::kube::KubeErrorKind::Timeout
                                                : platform::kube::KubeErrorKind::Cancelled;
    co_return platform::kube::kube_fail(platform::kube::make_error(kind, outcome.error()));
  }
  co_return std::move(*outcome);
}

// Runs one request under kube_request_deadline(); build the request into a
// named local first, since g++ 12 mis-destroys argument temporaries that
// live inside a co_await expression (default arguments included). A request
// dropped by the deadline comes back as a KubeError of kind Timeout whose
// text names the seconds. The whole request runs under kube_read_bound().
// Only the head of the answer under kube_request_deadline(), for a request
// inside a read that is bounded as a whole already.
template <class T>
boost::asio::awaitable<platform::kube::KubeResult<T>> with_answer_deadline_only(
    boost::asio::awaitable<platform::kube::KubeResult<T>> request) {
  const std::chrono::seconds limit = kube_request_deadline();
  return platform::kube::with_answer_deadline<T>(
      limit, std::move(request), platform::async::deadline_text(kube_deadline_text, limit));
}

template <class T>
boost::asio::awaitable<platform::kube::KubeResult<T>> with_kube_deadline(
    boost::asio::awaitable<platform::kube::KubeResult<T>> request) {
  auto guarded = with_answer_deadline_only<T>(std::move(request));
  auto bounded = within_read_bound<T>(std::move(guarded));
  auto outcome = co_await std::move(bounded);
  co_return outcome;
}

}  // namespace tarvelin::core
