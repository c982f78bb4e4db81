#pragma once

// A deadline on the answer, not on its size. When `limit` passes, a request
// of the awaited operation that is still waiting for the head of its answer
// (queued, connecting, sent and unanswered, or throttled and waiting to
// retry) is dropped; one whose answer is arriving runs on under the client's
// stall and low-speed limits, so a large list is never cut for its length.
// It reaches the requests through Asio's partial cancellation, which the
// requests of this layer take as "only if unanswered".

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/kube/error.hpp"

namespace tarvelin::platform::kube {

namespace detail {

// Runs `body`; true when the limit passed before it ended. A cancelled
// caller cancels the body, waits for it and rethrows.
boost::asio::awaitable<bool> run_under_answer_deadline(std::chrono::milliseconds limit,
                                                       boost::asio::awaitable<void> body);

template <class T>
boost::asio::awaitable<void> store_answer(boost::asio::awaitable<KubeResult<T>> request,
                                          std::shared_ptr<std::optional<KubeResult<T>>> out) {
  try {
    auto answer = co_await std::move(request);
    out->emplace(std::move(answer));
  } catch (...) {
    // Only a cancellation ends a request by throwing; the caller reports it.
  }
}

}  // namespace detail

// The request's own result, except that a request dropped by the deadline
// gives a Timeout error with `timed_out` as its text.
template <class T>
boost::asio::awaitable<KubeResult<T>> with_answer_deadline(
    std::chrono::milliseconds limit, boost::asio::awaitable<KubeResult<T>> request,
    std::string timed_out) {
  auto out = std::make_shared<std::optional<KubeResult<T>>>();
  auto body = detail::store_answer<T>(std::move(request), out);
  auto run = detail::run_under_answer_deadline(limit, std::move(body));
  const bool passed = co_await std::move(run);
  const bool dropped =
      !out->has_value() || (!**out && (*out)->error().kind == KubeErrorKind::Cancelled);
  if (passed && dropped)
    co_return kube_fail(make_error(KubeErrorKind::Timeout, std::move(timed_out)));
  if (!out->has_value())
    co_return kube_fail(make_error(KubeErrorKind::Cancelled, "The request was cancelled"));
  co_return std::move(**out);
}

}  // namespace tarvelin::platform::kube
