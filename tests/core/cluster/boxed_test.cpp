#include "core/cluster/boxed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/cluster/object_summary.hpp"

namespace tarvelin::core {
namespace {

TEST(Boxed, CopiesAreDeepAndCompareByValue) {
  Boxed<PodDetails> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_THROW((void)empty.value(), std::bad_optional_access);

  Boxed<PodDetails> pod;
  pod.emplace().node_name = "node-1";
  Boxed<PodDetails> copy = pod;
  copy->node_name = "node-2";
  EXPECT_EQ(pod->node_name, "node-1");
  EXPECT_NE(pod, copy);
  EXPECT_NE(pod, empty);
  copy->node_name = "node-1";
  EXPECT_EQ(pod, copy);

  copy = empty;
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(copy, empty);
  copy = pod;
  copy = copy;  // self-assignment keeps the value
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->node_name, "node-1");
  copy = std::nullopt;
  EXPECT_FALSE(copy);
}

TEST(Boxed, SummaryCopiesOwnTheirDetails) {
  ObjectSummary row;
  row.kind = "Pod";
  row.pod_details = PodDetails{};
  row.pod_details->phase = "Running";
  ObjectSummary copy = row;
  EXPECT_EQ(copy, row);
  copy.pod_details->phase = "Failed";
  EXPECT_EQ(row.pod_details->phase, "Running");
  EXPECT_NE(copy, row);

  ObjectSummary moved = std::move(copy);
  EXPECT_EQ(moved.pod_details->phase, "Failed");
  EXPECT_LT(sizeof(ObjectSummary), 600u);  // eleven records of which one is set
}

}  // namespace
}  // namespace tarvelin::core
