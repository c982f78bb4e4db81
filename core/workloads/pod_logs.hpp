#pragma once

// The pump that turns a pod log stream into lines.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/stop_signal.hpp"
#include "platform/kube/stream.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// Sends each line of the stream (with its line feed; invalid UTF-8 made
// lossy) until the stream ends or fails, the stop signal changes or the line
// receiver is gone. `stop_keep` only keeps the signal open while it runs.
boost::asio::awaitable<void> pump_log_stream(platform::kube::LineReader reader, std::string pod,
                                             platform::async::StopReceiver stop,
                                             platform::async::StopSender stop_keep,
                                             platform::async::Sender<std::string> lines);

}  // namespace tarvelin::core
