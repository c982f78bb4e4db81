/*
 * Runs the `claude` command line program as a child process, to stream an answer or to ask whether
 * the user is logged in. For an answer, the conversation goes to the child's standard input while
 * its standard output is split into lines, each parsed as JSON into a `ClaudeStep` whose text is
 * handed to the caller's sink. A single loop on the calling thread serves all three streams, so
 * neither side can block the other with a full pipe. The loop ends on a result, a failure, a
 * cancel or the end of both outputs; the child is then waited for.
 */
#include "core/ai/claude_code.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/json/bounded_tree.hpp"
#include "platform/kube/process.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

extern char** environ;

namespace tarvelin::core::ai {

using nlohmann::json;

namespace {

constexpr std::string_view log_target = "tarvelin_core::ai";
// The timeout message in `probe_claude_auth` states this number too, so change both together.
constexpr std::chrono::seconds probe_deadline{20};

// The regular file check matters because a directory can pass the X_OK test as well. `stat`
// follows symbolic links, so a link to the program is accepted.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A single message goes out bare. Several become one text with role labels: a user's "a" and an
// assistant's "b" give "User:", "a", a blank line, "Assistant:", "b". Any role other than
// "assistant" is labelled as the user.
std::string joined_prompt(const AiStreamRequest& request) {
  if (request.messages.size() == 1) return request.messages.front().text;
  std::string out;
  for (const auto& m : request.messages) {
    if (!out.empty()) out += "\n\n";
    out += m.role == "assistant" ? "Assistant:\n" : "User:\n";
    out += m.text;
  }
  return out;
}

// Owns one descriptor and closes it when it goes out of scope, which covers the early returns
// below. A value of -1 means closed, so `reset` may be called again and the stream loop can use it
// as its "still open" test. Pass it by reference: a copy would close the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Standard input is a socket so that writing after the program closed it
// gives an error instead of SIGPIPE.
bool open_input(Fd& child_end, Fd& our_end) {
  int fds[2];
  // Close-on-exec keeps the child from inheriting our end; holding that open itself, it would
  // never see the end of its input.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  child_end.fd = fds[0];
  our_end.fd = fds[1];
  ::shutdown(our_end.fd, SHUT_RD);
  return true;
}

bool open_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

}  // namespace

std::optional<std::string> find_claude_program() {
  // A path set here is final: if it is not an executable file, the search fails instead of going
  // on to PATH and the home directory.
  if (const char* chosen = std::getenv("TARVELIN_CLAUDE_PATH"); chosen && *chosen) {
    return is_executable_file(chosen) ? std::optional<std::string>(chosen) : std::nullopt;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty PATH entry, as in "/a::/b", is skipped and not read as the current directory.
      if (!dir.empty()) {
        std::string candidate = std::string(dir) + "/claude";
        if (is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string candidate = std::string(home) + "/.claude/local/claude";
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> claude_arguments(std::string_view system_prompt, std::string_view model) {
  // Print mode reads the prompt from standard input; "" for --tools leaves
  // the model no tool at all, and --strict-mcp-config without a
  // configuration keeps the user's MCP servers out as well.
  std::vector<std::string> args{"--print",
                                "--input-format",
                                "text",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--include-partial-messages",
                                "--tools",
                                "",
                                "--strict-mcp-config",
                                "--no-session-persistence",
                                "--system-prompt",
                                std::string(system_prompt)};
  // Without a model name the option is left out and the program chooses.
  if (!model.empty()) {
    args.push_back("--model");
    args.push_back(std::string(model));
  }
  return args;
}

// Reads one line of output on its own, without knowing earlier ones. Lines that are no JSON object
// or have another type give an empty step, which the caller passes over; a line nested too deeply
// is an error.
ClaudeStep claude_stream_line(std::string_view line) {
  ClaudeStep step;
  json data;
  if (platform::json::read_bounded_tree(line, data) == platform::json::TreeFault::too_deep) {
    step.error = "claude printed a line that " + platform::json::too_deep_text() +
                 "; the assistant does not read it.";
    return step;
  }
  if (!data.is_object()) return step;
  const std::string type = data.value("type", "");
  if (type == "stream_event") {
    const json event = data.value("event", json::object());
    if (!event.is_object() || event.value("type", "") != "content_block_delta") return step;
    const json delta = event.value("delta", json::object());
    if (delta.is_object() && delta.value("type", "") == "text_delta" && delta.contains("text") &&
        delta["text"].is_string()) {
      step.text = delta["text"].get<std::string>();
      // Marks the text as a piece of a message, so the caller knows that the whole message may
      // repeat it.
      step.partial = true;
    }
  } else if (type == "assistant") {
    const json message = data.value("message", json::object());
    const json content = message.is_object() ? message.value("content", json::array()) : json();
    if (!content.is_array()) return step;
    // A message may hold several blocks; the text ones are joined in order and the others skipped.
    for (const auto& block : content) {
      if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
          block["text"].is_string()) {
        step.text += block["text"].get<std::string>();
      }
    }
    step.whole_message = true;
  } else if (type == "result") {
    step.done = true;
    // A failed result sets both `done` and `error`. The detail is the result text if there is one,
    // else the subtype: "error_max_turns" without a text gives "Claude Code failed:
    // error_max_turns".
    if (data.value("is_error", false) == true || data.value("subtype", "success") != "success") {
      std::string detail;
      if (data.contains("result") && data["result"].is_string())
        detail = data["result"].get<std::string>();
      if (detail.empty()) detail = data.value("subtype", "error");
      step.error = "Claude Code failed: " + detail;
    }
  }
  return step;
}

// Blocks until the child has ended. The sink is called on this thread, and may already have
// received part of an answer when a failure or cancel is returned.
Result<void> stream_claude_answer(const AiStreamRequest& request, const TextSink& sink,
                                  const CancelCheck& cancelled) {
  const auto program = find_claude_program();
  if (!program) {
    return fail(
        "claude was not found. Install Claude Code, or set TARVELIN_CLAUDE_PATH to the path "
        "of its executable.");
  }
  std::vector<std::string> args{*program};
  for (auto& a : claude_arguments(request.system, request.model)) args.push_back(std::move(a));
  const std::string prompt = joined_prompt(request);

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!open_input(in_read, in_write) || !open_pipe(out_read, out_write) ||
      !open_pipe(err_read, err_write)) {
    return fail(std::string("Could not start claude: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  // Group 0 puts the child in a new group numbered by its own pid, so the signal to `-pid` below
  // reaches it and its helpers but not this process.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // `posix_spawn` returns its error code and need not set errno.
  if (rc != 0) return fail(std::string("Could not start claude: ") + std::strerror(rc));
  // Our copies of the child's ends must go, or the reads below would never report the end of
  // output while we hold the pipes' write ends.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  // The loop tries each open stream on every pass without looking at what poll reported, so a read
  // or send with nothing to do must return at once.
  for (Fd* fd : {&in_write, &out_read, &err_read}) {
    ::fcntl(fd->fd, F_SETFL, ::fcntl(fd->fd, F_GETFL) | O_NONBLOCK);
  }

  LineSplitter lines;
  std::string errors;
  std::size_t written = 0;
  std::size_t answered = 0;
  std::size_t received = 0;
  bool partial_seen = false;
  bool done = false;
  std::optional<std::string> failure;
  bool was_cancelled = false;
  char buffer[16384];
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    if (cancelled()) {
      was_cancelled = true;
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (out_read.fd >= 0) fds[count++] = {out_read.fd, POLLIN, 0};
    if (err_read.fd >= 0) fds[count++] = {err_read.fd, POLLIN, 0};
    if (in_write.fd >= 0) fds[count++] = {in_write.fd, POLLOUT, 0};
    // The timeout has `cancelled` asked about every 100 ms even while the child is silent.
    if (::poll(fds, count, 100) < 0 && errno != EINTR) break;
    if (in_write.fd >= 0) {
      const ssize_t n =
          ::send(in_write.fd, prompt.data() + written, prompt.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing our end tells the child that the prompt is complete. An empty prompt gets here on
      // the first pass. If the child stopped reading, only the input is given up; its output is
      // still read, since it may say why.
      if (written >= prompt.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::shutdown(in_write.fd, SHUT_WR);
        in_write.reset();
      }
    }
    if (err_read.fd >= 0) {
      const ssize_t n = ::read(err_read.fd, buffer, sizeof buffer);
      // Only the start of the error output is kept, but reading goes on, as a full pipe would
      // block the child.
      if (n > 0 && errors.size() < 16384) errors.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) err_read.reset();
    }
    if (out_read.fd >= 0) {
      const ssize_t n = ::read(out_read.fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) out_read.reset();
      if (n > 0) received += static_cast<std::size_t>(n);
      if (received > max_stream_bytes) {
        failure = "claude printed more than the assistant reads (32 MiB).";
      } else if (n > 0) {
        for (const auto& line : lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
          ClaudeStep step = claude_stream_line(line);
          if (step.error) failure = std::move(step.error);
          // With deltas "Hel" and "lo" followed by the message "Hello", the sink gets just the
          // first two. If no delta ever came, the whole message is passed on.
          if (step.partial) partial_seen = true;
          // With streamed deltas the whole message only repeats them.
          if (!step.text.empty() && !(step.whole_message && partial_seen) && !failure) {
            answered += step.text.size();
            // Counted before the sink is called, so the text that passes the limit is not
            // delivered.
            if (answered > max_answer_bytes) {
              failure = "The answer is longer than the assistant keeps (1 MiB).";
            } else {
              sink(step.text);
            }
          }
          if (step.done) done = true;
        }
        if (lines.too_long() && !failure && !done)
          failure = "claude printed a line longer than the assistant reads (4 MiB).";
      }
    }
    if (failure || done) break;
  }
  // Closed before the wait: a child blocked on writing to a full pipe then gets an error, where it
  // would otherwise hold up `waitpid`.
  in_write.reset();
  out_read.reset();
  err_read.reset();
  // The process group takes any helper the program started along.
  if (was_cancelled || failure || !done) ::kill(-pid, SIGTERM);
  int status = 0;
  // Collects the child so that it does not remain a zombie; a signal to this process only restarts
  // the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The order matters: a cancel outranks a failure, and a failed result has set `done` too, so
  // `failure` has to be tested before it.
  if (was_cancelled) return fail(std::string(cancelled_text));
  if (failure) return fail(std::move(*failure));
  if (done) return {};
  // A named string, because `first` is a view into it.
  const std::string head = errors.substr(0, 400);
  const std::string_view first = platform::text::trim_white_space(head);
  // This is the raw wait status and not the exit code: on Linux an exit with code 1 shows as 256.
  platform::log::log_warn(log_target, "claude ended without a result (status {})", status);
  return fail("claude ended without an answer" +
              (first.empty() ? std::string(".") : ": " + std::string(first)));
}

// A boolean "loggedIn" decides, whatever the exit code was; the code is used only to describe a
// failure that printed nothing. Other output becomes the failure's detail, up to 400 bytes of it.
ClaudeStatus claude_status_from_output(std::string_view path, int exit_code,
                                       std::string_view output) {
  const json data = platform::json::bounded_tree(output);
  if (data.is_object() && data.contains("loggedIn") && data["loggedIn"].is_boolean()) {
    if (data["loggedIn"].get<bool>()) {
      std::string method = data.value("authMethod", "");
      return {ClaudeStatus::Kind::LoggedIn, method.empty() ? "unknown" : method, std::string(path),
              ""};
    }
    return {ClaudeStatus::Kind::LoggedOut, "", std::string(path), ""};
  }
  std::string detail(platform::text::trim_white_space(output.substr(0, 400)));
  if (detail.empty()) detail = "claude auth status ended with code " + std::to_string(exit_code);
  return {ClaudeStatus::Kind::Failed, "", "", detail};
}

// Returns exactly one status on every path, so a missing program, a failed start and a timeout are
// reported as statuses as well.
std::vector<ClaudeStatus> probe_claude_auth() {
  const auto program = find_claude_program();
  if (!program) return {ClaudeStatus{}};
  platform::kube::ProcessSpec spec;
  spec.argv = {*program, "auth", "status", "--json"};
  spec.env = platform::kube::environment_with({});
  spec.capture_stderr = true;
  spec.timeout = probe_deadline;
  spec.max_output_bytes = 256 * 1024;
  auto outcome = platform::kube::run_process(spec);
  if (!outcome)
    return {{ClaudeStatus::Kind::Failed, "", "", "Could not run claude: " + outcome.error().text}};
  if (outcome->timed_out) {
    return {{ClaudeStatus::Kind::Failed, "", "", "claude did not answer within 20 s."}};
  }
  // Standard error counts only when standard output is empty, so a warning there cannot spoil the
  // JSON.
  const std::string& text =
      outcome->stdout_text.empty() ? outcome->stderr_text : outcome->stdout_text;
  return {claude_status_from_output(*program, outcome->exit_code, text)};
}

}  // namespace tarvelin::core::ai
