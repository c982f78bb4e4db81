#pragma once

// A pod's log read through its context's client, and the pump that turns
// the log stream into lines.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {
class LineReader;
}

namespace tarvelin::core {

// Sends each line of the stream (with its line feed; invalid UTF-8 made
// lossy) until the stream ends or fails, the stop signal changes or the line
// receiver is gone. `stop_keep` only keeps the signal open while it runs.
boost::asio::awaitable<void> pump_log_stream(platform::kube::LineReader reader, std::string pod,
                                             platform::async::StopReceiver stop,
                                             platform::async::StopSender stop_keep,
                                             platform::async::Sender<std::string> lines);

struct PodLogRequest {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::string container;
  std::optional<std::string> cursor;  // RFC 3339: the lines from then on
  std::optional<std::int64_t> tail;   // without a cursor: the last lines only
  bool previous = false;
  bool follow = true;
  bool timestamps = true;
};

// Opens the log stream and starts its pump on the caller's executor, which
// sends the lines as pump_log_stream does; the error is the client's text, a
// cursor that does not parse (checked before any request) or the stream's
// failure as a sentence.
boost::asio::awaitable<Result<void>> stream_pod_log(PodLogRequest request,
                                                    platform::async::StopReceiver stop,
                                                    platform::async::StopSender stop_keep,
                                                    platform::async::Sender<std::string> lines);

}  // namespace tarvelin::core
