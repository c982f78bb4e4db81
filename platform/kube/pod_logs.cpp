#include "platform/kube/pod_logs.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace tarvelin::platform::kube {

QueryParams pod_log_query(const PodLogParams& params) {
  QueryParams query;
  if (!params.container.empty()) query.emplace_back("container", params.container);
  if (params.follow) query.emplace_back("follow", "true");
  if (params.previous) query.emplace_back("previous", "true");
  if (params.timestamps) query.emplace_back("timestamps", "true");
  if (!params.since_time.empty()) query.emplace_back("sinceTime", params.since_time);
  if (params.since_seconds)
    query.emplace_back("sinceSeconds", std::to_string(*params.since_seconds));
  if (params.tail_lines) query.emplace_back("tailLines", std::to_string(*params.tail_lines));
  if (params.limit_bytes) query.emplace_back("limitBytes", std::to_string(*params.limit_bytes));
  return query;
}

StreamTask<ByteStream> open_pod_log(Client client, std::string ns, std::string pod,
                                    PodLogParams params) {
  auto path = object_path(kinds::pod(), ns, pod, "log");
  if (!path) co_return kube_fail(std::move(path.error()));
  // Locals, not temporaries in the co_await: g++ 12 destroys those twice.
  QueryParams query = pod_log_query(params);
  std::string accept = "*/*";
  auto op = open_stream(std::move(client), std::move(*path), std::move(query), std::move(accept));
  co_return co_await std::move(op);
}

}  // namespace tarvelin::platform::kube
