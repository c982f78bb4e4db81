// The pod metrics state: what each answer does to it, the generation that
// drops answers of an earlier pod, the live cap and the error classes.

#include "app/pods/pod_metrics_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/store/store.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/core/history/bridge_fixture.hpp"

namespace tarvelin::app {
namespace {

using Message = PodMetricsMessage;

// Builds a reading with a single container, "app". The quantities go in as the raw text a metrics
// answer carries, so each test also exercises the parsing of units such as m, n and Ki.
core::PodUsageReading usage(std::string cpu, std::string memory) {
  return {"web-1", "shop", "2025-03-01T10:30:00Z", {{"app", std::move(cpu), std::move(memory)}}};
}

// The generation has to match the state's for the answer to count; a fresh state stands at 0. The
// sample time is in milliseconds. The defaults come out as 250 millicores and 1024 bytes.
Message usage_message(std::uint64_t generation, std::int64_t at, std::string cpu = "250m",
                      std::string memory = "1Ki") {
  return {generation, Message::Usage{usage(std::move(cpu), std::move(memory)), at}};
}

// Missing points stand for a read that failed as a whole, while an empty vector is a read that
// worked and found nothing; the state treats the two differently. The window is in seconds and
// must equal the state's current one, or the answer is ignored.
Message history_message(std::uint64_t generation, std::optional<std::vector<MetricsSample>> points,
                        std::int64_t window = default_metrics_window_seconds) {
  return {generation, Message::History{std::move(points), {}, window}};
}

// A setting of 0 selects the default interval of 15,000 ms, and nullopt means no pod is chosen in
// advance.
PodMetricsState fresh() { return new_pod_metrics_state(metrics_interval(0), std::nullopt); }

TEST(PodMetricsState, IntervalFromTheSetting) {
  EXPECT_EQ(metrics_interval(0), std::chrono::milliseconds(15000));
  EXPECT_EQ(metrics_interval(5000), std::chrono::milliseconds(5000));
}

TEST(PodMetricsState, UsageAppendsASummedSampleAndHistoryTrimsTheLiveOnes) {
  PodMetricsState state = fresh();
  core::PodUsageReading two = usage("250m", "1Ki");
  // CPU is summed over both containers: 250m plus 1500000n, which is 1.5 millicores, makes 251.5.
  // The memory text "bad" does not parse and adds nothing, so the sum stays at the 1024 bytes of
  // 1Ki.
  two.containers.push_back({"side", "1500000n", "bad"});
  apply_metrics_message(state, {0, Message::Usage{two, 1000}}, "10:00:01");
  apply_metrics_message(state, usage_message(0, 2000), "10:00:02");
  apply_metrics_message(state, usage_message(0, 3000), "10:00:03");
  ASSERT_EQ(state.live.size(), 3u);
  EXPECT_EQ(state.live.front(), (MetricsSample{1000, 251.5, 1024}));
  EXPECT_FALSE(state.loading);
  EXPECT_EQ(state.last_update, "10:00:03");

  // History up to 2000 ms: the live samples at or before it go.
  apply_metrics_message(
      state, history_message(0, std::vector<MetricsSample>{{500, 1, 1}, {2000, 2, 2}}), "");
  // The cut includes the last stored time itself: the live sample at 2000 goes because history
  // already has a point there, and keeping both would draw that moment twice.
  ASSERT_EQ(state.live.size(), 1u);
  EXPECT_EQ(state.live.front().at, 3000);
  EXPECT_EQ(state.history_found, true);
  // The window joins stored and live points: 500 and 2000 from history, 3000 from the live series.
  EXPECT_EQ(window_samples(state, 3000).size(), 3u);
  // Sample times are in milliseconds but the window is in seconds, hence the factor 1000. Here the
  // window begins exactly at 3000, so the sample on that edge still counts while 500 and 2000 fall
  // out.
  EXPECT_EQ(window_samples(state, 3000 + default_metrics_window_seconds * 1000).size(), 1u);

  // A read that failed as a whole: no stored history, live samples stay.
  apply_metrics_message(state, history_message(0, std::nullopt), "");
  EXPECT_EQ(state.history_found, false);
  EXPECT_TRUE(state.history.empty());
  EXPECT_EQ(state.live.size(), 1u);
}

TEST(PodMetricsState, AnEmptyHistoryKeepsLoadingAndAStaleWindowIsIgnored) {
  PodMetricsState state = fresh();
  state.history_in_flight = true;
  apply_metrics_message(state, history_message(0, std::vector<MetricsSample>{}), "");
  // A successful but empty read sets history_found, yet gives nothing to draw, so loading stays
  // on.
  EXPECT_TRUE(state.loading);
  EXPECT_EQ(state.history_found, true);
  // The user moved to 6 h while the 1 h read was still out.
  state.window_seconds = 21600;
  // Raised by hand so that the check below can tell whether the outdated answer touched the flag.
  // It must stay up, since the read for the new window is still awaited.
  state.history_in_flight = true;
  apply_metrics_message(state, history_message(0, std::vector<MetricsSample>{{1, 1, 1}}, 3600), "");
  EXPECT_TRUE(state.history_in_flight);
  EXPECT_TRUE(state.history.empty());
}

TEST(PodMetricsState, TheLiveSeriesIsCapped) {
  PodMetricsState state = fresh();
  // The loop runs cap + 1 times, with times from 0 to the cap. One sample too many arrives, the
  // oldest one at 0 is dropped, and the series then starts at 1.
  for (std::int64_t i = 0; i <= static_cast<std::int64_t>(live_sample_cap); ++i)
    apply_metrics_message(state, usage_message(0, i), "");
  EXPECT_EQ(state.live.size(), live_sample_cap);
  EXPECT_EQ(state.live.front().at, 1);
}

// The failure kind alone picks the class shown to the user. The first two cases both carry text
// beginning "Metrics not available", yet end in different classes and drop that text; only Failed
// keeps the message.
TEST(PodMetricsState, UsageErrorsAreClassifiedByKindNotByText) {
  const struct {
    const char* name;
    core::PodMetricsError error;
    PodMetricsError expected;
  } cases[] = {
      // This text once read as a missing metrics-server.
      {"no reading yet",
       {core::PodMetricsFailure::NoReading,
        "Metrics not available. Make sure metrics-server is installed: podmetrics.metrics.k8s.io "
        "\"shop/web-1\" not found"},
       {PodMetricsError::Kind::NoMetrics, {}}},
      {"metrics API missing",
       {core::PodMetricsFailure::MetricsApiMissing,
        "Metrics not available. ...: 404 page not found"},
       {PodMetricsError::Kind::MetricsServerMissing, {}}},
      {"anything else keeps its text",
       {core::PodMetricsFailure::Other, "connection refused"},
       {PodMetricsError::Kind::Failed, "connection refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PodMetricsState state = fresh();
    // One good reading comes first, so that the failure after it has something it could wrongly
    // wipe.
    apply_metrics_message(state, usage_message(0, 1), "");
    apply_metrics_message(state, {0, Message::Usage{std::unexpected(c.error), 2}}, "");
    ASSERT_TRUE(state.error);
    EXPECT_EQ(*state.error, c.expected);
    // The readings gathered so far stay; the next good read clears the error.
    EXPECT_EQ(state.live.size(), 1u);
    apply_metrics_message(state, usage_message(0, 3), "");
    EXPECT_FALSE(state.error);
  }
}

TEST(PodMetricsState, AnswersOfAnEarlierSelectionAreDropped) {
  platform::ui::UiHandle ui;
  PodMetricsState state = fresh();
  state.window_seconds = 86400;
  // The contexts do not exist, so the reads fail at once; only the
  // generation and the reset matter here.
  select_metrics_pod(state, ui, "nowhere-a", "shop", "web-1");
  // Copies the sender of the first selection's channel, because the next selection replaces the
  // channel held in the state.
  auto stale_sender = state.sender;
  select_metrics_pod(state, ui, "nowhere-b", "shop", "web-2");
  // Each selection raises the generation by one, from 0 to 2 here, while the window chosen by the
  // user carries over to the new pod.
  EXPECT_EQ(state.generation, 2u);
  EXPECT_EQ(state.window_seconds, 86400);
  EXPECT_EQ(state.target, (PodMetricsTarget{"nowhere-b", "shop", "web-2"}));
  // An answer stamped for the first pod never lands, even on the new channel.
  ASSERT_TRUE(state.sender.send(usage_message(1, 42)));
  // The refresh is what takes waiting answers off the channel; without it the check below would
  // pass without having tested anything.
  refresh_pod_metrics(state, ui, std::nullopt);
  for (const auto& sample : state.live) EXPECT_NE(sample.at, 42);
  EXPECT_FALSE(stale_sender.send(usage_message(1, 43)));  // its receiver is gone
}

TEST(PodMetricsState, ThePresetWaitsForADefaultContext) {
  platform::ui::UiHandle ui;
  // The preset names a namespace and a pod but no context, so it cannot be read until a context is
  // known.
  PodMetricsState state = new_pod_metrics_state(
      metrics_interval(0), std::pair<std::string, std::string>{"shop", "web-1"});
  refresh_pod_metrics(state, ui, std::nullopt);
  EXPECT_FALSE(state.target);
  // The first refresh with a context turns the preset into a selection and uses it up. That is why
  // the later refresh with "other" changes nothing and the generation stays at 1.
  refresh_pod_metrics(state, ui, std::string("nowhere"));
  EXPECT_EQ(state.target, (PodMetricsTarget{"nowhere", "shop", "web-1"}));
  EXPECT_FALSE(state.preset);
  EXPECT_EQ(state.generation, 1u);
  refresh_pod_metrics(state, ui, std::string("other"));
  EXPECT_EQ(state.generation, 1u);
}

// The stored history of a pod: the local store and the cluster's collector,
// joined, with a note saying whether the cluster contributed or failed.
class PodMetricsHistory : public test::BridgeTest {
 protected:
  // Puts one local point 900 seconds back into the history store, then sets up the fake collector.
  // The member now is declared further down but already has its value, since member initialisers
  // run before the constructor body.
  PodMetricsHistory() {
    const auto db = root() / "history.sqlite";
    core::set_history_db_path(db);
    core::Store store([db] { return Result<std::filesystem::path>(db); });
    core::HistoryWriteBatch batch;
    batch.samples.push_back({"ctx", "shop", "Pod", "web-1", now - 900, 100, 1e8, {}, {}});
    EXPECT_TRUE(core::run_store_task(store, core::WriteTask{std::move(batch)}));
    test::install_fake_collector(fake_, bridge_);
  }

  // Frames until the history answer has landed.
  PodMetricsState history_of_web() {
    platform::ui::UiHandle ui;
    PodMetricsState state = fresh();
    select_metrics_pod(state, ui, "ctx", "shop", "web-1");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop relies on the selection having raised history_in_flight already; otherwise it would
    // end before the first refresh. After 30 seconds it gives up, and the check below it reports
    // that.
    while (state.history_in_flight && std::chrono::steady_clock::now() < until) {
      refresh_pod_metrics(state, ui, std::nullopt);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(state.history_in_flight);
    return state;
  }

  // Read once per test, so the stored times, the collector's answer and the expected values all
  // count from the same second.
  const std::int64_t now = platform::text::now().seconds;
};

TEST_F(PodMetricsHistory, TheCollectorsSeriesJoinTheLocalOnes) {
  // The collector leaves the context empty, and its series still joins the points stored under
  // "ctx". Its point lies 300 seconds back, after the local one.
  bridge_.set_answer(
      "/v1/metrics",
      R"({"series":[{"context":"","namespace":"shop","kind":"Pod","name":"web-1","points":[)"
      R"({"at":")" +
          platform::text::rfc3339_utc(now - 300) +
          R"(","cpuMillicores":250,"memoryBytes":2e8}]}],"generatedAt":"g","errors":[]})");
  PodMetricsState state = history_of_web();
  EXPECT_EQ(state.history_note.kind, HistoryNote::Kind::ClusterIncluded);
  ASSERT_EQ(state.history.size(), 2u);
  // The store counts in seconds and the samples in milliseconds. The joined list runs from the
  // oldest point to the newest.
  EXPECT_EQ(state.history[0].at, (now - 900) * 1000);
  EXPECT_EQ(state.history[1].at, (now - 300) * 1000);
  EXPECT_EQ(state.history[1].cpu_millicores, 250);
}

TEST_F(PodMetricsHistory, AFailingCollectorIsNotedAndTheLocalPointsStay) {
  bridge_.set_raw_answer("/v1/metrics",
                         "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 4\r\n"
                         "connection: close\r\n\r\nboom");
  PodMetricsState state = history_of_web();
  EXPECT_EQ(state.history_note.kind, HistoryNote::Kind::ClusterError);
  // The note starts with the name of the context whose collector failed.
  EXPECT_TRUE(state.history_note.text.starts_with("ctx: ")) << state.history_note.text;
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0].at, (now - 900) * 1000);
}

}  // namespace
}  // namespace tarvelin::app
