// The metrics.k8s.io group as the API server's aggregator serves it. The
// group is not the API server's own: metrics-server answers it behind an
// APIService, so its failures look different from a built-in kind's.
#include <nlohmann/json.hpp>

#include "tests/support/fake_kube_cluster.hpp"

namespace tarvelin::test {

namespace {

using Json = nlohmann::json;
constexpr std::string_view metrics_group = "metrics.k8s.io";

bool under_metrics_group(const std::string& path) {
  const std::string prefix = "/apis/" + std::string(metrics_group);
  return path == prefix || path.starts_with(prefix + "/");
}

}  // namespace

namespace cluster_detail {

// metrics-server names the resource "podmetrics"/"nodemetrics" and a pod as
// "namespace/name", unlike the "pods ... not found" of the core group.
ApiReply metrics_not_found(const ApiRoute& route) {
  const bool pods = route.type->kind == "PodMetrics";
  const std::string resource = pods ? "podmetrics" : "nodemetrics";
  const std::string name = pods ? route.ns + "/" + route.name : route.name;
  return status_reply(404, "NotFound",
                      resource + "." + std::string(metrics_group) + " \"" + name + "\" not found",
                      Json{{"name", name}, {"group", metrics_group}, {"kind", resource}});
}

}  // namespace cluster_detail

std::optional<ApiReply> FakeCluster::metrics_api_reply(const RecordedRequest& request) const {
  if (metrics_api_ == MetricsApi::Served) return std::nullopt;
  const std::string& path = request.path;
  if (metrics_api_ == MetricsApi::Absent) {
    if (path == "/apis" || path == "/apis/") {
      Json list = registry_.group_list();
      auto& groups = list["groups"];
      for (auto it = groups.begin(); it != groups.end();) {
        it = it->value("name", "") == metrics_group ? groups.erase(it) : it + 1;
      }
      return cluster_detail::json_reply(list);
    }
    // Nothing is registered for the path: the mux's own plain answer.
    if (under_metrics_group(path))
      return ApiReply{404, "text/plain; charset=utf-8", "404 page not found\n", {}};
    return std::nullopt;
  }
  // Unavailable: the group is still listed, but every request under its
  // version is proxied to a service that does not answer.
  const std::string version_prefix = "/apis/" + std::string(metrics_group) + "/";
  if (path.starts_with(version_prefix))
    return ApiReply{503, "text/plain; charset=utf-8", "service unavailable\n", {}};
  return std::nullopt;
}

}  // namespace tarvelin::test
