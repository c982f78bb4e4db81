#include "core/history/collector.hpp"

// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "assets/collector_manifest.hpp"
#include "assets/scanner_logs_manifest.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/kind_coords.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/cluster_calls.hpp"
#include "core/history/history_access.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
namespace kube = platform::kube;
namespace pj = platform::json;
using history_calls::guarded;
using history_calls::missing;

// The image the asset names wherever the collector's own image runs.
constexpr std::string_view image_marker = "tarvelin-collector";
constexpr std::string_view part_of_selector = "app.kubernetes.io/part-of=tarvelin";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<json> list_items(std::string_view text) {
  json list = json::parse(text);
  return list.at("items").get<std::vector<json>>();
}

bool cluster_scoped(std::string_view kind) {
  return kind == "Namespace" || kind == "ClusterRole" || kind == "ClusterRoleBinding";
}

kube::ResourceType resource_of(const json& object) {
  const std::string api_version = object.value("apiVersion", "");
  const std::string kind = object.value("kind", "");
  kube::ResourceType type;
  const auto slash = api_version.find('/');
  if (slash == std::string::npos) {
    type.version = api_version;
  } else {
    type.group = api_version.substr(0, slash);
    type.version = api_version.substr(slash + 1);
  }
  type.kind = kind;
  type.plural = resource_plural_for_kind(kind);
  type.namespaced = !cluster_scoped(kind);
  return type;
}

kube::Namespace namespace_of(const json& object) {
  if (cluster_scoped(object.value("kind", ""))) return std::nullopt;
  return std::string(history_namespace);
}

std::string name_of(const json& object) {
  return std::string(pj::str_at(object, "metadata", "name"));
}
std::string label_of(const json& object) {
  return object.value("kind", "") + " " + name_of(object);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

void set_images(json& object, const std::string& image, const std::optional<std::string>& pull) {
  json* spec = nullptr;
  if (json* t = object.contains("spec") ? &object["spec"] : nullptr; t && t->contains("template")) {
    spec = &(*t)["template"]["spec"];
  }
  if (spec == nullptr) return;
  bool ours = false;
  for (json& container : (*spec)["containers"]) {
    if (container.value("image", "") == image_marker) {
      container["image"] = image;
      ours = true;
    }
  }
  if (ours && pull) (*spec)["imagePullSecrets"] = json::array({{{"name", *pull}}});
}

// The client port-forwards to bridge_port: the bridge listens there, whatever
// the asset says.
void set_bridge_port(json& object) {
  if (object.value("kind", "") == "Service" && name_of(object) == collector_workload) {
    for (json& port : object["spec"]["ports"]) {
      if (port.value("name", "") == "http") port["port"] = bridge_port;
    }
    return;
  }
  if (object.value("kind", "") != "Deployment" || name_of(object) != collector_workload) return;
  for (json& container : object["spec"]["template"]["spec"]["containers"]) {
    if (container.value("name", "") != "bridge") continue;
    for (json& arg : container["args"]) {
      if (arg.is_string() && arg.get_ref<const std::string&>().starts_with("--listen=")) {
        arg = "--listen=:" + std::to_string(bridge_port);
      }
    }
    for (json& port : container["ports"]) {
      if (port.value("name", "") == "http") port["containerPort"] = bridge_port;
    }
  }
}

kube::ResourceType pvc_type() {
  return {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true};
}
kube::ResourceType namespace_type() { return {"", "v1", "namespaces", "Namespace", false}; }
kube::ResourceType pod_type() { return {"", "v1", "pods", "Pod", true}; }

std::string subject_label(const TeamSubject& subject) {
  std::string text = std::string(subject_kind_name(subject.kind)) + " ";
  if (subject.kind == SubjectKind::ServiceAccount) text += subject.namespace_name + "/";
  return text + subject.name;
}

kube::ResourceType secret_type() { return {"", "v1", "secrets", "Secret", true}; }

// Secrets already in the cluster keep their values: a new database password
// would lock the collector out of its own data.
awaitable<Result<bool>> secret_exists(kube::Client client, std::string name) {
  auto get = kube::get_object_metadata(std::move(client), secret_type(),
                                       std::string(history_namespace), name);
  auto limited = guarded(std::move(get));
  auto answer = co_await std::move(limited);
  if (answer) co_return true;
  if (missing(answer.error())) co_return false;
  co_return fail("Could not read the Secret " + name + ": " + kube_error_text(answer.error()));
}

// The bridge's Secret is kept only while the client can read a token out of
// it; one without is drawn anew, or every install would leave it broken.
awaitable<Result<bool>> bridge_token_kept(kube::Client client) {
  const std::string name(bridge_secret_name);
  auto get =
      kube::get_object(std::move(client), secret_type(), std::string(history_namespace), name);
  auto limited = guarded(std::move(get));
  auto answer = co_await std::move(limited);
  if (answer) co_return bridge_token_of(*answer).has_value();
  if (missing(answer.error())) co_return false;
  co_return fail("Could not read the Secret " + name + ": " + kube_error_text(answer.error()));
}

awaitable<Result<void>> check_api_groups(kube::Client client) {
  auto get = kube::get_api_group_list(std::move(client));
  auto limited = guarded(std::move(get));
  auto groups = co_await std::move(limited);
  if (!groups) {
    co_return fail("Could not read the cluster's API list: " + kube_error_text(groups.error()));
  }
  for (const std::string_view needed : {"apps/v1", "rbac.authorization.k8s.io/v1"}) {
    bool served = false;
    for (const json& group : pj::arr_at(*groups, "groups")) {
      for (const json& version : pj::arr_at(group, "versions")) {
        if (pj::str_at(version, "groupVersion") == needed) served = true;
      }
    }
    if (!served) {
      co_return fail("This cluster does not know about " + std::string(needed) +
                     ". It may be too old for the collector.");
    }
  }
  co_return Result<void>{};
}

}  // namespace

// [SECTION] Image and manifests

std::string collector_image() {
  return trimmed(app_config().collector.image_repository) + ":" + std::string(application_version);
}

bool valid_image_reference(std::string_view image) {
  if (image.empty() || image.size() > 512) return false;
  return std::all_of(image.begin(), image.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
  });
}

bool floating_image_tag(std::string_view image) {
  if (image.find('@') != std::string_view::npos) return false;  // pinned by digest
  const auto slash = image.rfind('/');
  const auto colon = image.rfind(':');
  // A colon before the last slash belongs to a registry's port.
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon < slash)) {
    return true;
  }
  return image.substr(colon + 1) == "latest";
}

bool valid_dns_subdomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto dot = name.find('.', start);
    const std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.front() == '-' || part.back() == '-') return false;
    for (const char c : part) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

std::vector<json> collector_manifest_objects(const std::optional<std::string>& image,
                                             const CollectorInstallOptions& options,
                                             const CollectorSecrets& secrets) {
  const std::string chosen =
      image && valid_image_reference(trimmed(*image)) ? trimmed(*image) : collector_image();
  std::optional<std::string> pull;
  if (options.pull_secret && valid_dns_subdomain(trimmed(*options.pull_secret))) {
    pull = trimmed(*options.pull_secret);
  }
  std::vector<json> objects = list_items(asset_collector_manifest());
  if (options.keep_logs) {
    for (json& logs : list_items(asset_scanner_logs_manifest())) objects.push_back(std::move(logs));
  }
  for (json& object : objects) {
    set_images(object, chosen, pull);
    set_bridge_port(object);
    if (object.value("kind", "") != "Secret") continue;
    const std::string name = name_of(object);
    if (name == "tarvelin-postgres") object["stringData"]["password"] = secrets.postgres_password;
    if (name == bridge_secret_name) object["stringData"]["token"] = secrets.bridge_token;
  }
  return objects;
}

std::vector<json> collector_all_objects() {
  std::vector<json> objects = list_items(asset_collector_manifest());
  for (json& logs : list_items(asset_scanner_logs_manifest())) objects.push_back(std::move(logs));
  return objects;
}

std::string collector_manifest_for_review(const std::optional<std::string>& image,
                                          const CollectorInstallOptions& options) {
  const std::string placeholder(generated_placeholder);
  std::string text;
  for (const json& object :
       collector_manifest_objects(image, options, CollectorSecrets{placeholder, placeholder})) {
    auto yaml = yaml_text(object);
    if (!yaml) continue;
    text += "---\n" + *yaml;
  }
  return text;
}

// [SECTION] Install

awaitable<Result<std::string>> install_collector(std::string context,
                                                 std::optional<std::string> image,
                                                 CollectorInstallOptions options) {
  if (image && valid_image_reference(trimmed(*image)) && floating_image_tag(trimmed(*image))) {
    co_return fail("The collector image " + trimmed(*image) +
                   " names no fixed version; choose a version such as " +
                   std::string(application_version) + ".");
  }
  auto lookup = client_for_context(context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));

  auto groups = check_api_groups(*client);
  auto served = co_await std::move(groups);
  if (!served) co_return fail(std::move(served.error()));

  CollectorSecrets secrets;
  auto password_kept = secret_exists(*client, "tarvelin-postgres");
  auto keep_password = co_await std::move(password_kept);
  if (!keep_password) co_return fail(std::move(keep_password.error()));
  auto token_kept = bridge_token_kept(*client);
  auto keep_token = co_await std::move(token_kept);
  if (!keep_token) co_return fail(std::move(keep_token.error()));
  if (!*keep_password) {
    auto made = random_token("");
    if (!made) co_return fail(std::move(made.error()));
    secrets.postgres_password = std::move(*made);
  }
  if (!*keep_token) {
    auto made = random_token("tarvelin_bridge_");
    if (!made) co_return fail(std::move(made.error()));
    secrets.bridge_token = std::move(*made);
  }

  std::vector<std::string> applied;
  for (json& object : collector_manifest_objects(image, options, secrets)) {
    const std::string label = label_of(object);
    if (object.value("kind", "") == "Secret" &&
        (name_of(object) == "tarvelin-postgres" ? *keep_password : *keep_token)) {
      continue;
    }
    kube::PatchOptions apply;
    apply.field_manager = std::string(collector_field_manager);
    apply.force = true;
    const kube::ResourceType type = resource_of(object);
    const kube::Namespace ns = namespace_of(object);
    const std::string name = name_of(object);
    auto patch = kube::patch_object(*client, type, ns, name, kube::PatchKind::Apply,
                                    std::move(object), std::move(apply));
    auto limited = guarded(std::move(patch));
    auto answer = co_await std::move(limited);
    if (!answer) {
      co_return fail("Could not apply " + label + ": " + kube_error_text(answer.error()));
    }
    applied.push_back(label);
  }

  if (!options.keep_logs) {
    auto remove =
        kube::delete_object(*client, {"apps", "v1", "deployments", "Deployment", true},
                            std::string(history_namespace), std::string(scanner_logs_workload));
    auto limited = guarded(std::move(remove));
    auto removed = co_await std::move(limited);
    if (removed) {
      applied.push_back("Deployment " + std::string(scanner_logs_workload) + " removed");
    } else if (!missing(removed.error())) {
      co_return fail("Could not stop the log stream: " + kube_error_text(removed.error()));
    }
  }
  forget_access_answer(context);
  // A new token or pod: the next bridge call looks the endpoint up again.
  forget_bridge_endpoint(context);
  platform::log::log_info(collector_log_target, "Collector installed: {} object(s)",
                          applied.size());
  co_return joined(applied);
}

// [SECTION] State

awaitable<Result<std::optional<std::string>>> read_collector_state(std::string context) {
  auto lookup = client_for_context(std::move(context));
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  const auto failed = [](const kube::KubeError& error) {
    return "Could not read the collector's state: " + kube_error_text(error);
  };

  kube::ListParams by_label;
  by_label.label_selector = std::string(part_of_selector);
  std::int64_t ready = 0;
  std::int64_t expected = 0;
  bool collector_found = false;
  for (const kube::ResourceType& type :
       {kube::ResourceType{"apps", "v1", "deployments", "Deployment", true},
        kube::ResourceType{"apps", "v1", "statefulsets", "StatefulSet", true}}) {
    auto list = kube::list_objects(*client, type, std::string(history_namespace), by_label);
    auto limited = guarded(std::move(list));
    auto answer = co_await std::move(limited);
    if (!answer) co_return fail(failed(answer.error()));
    for (const json& workload : kube::parse_items(*answer)) {
      if (type.kind == "Deployment" && name_of(workload) == collector_workload) {
        collector_found = true;
      }
      ready += pj::int_at(workload, "status", "readyReplicas");
      expected += pj::opt_int_at(workload, "spec", "replicas").value_or(1);
    }
  }
  if (!collector_found) co_return std::optional<std::string>{};

  auto pods = kube::list_objects(*client, pod_type(), std::string(history_namespace), by_label);
  auto pods_limited = guarded(std::move(pods));
  auto pod_list = co_await std::move(pods_limited);
  if (!pod_list) co_return fail(failed(pod_list.error()));
  for (const json& pod : kube::parse_items(*pod_list)) {
    for (const char* statuses : {"initContainerStatuses", "containerStatuses"}) {
      for (const json& status : pj::arr_at(pod, "status", statuses)) {
        const json* waiting = pj::member_at(status, "state", "waiting");
        if (waiting == nullptr) continue;
        const std::string reason(pj::str_at(*waiting, "reason"));
        if (reason.empty() || reason == "PodInitializing" || reason == "ContainerCreating")
          continue;
        std::string text =
            name_of(pod) + "/" + std::string(pj::str_at(status, "name")) + " is waiting: " + reason;
        const std::string message(pj::str_at(*waiting, "message"));
        if (!message.empty()) text += " (" + message + ")";
        co_return std::optional<std::string>(std::move(text));
      }
    }
  }
  co_return std::optional<std::string>(std::to_string(ready) + "/" + std::to_string(expected));
}

// [SECTION] Removal

namespace {

struct RemovalPlan {
  RemovalReview review;
  std::vector<ReaderBinding> readers;
  std::vector<json> objects;  // the collector's objects that exist, in apply order
  bool volume = false;
  bool namespace_exists = false;
};

awaitable<Result<RemovalPlan>> plan_removal(kube::Client client) {
  RemovalPlan plan;
  auto readers = list_history_readers(client);
  auto reader_list = co_await std::move(readers);
  if (!reader_list) co_return fail(std::move(reader_list.error()));
  for (const ReaderBinding& binding : *reader_list) {
    std::vector<std::string> subjects;
    for (const auto& subject : binding.subjects) subjects.push_back(subject_label(subject));
    plan.review.items.push_back({"RoleBinding", binding.name, joined(subjects)});
  }
  plan.readers = std::move(*reader_list);

  auto claim = kube::get_object(client, pvc_type(), std::string(history_namespace),
                                std::string(history_volume_claim));
  auto claim_limited = guarded(std::move(claim));
  auto volume = co_await std::move(claim_limited);
  if (volume) {
    plan.volume = true;
    plan.review.items.push_back(
        {"PersistentVolumeClaim", std::string(history_volume_claim),
         std::string(pj::str_at(*volume, "status", "capacity", "storage"))});
  } else if (!missing(volume.error())) {
    co_return fail("Could not read the history volume: " + kube_error_text(volume.error()));
  }

  for (json& object : collector_all_objects()) {
    if (object.value("kind", "") == "Namespace") continue;  // decided below
    const std::string label = label_of(object);
    auto get = kube::get_object_metadata(client, resource_of(object), namespace_of(object),
                                         name_of(object));
    auto limited = guarded(std::move(get));
    auto found = co_await std::move(limited);
    if (!found) {
      if (missing(found.error())) continue;
      co_return fail("Could not read " + label + ": " + kube_error_text(found.error()));
    }
    plan.review.items.push_back({object.value("kind", ""), name_of(object), ""});
    plan.objects.push_back(std::move(object));
  }

  auto ns = kube::get_object_metadata(client, namespace_type(), std::nullopt,
                                      std::string(history_namespace));
  auto ns_limited = guarded(std::move(ns));
  auto ns_found = co_await std::move(ns_limited);
  if (!ns_found && !missing(ns_found.error())) {
    co_return fail("Could not read the namespace: " + kube_error_text(ns_found.error()));
  }
  plan.namespace_exists = ns_found.has_value();
  if (plan.namespace_exists) {
    auto pods = kube::list_object_metadata(client, pod_type(), std::string(history_namespace));
    auto pods_limited = guarded(std::move(pods));
    auto pod_list = co_await std::move(pods_limited);
    if (!pod_list) {
      co_return fail("Could not list what is left in the namespace: " +
                     kube_error_text(pod_list.error()));
    }
    for (const json& pod : kube::parse_items(*pod_list)) {
      if (pj::str_at(pod, "metadata", "labels", "app.kubernetes.io/part-of") != "tarvelin") {
        plan.review.namespace_kept = true;
      }
    }
    if (!plan.review.namespace_kept) {
      plan.review.items.push_back({"Namespace", std::string(history_namespace), ""});
    }
  }
  co_return plan;
}

}  // namespace

awaitable<Result<RemovalReview>> collector_removal_review(std::string context) {
  auto lookup = client_for_context(std::move(context));
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto plan = plan_removal(*client);
  auto planned = co_await std::move(plan);
  if (!planned) co_return fail(std::move(planned.error()));
  co_return std::move(planned->review);
}

awaitable<Result<std::string>> remove_collector(std::string context) {
  auto lookup = client_for_context(context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto plan = plan_removal(*client);
  auto planned = co_await std::move(plan);
  if (!planned) co_return fail(std::move(planned.error()));

  std::vector<std::string> removed;
  for (const ReaderBinding& binding : planned->readers) {
    auto remove = remove_history_reader(*client, binding.name);
    auto done = co_await std::move(remove);
    if (!done) co_return fail(std::move(done.error()));
    removed.push_back("RoleBinding " + binding.name);
  }
  // Workloads first (last applied), so nothing restarts against a half-removed set.
  for (auto it = planned->objects.rbegin(); it != planned->objects.rend(); ++it) {
    kube::DeleteOptions options;
    options.propagation_policy = "Background";
    auto remove = kube::delete_object(*client, resource_of(*it), namespace_of(*it), name_of(*it),
                                      std::move(options));
    auto limited = guarded(std::move(remove));
    auto done = co_await std::move(limited);
    if (!done && !missing(done.error())) {
      co_return fail("Could not delete " + label_of(*it) + ": " + kube_error_text(done.error()));
    }
    removed.push_back(label_of(*it));
  }
  if (planned->volume) {
    auto remove = kube::delete_object(*client, pvc_type(), std::string(history_namespace),
                                      std::string(history_volume_claim));
    auto limited = guarded(std::move(remove));
    auto done = co_await std::move(limited);
    if (!done && !missing(done.error())) {
      co_return fail("Could not delete the history volume: " + kube_error_text(done.error()));
    }
    removed.push_back("PersistentVolumeClaim " + std::string(history_volume_claim));
  }
  if (planned->namespace_exists && !planned->review.namespace_kept) {
    auto remove = kube::delete_object(*client, namespace_type(), std::nullopt,
                                      std::string(history_namespace));
    auto limited = guarded(std::move(remove));
    auto done = co_await std::move(limited);
    if (!done && !missing(done.error())) {
      co_return fail("Could not delete the namespace: " + kube_error_text(done.error()));
    }
    removed.push_back("Namespace " + std::string(history_namespace));
  }
  forget_access_answer(context);
  forget_bridge_endpoint(context);
  platform::log::log_info(collector_log_target, "Collector removed: {} object(s)", removed.size());
  co_return joined(removed);
}

}  // namespace tarvelin::core
