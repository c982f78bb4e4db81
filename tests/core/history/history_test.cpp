// The local history reads against a real store file, and the recorder's
// shared state.

#include "core/history/history.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>

#include "core/history/recorder_state.hpp"
#include "core/store/store.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// One store file for the process: the path is set once and for all.
class HistoryReads : public ::testing::Test {
 protected:
  // Runs once for the suite, and the tests only read this data. Times are set back from one
  // reading of the clock, so a window of 3600 s keeps the n1 sample of 60 s ago and drops the one
  // of 7200 s ago.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-history-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a buffer of its own that
    // can be changed.
    dir_ = ::mkdtemp(pattern.data());
    set_history_db_path(dir_ / "history.sqlite");
    set_history_db_path(dir_ / "ignored.sqlite");
    const std::int64_t now = now_unix_seconds();
    HistoryWriteBatch batch;
    batch.samples = {{"a", "", "Node", "n1", now - 7200, 100, 1000, {}, {}},
                     {"a", "", "Node", "n1", now - 60, 200, 2000, 5.0, 6.0},
                     {"b", "", "Node", "n1", now - 30, 300, 3000, {}, {}},
                     {"a", "shop", "Pod", "web-0", now - 30, 10, 20, {}, {}}};
    batch.observations = {
        {"k1", "a", "shop", now - 100, "restart", "warning", "Pod/web-0", "Restarted", "", 1},
        {"k2", "a", "shop", now - 10, "event", "warning", "Pod/web-0", "BackOff", "", 3},
        {"k3", "a", "shop", now - 5, "pod", "info", "Pod/web-0", "moment", "", 1}};
    // Two states of one pod that differ only in their time come back as a single row, which the
    // scope test below checks.
    batch.pod_states = {{"a", "shop", "web-0", "Ready", "", now - 50},
                        {"a", "shop", "web-0", "Ready", "", now - 40}};
    auto written = run_store_task(WriteTask{batch});
    ASSERT_TRUE(written) << written.error();
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Blocks until the coroutine has finished on the test's runtime, so a test can use the result
  // directly.
  template <class Op>
  auto run(boost::asio::awaitable<Op> op) {
    return platform::async::block_on(runtime_, std::move(op));
  }

  // Static because the suite set-up has no test object to hold it; the runtime is made anew for
  // each test.
  static inline fs::path dir_;
  platform::async::Runtime runtime_{"history-test", 2};
};

TEST_F(HistoryReads, MetricSeriesOfOneObjectWithinTheWindow) {
  // A window of 0 sets no lower bound, so both samples of context a form one series and the one
  // sample of b another.
  auto all = run(local_metric_history({"a", "b"}, {}, "Node", "n1", 0));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].context, "a");
  EXPECT_EQ((*all)[0].points.size(), 2u);
  EXPECT_FALSE((*all)[0].points[0].net_rx_bytes_per_second.has_value());
  EXPECT_EQ((*all)[0].points[1].net_rx_bytes_per_second, 5.0);
  ASSERT_TRUE((*all)[0].points[0].at && (*all)[0].points[1].at);
  // The samples were written 7200 s and 60 s back: 7200 - 60 = 7140.
  EXPECT_EQ((*all)[0].points[1].at->seconds - (*all)[0].points[0].at->seconds, 7140);

  auto recent = run(local_node_metric_history("a", "n1", 3600));
  ASSERT_TRUE(recent) << recent.error();
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].points.size(), 1u);
  EXPECT_EQ((*recent)[0].points[0].cpu_millicores, 200);
}

TEST_F(HistoryReads, OnlyScopeWideReadsChangeTheRecordersScope) {
  // A per-object read of other contexts leaves the scope alone.
  auto timeline = run(local_timeline({"a", "b"}, {"shop"}, -5));
  ASSERT_TRUE(timeline) << timeline.error();
  ASSERT_EQ(timeline->size(), 2u);  // the "pod" lane is not the timeline's
  // Newest first: k2, written as 10 s old, comes before k1, which is 100 s old.
  EXPECT_EQ((*timeline)[0].title, "BackOff");
  EXPECT_EQ(recorder_status().contexts, (std::vector<std::string>{"a", "b"}));

  auto object = run(local_metric_history({"a"}, {"shop"}, "Pod", "web-0", 3600));
  ASSERT_TRUE(object) << object.error();
  auto node = run(local_node_metric_history("b", "n1", 3600));
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(recorder_status().contexts, (std::vector<std::string>{"a", "b"}));
  // The namespace is still the one from the timeline read: neither of the per-object reads has
  // touched it.
  EXPECT_EQ(recorder_scope(HistoryRecorderConfig{}).namespaces, std::vector<std::string>{"shop"});

  // No contexts: the store is read by namespace alone and the scope stays.
  auto unscoped = run(local_pod_states({}, {"shop"}, 0));
  ASSERT_TRUE(unscoped) << unscoped.error();
  EXPECT_EQ(recorder_status().contexts, (std::vector<std::string>{"a", "b"}));

  // A pod state read that names a context does set the scope: the contexts become a alone, and the
  // empty namespace list replaces shop.
  auto bands = run(local_pod_states({"a"}, {}, 0));
  ASSERT_TRUE(bands) << bands.error();
  ASSERT_EQ(bands->rows.size(), 1u);
  EXPECT_EQ(bands->rows[0].pod, "web-0");
  EXPECT_TRUE(bands->errors.empty());
  EXPECT_EQ(recorder_status().contexts, std::vector<std::string>{"a"});
  EXPECT_TRUE(recorder_scope(HistoryRecorderConfig{}).namespaces.empty());
}

TEST_F(HistoryReads, PodStatesCarryTheRecordersStatus) {
  // No recorder runs in this process: not started, so not collecting.
  const RecorderStatus status = recorder_status();
  EXPECT_FALSE(status.started);
  EXPECT_FALSE(status.last_round_at.has_value());
  EXPECT_FALSE(status.last_error.has_value());
  auto bands = run(local_pod_states({"a"}, {}, 0));
  ASSERT_TRUE(bands) << bands.error();
  EXPECT_FALSE(bands->collecting);
  EXPECT_EQ(bands->sample_interval_ms, status.sample_interval_ms);
}

TEST(HistoryWindow, StartsAtZeroForNoWindow) {
  // A window of zero or less reaches back to the start of time; otherwise the start is now less
  // the window, 1000 - 60 = 940.
  EXPECT_EQ(history_window_start(1000, 0), 0);
  EXPECT_EQ(history_window_start(1000, -5), 0);
  EXPECT_EQ(history_window_start(1000, 60), 940);
}

}  // namespace
}  // namespace tarvelin::core
