#include "core/terminal/exec_session.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/workloads/pod_containers.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/exec.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace async = platform::async;
namespace kube = platform::kube;
using platform::log::log_error;
using platform::log::log_info;

namespace {

using Remote = std::shared_ptr<kube::ExecSession>;

struct Opened {
  Remote remote;
  std::vector<std::string> containers;
  std::string container;
};

// Whatever ends the opening, the tab hears of it exactly once.
class ReplyGuard {
 public:
  ReplyGuard(async::Sender<ExecReply> reply, std::shared_ptr<async::Waker> ui)
      : reply_(std::move(reply)), ui_(std::move(ui)) {}
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ~ReplyGuard() {
    if (!sent_) send(fail(std::string(exec_no_answer_text)));
  }

  void send(ExecReply value) {
    sent_ = true;
    (void)reply_.send(std::move(value));  // a tab that moved on dropped its receiver
    if (ui_) ui_->request_repaint("terminal");
  }

 private:
  async::Sender<ExecReply> reply_;
  std::shared_ptr<async::Waker> ui_;
  bool sent_ = false;
};

boost::asio::awaitable<Result<Opened>> open_remote(std::string context, std::string namespace_name,
                                                   std::string pod,
                                                   std::optional<std::string> container) {
  auto resolving = resolve_default_container(context, namespace_name, pod);
  auto pod_info = co_await std::move(resolving);
  if (!pod_info) co_return fail(std::move(pod_info.error()));
  Opened out;
  for (const auto& c : pod_info->containers) out.containers.push_back(c.name);
  if (container) {
    out.container = *container;  // unchecked: the API server refuses a name it does not know
  } else if (pod_info->default_container) {
    out.container = *pod_info->default_container;
  } else {
    co_return fail("pod has no container");
  }
  auto client_op = client_for_context(std::move(context));
  auto client = co_await std::move(client_op);
  if (!client) co_return fail(std::move(client.error()));
  kube::ExecOptions options;
  options.container = out.container;
  options.command = {"/bin/sh", "-c", std::string(exec_shell_script)};
  options.stdin = true;
  options.stdout = true;
  options.stderr = false;
  options.tty = true;
  auto op = kube::open_exec(std::move(*client), std::move(namespace_name), std::move(pod),
                            std::move(options));
  auto remote = co_await std::move(op);
  if (!remote) co_return fail(std::move(remote.error().text));
  out.remote = std::make_shared<kube::ExecSession>(std::move(*remote));
  co_return out;
}

boost::asio::awaitable<void> input_task(async::Receiver<ExecInput> input, Remote remote) {
  for (;;) {
    auto next = co_await input.recv();
    if (!next) break;
    const auto* size = std::get_if<TermSize>(&*next);
    const bool written = size ? remote->resize(size->columns, size->rows)
                              : remote->write_stdin(std::get<std::string>(std::move(*next)));
    if (!written) break;
  }
  // The tab let go. Closing only stdin would leave a shell that is busy,
  // or that has not read its terminal yet, running with nobody reading it.
  remote->close();
}

boost::asio::awaitable<void> output_task(std::string pod, Remote remote,
                                         async::Sender<std::string> output,
                                         async::Sender<std::optional<kube::ExecStatus>> finished) {
  for (;;) {
    auto op = remote->read();
    auto got = co_await std::move(op);
    if (!got) {
      log_error(terminal_log_target, "Error reading from terminal stream of {}: {}", pod,
                got.error().text);
      break;
    }
    if (!*got) break;
    std::string_view bytes = (*got)->bytes;
    bool gone = false;
    while (!bytes.empty() && !gone) {
      const std::size_t n = std::min(bytes.size(), exec_chunk_limit);
      gone = !output.send(std::string(bytes.substr(0, n)));
      bytes.remove_prefix(n);
    }
    if (gone) {
      remote->close();  // nobody reads the shell any more
      break;
    }
  }
  log_info(terminal_log_target, "Terminal stream ended for pod: {}", pod);
  (void)finished.send(remote->status());
}

boost::asio::awaitable<void> end_task(async::Receiver<std::optional<kube::ExecStatus>> finished,
                                      async::Sender<std::optional<std::string>> end) {
  std::optional<std::string> text;
  auto status = co_await finished.recv();
  if (status && *status)
    text = exec_end_text((*status)->status.status, (*status)->status.message,
                         (*status)->status.reason);
  (void)end.send(std::move(text));  // a tab that went away does not wait for it
}

boost::asio::awaitable<void> output_relay(async::Receiver<std::string> core,
                                          async::Sender<std::string> tab,
                                          std::shared_ptr<async::Waker> ui) {
  for (;;) {
    auto chunk = co_await core.recv();
    if (!chunk) break;
    if (!tab.send(std::move(*chunk))) co_return;
    if (ui) ui->request_repaint("terminal");
  }
  tab = async::Sender<std::string>();  // the tab sees the end before the repaint
  if (ui) ui->request_repaint("terminal");
}

}  // namespace

std::optional<std::string> exec_end_text(std::string_view status, std::string_view message,
                                         std::string_view reason) {
  if (status != "Failure") return std::nullopt;
  if (!message.empty()) return std::string(message);
  return std::string(reason);
}

boost::asio::awaitable<void> open_exec_session(std::string context, std::string namespace_name,
                                               std::string pod,
                                               std::optional<std::string> container, TermSize size,
                                               std::shared_ptr<async::Waker> ui,
                                               async::Sender<ExecReply> reply,
                                               std::chrono::seconds connect_limit) {
  ReplyGuard guard(std::move(reply), ui);
  auto opening =
      open_remote(std::move(context), std::move(namespace_name), pod, std::move(container));
  std::string late_text = "The terminal did not connect within {} s";
  auto guarded = async::with_deadline(connect_limit, std::move(opening), std::move(late_text));
  auto opened = co_await std::move(guarded);
  if (!opened) {
    guard.send(fail(std::move(opened.error())));
    co_return;
  }
  auto input = async::make_channel<ExecInput>();
  auto core_output = async::make_channel<std::string>();
  auto end = async::make_channel<std::optional<std::string>>();
  auto finished = async::make_channel<std::optional<kube::ExecStatus>>();
  (void)input.sender.send(size);

  const auto executor = co_await boost::asio::this_coro::executor;
  Remote remote = std::move(opened->remote);
  async::spawn(executor, end_task(std::move(finished.receiver), std::move(end.sender))).detach();
  async::spawn(executor, input_task(std::move(input.receiver), remote)).detach();
  async::spawn(executor,
               output_task(pod, remote, std::move(core_output.sender), std::move(finished.sender)))
      .detach();
  remote.reset();

  auto tab_output = async::make_channel<std::string>();
  async::spawn(executor,
               output_relay(std::move(core_output.receiver), std::move(tab_output.sender), ui))
      .detach();

  ExecSession session;
  session.containers = std::move(opened->containers);
  session.container = std::move(opened->container);
  session.output = std::move(tab_output.receiver);
  session.input = std::move(input.sender);
  session.end = std::move(end.receiver);
  guard.send(std::move(session));
}

}  // namespace tarvelin::core
