/*
 * Checks a channel from both ends: polling with try_recv(), awaiting with recv(), dropping senders
 * or the receiver, and sending from several threads at once. A channel closes when its last sender
 * is overwritten or destroyed, so the tests mind where each copy lives. One test sends numbers
 * through a coroutine and back on a runtime, and the last covers a slot that holds one value and
 * overwrites it.
 */
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tarvelin::platform::async;
using boost::asio::awaitable;
using tarvelin::Result;

template <class T>
std::expected<T, RecvError> value(T v) {
  return std::expected<T, RecvError>(std::move(v));
}

const std::unexpected<RecvError> empty(RecvError::Empty);
const std::unexpected<RecvError> closed(RecvError::Closed);

TEST(Channel, ClosesWhenTheLastSenderGoesAndTheQueueIsDrained) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv(), empty);
  ASSERT_TRUE(tx.send(1).has_value());
  Sender<int> copy = tx;
  ASSERT_TRUE(copy.send(2).has_value());
  // The copy still keeps the channel open, so the drained queue below reports Empty, not Closed.
  tx = Sender<int>();
  EXPECT_EQ(rx.try_recv(), value(1));
  EXPECT_EQ(rx.try_recv(), value(2));
  EXPECT_EQ(rx.try_recv(), empty);
  ASSERT_TRUE(copy.send(3).has_value());
  copy = Sender<int>();
  // Sent before the close, so still delivered.
  EXPECT_EQ(rx.try_recv(), value(3));
  EXPECT_EQ(rx.try_recv(), closed);
  // Closed is lasting: asking again gives the same answer.
  EXPECT_EQ(rx.try_recv(), closed);
}

TEST(Channel, SendAfterTheReceiverIsGoneReportsItAndFreesQueuedValues) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  auto tracked = std::make_shared<int>(0);
  std::weak_ptr<int> watch = tracked;
  auto [shared_tx, shared_rx] = make_channel<std::shared_ptr<int>>();
  ASSERT_TRUE(shared_tx.send(std::move(tracked)).has_value());
  ASSERT_TRUE(tx.send(std::make_unique<int>(7)).has_value());
  {
    // Moving the receivers into locals ends them at the closing brace while both senders live on.
    // The queued shared_ptr must be freed right then, not when its sender goes.
    auto drop = std::move(shared_rx);
    auto drop_too = std::move(rx);
  }
  EXPECT_TRUE(watch.expired());
  auto sent = tx.send(std::make_unique<int>(8));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "receiver gone");
  EXPECT_EQ(Sender<int>().send(1), Result<void>(tarvelin::fail("receiver gone")));
}

// Echoes each value + 1 until the channel closes; counts resumes that
// happened off its runtime's workers (there should be none).
awaitable<Result<int>> echo(Runtime& runtime, Receiver<int> in, Sender<int> out) {
  int wrong_thread = 0;
  while (auto got = co_await in.recv()) {
    wrong_thread += runtime.in_worker_thread() ? 0 : 1;
    (void)out.send(*got + 1);
  }
  co_return wrong_thread;
}

TEST(Channel, AwaitedRecvResumesOnItsOwnExecutorWhenAnotherThreadSends) {
  Runtime runtime("channel-test", 2);
  auto [in_tx, in_rx] = make_channel<int>();
  auto [out_tx, out_rx] = make_channel<int>();
  auto task = spawn(runtime, echo(runtime, std::move(in_rx), std::move(out_tx)));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(in_tx.send(i).has_value());
    // Taking each answer before the next send lets the echo run dry and suspend between values,
    // which is what exercises the resume.
    EXPECT_EQ(block_on(runtime, out_rx.recv()), Result<std::optional<int>>(i + 1));
  }
  // Ends the loop in echo, which then lets go of its own sender; that is why the last recv below
  // gives nullopt.
  in_tx = Sender<int>();
  EXPECT_EQ(block_on(runtime, task.join()), Result<int>(0));
  EXPECT_EQ(block_on(runtime, out_rx.recv()), Result<std::optional<int>>(std::nullopt));
}

TEST(Channel, ManyProducersEachKeepTheirOrder) {
  constexpr int producers = 4;
  constexpr int per_producer = 1000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::jthread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, sender = tx] {
      for (int i = 0; i < per_producer; ++i) {
        (void)sender.send({p, i});
      }
    });
  }
  // Each producer has its own copy. If this one stayed, the loop below would never see Closed and
  // would spin for ever.
  tx = Sender<std::pair<int, int>>();
  std::vector<int> next(producers, 0);
  int total = 0;
  for (;;) {
    auto got = rx.try_recv();
    if (!got) {
      if (got.error() == RecvError::Closed) {
        break;
      }
      std::this_thread::yield();
      continue;
    }
    // Producers may interleave, but each one's numbers must come as 0, 1, 2 and so on; next holds
    // the number due from each.
    ASSERT_EQ(got->second, next[got->first]) << "producer " << got->first;
    ++next[got->first];
    ++total;
  }
  EXPECT_EQ(total, producers * per_producer);
}

TEST(LatestSlot, ANewValueReplacesAnUnreadOne) {
  LatestSlot<std::string> slot;
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(slot.take(), std::nullopt);
  slot.put("snapshot 1");
  slot.put("snapshot 2");
  EXPECT_TRUE(slot.has_value());
  EXPECT_EQ(slot.take(), std::optional<std::string>("snapshot 2"));
  EXPECT_EQ(slot.take(), std::nullopt);
  slot.put("snapshot 3");
  EXPECT_EQ(slot.take(), std::optional<std::string>("snapshot 3"));
}

}  // namespace
