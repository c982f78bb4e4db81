// The write tools: delete, scale and restart, through the same actions the
// object list uses.

#include "core/mcp/bodies.hpp"
#include "core/workloads/workloads.hpp"

namespace tarvelin::core::mcp {

// The kind is resolved first because the delete call needs the group, version and plural that
// resolution yields. Parameters are taken by value so that the coroutine frame owns them across
// each co_await.
Answer run_delete_object(std::string context, DeleteObject request) {
  auto resolve = resolve_kind(context, request.kind, request.api_group);
  auto type = co_await std::move(resolve);
  if (!type) co_return fail(std::move(type.error()));
  // Stays absent for a cluster-scoped kind, so a namespace passed along with one is ignored, not
  // refused.
  std::optional<std::string> ns;
  if (type->namespaced) {
    if (!request.namespace_name) co_return fail(type->kind + " is namespaced: pass `namespace`.");
    ns = request.namespace_name;
  }
  auto op = delete_cluster_object(context, type->kind, type->group, type->version, type->plural,
                                  request.name, ns);
  auto done = co_await std::move(op);
  if (!done) co_return fail(std::move(done.error().text));
  // Namespace "web" and name "api-0" read "web/api-0"; a cluster-scoped object is its name alone.
  const std::string object = ns ? *ns + "/" + request.name : request.name;
  co_return "Deleted " + type->kind + " " + object + " in context " + context + ".";
}

Answer run_scale_deployment(std::string context, ScaleDeployment request) {
  // The request carries replicas in 64 bits and this narrows them to 32, so the count must already
  // fit; the answer below prints the 64-bit figure.
  auto op = set_deployment_replicas(context, request.namespace_name, request.name,
                                    static_cast<std::int32_t>(request.replicas));
  auto done = co_await std::move(op);
  if (!done) co_return fail(std::move(done.error().text));
  co_return "Deployment " + request.namespace_name + "/" + request.name + " scaled to " +
      std::to_string(request.replicas) + " replicas in context " + context + ".";
}

Answer run_restart_workload(std::string context, RestartWorkload request) {
  auto op = request_rollout_restart(context, request.kind, request.namespace_name, request.name);
  auto done = co_await std::move(op);
  if (!done) co_return fail(std::move(done.error().text));
  // Worded as still in progress: the awaited call only requests the restart, and the pods are
  // replaced afterwards.
  co_return request.kind + " " + request.namespace_name + "/" + request.name +
      " is restarting in context " + context +
      ": its controller replaces the pods following its rollout strategy.";
}

}  // namespace tarvelin::core::mcp
