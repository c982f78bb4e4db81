#pragma once

// Streaming GETs (pod logs, watches): the answer body as it arrives, with no
// total or stall time-out, and a line reader over it. A non-2xx answer is an
// error carrying its Status, never data. Dropping or cancelling a stream
// aborts the transfer, so the server sees the stream closed. A stream holds
// its client's connections for as long as it lives: dropping the last other
// copy of the client (a kubeconfig change empties the client cache) leaves
// it open.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/kube/client.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/resource.hpp"

namespace tarvelin::platform::kube {

namespace detail {
struct StreamShared;
}

template <class T>
using StreamTask = boost::asio::awaitable<KubeResult<T>>;

class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&& other) noexcept;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();

  // The next bytes as they came off the wire; an empty text is the end of
  // the stream. A cancelled read loses nothing.
  StreamTask<std::string> read_some();
  // Bytes read_some gave that their reader is done with: the room they hold
  // serves a later answer's batch (see stream.cpp).
  static void give_back(std::string bytes);
  // Aborts the transfer; pending and later reads end with Cancelled.
  void cancel();

  int status() const;
  const std::string& content_type() const;

 private:
  friend StreamTask<ByteStream> open_stream(Client client, std::string path, QueryParams query,
                                            std::string accept);
  friend StreamTask<ByteStream> open_request_stream(Client client, std::string target,
                                                    std::string accept);
  ByteStream(std::shared_ptr<detail::StreamShared> shared, std::shared_ptr<detail::ClientCore> core)
      : core_(std::move(core)), shared_(std::move(shared)) {}
  // Declared first, so that it goes after the transfer was cancelled.
  std::shared_ptr<detail::ClientCore> core_;
  std::shared_ptr<detail::StreamShared> shared_;
};

// GET of an absolute API path (build it with object_path); resolves once the
// head is in. Values in `query` are encoded here.
StreamTask<ByteStream> open_stream(Client client, std::string path, QueryParams query,
                                   std::string accept);
// The answer to a GET of `target` (path and query, encoded), read as it
// arrives but limited as a request held whole is: it waits its turn among
// max_in_flight, and a stalled or dripping server or a body past
// max_body_bytes ends it with the request's error. For an answer that is
// long, not endless. Resolves once the head is in; a partial cancellation
// (an answer deadline) drops it only before then.
StreamTask<ByteStream> open_request_stream(Client client, std::string target, std::string accept);
// Accepting "*/*"; overloads, since a coroutine takes no default arguments.
StreamTask<ByteStream> open_stream(Client client, std::string path, QueryParams query);
StreamTask<ByteStream> open_stream(Client client, std::string path);

// Lines of a byte stream: each with its line feed; the last one before the
// end without it when the data did not end with one; an empty text at the
// end. A line longer than `max_line` bytes comes in pieces of that size, so
// one endless line cannot take all memory.
class LineReader {
 public:
  explicit LineReader(ByteStream stream, std::size_t max_line = std::size_t{1} << 20)
      : stream_(std::move(stream)), max_line_(max_line) {}

  StreamTask<std::string> read_line();
  ByteStream& stream() { return stream_; }

 private:
  ByteStream stream_;
  std::size_t max_line_;
  std::string pending_;
  std::size_t start_ = 0;    // pending_ before this was handed out already
  std::size_t scanned_ = 0;  // pending_ before this holds no line feed after start_
  bool ended_ = false;
};

}  // namespace tarvelin::platform::kube
