/*
 * Runs a JSON-RPC session over two file descriptors. The calling thread reads lines in a blocking
 * loop, parses them and spawns a task for each message to be handled; the tasks put their answers
 * into a channel that one writer task drains, so two answers cannot mix on a line. Requests with
 * an id sit in a map under the JSON text of that id, which is how a cancel notification finds its
 * task. At end of input the handlers get a grace period, then the loop gives up its sender, then
 * it joins the writer. The settings loader keeps its last good result behind a mutex.
 */
#include "core/mcp/stdio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/config/settings.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/join.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace async = platform::async;

namespace {

constexpr std::string_view log_target = "tarvelin::mcp";
// One span shared by all handlers that remain at end of input, not a span for each.
constexpr std::chrono::seconds end_of_input_grace{30};

std::mutex g_last_good_mutex;
// Set only after a settings file was read and parsed. The defaults used for a missing file are not
// stored here.
std::optional<McpSettingsSnapshot> g_last_good;

McpSettingsSnapshot snapshot_of(const AppSettings& settings) {
  return {settings.mcp.contexts, settings.mcp.expose_secret_values, settings.mcp.allow_actions,
          false};
}

McpSettingsSnapshot unusable_settings(const std::string& why) {
  platform::log::log_error(log_target, "MCP settings unusable, exposing no new context: {}", why);
  std::lock_guard lock(g_last_good_mutex);
  if (g_last_good) return *g_last_good;
  McpSettingsSnapshot none;
  none.expose_none = true;
  return none;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// write may take only part of the text, so the written prefix is dropped and the rest tried again.
// On false, some of the text may already be out.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

boost::asio::awaitable<void> handle_stdio_message(ReadMessage message,
                                                  std::shared_ptr<McpServerContext> context,
                                                  async::Sender<std::string> answers) {
  // The parameters are taken by value because the coroutine outlives the loop turn that spawned
  // it. Only message.value is moved out here; id_text is still needed for the reply.
  auto op = handle_jsonrpc_message(std::move(context), std::move(message.value));
  McpReply reply = co_await std::move(op);
  if (reply.answer) (void)answers.send(reply_text(*reply.answer, message.id_text));
}

boost::asio::awaitable<void> stdio_writer_task(async::Receiver<std::string> answers, int output) {
  bool broken = false;
  for (;;) {
    std::optional<std::string> next = co_await answers.recv();
    if (!next) break;
    // After a failed write the channel is still drained and its texts dropped, so the task ends
    // the same way as usual: when recv has nothing more to give.
    if (broken) continue;
    next->push_back('\n');
    if (!write_all(output, *next)) broken = true;
  }
}

boost::asio::awaitable<void> await_all(std::vector<async::Task<void>> tasks) {
  // The tasks are already running, so joining them one after another takes about as long as the
  // slowest, not the sum.
  for (auto& task : tasks) {
    auto joined = task.join();
    (void)co_await std::move(joined);
  }
}

// Whether every scalar of a text fed in pieces is white space, without
// keeping the text: a scalar cut between two pieces waits for its rest.
class BlankCheck {
 public:
  void reset() {
    blank_ = true;
    carry_.clear();
  }
  // Takes pieces cut at any byte. U+3000 is E3 80 80: if a piece ends after E3, that byte is
  // carried; the next piece starts with 80 80, missing is 3 - 1 = 2, and the joined three bytes
  // are checked as one scalar. Once something else than white space was seen, the remaining bytes
  // are not looked at.
  void feed(std::string_view bytes) {
    while (blank_ && !bytes.empty()) {
      if (carry_.empty() && sequence_length(bytes.front()) > bytes.size()) {
        carry_.assign(bytes);
        return;
      }
      if (carry_.empty()) {
        const std::size_t length = sequence_length(bytes.front());
        check(bytes.substr(0, length));
        bytes.remove_prefix(length);
        continue;
      }
      const std::size_t missing = sequence_length(carry_.front()) - carry_.size();
      const std::size_t take = std::min(missing, bytes.size());
      carry_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (take < missing) return;
      check(carry_);
      carry_.clear();
    }
  }
  // A carry left at the end of the line is a cut sequence, so the line is not blank.
  bool blank() const { return blank_ && carry_.empty(); }

 private:
  // Goes by the first byte alone. A stray continuation byte counts as length 1, and whether the
  // sequence is valid is left to check.
  static std::size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    if (byte >= 0xC0) return 2;
    return 1;
  }
  void check(std::string_view scalar) {
    const platform::text::Utf8Step step = platform::text::decode_utf8_step(scalar);
    if (!step.valid || step.length != scalar.size() || !platform::text::is_white_space(step.scalar))
      blank_ = false;
  }

  bool blank_ = true;
  std::string carry_;
};

// Reads lines of at most `limit` bytes; a longer line is reported as such
// and its bytes are discarded as they come, unless it holds only white
// space: that one is a blank line like any other.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Status { Line, TooLong, End, Failed };

  // Bytes read past a line feed stay in buffer_ between pos_ and filled_ and serve the next call,
  // so nothing else may read from fd_ while this reader is in use.
  Status next(std::string& line, std::string& error) {
    line.clear();
    bool too_long = false;
    blank_.reset();
    for (;;) {
      if (pos_ == filled_) {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = std::strerror(errno);
          return Status::Failed;
        }
        if (n == 0) {
          // A last line without a line feed is still delivered. The call after it finds nothing
          // pending and returns End.
          if (line.empty() && !too_long && !pending_) return Status::End;
          pending_ = false;
          return finish(line, too_long);
        }
        pos_ = 0;
        filled_ = static_cast<std::size_t>(n);
      }
      pending_ = true;
      const char* start = buffer_ + pos_;
      const void* feed = std::memchr(start, '\n', filled_ - pos_);
      const std::size_t take =
          feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : filled_ - pos_;
      if (!too_long) {
        // One byte past the limit may be a '\r' that the line end removes.
        if (line.size() + take > stdio_message_limit + 1) {
          too_long = true;
          // The bytes kept so far go in first and the current piece follows below, so the check
          // sees the line from its start. From here on only the check's state is kept, which
          // bounds the memory a long line can take.
          blank_.feed(line);
          line.clear();
        } else {
          line.append(start, take);
        }
      }
      if (too_long) blank_.feed(std::string_view(start, take));
      pos_ += take;
      if (feed) {
        ++pos_;
        pending_ = false;
        return finish(line, too_long);
      }
    }
  }

 private:
  // A blank line is skipped whatever its length: it comes out empty.
  Status finish(std::string& line, bool too_long) {
    if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
    // A line of 4194305 bytes gets here without the flag: if it ended in '\r' it has just shrunk
    // to 4194304 and passes, otherwise it is one byte too long.
    if (too_long || line.size() > stdio_message_limit) {
      const bool blank = too_long ? blank_.blank() : platform::text::trim_white_space(line).empty();
      line.clear();
      return blank ? Status::Line : Status::TooLong;
    }
    return Status::Line;
  }

  int fd_;
  BlankCheck blank_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  bool pending_ = false;
};

void stdio_serve_loop(async::Runtime& runtime, std::shared_ptr<McpServerContext> context, int input,
                      int output) {
  auto channel = async::make_channel<std::string>();
  async::Sender<std::string> sender = std::move(channel.sender);
  auto writer = async::spawn(runtime, stdio_writer_task(std::move(channel.receiver), output));
  // Touched by the reading thread only, so it needs no lock. The key is JSON text, which keeps the
  // number 1 apart from the string "1".
  std::unordered_map<std::string, async::Task<void>> in_flight;
  LineReader reader(input);
  std::string line;
  std::string error;
  for (;;) {
    const LineReader::Status status = reader.next(line, error);
    if (status == LineReader::Status::End) break;
    if (status == LineReader::Status::Failed) {
      write_stderr("tarvelin mcp: stdin read failed: " + error + "\n");
      break;
    }
    // Finished tasks are dropped whenever a line arrives; without this the map would keep an entry
    // for every id ever used.
    std::erase_if(in_flight, [](const auto& entry) { return entry.second.finished(); });
    if (status == LineReader::Status::TooLong) {
      (void)sender.send(json_text(jsonrpc_error(json(), -32600, "Message too large")));
      continue;
    }
    if (platform::text::trim_white_space(line).empty()) continue;
    // A line that is not UTF-8 is no JSON: the reader refuses it like any
    // other, and the session goes on.
    auto read = read_jsonrpc_text(line);
    if (!read) {
      (void)sender.send(json_text(jsonrpc_error(json(), -32700, read.error())));
      continue;
    }
    const json& message = read->value;
    if (message.is_object()) {
      auto method = message.find("method");
      // Cancelling is done here and not in a handler, since only this loop holds the tasks. An id
      // that is unknown or already finished is ignored, and nothing is answered.
      if (method != message.end() && method->is_string() && *method == "notifications/cancelled") {
        const json::json_pointer pointer("/params/requestId");
        if (message.contains(pointer)) {
          auto it = in_flight.find(json_text(message.at(pointer)));
          if (it != in_flight.end()) {
            it->second.cancel();
            in_flight.erase(it);
          }
        }
        continue;
      }
    }
    std::optional<std::string> key;
    // Must come before the spawn: message refers into *read, which is moved away there.
    if (message.is_object() && message.contains("id")) key = json_text(message.at("id"));
    auto task = async::spawn(runtime, handle_stdio_message(std::move(*read), context, sender));
    if (key) {
      auto it = in_flight.find(*key);
      if (it != in_flight.end()) {
        // The older request runs on and still answers; it just cannot be
        // cancelled any more.
        it->second.detach();
        it->second = std::move(task);
      } else {
        in_flight.emplace(std::move(*key), std::move(task));
      }
    } else {
      // Without an id nothing could name this task later, so it is neither cancellable nor among
      // those the grace period waits for.
      task.detach();
    }
  }
  // The writer ends only when no sender is left. Joining it while this function still held its own
  // would never return, so the sender is released first. A handler that outlives the grace holds a
  // copy too, and the join lasts until that one is gone.
  std::vector<async::Task<void>> running;
  for (auto& [key, task] : in_flight) running.push_back(std::move(task));
  in_flight.clear();
  // Tasks still running when the grace ends are let go, not stopped.
  for (auto& task : running) task.detach();
  (void)async::block_on(
      runtime, async::with_deadline(end_of_input_grace, await_all(std::move(running)), "grace"));
  { auto released = std::move(sender); }
  (void)async::block_on(runtime, writer.join());
}

}  // namespace

McpSettingsSnapshot load_mcp_settings_snapshot() {
  auto path = settings_path();
  if (!path) return unusable_settings(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    // Only ENOENT means there is no file. Other errors, such as a directory that may not be
    // searched, take the fallback path.
    if (errno == ENOENT) return snapshot_of(default_settings());
    return unusable_settings(path->string() + ": " + std::strerror(errno));
  }
  auto text =
      platform::text::read_regular_file(path->string(), std::size_t{16} << 20, "settings file");
  if (!text) return unusable_settings(text.error());
  auto parsed = parse_settings_text(*text);
  if (!parsed) return unusable_settings(parsed.error());
  McpSettingsSnapshot snapshot = snapshot_of(*parsed);
  // The lock is taken after reading and parsing, so slow file access does not hold up other
  // callers.
  std::lock_guard lock(g_last_good_mutex);
  g_last_good = snapshot;
  return snapshot;
}

int serve_mcp_stdio(int input, int output) {
  // A client that closes its end of our output must not end the process:
  // the writer stops and reading goes on until the end of input.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<async::Runtime> runtime;
  try {
    runtime = std::make_unique<async::Runtime>("tarvelin-mcp", 2);
  } catch (const std::exception& e) {
    write_stderr(std::string("tarvelin mcp: cannot start the async runtime: ") + e.what() + "\n");
    return 1;
  }
  auto context = std::make_shared<McpServerContext>();
  // The function itself is stored, not its result, so a change to the settings file can take
  // effect while the session runs.
  context->snapshot = load_mcp_settings_snapshot;
  write_stderr(
      "tarvelin mcp 0.5.1: serving MCP on stdio (protocol 2026-07-28 and 2025-11-25, 2025-06-18, "
      "2025-03-26, 2024-11-05)\n");
  stdio_serve_loop(*runtime, std::move(context), input, output);
  // Detached handlers left no task to join, so the runtime is waited for as a whole before it is
  // destroyed.
  runtime->wait_until_idle();
  return 0;
}

int serve_mcp_stdio() { return serve_mcp_stdio(0, 1); }

}  // namespace tarvelin::core::mcp
