#include "platform/kube/answer_deadline.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/async/join.hpp"

namespace tarvelin::platform::kube::detail {
namespace {

namespace asio = boost::asio;

// Lets the partial cancellation through to the request, and keeps it from
// turning into an exception at the body's next await: the request decides.
asio::awaitable<void> soften(asio::awaitable<void> body) {
  co_await asio::this_coro::reset_cancellation_state(asio::enable_partial_cancellation());
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await std::move(body);
}

}  // namespace

asio::awaitable<bool> run_under_answer_deadline(std::chrono::milliseconds limit,
                                                asio::awaitable<void> body) {
  return async::detail::run_against_timer(limit, soften(std::move(body)),
                                          asio::cancellation_type::partial);
}

}  // namespace tarvelin::platform::kube::detail
