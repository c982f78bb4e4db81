#pragma once

// How an answer made on the client's I/O thread reaches the coroutine that
// asked for it: on the coroutine's own executor, and never once that
// executor's runtime has gone (the handler is then destroyed with it).
// Internal to the transport's users; includes Asio.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "platform/async/wakeup.hpp"

namespace tarvelin::platform::kube::detail {

// A copyable callback of one Value that calls `handler` with it.
template <class Value, class Handler>
auto answer_on_own_executor(Handler handler) {
  auto box = std::make_shared<std::optional<Value>>();
  auto executor = boost::asio::get_associated_executor(handler);
  auto parked =
      async::detail::ParkedHandler::park(executor, [handler = std::move(handler), box]() mutable {
        boost::asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(std::move(**box));
      });
  return [box = std::move(box), parked = std::move(parked)](Value value) {
    box->emplace(std::move(value));
    parked->resume();
  };
}

}  // namespace tarvelin::platform::kube::detail
