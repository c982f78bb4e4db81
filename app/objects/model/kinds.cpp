/*
 * Offers object types in two ways: a fixed list of built-in kinds, and a list reduced from the
 * resources that contexts report. The reduction first picks the best version per context for each
 * group and kind, then merges contexts whose choice carries the same version text, and sorts the
 * result last. Both ways yield the same record type, in which an empty context list means the type
 * is served everywhere. Version preference comes from parse_version.
 */
#include "app/objects/model/kinds.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "app/objects/model/model.hpp"
#include "core/cluster/kind_coords.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

constexpr std::array<std::string_view, 12> default_kinds = {"Pod",
                                                            "Deployment",
                                                            "Service",
                                                            "ConfigMap",
                                                            "Secret",
                                                            "Ingress",
                                                            "Namespace",
                                                            "PersistentVolumeClaim",
                                                            "PersistentVolume",
                                                            "CronJob",
                                                            "StatefulSet",
                                                            "Node"};

// Matching is case-sensitive. The suffix test catches TokenReview and SubjectAccessReview, but
// also a custom kind whose name ends the same way.
bool excluded_kind(std::string_view kind) {
  return kind == "Binding" || kind == "Eviction" || kind == "TokenRequest" ||
         kind.ends_with("Review");
}

}  // namespace

std::vector<ApiResourceInfoWithContexts> default_object_types() {
  std::vector<ApiResourceInfoWithContexts> out;
  out.reserve(default_kinds.size());
  for (std::string_view kind : default_kinds) {
    ApiResourceInfoWithContexts entry;
    const auto coordinates = core::api_group_version_for_kind(kind);
    // A kind the lookup has no answer for falls back to the core group, written as an empty
    // string, and to v1, so each name still yields a record.
    entry.group = coordinates ? std::string(coordinates->group) : std::string();
    entry.version = coordinates ? std::string(coordinates->version) : std::string("v1");
    entry.kind = std::string(kind);
    entry.plural = core::resource_plural_for_kind(kind);
    // These three are cluster-scoped; a cluster-scoped name added to default_kinds has to be
    // listed here too.
    entry.namespaced = kind != "Node" && kind != "PersistentVolume" && kind != "Namespace";
    out.push_back(std::move(entry));
  }
  return out;
}

// Compares the kind text alone, so a resource of another group with the same kind name also counts
// as a default.
bool is_default_kind_name(std::string_view kind) {
  return std::find(default_kinds.begin(), default_kinds.end(), kind) != default_kinds.end();
}

bool kind_order(const ApiResourceInfoWithContexts& a, const ApiResourceInfoWithContexts& b) {
  return a.kind < b.kind;
}

std::vector<ApiResourceInfoWithContexts> kind_catalogue(
    std::vector<ApiResourceInfoWithContexts> resources) {
  // The preferred record of each (group, kind) per context; a record without
  // contexts stands for every context and competes under the empty name.
  struct Choice {
    // An index into resources, so that vector must keep its order until the chosen records are
    // copied out below.
    std::size_t record = 0;
    VersionRank rank;
  };
  using GroupKind = std::pair<std::string, std::string>;
  std::map<GroupKind, std::vector<std::pair<std::string, Choice>>> chosen;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const auto& r = resources[i];
    if (r.plural.find('/') != std::string::npos || excluded_kind(r.kind)) continue;
    const VersionRank rank = parse_version(r.version);
    auto& per_context = chosen[{r.group, r.kind}];
    const std::vector<std::string> names =
        r.contexts.empty() ? std::vector<std::string>{""} : r.contexts;
    for (const auto& context : names) {
      auto it = std::find_if(per_context.begin(), per_context.end(),
                             [&](const auto& entry) { return entry.first == context; });
      if (it == per_context.end()) {
        per_context.emplace_back(context, Choice{i, rank});
      } else if (it->second.rank < rank) {
        // Reached only for a strictly higher rank, so on a tie the record that came first stays.
        it->second = Choice{i, rank};
      }
    }
  }

  std::vector<std::pair<VersionRank, ApiResourceInfoWithContexts>> kept;
  for (auto& [group_kind, per_context] : chosen) {
    // Contexts whose preferred version is the same share one entry, in
    // first-seen order; the entry keeps the first such record's fields.
    std::vector<std::pair<VersionRank, ApiResourceInfoWithContexts>> entries;
    for (const auto& [context, choice] : per_context) {
      const auto& record = resources[choice.record];
      // Merges on version text, not on rank. With contexts a and b on v1 and c on v1beta1, the
      // result is a v1 entry listing a and b and a v1beta1 entry listing c.
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.second.version == record.version;
      });
      if (it == entries.end()) {
        ApiResourceInfoWithContexts entry = record;
        // The record may name contexts in which another version won, so the list is rebuilt from
        // the choices.
        entry.contexts.clear();
        entries.emplace_back(choice.rank, std::move(entry));
        // Growing the vector may have moved its storage, so the iterator is taken afresh.
        it = std::prev(entries.end());
      }
      if (!context.empty() && std::find(it->second.contexts.begin(), it->second.contexts.end(),
                                        context) == it->second.contexts.end()) {
        it->second.contexts.push_back(context);
      }
    }
    for (auto& entry : entries) kept.push_back(std::move(entry));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second.kind != b.second.kind) return a.second.kind < b.second.kind;
    if (a.second.group != b.second.group) return a.second.group < b.second.group;
    return b.first < a.first;
  });
  std::vector<ApiResourceInfoWithContexts> out;
  out.reserve(kept.size());
  for (auto& entry : kept) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace tarvelin::app
