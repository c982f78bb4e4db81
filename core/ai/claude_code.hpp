#pragma once

// The Claude Code program as a provider: the prompt goes in on standard
// input, the answer comes back as stream-json lines, with no tools allowed
// and never through a shell. The sign-in check asks its "auth status".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/stream.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::ai {

// TARVELIN_CLAUDE_PATH when set and not empty, else "claude" on PATH, else
// ~/.claude/local/claude; nothing when none of them is an executable file.
std::optional<std::string> find_claude_program();

// The arguments after the program's path for one answer.
std::vector<std::string> claude_arguments(std::string_view system_prompt, std::string_view model);

// One stream-json line of the program's output.
struct ClaudeStep {
  std::string text;            // text to append
  bool partial = false;        // the text came from a streamed delta
  bool whole_message = false;  // the text is an assistant message repeated whole
  bool done = false;
  std::optional<std::string> error;
};
ClaudeStep claude_stream_line(std::string_view line);

// Runs the program on the request's system prompt and the messages, joined
// into one prompt; blocks like stream_ai_answer.
Result<void> stream_claude_answer(const AiStreamRequest& request, const TextSink& sink,
                                  const CancelCheck& cancelled);

struct ClaudeStatus {
  enum class Kind { Missing, LoggedOut, LoggedIn, Failed };
  Kind kind = Kind::Missing;
  std::string method;  // LoggedIn: the sign-in method
  std::string path;    // LoggedOut, LoggedIn: the program
  std::string detail;  // Failed
  friend bool operator==(const ClaudeStatus&, const ClaudeStatus&) = default;
};

// The program's "auth status" output read as a status.
ClaudeStatus claude_status_from_output(std::string_view path, int exit_code,
                                       std::string_view output);

// Looks for the program and asks it for its sign-in state, within 20 s.
// Blocking: run it as a background job.
std::vector<ClaudeStatus> probe_claude_auth();

}  // namespace tarvelin::core::ai
