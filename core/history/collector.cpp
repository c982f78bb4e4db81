/*
 * Installs the history collector into a cluster, reports its state as text and removes it again.
 * Install and the manifest text for review both go through collector_manifest_objects, which edits
 * the embedded manifests, so they share the same image, port and Secret edits. Install first
 * checks the cluster and finds out which Secrets to keep, then applies the objects one by one.
 * Removal takes two calls: collector_removal_review lists what exists together with its uids, and
 * remove_collector deletes just that list, with the uids as preconditions. Neither install nor
 * removal rolls back when a step fails; what was done before the failure stays done.
 */
#include "core/history/collector.hpp"

// Index of this file
// [SECTION] Manifest edits and cluster checks
// [SECTION] Image and manifests
// [SECTION] Install
// [SECTION] State
// [SECTION] Removal

#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "assets/collector_manifest.hpp"
#include "assets/scanner_logs_manifest.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/kind_coords.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/cluster_calls.hpp"
#include "core/history/history_access.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

// [SECTION] Manifest edits and cluster checks

using boost::asio::awaitable;
using nlohmann::json;
namespace kube = platform::kube;
namespace pj = platform::json;
using history_calls::guarded;
using platform::text::trim_white_space;

// The image the asset names wherever the collector's own image runs.
constexpr std::string_view image_marker = "tarvelin-collector";
// read_collector_state_of finds workloads and pods by this label, and collector_or_cluster_made
// tests the same label on objects, so objects in the manifests need to carry it.
constexpr std::string_view part_of_selector = "app.kubernetes.io/part-of=tarvelin";

// Both the parse and the lookup of "items" throw on text of another shape, so this is meant for
// the embedded manifests and not for cluster answers.
std::vector<json> list_items(std::string_view text) {
  json list = json::parse(text);
  return list.at("items").get<std::vector<json>>();
}

// Every kind not named here is treated as namespaced. A new cluster-wide kind in a manifest has to
// be added, or resource_of and namespace_of would address it inside the namespace.
bool cluster_scoped(std::string_view kind) {
  return kind == "Namespace" || kind == "ClusterRole" || kind == "ClusterRoleBinding";
}

// Splits apiVersion at the slash: "apps/v1" gives group "apps" and version "v1", while plain "v1"
// has no slash and leaves the group empty, which is how Kubernetes denotes its core group.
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

// The object's own metadata.namespace is not consulted: whatever is not cluster-wide goes to
// history_namespace.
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

// Only objects with a pod template under spec are touched; a Service or a Secret returns
// unchanged. A container is changed when its image equals the marker exactly, so containers
// running other images keep theirs.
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
  // The pull secret goes only to pods that run the collector's own image. The nested braces build
  // a list holding one object, [{"name": "regcred"}] for the name "regcred", and it replaces any
  // list already there.
  if (ours && pull) (*spec)["imagePullSecrets"] = json::array({{{"name", *pull}}});
}

// The client port-forwards to bridge_port: the bridge listens there, whatever
// the asset says.
void set_bridge_port(json& object) {
  // The port has to agree in three places: the Service, the bridge's listen argument and its
  // container port. This branch handles the Service, the Deployment part below handles the other
  // two.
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
      // The type test comes first because get_ref throws on a value that is not a string. The
      // whole argument is replaced, so a host in the manifest's value is dropped and the bridge
      // listens on all interfaces.
      if (arg.is_string() && arg.get_ref<const std::string&>().starts_with("--listen=")) {
        arg = "--listen=:" + std::to_string(bridge_port);
      }
    }
    for (json& port : container["ports"]) {
      if (port.value("name", "") == "http") port["containerPort"] = bridge_port;
    }
  }
}

// Writes each byte as two lowercase digits, high half first: 0x3a becomes "3a". The 32 bytes of
// the digest give 64 characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

// The bridge reads its token from the Secret only when its pod starts: a
// digest of the token in the pod template makes a new token roll the pods,
// and an unchanged one leaves them running.
void set_bridge_token_digest(json& object, const std::string& token) {
  if (object.value("kind", "") != "Deployment" || name_of(object) != collector_workload) return;
  // The placeholder is passed through undigested, so the text for review shows a placeholder here
  // too and not a hash that looks real.
  object["spec"]["template"]["metadata"]["annotations"][std::string(bridge_token_annotation)] =
      token == generated_placeholder ? token : sha256_hex(token);
}

kube::ResourceType pvc_type() {
  return {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true};
}
kube::ResourceType namespace_type() { return {"", "v1", "namespaces", "Namespace", false}; }
kube::ResourceType pod_type() { return {"", "v1", "pods", "Pod", true}; }

// A service account is identified only together with its namespace, so "ci" in "build" reads
// "build/ci" after the kind; for other kinds the name alone follows.
std::string subject_label(const TeamSubject& subject) {
  std::string text = std::string(subject_kind_name(subject.kind)) + " ";
  if (subject.kind == SubjectKind::ServiceAccount) text += subject.namespace_name + "/";
  return text + subject.name;
}

// Marks the end of an install or removal however it ends, so that every
// view of the access reads it again.
struct CollectorChangeEnd {
  // A copy of its own, so the caller can go on using or moving its context while this object waits
  // for the end of the scope.
  std::string context;
  ~CollectorChangeEnd() { note_collector_change(context); }
};

kube::ResourceType secret_type() { return {"", "v1", "secrets", "Secret", true}; }

// Secrets already in the cluster keep their values: a new database password
// would lock the collector out of its own data.
awaitable<Result<bool>> secret_exists(kube::Client client, std::string name) {
  // Metadata is enough to learn whether the Secret exists, so its value is not fetched. Only "not
  // found" counts as absent: were a refused or timed-out read taken for absence, install would
  // draw a new password over the one in use.
  auto get = kube::get_object_metadata(std::move(client), secret_type(),
                                       std::string(history_namespace), name);
  auto limited = guarded(std::move(get));
  auto answer = co_await std::move(limited);
  if (answer) co_return true;
  if (kube::is_not_found(answer.error())) co_return false;
  co_return fail("Could not read the Secret " + name + ": " + kube_error_text(answer.error()));
}

// The bridge's Secret is kept only while the client can read a token out of
// it; one without is drawn anew, or every install would leave it broken.
awaitable<Result<std::optional<std::string>>> bridge_token_kept(kube::Client client) {
  // The full object is read here because the token itself is needed: install puts its digest into
  // the pod template. A missing Secret and one without a readable token both give an empty
  // optional, while any other read failure is an error, so that a passing fault does not replace a
  // working token.
  const std::string name(bridge_secret_name);
  auto get =
      kube::get_object(std::move(client), secret_type(), std::string(history_namespace), name);
  auto limited = guarded(std::move(get));
  auto answer = co_await std::move(limited);
  if (answer) co_return bridge_token_of(*answer);
  if (kube::is_not_found(answer.error())) co_return std::nullopt;
  co_return fail("Could not read the Secret " + name + ": " + kube_error_text(answer.error()));
}

// Looks for each needed group and version in the cluster's own list. Install runs this before its
// first change, so a cluster that lacks one of them is left as it was.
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
  // The tag is the application's own version, so the default image moves together with the client.
  return std::string(trim_white_space(app_config().collector.image_repository)) + ":" +
         std::string(application_version);
}

// Checks only the length, 1 to 512, and the characters, not the grammar of an image reference.
bool valid_image_reference(std::string_view image) {
  if (image.empty() || image.size() > 512) return false;
  return std::all_of(image.begin(), image.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
  });
}

// Tells whether the reference may point at another image later. "app:1.4" is fixed and
// "app:latest" floats; "app" without a tag floats as well, since container runtimes read it as
// latest. In "host:5000/app" the last colon comes before the slash, so there is no tag and it
// floats too.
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
  // The bound includes name.size() on purpose: for "a." the next start is 2, equal to the size,
  // and the empty last part is then rejected. With a strict comparison the loop would end there
  // and accept the trailing dot. "a..b" fails on its empty middle part.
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
  const std::string_view named = image ? trim_white_space(*image) : std::string_view();
  // An image that fails the check is not an error here: the default image takes its place. A pull
  // secret name that fails its check is likewise left out.
  const std::string chosen =
      image && valid_image_reference(named) ? std::string(named) : collector_image();
  std::optional<std::string> pull;
  if (options.pull_secret && valid_dns_subdomain(trim_white_space(*options.pull_secret))) {
    pull = std::string(trim_white_space(*options.pull_secret));
  }
  // The order of this list matters: install applies it from front to back, so an object has to
  // come after those it depends on, and the log objects follow the collector's.
  std::vector<json> objects = list_items(asset_collector_manifest());
  if (options.keep_logs) {
    for (json& logs : list_items(asset_scanner_logs_manifest())) objects.push_back(std::move(logs));
  }
  for (json& object : objects) {
    // Each edit decides for itself whether the object concerns it, so all three run on every
    // object.
    set_images(object, chosen, pull);
    set_bridge_port(object);
    set_bridge_token_digest(object, secrets.bridge_token);
    if (object.value("kind", "") != "Secret") continue;
    const std::string name = name_of(object);
    // stringData takes plain text and the API server does the base64 encoding; writing these
    // values under data would require encoding them here.
    if (name == "tarvelin-postgres") object["stringData"]["password"] = secrets.postgres_password;
    if (name == bridge_secret_name) object["stringData"]["token"] = secrets.bridge_token;
  }
  return objects;
}

// Takes the log objects regardless of any option and leaves out the edits: removal has to find
// whatever an earlier install created and reads only kind, name and apiVersion.
std::vector<json> collector_all_objects() {
  std::vector<json> objects = list_items(asset_collector_manifest());
  for (json& logs : list_items(asset_scanner_logs_manifest())) objects.push_back(std::move(logs));
  return objects;
}

std::string collector_manifest_for_review(const std::optional<std::string>& image,
                                          const CollectorInstallOptions& options) {
  // The same placeholder stands in for the password and the token, so the text holds neither real
  // value and needs no cluster access.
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
  const std::string_view named = image ? trim_white_space(*image) : std::string_view();
  // This is settled before change_end exists and before any cluster call, so a refused image
  // causes no change notice. An image that fails the character check is not refused but replaced
  // later by the default one.
  if (image && valid_image_reference(named) && floating_image_tag(named)) {
    co_return fail("The collector image " + std::string(named) +
                   " names no fixed version; choose a version such as " +
                   std::string(application_version) + ".");
  }
  // Even a failed install may have created some of the objects.
  const CollectorChangeEnd change_end{context};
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
  // The outer result was tested for failure above; this tests the answer inside it. When the
  // password is kept, the field in secrets stays empty, which does no harm only because the apply
  // loop skips that Secret.
  if (!*keep_password) {
    auto made = random_token("");
    if (!made) co_return fail(std::move(made.error()));
    secrets.postgres_password = std::move(*made);
  }
  if (*keep_token) {
    // Only the string inside is moved out. The optional still holds a value afterwards, and the
    // apply loop relies on that when it asks has_value().
    secrets.bridge_token = std::move(**keep_token);
  } else {
    auto made = random_token("tarvelin_bridge_");
    if (!made) co_return fail(std::move(made.error()));
    secrets.bridge_token = std::move(*made);
  }

  std::vector<std::string> applied;
  for (json& object : collector_manifest_objects(image, options, secrets)) {
    // Label, type, namespace and name have to be taken before the object is moved into the patch
    // request.
    const std::string label = label_of(object);
    // A kept Secret is not applied at all. The database Secret follows the password's answer and
    // every other Secret follows the token's, so a further Secret in the manifests would need a
    // case of its own.
    if (object.value("kind", "") == "Secret" &&
        (name_of(object) == "tarvelin-postgres" ? *keep_password : keep_token->has_value())) {
      continue;
    }
    kube::PatchOptions apply;
    apply.field_manager = std::string(collector_field_manager);
    // Server-side apply otherwise reports a conflict when another manager owns a field; force
    // takes the field over, so that installing again also resets values edited by hand in the
    // fields the manifest sets.
    apply.force = true;
    const kube::ResourceType type = resource_of(object);
    const kube::Namespace ns = namespace_of(object);
    const std::string name = name_of(object);
    auto patch = kube::patch_object(*client, type, ns, name, kube::PatchKind::Apply,
                                    std::move(object), std::move(apply));
    auto limited = guarded(std::move(patch));
    auto answer = co_await std::move(limited);
    // The first failure ends the install, and the objects already applied stay in the cluster.
    // Running it again applies them anew.
    if (!answer) {
      co_return fail("Could not apply " + label + ": " + kube_error_text(answer.error()));
    }
    applied.push_back(label);
  }

  // Applying a manifest does not delete what it no longer contains, so a log Deployment from an
  // earlier install would keep running. Finding none is the ordinary case and not an error.
  if (!options.keep_logs) {
    auto remove =
        kube::delete_object(*client, {"apps", "v1", "deployments", "Deployment", true},
                            std::string(history_namespace), std::string(scanner_logs_workload));
    auto limited = guarded(std::move(remove));
    auto removed = co_await std::move(limited);
    if (removed) {
      applied.push_back("Deployment " + std::string(scanner_logs_workload) + " removed");
    } else if (!kube::is_not_found(removed.error())) {
      co_return fail("Could not stop the log stream: " + kube_error_text(removed.error()));
    }
  }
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
  auto read = read_collector_state_of(std::move(*client));
  co_return co_await std::move(read);
}

// The result has three forms: an empty optional when the collector's Deployment is absent, a
// sentence about the first container found stuck, or a count such as "2/3". collector_ready_count
// tells the count from the sentence.
awaitable<Result<std::optional<std::string>>> read_collector_state_of(kube::Client client) {
  const auto failed = [](const kube::KubeError& error) {
    return std::string(collector_state_error_prefix) + kube_error_text(error);
  };

  kube::ListParams by_label;
  by_label.label_selector = std::string(part_of_selector);
  std::int64_t ready = 0;
  std::int64_t expected = 0;
  bool collector_found = false;
  for (const kube::ResourceType& type :
       {kube::ResourceType{"apps", "v1", "deployments", "Deployment", true},
        kube::ResourceType{"apps", "v1", "statefulsets", "StatefulSet", true}}) {
    auto list =
        list_whole(client, type, std::string(history_namespace), by_label, kube::ListItems::Whole);
    auto answer = co_await std::move(list);
    if (!answer) co_return fail(failed(answer.error()));
    for (const json& workload : kube::parse_items(*answer)) {
      // Only this Deployment decides whether the collector counts as installed; the sums take in
      // every labelled Deployment and StatefulSet.
      if (type.kind == "Deployment" && name_of(workload) == collector_workload) {
        collector_found = true;
      }
      ready += pj::int_at(workload, "status", "readyReplicas");
      // Kubernetes defaults replicas to 1, so a missing value counts as 1, while an explicit 0
      // adds nothing. One workload with 1 of 2 ready and another with 1 ready and no replicas
      // value give "2/3".
      expected += pj::opt_int_at(workload, "spec", "replicas").value_or(1);
    }
  }
  if (!collector_found) co_return std::optional<std::string>{};

  auto pods = list_whole(client, pod_type(), std::string(history_namespace), by_label,
                         kube::ListItems::Whole);
  auto pod_list = co_await std::move(pods);
  if (!pod_list) co_return fail(failed(pod_list.error()));
  for (const json& pod : kube::parse_items(*pod_list)) {
    // Init containers are looked at first because a stuck one holds back the ordinary containers,
    // which then show only PodInitializing.
    for (const char* statuses : {"initContainerStatuses", "containerStatuses"}) {
      for (const json& status : pj::arr_at(pod, "status", statuses)) {
        const json* waiting = pj::member_at(status, "state", "waiting");
        if (waiting == nullptr) continue;
        const std::string reason(pj::str_at(*waiting, "reason"));
        // These reasons belong to a normal start and are passed over, so a pod that is just coming
        // up shows in the count. Something like ImagePullBackOff is reported at once and ends the
        // search.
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

bool collector_ready_count(std::string_view state) {
  // Needs digits on both sides of the first slash. "2/3" passes; "/3" and "2/" are refused here,
  // because all_of is true for an empty part. "pod-a/bridge is waiting: ..." has a slash too, but
  // fails on its letters.
  const auto slash = state.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == state.size()) return false;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(state.substr(0, slash)) && digits(state.substr(slash + 1));
}

namespace {

// Kubernetes gives a re-created object a new uid even under the same name, which is what lets the
// delete recognise the object that was reviewed.
std::string uid_of(const json& object) {
  return std::string(pj::str_at(object, "metadata", "uid"));
}

kube::ResourceType item_type(const RemovalItem& item) {
  return resource_of(json{{"apiVersion", item.api_version}, {"kind", item.kind}});
}

kube::ResourceType role_binding_type() {
  return {"rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", true};
}

// What may live in the namespace besides the collector's own objects.
std::vector<kube::ResourceType> namespace_content_types() {
  // Deleting a Namespace deletes everything in it, and an object can hold that back only if its
  // kind is in this list. A kind the cluster does not serve may stay listed, since
  // namespace_holds_foreign passes over it.
  return {pod_type(),
          secret_type(),
          {"", "v1", "configmaps", "ConfigMap", true},
          {"", "v1", "services", "Service", true},
          pvc_type(),
          {"", "v1", "serviceaccounts", "ServiceAccount", true},
          {"apps", "v1", "deployments", "Deployment", true},
          {"apps", "v1", "statefulsets", "StatefulSet", true},
          {"apps", "v1", "daemonsets", "DaemonSet", true},
          {"apps", "v1", "replicasets", "ReplicaSet", true},
          {"batch", "v1", "jobs", "Job", true},
          {"batch", "v1", "cronjobs", "CronJob", true},
          {"rbac.authorization.k8s.io", "v1", "roles", "Role", true},
          role_binding_type(),
          {"networking.k8s.io", "v1", "ingresses", "Ingress", true}};
}

// Made by the collector, by the cluster for every namespace, or by a
// controller on behalf of an owner (that owner is judged itself).
bool collector_or_cluster_made(const kube::ResourceType& type, const json& object) {
  if (pj::str_at(object, "metadata", "labels", "app.kubernetes.io/part-of") == "tarvelin") {
    return true;
  }
  // A ReplicaSet made by a Deployment names it as owner and a Pod names its ReplicaSet, so both
  // pass here. If that Deployment is someone else's, it has no owner of its own and is found when
  // Deployments are listed.
  if (!pj::arr_at(object, "metadata", "ownerReferences").empty()) return true;
  const std::string name = name_of(object);
  // Kubernetes puts this ConfigMap and the default ServiceAccount into each namespace; counting
  // them as foreign would mean that the namespace could never be removed.
  if (type.kind == "ConfigMap" && name == "kube-root-ca.crt") return true;
  if (type.kind == "ServiceAccount" && name == "default") return true;
  if (type.kind == "PersistentVolumeClaim" && name == history_volume_claim) return true;
  // Legacy service-account token Secrets are the cluster's.
  if (type.kind == "Secret" &&
      !pj::str_at(object, "metadata", "annotations", "kubernetes.io/service-account.name")
           .empty()) {
    return true;
  }
  return false;
}

// Metadata is enough, since the test looks only at names, labels, annotations and owners. The
// first foreign object settles the answer. A listing that fails for a reason other than "not
// found" is an error, so an unreadable kind is not mistaken for an empty one.
awaitable<Result<bool>> namespace_holds_foreign(kube::Client client) {
  for (const kube::ResourceType& type : namespace_content_types()) {
    auto list = list_whole(client, type, std::string(history_namespace), kube::ListParams{},
                           kube::ListItems::Metadata);
    auto answer = co_await std::move(list);
    if (!answer) {
      if (kube::is_not_found(answer.error())) continue;  // a kind this cluster does not serve
      co_return fail("Could not list what is left in the namespace: " +
                     kube_error_text(answer.error()));
    }
    for (const json& object : kube::parse_items(*answer)) {
      if (!collector_or_cluster_made(type, object)) co_return true;
    }
  }
  co_return false;
}

// Only reads from the cluster. The items come in a fixed order, which remove_collector depends on:
// reader bindings, the volume, the manifest objects in apply order, and the namespace last.
awaitable<Result<RemovalReview>> plan_removal(kube::Client client) {
  RemovalReview review;
  auto readers = list_history_readers(client);
  auto reader_list = co_await std::move(readers);
  if (!reader_list) co_return fail(std::move(reader_list.error()));
  for (const ReaderBinding& binding : *reader_list) {
    // Read again one by one to get the uid for the later delete. A binding that vanished since the
    // listing is simply left out.
    auto get = kube::get_object_metadata(client, role_binding_type(),
                                         std::string(history_namespace), binding.name);
    auto limited = guarded(std::move(get));
    auto found = co_await std::move(limited);
    if (!found) {
      if (kube::is_not_found(found.error())) continue;
      co_return fail("Could not read RoleBinding " + binding.name + ": " +
                     kube_error_text(found.error()));
    }
    std::vector<std::string> subjects;
    for (const auto& subject : binding.subjects) subjects.push_back(subject_label(subject));
    review.items.push_back({"RoleBinding", binding.name, joined(subjects),
                            "rbac.authorization.k8s.io/v1", uid_of(*found)});
  }

  // The full object is needed here, unlike elsewhere in this method, because the capacity shown to
  // the user is in its status.
  auto claim = kube::get_object(client, pvc_type(), std::string(history_namespace),
                                std::string(history_volume_claim));
  auto claim_limited = guarded(std::move(claim));
  auto volume = co_await std::move(claim_limited);
  if (volume) {
    review.items.push_back({"PersistentVolumeClaim", std::string(history_volume_claim),
                            std::string(pj::str_at(*volume, "status", "capacity", "storage")), "v1",
                            uid_of(*volume)});
  } else if (!kube::is_not_found(volume.error())) {
    co_return fail("Could not read the history volume: " + kube_error_text(volume.error()));
  }

  // Objects that do not exist are left out, so the log objects appear only where they were
  // installed.
  for (json& object : collector_all_objects()) {
    if (object.value("kind", "") == "Namespace") continue;  // decided below
    const std::string label = label_of(object);
    auto get = kube::get_object_metadata(client, resource_of(object), namespace_of(object),
                                         name_of(object));
    auto limited = guarded(std::move(get));
    auto found = co_await std::move(limited);
    if (!found) {
      if (kube::is_not_found(found.error())) continue;
      co_return fail("Could not read " + label + ": " + kube_error_text(found.error()));
    }
    review.items.push_back({object.value("kind", ""), name_of(object), "",
                            object.value("apiVersion", ""), uid_of(*found)});
  }

  auto ns = kube::get_object_metadata(client, namespace_type(), std::nullopt,
                                      std::string(history_namespace));
  auto ns_limited = guarded(std::move(ns));
  auto ns_found = co_await std::move(ns_limited);
  if (!ns_found && !kube::is_not_found(ns_found.error())) {
    co_return fail("Could not read the namespace: " + kube_error_text(ns_found.error()));
  }
  if (ns_found) {
    auto check = namespace_holds_foreign(client);
    auto foreign = co_await std::move(check);
    if (!foreign) co_return fail(std::move(foreign.error()));
    // When foreign objects are found, no Namespace item is added, and without that item
    // remove_collector does not touch the namespace.
    review.namespace_kept = *foreign;
    if (!review.namespace_kept) {
      review.items.push_back(
          {"Namespace", std::string(history_namespace), "", "v1", uid_of(*ns_found)});
    }
  }
  co_return review;
}

// Gone means that the object was already absent. remove_collector lists Deleted and Replaced in
// its text and passes over Gone, so a repeated removal does not fail on what an earlier run
// deleted.
enum class Deletion { Deleted, Gone, Replaced };

// The item is held by reference across the awaits, so the caller has to keep it alive until this
// finishes; remove_collector does so by owning the confirmed review in its own frame.
awaitable<Result<Deletion>> delete_confirmed(kube::Client client, const RemovalItem& item) {
  kube::DeleteOptions options;
  // Background deletion removes the owner at once and leaves its dependents, such as a
  // Deployment's pods, to the cluster's garbage collector, so success does not mean that the pods
  // have stopped.
  options.propagation_policy = "Background";
  // The API server deletes only while the live object still has this uid and answers with a
  // conflict otherwise, which becomes Replaced below.
  options.precondition_uid = item.uid;
  const kube::ResourceType type = item_type(item);
  const kube::Namespace ns =
      type.namespaced ? kube::Namespace(std::string(history_namespace)) : std::nullopt;
  auto remove = kube::delete_object(std::move(client), type, ns, item.name, std::move(options));
  auto limited = guarded(std::move(remove));
  auto done = co_await std::move(limited);
  if (done) co_return Deletion::Deleted;
  if (kube::is_not_found(done.error())) co_return Deletion::Gone;
  // The uid no longer matches: a newer object of that name, not the one confirmed.
  if (kube::is_conflict(done.error())) co_return Deletion::Replaced;
  if (item.kind == "PersistentVolumeClaim") {
    co_return fail("Could not delete the history volume: " + kube_error_text(done.error()));
  }
  if (item.kind == "Namespace") {
    co_return fail("Could not delete the namespace: " + kube_error_text(done.error()));
  }
  co_return fail("Could not delete " + item.kind + " " + item.name + ": " +
                 kube_error_text(done.error()));
}

}  // namespace

awaitable<Result<RemovalReview>> collector_removal_review(std::string context) {
  auto lookup = client_for_context(std::move(context));
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto plan = plan_removal(*client);
  auto planned = co_await std::move(plan);
  co_return planned;
}

// Works from the confirmed list and does not plan again, so an object created after the review is
// not deleted on its own account.
awaitable<Result<std::string>> remove_collector(std::string context, RemovalReview confirmed) {
  const CollectorChangeEnd change_end{context};
  auto lookup = client_for_context(context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));

  // Reader bindings first, then the workloads before what they use (the
  // reverse of the apply order), the volume, and the namespace last.
  std::vector<const RemovalItem*> order;
  // These lists hold pointers into confirmed.items, so that vector must not change until the last
  // delete is done.
  std::vector<const RemovalItem*> objects;
  const RemovalItem* volume = nullptr;
  const RemovalItem* namespace_item = nullptr;
  // Reader bindings and the collector's own RoleBindings have the same kind; only position
  // separates them. The flag stays set through the first run of RoleBindings and is cleared by the
  // first item of another kind, after which a RoleBinding counts as one of the collector's
  // objects.
  bool leading_bindings = true;
  for (const RemovalItem& item : confirmed.items) {
    if (item.kind == "Namespace") {
      namespace_item = &item;
    } else if (item.kind == "PersistentVolumeClaim" && item.name == history_volume_claim) {
      volume = &item;
    } else if (leading_bindings && item.kind == "RoleBinding") {
      order.push_back(&item);
      continue;
    } else {
      objects.push_back(&item);
    }
    leading_bindings = false;
  }
  // For the items reader binding, volume, ServiceAccount, RoleBinding, Deployment, the order
  // becomes reader binding, Deployment, RoleBinding, ServiceAccount, volume.
  order.insert(order.end(), objects.rbegin(), objects.rend());
  if (volume) order.push_back(volume);

  std::vector<std::string> removed;
  std::vector<std::string> kept;
  // Deletes run one after another and the first failure ends the removal, leaving the later items
  // in place. The volume comes last in this loop, so an earlier failure leaves the recorded
  // history untouched.
  for (const RemovalItem* item : order) {
    auto remove = delete_confirmed(*client, *item);
    auto done = co_await std::move(remove);
    if (!done) co_return fail(std::move(done.error()));
    if (*done == Deletion::Deleted) removed.push_back(item->kind + " " + item->name);
    if (*done == Deletion::Replaced) {
      kept.push_back(item->kind + " " + item->name + " (replaced since the review)");
    }
  }
  if (namespace_item) {
    // Something may have moved in since the review.
    auto check = namespace_holds_foreign(*client);
    // The collector's own objects may still be shutting down at this point, but they keep their
    // labels or owners and so do not count as foreign.
    auto foreign = co_await std::move(check);
    if (!foreign) co_return fail(std::move(foreign.error()));
    if (*foreign) {
      kept.push_back("Namespace " + namespace_item->name +
                     " (it now holds objects that are not Tarvelin's)");
    } else {
      auto remove = delete_confirmed(*client, *namespace_item);
      auto done = co_await std::move(remove);
      if (!done) co_return fail(std::move(done.error()));
      if (*done == Deletion::Deleted) removed.push_back("Namespace " + namespace_item->name);
      if (*done == Deletion::Replaced) {
        kept.push_back("Namespace " + namespace_item->name + " (replaced since the review)");
      }
    }
  }
  forget_bridge_endpoint(context);
  platform::log::log_info(collector_log_target, "Collector removed: {} object(s), {} kept",
                          removed.size(), kept.size());
  // The two lists are joined as "Deployment a, Service b; kept: Namespace n (...)". The semicolon
  // appears only when both have entries, and the text is empty when everything was already gone.
  std::string text = joined(removed);
  if (!kept.empty() && !removed.empty()) text += "; ";
  if (!kept.empty()) text += "kept: " + joined(kept);
  co_return text;
}

}  // namespace tarvelin::core
