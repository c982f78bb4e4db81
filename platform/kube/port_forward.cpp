/*
 * Carries TCP-like byte streams for a pod's ports over one WebSocket. open_port_forward opens the
 * socket, makes one PortShared per port and installs handlers that use the first byte of each
 * message to find the port and channel. Incoming bytes wait in PortShared until a read takes them,
 * and a read waits there until bytes or the end arrive. The port's mutex guards that state, and
 * completions are picked under it but run after it is released. The ports share the socket, so
 * closing the PortForward ends them together.
 */
#include "platform/kube/port_forward.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <mutex>

#include "platform/kube/websocket.hpp"

namespace tarvelin::platform::kube {
namespace detail {

// One port: bytes in arrive from the socket's strand; a read waits for them.
struct PortShared {
  std::uint16_t port = 0;
  unsigned char data_channel = 0;
  std::shared_ptr<ChannelSocket> socket;
  std::mutex mutex;
  std::string pending;
  std::size_t pending_start = 0;  // handed out already; dropped when a frame arrives
  bool data_prefix_seen = false, error_prefix_seen = false;
  // Set by a text on the error channel or by the end of the socket. Bytes still in pending can be
  // read afterwards.
  bool ended = false;
  std::string error;
  std::optional<PortStream::Done> reader;
  // Points into the caller's memory, so it may be written only while reader is set.
  std::optional<boost::asio::mutable_buffer> read_buffer;

  // Under the lock: completes a waiting read when there is something for it.
  std::optional<std::function<void()>> serve_reader() {
    // Buffered bytes go before the end, so a read after the end still drains them. With 10 bytes
    // pending, pending_start 4 and room for 4, it hands out 4, moves pending_start to 8 and leaves
    // 2.
    const bool have = pending.size() > pending_start;
    if (!reader || (!have && !ended)) return std::nullopt;
    // Taking the reader out before it is called keeps a later frame or a cancel from completing
    // the same read twice.
    PortStream::Done done = std::move(*reader);
    reader.reset();
    if (have) {
      const std::size_t n = std::min(pending.size() - pending_start, read_buffer->size());
      std::memcpy(read_buffer->data(), pending.data() + pending_start, n);
      pending_start += n;
      return [done, n] { done({}, n); };
    }
    // Without an error text the end is a clean eof; with one the reader gets connection_reset and
    // finds the text through last_error().
    auto ec = error.empty()
                  ? boost::asio::error::make_error_code(boost::asio::error::eof)
                  : boost::asio::error::make_error_code(boost::asio::error::connection_reset);
    return [done, ec] { done(ec, 0); };
  }

  void arrive(std::string_view bytes, bool on_error_channel) {
    std::optional<std::function<void()>> run;
    {
      std::lock_guard lock(mutex);
      bool& seen = on_error_channel ? error_prefix_seen : data_prefix_seen;
      if (!seen) {
        // The first frame of each channel names the port.
        seen = true;
        // Payload behind the two port bytes in the same frame is kept; a shorter frame is consumed
        // whole.
        bytes.remove_prefix(std::min<std::size_t>(2, bytes.size()));
      }
      // A frame with only the port number stops here. On the error channel this matters, since
      // going on would end the stream with an empty error.
      if (bytes.empty()) return;
      if (on_error_channel) {
        error = std::string(bytes);
        ended = true;
      } else {
        // Dropping the bytes already read before appending keeps the buffer at the unread part
        // plus the new frame.
        pending.erase(0, pending_start);
        pending_start = 0;
        pending.append(bytes);
      }
      run = serve_reader();
    }
    // Runs without the lock, because the mutex is not recursive and a completion may come back to
    // this port.
    if (run) (*run)();
  }

  void end(std::optional<KubeError> failure) {
    std::optional<std::function<void()>> run;
    {
      std::lock_guard lock(mutex);
      // The first end wins, so a socket that closes after an error text does not replace that
      // text.
      if (ended) return;
      ended = true;
      if (failure) error = failure->text;
      run = serve_reader();
    }
    if (run) (*run)();
  }
};

// What one PortForward owns; taken[i] belongs to ports[i], so both grow together.
struct ForwardShared {
  std::shared_ptr<ChannelSocket> socket;
  std::vector<std::shared_ptr<PortShared>> ports;
  std::vector<bool> taken;
  boost::asio::any_io_executor executor;
};

}  // namespace detail

std::string PortStream::last_error() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

void PortStream::start_read(boost::asio::mutable_buffer buffer, Done done) {
  std::optional<std::function<void()>> run;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->reader = std::move(done);
    shared_->read_buffer = buffer;
    // An empty buffer completes at once with success and 0 bytes; otherwise it would wait for data
    // it cannot hold.
    if (buffer.size() == 0) {
      auto d = std::move(*shared_->reader);
      shared_->reader.reset();
      run = [d] { d({}, 0); };
    } else {
      run = shared_->serve_reader();
    }
  }
  if (run) (*run)();
}

void PortStream::cancel_read(const std::weak_ptr<detail::PortShared>& weak) {
  auto shared = weak.lock();
  if (!shared) return;
  std::optional<Done> done;
  {
    std::lock_guard lock(shared->mutex);
    // No reader means the read has already completed, and that result stands.
    if (!shared->reader) return;
    done = std::move(shared->reader);
    // Moving from an optional leaves it engaged, so the reset is what marks the read as gone.
    // Unread bytes in pending are untouched.
    shared->reader.reset();
    shared->read_buffer.reset();
  }
  (*done)(boost::asio::error::make_error_code(boost::asio::error::operation_aborted), 0);
}

void PortStream::start_write(boost::asio::const_buffer buffer, Done done) {
  // Bounded frames keep one large write from becoming one huge message.
  const std::size_t n = std::min<std::size_t>(buffer.size(), 64 * 1024);
  // The message starts with the channel byte and copies the payload. Of 100000 bytes, 65536 are
  // sent and reported, and the caller writes the other 34464 with a further call.
  std::string message(1, static_cast<char>(shared_->data_channel));
  message.append(static_cast<const char*>(buffer.data()), n);
  shared_->socket->send(std::move(message), [done, n](bool written) {
    if (written) {
      done({}, n);
    } else {
      done(boost::asio::error::make_error_code(boost::asio::error::connection_reset), 0);
    }
  });
}

PortForward& PortForward::operator=(PortForward&& other) noexcept {
  if (this != &other) {
    // Streams already taken hold the socket too, so dropping shared_ alone would leave the old
    // connection open.
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

PortForward::~PortForward() { close(); }

void PortForward::close() {
  // shared_ is null after a move or default construction. It stays set after a close, so the
  // destructor calls the socket's close again.
  if (shared_ && shared_->socket) shared_->socket->close();
}

std::optional<PortStream> PortForward::take_stream(std::uint16_t port) {
  if (!shared_) return std::nullopt;
  for (std::size_t i = 0; i < shared_->ports.size(); ++i) {
    // A port requested twice has two entries, and each call takes the next free one. A taken entry
    // stays taken after its stream is gone.
    if (shared_->ports[i]->port != port || shared_->taken[i]) continue;
    shared_->taken[i] = true;
    return PortStream(shared_->ports[i], shared_->executor);
  }
  return std::nullopt;
}

StreamTask<PortForward> open_port_forward(Client client, std::string ns, std::string pod,
                                          std::vector<std::uint16_t> ports) {
  auto path = object_path(kinds::pod(), ns, pod, "portforward");
  if (!path) co_return kube_fail(std::move(path.error()));
  // Two channels per port must fit the one-byte channel number: the 127th port gets 252 and 253.
  if (ports.empty() || ports.size() > 127) {
    co_return kube_fail(
        make_error(KubeErrorKind::Invalid, "A port-forward needs between 1 and 127 ports"));
  }
  QueryParams query;
  // The order of these parameters decides the channel numbers, so it must match the loop that
  // fills shared->ports.
  for (auto p : ports) query.emplace_back("ports", std::to_string(p));
  std::string target = *path + query_string(query);
  std::vector<std::string> protocols{"portforward.k8s.io"};
  auto executor = co_await boost::asio::this_coro::executor;
  auto op = detail::open_channel_socket(std::move(client), std::move(target), std::move(protocols),
                                        executor);
  auto socket = co_await std::move(op);
  if (!socket) co_return kube_fail(std::move(socket.error()));
  auto shared = std::make_shared<detail::ForwardShared>();
  shared->socket = *socket;
  shared->executor = (*socket)->executor();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto port = std::make_shared<detail::PortShared>();
    port->port = ports[i];
    // The third port has i = 2, so its data channel is 4 and its error channel 5.
    port->data_channel = static_cast<unsigned char>(2 * i);
    port->socket = *socket;
    shared->ports.push_back(std::move(port));
    shared->taken.push_back(false);
  }
  detail::ChannelHandlers handlers;
  // PortShared owns the socket, so strong pointers in the socket's handlers would form a cycle.
  // The list is copied here, after the ports are filled in and before the socket starts.
  std::vector<std::weak_ptr<detail::PortShared>> weak_ports(shared->ports.begin(),
                                                            shared->ports.end());
  handlers.message = [weak_ports](std::string message) {
    if (message.empty()) return;
    const auto channel = static_cast<unsigned char>(message[0]);
    // Channel 5 gives index 2 and an odd remainder: the third port's error channel. Numbers beyond
    // the requested ports are dropped.
    if (channel / 2 >= weak_ports.size()) return;
    auto port = weak_ports[channel / 2].lock();
    if (!port) return;
    std::string_view bytes(message);
    bytes.remove_prefix(1);
    port->arrive(bytes, channel % 2 == 1);
  };
  handlers.end = [weak_ports](std::optional<KubeError> error) {
    // Each port still alive gets the same reason; one that has already ended ignores it.
    for (auto& weak : weak_ports) {
      if (auto port = weak.lock()) port->end(error);
    }
  };
  (*socket)->start(std::move(handlers));
  co_return PortForward(std::move(shared));
}

}  // namespace tarvelin::platform::kube
