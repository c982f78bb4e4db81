/*
 * Opens a pod's log and passes it on line by line over a channel. stream_pod_log does the part
 * that can fail towards the caller: client, cursor check, opening the stream. It then moves the
 * stream, the stop signal and the senders into a detached pump_log_stream, which owns them until
 * it ends.
 */
#include "core/workloads/pod_logs.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/pod_logs.hpp"
#include "platform/kube/stream.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"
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
    // An empty outer optional means the stop signal won over the read; a read error is inside it
    // and is checked next.
    if (!line) break;
    if (!*line) {
      platform::log::log_error(log_target, "Error reading log stream of {}: {}", pod,
                               line->error().text);
      break;
    }
    // Lines keep their line feed, so a blank log line arrives as "\n" and an empty string can only
    // mean the end.
    if ((*line)->empty()) break;
    if (!lines.send(platform::text::utf8_lossy(**line))) break;
  }
  platform::log::log_info(log_target, "Log stream of {} ended", pod);
  reader.stream().cancel();
  // Assigning empty senders gives both up here, after the stream is cancelled, instead of when the
  // coroutine frame is destroyed.
  stop_keep = platform::async::StopSender();
  lines = platform::async::Sender<std::string>();
}

awaitable<Result<void>> stream_pod_log(PodLogRequest request, platform::async::StopReceiver stop,
                                       platform::async::StopSender stop_keep,
                                       platform::async::Sender<std::string> lines) {
  auto lookup = client_for_context(request.context);
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  kube::PodLogParams params;
  params.container = std::move(request.container);
  params.follow = request.follow;
  params.previous = request.previous;
  params.timestamps = request.timestamps;
  // A cursor takes precedence: with both set, the tail is ignored. Parsing serves as a check, and
  // the original text is what is sent.
  if (request.cursor) {
    auto at = platform::text::parse_rfc3339(*request.cursor);
    if (!at) co_return fail("Invalid log cursor " + *request.cursor + ": " + at.error());
    params.since_time = *request.cursor;
  } else if (request.tail) {
    params.tail_lines = *request.tail;
  }
  auto open = kube::open_pod_log(std::move(*client), request.namespace_name, request.pod, params);
  kube::KubeResult<kube::ByteStream> stream = co_await std::move(open);
  if (!stream) co_return fail(kube::error_sentence(stream.error()));
  auto executor = co_await boost::asio::this_coro::executor;
  // Success means that the stream was opened. Read errors after this point are logged by the pump
  // and do not reach the caller.
  platform::async::spawn(
      executor, pump_log_stream(kube::LineReader(std::move(*stream)), request.pod, std::move(stop),
                                std::move(stop_keep), std::move(lines)))
      .detach();
  co_return Result<void>{};
}

}  // namespace tarvelin::core
