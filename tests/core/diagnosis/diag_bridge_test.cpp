// The diagnosis loader's view of the in-cluster collectors, through the
// bridge client against the fake cluster and its fake bridge.

#include <gtest/gtest.h>

#include <variant>

#include "core/diagnosis/diag_loader.hpp"
#include "tests/core/history/bridge_fixture.hpp"

namespace tarvelin::core {
namespace {

class DiagBridge : public test::BridgeTest {};

TEST_F(DiagBridge, AnswersComeFromTheCollectorOrSayThereIsNone) {
  const auto bridge = cluster_history_bridge();
  auto before = run(bridge->probe("ctx"));
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);  // no collector yet
  auto none = run(bridge->scans("ctx", 3600));
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoBridge>(*none));

  test::install_fake_collector(fake_, bridge_);
  clear_bridge_tables();
  bridge_.set_answer("/v1/scans", R"({"context":"x","rules":[],"buckets":[],"bucketSeconds":3600,
    "cycles":4,"truncated":false,"generatedAt":"g","errors":[]})");
  auto probed = run(bridge->probe("ctx"));
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_TRUE(*probed);
  auto scans = run(bridge->scans("ctx", 3600));
  ASSERT_TRUE(scans);
  const auto* history = std::get_if<ScanHistory>(&*scans);
  ASSERT_NE(history, nullptr) << test::failure_of(*scans);
  EXPECT_EQ(history->cycles, 4);

  bridge_.set_answer("/v1/timeline", "not json");
  auto broken = run(bridge->timeline("ctx", DiagRequest{{"ctx"}, {"shop"}, 3600}));
  ASSERT_TRUE(broken);
  EXPECT_NE(test::failure_of(*broken).find(bridge_json_error_prefix), std::string::npos)
      << test::failure_of(*broken);
}

}  // namespace
}  // namespace tarvelin::core
