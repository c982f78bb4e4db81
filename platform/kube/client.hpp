#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/kube/connection.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {

namespace detail {
class ClientCore;
}

struct ClientOptions {
  // Requests beyond this wait in a queue, so wide fan-outs do not trip the
  // API server's 429 throttling.
  std::size_t max_in_flight = 32;
  // Counted for each request from its own start, also while it waits to
  // share another request's connection.
  std::chrono::milliseconds connect_timeout{10000};
  // From a request's start until the head of its answer; a stream has no
  // other limit before its head arrives.
  std::chrono::milliseconds head_timeout{30000};
  // A request (not a stream) fails when it averages fewer than
  // min_bytes_per_second over stall_timeout: a stalled or dripping server
  // ends it, a large answer that keeps arriving never does.
  std::chrono::seconds stall_timeout{30};
  std::size_t min_bytes_per_second = 1024;
  // A GET answered 429, or 503, with a Retry-After in seconds goes out again
  // after that wait, this many times at most; a longer wait is not retried.
  int max_throttle_retries = 3;
  std::chrono::seconds max_retry_wait{10};
  std::size_t max_body_bytes = std::size_t{512} * 1024 * 1024;
  std::chrono::seconds token_file_refresh{60};
  std::chrono::milliseconds exec_timeout{60000};
  std::chrono::milliseconds exec_interactive_timeout{300000};
  std::optional<bool> stdin_is_terminal;  // unset: isatty(0)
  std::string user_agent = "tarvelin/0.1";
};

// A handle on one API server connection configuration. Copies are cheap and
// share connections, the request queue and credentials; the connections
// close when the last copy goes.
class Client {
 public:
  const std::string& server() const;
  const std::string& default_namespace() const;
  const std::string& context_name() const;

  const std::shared_ptr<detail::ClientCore>& core() const { return core_; }

 private:
  explicit Client(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  friend Result<Client> make_client(ConnectionConfig config, ClientOptions options);
  std::shared_ptr<detail::ClientCore> core_;
};

Result<Client> make_client(ConnectionConfig config, ClientOptions options = {});

// The kubeconfig's current context, else the pod's service account.
Result<Client> client_from_environment(const KubeEnvironment& env, ClientOptions options = {});

}  // namespace tarvelin::platform::kube
