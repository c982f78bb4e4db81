// Store tasks awaited from a coroutine on a runtime.

#include "core/store/store_async.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace tarvelin::core {
namespace {

TEST(StoreAsync, TasksRunOnTheBlockingPoolAndHandBackTheirResult) {
  testing::TempDir dir;
  // The store gets its path from a callable that can fail, which the second half of this test
  // uses.
  Store store([&]() -> Result<std::filesystem::path> { return dir / "history.sqlite"; });
  platform::async::Runtime runtime("store-test", 1);
  HistoryWriteBatch batch;
  batch.samples = {{"prod", "web", "Pod", "api-0", 100, 1, 2, {}, {}}};
  // Blocks until the write is done, so the query that follows is certain to find the sample.
  auto written = platform::async::block_on(runtime, spawn_store_task(store, WriteTask{batch}));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->samples_written, 1);
  auto series = platform::async::block_on(
      runtime, spawn_store_task(store, MetricHistoryTask{{}, "Pod", "api-0", 0}));
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->size(), 1u);
  // The sample was written with time 100, which must come back as 100 seconds and no fraction.
  EXPECT_EQ(series->front().points.front().at, (platform::text::Instant{100, 0}));

  Store unset([]() -> Result<std::filesystem::path> {
    return fail("History database path has not been set");
  });
  // The path error must reach the awaiting caller as a failed result with its text unchanged.
  auto failed = platform::async::block_on(runtime, spawn_store_task(unset, TimelineTask{}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "History database path has not been set");
}

}  // namespace
}  // namespace tarvelin::core
