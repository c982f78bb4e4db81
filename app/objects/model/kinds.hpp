#pragma once

// The object types the list offers: the twelve built-in ones, the catalogue
// reduced from the types the chosen contexts serve, and their order.

#include <string_view>
#include <vector>

#include "core/cluster/resources.hpp"

namespace tarvelin::app {

using core::ApiResourceInfoWithContexts;

// Pod, Deployment, Service, ConfigMap, Secret, Ingress, Namespace,
// PersistentVolumeClaim, PersistentVolume, CronJob, StatefulSet, Node; each
// with an empty context list (served everywhere).
std::vector<ApiResourceInfoWithContexts> default_object_types();
bool is_default_kind_name(std::string_view kind);

// By kind text, byte-wise; use with a stable sort.
bool kind_order(const ApiResourceInfoWithContexts& a, const ApiResourceInfoWithContexts& b);

// Drops subresources, Binding, Eviction, TokenRequest and the *Review kinds.
// For each group and kind every context keeps its most preferred version;
// contexts that prefer the same version share one entry, so a kind served by
// several contexts is read in all of them. Ordered by kind, group, then the
// more preferred version first.
std::vector<ApiResourceInfoWithContexts> kind_catalogue(
    std::vector<ApiResourceInfoWithContexts> resources);

}  // namespace tarvelin::app
