#include "platform/kube/stream.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/kube/handoff.hpp"
#include "platform/kube/stream_queue.hpp"
#include "platform/kube/transport.hpp"

namespace tarvelin::platform::kube {
namespace detail {

// A follow stream can outrun its reader; past this much the transfer pauses.
constexpr std::size_t stream_high_water = std::size_t{1} << 20;
// A long answer read as it comes is one of a few at once (a list per
// namespace), so each holds less ahead of its reader.
constexpr std::size_t request_stream_high_water = std::size_t{1} << 20;

// Pieces that wait for their reader join up to this size.
constexpr std::size_t join_below = std::size_t{64} << 10;
// A request's reader wants the whole answer, not each piece as it comes:
// the I/O thread gathers its pieces into batches of this size before it
// queues one, so the reader is woken, and the queue locked, once a batch
// (most lists of a namespace come as one), and a list's items are mostly
// whole in what the reader holds. Not larger: an answer holds its batch on
// the I/O thread until the batch is queued, and a refresh of a big cluster
// has dozens of namespaces' answers on the wire at once.
constexpr std::size_t request_batch_bytes = std::size_t{128} << 10;
// A batch's first block; one that outgrows it takes the whole batch's room:
// a batch is queued once it holds its size, and libcurl hands over at most
// 16 KiB at a time.
constexpr std::size_t first_batch_block = std::size_t{64} << 10;
constexpr std::size_t batch_room = request_batch_bytes + (std::size_t{16} << 10);

using OpenHandler = std::move_only_function<void(KubeResult<void>)>;

// Batches their readers are done with, for the I/O thread's next ones. Freed,
// a batch at the top of the I/O thread's arena trims the heap there (a system
// call that flushes every thread's TLB), and the next batch faults its pages
// in again; a big cluster's refresh reads dozens of batches a second.
class SpareBatches {
 public:
  // Room for a whole batch, or an empty text when none is spare.
  std::string take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string out = std::move(spare_.back());
    spare_.pop_back();
    return out;
  }
  void give(std::string batch) {
    if (batch.capacity() < request_batch_bytes) return;
    batch.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < max_spare) spare_.push_back(std::move(batch));
  }

 private:
  // Enough for the batches a quiet refresh has out at once (with too few
  // the page faults come back); about 2.3 MiB at most.
  static constexpr std::size_t max_spare = 16;
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

SpareBatches& spare_batches() {
  static auto* batches = new SpareBatches();  // outlives every worker thread
  return *batches;
}

struct StreamShared : StreamSink {
  StreamShared(std::weak_ptr<TransportState> t, std::uint64_t i, std::string display,
               std::size_t high_water, std::size_t batch_size)
      : transport(std::move(t)),
        id(i),
        display_server(std::move(display)),
        batch_bytes(batch_size),
        queue(high_water, [weak = transport, i] { resume_transfer(weak, i); }) {}

  void opened(int http_status, std::string type) override {
    status = http_status;
    content_type = std::move(type);
    // A request's reader hears of the head with its first batch or the end:
    // one wake-up of its thread serves both.
    if (batch_bytes > 0) {
      open_held = true;
      return;
    }
    answer_open(KubeResult<void>());
  }

  bool data(std::string_view bytes) override {
    if (batch_bytes == 0) return queue.push_bytes(bytes, join_below);
    if (batch.size() + bytes.size() > batch.capacity()) make_room(bytes.size());
    batch.append(bytes);
    if (batch.size() < batch_bytes) return true;
    const std::size_t size = batch.size();
    if (queue.push_kept(batch, size)) {
      batch = std::string();
      release_open();
      return true;
    }
    // Refused: the transfer pauses, and these bytes come again.
    batch.resize(size - bytes.size());
    return false;
  }

  // A spare batch's room when there is one, else a small first block (most
  // answers are small), then the whole batch's size.
  void make_room(std::size_t more) {
    std::string spare = spare_batches().take();
    if (spare.capacity() >= batch.size() + more) {
      spare.append(batch);
      batch.swap(spare);
    } else {
      batch.reserve(batch.empty() ? std::max(first_batch_block, more)
                                  : std::max(batch_room, batch.size() + more));
    }
    spare_batches().give(std::move(spare));  // one too small, or the room outgrown
  }

  // The batch not yet queued goes ahead of the end; on the I/O thread.
  void finish_queue(std::optional<KubeError> error) {
    std::optional<std::string> last;
    if (!batch.empty()) last.emplace(std::move(batch));
    const std::size_t weight = last ? last->size() : 0;
    batch = std::string();
    queue.finish(std::move(error), std::move(last), weight);
  }

  void release_open() {
    if (std::exchange(open_held, false)) answer_open(KubeResult<void>());
  }

  void answer_open(KubeResult<void> result) {
    OpenHandler handler;
    {
      std::lock_guard lock(mutex);
      if (open_answered) return;
      open_answered = true;
      handler = std::move(open_handler);
    }
    if (handler) handler(std::move(result));
  }

  void completed(KubeResult<HttpAnswer> result) {
    ended.store(true, std::memory_order_release);
    bool was_open = open_held;
    if (!was_open) {
      std::lock_guard lock(mutex);
      was_open = open_answered;
    }
    if (was_open) {
      finish_queue(result ? std::nullopt : std::optional<KubeError>(std::move(result.error())));
      release_open();
      return;
    }
    if (!result) {
      answer_open(kube_fail(std::move(result.error())));
    } else {
      answer_open(kube_fail(api_error_from_answer(result->status, result->body)));
    }
  }

  void cancel() {
    // A transfer that ended is gone; telling the I/O thread would only wake it.
    if (!ended.load(std::memory_order_acquire)) cancel_transfer(transport, id);
    queue.finish(
        make_error(KubeErrorKind::Cancelled, "The stream from " + display_server + " was closed"));
  }

  std::weak_ptr<TransportState> transport;
  std::uint64_t id;
  std::string display_server;
  int status = 0;
  std::string content_type;
  std::size_t batch_bytes;
  std::string batch;       // touched by the I/O thread only
  bool open_held = false;  // likewise: the head came, its reader not yet told
  StreamQueue<std::string> queue;
  std::mutex mutex;
  bool open_answered = false;
  OpenHandler open_handler;
  std::atomic<bool> ended{false};
};

namespace {

namespace asio = boost::asio;

// With `request_limits`, the transfer is limited as a request is (see
// Transport::submit_request_stream).
template <class Token>
auto async_open(std::shared_ptr<ClientCore> core, HttpRequest request, bool request_limits,
                Token&& token) {
  return asio::async_initiate<Token, void(KubeResult<std::shared_ptr<StreamShared>>)>(
      [request_limits](auto handler, std::shared_ptr<ClientCore> client, HttpRequest req) {
        Transport& transport = client->transport;
        const std::uint64_t id = transport.next_id();
        auto shared = std::make_shared<StreamShared>(
            transport.state(), id, transport.display_server(),
            request_limits ? request_stream_high_water : stream_high_water,
            request_limits ? request_batch_bytes : 0);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([state = transport.state(), id](asio::cancellation_type type) {
            // Partial: an answer deadline passed (see answer_deadline.hpp).
            if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::total)) !=
                asio::cancellation_type::none) {
              detail::cancel_transfer(state, id);
            } else {
              detail::cancel_unanswered_transfer(state, id);
            }
          });
        }
        shared->open_handler =
            [deliver = answer_on_own_executor<KubeResult<std::shared_ptr<StreamShared>>>(
                 std::move(handler)),
             weak = std::weak_ptr<StreamShared>(shared)](KubeResult<void> result) mutable {
              KubeResult<std::shared_ptr<StreamShared>> answer =
                  kube_fail(make_error(KubeErrorKind::Cancelled, "The stream was closed"));
              if (!result) {
                answer = kube_fail(std::move(result.error()));
              } else if (auto strong = weak.lock()) {
                answer = strong;
              }
              deliver(std::move(answer));
            };
        auto completed = [shared](KubeResult<HttpAnswer> result) {
          shared->completed(std::move(result));
        };
        if (request_limits) {
          transport.submit_request_stream(id, std::move(req), shared, std::move(completed));
        } else {
          transport.submit_stream(id, std::move(req), shared, std::move(completed));
        }
      },
      token, std::move(core), std::move(request));
}

}  // namespace
}  // namespace detail

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    if (shared_) shared_->cancel();
    shared_ = std::move(other.shared_);
    core_ = std::move(other.core_);
  }
  return *this;
}

ByteStream::~ByteStream() {
  if (shared_) shared_->cancel();
}

void ByteStream::cancel() {
  if (shared_) shared_->cancel();
}

int ByteStream::status() const { return shared_ ? shared_->status : 0; }

const std::string& ByteStream::content_type() const {
  static const std::string none;
  return shared_ ? shared_->content_type : none;
}

void ByteStream::give_back(std::string bytes) { detail::spare_batches().give(std::move(bytes)); }

StreamTask<std::string> ByteStream::read_some() {
  if (!shared_) co_return kube_fail(make_error(KubeErrorKind::Cancelled, "The stream is not open"));
  std::shared_ptr<detail::StreamShared> shared = shared_;
  std::optional<detail::StreamQueue<std::string>::Item> ready = shared->queue.try_pop();
  if (!ready) {
    auto op = shared->queue.async_pop(boost::asio::use_awaitable);
    auto popped = co_await std::move(op);
    ready.emplace(std::move(popped));
  }
  auto& item = *ready;
  if (!item) co_return kube_fail(std::move(item.error()));
  if (!item->has_value()) co_return std::string();
  co_return std::move(**item);
}

StreamTask<ByteStream> open_stream(Client client, std::string path, QueryParams query,
                                   std::string accept) {
  detail::HttpRequest request;
  request.target = path + query_string(query);
  request.accept = std::move(accept);
  auto op =
      detail::async_open(client.core(), std::move(request), false, boost::asio::use_awaitable);
  auto shared = co_await std::move(op);
  if (!shared) co_return kube_fail(std::move(shared.error()));
  co_return ByteStream(std::move(*shared), client.core());
}

StreamTask<ByteStream> open_request_stream(Client client, std::string target, std::string accept) {
  detail::HttpRequest request;
  request.target = std::move(target);
  request.accept = std::move(accept);
  auto op = detail::async_open(client.core(), std::move(request), true, boost::asio::use_awaitable);
  auto shared = co_await std::move(op);
  if (!shared) co_return kube_fail(std::move(shared.error()));
  co_return ByteStream(std::move(*shared), client.core());
}

StreamTask<ByteStream> open_stream(Client client, std::string path, QueryParams query) {
  return open_stream(std::move(client), std::move(path), std::move(query), std::string("*/*"));
}

StreamTask<ByteStream> open_stream(Client client, std::string path) {
  return open_stream(std::move(client), std::move(path), QueryParams{}, std::string("*/*"));
}

StreamTask<std::string> LineReader::read_line() {
  for (;;) {
    const std::size_t feed = pending_.find('\n', std::max(start_, scanned_));
    if (feed != std::string::npos && feed + 1 - start_ <= max_line_) {
      std::string line = pending_.substr(start_, feed + 1 - start_);
      start_ = feed + 1;
      co_return line;
    }
    if (pending_.size() - start_ >= max_line_) {
      std::string piece = pending_.substr(start_, max_line_);
      start_ += max_line_;
      co_return piece;
    }
    scanned_ = pending_.size();
    if (ended_) {
      std::string last = pending_.substr(start_);
      pending_.clear();
      start_ = scanned_ = 0;
      co_return last;
    }
    auto chunk = co_await stream_.read_some();
    if (!chunk) co_return kube_fail(std::move(chunk.error()));
    if (chunk->empty()) {
      ended_ = true;
      continue;
    }
    // Consumed bytes go once per chunk, not once per line.
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    pending_ += *chunk;
  }
}

}  // namespace tarvelin::platform::kube
