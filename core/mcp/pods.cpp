// Pod log and pod metrics tools.

#include <cmath>
#include <map>

#include "core/cluster/k8s_client.hpp"
#include "core/mcp/bodies.hpp"
#include "core/workloads/quantity.hpp"
#include "platform/async/join.hpp"
#include "platform/kube/pod_logs.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace kube = platform::kube;

namespace {

constexpr std::size_t log_budget = 131072;
constexpr std::string_view workloads_target = "tarvelin_core::workloads";

std::vector<std::string> container_names(const json& pod) {
  std::vector<std::string> names;
  auto spec = pod.find("spec");
  if (spec == pod.end() || !spec->is_object()) return names;
  auto containers = spec->find("containers");
  if (containers == spec->end() || !containers->is_array()) return names;
  for (const auto& c : *containers) {
    if (c.is_object() && c.contains("name") && c["name"].is_string()) {
      names.push_back(c["name"].get<std::string>());
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

json rounded(double value) {
  if (!std::isfinite(value)) return nullptr;
  const double r = std::round(value * 10.0) / 10.0;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

struct ContainerBounds {
  std::string name;
  std::optional<std::string> cpu_request, cpu_limit, memory_request, memory_limit;
};

std::optional<std::string> quantity_at(const json& container, std::string_view section,
                                       std::string_view resource) {
  auto resources = container.find("resources");
  if (resources == container.end() || !resources->is_object()) return std::nullopt;
  auto part = resources->find(section);
  if (part == resources->end() || !part->is_object()) return std::nullopt;
  auto value = part->find(resource);
  if (value == part->end()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

boost::asio::awaitable<Result<std::vector<ContainerBounds>>> fetch_pod_resource_bounds(
    std::string context, std::string ns, std::string pod) {
  platform::log::log_info(workloads_target,
                          "Fetching resource limits for pod '{}' in namespace '{}' (context: {})",
                          pod, ns, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto get = kube::get_object(std::move(*client), kube::kinds::pod(), ns, pod);
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) {
    std::string text = "Failed to get pod '" + pod + "': " + object.error().text;
    platform::log::log_error(workloads_target, "{}", text);
    co_return fail(std::move(text));
  }
  std::vector<ContainerBounds> out;
  const json* containers = nullptr;
  if (auto spec = object->find("spec"); spec != object->end() && spec->is_object()) {
    if (auto c = spec->find("containers"); c != spec->end() && c->is_array()) containers = &*c;
  }
  if (containers) {
    for (const auto& c : *containers) {
      if (!c.is_object()) continue;
      ContainerBounds b;
      b.name = c.value("name", "");
      b.cpu_request = quantity_at(c, "requests", "cpu");
      b.cpu_limit = quantity_at(c, "limits", "cpu");
      b.memory_request = quantity_at(c, "requests", "memory");
      b.memory_limit = quantity_at(c, "limits", "memory");
      out.push_back(std::move(b));
    }
  }
  co_return out;
}

struct PodUsage {
  std::string sampled_at;
  std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>
      containers;
};

boost::asio::awaitable<Result<PodUsage>> fetch_pod_metrics(std::string context, std::string ns,
                                                           std::string pod) {
  platform::log::log_info(workloads_target,
                          "Fetching metrics for pod '{}' in namespace '{}' (context: {})", pod, ns,
                          context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  const kube::ResourceType type{"metrics.k8s.io", "v1beta1", "pods", "PodMetrics", true};
  auto get = kube::get_object(std::move(*client), type, ns, pod);
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) {
    platform::log::log_error(workloads_target, "Failed to get metrics for pod '{}': {}", pod,
                             object.error().text);
    co_return fail("Metrics not available. Make sure metrics-server is installed: " +
                   object.error().text);
  }
  PodUsage usage;
  usage.sampled_at = object->contains("timestamp") && (*object)["timestamp"].is_string()
                         ? (*object)["timestamp"].get<std::string>()
                         : "unknown";
  if (auto c = object->find("containers"); c != object->end() && c->is_array()) {
    for (const auto& entry : *c) {
      if (!entry.is_object()) continue;
      std::optional<std::string> cpu, memory;
      if (auto u = entry.find("usage"); u != entry.end() && u->is_object()) {
        if (u->contains("cpu") && (*u)["cpu"].is_string()) cpu = (*u)["cpu"].get<std::string>();
        if (u->contains("memory") && (*u)["memory"].is_string()) {
          memory = (*u)["memory"].get<std::string>();
        }
      }
      usage.containers.emplace_back(entry.value("name", ""), cpu, memory);
    }
  }
  platform::log::log_info(workloads_target, "Successfully fetched metrics for pod '{}': {} containers",
                          pod, usage.containers.size());
  co_return usage;
}

}  // namespace

Answer run_get_pod_logs(std::string context, GetPodLogs request) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto get = kube::get_object(*client, kube::kinds::pod(), request.namespace_name, request.pod);
  auto pod = co_await with_kube_deadline(std::move(get));
  if (!pod) co_return fail(kube::kube_error_message(pod.error()));
  const std::vector<std::string> names = container_names(*pod);
  const std::string where = "Pod " + request.namespace_name + "/" + request.pod;
  std::string chosen;
  if (request.container) {
    if (std::find(names.begin(), names.end(), *request.container) == names.end()) {
      co_return fail(where + " has no container '" + *request.container + "'. Containers: " +
                     joined(names) + ".");
    }
    chosen = *request.container;
  } else {
    std::optional<std::string> annotated;
    if (auto meta = pod->find("metadata"); meta != pod->end() && meta->is_object()) {
      if (auto notes = meta->find("annotations"); notes != meta->end() && notes->is_object()) {
        auto it = notes->find("kubectl.kubernetes.io/default-container");
        if (it != notes->end() && it->is_string()) annotated = it->get<std::string>();
      }
    }
    if (annotated && std::find(names.begin(), names.end(), *annotated) != names.end()) {
      chosen = *annotated;
    } else if (!names.empty()) {
      chosen = names.front();
    } else {
      co_return fail(where + " has no container.");
    }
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

  std::vector<std::string> others;
  for (const auto& n : names) {
    if (n != chosen) others.push_back(n);
  }
  auto heading = [&](std::size_t dropped) {
    std::string h = where + ", container " + chosen + (request.previous ? " (previous instance)" : "") +
                    ", last " + std::to_string(request.tail_lines) + " lines";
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
  const std::string text = platform::text::utf8_lossy(*log);
  LogTail tail = keep_log_tail(text, budget);
  const bool blank = platform::text::trim_white_space(tail.kept).empty();
  co_return heading(tail.dropped) + (blank ? std::string("(no log lines)\n") : tail.kept);
}

Answer run_get_pod_metrics(std::string context, GetPodMetrics request) {
  auto usage_op = fetch_pod_metrics(context, request.namespace_name, request.pod);
  auto bounds_op = fetch_pod_resource_bounds(context, request.namespace_name, request.pod);
  // Both reads at once; the answer waits for both.
  auto usage_slot = std::make_shared<std::optional<Result<PodUsage>>>();
  auto bounds_slot = std::make_shared<std::optional<Result<std::vector<ContainerBounds>>>>();
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.push_back(platform::async::detail::store_outcome<Result<PodUsage>>(std::move(usage_op),
                                                                            usage_slot));
  bodies.push_back(platform::async::detail::store_outcome<Result<std::vector<ContainerBounds>>>(
      std::move(bounds_op), bounds_slot));
  auto both = platform::async::detail::run_group(std::move(bodies), 2, false);
  co_await std::move(both);
  if (!bounds_slot->has_value()) co_return fail(std::string(platform::async::cancelled_text));
  Result<std::vector<ContainerBounds>> bounds = std::move(**bounds_slot);
  if (!bounds) co_return fail(std::move(bounds.error()));
  Result<PodUsage> usage =
      usage_slot->has_value() ? std::move(**usage_slot) : fail(std::string("no usage"));

  std::map<std::string, std::pair<std::optional<double>, std::optional<double>>> by_name;
  if (usage) {
    for (const auto& [name, cpu, memory] : usage->containers) {
      by_name[name] = {cpu ? parse_cpu_quantity(*cpu) : std::nullopt,
                       memory ? parse_memory_quantity(*memory) : std::nullopt};
    }
  }
  json rows = json::array();
  for (const auto& b : *bounds) {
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
          if (auto limit = parse_cpu_quantity(*b.cpu_limit); limit && *limit > 0) {
            row["cpu_percent_of_limit"] = rounded(*cpu * 100.0 / *limit);
          }
        }
      }
      if (memory) {
        row["memory_usage_mib"] = rounded(*memory / 1048576.0);
        if (b.memory_limit) {
          if (auto limit = parse_memory_quantity(*b.memory_limit); limit && *limit > 0) {
            row["memory_percent_of_limit"] = rounded(*memory * 100.0 / *limit);
          }
        }
      }
    }
    drop_null_members(row);
    rows.push_back(std::move(row));
  }
  json answer = {{"containers", std::move(rows)},
                 {"context", context},
                 {"pod", request.namespace_name + "/" + request.pod}};
  if (usage) {
    answer["sampled_at"] = usage->sampled_at;
  } else {
    answer["note"] = "Live usage unavailable (" + usage.error() +
                     "). metrics-server may be missing or still starting; requests and limits "
                     "are shown.";
  }
  co_return answer_text(answer);
}

}  // namespace tarvelin::core::mcp
