// The cause checks: pure reductions of listed objects to fact records.

#include "core/diagnosis/diag_causes.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/diagnosis/diagnostics_read.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

using namespace diag_read;

// (namespace, name) as one hashable key.
struct ObjectKey {
  std::string namespace_name;
  std::string name;

  // The map settles hash collisions with this equality, so both members have to match.
  friend bool operator==(const ObjectKey&, const ObjectKey&) = default;
};

struct ObjectKeyHash {
  std::size_t operator()(const ObjectKey& key) const noexcept {
    const std::size_t a = std::hash<std::string>{}(key.namespace_name);
    // The shifts make the order of the two parts count. A plain xor would give ("a", "b") and
    // ("b", "a") the same hash, and 0 to each key whose namespace and name are equal.
    return a ^ (std::hash<std::string>{}(key.name) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// The map has no order to rely on, so the checks only look keys up in it and walk the listed
// vectors instead. That keeps the facts in listing order.
template <class V>
using KeyMap = std::unordered_map<ObjectKey, V, ObjectKeyHash>;

// A missing namespace or name becomes "", so an incomplete object still yields a key.
ObjectKey key_of(const json& object) {
  return {text_or(object, "", "metadata", "namespace"), text_or(object, "", "metadata", "name")};
}

// Null, a non-object and an empty object all give an empty map, and values that are not strings
// are left out. check_service_endpoints relies on this to treat a missing selector like an empty
// one.
std::map<std::string, std::string> text_entries(const json* object) {
  std::map<std::string, std::string> entries;
  if (object == nullptr || !object->is_object()) return entries;
  for (const auto& [key, value] : object->items()) {
    if (const auto* text = value.get_ptr<const json::string_t*>()) entries.emplace(key, *text);
  }
  return entries;
}

// The first condition of type Progressing decides; later ones are not looked at. Without such a
// condition, as on a Deployment that has no status yet, the answer is false.
bool deadline_exceeded(const json& deployment) {
  for (const json& condition : pj::arr_at(deployment, "status", "conditions")) {
    if (pj::opt_str_at(condition, "type") != "Progressing") continue;
    return pj::opt_str_at(condition, "status") == "False" &&
           pj::opt_str_at(condition, "reason") == "ProgressDeadlineExceeded";
  }
  return false;
}

// ReplicaSet positions by (namespace, Deployment owner name), so each
// Deployment finds its ReplicaSets without a scan; the same answer as asking
// owned_by_deployment of every ReplicaSet.
KeyMap<std::vector<std::size_t>> replica_sets_by_owner(const std::vector<json>& replica_sets) {
  KeyMap<std::vector<std::size_t>> owners;
  for (std::size_t i = 0; i < replica_sets.size(); ++i) {
    const auto ns = pj::opt_str_at(replica_sets[i], "metadata", "namespace");
    // owned_by_deployment never matches a ReplicaSet without a namespace, so leaving it out here
    // keeps the two answers equal.
    if (!ns) continue;
    for (const json& owner : pj::arr_at(replica_sets[i], "metadata", "ownerReferences")) {
      const auto owner_name = pj::opt_str_at(owner, "name");
      if (pj::opt_str_at(owner, "kind") != "Deployment" || !owner_name) continue;
      auto& positions = owners[ObjectKey{std::string(*ns), std::string(*owner_name)}];
      // Several owner entries may name the same Deployment. Since i only grows, a repeat for this
      // ReplicaSet can only sit at the end, so a look at back() is enough to keep the positions
      // unique.
      if (positions.empty() || positions.back() != i) positions.push_back(i);
    }
  }
  return owners;
}

std::uint32_t ready_endpoint_count(const json& slice) {
  std::uint32_t ready = 0;
  for (const json& endpoint : pj::arr_at(slice, "endpoints")) {
    // An absent ready condition compares unequal to false and so counts as ready, which is how the
    // Kubernetes API wants an unknown state read. Endpoints with true, absent and false give 2.
    if (pj::opt_bool_at(endpoint, "conditions", "ready") != false) ++ready;
  }
  return ready;
}

void add_use(std::vector<IngressRef>& uses, IngressRef use, bool unique) {
  if (unique && std::find(uses.begin(), uses.end(), use) != uses.end()) return;
  uses.push_back(std::move(use));
}

// The key takes the Ingress's own namespace, because a backend names its Service without one. An
// Ingress "web" with default backend "api" and two paths of host "a" to "api" gives "api" two
// references: {web, ""} and {web, "a"}.
KeyMap<std::vector<IngressRef>> ingress_uses(const std::vector<json>& ingresses) {
  KeyMap<std::vector<IngressRef>> uses;
  for (const json& ingress : ingresses) {
    const json* spec = member(ingress, "spec");
    if (spec == nullptr) continue;
    const std::string ns = text_or(ingress, "", "metadata", "namespace");
    const std::string name = text_or(ingress, "", "metadata", "name");
    // An Ingress has one default backend at most, so no duplicate search is needed here. It is
    // added before the rules, so a rule without host that leads to the same Service finds an equal
    // reference and adds nothing.
    if (auto service = opt_text(*spec, "defaultBackend", "service", "name"))
      add_use(uses[ObjectKey{ns, *service}], IngressRef{name, ""}, false);
    for (const json& rule : pj::arr_at(*spec, "rules")) {
      const std::string host = text_or(rule, "", "host");
      for (const json& path : pj::arr_at(rule, "http", "paths")) {
        if (auto service = opt_text(path, "backend", "service", "name"))
          add_use(uses[ObjectKey{ns, *service}], IngressRef{name, host}, true);
      }
    }
  }
  return uses;
}

// The result points into `classes` and holds only while that vector is left unchanged. When
// several classes pass the test, the first in list order wins; null means none did.
const json* first_class_where(const std::vector<json>& classes,
                              const std::function<bool(const json&)>& test) {
  for (const json& storage_class : classes) {
    if (test(storage_class)) return &storage_class;
  }
  return nullptr;
}

}  // namespace

bool owned_by_deployment(std::string_view namespace_name, std::string_view name,
                         const json& replica_set) {
  // Owner references carry no namespace, so the ReplicaSet's own has to be compared first;
  // otherwise Deployments of the same name in two namespaces would share ReplicaSets.
  if (pj::opt_str_at(replica_set, "metadata", "namespace") != namespace_name) return false;
  for (const json& owner : pj::arr_at(replica_set, "metadata", "ownerReferences")) {
    if (pj::opt_str_at(owner, "kind") == "Deployment" && pj::opt_str_at(owner, "name") == name)
      return true;
  }
  return false;
}

// Each Deployment yields one fact, even when no ReplicaSet names it as owner; its list is then
// empty.
std::vector<RolloutFact> check_rollouts(std::string_view context,
                                        const std::vector<json>& deployments,
                                        const std::vector<json>& replica_sets) {
  const auto owners = replica_sets_by_owner(replica_sets);
  std::vector<RolloutFact> facts;
  facts.reserve(deployments.size());
  for (const json& deployment : deployments) {
    RolloutFact fact;
    fact.context = std::string(context);
    ObjectKey key = key_of(deployment);
    if (auto found = owners.find(key); found != owners.end()) {
      for (std::size_t i : found->second)
        fact.replica_sets.push_back(replica_set_revision(replica_sets[i]));
    }
    // Revisions 3, 5, 4 become 5, 4, 3. The sort is stable, so ReplicaSets of equal revision keep
    // their listing order and the same input gives an equal fact.
    std::stable_sort(fact.replica_sets.begin(), fact.replica_sets.end(),
                     [](const ReplicaSetRevision& a, const ReplicaSetRevision& b) {
                       return a.revision > b.revision;
                     });
    // The key's strings are moved out only now, after the lookup in `owners` that needed them.
    fact.namespace_name = std::move(key.namespace_name);
    fact.name = std::move(key.name);
    // Kubernetes takes an absent replica count as 1. An explicit 0 stays 0, so a Deployment scaled
    // down on purpose can be told apart.
    fact.desired_replicas = opt_i32(deployment, "spec", "replicas").value_or(1);
    fact.paused = pj::bool_at(deployment, "spec", "paused");
    fact.deadline_exceeded = deadline_exceeded(deployment);
    facts.push_back(std::move(fact));
  }
  return facts;
}

std::vector<MissingBackendFact> check_ingress_backends(std::string_view context,
                                                       const std::vector<json>& services,
                                                       const std::vector<json>& ingresses) {
  // Used as a set: only the presence of a key is asked, never the value. Services of every type go
  // in, also those check_service_endpoints passes over.
  KeyMap<bool> present;
  for (const json& service : services) present[key_of(service)] = true;
  std::vector<MissingBackendFact> out;
  for (const json& ingress : ingresses) {
    const json* spec = member(ingress, "spec");
    if (spec == nullptr) continue;
    const std::string ns = text_or(ingress, "", "metadata", "namespace");
    const std::string name = text_or(ingress, "", "metadata", "name");
    const auto check = [&](const json& backend, std::string route) {
      auto service = opt_text(backend, "service", "name");
      // A backend that names no Service, such as one that points to a resource, cannot miss one
      // and is passed over.
      if (!service || present.contains(ObjectKey{ns, *service})) return;
      MissingBackendFact fact{std::string(context), ns, name, std::move(route), *service};
      // The whole record is compared, so one route listed twice with the same missing Service is
      // reported once, while two routes to that Service stay two facts.
      if (std::find(out.begin(), out.end(), fact) == out.end()) out.push_back(std::move(fact));
    };
    // The empty route marks the default backend.
    if (const json* backend = member(*spec, "defaultBackend")) check(*backend, "");
    for (const json& rule : pj::arr_at(*spec, "rules")) {
      const std::string host = text_or(rule, "", "host");
      for (const json& path : pj::arr_at(rule, "http", "paths"))
        if (const json* backend = member(path, "backend"))
          check(*backend, host + text_or(path, "/", "path"));
    }
  }
  return out;
}

std::vector<ServiceFact> check_service_endpoints(std::string_view context,
                                                 const std::vector<json>& services,
                                                 const std::vector<json>& endpoint_slices,
                                                 const std::vector<json>& ingresses) {
  // A Service's endpoints may be spread over several slices, so the ready counts are summed per
  // Service before the Services are walked.
  KeyMap<std::uint32_t> ready;
  for (const json& slice : endpoint_slices) {
    const auto service = pj::opt_str_at(slice, "metadata", "labels", "kubernetes.io/service-name");
    if (!service) continue;
    std::uint32_t& count =
        ready[ObjectKey{text_or(slice, "", "metadata", "namespace"), std::string(*service)}];
    const std::uint32_t more = ready_endpoint_count(slice);
    // The sum stops at UINT32_MAX instead of wrapping round to a small number. The test subtracts
    // first, as count + more could itself overflow: with count at UINT32_MAX - 2 and more at 5,
    // the result is UINT32_MAX.
    count = count > UINT32_MAX - more ? UINT32_MAX : count + more;
  }
  const auto uses = ingress_uses(ingresses);

  std::vector<ServiceFact> facts;
  for (const json& service : services) {
    const json* spec = member(service, "spec");
    // An ExternalName Service is only a DNS alias and has no endpoints to count.
    if (spec == nullptr || pj::opt_str_at(*spec, "type") == "ExternalName") continue;
    auto selector = text_entries(member(*spec, "selector"));
    // Kubernetes manages endpoints only for Services with a selector, so a count of zero would say
    // nothing about pods here.
    if (selector.empty()) continue;
    ServiceFact fact;
    fact.context = std::string(context);
    ObjectKey key = key_of(service);
    // A Service without any slice is not in the map and keeps the fact's initial count of 0.
    if (auto found = ready.find(key); found != ready.end()) fact.ready_endpoints = found->second;
    if (auto found = uses.find(key); found != uses.end()) fact.ingress_refs = found->second;
    fact.selector = std::move(selector);
    fact.namespace_name = std::move(key.namespace_name);
    fact.name = std::move(key.name);
    facts.push_back(std::move(fact));
  }
  return facts;
}

// Which optional is set tells the cases apart. A named class sets class_found, an absent name sets
// default_class_missing, and an empty name or an unread class list sets neither.
std::vector<ClaimFact> check_claims(std::string_view context, const std::vector<json>& claims,
                                    const std::vector<json>* storage_classes) {
  std::vector<ClaimFact> facts;
  facts.reserve(claims.size());
  for (const json& claim : claims) {
    ClaimFact fact;
    fact.context = std::string(context);
    fact.namespace_name = text_or(claim, "", "metadata", "namespace");
    fact.name = text_or(claim, "", "metadata", "name");
    fact.phase = text_or(claim, "", "status", "phase");
    fact.created = opt_time_text(claim, "metadata", "creationTimestamp");
    fact.storage_class = opt_text(claim, "spec", "storageClassName");
    const json* chosen = nullptr;
    // An explicit "" asks Kubernetes for a volume without a class, so it must not fall through to
    // the default class; neither branch takes it.
    if (storage_classes != nullptr && fact.storage_class && !fact.storage_class->empty()) {
      const std::string& wanted = *fact.storage_class;
      chosen = first_class_where(*storage_classes, [&](const json& c) {
        return pj::opt_str_at(c, "metadata", "name") == wanted;
      });
      fact.class_found = chosen != nullptr;
    } else if (storage_classes != nullptr && !fact.storage_class) {
      chosen = first_class_where(*storage_classes, [](const json& c) {
        return pj::opt_str_at(c, "metadata", "annotations",
                              "storageclass.kubernetes.io/is-default-class") == "true";
      });
      fact.default_class_missing = chosen == nullptr;
    }
    if (chosen != nullptr) {
      fact.provisioner = opt_text(*chosen, "provisioner");
      // Without a class, or with one that has no binding mode, this stays false, in line with the
      // Kubernetes default of binding at once.
      fact.wait_for_first_consumer =
          pj::opt_str_at(*chosen, "volumeBindingMode") == "WaitForFirstConsumer";
    }
    facts.push_back(std::move(fact));
  }
  return facts;
}

std::vector<ConfigChangeFact> collect_config_changes(std::string_view context,
                                                     std::string_view kind,
                                                     const std::vector<json>& metadata) {
  std::vector<ConfigChangeFact> facts;
  for (const json& meta : metadata) {
    const auto created = opt_instant(meta, "creationTimestamp");
    // Without a creation time there is nothing to measure a later write against.
    if (!created) continue;
    std::optional<platform::text::Instant> latest;
    for (const json& entry : pj::arr_at(meta, "managedFields")) {
      const auto at = opt_instant(entry, "time");
      // The entries are not taken to be in time order, so the newest is searched for; entries
      // without a readable time are passed over.
      if (at && (!latest || *at > *latest)) latest = at;
    }
    // Whole seconds only: a write in the creation's own second, or the next,
    // is the creation itself.
    if (!latest || latest->seconds - created->seconds <= 1) continue;
    facts.push_back(ConfigChangeFact{
        .context = std::string(context),
        .namespace_name = text_or(meta, "", "namespace"),
        .kind = std::string(kind),
        .name = text_or(meta, "", "name"),
        .changed_at = platform::text::rfc3339_z(*latest),
    });
  }
  return facts;
}

std::vector<std::string> last_text_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // With <= a text that does not end in a newline and an empty text both pass through the same
  // steps. The last piece sets start to size() + 1, which ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line =
        platform::text::trim_white_space_end(text.substr(start, end - start));
    if (!line.empty()) kept.push_back(line);
    start = end + 1;
  }
  // For "a\n\nb\n" the loop keeps "a" and "b"; n = 1 gives from = 1 and so "b". With n at or above
  // the number kept, from is 0, which also avoids unsigned wrap-around.
  const std::size_t from = kept.size() > n ? kept.size() - n : 0;
  // The kept views point into `text`; the strings built here are copies that outlive it.
  return {kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end()};
}

}  // namespace tarvelin::core
