#pragma once

// What the collector and history-access requests share (not a public
// header: it brings in Asio).

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "platform/kube/error.hpp"

namespace tarvelin::core::history_calls {

// One request under the process's request deadline.
template <class T>
boost::asio::awaitable<platform::kube::KubeResult<T>> guarded(
    boost::asio::awaitable<platform::kube::KubeResult<T>> request) {
  auto limited = with_kube_deadline<T>(std::move(request));
  auto answer = co_await std::move(limited);
  co_return answer;
}

}  // namespace tarvelin::core::history_calls
