#pragma once

// Port-forward over WebSocket ("portforward.k8s.io"): per requested port a
// data and an error channel, each opened by the port in 2 bytes little-endian.
// A port's stream is an Asio AsyncReadStream/AsyncWriteStream, so an HTTP
// client (Beast) can run a request over it. A refused upgrade is an Api
// error with the HTTP status (403 included).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kube/stream.hpp"

namespace tarvelin::platform::kube {

namespace detail {
struct PortShared;
struct ForwardShared;
}  // namespace detail

class PortStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Done = std::function<void(boost::system::error_code, std::size_t)>;

  executor_type get_executor() const { return executor_; }

  // End of stream is boost::asio::error::eof; a text on the error channel
  // or a broken connection is connection_reset, with the text in last_error().
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          // A cancelled read (a deadline, a dropped caller) ends with
          // operation_aborted at once; the bytes stay for a later read.
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          start_read(buffer, wrap(std::move(handler)));
          if (slot.is_connected()) {
            std::weak_ptr<detail::PortShared> weak = shared_;
            slot.assign([weak](boost::asio::cancellation_type) { cancel_read(weak); });
          }
        },
        token, boost::asio::mutable_buffer(*boost::asio::buffer_sequence_begin(buffers)));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) {
          start_write(buffer, wrap(std::move(handler)));
        },
        token, boost::asio::const_buffer(*boost::asio::buffer_sequence_begin(buffers)));
  }

  std::string last_error() const;

 private:
  friend class PortForward;
  PortStream(std::shared_ptr<detail::PortShared> shared, executor_type executor)
      : shared_(std::move(shared)), executor_(std::move(executor)) {}

  // The handler runs on its own executor (or the stream's), never inline.
  template <class Handler>
  Done wrap(Handler handler) {
    auto ex = boost::asio::get_associated_executor(handler, executor_);
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    return [ex, shared_handler](boost::system::error_code ec, std::size_t n) {
      boost::asio::post(ex, [shared_handler, ec, n] {
        auto slot = boost::asio::get_associated_cancellation_slot(*shared_handler);
        if (slot.is_connected()) slot.clear();
        std::move (*shared_handler)(ec, n);
      });
    };
  }
  static void cancel_read(const std::weak_ptr<detail::PortShared>& weak);
  void start_read(boost::asio::mutable_buffer buffer, Done done);
  void start_write(boost::asio::const_buffer buffer, Done done);

  std::shared_ptr<detail::PortShared> shared_;
  executor_type executor_;
};

class PortForward {
 public:
  PortForward() = default;
  PortForward(PortForward&&) noexcept = default;
  PortForward& operator=(PortForward&&) noexcept;
  ~PortForward();  // closes the connection and every port's stream

  // Once per requested port; nullopt for a port not asked for or taken already.
  std::optional<PortStream> take_stream(std::uint16_t port);
  void close();

 private:
  friend StreamTask<PortForward> open_port_forward(Client client, std::string ns, std::string pod,
                                                   std::vector<std::uint16_t> ports);
  explicit PortForward(std::shared_ptr<detail::ForwardShared> shared)
      : shared_(std::move(shared)) {}
  std::shared_ptr<detail::ForwardShared> shared_;
};

StreamTask<PortForward> open_port_forward(Client client, std::string ns, std::string pod,
                                          std::vector<std::uint16_t> ports);

}  // namespace tarvelin::platform::kube
