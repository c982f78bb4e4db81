/*
 * Answers pod log requests from one table of texts shared by the whole process. set_pod_log stores
 * a text; pod_log_reply finds the pod in the cluster, settles which container is meant, lets
 * container_log_run choose the current or the previous run, and then looks the text up. The
 * table's mutex is held only for the store and the lookup. Keys begin with the server's address,
 * so fakes on different ports keep separate logs, and a text is found only under the address it
 * was stored with.
 */
#include "tests/support/fake_kube_logs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace tarvelin::test {
namespace {

// server address, namespace, pod, container, previous
using LogKey = std::tuple<std::string, std::string, std::string, std::string, bool>;

// Code that touches `logs` holds `mutex` first, since storing and answering may happen on
// different threads.
struct LogTable {
  std::mutex mutex;
  std::map<LogKey, std::string> logs;
};

// Built on first use, which C++ makes safe across threads, so there is no static initialization
// order to depend on.
LogTable& table() {
  static LogTable logs;
  return logs;
}

// The last `lines` lines (a final line without its line feed counts).
std::string tail_lines(const std::string& text, long lines) {
  // A negative count means no limit; pod_log_reply passes -1 when the query names none.
  if (lines < 0) return text;
  if (lines == 0) return {};
  // Offsets where lines begin. "a\nb\nc" gives 0, 2, 4, so two lines are cut from offset 2:
  // "b\nc". A feed at the very end starts no further line, because the loop stops once `at`
  // reaches the size.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) break;
    at = feed + 1;
  }
  if (starts.size() <= static_cast<std::size_t>(lines)) return text;
  return text.substr(starts[starts.size() - static_cast<std::size_t>(lines)]);
}

// Text that is no number, or too large for a long, gives the fallback like a missing key.
// std::stol stops at the first non-digit, so "10x" reads as 10.
long number_or(const RecordedRequest& request, std::string_view key, long fallback) {
  if (!request.has_query(key)) return fallback;
  try {
    return std::stol(request.query_value(key));
  } catch (const std::exception&) {
    return fallback;
  }
}

// The pointer returned points into `pod`, which must outlive it. Null means that none of the three
// lists names the container.
const nlohmann::json* container_status(const nlohmann::json& pod, const std::string& container) {
  const auto status = pod.find("status");
  if (status == pod.end() || !status->is_object()) return nullptr;
  for (const char* list :
       {"containerStatuses", "initContainerStatuses", "ephemeralContainerStatuses"}) {
    const auto entries = status->find(list);
    if (entries == status->end() || !entries->is_array()) continue;
    for (const auto& c : *entries)
      if (c.is_object() && c.value("name", "") == container) return &c;
  }
  return nullptr;
}

// Null when either level is missing or not an object, so callers can test for a state with one
// comparison. The pointer points into `status`.
const nlohmann::json* state_member(const nlohmann::json& status, const char* state,
                                   const char* which) {
  const auto holder = status.find(state);
  if (holder == status.end() || !holder->is_object()) return nullptr;
  const auto member = holder->find(which);
  return member == holder->end() || !member->is_object() ? nullptr : &*member;
}

// A terminated state without an id counts as having no log to read.
bool has_container_id(const nlohmann::json* terminated) {
  return terminated != nullptr && !terminated->value("containerID", "").empty();
}

}  // namespace

LogRun container_log_run(const nlohmann::json& pod, const std::string& container, bool previous) {
  const std::string pod_name = pod.value("metadata", nlohmann::json::object()).value("name", "");
  const std::string named = "container \"" + container + "\" in pod \"" + pod_name + "\"";
  const nlohmann::json* status = container_status(pod, container);
  // A pod written without container statuses is served as if it ran.
  if (status == nullptr) return {previous, std::nullopt};
  const nlohmann::json* last = state_member(*status, "lastState", "terminated");
  const nlohmann::json* waiting = state_member(*status, "state", "waiting");
  const nlohmann::json* running = state_member(*status, "state", "running");
  const nlohmann::json* terminated = state_member(*status, "state", "terminated");
  // The kubelet's order: previous, running, terminated, last terminated, waiting.
  if (previous) {
    // Only lastState matters here: a container that is terminated now but never restarted has no
    // previous run.
    if (!has_container_id(last)) return {true, "previous terminated " + named + " not found"};
    return {true, std::nullopt};
  }
  if (running != nullptr) return {false, std::nullopt};
  if (terminated != nullptr) {
    if (has_container_id(terminated)) return {false, std::nullopt};
    // The current run left no id, so the log of the run before it is served although it was not
    // asked for.
    if (has_container_id(last)) return {true, std::nullopt};
    return {false, named + " is terminated"};
  }
  // Tested before waiting, so a container in a crash loop gives its last run's log instead of a
  // refusal. With state.waiting and a lastState.terminated that has an id, the result is {true,
  // nullopt}.
  if (last != nullptr) {
    if (!has_container_id(last)) return {false, named + " is terminated"};
    return {true, std::nullopt};
  }
  if (waiting != nullptr) {
    // Other reasons are passed on as they are: "ContainerCreating" ends the message with "is
    // waiting to start: ContainerCreating".
    const std::string reason = waiting->value("reason", "");
    if (reason == "ErrImagePull")
      return {false, named + " is waiting to start: image can't be pulled"};
    if (reason == "ImagePullBackOff")
      return {false, named + " is waiting to start: trying and failing to pull image"};
    return {false, named + " is waiting to start: " + reason};
  }
  return {false, named + " is waiting to start - no logs yet"};
}

void set_pod_log(const FakeKube& fake, const std::string& ns, const std::string& pod,
                 const std::string& container, bool previous, std::string text) {
  std::lock_guard lock(table().mutex);
  // The address must be spelled exactly as the `server_address` given to pod_log_reply, or the
  // lookup misses. Storing again under the same key replaces the text.
  table().logs[{"127.0.0.1:" + std::to_string(fake.port()), ns, pod, container, previous}] =
      std::move(text);
}

ApiReply pod_log_reply(const FakeCluster& cluster, const std::string& server_address,
                       const ApiRoute& route, const RecordedRequest& request) {
  if (route.type == nullptr || route.type->kind != "Pod" || route.verb != "get")
    return cluster_detail::no_such_path();
  // This local copy must stay alive through container_log_run, whose pointers point into it.
  const nlohmann::json pod = cluster.get_object("v1", "Pod", route.ns, route.name);
  if (pod.is_null()) return cluster_detail::not_found(route, route.name);

  // A missing spec or list gives no names rather than an error.
  const auto names_of = [&](const char* list) {
    std::vector<std::string> names;
    for (const auto& c :
         pod.value("spec", nlohmann::json::object()).value(list, nlohmann::json::array()))
      names.push_back(c.value("name", ""));
    return names;
  };
  const auto spaced = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  };
  const std::vector<std::string> names = names_of("containers");
  const std::vector<std::string> init_names = names_of("initContainers");
  std::string container = request.query_value("container");
  // The API server's words (the pod registry's log location).
  if (container.empty()) {
    if (names.empty())
      return status_reply(400, "BadRequest",
                          "a container name must be specified for pod " + route.name);
    // Only regular containers count for the default: one container plus an init container still
    // needs no name in the request.
    if (names.size() != 1) {
      std::string message = "a container name must be specified for pod " + route.name +
                            ", choose one of: [" + spaced(names) + "]";
      if (!init_names.empty())
        message += " or one of the init containers: [" + spaced(init_names) + "]";
      return status_reply(400, "BadRequest", message);
    }
    container = names.front();
  }
  const auto any_named = [&](const char* list) {
    const auto listed = names_of(list);
    return std::find(listed.begin(), listed.end(), container) != listed.end();
  };
  if (!any_named("containers") && !any_named("initContainers") && !any_named("ephemeralContainers"))
    return status_reply(400, "BadRequest",
                        "container " + container + " is not valid for pod " + route.name);
  // Only the exact text "true" counts; "1" reads as false.
  const bool asked_previous = request.query_value("previous") == "true";
  const LogRun run = container_log_run(pod, container, asked_previous);
  if (run.refusal) return status_reply(400, "BadRequest", *run.refusal);
  std::string text;
  {
    std::lock_guard lock(table().mutex);
    // Looks up the run that was chosen, not the one asked for; the two differ for a container in a
    // crash loop.
    auto it = table().logs.find({server_address, route.ns, route.name, container, run.previous});
    // A current log that was never stored is an empty log and is answered with an empty body; only
    // an explicit request for the previous run is refused.
    if (it == table().logs.end()) {
      if (asked_previous)
        return status_reply(400, "BadRequest",
                            "previous terminated container \"" + container + "\" in pod \"" +
                                route.name + "\" not found");
    } else {
      text = it->second;
    }
  }
  // The tail is taken first and the byte limit then cuts its end. "one\ntwo\n" with tailLines=1
  // and limitBytes=2 gives "two\n", then "tw".
  text = tail_lines(text, number_or(request, "tailLines", -1));
  const long limit = number_or(request, "limitBytes", -1);
  // A limit of 0 empties the body; a negative one leaves it whole.
  if (limit >= 0 && static_cast<std::size_t>(limit) < text.size())
    text.resize(static_cast<std::size_t>(limit));
  ApiReply reply;
  reply.content_type = "text/plain";
  reply.body = std::move(text);
  return reply;
}

}  // namespace tarvelin::test
