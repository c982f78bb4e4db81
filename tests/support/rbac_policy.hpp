#pragma once

// RBAC objects for the fake API server, as a cluster's admin writes them,
// and the grant a team's member often has: the cluster's nodes and
// namespaces, and the pods of some namespaces only.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_kube.hpp"

namespace tarvelin::test {

inline nlohmann::json rbac_rule(std::vector<std::string> resources) {
  return {{"apiGroups", {""}},
          {"resources", std::move(resources)},
          {"verbs", {"get", "list", "watch"}}};
}

// A ClusterRole when `ns` is empty, else a Role there.
inline nlohmann::json rbac_role(const std::string& ns, const std::string& name,
                                nlohmann::json rules) {
  nlohmann::json role = {{"apiVersion", "rbac.authorization.k8s.io/v1"},
                         {"kind", ns.empty() ? "ClusterRole" : "Role"},
                         {"metadata", {{"name", name}}},
                         {"rules", std::move(rules)}};
  if (!ns.empty()) role["metadata"]["namespace"] = ns;
  return role;
}

// A ClusterRoleBinding when `ns` is empty, else a RoleBinding there, of one user.
inline nlohmann::json rbac_binding(const std::string& ns, const std::string& name,
                                   const std::string& role_kind, const std::string& role,
                                   const std::string& user) {
  nlohmann::json binding = {
      {"apiVersion", "rbac.authorization.k8s.io/v1"},
      {"kind", ns.empty() ? "ClusterRoleBinding" : "RoleBinding"},
      {"metadata", {{"name", name}}},
      {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", role_kind}, {"name", role}}},
      {"subjects",
       {{{"kind", "User"}, {"apiGroup", "rbac.authorization.k8s.io"}, {"name", user}}}}};
  if (!ns.empty()) binding["metadata"]["namespace"] = ns;
  return binding;
}

// A fake that also takes a client certificate of `user`, who is then only
// an authenticated user: what RBAC grants is all it may do.
inline FakeKubeOptions with_certificate_user(std::string user) {
  FakeKubeOptions options;
  options.client_cert_cn = std::move(user);
  options.authorize_every_request = true;
  return options;
}

// `user` may read the nodes and namespaces everywhere and the pods of
// `readable` only: a list of every namespace's pods is refused, as the API
// server refuses it.
inline void grant_pods_in_namespaces(FakeKube& fake, const std::string& user,
                                     const std::vector<std::string>& readable) {
  fake.add_object(rbac_role("", "cluster-viewer", {rbac_rule({"nodes", "namespaces"})}));
  fake.add_object(
      rbac_binding("", user + "-cluster-viewer", "ClusterRole", "cluster-viewer", user));
  fake.add_object(rbac_role("", "pod-reader", {rbac_rule({"pods", "pods/log"})}));
  for (const std::string& ns : readable)
    fake.add_object(rbac_binding(ns, user + "-pods", "ClusterRole", "pod-reader", user));
}

}  // namespace tarvelin::test
