#pragma once

// Container logs for the fake API server: GET .../pods/{pod}/log answered
// from a table the test fills, with container, previous, tailLines and
// limitBytes applied as the kubelet applies them. Follow is not served.

#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_cluster.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvelin::test {

// Which run of a container a log request reads, by the kubelet's rules from
// the pod's container status: `previous` names the last terminated run.
// Set `refusal` is the kubelet's text for a container that has no log to give.
struct LogRun {
  bool previous = false;
  std::optional<std::string> refusal;
};
LogRun container_log_run(const nlohmann::json& pod, const std::string& container, bool previous);

// The log of one container instance; `previous` is the terminated one.
void set_pod_log(const FakeKube& fake, const std::string& ns, const std::string& pod,
                 const std::string& container, bool previous, std::string text);

// The answer of the fake at `server_address` to a pods/{name}/log route.
ApiReply pod_log_reply(const FakeCluster& cluster, const std::string& server_address,
                       const ApiRoute& route, const RecordedRequest& request);

}  // namespace tarvelin::test
