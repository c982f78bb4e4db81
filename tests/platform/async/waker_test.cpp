/*
 * Checks that a CountingWaker records repaint requests, made directly or by a coroutine on a
 * worker, and lets a test wait for a given number of them.
 */
#include "platform/async/waker.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace tarvelin::platform::async;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tarvelin::Result;

TEST(CountingWaker, RecordsEachRequestWithItsDelayAndCause) {
  CountingWaker counting;
  // Calling through the base reference, as job() does, means that the cause left out in the first
  // call is filled in by what Waker declares.
  Waker& waker = counting;
  waker.request_repaint();
  waker.request_repaint("object-fetch");
  waker.request_repaint_after(1500ms, "copy-feedback");
  EXPECT_EQ(counting.count(), 3u);
  EXPECT_EQ(counting.immediate_count(), 2u);
  EXPECT_EQ(counting.delayed_count(), 1u);
  const auto requests = counting.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].cause, "");
  EXPECT_EQ(requests[1].cause, "object-fetch");
  EXPECT_EQ(requests[2].after, std::optional<std::chrono::milliseconds>(1500ms));
  EXPECT_EQ(requests[2].cause, "copy-feedback");
}

// A job's ending as the frame sees it: the value first, then the repaint.
awaitable<Result<void>> job(Sender<int> out, Waker& waker) {
  (void)out.send(42);
  waker.request_repaint("job");
  co_return Result<void>{};
}

TEST(CountingWaker, SeesARepaintRequestedFromAWorker) {
  Runtime runtime("waker-test", 1);
  CountingWaker waker;
  auto [tx, rx] = make_channel<int>();
  spawn(runtime, job(std::move(tx), waker)).detach();
  // job() sends its value before it asks for the repaint, so once one request is counted, try_recv
  // finds the value without waiting. Swapping those two steps would turn this into a race.
  ASSERT_TRUE(waker.wait_for(1, 5s));
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
  // A zero timeout only asks whether a second request has been counted already.
  EXPECT_FALSE(waker.wait_for(2, 0ms));
}

}  // namespace
