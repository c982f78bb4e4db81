#include "core/workloads/pod_logs.hpp"

#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace kube = platform::kube;
using boost::asio::awaitable;

namespace {

constexpr const char* log_target = "tarvelin_core::pod_logs";

}  // namespace

awaitable<void> pump_log_stream(kube::LineReader reader, std::string pod,
                                platform::async::StopReceiver stop,
                                platform::async::StopSender stop_keep,
                                platform::async::Sender<std::string> lines) {
  for (;;) {
    auto next = platform::async::until_stopped(reader.read_line(), stop);
    std::optional<kube::KubeResult<std::string>> line = co_await std::move(next);
    if (!line) break;
    if (!*line) {
      platform::log::log_error(log_target, "Error reading log stream of {}: {}", pod,
                               line->error().text);
      break;
    }
    if ((*line)->empty()) break;
    if (!lines.send(platform::text::utf8_lossy(**line))) break;
  }
  platform::log::log_info(log_target, "Log stream of {} ended", pod);
  reader.stream().cancel();
  stop_keep = platform::async::StopSender();
  lines = platform::async::Sender<std::string>();
}

}  // namespace tarvelin::core
