#pragma once

// Running reads of different result types side by side inside one task (not
// a public header). Each read stores into a local of the caller's frame; the
// caller awaits all of them before it reads the locals.

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <vector>

#include "platform/async/join.hpp"

namespace tarvelin::core::diag_async {

template <class T>
boost::asio::awaitable<void> store_into(boost::asio::awaitable<T> op, T& out) {
  out = co_await std::move(op);
}

// Waits until every read has finished. A read that died (cancelled) leaves
// its local as it was, so callers start the locals as failures.
inline boost::asio::awaitable<void> run_all(std::vector<boost::asio::awaitable<void>> reads) {
  auto joined = platform::async::join_all(std::move(reads));
  auto outcomes = co_await std::move(joined);
  (void)outcomes;  // each read reports through its own local
}

}  // namespace tarvelin::core::diag_async
