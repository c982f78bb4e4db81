// Starting the recorder is once per process, so it has an executable of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "core/collector/recorder.hpp"
#include "platform/async/runtime.hpp"

namespace tarvelin::core {
namespace {

TEST(RecorderStart, OnlyTheFirstCallStartsAndItsEnabledValueStays) {
  const RecorderStatus before = recorder_status();
  EXPECT_FALSE(before.started);
  EXPECT_TRUE(before.enabled);
  EXPECT_EQ(before.sample_interval_ms, 30000u);
  EXPECT_EQ(recorder_config(), HistoryRecorderConfig{});  // no provider yet

  platform::async::Runtime runtime("recorder-start", 1);
  std::atomic<int> first_calls{0};
  std::atomic<int> second_calls{0};
  start_history_recorder(
      [&first_calls] {
        ++first_calls;
        HistoryRecorderConfig config;
        config.sample_interval_ms = 1000;  // clamped to 5000
        config.enabled = false;
        return config;
      },
      runtime.executor());
  start_history_recorder(
      [&second_calls] {
        ++second_calls;
        return HistoryRecorderConfig{};
      },
      runtime.executor());

  const RecorderStatus after = recorder_status();
  EXPECT_TRUE(after.started);
  EXPECT_FALSE(after.enabled);
  EXPECT_EQ(after.sample_interval_ms, 5000u);
  EXPECT_GE(first_calls.load(), 1);
  EXPECT_EQ(second_calls.load(), 0);
  // The stored provider answers every later round, the enabled flag aside.
  EXPECT_FALSE(recorder_config().enabled);
  EXPECT_FALSE(recorder_enabled());
  EXPECT_EQ(second_calls.load(), 0);
}

}  // namespace
}  // namespace tarvelin::core
