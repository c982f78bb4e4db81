#pragma once

// Small pieces the fake's streaming answers share: a wake-up signal on the
// io thread, chunked HTTP answers, and noticing that the client went away.

#include "tests/support/fake_kube_cluster.hpp"
#include "tests/support/fake_kube_streams_hook.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <string>

namespace tarvelin::test::stream_io {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Touched on the io thread only: state is checked before every wait, so a
// notify can never fall between check and wait.
class Signal {
 public:
  explicit Signal(asio::any_io_executor ex) : timer_(ex) {}
  asio::awaitable<void> wait() {
    timer_.expires_at(deadline_);
    co_await timer_.async_wait(use_tuple);
  }
  void notify() { timer_.cancel(); }
  void deadline(std::chrono::steady_clock::duration after) {
    deadline_ = std::chrono::steady_clock::now() + after;
  }
  bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

template <class Stream>
asio::awaitable<bool> write_reply(Stream& stream, const ApiReply& reply, unsigned version,
                                  bool keep_alive = false) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, reply.content_type);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(keep_alive);
  res.body() = reply.body;
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec;
}

template <class Stream>
class ChunkedWriter {
 public:
  ChunkedWriter(Stream& stream, unsigned version, const std::string& content_type)
      : stream_(stream), res_{http::status::ok, version}, sr_{res_} {
    res_.set(http::field::content_type, content_type);
    res_.set("Audit-Id", "fake");
    res_.keep_alive(false);
    res_.chunked(true);
  }
  asio::awaitable<bool> start() {
    auto [ec, n] = co_await http::async_write_header(stream_, sr_, use_tuple);
    co_return !ec;
  }
  asio::awaitable<bool> chunk(const std::string& data) {
    if (data.empty()) co_return true;  // an empty chunk would end the body
    auto [ec, n] =
        co_await asio::async_write(stream_, http::make_chunk(asio::buffer(data)), use_tuple);
    co_return !ec;
  }
  asio::awaitable<bool> finish() {
    auto [ec, n] = co_await asio::async_write(stream_, http::make_chunk_last(), use_tuple);
    co_return !ec;
  }

 private:
  Stream& stream_;
  http::response<http::empty_body> res_;
  http::response_serializer<http::empty_body> sr_;
};

// Reads beside a streaming answer so a client that closes is noticed even
// while nothing is written. stop() must run before the stream goes.
template <class Stream>
class CloseWatcher {
 public:
  CloseWatcher(Stream& stream, Signal& signal) : stream_(stream), signal_(signal) {
    asio::co_spawn(stream.get_executor(), read_until_closed(), asio::detached);
  }
  bool gone() const { return gone_; }
  asio::awaitable<void> stop(bool reset) {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    beast::error_code ignored;  // the connection ends here either way
    if (reset) {
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    } else if (!done_) {
      socket.cancel(ignored);
    }
    while (!done_) co_await signal_.wait();
  }

 private:
  asio::awaitable<void> read_until_closed() {
    char buffer[512];
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer), use_tuple);
      if (ec) break;
    }
    gone_ = done_ = true;
    signal_.notify();
  }

  Stream& stream_;
  Signal& signal_;
  bool gone_ = false;
  bool done_ = false;
};

// Exec and port-forward over WebSocket (fake_kube_exec.cpp).
template <class Stream>
asio::awaitable<StreamOutcome> serve_exec(StreamContext& context, Stream& stream,
                                          http::request<http::string_body>& req,
                                          const RecordedRequest& rec, const ApiRoute& route);
template <class Stream>
asio::awaitable<StreamOutcome> serve_port_forward(StreamContext& context, Stream& stream,
                                                  http::request<http::string_body>& req,
                                                  const RecordedRequest& rec,
                                                  const ApiRoute& route);

}  // namespace tarvelin::test::stream_io
