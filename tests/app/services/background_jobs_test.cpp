// Background jobs on the shared "tarvelin-shell" runtime with real threads;
// CountingWaker records the repaint requests.
#include "app/services/background_jobs.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
namespace async = platform::async;

// Waiting on the timer suspends the coroutine and does not block a worker, so several delayed jobs
// can share the two threads.
boost::asio::awaitable<int> value_after(int value, std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return value;
}

// Suspends once before it throws, so the exception appears on the runtime and not while the job is
// being started.
boost::asio::awaitable<int> failing_job() {
  co_await value_after(0, 1ms);
  throw std::runtime_error("kubeconfig vanished");
}

// Blocks the test thread until the receiver has a value or is closed.
std::variant<int, async::RecvError> wait_value(async::Receiver<int>& rx) {
  // Gives up after 500 rounds of 5 ms, about 2.5 s, and returns Empty. A value still in the
  // channel is returned before Closed is reported.
  for (int i = 0; i < 500; ++i) {
    auto got = rx.try_recv();
    if (got) return *got;
    if (got.error() == async::RecvError::Closed) return async::RecvError::Closed;
    std::this_thread::sleep_for(5ms);
  }
  return async::RecvError::Empty;
}

// Reads the names from Linux's /proc. The kernel keeps at most 15 characters of a thread name, and
// "tarvelin-shell" has 14, so it can be compared whole.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(BackgroundJobs, RuntimeIsBuiltOnceOnFirstUseWithTwoNamedWorkers) {
  // Holds as long as nothing in this process has used the runtime before, so this test has to run
  // ahead of the others.
  ASSERT_FALSE(shell_runtime_started());
  EXPECT_EQ(thread_names().count("tarvelin-shell"), 0u);
  std::atomic<async::Runtime*> seen[4] = {};
  std::vector<std::thread> callers;
  // Four threads ask for the runtime at once, and all must get the same object. The count of two
  // workers below shows that no second runtime was built in the race.
  for (auto& slot : seen) callers.emplace_back([&slot] { slot = &shell_runtime(); });
  for (auto& t : callers) t.join();
  for (auto& slot : seen) EXPECT_EQ(slot.load(), seen[0].load());
  EXPECT_EQ(thread_names().count("tarvelin-shell"), 2u);
  EXPECT_EQ(shell_runtime().workers(), 2);
}

TEST(BackgroundJobs, ValueArrivesBeforeItsRepaintIsAskedFor) {
  auto waker = std::make_shared<async::CountingWaker>();
  // The repaint is awaited first and the channel read once without retrying, so a wake sent ahead
  // of the value could fail the test.
  auto rx = spawn_job<int>(waker, value_after(42, 5ms));
  ASSERT_TRUE(waker->wait_for(1, 5s));
  // The repaint came after the send: the frame it brings finds the value.
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
  EXPECT_EQ(waker->immediate_count(), 1u);
}

TEST(BackgroundJobs, TwoJobsGetTheirOwnChannelsWhicheverFinishesFirst) {
  auto waker = std::make_shared<async::CountingWaker>();
  // The slow job starts first and finishes last, so a shared channel would deliver the values in
  // the other order.
  auto slow = spawn_job<int>(waker, value_after(1, 60ms));
  auto fast = spawn_job<int>(waker, value_after(2, 1ms));
  EXPECT_EQ(std::get<int>(wait_value(fast)), 2);
  EXPECT_EQ(std::get<int>(wait_value(slow)), 1);
  // Each sent one value and then let go of its channel.
  EXPECT_EQ(std::get<async::RecvError>(wait_value(fast)), async::RecvError::Closed);
}

TEST(BackgroundJobs, AFailingJobLeavesItsReceiverClosedAndTheRuntimeWorking) {
  auto waker = std::make_shared<async::CountingWaker>();
  auto broken = spawn_job<int>(waker, failing_job());
  // The exception does not reach the receiver; it sees a channel that closed without a value. No
  // repaint is requested either.
  EXPECT_EQ(std::get<async::RecvError>(wait_value(broken)), async::RecvError::Closed);
  EXPECT_EQ(waker->count(), 0u);
  // The same runtime must still run jobs after one has thrown.
  auto next = spawn_job<int>(waker, value_after(7, 1ms));
  EXPECT_EQ(std::get<int>(wait_value(next)), 7);
}

TEST(BackgroundJobs, ADroppedReceiverDoesNotCancelTheJob) {
  auto waker = std::make_shared<async::CountingWaker>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The flag is a parameter and not a capture: parameters are copied into the coroutine's frame,
  // while captures stay in the lambda object, which the coroutine does not keep alive.
  auto job = [](std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<int> {
    co_await value_after(0, 20ms);
    done->store(true);
    co_return 5;
  };
  { auto dropped = spawn_job<int>(waker, job(finished)); }
  // The repaint is still requested although the receiver is gone, and by then the job has run to
  // its end.
  ASSERT_TRUE(waker->wait_for(1, 5s));
  EXPECT_TRUE(finished->load());
}

TEST(BackgroundJobs, DetachedWorkRunsWithoutAChannel) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto job = [](std::shared_ptr<std::atomic<int>> d) -> boost::asio::awaitable<void> {
    co_await value_after(0, 1ms);
    d->store(1);
  };
  spawn_detached(job(done));
  // There is no receiver or waker to wait on, so the test polls the flag for up to about 2.5 s.
  for (int i = 0; i < 500 && done->load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done->load(), 1);
}

}  // namespace
}  // namespace tarvelin::app
