#include "core/diagnosis/diag_loader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/collector/recorder.hpp"
#include "core/history/recorder_state.hpp"
#include "core/store/store.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using nlohmann::json;

const std::string bad_morning =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

// Local reads that wait for the test to open a gate, or fail on the way.
class ScriptedLocal final : public LocalHistory {
 public:
  ScriptedLocal() {
    auto channel = platform::async::make_channel<int>();
    gate_ = std::move(channel.sender);
    wait_ = std::make_shared<platform::async::Receiver<int>>(std::move(channel.receiver));
  }
  // Throws at the call, in the load itself, not inside one of its joined reads.
  awaitable<Result<HistoryTimeline>> timeline(DiagRequest request) override {
    if (throws) throw std::runtime_error("store went away");
    return gated_timeline(std::move(request));
  }
  awaitable<Result<PodStateBands>> pod_states(DiagRequest) override { co_return PodStateBands{}; }
  awaitable<Result<std::vector<MetricSeries>>> node_metrics(std::string, std::string,
                                                            std::uint64_t) override {
    co_return std::vector<MetricSeries>{};
  }
  void open() { (void)gate_.send(1); }

  // Set by the test thread, read by the runtime's workers.
  std::atomic<bool> gated = false;
  std::atomic<bool> throws = false;

 private:
  awaitable<Result<HistoryTimeline>> gated_timeline(DiagRequest) {
    if (gated) {
      auto opened = wait_->recv();
      (void)co_await std::move(opened);
    }
    co_return HistoryTimeline{};
  }

  platform::async::Sender<int> gate_;
  std::shared_ptr<platform::async::Receiver<int>> wait_;
};

class Loader : public test::AccessTest {
 protected:
  std::shared_ptr<platform::async::CountingWaker> waker =
      std::make_shared<platform::async::CountingWaker>();
};

TEST_F(Loader, ALoadOfTheFakeClusterAnswersInThreeStagesAndItsLogTailsOnce) {
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("morning", fake)}, "morning");
  set_history_db_path(root() / "history.sqlite");

  DiagLoader loader(waker, nullptr, store_history());
  const DiagRequest request{{"morning"}, {}, 3600};
  loader.refresh(1, request, true);
  loader.refresh(1, request, true);  // the same frame again starts nothing
  EXPECT_EQ(loader.generation(), 1u);
  EXPECT_TRUE(loader.loading());
  EXPECT_TRUE(loader.scope_changed());
  // The report, the window's history, its log tails and the bridge stage:
  // one repaint each, after the refresh's own repaint in 5 s.
  ASSERT_TRUE(waker->wait_for(5, 60s));
  loader.refresh(2, request, true);
  ASSERT_TRUE(loader.diagnosis());
  const DiagAnswer& answer = *loader.diagnosis();
  EXPECT_FALSE(loader.loading());
  EXPECT_FALSE(answer.bridge_pending);
  EXPECT_EQ(answer.revision, 2u);  // the answer, then its log tails
  EXPECT_EQ(answer.report.errors, std::vector<std::string>{});
  ASSERT_TRUE(answer.pod_states) << answer.pod_states.error();
  ASSERT_TRUE(answer.timeline) << answer.timeline.error();
  EXPECT_FALSE(answer.timeline->timeline.entries.empty());
  ASSERT_TRUE(answer.node_series);
  EXPECT_EQ(answer.node_series->size(), 3u);  // every node, none with samples yet
  const LogTails& tails = answer.log_tails;
  const auto rows = workload_causes(Language::en, cause_inputs(answer.report, tails, 0));
  EXPECT_EQ(rows.size(), 9u);  // the bad morning's nine problems
  // A second answer within 30 s of the same scope is not asked for.
  loader.refresh(3, request, true);
  EXPECT_EQ(loader.generation(), 1u);
}

// An init container in a crash loop holds cache-warmer back: its row counts
// the init container's restarts as kubectl does, names it with its exit, and
// shows its previous instance's last lines, read from the API server; without
// them, the message its last end left.
TEST_F(Loader, AnInitContainersCrashLoopNamesItsExitAndItsLastLines) {
  const std::string realistic =
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic";
  const std::string pod = "cache-warmer-6f7b8c9d5-kx2lp";
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(realistic, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  std::ifstream log(realistic + "/logs/shop/" + pod + "/fetch-seed.previous.log");
  const std::string previous((std::istreambuf_iterator<char>(log)), {});
  ASSERT_FALSE(previous.empty());
  test::set_pod_log(fake, "shop", pod, "fetch-seed", true, previous);
  write_kubeconfig({test::context_on("realistic", fake)}, "realistic");
  set_history_db_path(root() / "history.sqlite");

  DiagLoader loader(waker, nullptr, store_history());
  const DiagRequest request{{"realistic"}, {"shop"}, 3600};
  loader.refresh(1, request, true);
  ASSERT_TRUE(waker->wait_for(5, 60s));
  loader.refresh(2, request, true);  // takes in what arrived
  ASSERT_TRUE(loader.diagnosis());
  const DiagAnswer& answer = *loader.diagnosis();
  const auto row_of = [&](const LogTails& tails) -> std::optional<WorkloadProblem> {
    for (const WorkloadProblem& row :
         workload_causes(Language::en, cause_inputs(answer.report, tails, 0)))
      if (row.name == pod) return row;
    return std::nullopt;
  };
  const std::string fatal =
      "psql: error: connection to server at \"db\" (10.244.1.20), port 5432 failed: FATAL:  "
      "password authentication failed for user \"seed\"";
  const auto row = row_of(answer.log_tails);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->headline, "4 restarts");
  EXPECT_EQ(row->cause, "container fetch-seed keeps exiting: application error (1)");
  EXPECT_EQ(row->detail, (CauseDetail{"last lines before the exit:",
                                      {"fetching seed data from db:5432/shop as seed", fatal}}));
  const auto without_logs = row_of({});
  ASSERT_TRUE(without_logs);
  EXPECT_EQ(
      without_logs->detail,
      (CauseDetail{"Kubernetes says:", {"fetching seed data from db:5432/shop as seed", fatal}}));
}

TEST_F(Loader, RecordedHistoryFromTheStoreJoinsTheLiveTimelineOncePerInstant) {
  const std::string sqlite3 = test::find_on_path("sqlite3");
  if (sqlite3.empty()) GTEST_SKIP() << "sqlite3 is not installed";
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("morning", fake)}, "morning");
  // A store of its own: the process's keeps the first path it opened.
  const auto db = root() / "history.sqlite";
  Store store([db] { return Result<std::filesystem::path>(db); });

  DiagLoader loader(waker, nullptr, store_history(&store));
  const DiagRequest request{{"morning"}, {"shop"}, 3600};
  loader.launch_diagnosis(request);
  ASSERT_TRUE(waker->wait_for(4, 60s));
  loader.apply_results();
  ASSERT_TRUE(loader.diagnosis() && loader.diagnosis()->timeline);
  const auto live = loader.diagnosis()->timeline->timeline.entries;
  // Restarts and rollouts are known by their instant; events by their key,
  // which the event-keyed test below covers.
  const auto dated = std::ranges::find_if(
      live, [](const StoredTimelineEntry& entry) { return entry.lane != "event"; });
  ASSERT_NE(dated, live.end());
  const StoredTimelineEntry& seen = *dated;
  const std::int64_t at = *rfc3339_ms(seen.at) / 1000;
  // The recorder's rows: the same moment as a live entry, one earlier, and a
  // pod's state span.
  std::string sql;
  for (const auto& [key, when] : {std::pair{"same", at}, std::pair{"earlier", at - 100}})
    sql +=
        "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, "
        "title, detail, count) VALUES ('" +
        std::string(key) + "', 'morning', '" + seen.namespace_name + "', " + std::to_string(when) +
        ", '" + seen.lane + "', 'warning', '" + seen.object + "', 'recorded', '', 1);";
  sql +=
      "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, "
      "ended_at) VALUES ('morning', 'shop', 'web-6b8f9c7d4e-x2k9p', 'Waiting', "
      "'ImagePullBackOff', " +
      std::to_string(at - 600) + ", " + std::to_string(at) + ");";
  auto seeded = test::run_program({sqlite3, db.string(), sql}, {});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;

  loader.launch_diagnosis(request);
  ASSERT_TRUE(waker->wait_for(8, 60s));
  loader.apply_results();
  const DiagAnswer& answer = *loader.diagnosis();
  ASSERT_TRUE(answer.timeline) << answer.timeline.error();
  const auto& merged = answer.timeline->timeline.entries;
  EXPECT_EQ(merged.size(), live.size() + 1);  // the same moment stays one entry
  std::size_t recorded = 0;
  for (const auto& entry : merged) {
    if (entry.title != "recorded") continue;
    ++recorded;
    EXPECT_TRUE(entry.at.ends_with("+00:00")) << entry.at;
    EXPECT_EQ(object_key_index(answer.timeline->sources, entry), 1);
  }
  EXPECT_EQ(recorded, 1u);
  ASSERT_TRUE(answer.pod_states) << answer.pod_states.error();
  ASSERT_EQ(answer.pod_states->rows.size(), 1u);
  EXPECT_EQ(answer.pod_states->rows[0].pod, "web-6b8f9c7d4e-x2k9p");
}

// The pod-state bands tell whether this process is recording, so that an
// empty record is read as "not collected" only when it was not.
TEST_F(Loader, LocalPodStatesCarryTheRecordersStatus) {
  const auto db = root() / "history.sqlite";
  Store store([db] { return Result<std::filesystem::path>(db); });
  const std::shared_ptr<LocalHistory> local = store_history(&store);
  const DiagRequest request{{"morning"}, {}, 3600};
  auto before = run(local->pod_states(request));
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->collecting);

  // Started, never run: the status is what the reads see.
  boost::asio::io_context never_run;
  start_history_recorder(
      [] {
        HistoryRecorderConfig config;
        config.sample_interval_ms = 60000;
        return config;
      },
      never_run.get_executor());
  auto after = run(local->pod_states(request));
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->collecting);
  EXPECT_EQ(after->sample_interval_ms, 60000u);
}

TEST_F(Loader, NoTimedReloadWhileALoadIsOutAndAChangedScopeLoadsAtOnce) {
  platform::async::ManualClock clock;
  auto local = std::make_shared<ScriptedLocal>();
  local->gated = true;
  write_kubeconfig({});
  DiagLoader loader(waker, nullptr, local, clock);
  const DiagRequest request{{}, {}, 3600};
  loader.refresh(1, request, true);
  clock.advance(31s);
  loader.refresh(2, request, true);
  EXPECT_EQ(loader.generation(), 1u);  // still out: no second load overtakes it
  local->open();
  ASSERT_TRUE(waker->wait_for(5, 60s));  // two refreshes, three answers
  loader.refresh(3, request, true);
  EXPECT_TRUE(loader.diagnosis());
  EXPECT_EQ(loader.generation(), 2u);  // answered and 31 s old: reloaded
  EXPECT_FALSE(loader.scope_changed());
  local->open();
  ASSERT_TRUE(waker->wait_for(9, 60s));
  loader.refresh(4, request, false);
  EXPECT_EQ(loader.generation(), 2u);
  clock.advance(60s);
  loader.refresh(5, request, false);  // auto refresh off: the same scope stays
  EXPECT_EQ(loader.generation(), 2u);
  local->gated = false;
  loader.refresh(6, DiagRequest{{}, {}, 7200}, false);
  EXPECT_EQ(loader.generation(), 3u);
  EXPECT_TRUE(loader.scope_changed());
  ASSERT_TRUE(waker->wait_for(15, 60s));
  loader.refresh(7, DiagRequest{{}, {}, 7200}, false);
  EXPECT_EQ(loader.diagnosis()->request.window_seconds, 7200u);
  const auto last = waker->requests();
  EXPECT_EQ(waker->delayed_count(), 7u);  // one per frame that refreshed
  bool twenty = false;
  for (const auto& repaint : last)
    twenty = twenty || repaint.after == std::chrono::milliseconds(20000);
  EXPECT_TRUE(twenty);
}

// The first load reads the store before the recorder's first round for the
// scope; with auto refresh off the same scope is read again once a round has
// stored something, and only while what was read held nothing.
TEST_F(Loader, AnEmptyRecordedHistoryIsReadAgainAfterTheRecordersNextRound) {
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("morning", fake)}, "morning");
  const auto db = root() / "history.sqlite";
  Store store([db] { return Result<std::filesystem::path>(db); });
  DiagLoader loader(waker, nullptr, store_history(&store));
  const DiagRequest request{{"morning"}, {}, 3600};
  std::uint64_t frame = 0;
  // Frames, each after the loader's next answer, until its load is in.
  const auto settle = [&] {
    loader.refresh(++frame, request, false);
    while (loader.loading() && waker->wait_for(waker->count() + 1, 30s))
      loader.refresh(++frame, request, false);
  };
  settle();
  ASSERT_FALSE(loader.loading());
  ASSERT_TRUE(loader.diagnosis());
  ASSERT_TRUE(loader.diagnosis()->pod_states) << loader.diagnosis()->pod_states.error();
  EXPECT_TRUE(loader.diagnosis()->pod_states->rows.empty());
  (void)take_history_round_awaited();
  loader.refresh(++frame, request, false);
  EXPECT_EQ(loader.generation(), 1u);  // no round yet: nothing new to read
  // The recorder's next round asks for the frame that reads it.
  EXPECT_TRUE(take_history_round_awaited());

  HistoryRecorderConfig config;
  config.contexts = {"morning"};
  RecorderMemory memory;
  auto round = run(recorder_round(store, memory, config));
  ASSERT_TRUE(round && round->written) << (round ? round->write_error.value_or("") : round.error());
  loader.refresh(++frame, request, false);
  EXPECT_EQ(loader.generation(), 2u);
  EXPECT_FALSE(loader.scope_changed());
  settle();
  ASSERT_FALSE(loader.loading());
  ASSERT_TRUE(loader.diagnosis()->pod_states);
  EXPECT_FALSE(loader.diagnosis()->pod_states->rows.empty());

  // The first round's spans begin and end at its one sample: nothing to
  // draw yet, so the next round is read too.
  const std::int64_t later = platform::text::now().seconds + 30;
  memory.unix_seconds = [later] { return later; };
  auto next = run(recorder_round(store, memory, config));
  ASSERT_TRUE(next && next->written);
  loader.refresh(++frame, request, false);
  EXPECT_EQ(loader.generation(), 3u);
  settle();
  ASSERT_FALSE(loader.loading());

  // The bands have length now: a later round is left to Refresh, and asks
  // for no frame.
  (void)take_history_round_awaited();
  memory.unix_seconds = [later] { return later + 30; };
  auto third = run(recorder_round(store, memory, config));
  ASSERT_TRUE(third && third->written);
  loader.refresh(++frame, request, false);
  EXPECT_EQ(loader.generation(), 3u);
  EXPECT_FALSE(take_history_round_awaited());
}

// The warnings of the timeline as the view counts them: distinct entries and
// their occurrences.
std::pair<std::size_t, std::int64_t> warning_counts(const DiagAnswer& answer) {
  std::pair<std::size_t, std::int64_t> counts{0, 0};
  if (!answer.timeline) return counts;
  for (const StoredTimelineEntry& entry : answer.timeline->timeline.entries) {
    if (!is_warning_event(entry.lane, entry.severity)) continue;
    ++counts.first;
    counts.second += std::max<std::int64_t>(entry.count, 1);
  }
  return counts;
}

// "2026-12-01T11:59:58.250301Z": the micro-time of a series.
std::string micro_time(std::chrono::system_clock::time_point at) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros % 1'000'000));
  return text;
}

// Events as events.k8s.io writes them (micro-times, a series, no last
// timestamp), recorded and read back: each recorded event meets its live
// entry whatever the two times say, also after it repeats between rounds, and
// two Events of one pod with one reason and note stay two.
TEST_F(Loader, RecordedEventsMeetTheirLiveEntriesWhateverTheirTimes) {
  const std::string sqlite3 = test::find_on_path("sqlite3");
  if (sqlite3.empty()) GTEST_SKIP() << "sqlite3 is not installed";
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("realistic", fake)}, "realistic");
  const auto db = root() / "history.sqlite";
  Store store([db] { return Result<std::filesystem::path>(db); });
  DiagLoader loader(waker, nullptr, store_history(&store));
  const DiagRequest request{{"realistic"}, {}, 3600};
  const auto load = [&] {
    const std::size_t before = waker->count();
    loader.launch_diagnosis(request);
    EXPECT_TRUE(waker->wait_for(before + 4, 60s));
    loader.apply_results();
    return warning_counts(*loader.diagnosis());
  };
  // The hour's warnings: api's back-off (38), the pending worker (5),
  // checkout's liveness before (9) and after (7) its restart, search's
  // readiness (1).
  const std::pair<std::size_t, std::int64_t> live{5, 60};
  EXPECT_EQ(load(), live);

  HistoryRecorderConfig config;
  config.contexts = {"realistic"};
  RecorderMemory memory;
  auto round = run(recorder_round(store, memory, config));
  ASSERT_TRUE(round && round->written) << (round ? round->write_error.value_or("") : round.error());
  const auto rows = [&](const std::string& object) {
    auto counts =
        test::run_program({sqlite3, db.string(),
                           "SELECT count FROM observations WHERE lane = 'event' AND object = '" +
                               object + "' ORDER BY count;"},
                          {});
    EXPECT_EQ(counts.exit_code, 0) << counts.err;
    return counts.out;
  };
  EXPECT_EQ(rows("Pod/checkout-6c5b4a3d2-ws8kt"), "7\n9\n");
  EXPECT_EQ(load(), live);

  // search's probe fails again: its Event starts a series between rounds.
  ASSERT_TRUE(fake.repeat_event("shop", "search-5f6d7c8b9-mm4nb.18a2b3c4d5e6f712",
                                micro_time(std::chrono::system_clock::now())));
  auto again = run(recorder_round(store, memory, config));
  ASSERT_TRUE(again && again->written);
  EXPECT_EQ(rows("Pod/search-5f6d7c8b9-mm4nb"), "2\n");
  EXPECT_EQ(load(), (std::pair<std::size_t, std::int64_t>{5, 61}));

  // A row stored before its key named the Event is met by the live entry too.
  const json back_off =
      fake.get_object("v1", "Event", "shop", "api-5c8d7f9b4-q7wxn.18a2b3c4d5e6f701");
  const std::string legacy_key =
      json::array({"event", "realistic", "shop", "Pod/api-5c8d7f9b4-q7wxn", "BackOff",
                   back_off.value("message", ""), ""})
          .dump();
  std::string quoted;
  for (char c : legacy_key) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  auto seeded = test::run_program(
      {sqlite3, db.string(),
       "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, "
       "title, detail, count) VALUES ('" +
           quoted + "', 'realistic', 'shop', " +
           std::to_string(platform::text::now().seconds - 1800) +
           ", 'event', 'critical', 'Pod/api-5c8d7f9b4-q7wxn', 'BackOff', '" +
           back_off.value("message", "") + "', 30);"},
      {});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  EXPECT_EQ(load(), (std::pair<std::size_t, std::int64_t>{5, 61}));

  // Once the Event is gone from the cluster, its row under the newer key
  // still stands for the older one.
  ASSERT_TRUE(fake.remove_object("v1", "Event", "shop", "api-5c8d7f9b4-q7wxn.18a2b3c4d5e6f701"));
  EXPECT_EQ(load(), (std::pair<std::size_t, std::int64_t>{5, 61}));
}

// The report does not wait for the window's history; the load stays out
// until that arrives, and a reload of the scope keeps the last history shown.
TEST_F(Loader, TheReportComesFirstAndAReloadKeepsTheLastHistoryMeanwhile) {
  auto local = std::make_shared<ScriptedLocal>();
  local->gated = true;
  write_kubeconfig({});
  DiagLoader loader(waker, no_history_bridge(), local);
  const DiagRequest request{{}, {}, 3600};
  const auto stages = [&](std::size_t repaints) {
    EXPECT_TRUE(waker->wait_for(repaints, 60s));
    loader.apply_results();
    return loader.diagnosis();
  };
  for (const bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "reload" : "first load");
    const std::size_t before = waker->count();
    loader.launch_diagnosis(request);
    auto report = stages(before + 1);  // the timeline read is held
    ASSERT_TRUE(report);
    // The live timeline still reads the cluster: the recorder waits.
    EXPECT_EQ(diagnosis_reads_out(), 1u);
    EXPECT_TRUE(loader.loading());
    EXPECT_TRUE(report->bridge_pending);
    EXPECT_EQ(report->history_pending, !reload);
    EXPECT_EQ(report->pod_states.has_value(), reload);
    local->open();
    auto history = stages(before + 3);
    ASSERT_TRUE(history);
    EXPECT_FALSE(loader.loading());
    EXPECT_FALSE(history->history_pending);
    EXPECT_FALSE(history->bridge_pending);
    EXPECT_TRUE(history->pod_states) << history->pod_states.error();
    EXPECT_TRUE(history->timeline) << history->timeline.error();
    EXPECT_EQ(history->revision, report->revision);  // the rows stay as built
    EXPECT_EQ(diagnosis_reads_out(), 0u);            // the bridge stage reads no cluster
  }
}

// Reads held at start for the first load are let go with that load's own,
// also when it fails; a later load holds its own.
TEST_F(Loader, TheFirstLoadTakesOverTheStartsReadsAndEveryLoadLetsThemGo) {
  auto local = std::make_shared<ScriptedLocal>();
  // The history step waits at the gate, so the load's hold can be seen.
  local->gated = true;
  write_kubeconfig({});
  {
    DiagLoader loader(waker, no_history_bridge(), local);
    loader.hold_reads_for_first_load(std::make_unique<DiagnosisReads>());
    EXPECT_EQ(diagnosis_reads_out(), 1u);
    loader.launch_diagnosis(DiagRequest{{}, {}, 3600});
    EXPECT_EQ(diagnosis_reads_out(), 1u);  // the start's, not a second one
    local->open();
    loader.wait_until_idle();
    EXPECT_EQ(diagnosis_reads_out(), 0u);
  }
  {
    DiagLoader loader(waker, no_history_bridge(), local);
    loader.launch_diagnosis(DiagRequest{{}, {}, 3600});
    EXPECT_EQ(diagnosis_reads_out(), 1u);  // its own
    local->open();
    loader.wait_until_idle();
    EXPECT_EQ(diagnosis_reads_out(), 0u);
  }
  // A load that fails lets them go too.
  local->gated = false;
  local->throws = true;
  DiagLoader loader(waker, no_history_bridge(), local);
  loader.launch_diagnosis(DiagRequest{{}, {}, 3600});
  loader.wait_until_idle();
  EXPECT_EQ(diagnosis_reads_out(), 0u);
}

TEST_F(Loader, AFailingTaskStillAnswersSoNothingWaitsForever) {
  auto local = std::make_shared<ScriptedLocal>();
  local->throws = true;
  write_kubeconfig({});
  DiagLoader loader(waker, nullptr, local);
  loader.launch_diagnosis(DiagRequest{{}, {}, 3600});
  ASSERT_TRUE(waker->wait_for(1, 60s));
  loader.apply_results();
  EXPECT_FALSE(loader.loading());
  ASSERT_TRUE(loader.diagnosis());
  EXPECT_EQ(loader.diagnosis()->report.errors,
            std::vector<std::string>{"The diagnosis task failed: store went away"});
  EXPECT_FALSE(loader.diagnosis()->bridge_pending);
}

TEST_F(Loader, HistorySlotsAnswerTheirRequestAndRenewAfterTheirPeriod) {
  platform::async::ManualClock clock;
  DiagLoader loader(waker, no_history_bridge(), std::make_shared<ScriptedLocal>(), clock);
  const DiagRequest request{{"a", "b"}, {"shop"}, 0};
  loader.launch_sizing(request);
  loader.launch_sizing(request);  // pending: dropped
  ASSERT_TRUE(waker->wait_for(1, 60s));
  loader.apply_results();
  ASSERT_TRUE(loader.sizing().answer);
  EXPECT_FALSE(loader.sizing().pending);
  EXPECT_EQ(loader.sizing().answer->no_collector, (std::vector<std::string>{"a", "b"}));
  loader.launch_sizing(request);
  EXPECT_FALSE(loader.sizing().pending);  // answered less than 600 s ago
  clock.advance(600s);
  loader.launch_sizing(request);
  EXPECT_TRUE(loader.sizing().pending);
  EXPECT_TRUE(loader.sizing().answer);  // kept while it reloads
  loader.launch_trends(TrendKind::Node, request);
  ASSERT_TRUE(waker->wait_for(3, 60s));
  loader.apply_results();
  EXPECT_TRUE(loader.trends(TrendKind::Node).answer);
  EXPECT_FALSE(loader.trends(TrendKind::Pod).answer);
}

TEST_F(Loader, CaptureFixturesStandInForTheBridgeOfEveryContext) {
  const auto trends = root() / "trends.json";
  const std::string trend =
      R"({"kind":"%s","namespace":"%s","name":"x","replicas":1,"days":[],"firstAt":"a","lastAt":"b"})";
  auto entry = [&](const char* kind, const char* ns) {
    char text[256];
    std::snprintf(text, sizeof text, trend.c_str(), kind, ns);
    return std::string(text);
  };
  {
    std::ofstream out(trends);
    out << R"({"trends":[)" << entry("Node", "") << "," << entry("Pod", "shop")
        << R"(],"resolution":"1h","truncated":false,"generatedAt":"now","errors":[]})";
  }
  const auto sizing = root() / "sizing.json";
  {
    std::ofstream out(sizing);
    out << R"({"pods":[],"resolution":"raw","truncated":false,"generatedAt":"now","errors":[]},)";
  }
  test::ScopedEnv capture("TARVELIN_CAPTURE", "shot.png");
  test::ScopedEnv trends_env("TARVELIN_TRENDS_FIXTURE", trends.string());
  test::ScopedEnv sizing_env("TARVELIN_SIZING_FIXTURE", sizing.string());
  DiagLoader loader(waker, nullptr, std::make_shared<ScriptedLocal>());
  const DiagRequest request{{"a", "b"}, {}, 3600};
  loader.launch_trends(TrendKind::Node, request);
  loader.launch_trends(TrendKind::Pod, request);
  loader.launch_sizing(request);
  ASSERT_TRUE(waker->wait_for(3, 60s));
  loader.apply_results();
  const auto& nodes = *loader.trends(TrendKind::Node).answer;
  ASSERT_EQ(nodes.trends.size(), 2u);  // one per context, each of kind Node
  EXPECT_EQ(nodes.trends[0].kind, "Node");
  EXPECT_EQ(nodes.trends[1].context, "b");
  const auto& pods = *loader.trends(TrendKind::Pod).answer;
  ASSERT_EQ(pods.trends.size(), 2u);
  EXPECT_EQ(pods.trends[0].kind, "Pod");
  const auto& failed = *loader.sizing().answer;
  ASSERT_EQ(failed.errors.size(), 2u);  // the same decoder text for each context
  EXPECT_TRUE(failed.errors[0].starts_with("a: ")) << failed.errors[0];
  EXPECT_EQ(failed.errors[0].substr(3), failed.errors[1].substr(3));
}

TEST(HistoryFolds, OutdatedOnlyFromTheStatusCode) {
  EXPECT_TRUE(is_outdated_collector({"The history bridge answered 404 Not Found: no route", 404}));
  EXPECT_FALSE(
      is_outdated_collector({"The history bridge answered 403 Forbidden: answered 404", 403}));
  // A 404 in the text alone (the API server's, a proxy's) is no answer of the bridge.
  EXPECT_FALSE(is_outdated_collector({"The history bridge answered 404 Not Found"}));
  EXPECT_FALSE(is_outdated_collector({"proxy said: answered 404"}));

  SizingHistory answer;
  answer.pods.resize(2);
  answer.pods[0].namespace_name = "a";
  answer.pods[1].namespace_name = "b";
  answer.errors = {"partial"};
  ContextOutcomes<SizingHistory> outcomes = {
      {"c1", answer},
      {"c2", BridgeFailed{"The history bridge answered 404 Not Found", 404}},
      {"c3", BridgeFailed{"The history bridge answered 403 Forbidden: no", 403}},
      {"c4", NoBridge{}}};
  const SizingAnswers folded = fold_sizing_answers({"a"}, std::move(outcomes));
  ASSERT_EQ(folded.pods.size(), 1u);
  EXPECT_EQ(folded.pods[0].context, "c1");
  EXPECT_EQ(folded.outdated, std::vector<std::string>{"c2"});
  EXPECT_EQ(folded.no_collector, std::vector<std::string>{"c4"});
  EXPECT_EQ(folded.errors,
            (std::vector<std::string>{"c1: partial",
                                      "c3: The history bridge answered 403 Forbidden: no"}));

  EXPECT_EQ(sizing_query(0, "").since_seconds, 63'072'000);
  EXPECT_EQ(sizing_query(63'072'000, "").since_seconds, 63'072'000);
  EXPECT_EQ(sizing_query(7'776'000, "").since_seconds, 7'776'000);
  EXPECT_EQ(scans_window(3600), 3600);
  EXPECT_EQ(scans_window(3'000'000), 2'592'000);
  EXPECT_EQ(trends_query(3600, TrendKind::Pod, "x").since_seconds, 1'209'600);
  EXPECT_EQ(trends_query(7'776'001, TrendKind::Node, "x"),
            (TrendsQuery{"", 7'776'000, TrendKind::Node}));
}

StoredTimelineEntry at(std::string context, std::string time, std::string title = "") {
  StoredTimelineEntry e;
  e.context = std::move(context);
  e.lane = "event";
  e.object = "Pod/p";
  e.at = std::move(time);
  e.title = std::move(title);
  return e;
}

TEST(HistoryMerges, EveryOutcomeAndEveryErrorIsKept) {
  PodStateBands bridged;
  bridged.rows.resize(1);
  bridged.rows[0].context = "c1";
  ContextOutcomes<PodStateBands> states = {{"c1", bridged}, {"c2", BridgeFailed{"timeout"}}};
  auto merged = merge_pod_states(fail(std::string("History task failed: disk I/O error")), states);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->rows.size(), 1u);
  EXPECT_EQ(merged->errors,
            (std::vector<std::string>{"History task failed: disk I/O error", "c2: timeout"}));
  merged = merge_pod_states(fail(std::string("History task failed: disk I/O error")),
                            {{"c2", BridgeFailed{"timeout"}}});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "History task failed: disk I/O error; c2: timeout");

  HistoryTimeline local;
  for (const char* time : {"2026-03-01T10:00:00+00:00", "2026-03-01T10:30:00+00:00",
                           "2026-03-01T11:30:00+00:00", "2026-03-01T12:00:00+00:00"})
    local.entries.push_back(at("c", time, "local"));
  HistoryTimeline collector;
  collector.entries = {at("c", "2026-03-01T11:00:00Z", "collector"),
                       at("c", "2026-03-01T11:45:00Z", "collector")};
  auto timeline = merge_timeline(local, {{"c", collector}, {"d", BridgeFailed{"refused"}}}, "now");
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->entries.size(), 4u);
  EXPECT_EQ(timeline->entries[0].at, "2026-03-01T11:45:00Z");
  EXPECT_EQ(timeline->entries[3].at, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(timeline->errors, std::vector<std::string>{"d: refused"});
  timeline = merge_timeline(fail(std::string("locked")), {{"c", collector}}, "now");
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->errors, std::vector<std::string>{"locked"});

  // One moment, two spellings: the live entry wins and no duplicate remains.
  HistoryTimeline live;
  live.entries = {at("c", "2026-03-01T11:00:00Z", "live")};
  HistoryTimeline recorded;
  recorded.entries = {at("c", "2026-03-01T11:00:00.000+00:00", "recorded"),
                      at("c", "2026-03-01T10:00:00+00:00", "recorded")};
  const std::set<std::string, std::less<>> from_collector = {timeline_key(recorded.entries[1])};
  const MergedTimeline combined = merge_live_timeline(live, recorded, from_collector);
  ASSERT_EQ(combined.timeline.entries.size(), 2u);
  EXPECT_EQ(combined.timeline.entries[0].title, "live");
  EXPECT_EQ(object_key_index(combined.sources, combined.timeline.entries[0]), 0);
  EXPECT_EQ(object_key_index(combined.sources, combined.timeline.entries[1]), 2);
  // Two live happenings of one object in one second (a pull's two Failed
  // events) are two entries, beside the recorded one either stands for.
  live.entries.push_back(at("c", "2026-03-01T11:00:00Z", "live too"));
  EXPECT_EQ(merge_live_timeline(live, recorded, from_collector).timeline.entries.size(), 3u);
}

}  // namespace
}  // namespace tarvelin::core
