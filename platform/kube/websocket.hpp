#pragma once

// One WebSocket to the API server carrying the Kubernetes channel protocol
// (exec, port-forward). Same server, CA, client certificate, token and exec
// plugin as the client's REST requests; HTTP/1.1 only. Connect, TLS and the
// upgrade share one deadline; keep-alive pings run while it is open.
// Internal to platform/kube.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"

namespace tarvelin::platform::kube::detail {

struct ChannelHandlers {
  // Whole binary messages, first byte the channel; on the socket's strand.
  std::function<void(std::string)> message;
  // Once: nullopt after a clean close, else the failure.
  std::function<void(std::optional<KubeError>)> end;
};

class ChannelSocket {
 public:
  virtual ~ChannelSocket() = default;
  virtual const std::string& protocol() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
  // Starts reading into `handlers`; call once.
  virtual void start(ChannelHandlers handlers) = 0;
  // Queued in order with close(); `written` (may be empty) runs once the
  // bytes are on the wire, or with false when they never will be.
  virtual void send(std::string message, std::function<void(bool)> written = {}) = 0;
  virtual void close() = 0;
};

// `target` is the request path and query, already encoded; `protocols` in
// order of preference. A refused upgrade is an Api error with the HTTP
// status and the Status body's text.
boost::asio::awaitable<KubeResult<std::shared_ptr<ChannelSocket>>> open_channel_socket(
    Client client, std::string target, std::vector<std::string> protocols,
    boost::asio::any_io_executor executor);

}  // namespace tarvelin::platform::kube::detail
