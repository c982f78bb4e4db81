#pragma once

// An interactive shell in a container over the exec subresource, handed to
// the terminal tab as plain channel ends: output chunks in, keystrokes and
// sizes out, and the end status once the shell has finished.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/waker.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view terminal_log_target = "tarvelin_core::terminal";
inline constexpr std::size_t exec_chunk_limit = 8192;
// The shell script: bash when the image has it, else sh, with a terminal
// type every colour program knows.
inline constexpr std::string_view exec_shell_script =
    "TERM=xterm-256color; export TERM; if command -v bash >/dev/null 2>&1; then exec bash; else "
    "exec sh; fi";
// Sent when the opening ends without a reply of its own (cancelled, thrown).
inline constexpr std::string_view exec_no_answer_text =
    "The terminal session ended before it connected";

struct TermSize {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;

  friend bool operator==(const TermSize&, const TermSize&) = default;
};

// Keystrokes and sizes share one queue, so a size sent before some keys
// reaches the shell before it reads them.
using ExecInput = std::variant<std::string, TermSize>;

struct ExecSession {
  std::vector<std::string> containers;            // the pod's, in spec order
  std::string container;                          // where the shell runs
  platform::async::Receiver<std::string> output;  // disconnects when the output has ended
  platform::async::Sender<ExecInput> input;       // the opening size is already queued
  // At most one value: the failure text of a failed command, else none.
  platform::async::Receiver<std::optional<std::string>> end;
};

using ExecReply = Result<ExecSession>;

// Sends exactly one reply, asks for a repaint and ends; the session's tasks
// run on the caller's executor. The whole opening (pod read and upgrade) is
// bounded by `connect_limit`.
boost::asio::awaitable<void> open_exec_session(std::string context, std::string namespace_name,
                                               std::string pod,
                                               std::optional<std::string> container, TermSize size,
                                               std::shared_ptr<platform::async::Waker> ui,
                                               platform::async::Sender<ExecReply> reply,
                                               std::chrono::seconds connect_limit);

// The end text of a final Status: message, else reason, else empty, for a
// Failure; none otherwise.
std::optional<std::string> exec_end_text(std::string_view status, std::string_view message,
                                         std::string_view reason);

}  // namespace tarvelin::core
