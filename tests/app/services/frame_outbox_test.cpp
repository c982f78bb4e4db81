/*
 * Checks that a metrics server request left in the UI memory is handed out once: taking finds
 * nothing before the insert, the value after it, and nothing on a further take.
 */
#include "app/services/frame_outbox.hpp"

#include <gtest/gtest.h>

#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {
namespace {

TEST(FrameOutbox, AMetricsServerRequestActsOnce) {
  platform::ui::UiMemory memory;
  EXPECT_FALSE(take_metrics_server_request(memory).has_value());
  memory.insert<std::optional<std::string>>(metrics_server_open_id, std::string("prod"));
  auto first = take_metrics_server_request(memory);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "prod");
  EXPECT_FALSE(take_metrics_server_request(memory).has_value());
}

}  // namespace
}  // namespace tarvelin::app
