#pragma once

// The transport's inner state, shared by its source files only: what the
// I/O thread owns and what other threads hand it through the inbox.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/kube/transport.hpp"

namespace tarvelin::platform::kube::detail {

using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

// "1" for 1000 ms, "0.3" for 300 ms.
std::string seconds_text(std::chrono::milliseconds ms);

// The bytes an answer read whole holds, counted in its transport's total so
// that answers arriving side by side hold no more together than one may:
// each of a dozen compressed answers may otherwise decompress to the cap.
// I/O thread only; the total outlives the transfers.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { release(); }
  void attach(std::shared_ptr<std::size_t> total) {
    release();
    total_ = std::move(total);
  }
  // False, counting nothing, when the total would pass `budget`.
  bool grow_to(std::size_t bytes, std::size_t budget) {
    if (!total_ || bytes <= held_) return true;
    if (*total_ + (bytes - held_) > budget) return false;
    *total_ += bytes - held_;
    held_ = bytes;
    return true;
  }
  void release() {
    if (total_) *total_ -= held_;
    held_ = 0;
  }

 private:
  std::shared_ptr<std::size_t> total_;
  std::size_t held_ = 0;
};

struct Transfer {
  std::uint64_t id = 0;
  HttpRequest request;
  Completion completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string auth_header;
  std::string response;
  HeldBytes response_held;  // the response's capacity
  bool too_large = false;
  bool too_large_together = false;   // past the bytes all answers read whole may hold
  std::shared_ptr<StreamSink> sink;  // set: a streaming transfer
  bool request_limits = false;       // a streaming transfer limited as a request is
  bool opened = false;               // the 2xx head went to the sink
  std::size_t streamed = 0;          // body bytes the sink took
  bool auth_retried = false;
  std::uint64_t credential_generation = 0;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::size_t max_body = 0;
  SteadyClock::time_point started{};
  bool head_seen = false;   // a status line arrived
  bool bytes_seen = false;  // anything of the answer arrived
  std::string retry_after;  // the answer's Retry-After value
  int retries = 0;          // 429/503 retries so far
  SteadyClock::time_point retry_at{};
  std::optional<KubeError> retry_reason;  // the throttled answer, while waiting to retry

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

enum class CredentialSource { Static, TokenFile, Exec };

struct SubmitItem {
  std::uint64_t id;
  HttpRequest request;
  Completion completion;
  std::shared_ptr<StreamSink> sink;
  bool request_limits = false;
};
struct CancelItem {
  std::uint64_t id;
  bool only_unanswered = false;
};
struct CredentialItem {
  std::uint64_t generation;
  Result<Credential> credential;
};
struct ResumeItem {
  std::uint64_t id;
};
using CredentialCallback = std::move_only_function<void(Result<Credential>)>;
struct CredentialAsk {
  CredentialCallback callback;
};
using InboxItem = std::variant<SubmitItem, CancelItem, CredentialItem, ResumeItem, CredentialAsk>;

struct TransportState : std::enable_shared_from_this<TransportState> {
  TransportState(ConnectionConfig c, ClientOptions o)
      : config(std::move(c)), options(std::move(o)) {}
  ~TransportState() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (connect_to_list != nullptr) curl_slist_free_all(connect_to_list);
  }

  // Fixed after construction.
  ConnectionConfig config;
  ClientOptions options;
  std::string display_server;
  std::string url_base;
  std::string connect_to;  // "name:port:host:port" when tls-server-name is set
  std::string host_header;
  curl_slist* connect_to_list = nullptr;
  CredentialSource source = CredentialSource::Static;
  bool stdin_is_terminal = false;
  CURLM* multi = nullptr;

  std::atomic<std::uint64_t> ids{0};
  std::atomic<bool> stop{false};
  std::mutex inbox_mutex;
  std::vector<InboxItem> inbox;

  // I/O thread only.
  // What the answers read whole hold together, at most options.max_body_bytes.
  std::shared_ptr<std::size_t> held_answer_bytes = std::make_shared<std::size_t>(0);
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active;
  std::deque<std::unique_ptr<Transfer>> queued;
  std::vector<std::unique_ptr<Transfer>> retrying;  // throttled, waiting for their retry time
  std::set<std::uint64_t> early_cancels;
  std::vector<CredentialCallback> credential_waiters;
  Credential credential;
  bool credential_valid = false;
  bool credential_fresh = false;  // arrived since the queue last started
  bool refreshing = false;
  SteadyClock::time_point refresh_started{};
  std::uint64_t credential_generation = 0;

  void post(InboxItem item) {
    {
      std::lock_guard lock(inbox_mutex);
      inbox.push_back(std::move(item));
    }
    if (multi != nullptr) curl_multi_wakeup(multi);
  }

  void run();
  void process_inbox();
  void start_queued();
  void start(std::unique_ptr<Transfer> transfer);
  void finish(CURL* easy, CURLcode code);
  void complete(std::unique_ptr<Transfer> transfer, KubeResult<HttpAnswer> result);
  void cancel(std::uint64_t id, bool only_unanswered);
  bool retry_throttled(std::unique_ptr<Transfer>& transfer, int status);
  void start_due_retries();
  // Fails transfers past their connect or head time-out; the time until the
  // next one falls due, in milliseconds (-1: none).
  long sweep_timeouts();
  bool credential_usable() const;
  Credential current_credential() const;
  std::size_t requests_in_flight() const;
  void refresh_credential();
  void credential_arrived(CredentialItem item);
  // A request dropped while it waits for the exec plugin: the plugin is late,
  // not the API server, which has not been asked yet.
  std::optional<KubeError> waiting_for_plugin_error(const Transfer& transfer) const;
  void shutdown();
  KubeError transfer_error(Transfer& transfer, CURLcode code) const;
  KubeError connect_timeout_error() const;
  KubeError head_timeout_error() const;
  static bool request_sent(Transfer& transfer);
};

}  // namespace tarvelin::platform::kube::detail
