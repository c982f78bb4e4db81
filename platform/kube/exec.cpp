/*
 * Runs a command in a pod over a WebSocket whose messages each start with a channel byte.
 * open_exec builds the request, opens the socket and installs two handlers: one sorts incoming
 * messages into the output queue or the final status, the other finishes the queue when the
 * connection ends. The ExecSession it returns reads from that queue and sends stdin, resizes and
 * the close of stdin as framed messages. Session and handlers meet in one ExecShared, which the
 * session owns and the handlers only watch.
 */
#include "platform/kube/exec.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <mutex>

#include "platform/kube/stream_queue.hpp"
#include "platform/kube/websocket.hpp"

namespace tarvelin::platform::kube {
namespace detail {

// The mutex guards status alone, which the message handler writes and ExecSession::status() reads.
// socket and protocol are set before the socket starts and not changed afterwards, so they are
// read without it.
struct ExecShared {
  std::shared_ptr<ChannelSocket> socket;
  StreamQueue<ExecOutput> output;
  mutable std::mutex mutex;
  std::optional<ExecStatus> status;
  std::string protocol;
};

}  // namespace detail

namespace {

using nlohmann::json;

// The count constructor keeps a channel of 0 as a real byte: channel 0 with "ls" gives the three
// bytes 0, 'l', 's'.
std::string frame(char channel, std::string_view bytes) {
  std::string message(1, channel);
  message += bytes;
  return message;
}

}  // namespace

ExecStatus parse_exec_status(std::string_view text) {
  ExecStatus out;
  json doc = json::parse(text, nullptr, false);
  // Text that does not parse is discarded, not an object, and lands here too: it is kept whole as
  // the message of a failure, with no exit code.
  if (!doc.is_object()) {
    out.status.status = "Failure";
    out.status.message = std::string(text);
    return out;
  }
  out.status.status = doc.value("status", "");
  out.status.message = doc.value("message", "");
  out.status.reason = doc.value("reason", "");
  out.status.code = doc.value("code", 0);
  if (auto d = doc.find("details"); d != doc.end()) out.status.details = d->dump();
  out.success = out.status.status == "Success";
  if (out.success) {
    out.exit_code = 0;
  } else if (out.status.reason == "NonZeroExitCode" && doc.contains("details")) {
    // A command that ends with 3 is reported as a cause with reason "ExitCode" and message "3",
    // which gives exit_code 3. Causes with other reasons are passed over.
    for (const auto& cause : doc["details"].value("causes", json::array())) {
      if (cause.value("reason", "") != "ExitCode") continue;
      try {
        out.exit_code = std::stoi(cause.value("message", ""));
      } catch (const std::exception&) {
        // a cause that is not a number leaves the code unknown
      }
    }
  }
  return out;
}

// Closes the session held so far before taking the other one; a defaulted move would drop the
// shared state without calling close(). The source is left empty, so its destructor closes
// nothing.
ExecSession& ExecSession::operator=(ExecSession&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ExecSession::~ExecSession() { close(); }

// shared_ is kept, so status() and protocol() still answer after a close.
void ExecSession::close() {
  if (shared_ && shared_->socket) shared_->socket->close();
}

StreamTask<std::optional<ExecOutput>> ExecSession::read() {
  if (!shared_)
    co_return kube_fail(make_error(KubeErrorKind::Cancelled, "The exec session is not open"));
  // This copy lives in the coroutine frame and keeps the queue alive while the read waits, even if
  // the session is moved or destroyed meanwhile.
  auto shared = shared_;
  auto op = shared->output.async_pop(boost::asio::use_awaitable);
  auto item = co_await std::move(op);
  co_return item;
}

bool ExecSession::write_stdin(std::string bytes) {
  if (!shared_ || shared_->output.ended()) return false;
  shared_->socket->send(frame(0, bytes));
  return true;
}

bool ExecSession::resize(std::uint16_t width, std::uint16_t height) {
  if (!shared_ || shared_->output.ended()) return false;
  // Channel 4 carries terminal sizes, as JSON with the keys Width and Height.
  shared_->socket->send(frame(4, json{{"Width", width}, {"Height", height}}.dump()));
  return true;
}

bool ExecSession::close_stdin() {
  if (!shared_ || shared_->output.ended() || shared_->protocol != "v5.channel.k8s.io") return false;
  // The byte 255 announces a close and the 0 names the channel, stdin. The braces are needed
  // because a string built from a literal would stop at the zero byte.
  shared_->socket->send(std::string{'\xFF', '\x00'});
  return true;
}

std::optional<ExecStatus> ExecSession::status() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

const std::string& ExecSession::protocol() const {
  static const std::string none;
  return shared_ ? shared_->protocol : none;
}

StreamTask<ExecSession> open_exec(Client client, std::string ns, std::string pod,
                                  ExecOptions options) {
  auto path = object_path(kinds::pod(), ns, pod, "exec");
  if (!path) co_return kube_fail(std::move(path.error()));
  if (options.command.empty())
    co_return kube_fail(make_error(KubeErrorKind::Invalid, "exec needs a command"));
  QueryParams query;
  // One parameter for each argument, in order, so no shell splitting takes place: {"ls", "-l"} is
  // sent as command=ls and command=-l.
  for (const auto& arg : options.command) query.emplace_back("command", arg);
  if (options.stdin) query.emplace_back("stdin", "true");
  if (options.stdout) query.emplace_back("stdout", "true");
  // A terminal merges both streams, so with tty set the error output arrives on stdout and no
  // stderr is asked for.
  if (options.stderr && !options.tty) query.emplace_back("stderr", "true");
  if (options.tty) query.emplace_back("tty", "true");
  if (!options.container.empty()) query.emplace_back("container", options.container);
  std::string target = *path + query_string(query);
  std::vector<std::string> protocols{"v5.channel.k8s.io", "v4.channel.k8s.io"};
  auto executor = co_await boost::asio::this_coro::executor;
  auto op = detail::open_channel_socket(std::move(client), std::move(target), std::move(protocols),
                                        executor);
  auto socket = co_await std::move(op);
  if (!socket) co_return kube_fail(std::move(socket.error()));
  auto shared = std::make_shared<detail::ExecShared>();
  shared->socket = *socket;
  shared->protocol = (*socket)->protocol();
  // The socket holds the handlers and ExecShared holds the socket. A strong pointer in the
  // handlers would close that circle and keep all of them alive after the session is gone.
  std::weak_ptr<detail::ExecShared> weak = shared;
  detail::ChannelHandlers handlers;
  handlers.message = [weak](std::string message) {
    auto s = weak.lock();
    // The first stdout message is often empty; it is not the end.
    if (!s || message.size() < 2) return;
    const auto channel = static_cast<unsigned char>(message[0]);
    // The channel numbers equal the ExecChannel values, which the cast below relies on. The size
    // given to the queue leaves out the channel byte.
    if (channel == 1 || channel == 2) {
      const std::size_t size = message.size() - 1;
      s->output.push(ExecOutput{static_cast<ExecChannel>(channel), message.substr(1)}, size);
    } else if (channel == 3) {
      std::lock_guard lock(s->mutex);
      s->status = parse_exec_status(std::string_view(message).substr(1));
    }
  };
  handlers.end = [weak](std::optional<KubeError> error) {
    if (auto s = weak.lock()) s->output.finish(std::move(error));
  };
  (*socket)->start(std::move(handlers));
  co_return ExecSession(std::move(shared));
}

}  // namespace tarvelin::platform::kube
