#pragma once

// The libcurl side of a client: one multi handle driven by an I/O thread of
// its own. Callers hand in requests from any thread; completions run on the
// I/O thread and must only hand the answer on (post it elsewhere).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/exec_credential.hpp"

namespace tarvelin::platform::kube::detail {

// Receives a streaming transfer's body on the I/O thread as it arrives; such
// a transfer has no body limit and, once its head is in, no stall time-out,
// and does not count against max_in_flight. A non-2xx answer is not streamed: its body arrives
// whole in the completion.
struct StreamSink {
  virtual ~StreamSink() = default;
  // Once, when a 2xx head is complete.
  virtual void opened(int status, std::string content_type) = 0;
  // False leaves the bytes unconsumed and pauses the transfer until
  // resume_transfer(); libcurl hands the same bytes over again then.
  virtual bool data(std::string_view bytes) = 0;
};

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
  // A streaming transfer: the body goes to `sink`.
  void submit_stream(std::uint64_t id, HttpRequest request, std::shared_ptr<StreamSink> sink,
                     Completion completion);
  // A request whose 2xx body goes to `sink` as it arrives, under every limit
  // of a request held whole: it counts against max_in_flight, a stalled or
  // dripping server ends it, and so does a body past max_body_bytes.
  void submit_request_stream(std::uint64_t id, HttpRequest request,
                             std::shared_ptr<StreamSink> sink, Completion completion);
  std::weak_ptr<TransportState> state() const { return state_; }

  const std::string& display_server() const { return display_server_; }
  // Fixed after construction; holds secrets.
  const ConnectionConfig& config() const;
  // The credential a request would carry now (static, token file or exec
  // plugin, refreshed when due); the callback runs on the I/O thread.
  void with_credential(std::move_only_function<void(Result<Credential>)> callback);

 private:
  std::shared_ptr<TransportState> state_;
  std::string display_server_;
  std::thread thread_;
};

// Safe from any thread, also after the transport is gone.
void cancel_transfer(const std::weak_ptr<TransportState>& state, std::uint64_t id);
// Cancels only while no answer has begun to arrive: a throttled request
// waiting to retry ends with its throttled answer, an arriving one runs on.
void cancel_unanswered_transfer(const std::weak_ptr<TransportState>& state, std::uint64_t id);
// Continues a streaming transfer its sink paused.
void resume_transfer(const std::weak_ptr<TransportState>& state, std::uint64_t id);

class ClientCore {
 public:
  ClientCore(ConnectionConfig config, ClientOptions options);

  Transport transport;
  std::string server;
  std::string default_namespace;
  std::string context_name;
};

}  // namespace tarvelin::platform::kube::detail
