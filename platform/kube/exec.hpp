#pragma once

// A command in a container over the exec subresource: WebSocket with the
// channel protocol, "v5.channel.k8s.io" preferred over "v4.channel.k8s.io".
// One writer queue carries stdin, resizes and the close of stdin; one reader
// splits stdout and stderr and keeps the final status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kube/error.hpp"
#include "platform/kube/stream.hpp"

namespace tarvelin::platform::kube {

namespace detail {
struct ExecShared;
}

struct ExecOptions {
  std::string container;  // empty: the server's choice
  std::vector<std::string> command;
  bool stdin = false;
  bool stdout = true;
  bool stderr = true;
  bool tty = false;
};

enum class ExecChannel { Stdout = 1, Stderr = 2 };

struct ExecOutput {
  ExecChannel channel = ExecChannel::Stdout;
  std::string bytes;  // never empty
};

// The Status the server sent when the command ended.
struct ExecStatus {
  bool success = false;
  std::optional<int> exit_code;  // 0 on success; from the NonZeroExitCode causes
  ApiStatus status;
};

class ExecSession {
 public:
  ExecSession() = default;
  ExecSession(ExecSession&&) noexcept = default;
  ExecSession& operator=(ExecSession&&) noexcept;
  ~ExecSession();  // closes the connection

  // The next output; nullopt once the command's output has ended.
  StreamTask<std::optional<ExecOutput>> read();
  // Non-blocking, in order; false when the session has ended.
  bool write_stdin(std::string bytes);
  bool resize(std::uint16_t width, std::uint16_t height);
  // Only "v5.channel.k8s.io" can close stdin alone; false on v4.
  bool close_stdin();
  void close();

  // Set once read() has reported the end, when the server sent one.
  std::optional<ExecStatus> status() const;
  const std::string& protocol() const;

 private:
  friend StreamTask<ExecSession> open_exec(Client client, std::string ns, std::string pod,
                                           ExecOptions options);
  explicit ExecSession(std::shared_ptr<detail::ExecShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::ExecShared> shared_;
};

StreamTask<ExecSession> open_exec(Client client, std::string ns, std::string pod,
                                  ExecOptions options);

// Reads a Status of the status channel.
ExecStatus parse_exec_status(std::string_view json_text);

}  // namespace tarvelin::platform::kube
