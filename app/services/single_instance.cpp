#include "app/services/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "core/config/settings.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/log/log.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

constexpr std::string_view target = "tarvelin_app::startup";
// More than the request, so that a longer message is seen as one and refused.
constexpr std::size_t read_limit = 32;

bool capture_env_set() {
  const char* value = std::getenv("TARVELIN_CAPTURE");
  return value && *value;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<Ms>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  constexpr std::size_t max_bytes = 64;  // no port number is this long
  auto text = platform::text::read_own_file(path, max_bytes, platform::text::FileLinks::refuse);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The port file holds no secret, but only the user's own processes have any
// business reading it, like everything in the application directory.
bool write_port_file(const fs::path& path, std::uint16_t port) {
  // O_NONBLOCK: a FIFO in the file's place fails the open instead of waiting.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  const std::string text = std::to_string(port);
  bool ok = true;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

// A bound, listening loopback socket and its port, or nothing.
std::optional<std::pair<int, std::uint16_t>> open_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::make_pair(fd, ntohs(addr.sin_port));
}

// Reads what the peer sends until it closes, the limit is passed or the
// time-out ends.
std::string read_request(int fd, Ms timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  std::array<char, read_limit + 1> buf{};
  while (got.size() <= read_limit) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buf.data(), buf.size() - got.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return got;
}

void bring_to_front(UiSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.ui) return;  // the window does not exist yet
  using platform::ui::ViewportCommandKind;
  slot.ui->send_viewport_command({ViewportCommandKind::Visible});
  slot.ui->send_viewport_command({ViewportCommandKind::Unminimise});
  slot.ui->send_viewport_command({ViewportCommandKind::Focus});
  slot.ui->request_repaint("show request");
}

void listen_loop(int listen_fd, std::shared_ptr<UiSlot> slot,
                 std::shared_ptr<std::atomic<bool>> stopping, InstanceTiming timing) {
  platform::async::ensure_signal_stack();
  platform::async::set_current_thread_name("tarvelin-instance");
  while (!stopping->load()) {
    const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping->load()) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // Out of descriptors or similar: wait a little instead of spinning.
      ::poll(nullptr, 0, 100);
      continue;
    }
    const std::string request = read_request(client, timing.read_timeout);
    ::close(client);
    if (request == show_request) {
      platform::log::log_info(target, "Show request received: bringing the window to the front");
      bring_to_front(*slot);
    }
  }
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, int listen_fd, InstanceTiming timing)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      slot_(std::make_shared<UiSlot>()),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
  listener_ = std::thread(listen_loop, listen_fd_, slot_, stopping_, timing);
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (listener_.joinable()) {
    stopping_->store(true);
    // Wakes the blocked accept.
    ::shutdown(listen_fd_, SHUT_RDWR);
    listener_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void register_ui_context(SingleInstanceGuard& guard, const platform::ui::UiHandle& ui) {
  std::lock_guard lock(guard.ui_slot()->mutex);
  guard.ui_slot()->ui = ui;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  text = platform::text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

bool send_show_request(std::uint16_t port, Ms connect_timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof(error);
    ok = ::poll(&p, 1, static_cast<int>(connect_timeout.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  if (ok) {
    const int flags = ::fcntl(fd, F_GETFL);
    ok =
        flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && write_all(fd, show_request);
  }
  ::close(fd);
  return ok;
}

InstanceCheck check_single_instance(bool allow_multiple_instances) {
  if (allow_multiple_instances || capture_env_set()) return {};
  auto dir = core::app_dir();
  if (!dir) return {};
  return check_single_instance_in(*dir, false, false);
}

InstanceCheck check_single_instance_in(const fs::path& dir, bool allow_multiple_instances,
                                       bool capture_mode, InstanceTiming timing) {
  if (allow_multiple_instances || capture_mode) return {};
  const fs::path lock_path = dir / lock_file_name;
  const fs::path port_path = dir / port_file_name;
  // Close-on-exec: a child that outlives us (a browser opener) must not keep
  // the lock and block every later start. O_NONBLOCK: a FIFO in the lock's
  // place fails the open instead of holding the start.
  const int lock_fd =
      ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock_fd < 0) return {};
  ::fchmod(lock_fd, 0600);

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    auto listener = open_listener();
    if (listener && !write_port_file(port_path, listener->second)) {
      ::close(listener->first);
      listener.reset();
    }
    if (!listener) {
      // A port left by an earlier run could now belong to another program;
      // a second start must not take that for us and exit without a window.
      std::error_code ignored;
      fs::remove(port_path, ignored);
    }
    InstanceCheck check;
    check.guard =
        std::make_unique<SingleInstanceGuard>(lock_fd, listener ? listener->first : -1, timing);
    return check;
  }
  // Only a lock held elsewhere means another instance; any other lock error
  // (no flock on this file system) starts an ordinary instance.
  const bool held = errno == EWOULDBLOCK;
  if (held) {
    const auto text = read_small_file(port_path);
    const auto port = text ? parse_port_text(*text) : std::nullopt;
    if (port && send_show_request(*port, timing.connect_timeout)) {
      ::close(lock_fd);
      return InstanceCheck{InstanceOutcome::AlreadyRunning, nullptr};
    }
  }
  ::close(lock_fd);
  return {};
}

}  // namespace tarvelin::app
