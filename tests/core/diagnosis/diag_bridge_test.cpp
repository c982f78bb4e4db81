// The diagnosis loader's view of the in-cluster collectors, through the
// bridge client against the fake cluster and its fake bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <variant>

#include "core/config/settings.hpp"
#include "core/diagnosis/diag_history.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/history/collector.hpp"
#include "core/store/store.hpp"
#include "platform/async/waker.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/core/history/bridge_fixture.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::core {
namespace {

using namespace std::chrono_literals;

class DiagBridge : public test::BridgeTest {
 protected:
  // Wake-ups add up over a whole test instead of starting again with each launch, so every wait
  // names a running total: in the node series test the first load ends at 4, and the second is
  // awaited at 7 and 8.
  std::shared_ptr<platform::async::CountingWaker> waker =
      std::make_shared<platform::async::CountingWaker>();
};

// Absence counts as an answer, not an error: probe succeeds with false and scans succeeds holding
// NoBridge. The outer result and the variant inside it are therefore checked separately.
TEST_F(DiagBridge, AnswersComeFromTheCollectorOrSayThereIsNone) {
  const auto bridge = cluster_history_bridge();
  auto before = run(bridge->probe("ctx"));
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);  // no collector yet
  auto none = run(bridge->scans("ctx", 3600));
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoBridge>(*none));

  // The same bridge client lives through the install, so its earlier "no collector" must not stick
  // once one is there.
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

  // A body that cannot be parsed does not fail the outer result; the failure sits inside the
  // variant, and its text carries the JSON prefix.
  bridge_.set_answer("/v1/timeline", "not json");
  auto broken = run(bridge->timeline("ctx", DiagRequest{{"ctx"}, {"shop"}, 3600}));
  ASSERT_TRUE(broken);
  EXPECT_NE(test::failure_of(*broken).find(bridge_json_error_prefix), std::string::npos)
      << test::failure_of(*broken);
}

// A collector older than the path asked for answers 404 itself; that marks
// it outdated, while its other refusals stay errors.
TEST_F(DiagBridge, OnlyTheBridgesOwn404MarksTheCollectorOutdated) {
  test::install_fake_collector(fake_, bridge_);
  // The length of 10 counts the final line feed of the body, which the expected message below no
  // longer has.
  bridge_.set_raw_answer("/v1/sizing",
                         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 10\r\nConnection: close\r\n\r\nnot found\n");
  const auto bridge = cluster_history_bridge();
  auto old = run(bridge->sizing("ctx", SizingQuery{"", 3600}));
  ASSERT_TRUE(old);
  const auto* missing = std::get_if<BridgeFailed>(&*old);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->message, "The history bridge answered 404 Not Found: not found");
  EXPECT_EQ(missing->status, 404u);

  // The mode outranks the raw 404 still set for this path, so the same question now gets a 403.
  bridge_.set_mode(test::FakeBridgeMode::Forbidden);
  auto refused = run(bridge->sizing("ctx", SizingQuery{"", 3600}));
  ASSERT_TRUE(refused);
  bridge_.set_mode(test::FakeBridgeMode::Normal);

  // Both answers are moved in here, and missing points into the first of them, so its checks have
  // to come before this call. In the result the 404 leaves just the context's name, while the 403
  // becomes a line prefixed with its context.
  const SizingAnswers folded =
      fold_sizing_answers({}, {{"old", std::move(*old)}, {"refusing", std::move(*refused)}});
  EXPECT_EQ(folded.outdated, std::vector<std::string>{"old"});
  EXPECT_EQ(folded.errors, std::vector<std::string>{
                               "refusing: The history bridge answered 403 Forbidden: this token "
                               "may not read history"});
}

// Needs node_series to be set, as it is read without a check. A node without a series and a node
// with an empty one both give an empty list.
std::vector<std::int64_t> seconds_of(const DiagAnswer& answer, const std::string& node) {
  std::vector<std::int64_t> out;
  for (const NodeSeries& series : *answer.node_series)
    if (series.node == node)
      for (const TimedPair& point : series.points) out.push_back(point.time_ms / 1000);
  return out;
}

TEST_F(DiagBridge, NodeSeriesTakeTheCollectorsPointsOverTheLocalOnes) {
  const std::string bad_morning =
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";
  auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake_.add_object(object);
  test::install_fake_collector(fake_, bridge_);

  // Read once, so that stored samples, bridge answers and expected values share one base. Whole
  // seconds survive both the RFC 3339 text and the division in seconds_of.
  const std::int64_t now = platform::text::now().seconds;
  const auto db = root() / "history.sqlite";
  Store store([db] { return Result<std::filesystem::path>(db); });
  // Local samples lie 1200, 450 and 30 seconds back, the collector's points 600 and 300. Just the
  // 450 one falls inside the collector's span, so a merge must drop it and keep the two outside.
  HistoryWriteBatch batch;
  for (std::int64_t ago : {1200, 450, 30})
    batch.samples.push_back({"ctx", "", "Node", "node-a", now - ago, 500, 1e9, {}, {}});
  ASSERT_TRUE(run_store_task(store, WriteTask{std::move(batch)}));
  // The same answer for every node: the fake bridge answers by path.
  bridge_.set_answer(
      "/v1/metrics",
      R"({"series":[{"context":"","namespace":"","kind":"Node","name":"node-a","points":[)"
      R"({"at":")" +
          platform::text::rfc3339_utc(now - 600) +
          R"(","cpuMillicores":900,"memoryBytes":2e9},)"
          R"({"at":")" +
          platform::text::rfc3339_utc(now - 300) +
          R"(","cpuMillicores":800,"memoryBytes":2e9}]}],"generatedAt":"g","errors":[]})");
  // Holds the bridge's answers back until release_slow, which lets the local stage be checked by
  // itself.
  bridge_.set_mode(test::FakeBridgeMode::Slow);

  // The loader's history works on a pointer to store, which is declared earlier and so outlives
  // the loader.
  DiagLoader loader(waker, cluster_history_bridge(), store_history(&store));
  const DiagRequest request{{"ctx"}, {}, 3600};
  loader.launch_diagnosis(request);
  // The report, the window's history and the log tails; the bridge waits.
  ASSERT_TRUE(waker->wait_for(3, 60s));
  // Every stage is read in the same order: wait for the wake-ups, apply the results, then look at
  // the diagnosis.
  loader.apply_results();
  ASSERT_TRUE(loader.diagnosis() && loader.diagnosis()->node_series);
  EXPECT_TRUE(loader.diagnosis()->bridge_pending);
  EXPECT_EQ(seconds_of(*loader.diagnosis(), "node-a"),
            (std::vector<std::int64_t>{now - 1200, now - 450, now - 30}));
  EXPECT_TRUE(seconds_of(*loader.diagnosis(), "node-b").empty());

  bridge_.set_mode(test::FakeBridgeMode::Normal);
  bridge_.release_slow();
  ASSERT_TRUE(waker->wait_for(4, 60s));
  loader.apply_results();
  const DiagAnswer& merged = *loader.diagnosis();
  EXPECT_FALSE(merged.bridge_pending);
  ASSERT_TRUE(merged.node_series);
  EXPECT_EQ(merged.node_series->size(), 3u);
  // The collector's span replaces the local point inside it.
  EXPECT_EQ(seconds_of(merged, "node-a"),
            (std::vector<std::int64_t>{now - 1200, now - 600, now - 300, now - 30}));
  // No local sample exists for node-b and the body names node-a, yet the points arrive here too: a
  // series is filed under the node that was asked for.
  EXPECT_EQ(seconds_of(merged, "node-b"), (std::vector<std::int64_t>{now - 600, now - 300}));

  // Reloading lends the last bridge stage to the first answer; a node read
  // that then fails leaves the node its local points.
  bridge_.set_raw_answer("/v1/metrics",
                         "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 4\r\n"
                         "connection: close\r\n\r\nboom");
  bridge_.set_mode(test::FakeBridgeMode::Slow);
  loader.launch_diagnosis(request);
  // Three more local wake-ups on top of the 4 already counted; the bridge stage is held back again
  // and will be the eighth.
  ASSERT_TRUE(waker->wait_for(7, 60s));
  loader.apply_results();
  // These points can have come from nowhere but the previous bridge stage, since the new one has
  // not answered yet.
  EXPECT_EQ(seconds_of(*loader.diagnosis(), "node-b"),
            (std::vector<std::int64_t>{now - 600, now - 300}));
  bridge_.set_mode(test::FakeBridgeMode::Normal);
  bridge_.release_slow();
  ASSERT_TRUE(waker->wait_for(8, 60s));
  loader.apply_results();
  // A failed bridge read ends the pending state just as a good one does.
  EXPECT_FALSE(loader.diagnosis()->bridge_pending);
  // With the lent points gone, the local sample from 450 seconds ago is back, and node-b has
  // nothing left to show.
  EXPECT_EQ(seconds_of(*loader.diagnosis(), "node-a"),
            (std::vector<std::int64_t>{now - 1200, now - 450, now - 30}));
  EXPECT_TRUE(seconds_of(*loader.diagnosis(), "node-b").empty());
  loader.wait_until_idle();
}

TEST_F(DiagBridge, CollectorStateAndInstallGoThroughTheChannel) {
  // Keeps the settings saved below inside the test's own directory instead of the user's
  // configuration.
  test::ScopedEnv config("XDG_CONFIG_HOME", (root() / "config").string());
  {
    AppSettings settings;
    // The blanks around the version must not reach the image tag, which is expected to end in
    // ":9.9".
    settings.collector_version = " 9.9 ";
    settings.collector_keep_logs = false;
    ASSERT_TRUE(save_settings(settings));
  }
  const std::optional<std::string> image = collector_image_override(load_settings());
  ASSERT_TRUE(image && image->ends_with(":9.9"));

  DiagLoader loader(waker, no_history_bridge(), nullptr);
  loader.check_collector_once("ctx");
  loader.check_collector_once("ctx");  // drawn again before the answer: no second read
  ASSERT_NE(loader.collector("ctx"), nullptr);
  EXPECT_EQ(*loader.collector("ctx"), CollectorStatus(CollectorChecking{}));
  ASSERT_TRUE(waker->wait_for(1, 60s));
  loader.apply_results();
  // An empty CollectorRead means that the read worked but found no deployment; after the install
  // the same read gives "0/3".
  EXPECT_EQ(*loader.collector("ctx"), CollectorStatus(CollectorRead{}));
  loader.check_collector_once("ctx");  // known: nothing started
  EXPECT_EQ(*loader.collector("ctx"), CollectorStatus(CollectorRead{}));

  loader.launch_collector_install("ctx");
  loader.launch_collector_install("ctx");  // one install at a time per context
  EXPECT_EQ(*loader.collector("ctx"), CollectorStatus(CollectorInstalling{}));
  // One wake-up for the state read and one for the install: the repeated calls added none.
  ASSERT_TRUE(waker->wait_for(2, 60s));
  loader.apply_results();
  const auto* installed = std::get_if<CollectorInstalled>(loader.collector("ctx"));
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(installed->summary.starts_with("Namespace tarvelin, ")) << installed->summary;
  // The status alone would not reveal a second install, so the applies of the namespace that
  // reached the cluster are counted.
  int namespace_applies = 0;
  for (const auto& r : fake_.requests())
    if (r.method == "PATCH" && r.path.ends_with("/namespaces/tarvelin")) ++namespace_applies;
  EXPECT_EQ(namespace_applies, 1);
  const auto deployment =
      fake_.get_object("apps/v1", "Deployment", "tarvelin", "tarvelin-collector");
  EXPECT_EQ(deployment["spec"]["template"]["spec"]["containers"][0]["image"], *image);

  // Unlike check_collector_once, this reads again although the state is known. Each context has
  // its own outcome, so the failure of one leaves the other's answer alone.
  loader.launch_collector_state("ctx");
  loader.launch_collector_state("elsewhere");  // not in the kubeconfig
  ASSERT_TRUE(waker->wait_for(4, 60s));
  loader.apply_results();
  EXPECT_EQ(*loader.collector("ctx"), CollectorStatus(CollectorRead{"0/3"}));
  const auto* failed = std::get_if<CollectorFailed>(loader.collector("elsewhere"));
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->error.starts_with(collector_state_error_prefix)) << failed->error;
  loader.wait_until_idle();
}

// Whether the context or the cluster failed, the state's error says so once.
TEST_F(DiagBridge, ACollectorStateFailureIsWordedOnce) {
  fake_.fail("GET", "/namespaces/tarvelin/deployments$", 403, "Forbidden",
             "deployments.apps is forbidden: User \"dev\" cannot list resource", 1);
  DiagLoader loader(waker, no_history_bridge(), nullptr);
  loader.launch_collector_state("ctx");
  loader.launch_collector_state("elsewhere");  // not in the kubeconfig
  ASSERT_TRUE(waker->wait_for(2, 60s));
  loader.apply_results();
  for (const char* context : {"ctx", "elsewhere"}) {
    SCOPED_TRACE(context);
    const auto* failed = std::get_if<CollectorFailed>(loader.collector(context));
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->error.starts_with(collector_state_error_prefix)) << failed->error;
    // The search starts at position 1 to pass over the prefix that has to be at 0; a hit would
    // mean that two layers had both added it.
    EXPECT_EQ(failed->error.find(collector_state_error_prefix, 1), std::string::npos)
        << failed->error;
  }
  const auto* refused = std::get_if<CollectorFailed>(loader.collector("ctx"));
  ASSERT_NE(refused, nullptr);
  // The API server's own reason has to survive the wording, or the user could not tell a refusal
  // from a missing context.
  EXPECT_NE(refused->error.find("cannot list resource"), std::string::npos) << refused->error;
  loader.wait_until_idle();
}

}  // namespace
}  // namespace tarvelin::core
