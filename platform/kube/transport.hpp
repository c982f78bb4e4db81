#pragma once

// The libcurl side of a client: one multi handle driven by an I/O thread of
// its own. Callers hand in requests from any thread; completions run on the
// I/O thread and must only hand the answer on (post it elsewhere).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"

namespace tarvelin::platform::kube::detail {

struct HttpRequest {
  std::string method = "GET";
  std::string target;  // path and query, already encoded
  std::string accept = "application/json";
  std::string content_type;  // set when there is a body
  std::string body;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string content_type;
};

using Completion = std::move_only_function<void(KubeResult<HttpAnswer>)>;

struct TransportState;

class Transport {
 public:
  Transport(ConnectionConfig config, ClientOptions options);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  // Reserve an id first so a cancellation hook can exist before the request does.
  std::uint64_t next_id();
  void submit(std::uint64_t id, HttpRequest request, Completion completion);
  std::weak_ptr<TransportState> state() const { return state_; }

  const std::string& display_server() const { return display_server_; }

 private:
  std::shared_ptr<TransportState> state_;
  std::string display_server_;
  std::thread thread_;
};

// Safe from any thread, also after the transport is gone.
void cancel_transfer(const std::weak_ptr<TransportState>& state, std::uint64_t id);

class ClientCore {
 public:
  ClientCore(ConnectionConfig config, ClientOptions options);

  Transport transport;
  std::string server;
  std::string default_namespace;
  std::string context_name;
};

}  // namespace tarvelin::platform::kube::detail
