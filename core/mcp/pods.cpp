// Pod log and pod metrics tools.

#include <cmath>
#include <map>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/quantity.hpp"
#include "core/mcp/bodies.hpp"
#include "core/workloads/pod_containers.hpp"
#include "core/workloads/pod_inspect.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/pod_logs.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace kube = platform::kube;

namespace {

// Upper bound for the log text that is kept, compared with byte sizes; the room left by the answer
// limit can lower it further.
constexpr std::size_t log_budget = 131072;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Rounds to one decimal, so 12.34 becomes 123.4, then 123, then 12.3. The second check is needed
// because a finite value near the top of the double range overflows when multiplied by ten.
// Non-finite input gives null.
json rounded(double value) {
  if (!std::isfinite(value)) return nullptr;
  const double r = std::round(value * 10.0) / 10.0;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

}  // namespace

// Makes two cluster reads in a fixed order: the pod object first, to settle and check the
// container, then that container's log. Any failure on the way ends the call with its message.
Answer run_get_pod_logs(std::string context, GetPodLogs request) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  // The client is passed as an lvalue here because the log read below still needs it; it is moved
  // only at that last use.
  auto get = kube::get_object(*client, kube::kinds::pod(), request.namespace_name, request.pod);
  auto pod = co_await with_kube_deadline(std::move(get));
  if (!pod) co_return fail(kube::kube_error_message(pod.error()));
  const PodContainers brief = pod_containers_of(*pod);
  std::vector<std::string> names;
  for (const auto& c : brief.containers) names.push_back(c.name);
  // An init container's log is read only when named, as kubectl logs -c does.
  std::vector<std::string> init_names;
  for (const json& container : platform::json::arr_at(*pod, "spec", "initContainers"))
    init_names.emplace_back(platform::json::str_at(container, "name"));
  const std::string where = "Pod " + request.namespace_name + "/" + request.pod;
  std::string chosen;
  if (request.container) {
    // Dereferences request.container, so it may only be called inside this branch.
    const auto named = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), *request.container) != list.end();
    };
    // A wrong name is answered before any log read, and the message lists the valid names so that
    // the caller can retry.
    if (!named(names) && !named(init_names)) {
      co_return fail(where + " has no container '" + *request.container +
                     "'. Containers: " + joined(names) +
                     (init_names.empty() ? "" : "; init containers: " + joined(init_names)) + ".");
    }
    chosen = *request.container;
  } else if (brief.default_container) {
    chosen = *brief.default_container;
  } else {
    co_return fail(where + " has no container.");
  }
  kube::PodLogParams params;
  params.container = chosen;
  params.previous = request.previous;
  params.tail_lines = request.tail_lines;
  params.since_seconds = request.since_seconds;
  auto path = kube::object_path(kube::kinds::pod(), request.namespace_name, request.pod, "log");
  if (!path) co_return fail(kube::kube_error_message(path.error()));
  auto read = kube::get_text(std::move(*client), *path, kube::pod_log_query(params));
  auto log = co_await with_kube_deadline(std::move(read));
  if (!log) co_return fail(kube::kube_error_message(log.error()));

  // Only regular containers are offered here. When an init container was chosen, all of the names
  // stay in the list.
  std::vector<std::string> others;
  for (const auto& n : names) {
    if (n != chosen) others.push_back(n);
  }
  auto heading = [&](std::size_t dropped) {
    std::string h = where + ", container " + chosen +
                    (request.previous ? " (previous instance)" : "") + ", last " +
                    std::to_string(request.tail_lines) + " lines";
    if (!others.empty()) h += "; other containers: " + joined(others);
    if (dropped != 0) {
      h += "; " + std::to_string(dropped) + " older lines dropped to stay under the answer limit";
    }
    return h + ":\n";
  };
  // The answer must stay under the dispatcher's cut, which keeps the head:
  // drop the oldest lines here instead, so the newest lines are the ones kept.
  const std::size_t head_room = heading(999999999).size() + 32;
  const std::size_t budget = std::min(log_budget, answer_character_limit - head_room);
  // Converted before the tail is cut, so the budget applies to the text that is actually returned.
  const std::string text = platform::text::utf8_lossy(*log);
  LogTail tail = keep_log_tail(text, budget);
  // A tail of nothing but white space counts as empty, yet the heading is still sent so the caller
  // sees which container was read.
  const bool blank = platform::text::trim_white_space(tail.kept).empty();
  co_return heading(tail.dropped) + (blank ? std::string("(no log lines)\n") : tail.kept);
}

// The resource bounds are required and the usage is optional: without bounds the call fails,
// without usage it still answers with requests and limits plus a note.
Answer run_get_pod_metrics(std::string context, GetPodMetrics request) {
  auto usage_op = fetch_pod_metrics(context, request.namespace_name, request.pod);
  auto bounds_op = fetch_pod_resource_bounds(context, request.namespace_name, request.pod);
  // Both reads at once; the answer waits for both.
  using UsageRead = std::expected<PodUsageReading, PodMetricsError>;
  auto usage_slot = std::make_shared<std::optional<Result<UsageRead>>>();
  auto bounds_slot = std::make_shared<std::optional<Result<PodResourceLimits>>>();
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.push_back(
      platform::async::detail::store_outcome<Result<UsageRead>>(std::move(usage_op), usage_slot));
  bodies.push_back(platform::async::detail::store_outcome<Result<PodResourceLimits>>(
      std::move(bounds_op), bounds_slot));
  auto both = platform::async::detail::run_group(std::move(bodies), 2, false);
  co_await std::move(both);
  // An empty slot means the read never stored an outcome, which is reported as a cancellation.
  if (!bounds_slot->has_value()) co_return fail(std::string(platform::async::cancelled_text));
  Result<PodResourceLimits> bounds = std::move(**bounds_slot);
  if (!bounds) co_return fail(std::move(bounds.error()));
  // Three layers must hold before usage is taken: the slot is filled, the outer Result succeeded
  // and the inner read succeeded. An inner error brings its own text; in the other two cases this
  // initial text stays and appears in the note.
  Result<PodUsageReading> usage = fail(std::string("no usage"));
  if (usage_slot->has_value() && **usage_slot) {
    UsageRead& read = ***usage_slot;
    if (read) {
      usage = std::move(*read);
    } else {
      usage = fail(std::move(read.error().text));
    }
  }

  // Usage is matched to bounds by container name. Each half of the pair may be missing on its own,
  // so CPU can be reported without memory.
  std::map<std::string, std::pair<std::optional<double>, std::optional<double>>> by_name;
  if (usage) {
    for (const auto& container : usage->containers) {
      by_name[container.name] = {parse_cpu_quantity(container.cpu),
                                 parse_memory_quantity(container.memory)};
    }
  }
  json rows = json::array();
  // The bounds decide the rows: a container without usage still gets one, and usage for a name
  // that is not in the bounds is left out.
  for (const auto& b : bounds->containers) {
    auto text = [](const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); };
    json row = {{"container", b.name},
                {"cpu_request", text(b.cpu_request)},
                {"cpu_limit", text(b.cpu_limit)},
                {"memory_request", text(b.memory_request)},
                {"memory_limit", text(b.memory_limit)}};
    if (auto it = by_name.find(b.name); it != by_name.end()) {
      const auto& [cpu, memory] = it->second;
      if (cpu) {
        row["cpu_usage_millicores"] = rounded(*cpu);
        if (b.cpu_limit) {
          // The check for a positive limit keeps the division from running on zero. Usage of 125
          // against a limit that parses to 500 gives 25.0.
          if (auto limit = parse_cpu_quantity(*b.cpu_limit); limit && *limit > 0) {
            row["cpu_percent_of_limit"] = rounded(*cpu * 100.0 / *limit);
          }
        }
      }
      if (memory) {
        // 1048576 bytes make one MiB, so 157286400 bytes are shown as 150.0. The percentage below
        // uses the unrounded value.
        row["memory_usage_mib"] = rounded(*memory / 1048576.0);
        if (b.memory_limit) {
          if (auto limit = parse_memory_quantity(*b.memory_limit); limit && *limit > 0) {
            row["memory_percent_of_limit"] = rounded(*memory * 100.0 / *limit);
          }
        }
      }
    }
    // Until here an unset request or limit, or a number that was not finite, is held as null.
    drop_null_members(row);
    rows.push_back(std::move(row));
  }
  json answer = {{"containers", std::move(rows)},
                 {"context", context},
                 {"pod", request.namespace_name + "/" + request.pod}};
  if (usage) {
    answer["sampled_at"] = usage->timestamp;
  } else {
    answer["note"] = "Live usage unavailable (" + usage.error() +
                     "). metrics-server may be missing or still starting; requests and limits "
                     "are shown.";
  }
  co_return answer_text(answer);
}

}  // namespace tarvelin::core::mcp
