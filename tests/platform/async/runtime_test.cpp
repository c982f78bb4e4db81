#include "platform/async/runtime.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/task.hpp"
#include "platform/async/wakeup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvelin::platform::async;
using boost::asio::awaitable;
using tarvelin::Result;

// What ps shows: the kernel's name of every thread of this process.
std::size_t threads_named_now(const std::string& name) {
  std::size_t count = 0;
  std::error_code error;  // a thread that ends while we look is simply not counted
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    std::getline(comm, line);
    count += line == name ? 1 : 0;
  }
  return count;
}

// A new thread names itself a moment after it starts, and a joined one can
// stay listed a moment after it ended: the count is read until it settles.
std::size_t threads_named(const std::string& name, std::size_t expected) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t count = threads_named_now(name);
  while (count != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threads_named_now(name);
  }
  return count;
}

std::string current_thread_name() {
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

TEST(ThreadName, CutsAtFifteenBytesWithoutSplittingACharacter) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // source: hand-checked byte counts (python3: len(s.encode("utf-8")))
  const Case cases[] = {
      {"short name kept", "podtools", "podtools"},
      {"exactly fifteen bytes", "tarvelin-shell1", "tarvelin-shell1"},
      {"long ascii cut", "tarvelin-history-runtime", "tarvelin-histor"},
      {"two-byte letter across the cut", "abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
      {"three-byte letter ending at the cut", "abcdefghijkl\xe2\x82\xacx",
       "abcdefghijkl\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thread_name_for(c.input), c.expected);
  }
}

TEST(Runtime, NamesItsWorkersAndJoinsThemWhenDestroyed) {
  {
    Runtime shell("tarvelin-shell", 2);
    Runtime long_name("tarvelin-history-runtime", 1);
    EXPECT_EQ(threads_named("tarvelin-shell", 2), 2u);
    EXPECT_EQ(threads_named("tarvelin-histor", 1), 1u);
    auto name =
        block_on(shell, []() -> awaitable<std::string> { co_return current_thread_name(); }());
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, "tarvelin-shell");
  }
  EXPECT_EQ(threads_named("tarvelin-shell", 0), 0u);
  EXPECT_EQ(threads_named("tarvelin-histor", 0), 0u);
}

TEST(Runtime, TaskAbandonedByItsRuntimeStillAnswersItsWaiter) {
  Runtime survivor("survivor", 1);
  auto [tx, rx] = make_channel<int>();
  Task<int> task;
  {
    Runtime doomed("doomed", 1);
    task = spawn(doomed, [](Receiver<int> gate) -> awaitable<int> {
      auto value = co_await gate.recv();
      co_return value.value_or(-1);
    }(std::move(rx)));
  }
  auto got = block_on(survivor, task.join());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), runtime_stopped_text);
  // The abandoned coroutine's receiver went with it.
  auto sent = tx.send(1);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), receiver_gone_text);
}

// A handler parked for another thread's answer: resumed on its runtime while
// that lives; destroyed with the runtime when it goes first, and a late
// answer then does nothing.
TEST(Runtime, AParkedHandlerNeverOutlivesItsRuntime) {
  using tarvelin::platform::async::detail::ParkedHandler;
  struct Flag {
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    Flag() = default;
    Flag(Flag&& other) noexcept : dropped(std::move(other.dropped)) {}
    ~Flag() {
      if (dropped) dropped->store(true);
    }
  };
  {
    Runtime runtime("parked", 1);
    std::promise<std::string> ran;
    auto parked =
        ParkedHandler::park(runtime.executor(), [&ran] { ran.set_value(current_thread_name()); });
    EXPECT_TRUE(parked->resume());
    EXPECT_FALSE(parked->resume());
    EXPECT_EQ(ran.get_future().get(), "parked");
  }
  std::shared_ptr<ParkedHandler> late;
  Flag flag;
  const auto dropped = flag.dropped;
  {
    Runtime runtime("doomed", 1);
    late = ParkedHandler::park(runtime.executor(), [flag = std::move(flag)] {
      ADD_FAILURE() << "resumed after its runtime went";
    });
    EXPECT_FALSE(dropped->load());
  }
  EXPECT_TRUE(dropped->load());
  EXPECT_FALSE(late->resume());
}

TEST(Runtime, BlockOnFromItsOwnWorkerFailsInsteadOfHanging) {
  Runtime runtime("self", 1);
  auto outer = block_on(runtime, [](Runtime& rt) -> awaitable<Result<int>> {
    co_return block_on(rt, []() -> awaitable<int> { co_return 1; }());
  }(runtime));
  ASSERT_FALSE(outer.has_value());
  EXPECT_EQ(outer.error(), "block_on called on a worker of its own runtime");
}

TEST(Runtime, DroppedFromItsOwnTaskIsFreedOnceThatTaskReturns) {
  // The sanitizer build's leak check is what sees the runtime freed; here
  // the task must run on after the drop and its waiter must hear from it.
  auto owned = std::make_unique<Runtime>("self-drop", 2);
  Runtime* raw = owned.get();
  auto [tx, rx] = make_channel<int>();
  auto [go, wait_for_go] = make_channel<int>();
  // The drop waits for the go, so that spawn() has let go of the runtime.
  spawn(*raw,
        [](std::unique_ptr<Runtime> self, Receiver<int> gate, Sender<int> done) -> awaitable<void> {
          (void)co_await gate.recv();
          self.reset();
          (void)done.send(7);
        }(std::move(owned), std::move(wait_for_go), std::move(tx)))
      .detach();
  ASSERT_TRUE(go.send(1).has_value());
  Runtime waiter("waiter", 1);
  auto got = block_on(waiter, rx.recv());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, std::optional<int>(7));
}

TEST(BlockingPool, GrowsToItsLimitThenQueuesAndDrainsBeforeDestruction) {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::latch busy(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    BlockingPool pool("test-block", 2);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&, i] {
        if (i < 2) {
          busy.count_down();
        }
        released.wait();
        std::lock_guard lock(mutex);
        ran.push_back(std::to_string(i) + ":" + current_thread_name());
      }));
    }
    busy.wait();
    EXPECT_EQ(pool.thread_count(), 2u);
    release.set_value();
  }
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"0:test-block", "1:test-block", "2:test-block"}));
}

}  // namespace
