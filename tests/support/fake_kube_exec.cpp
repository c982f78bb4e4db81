// Index of this file
// [SECTION] Registry
// [SECTION] Exec: a real /bin/sh on a pty
// [SECTION] Port-forward to a local listener
// [SECTION] Instantiations and test hooks

#include "tests/support/fake_kube_stream_io.hpp"
#include "tests/support/fake_kube_streams.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace tarvelin::test::stream_io {
namespace {

namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// [SECTION] Registry

struct Registry {
  std::mutex mutex;
  std::map<std::tuple<std::string, std::string, std::string, std::uint16_t>, std::uint16_t>
      forwards;
  std::map<std::string, int> exec_sessions;
  std::map<std::string, std::vector<std::string>> exec_frames;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<std::string> offered_protocols(const http::request<http::string_body>& req) {
  std::vector<std::string> out;
  std::string all(req[http::field::sec_websocket_protocol]);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    std::string item =
        all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The first protocol the client offered that the fake speaks.
std::string pick(const std::vector<std::string>& offered, const std::vector<std::string>& known) {
  for (const auto& p : offered)
    if (std::find(known.begin(), known.end(), p) != known.end()) return p;
  return {};
}

std::string frame(unsigned char channel, std::string_view bytes) {
  std::string message(1, static_cast<char>(channel));
  message += bytes;
  return message;
}

// The search path a container runtime gives a command without a slash:
// the container's own PATH, else the runtime's default.
constexpr std::string_view default_container_path =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string container_path(const nlohmann::json& container) {
  for (const auto& variable : container.value("env", nlohmann::json::array())) {
    if (variable.value("name", "") == "PATH" && variable.contains("value") &&
        variable["value"].is_string())
      return variable["value"].get<std::string>();
  }
  return std::string(default_container_path);
}

// The kubelet finds a container to exec in only among those running; one
// whose status says otherwise is refused before the upgrade, and the API
// server hands that answer on as it came.
bool container_not_running(const nlohmann::json& pod, const std::string& container) {
  const auto& status = pod.value("status", nlohmann::json::object());
  for (const char* list :
       {"containerStatuses", "initContainerStatuses", "ephemeralContainerStatuses"}) {
    for (const auto& c : status.value(list, nlohmann::json::array())) {
      if (c.value("name", "") != container) continue;
      const auto& state = c.value("state", nlohmann::json::object());
      return !state.contains("running");
    }
  }
  return false;  // no status: the pod as written, taken to run
}

struct Picked {
  std::string protocol;
  std::string path;  // the container's search path (exec only)
};

// Refusals the API server answers before any upgrade.
template <class Stream>
asio::awaitable<std::optional<Picked>> refuse_or_pick(StreamContext& context, Stream& stream,
                                                      http::request<http::string_body>& req,
                                                      const RecordedRequest& rec,
                                                      const ApiRoute& route,
                                                      const std::vector<std::string>& known) {
  std::optional<ApiReply> refusal;
  Picked picked;
  {
    std::shared_lock lock(context.mu);
    const nlohmann::json pod = context.cluster.get_object("v1", "Pod", route.ns, route.name);
    if (pod.is_null()) {
      refusal = cluster_detail::not_found(route, route.name);
    } else if (route.subresource == "exec") {
      const auto containers = pod["spec"].value("containers", nlohmann::json::array());
      std::string container = rec.query_value("container");
      if (container.empty() && !containers.empty()) container = containers[0].value("name", "");
      const nlohmann::json* spec = nullptr;
      for (const auto& c : containers)
        if (c.value("name", "") == container) spec = &c;
      if (spec == nullptr) {
        refusal = status_reply(400, "BadRequest",
                               "container " + container + " is not valid for pod " + route.name);
      } else if (!rec.has_query("command")) {
        refusal = status_reply(400, "BadRequest", "you must specify at least 1 command");
      } else if (container_not_running(pod, container)) {
        ApiReply reply;
        reply.status = 500;
        reply.content_type = "text/plain; charset=utf-8";
        reply.body = "container not found (\"" + container + "\")";
        refusal = std::move(reply);
      } else {
        picked.path = container_path(*spec);
      }
    }
  }
  picked.protocol = pick(offered_protocols(req), known);
  if (!refusal && (!websocket::is_upgrade(req) || picked.protocol.empty()))
    refusal = status_reply(400, "BadRequest", "Upgrade request required");
  if (refusal) {
    co_await write_reply(stream, *refusal, req.version());
    co_return std::nullopt;
  }
  co_return picked;
}

// [SECTION] Exec: a real /bin/sh on a pty

struct Child {
  pid_t pid = -1;
  int master = -1;  // the pty, or the read end of stdout and stderr
  int input = -1;   // where stdin goes: the pty again, or a pipe
};

// What the runtime runs for argv[0]: a name with a slash as it is, else the
// first regular executable file of that name along the search path.
std::string resolve_command(const std::string& name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search_path.find(':', start);
    std::string dir(
        search_path.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return name;
    start = colon + 1;
  }
}

// A terminal when asked for, else pipes, so closing stdin is a real end of file.
Child spawn_shell(const std::vector<std::string>& command, bool tty, const std::string& dir,
                  const std::string& search_path) {
  Child child;
  // Everything the child needs is made before the fork: between fork and
  // exec in a threaded process only async-signal-safe calls may run (a
  // malloc there can wait for ever on a lock another thread held).
  const std::string program = resolve_command(command.empty() ? "" : command[0], search_path);
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string home = "HOME=" + dir;
  std::string path = "PATH=" + search_path;
  char* env[] = {path.data(), home.data(), nullptr};
  const char* where = dir.c_str();
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (tty) {
    winsize size{24, 80, 0, 0};
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    child.input = child.master;
  } else {
    if (pipe(in) != 0 || pipe(out) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
      setsid();
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
    } else {
      ::close(in[0]);
      ::close(out[1]);
      child.master = out[0];
      child.input = in[1];
    }
  }
  if (child.pid == 0) {
    if (chdir(where) != 0) _exit(126);
    execve(program.c_str(), argv.data(), env);
    _exit(127);
  }
  return child;
}

std::string exit_status_json(int wait_status, const std::vector<std::string>& command) {
  int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  if (code == 0) return R"({"metadata":{},"status":"Success"})";
  std::string cmd;
  for (const auto& a : command) cmd += (cmd.empty() ? "" : " ") + a;
  nlohmann::json status = {
      {"metadata", nlohmann::json::object()},
      {"status", "Failure"},
      {"message", "command terminated with non-zero exit code: error executing command [" + cmd +
                      "], exit code " + std::to_string(code)},
      {"reason", "NonZeroExitCode"},
      {"details", {{"causes", {{{"reason", "ExitCode"}, {"message", std::to_string(code)}}}}}}};
  return status.dump();
}

void record_exec_frame(const std::string& server, unsigned char channel, std::string_view data) {
  std::lock_guard lock(registry().mutex);
  registry().exec_frames[server].push_back(std::to_string(channel) + ":" + std::string(data));
}

template <class Ws>
asio::awaitable<void> exec_reader(Ws& ws, Child& child, bool& done, Signal& signal,
                                  const std::string& server) {
  const int master = child.input;
  const pid_t pid = child.pid;
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) break;
    std::string message(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.consume(buffer.size());
    if (message.empty()) continue;
    const auto channel = static_cast<unsigned char>(message[0]);
    std::string_view data = std::string_view(message).substr(1);
    record_exec_frame(server, channel, data);
    if (channel == 0) {
      while (!data.empty()) {
        ssize_t w = ::write(master, data.data(), data.size());
        if (w <= 0) break;
        data.remove_prefix(static_cast<std::size_t>(w));
      }
    } else if (channel == 4) {
      auto size = nlohmann::json::parse(data, nullptr, false);
      if (size.is_object()) {
        winsize ws_size{static_cast<unsigned short>(size.value("Height", 24)),
                        static_cast<unsigned short>(size.value("Width", 80)), 0, 0};
        ioctl(master, TIOCSWINSZ, &ws_size);
      }
    } else if (channel == 255 && data.size() == 1 && data[0] == 0) {
      if (child.input != child.master) {
        ::close(child.input);
        child.input = -1;
      } else {
        // Closing stdin of a terminal is an end-of-file character.
        const char eof = 4;
        (void)!::write(master, &eof, 1);
      }
    }
  }
  // The client went away (or the session closed): end the shell's whole group,
  // and the shell itself when it has not made its group yet (a client that
  // closes at once would otherwise leave it running, and the session open).
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  done = true;
  signal.notify();
}

template <class Stream>
asio::awaitable<StreamOutcome> run_exec(Stream& stream, http::request<http::string_body>& req,
                                        const RecordedRequest& rec, const Picked& picked,
                                        const std::string& server) {
  websocket::stream<Stream&> ws(stream);
  ws.set_option(websocket::stream_base::decorator(
      [protocol = picked.protocol](websocket::response_type& res) {
        res.set(http::field::sec_websocket_protocol, protocol);
      }));
  auto [aec] = co_await ws.async_accept(req, use_tuple);
  if (aec) co_return StreamOutcome::Done;
  ws.binary(true);
  std::vector<std::string> command;
  for (const auto& [k, v] : rec.query)
    if (k == "command") command.push_back(v);
  const bool tty = rec.query_value("tty") == "true" || rec.query_value("tty") == "1";
  auto dir = std::filesystem::temp_directory_path() /
             ("fake-exec-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  Child child = spawn_shell(command, tty, dir.string(), picked.path);
  {
    std::lock_guard lock(registry().mutex);
    ++registry().exec_sessions[server];
  }
  asio::posix::stream_descriptor pty(stream.get_executor(), child.master);
  Signal signal(stream.get_executor());
  bool reader_done = false;
  asio::co_spawn(stream.get_executor(), exec_reader(ws, child, reader_done, signal, server),
                 asio::detached);
  // Real servers open with an empty stdout message.
  co_await ws.async_write(asio::buffer(frame(1, "")), use_tuple);
  char buffer[32768];
  for (;;) {
    auto [ec, n] = co_await pty.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) break;  // EIO once the shell and its children closed the terminal
    auto [wec, wn] =
        co_await ws.async_write(asio::buffer(frame(1, std::string_view(buffer, n))), use_tuple);
    if (wec) break;
  }
  int wait_status = 0;
  ::waitpid(child.pid, &wait_status, 0);
  ::kill(-child.pid, SIGKILL);  // whatever the shell left behind in its group
  if (child.input >= 0 && child.input != child.master) ::close(child.input);
  child.input = -1;
  if (!reader_done) {
    co_await ws.async_write(asio::buffer(frame(3, exit_status_json(wait_status, command))),
                            use_tuple);
    co_await ws.async_close(websocket::close_code::normal, use_tuple);
  }
  if (!reader_done) {
    beast::error_code ignored;  // the read below ends either way
    beast::get_lowest_layer(stream).socket().cancel(ignored);
  }
  while (!reader_done) co_await signal.wait();
  {
    std::lock_guard lock(registry().mutex);
    --registry().exec_sessions[server];
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  co_return StreamOutcome::Done;
}

// [SECTION] Port-forward to a local listener

template <class Ws>
asio::awaitable<void> forward_reader(Ws& ws, tcp::socket& target, bool& done, Signal& signal) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) break;
    std::string message(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.consume(buffer.size());
    if (message.size() < 2 || message[0] != 0) continue;
    auto [wec, wn] = co_await asio::async_write(
        target, asio::buffer(message.data() + 1, message.size() - 1), use_tuple);
    if (wec) break;
  }
  beast::error_code ignored;  // ends the other direction too
  target.close(ignored);
  done = true;
  signal.notify();
}

template <class Stream>
asio::awaitable<StreamOutcome> run_port_forward(Stream& stream,
                                                http::request<http::string_body>& req,
                                                std::uint16_t pod_port, std::uint16_t local_port,
                                                const std::string& picked) {
  websocket::stream<Stream&> ws(stream);
  ws.set_option(websocket::stream_base::decorator([picked](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, picked);
  }));
  auto [aec] = co_await ws.async_accept(req, use_tuple);
  if (aec) co_return StreamOutcome::Done;
  ws.binary(true);
  tcp::socket target(stream.get_executor());
  auto [cec] = co_await target.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), local_port), use_tuple);
  const std::string port_bytes{static_cast<char>(pod_port & 0xFF),
                               static_cast<char>(pod_port >> 8)};
  co_await ws.async_write(asio::buffer(frame(0, port_bytes)), use_tuple);
  co_await ws.async_write(asio::buffer(frame(1, port_bytes)), use_tuple);
  if (cec) {
    co_await ws.async_write(
        asio::buffer(
            frame(1, "error forwarding port " + std::to_string(pod_port) + ": connection refused")),
        use_tuple);
    co_await ws.async_close(websocket::close_code::normal, use_tuple);
    co_return StreamOutcome::Done;
  }
  target.set_option(tcp::no_delay(true));
  Signal signal(stream.get_executor());
  bool reader_done = false;
  asio::co_spawn(stream.get_executor(), forward_reader(ws, target, reader_done, signal),
                 asio::detached);
  std::vector<char> buffer(65536);
  for (;;) {
    auto [ec, n] = co_await target.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) break;
    auto [wec, wn] = co_await ws.async_write(
        asio::buffer(frame(0, std::string_view(buffer.data(), n))), use_tuple);
    if (wec) break;
  }
  if (!reader_done) co_await ws.async_close(websocket::close_code::normal, use_tuple);
  if (!reader_done) {
    beast::error_code ignored;  // the read below ends either way
    beast::get_lowest_layer(stream).socket().cancel(ignored);
  }
  while (!reader_done) co_await signal.wait();
  co_return StreamOutcome::Done;
}

}  // namespace

template <class Stream>
asio::awaitable<StreamOutcome> serve_exec(StreamContext& context, Stream& stream,
                                          http::request<http::string_body>& req,
                                          const RecordedRequest& rec, const ApiRoute& route) {
  const std::vector<std::string> known{"v5.channel.k8s.io", "v4.channel.k8s.io"};
  auto picked = co_await refuse_or_pick(context, stream, req, rec, route, known);
  if (!picked) co_return StreamOutcome::Done;
  co_return co_await run_exec(stream, req, rec, *picked, context.server_address);
}

template <class Stream>
asio::awaitable<StreamOutcome> serve_port_forward(StreamContext& context, Stream& stream,
                                                  http::request<http::string_body>& req,
                                                  const RecordedRequest& rec,
                                                  const ApiRoute& route) {
  const std::vector<std::string> known{"portforward.k8s.io", "v4.channel.k8s.io"};
  auto picked = co_await refuse_or_pick(context, stream, req, rec, route, known);
  if (!picked) co_return StreamOutcome::Done;
  std::uint16_t pod_port = 0, local_port = 0;
  try {
    pod_port = static_cast<std::uint16_t>(std::stoi(rec.query_value("ports")));
  } catch (const std::exception&) {
  }
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().forwards.find({context.server_address, route.ns, route.name, pod_port});
    if (it != registry().forwards.end()) local_port = it->second;
  }
  // An unknown port still upgrades; the error channel says why, as the kubelet does.
  co_return co_await run_port_forward(stream, req, pod_port, local_port == 0 ? 1 : local_port,
                                      picked->protocol);
}

// [SECTION] Instantiations and test hooks

#define TARVELIN_FAKE_STREAMS(S)                                                               \
  template asio::awaitable<StreamOutcome> serve_exec(StreamContext&, S&,                       \
                                                     http::request<http::string_body>&,        \
                                                     const RecordedRequest&, const ApiRoute&); \
  template asio::awaitable<StreamOutcome> serve_port_forward(                                  \
      StreamContext&, S&, http::request<http::string_body>&, const RecordedRequest&,           \
      const ApiRoute&);
TARVELIN_FAKE_STREAMS(beast::ssl_stream<beast::tcp_stream>)
TARVELIN_FAKE_STREAMS(beast::tcp_stream)
#undef TARVELIN_FAKE_STREAMS

}  // namespace tarvelin::test::stream_io

namespace tarvelin::test {

void forward_pod_port(const FakeKube& fake, const std::string& ns, const std::string& pod,
                      std::uint16_t pod_port, std::uint16_t local_port) {
  auto& r = stream_io::registry();
  std::lock_guard lock(r.mutex);
  r.forwards[{"127.0.0.1:" + std::to_string(fake.port()), ns, pod, pod_port}] = local_port;
}

std::vector<std::string> exec_frames(const FakeKube& fake) {
  auto& r = stream_io::registry();
  std::lock_guard lock(r.mutex);
  return r.exec_frames["127.0.0.1:" + std::to_string(fake.port())];
}

int open_exec_sessions(const FakeKube& fake) {
  auto& r = stream_io::registry();
  std::lock_guard lock(r.mutex);
  return r.exec_sessions["127.0.0.1:" + std::to_string(fake.port())];
}

}  // namespace tarvelin::test
