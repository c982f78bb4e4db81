#pragma once

// Every fetch request but the object read: the kubeconfig's contexts, the
// namespaces and types of several contexts, one object action, the events
// of one object and a pod's stored moments. Each is answered exactly once;
// failures travel inside the answer.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/objects/fetch/fetch.hpp"

namespace tarvelin::app {

// Never called with an Objects request (the worker reads objects itself).
boost::asio::awaitable<FetchResult> run_object_action(FetchRequest request, FetchOptions options);

// The answer to `request` when its work failed with `text`, each in its own
// form: an action's Failed outcome, the events' error, every context failed.
FetchResult failed_answer(const FetchRequest& request, std::string text);

// `run`'s answer; an exception escaping it (cancellation aside) becomes
// `failed_answer` of `request`, so the list never waits for an answer that
// will not come.
boost::asio::awaitable<FetchResult> answer_or_failure(boost::asio::awaitable<FetchResult> run,
                                                      FetchRequest request);

// A stored moment's detail text in its JSON form (an object with any key
// order, or an array of the eight values); none when it is not a moment.
std::optional<core::PodMoment> read_pod_moment(std::string_view text);

}  // namespace tarvelin::app
