// The transport's own limits: the connect and head time-outs of each
// request, counted from its own start, and the retries of throttled GETs.

#include <charconv>

#include "platform/kube/transport_state.hpp"

namespace tarvelin::platform::kube::detail {

// Whether the request went out on a connection; a transfer waiting for
// another one's connection (to share it) has not.
bool TransportState::request_sent(Transfer& transfer) {
  if (transfer.head_seen || transfer.bytes_seen) return true;
  // Set once the connection (new or reused) is ready and the request goes out.
  curl_off_t pretransfer = 0;
  return curl_easy_getinfo(transfer.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
         pretransfer > 0;
}

KubeError TransportState::connect_timeout_error() const {
  return make_error(KubeErrorKind::Timeout, "The API server at " + display_server +
                                                " did not accept a connection within " +
                                                seconds_text(options.connect_timeout) + " s");
}

KubeError TransportState::head_timeout_error() const {
  return make_error(KubeErrorKind::Timeout, "The API server at " + display_server +
                                                " took the request but did not answer within " +
                                                seconds_text(options.head_timeout) + " s");
}

namespace {

// The seconds form of Retry-After; an HTTP date or anything else gives nothing.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value) {
  if (value.empty() || value.size() > 9) return std::nullopt;
  long seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds < 0)
    return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

// A throttled GET (429, or 503 with Retry-After) goes out again after the
// wait the server asked for, a few times at most. A wait longer than the cap
// is not shortened: the answer goes back to the caller instead.
bool TransportState::retry_throttled(std::unique_ptr<Transfer>& transfer, int status) {
  if ((status != 429 && status != 503) || transfer->request.method != "GET") return false;
  if (transfer->retries >= options.max_throttle_retries) return false;
  auto wait = retry_after_seconds(transfer->retry_after);
  if (!wait || *wait > options.max_retry_wait) return false;
  ++transfer->retries;
  transfer->retry_reason = api_error_from_answer(status, transfer->response);
  transfer->retry_at = SteadyClock::now() + *wait;
  curl_easy_cleanup(transfer->easy);
  transfer->easy = nullptr;
  curl_slist_free_all(transfer->headers);
  transfer->headers = nullptr;
  retrying.push_back(std::move(transfer));
  return true;
}

void TransportState::start_due_retries() {
  const auto now = SteadyClock::now();
  for (auto it = retrying.begin(); it != retrying.end();) {
    if ((*it)->retry_at <= now) {
      (*it)->retry_reason.reset();
      queued.push_front(std::move(*it));
      it = retrying.erase(it);
    } else {
      ++it;
    }
  }
}

long TransportState::sweep_timeouts() {
  const auto now = SteadyClock::now();
  auto next = SteadyClock::time_point::max();
  std::vector<std::pair<std::uint64_t, KubeError>> expired;
  for (auto& [id, transfer] : active) {
    if (transfer->head_seen) continue;
    // Each transfer counts from its own start, so requests that wait to
    // share one connection still fail on time, each on its own.
    if (!request_sent(*transfer)) {
      const auto due = transfer->started + options.connect_timeout;
      if (due <= now) {
        expired.emplace_back(id, connect_timeout_error());
        continue;
      }
      next = std::min(next, due);
    }
    const auto due = transfer->started + options.head_timeout;
    if (due <= now) {
      expired.emplace_back(id, head_timeout_error());
      continue;
    }
    next = std::min(next, due);
  }
  for (auto& [id, error] : expired) {
    auto it = active.find(id);
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, transfer->easy);
    complete(std::move(transfer), kube_fail(std::move(error)));
  }
  for (const auto& transfer : retrying) next = std::min(next, transfer->retry_at);
  if (next == SteadyClock::time_point::max()) return -1;
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

}  // namespace tarvelin::platform::kube::detail
