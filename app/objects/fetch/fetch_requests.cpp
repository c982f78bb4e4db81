/*
 * Answers every request other than an object read: run_object_action picks a coroutine by the
 * request's variant index, and that coroutine awaits the core reads and packs their outcome into
 * the matching result. Expected failures travel inside the result, while exceptions are left to
 * answer_or_failure, which turns them into a result of the same kind through failed_answer.
 * Request ids, and the target or action where there is one, are handed back so that the receiver
 * can match an answer to what it asked.
 */
#include "app/objects/fetch/fetch_requests.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "app/objects/fetch/fetch_reads.hpp"
#include "core/store/store.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/json/strict_reader.hpp"

namespace tarvelin::core {

// The strict reader finds these by argument-dependent lookup.
constexpr std::array<std::string_view, 9> json_variants(std::type_identity<PodMomentKind>) {
  return {"Created",     "Unschedulable", "Scheduled", "ContainerStarted", "ContainerExited",
          "Initialized", "Ready",         "NotReady",  "Deleting"};
}

// A stored moment may lack its container, exit code, reason or message. Lacking any of the other
// fields makes the decoding fail, and read_pod_moment then yields nothing for that row.
constexpr auto json_record(std::type_identity<PodMoment>) {
  namespace json = platform::json;
  return json::record<PodMoment>("PodMoment", json::required_field<&PodMoment::at>("at"),
                                 json::required_field<&PodMoment::kind>("kind"),
                                 json::optional_field<&PodMoment::container>("container"),
                                 json::required_field<&PodMoment::init>("init"),
                                 json::required_field<&PodMoment::previous>("previous"),
                                 json::optional_field<&PodMoment::exit_code>("exit_code"),
                                 json::optional_field<&PodMoment::reason>("reason"),
                                 json::optional_field<&PodMoment::message>("message"));
}

}  // namespace tarvelin::core

namespace tarvelin::app {
namespace {

namespace async = platform::async;
using R = FetchRequest;

boost::asio::awaitable<FetchResult> contexts_answer() {
  auto read = core::fetch_contexts();
  auto contexts = co_await std::move(read);
  if (contexts) {
    // A failed read skips the sort and is passed on as it is. Contexts of equal name keep the
    // order they were read in.
    std::stable_sort(
        contexts->begin(), contexts->end(),
        [](const core::ContextInfo& a, const core::ContextInfo& b) { return a.name < b.name; });
  }
  co_return FetchResult{FetchResult::Contexts{std::move(contexts)}};
}

boost::asio::awaitable<FetchResult> namespaces_answer(R::Namespaces request) {
  std::vector<boost::asio::awaitable<ContextNamespaces>> reads;
  for (auto& context : request.contexts) reads.push_back(list_namespaces_task(std::move(context)));
  // Taken before the vector is moved into the join, where its size could no longer be relied on.
  // As the bound equals the number of reads, none has to wait for another to finish.
  const std::size_t count = reads.size();
  auto joined = async::join_bounded(std::move(reads), count, async::JoinOrder::Completion);
  auto outcomes = co_await std::move(joined);
  FetchResult::Namespaces answer{{}, request.request_id, request.picker};
  for (auto& outcome : outcomes) {
    if (!outcome) break;  // a read that ended abnormally stops the gathering
    answer.contexts.push_back(std::move(*outcome));
  }
  // The outcomes come in completion order, which differs from run to run; sorting gives the list a
  // steady order.
  std::stable_sort(
      answer.contexts.begin(), answer.contexts.end(),
      [](const ContextNamespaces& a, const ContextNamespaces& b) { return a.context < b.context; });
  co_return FetchResult{std::move(answer)};
}

// Asks for one context at a time, because the merged list does not tell which of several contexts
// failed. The braces copy the name, so it can still be returned beside its types.
boost::asio::awaitable<std::pair<std::string, std::vector<ApiResourceInfoWithContexts>>> types_of(
    std::string context) {
  auto read = fetch_api_resources_for_contexts({context});
  auto types = co_await std::move(read);
  co_return std::pair{std::move(context), std::move(types)};
}

boost::asio::awaitable<FetchResult> api_resources_answer(R::ApiResources request) {
  std::vector<
      boost::asio::awaitable<std::pair<std::string, std::vector<ApiResourceInfoWithContexts>>>>
      reads;
  for (auto& context : request.contexts) reads.push_back(types_of(std::move(context)));
  const std::size_t count = reads.size();
  auto joined = async::join_bounded(std::move(reads), count, async::JoinOrder::Completion);
  auto outcomes = co_await std::move(joined);
  FetchResult::ApiResources answer{{}, {}, request.request_id};
  for (auto& outcome : outcomes) {
    if (!outcome) break;
    auto& [context, types] = *outcome;
    // Discovery logs its error and returns an empty list, so emptiness is the only sign of failure
    // here; a context that serves no types counts as failed too.
    if (types.empty()) {
      answer.failed_contexts.push_back(std::move(context));
      continue;
    }
    // Types are not united across contexts, since each was read by a call of its own: when a and b
    // both serve pods, the answer holds two entries, in completion order.
    for (auto& type : types) answer.types.push_back(std::move(type));
  }
  co_return FetchResult{std::move(answer)};
}

boost::asio::awaitable<FetchResult> action_answer(R::Action request) {
  auto run = core::run_action(request.action);
  auto outcome = co_await std::move(run);
  // The action moves into the answer only after the run has finished with it.
  FetchResult::ActionDone answer{std::move(request.action), std::nullopt};
  if (!outcome) answer.error = std::move(outcome.error());
  co_return FetchResult{std::move(answer)};
}

boost::asio::awaitable<FetchResult> events_answer(R::Events request) {
  // Refers into the request, so it must not be used once the target is moved into the answer
  // below.
  const core::ObjectRef& t = request.target;
  // A Node's events live in whichever namespace recorded them.
  std::optional<std::string> ns = t.kind == "Node" ? std::nullopt : t.namespace_name;
  auto read = core::fetch_object_events(t.context, std::move(ns), t.kind, t.name);
  auto events = co_await std::move(read);
  co_return FetchResult{
      FetchResult::Events{std::move(events), std::move(request.target), request.request_id}};
}

boost::asio::awaitable<FetchResult> pod_moments_answer(R::PodMoments request, core::Store* store) {
  core::PodMomentsTask task{request.target.context, request.target.namespace_name.value_or(""),
                            request.target.name};
  // The store is read by a blocking call, kept off the threads that run the coroutines. The lambda
  // is mutable so that it can move the task out, and without a given store the overload that takes
  // only the task is used.
  auto read = async::spawn_blocking([store, task = std::move(task)]() mutable {
    return store ? core::run_store_task(*store, std::move(task))
                 : core::run_store_task(std::move(task));
  });
  auto rows = co_await std::move(read);
  FetchResult::PodMoments answer{{}, request.request_id};
  // An unreadable store reads as a pod without stored moments.
  if (rows) {
    for (const auto& row : *rows) {
      // A row whose detail does not decode is skipped and the rest are kept in their order.
      if (auto moment = read_pod_moment(row.detail)) answer.moments.push_back(std::move(*moment));
    }
  }
  co_return FetchResult{std::move(answer)};
}

boost::asio::awaitable<FetchResult> scale_read_answer(R::ScaleRead request) {
  const core::ObjectRef& t = request.target;
  auto read = core::read_deployment_replicas(t.context, t.namespace_name.value_or(""), t.name);
  auto replicas = co_await std::move(read);
  co_return FetchResult{FetchResult::ScaleRead{std::move(request.target), std::move(replicas)}};
}

// Joins the lambdas into one overload set for std::visit. None of them is generic, so a request
// type added without its own case fails to compile.
template <class... F>
struct Overloads : F... {
  using F::operator()...;
};

}  // namespace

// Keeps the shape and ids of a normal answer, so whoever waits for it is released. The text goes
// wherever that result has room for an error: once per context for namespaces, into the error list
// for objects. Type requests instead mark all their contexts as failed, and pod moments come back
// empty, both without the text.
FetchResult failed_answer(const FetchRequest& request, std::string text) {
  using A = FetchResult;
  return std::visit(
      Overloads{
          [&](const R::Contexts&) { return A{A::Contexts{fail(text)}}; },
          [&](const R::Namespaces& r) {
            A::Namespaces answer{{}, r.request_id, r.picker};
            for (const auto& context : r.contexts) answer.contexts.push_back({context, fail(text)});
            return A{std::move(answer)};
          },
          [&](const R::ApiResources& r) {
            return A{A::ApiResources{{}, r.contexts, r.request_id}};
          },
          [&](const R::Objects& r) {
            A::Objects answer;
            answer.request_id = r.request_id;
            answer.errors.push_back(text);
            return A{std::move(answer)};
          },
          [&](const R::Action& r) {
            return A{A::ActionDone{r.action, core::ActionError{text, core::ActionFailure::Failed}}};
          },
          [&](const R::Events& r) {
            return A{A::Events{fail(text), r.target, r.request_id}};
          },
          [&](const R::PodMoments& r) {
            return A{A::PodMoments{{}, r.request_id}};
          },
          [&](const R::ScaleRead& r) {
            return A{A::ScaleRead{r.target, fail(text)}};
          },
      },
      request.value);
}

// The request is held apart from the running coroutine, which may have moved its own copy empty by
// the time it throws.
boost::asio::awaitable<FetchResult> answer_or_failure(boost::asio::awaitable<FetchResult> run,
                                                      FetchRequest request) {
  std::string failure;
  try {
    co_return co_await std::move(run);
  } catch (const boost::system::system_error& error) {
    // The worker is closing: nobody waits for this answer any more.
    if (error.code() == boost::asio::error::operation_aborted) throw;
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_return failed_answer(request, std::move(failure));
}

std::optional<core::PodMoment> read_pod_moment(std::string_view text) {
  auto moment = platform::json::decode_strict<core::PodMoment>(text);
  if (!moment) return std::nullopt;
  return std::move(*moment);
}

boost::asio::awaitable<FetchResult> run_object_action(FetchRequest request, FetchOptions options) {
  // The case numbers are positions in the FetchRequest variant, so reordering its alternatives
  // means renumbering them; std::get throws on a mismatch. For example, 4 is Action, as Objects
  // holds 3 and has no case.
  switch (request.value.index()) {
    case 0: {
      auto op = contexts_answer();
      co_return co_await std::move(op);
    }
    case 1: {
      auto op = namespaces_answer(std::get<R::Namespaces>(std::move(request.value)));
      co_return co_await std::move(op);
    }
    case 2: {
      auto op = api_resources_answer(std::get<R::ApiResources>(std::move(request.value)));
      co_return co_await std::move(op);
    }
    case 4: {
      auto op = action_answer(std::get<R::Action>(std::move(request.value)));
      co_return co_await std::move(op);
    }
    case 5: {
      auto op = events_answer(std::get<R::Events>(std::move(request.value)));
      co_return co_await std::move(op);
    }
    case 6: {
      auto op =
          pod_moments_answer(std::get<R::PodMoments>(std::move(request.value)), options.store);
      co_return co_await std::move(op);
    }
    case 7: {
      auto op = scale_read_answer(std::get<R::ScaleRead>(std::move(request.value)));
      co_return co_await std::move(op);
    }
    default:
      break;
  }
  // An Objects request never comes here; answer it as an empty read rather
  // than leave a waiter without an answer.
  co_return FetchResult{FetchResult::Objects{}};
}

}  // namespace tarvelin::app
