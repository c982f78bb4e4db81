#pragma once

// Every fetch request but the object read: the kubeconfig's contexts, the
// namespaces and types of several contexts, one object action, the events
// of one object and a pod's stored moments. Each is answered exactly once;
// failures travel inside the answer.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "app/objects/fetch.hpp"

namespace tarvelin::app {

// Never called with an Objects request (the worker reads objects itself).
boost::asio::awaitable<FetchResult> run_object_action(FetchRequest request, FetchOptions options);

// A stored moment's detail text in its JSON form (an object with any key
// order, or an array of the eight values); none when it is not a moment.
std::optional<core::PodMoment> read_pod_moment(std::string_view text);

}  // namespace tarvelin::app
