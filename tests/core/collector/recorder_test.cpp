/*
 * Runs the history recorder against fake API servers and checks what it leaves in its SQLite file.
 * A test seeds objects, calls recorder_round one or more times with a RecorderMemory that carries
 * state between rounds and a clock moving 30 seconds a round, then queries the file with the
 * sqlite3 program. One group covers samples, states, failures, retention and scope; a second
 * compares rows with a fixed text, whatever order the answers arrive in. The last tests cover
 * rules needing no cluster. Scope and status are shared by the whole process, so tests set or
 * order them with care.
 */
#include "core/collector/recorder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/collector/recorder_sample.hpp"
#include "core/config/settings.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::context_on;

// Turns a Unix second into the text form Kubernetes uses for times, so the tests can do their
// arithmetic in seconds and still feed the fake server realistic objects.
std::string at_text(std::int64_t unix_second) { return platform::text::rfc3339_utc(unix_second); }

// The transition time becomes the time of the pod's Ready or NotReady moment in the stored
// timeline, so tests choose it with care.
json ready_condition(bool ready, std::int64_t at) {
  return {
      {"type", "Ready"}, {"status", ready ? "True" : "False"}, {"lastTransitionTime", at_text(at)}};
}

// Builds a pod from the parts the recorder's results depend on: its phase, container statuses,
// conditions and creation time. The uid comes from the name alone, so pods of the same name in two
// namespaces share one unless the caller replaces it, as golden_pod does.
json pod(const std::string& ns, const std::string& name, const std::string& phase,
         json container_statuses, json conditions, std::int64_t created) {
  // Lists are spelled json::array because nlohmann reads a brace list made up of pairs that start
  // with a string as an object. Without it, a single container given as two name and value pairs
  // would become a map and not a list of one.
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", name},
        {"namespace", ns},
        {"uid", name + "-uid"},
        {"creationTimestamp", at_text(created)}}},
      {"spec",
       {{"nodeName", "n1"}, {"containers", json::array({{{"name", "app"}, {"image", "app:1"}}})}}},
      {"status",
       {{"phase", phase},
        {"conditions", std::move(conditions)},
        {"containerStatuses", std::move(container_statuses)}}}};
}

// The figures are Kubernetes quantities such as 120m and 64Mi, which the recorder stores as 120
// millicores and 67108864 bytes. A pod gets a metric sample in these tests only if it has such an
// object.
json pod_metrics(const std::string& ns, const std::string& name, const std::string& cpu,
                 const std::string& memory) {
  return {{"apiVersion", "metrics.k8s.io/v1beta1"},
          {"kind", "PodMetrics"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"window", "30s"},
          {"containers",
           json::array({{{"name", "app"}, {"usage", {{"cpu", cpu}, {"memory", memory}}}}})}};
}

// The usage figures repeat those of the metrics objects in other units: 120000000 nanocores are
// 120m, 67108864 bytes are 64Mi, and the node's values equal 250m and 1Gi. The sums therefore
// agree whichever source is read. The network fields are running totals, so a rate needs two
// summaries, and only web-1 has them.
std::string kubelet_summary(std::int64_t at, std::uint64_t rx, std::uint64_t tx) {
  json web = {{"podRef", {{"name", "web-1"}, {"namespace", "shop"}, {"uid", "web-1-uid"}}},
              {"cpu", {{"usageNanoCores", 120000000}}},
              {"memory", {{"workingSetBytes", 67108864}}},
              {"network", {{"time", at_text(at)}, {"rxBytes", rx}, {"txBytes", tx}}}};
  return json{{"node",
               {{"nodeName", "n1"},
                {"cpu", {{"usageNanoCores", 250000000}}},
                {"memory", {{"workingSetBytes", 1073741824}}}}},
              {"pods", json::array({web})}}
      .dump();
}

// A small shop: a ready web pod, a crash-looping one, one that cannot be
// scheduled, a rollout and a warning event, with metrics for two pods.
void seed_shop(test::FakeKube& fake, std::int64_t now) {
  // The times of the seeded pods, the ReplicaSet and the event are offsets from now, so their
  // order and distances are the same in every run: the pods are 60 to 900 seconds old and the
  // latest thing seen is the event 30 seconds ago.
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Node"},
                   {"metadata", {{"name", "n1"}}},
                   {"status", {{"capacity", {{"cpu", "4"}, {"memory", "16Gi"}}}}}});
  fake.add_object({{"apiVersion", "metrics.k8s.io/v1beta1"},
                   {"kind", "NodeMetrics"},
                   {"metadata", {{"name", "n1"}}},
                   {"window", "30s"},
                   {"usage", {{"cpu", "250m"}, {"memory", "1Gi"}}}});
  // Started 600 seconds ago and ready 10 seconds later with no restarts, so its state word is
  // Ready with an empty reason.
  fake.add_object(
      pod("shop", "web-1", "Running",
          json::array({{{"name", "app"},
                        {"ready", true},
                        {"restartCount", 0},
                        {"state", {{"running", {{"startedAt", at_text(now - 600)}}}}}}}),
          json::array({ready_condition(true, now - 590)}), now - 610));
  // The phase says Running, but the waiting reason decides the state word, Waiting with
  // CrashLoopBackOff. The last exit and the restart count of 4 give the row of the restart lane,
  // and the readiness was lost at the same second as the exit.
  fake.add_object(pod("shop", "crash-1", "Running",
                      json::array({{{"name", "app"},
                                    {"ready", false},
                                    {"restartCount", 4},
                                    {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
                                    {"lastState",
                                     {{"terminated",
                                       {{"exitCode", 1},
                                        {"reason", "Error"},
                                        {"startedAt", at_text(now - 120)},
                                        {"finishedAt", at_text(now - 100)}}}}}}}),
                      json::array({ready_condition(false, now - 100)}), now - 900));
  // There are no container statuses because the pod has no node to run on by its condition. The
  // failed PodScheduled condition supplies both the reason of its Pending state and the warning
  // moment Unschedulable.
  fake.add_object(pod("shop", "pending-1", "Pending", json::array(),
                      json::array({{{"type", "PodScheduled"},
                                    {"status", "False"},
                                    {"reason", "Unschedulable"},
                                    {"lastTransitionTime", at_text(now - 50)}}}),
                      now - 60));
  // Two of the three pods have metrics. pending-1 has none, and so no series or sample is expected
  // for it although its state is recorded.
  fake.add_object(pod_metrics("shop", "web-1", "120m", "64Mi"));
  fake.add_object(pod_metrics("shop", "crash-1", "5m", "1Mi"));
  // The owner reference links the ReplicaSet to the Deployment web. The rollout row carries that
  // owner's name as its title and the ReplicaSet's own name as its object.
  fake.add_object(
      {{"apiVersion", "apps/v1"},
       {"kind", "ReplicaSet"},
       {"metadata",
        {{"name", "web-abc"},
         {"namespace", "shop"},
         {"creationTimestamp", at_text(now - 300)},
         {"ownerReferences", json::array({{{"kind", "Deployment"},
                                           {"name", "web"},
                                           {"apiVersion", "apps/v1"},
                                           {"uid", "d1"},
                                           {"controller", true}}})}}},
       {"spec",
        json::parse(R"({"template":{"spec":{"containers":[{"name":"app","image":"app:2"}]}}})")}});
  // The count of 7 and the last time are what the event row stores. The involved object, not the
  // event's own name, gives the row its object text Pod/crash-1.
  fake.add_object(
      {{"apiVersion", "v1"},
       {"kind", "Event"},
       {"metadata", {{"name", "crash-1.1"}, {"namespace", "shop"}}},
       {"type", "Warning"},
       {"reason", "BackOff"},
       {"message", "Back-off restarting failed container"},
       {"count", 7},
       {"lastTimestamp", at_text(now - 30)},
       {"involvedObject", {{"kind", "Pod"}, {"name", "crash-1"}, {"namespace", "shop"}}}});
}

// Splits output into lines and drops the empty ones, so a query with no rows gives an empty list
// and a text may start with a line break. A row of two NULL columns still prints its separator and
// is kept, but a row with a single NULL column would vanish.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Gives each test two seeded clusters, a and b, and an empty database in a temporary directory.
// Helpers run single rounds and read the stored rows back.
class RecorderOnCluster : public test::AccessTest {
 protected:
  // Both servers get the same shop, so a test can tell a context's rows apart only by the context
  // column. The kubelet summary is set on a alone, and its counters start at 1000 and 500 bytes.
  RecorderOnCluster() {
    write_kubeconfig({context_on("a", fake_a), context_on("b", fake_b)}, "a");
    seed_shop(fake_a, base);
    seed_shop(fake_b, base);
    fake_a.set_node_proxy("n1", "stats/summary", kubelet_summary(base, 1000, 500));
  }

  // Each round one sample interval after the last.
  RecorderMemory memory_with_clock() {
    // fetch_add returns the count before adding, so the first round runs at base, the second at
    // base + 30 and the third at base + 60. The counter belongs to the fixture and not to the
    // memory: a second memory made in the same test goes on from where the first stopped. A failed
    // round uses up its step as well.
    RecorderMemory memory;
    memory.unix_seconds = [this] { return base + 30 * rounds.fetch_add(1); };
    return memory;
  }

  // Runs one round to its end and turns a failed run into a recorded failure and a default round.
  // The tests then go on to their own checks and need not unwrap the result each time.
  RecorderRound round(RecorderMemory& memory, HistoryRecorderConfig config) {
    auto result = run(recorder_round(store, memory, std::move(config)));
    EXPECT_TRUE(result.has_value());
    return result ? *result : RecorderRound{};
  }

  // Reads the file with the separate sqlite3 program, so the checks do not lean on the recorder's
  // own database code. Columns are joined by a bar and NULL prints as nothing, which is how absent
  // rates become a lone bar.
  test::ProgramResult sql(const std::string& query) {
    return test::run_program(
        {test::find_on_path("sqlite3"), "-batch", "-separator", "|", db.string(), query}, {});
  }

  // Context a's shop and batch, with one ready pod in batch.
  HistoryRecorderConfig with_batch_pod() {
    // Adds a second namespace whose answer can be made to fail without touching the shop's. Naming
    // both namespaces in the configuration makes the recorder list pods namespace by namespace,
    // and the tests put their faults on the path of batch.
    fake_a.add_object(
        pod("batch", "batch-1", "Running",
            json::array({{{"name", "app"},
                          {"ready", true},
                          {"restartCount", 0},
                          {"state", {{"running", {{"startedAt", at_text(base - 600)}}}}}}}),
            json::array({ready_condition(true, base - 590)}), base - 610));
    HistoryRecorderConfig config = only({"a"});
    config.namespaces = {"shop", "batch"};
    return config;
  }
  // Gives the state and the length of each span in seconds: Ready|30 is one span covering two
  // rounds. A second line would mean that the span was closed and a new one begun.
  std::vector<std::string> batch_spans() {
    return lines_of(
        sql("SELECT state, ended_at - started_at FROM pod_state_spans WHERE pod = 'batch-1';").out);
  }

  // Leaves the namespaces empty, which means a read across the whole cluster. An empty list of
  // contexts is allowed too and falls back to those the window shows.
  HistoryRecorderConfig only(std::vector<std::string> contexts) {
    HistoryRecorderConfig config;
    config.contexts = std::move(contexts);
    config.sample_interval_ms = 30000;
    return config;
  }

  // Read once when the fixture is built, so seeded objects, the clock and expected values agree
  // however long the test takes. Real time is used here; the tests on fixed rows further down use
  // a constant.
  const std::int64_t base = platform::text::now().seconds;
  std::atomic<int> rounds{0};
  test::FakeKube fake_a, fake_b;
  // Must be declared before the store, since members are initialised in the order of declaration
  // and the store's function copies this path.
  std::filesystem::path db = root() / "history.sqlite";
  // The store is given a function that returns its path, not the path itself. The lambda holds its
  // own copy of the path.
  Store store{[path = db]() -> Result<std::filesystem::path> { return path; }};
};

// kubectl's own figures: "120m" and "64Mi".
double kubectl_cpu(const std::string& text) { return std::stod(text.substr(0, text.size() - 1)); }
// Cuts off the two letters of Mi and scales up, so 64Mi becomes 64 * 1024 * 1024 = 67108864. Other
// units are not handled, and the seeded values are chosen to print in this one.
double kubectl_memory(const std::string& text) {
  return std::stod(text.substr(0, text.size() - 2)) * 1024 * 1024;
}

// Follows three rounds through each kind of stored data: samples, network rates, state spans,
// timeline rows and pod moments. The sample figures are also compared with those kubectl top
// prints from the same fake server.
TEST_F(RecorderOnCluster, RoundsStoreWhatTheClusterShowsAndKubectlTopAgrees) {
  RecorderMemory memory = memory_with_clock();
  const int n = 3;
  for (int i = 0; i < n; ++i) {
    // The kubelet's counters move on 30 s and 30000/15000 bytes per round.
    fake_a.set_node_proxy(
        "n1", "stats/summary",
        kubelet_summary(base + 30 * (i + 1), 1000 + 30000u * (i + 1), 500 + 15000u * (i + 1)));
    // Round i runs at base + 30i, and the summary carries a time 30 seconds later. Both move by 30
    // seconds a round, so the steps of 30000 and 15000 bytes are spread over 30 seconds.
    const RecorderRound r = round(memory, only({"a"}));
    ASSERT_TRUE(r.written) << r.write_error.value_or("");
    EXPECT_EQ(r.retention_ran, i == 0);  // once an hour, and the rounds are seconds apart
    EXPECT_FALSE(r.first_sampling_error) << *r.first_sampling_error;
  }

  // Every round gave one sample per metered pod and node.
  const auto counts =
      sql("SELECT s.kind, s.namespace, s.name, COUNT(*), MIN(m.cpu_millicores), "
          "MAX(m.memory_bytes) FROM metric_samples m JOIN series s ON s.id = m.series_id "
          "WHERE s.context = 'a' GROUP BY s.id ORDER BY s.kind, s.name;");
  // A failing query also prints no rows, so the exit status is checked first and its message
  // shown.
  ASSERT_EQ(counts.exit_code, 0) << counts.err;
  // Three samples each for the node and the two pods with metrics, none for pending-1. The node
  // has no namespace, which leaves the second column empty. The figures do not change between
  // rounds, so the minimum and maximum equal each single sample.
  EXPECT_EQ(lines_of(counts.out), (std::vector<std::string>{"Node||n1|3|250.0|1073741824.0",
                                                            "Pod|shop|crash-1|3|5.0|1048576.0",
                                                            "Pod|shop|web-1|3|120.0|67108864.0"}));

  // The rate needs two readings of the counters: absent in round one, then
  // 1000 and 500 bytes per second.
  const auto rates =
      sql("SELECT m.net_rx_bps, m.net_tx_bps FROM metric_samples m JOIN series s ON s.id = "
          "m.series_id WHERE s.name = 'web-1' ORDER BY m.sampled_at;");
  EXPECT_EQ(lines_of(rates.out), (std::vector<std::string>{"|", "1000.0|500.0", "1000.0|500.0"}));

  // The same figures as kubectl top reads from the same cluster.
  const std::string kubeconfig = "KUBECONFIG=" + kubeconfig_path().string();
  // HOME and KUBECONFIG point into the test's own directory, so the settings of whoever runs the
  // test have no part in it. The context is named because the figures compared below are those of
  // a.
  const auto top = test::run_program(
      {test::find_on_path("kubectl"), "--context=a", "top", "pods", "-A", "--no-headers"},
      {kubeconfig, "HOME=" + root().string()});
  ASSERT_EQ(top.exit_code, 0) << top.err;
  std::map<std::string, std::pair<double, double>> kubectl_figures;
  for (const auto& line : lines_of(top.out)) {
    std::istringstream fields(line);
    std::string ns, name, cpu, memory_text;
    fields >> ns >> name >> cpu >> memory_text;
    // The line holds namespace, name, CPU and memory in that order, because -A adds the namespace
    // column. The key shop/web-1 has the same form as the one the query below puts together.
    kubectl_figures[ns + "/" + name] = {kubectl_cpu(cpu), kubectl_memory(memory_text)};
  }
  // Takes the newest round only. The inner query looks for the latest time in the whole table,
  // which works because a single context was sampled and its rows of one round share a time.
  const auto stored = sql(
      "SELECT s.namespace || '/' || s.name, m.cpu_millicores, m.memory_bytes FROM metric_samples m "
      "JOIN series s ON s.id = m.series_id WHERE s.kind = 'Pod' AND s.context = 'a' AND "
      "m.sampled_at = (SELECT MAX(sampled_at) FROM metric_samples);");
  std::map<std::string, std::pair<double, double>> stored_figures;
  for (const auto& line : lines_of(stored.out)) {
    // Finds the two bars that part the three columns; neither namespace nor name contains one. For
    // shop/web-1|120.0|67108864.0 the pieces are the key, 120.0 and 67108864.0.
    const auto a = line.find('|');
    const auto b = line.find('|', a + 1);
    stored_figures[line.substr(0, a)] = {std::stod(line.substr(a + 1, b - a - 1)),
                                         std::stod(line.substr(b + 1))};
  }
  // Comparing doubles exactly is fine here: the values are whole numbers that a double holds
  // without rounding. Comparing the maps also catches a pod that is present on one side only.
  EXPECT_EQ(stored_figures, kubectl_figures);

  // States: a span per pod, extended across the rounds.
  const auto spans =
      sql("SELECT pod, state, reason, ended_at - started_at FROM pod_state_spans ORDER BY pod;");
  // One span per pod, begun at base and extended to base + 60 by the third round. A recorder that
  // opened a new span each round would give nine lines here. web-1 has no reason, hence the two
  // bars side by side.
  EXPECT_EQ(lines_of(spans.out),
            (std::vector<std::string>{"crash-1|Waiting|CrashLoopBackOff|60",
                                      "pending-1|Pending|Unschedulable|60", "web-1|Ready||60"}));

  // Timeline lanes, each stored once however many rounds saw it.
  const auto lanes =
      sql("SELECT lane, object, title, count FROM observations WHERE lane != 'pod' ORDER BY lane;");
  // After three rounds each thing still has one row. The number in the last column comes from the
  // cluster and not from the rounds: 7 is the event's count, 4 the restart count of the container,
  // and 1 stands for the rollout.
  EXPECT_EQ(lines_of(lanes.out), (std::vector<std::string>{"event|Pod/crash-1|BackOff|7",
                                                           "restart|Pod/crash-1|crash-1|4",
                                                           "rollout|ReplicaSet/web-abc|web|1"}));
  const auto moments = sql(
      "SELECT severity, title FROM observations WHERE lane = 'pod' AND object = 'Pod/pending-1';");
  EXPECT_EQ(lines_of(moments.out),
            (std::vector<std::string>{"info|Created", "warning|Unschedulable"}));

  // The status belongs to the process and is updated by rounds run directly, without the recorder
  // having been started. The last round is the third, at base + 60.
  const RecorderStatus status = recorder_status();
  EXPECT_EQ(status.last_round_at, base + 60);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.sample_interval_ms, 30000u);
}

// A container's exit is first its current state and, after a restart, its last state. The test
// makes sure the same exit seen in both places stays one row.
TEST_F(RecorderOnCluster, AMomentMovingToTheLastStateIsStoredOnce) {
  RecorderMemory memory = memory_with_clock();
  // The same object is used in both versions of the pod. Its unchanged times are what makes the
  // start and the exit recognisable as the ones already stored.
  const json exited = {{"exitCode", 2},
                       {"reason", "Error"},
                       {"startedAt", at_text(base - 200)},
                       {"finishedAt", at_text(base - 150)}};
  fake_a.add_object(pod(
      "shop", "mover", "Running",
      json::array({{{"name", "app"}, {"restartCount", 0}, {"state", {{"terminated", exited}}}}}),
      json::array(), base - 300));
  ASSERT_TRUE(round(memory, only({"a"})).written);
  // The restart: the exit is now the last state, a new start the state.
  fake_a.add_object(
      pod("shop", "mover", "Running",
          json::array({{{"name", "app"},
                        {"restartCount", 1},
                        {"state", {{"running", {{"startedAt", at_text(base - 140)}}}}},
                        {"lastState", {{"terminated", exited}}}}}),
          json::array(), base - 300));
  ASSERT_TRUE(round(memory, only({"a"})).written);

  const auto rows =
      sql("SELECT title, severity, count, json_extract(detail, '$.previous') FROM observations "
          "WHERE lane = 'pod' AND object = 'Pod/mover' ORDER BY at, title;");
  // The start and exit of the first run now have previous set to 1, so their rows were updated in
  // place. The flag is part of the stored detail but not of the key; if it were in the key, both
  // would appear twice and the list would have six lines. json_extract prints JSON booleans as 1
  // and 0.
  EXPECT_EQ(lines_of(rows.out),
            (std::vector<std::string>{"Created|info|1|0", "ContainerStarted app|info|1|1",
                                      "ContainerExited app|critical|1|1",
                                      "ContainerStarted app|info|1|0"}));
}

TEST_F(RecorderOnCluster, ARepeatingEventStaysOneRowWithItsLatestCount) {
  RecorderMemory memory = memory_with_clock();
  ASSERT_TRUE(round(memory, only({"a"})).written);
  json event = fake_a.get_object("v1", "Event", "shop", "crash-1.1");
  // The API server reports a repeated event by raising the count and moving the last time on the
  // same object, so the test changes just these two fields.
  event["count"] = 9;
  event["lastTimestamp"] = at_text(base - 5);
  fake_a.add_object(event);
  ASSERT_TRUE(round(memory, only({"a"})).written);
  const auto rows = sql("SELECT at, count FROM observations WHERE lane = 'event';");
  // The row takes the new count of 9 but keeps the time of its first storing, base - 30, and not
  // the event's newer base - 5. That is why the row does not wander along the timeline as the
  // event repeats.
  EXPECT_EQ(lines_of(rows.out), std::vector<std::string>{std::to_string(base - 30) + "|9"});
}

TEST_F(RecorderOnCluster, AFailedWriteIsLoggedAndTheNextRoundGoesOn) {
  RecorderMemory memory = memory_with_clock();
  ASSERT_TRUE(round(memory, only({"a"})).written);
  // A trigger set from outside makes SQLite refuse each new sample with a known message. This
  // gives a real write failure without damaging the file, and dropping the trigger ends it.
  const auto armed =
      sql("CREATE TRIGGER refuse BEFORE INSERT ON metric_samples BEGIN "
          "SELECT RAISE(ABORT, 'disk refused the page'); END;");
  ASSERT_EQ(armed.exit_code, 0) << armed.err;

  // Starts capturing after the first round, so the warnings counted below come from the failing
  // round alone.
  platform::log::LogCapture capture;
  const RecorderRound failed = round(memory, only({"a"}));
  EXPECT_FALSE(failed.written);
  ASSERT_TRUE(failed.write_error);
  EXPECT_NE(failed.write_error->find("disk refused the page"), std::string::npos);
  const auto warnings = test::logged(capture, recorder_log_target, "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  // The log line, the round's result and the status all have to carry the same text, so a user
  // sees one and the same reason in each place.
  EXPECT_EQ(warnings[0], "History write failed: " + *failed.write_error);
  EXPECT_EQ(recorder_status().last_error, failed.write_error);
  EXPECT_EQ(recorder_status().last_round_at, base);  // left at the round that was stored

  ASSERT_EQ(sql("DROP TRIGGER refuse;").exit_code, 0);
  const RecorderRound next = round(memory, only({"a"}));
  ASSERT_TRUE(next.written);
  EXPECT_EQ(recorder_status().last_error, std::nullopt);
  // The failed round consumed the clock step at base + 30, so the next one is stored at base + 60.
  // The error is cleared at the same time, because a good round replaces the last state and does
  // not add to it.
  EXPECT_EQ(recorder_status().last_round_at, base + 60);
  // Three rounds ran but only base and base + 60 left samples, so nothing of the refused round was
  // kept.
  EXPECT_EQ(lines_of(sql("SELECT COUNT(DISTINCT sampled_at) FROM metric_samples;").out),
            std::vector<std::string>{"2"});
}

// A page far past its limit (a million empty items) is refused like a
// forbidden list, and says as little about the namespace's pods.
TEST_F(RecorderOnCluster, APodPageFarPastItsLimitLeavesItsSpansOpen) {
  HistoryRecorderConfig config = with_batch_pod();
  RecorderMemory memory = memory_with_clock();
  ASSERT_TRUE(round(memory, config).written);
  // The pattern matches the pod list of batch alone; the shop's list is answered as usual and the
  // round can still be written.
  fake_a.pad_items("^/api/v1/namespaces/batch/pods$", 1'000'000);
  platform::log::LogCapture capture;
  const RecorderRound padded = round(memory, config);
  ASSERT_TRUE(padded.written) << padded.write_error.value_or("");
  // The span reaches the second round although the list could not be used. Had the oversized page
  // counted as a list without batch-1, the span would have stopped at 0 seconds.
  EXPECT_EQ(batch_spans(), std::vector<std::string>{"Ready|30"});
  const auto warnings = test::logged(capture, recorder_log_target, "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Could not read the pods of a/batch: ")) << warnings[0];
  // The warning names the context and namespace and the page limit of 2000, which tells an
  // oversized answer from a refused one.
  EXPECT_NE(warnings[0].find("far more than the 2000 asked for"), std::string::npos) << warnings[0];
}

// A pod list refused in one namespace says nothing about its pods: the
// round logs it and their spans go on as the last round saw them.
TEST_F(RecorderOnCluster, APodListRefusedInOneNamespaceLeavesItsSpansOpen) {
  HistoryRecorderConfig config = with_batch_pod();
  RecorderMemory memory = memory_with_clock();
  ASSERT_TRUE(round(memory, config).written);
  // After a single round a span starts and ends at the same second, so its length is 0.
  ASSERT_EQ(batch_spans(), std::vector<std::string>{"Ready|0"});

  fake_a.fail("GET", "^/api/v1/namespaces/batch/pods$", 403, "Forbidden",
              "pods is forbidden: User \"viewer\" cannot list resource \"pods\"", 1);
  platform::log::LogCapture capture;
  const RecorderRound refused = round(memory, config);
  ASSERT_TRUE(refused.written) << refused.write_error.value_or("");
  // The second round did not see the pod and still moves the end of its span on by 30 seconds: an
  // unread list is treated as unknown, not as empty.
  EXPECT_EQ(batch_spans(), std::vector<std::string>{"Ready|30"});
  const auto warnings = test::logged(capture, recorder_log_target, "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Could not read the pods of a/batch: ")) << warnings[0];
  EXPECT_NE(warnings[0].find("pods is forbidden"), std::string::npos) << warnings[0];
  // The shop's pods were read as ever.
  EXPECT_EQ(lines_of(sql("SELECT DISTINCT ended_at - started_at FROM pod_state_spans WHERE "
                         "namespace = 'shop';")
                         .out),
            std::vector<std::string>{"30"});

  ASSERT_TRUE(round(memory, config).written);
  // Still one span, now 60 seconds long. The refused round in the middle neither closed the span
  // nor split it.
  EXPECT_EQ(batch_spans(), std::vector<std::string>{"Ready|60"});
}

// Pod moments do not change once stored, so the memory keeps track of them and later rounds leave
// them out of the write. The test turns any repeated write into an error to prove it.
TEST_F(RecorderOnCluster, APassWritesOnlyTheMomentsNotYetStored) {
  RecorderMemory memory = memory_with_clock();
  const RecorderRound first = round(memory, only({"a", "b"}));
  ASSERT_TRUE(first.written);
  EXPECT_EQ(first.moments_already_stored, 0u);
  // Counts moment rows over both contexts. The extra condition is pasted after the existing WHERE
  // clause, so it has to begin with AND.
  const auto pod_rows = [&](const std::string& where) {
    return std::stoul(
        lines_of(sql("SELECT COUNT(*) FROM observations WHERE lane = 'pod'" + where + ";").out)
            .at(0));
  };
  const std::size_t stored = pod_rows("");
  // If nothing had been stored, the comparison with the second round would hold without proving
  // anything.
  ASSERT_GT(stored, 0u);

  // Writing a stored moment again would now fail the whole round.
  ASSERT_EQ(sql("CREATE TRIGGER once BEFORE UPDATE ON observations WHEN OLD.lane = 'pod' BEGIN "
                "SELECT RAISE(ABORT, 'moment written again'); END;")
                .exit_code,
            0);
  // The pod has neither statuses nor conditions, so its creation is its only moment, and exactly
  // one new row is expected for it.
  fake_a.add_object(pod("shop", "late", "Pending", json::array(), json::array(), base - 5));
  const RecorderRound second = round(memory, only({"a", "b"}));
  ASSERT_TRUE(second.written) << second.write_error.value_or("");
  // Every moment of the first round, in both contexts, was recognised and skipped. The trigger did
  // not fire either, or the round would not have been written.
  EXPECT_EQ(second.moments_already_stored, stored);
  EXPECT_EQ(pod_rows(" AND object = 'Pod/late'"), 1u);
  EXPECT_EQ(pod_rows(""), stored + 1);
  // Timeline rows are still upserted every pass: their counts move.
  EXPECT_EQ(
      lines_of(sql("SELECT count FROM observations WHERE lane = 'event' AND context = 'a';").out),
      std::vector<std::string>{"7"});
}

// Follows the reuse of pods between rounds. An unchanged pod costs no new reading but must still
// keep its span growing, while a changed one must be picked up in the very next round.
TEST_F(RecorderOnCluster, AnUnchangedPodIsNotReadAgainAndAChangedOneIs) {
  RecorderMemory memory = memory_with_clock();
  const RecorderRound first = round(memory, only({"a"}));
  ASSERT_TRUE(first.written);
  // The first round has nothing to fall back on, so all three seeded pods are read and none is
  // reused.
  EXPECT_EQ(first.pods_read, 3u);
  EXPECT_EQ(first.pods_reused, 0u);
  // Sorting by the key gives a stable order, so the lists taken before and after the quiet round
  // can be compared as they are.
  const auto observations = [&] {
    return lines_of(
        sql("SELECT lane, object, title, count FROM observations ORDER BY dedup_key;").out);
  };
  const auto before = observations();

  // Nothing changed: every pod comes from the last pass, no moment is
  // written again, and the state spans still reach the new round.
  ASSERT_EQ(sql("CREATE TRIGGER once BEFORE UPDATE ON observations WHEN OLD.lane = 'pod' BEGIN "
                "SELECT RAISE(ABORT, 'moment written again'); END;")
                .exit_code,
            0);
  const RecorderRound quiet = round(memory, only({"a"}));
  ASSERT_TRUE(quiet.written) << quiet.write_error.value_or("");
  EXPECT_EQ(quiet.pods_read, 0u);
  EXPECT_EQ(quiet.pods_reused, 3u);
  // Timeline rows may be written again, but none of them is new, and the full list compared below
  // confirms that no visible column moved.
  EXPECT_EQ(quiet.written->new_observations, 0);
  EXPECT_EQ(observations(), before);
  // Reusing a pod must not freeze its state: the spans of all three still end at the time of the
  // second round, 30 seconds after they began.
  EXPECT_EQ(lines_of(sql("SELECT DISTINCT ended_at - started_at FROM pod_state_spans;").out),
            std::vector<std::string>{"30"});

  // crash-1 restarts once more: only it is read, and its new exit is stored.
  fake_a.add_object(pod("shop", "crash-1", "Running",
                        json::array({{{"name", "app"},
                                      {"ready", false},
                                      {"restartCount", 5},
                                      {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
                                      {"lastState",
                                       {{"terminated",
                                         {{"exitCode", 137},
                                          {"reason", "OOMKilled"},
                                          {"startedAt", at_text(base - 40)},
                                          {"finishedAt", at_text(base - 20)}}}}}}}),
                        json::array({ready_condition(false, base - 20)}), base - 900));
  // The new version of crash-1 has a fifth restart, another exit and a later loss of readiness.
  // The other two pods are as before, which is why the counts split into 1 and 2.
  const RecorderRound changed = round(memory, only({"a"}));
  ASSERT_TRUE(changed.written) << changed.write_error.value_or("");
  EXPECT_EQ(changed.pods_read, 1u);
  EXPECT_EQ(changed.pods_reused, 2u);
  EXPECT_GT(changed.written->new_observations, 0);
  // The row's detail is put together from the container's name, the reason and the exit code, so
  // the new exit is a row of its own beside the earlier one. It carries the pod's restart count at
  // that time, 5.
  EXPECT_EQ(lines_of(sql("SELECT severity, count FROM observations WHERE lane = 'restart' AND "
                         "detail = 'app: OOMKilled (exit code 137)';")
                         .out),
            std::vector<std::string>{"critical|5"});
  EXPECT_EQ(lines_of(sql("SELECT COUNT(*) FROM observations WHERE lane = 'pod' AND object = "
                         "'Pod/crash-1' AND at = " +
                         std::to_string(base - 20) + ";")
                         .out),
            std::vector<std::string>{"2"});  // the exit and the readiness it lost
}

// The memory of stored moments must not run ahead of the database. Two things could make it do so,
// a write that failed and a retention run that deleted rows, and the test goes through both.
TEST_F(RecorderOnCluster, AFailedWriteOrARetentionRunMarksNothingStored) {
  // A pod whose moments are all older than the one day kept.
  fake_a.add_object(
      pod("shop", "ancient", "Running",
          json::array({{{"name", "app"},
                        {"restartCount", 0},
                        {"state", {{"running", {{"startedAt", at_text(base - 3 * 86400)}}}}}}}),
          json::array(), base - 3 * 86400 - 10));
  HistoryRecorderConfig config = only({"a"});
  // One day is kept, while the pod was created and started about three days before. Its moments
  // are thus old enough to be removed by each retention run.
  config.retention_days = 1;
  const auto rows_of = [&](const std::string& pod_name) {
    return lines_of(sql("SELECT title FROM observations WHERE lane = 'pod' AND object = 'Pod/" +
                        pod_name + "' ORDER BY title;")
                        .out);
  };
  RecorderMemory memory = memory_with_clock();
  ASSERT_TRUE(round(memory, config).written);
  // The first round also runs retention, yet both old moments are there afterwards: what the round
  // writes is still present when it ends.
  const auto ancient = rows_of("ancient");
  EXPECT_EQ(ancient, (std::vector<std::string>{"ContainerStarted app", "Created"}));

  // The write fails: the new pod's moments are not taken for stored.
  fake_a.add_object(pod("shop", "late", "Pending", json::array(), json::array(), base - 5));
  ASSERT_EQ(sql("CREATE TRIGGER refuse BEFORE INSERT ON metric_samples BEGIN "
                "SELECT RAISE(ABORT, 'disk refused the page'); END;")
                .exit_code,
            0);
  // The trigger refuses the samples, and the moments of the new pod go down with them because the
  // round is stored as a whole or not at all.
  ASSERT_FALSE(round(memory, config).written);
  ASSERT_EQ(sql("DROP TRIGGER refuse;").exit_code, 0);
  const RecorderRound after_failure = round(memory, config);
  ASSERT_TRUE(after_failure.written);
  // The moments stored before the failure are still known, so they are skipped, while those of the
  // late pod are written now. Marking them as stored before the write succeeded would have lost
  // that row for good.
  EXPECT_GT(after_failure.moments_already_stored, 0u);
  EXPECT_EQ(rows_of("late"), std::vector<std::string>{"Created"});

  // Retention removes the old moments; the pass after it stores them again,
  // as a recorder with no memory would.
  memory.last_retention_monotonic.reset();
  // Clearing the time of the last run makes retention due again without waiting an hour.
  const RecorderRound after_retention = round(memory, config);
  ASSERT_TRUE(after_retention.retention_ran);
  ASSERT_TRUE(after_retention.written);
  // After pruning, the recorder cannot know which moments are gone, so it forgets them all and
  // writes each one anew. A count above 0 would mean that a deleted row might have been skipped.
  EXPECT_EQ(after_retention.moments_already_stored, 0u);
  EXPECT_EQ(rows_of("ancient"), ancient);
}

TEST_F(RecorderOnCluster, RetentionRunsOnTheFirstRoundWithAtLeastOneDay) {
  RecorderMemory memory = memory_with_clock();
  HistoryRecorderConfig config = only({"a"});
  config.retention_days = 0;  // counts as one day
  // This round creates the tables that the INSERT statements below fill by hand.
  ASSERT_TRUE(round(memory, config).written);
  // A sample two days old and one twelve hours old, written behind the store's back.
  const auto seeded =
      sql("INSERT INTO series (context, namespace, kind, name) VALUES ('a', 'old', "
          "'Pod', 'p'); INSERT INTO metric_samples (series_id, sampled_at, "
          "cpu_millicores, memory_bytes) SELECT id, " +
          std::to_string(base - 2 * 86400) +
          ", 1, 1 FROM series WHERE name = 'p';"
          " INSERT INTO metric_samples (series_id, sampled_at, cpu_millicores, "
          "memory_bytes) SELECT id, " +
          std::to_string(base - 43200) + ", 1, 1 FROM series WHERE name = 'p';");
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;

  platform::log::LogCapture capture;
  RecorderMemory fresh = memory_with_clock();  // a new process: retention is due
  const RecorderRound r = round(fresh, config);
  EXPECT_TRUE(r.retention_ran);
  const auto infos = test::logged(capture, recorder_log_target, "INFO");
  ASSERT_FALSE(infos.empty());
  // With one day as the least that is kept, the sample of two days ago goes and the one of twelve
  // hours ago stays. Taking 0 literally would remove both. The series stays as well because it
  // still has a sample, hence 0 series in the message.
  EXPECT_EQ(infos.front(),
            "History retention: removed 1 sample(s), 0 observation(s), 0 series (size cap hit: "
            "false)");
  EXPECT_EQ(lines_of(sql("SELECT COUNT(*) FROM metric_samples m JOIN series s ON s.id = "
                         "m.series_id WHERE s.name = 'p';")
                         .out),
            std::vector<std::string>{"1"});
}

// Settings are passed in anew with each round, so a change takes effect without a restart. The
// test flips one field at a time between rounds.
TEST_F(RecorderOnCluster, EachRoundsSettingsDecideRecordingAndPruning) {
  RecorderMemory memory = memory_with_clock();
  HistoryRecorderConfig config = only({"a"});
  // Turned off after the start: the next round samples nothing.
  config.enabled = false;
  // The round ends without sampling, and the status shows the recorder as disabled, although the
  // memory is the same one that goes on recording in the next step.
  const RecorderRound off = round(memory, config);
  EXPECT_FALSE(off.sampled);
  EXPECT_FALSE(recorder_status().enabled);
  config.enabled = true;
  EXPECT_TRUE(round(memory, config).sampled);
  EXPECT_TRUE(recorder_status().enabled);

  // Settings that did not load prune nothing, even when retention is due.
  RecorderMemory fresh = memory_with_clock();
  // The loaded flag marks settings that came from a failed read. Their retention period may not be
  // what the user chose, and deleting rows cannot be undone, so sampling goes on but pruning
  // waits.
  config.loaded = false;
  const RecorderRound unread = round(fresh, config);
  EXPECT_FALSE(unread.retention_ran);
  EXPECT_TRUE(unread.sampled);
  config.loaded = true;
  // Retention was held back and not used up: the same memory runs it as soon as the settings are
  // marked as loaded.
  EXPECT_TRUE(round(fresh, config).retention_ran);
}

TEST_F(RecorderOnCluster, AnUnreachableContextIsTheRoundsErrorWhileTheOthersAreStored) {
  // Replaces the kubeconfig of the fixture, so context b is gone and an unreachable one takes its
  // place. It is listed first in the round to show that its failure does not stop a.
  write_kubeconfig({context_on("a", fake_a), test::unreachable_context("gone")}, "a");
  RecorderMemory memory = memory_with_clock();
  const RecorderRound r = round(memory, only({"gone", "a"}));
  ASSERT_TRUE(r.written);
  ASSERT_TRUE(r.first_sampling_error);
  // The error begins with the name of its context, since one round can cover several and only the
  // first error is kept.
  EXPECT_TRUE(r.first_sampling_error->starts_with("gone: ")) << *r.first_sampling_error;
  // The write succeeded, and still the status shows an error: a context that could not be sampled
  // is worth reporting even when the others were stored.
  EXPECT_EQ(recorder_status().last_error, r.first_sampling_error);
}

// Last of the cluster tests: the remembered scope lasts for the process.
TEST_F(RecorderOnCluster, OnlyScopeWideReadsChooseWhatIsSampled) {
  // Several sources can name what to sample, and the test goes through them from weakest to
  // strongest: contexts shown in the window, those in the configuration, then the scope of the
  // last read that counts.
  RecorderMemory memory = memory_with_clock();
  // The spans of earlier rounds stay in the table, so the list grows over the test. It shows which
  // contexts have been sampled at some time and not which belong to the last round.
  const auto sampled = [&]() {
    const auto out = sql("SELECT DISTINCT context FROM pod_state_spans ORDER BY context;");
    return lines_of(out.out);
  };
  // While no read has named any: the configured contexts, else the ones the
  // window shows, with the configured namespaces.
  show_history_contexts({"b"});
  // The configured context wins over the shown one, b, as long as no read has set a scope.
  EXPECT_EQ(recorder_scope(only({"a"})).contexts, std::vector<std::string>{"a"});
  HistoryRecorderConfig shop = only({});
  shop.namespaces = {"shop"};
  // Contexts and namespaces are settled separately: the contexts come from the window because none
  // is configured, while the namespaces still come from the configuration.
  EXPECT_EQ(recorder_scope(shop), (RecorderScope{{"b"}, {"shop"}}));
  const RecorderRound shown = round(memory, only({}));
  EXPECT_FALSE(shown.nothing_in_scope);
  ASSERT_TRUE(shown.written);
  EXPECT_EQ(sampled(), std::vector<std::string>{"b"});
  show_history_contexts({});
  // With no context configured, shown or read, the round has nothing to do and says so in its
  // result.
  EXPECT_TRUE(round(memory, only({})).nothing_in_scope);

  // A diagnosis over a and b reads the timeline of both, then each pod's
  // metrics one context at a time; the MCP tools read one context too.
  note_history_read(HistoryRead::Timeline, {"a", "b"}, {"shop"});
  // A read of one object's metrics names a single context and would narrow the scope to b if it
  // counted. The read for the tools that follows would move it to a and another namespace.
  note_history_read(HistoryRead::ObjectMetrics, {"b"}, {});
  note_history_read(HistoryRead::Mcp, {"a"}, {"kube-system"});
  // The scope is still that of the timeline read, over both contexts, and it outranks the
  // configuration that names a alone.
  EXPECT_EQ(recorder_scope(only({"a"})), (RecorderScope{{"a", "b"}, {"shop"}}));
  EXPECT_EQ(recorder_status().contexts, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(round(memory, only({"a"})).written);
  // Up to here only b had been sampled, so the new entry a comes from this round.
  EXPECT_EQ(sampled(), (std::vector<std::string>{"a", "b"}));

  // A read with no contexts leaves the scope; a pod-state read replaces it.
  note_history_read(HistoryRead::PodStates, {}, {"other"});
  // An empty list of contexts carries no information about what the user looks at, so it must not
  // wipe the remembered ones.
  EXPECT_EQ(recorder_scope(only({})).contexts, (std::vector<std::string>{"a", "b"}));
  note_history_read(HistoryRead::PodStates, {"b"}, {});
  // The new scope replaces the old as a whole. The empty namespace list overwrites shop as well,
  // which widens the read to the whole cluster of b.
  EXPECT_EQ(recorder_scope(only({"a"})), (RecorderScope{{"b"}, {}}));
}

// [SECTION] Stored rows, byte for byte

// The rows two rounds over six namespaces stored when the recorder still
// built every key as a JSON tree and joined every namespace's answer before
// reading any, an event's key since ending in its Event's name. Fixed
// times, so the keys and texts never move.
constexpr std::int64_t golden_base = 1'767'000'000;
// Each line is a JSON array of one row's values, sorted by column name. The row number sits
// between detail and lane, so sqlite3 reports that column under a name that sorts there. The first
// 78 rows are pod moments, 13 for each namespace, then come six restarts, six events and two
// moments of the pod changed between rounds. The keys are JSON texts inside JSON, hence the double
// escaping. Created times end in +00:00 and the others in Z, and both forms are part of the keys.
constexpr const char* golden_rows = R"golden(
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",1,"pod","alpha","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",2,"pod","alpha","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",3,"pod","alpha","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",4,"pod","alpha","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",5,"pod","alpha","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",6,"pod","alpha","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",7,"pod","alpha","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",8,"pod","alpha","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",9,"pod","alpha","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",10,"pod","alpha","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",11,"pod","alpha","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",12,"pod","alpha","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",13,"pod","alpha","Pod/p4","info","Created"]
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",14,"pod","beta","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",15,"pod","beta","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",16,"pod","beta","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",17,"pod","beta","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",18,"pod","beta","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",19,"pod","beta","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",20,"pod","beta","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",21,"pod","beta","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",22,"pod","beta","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",23,"pod","beta","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",24,"pod","beta","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",25,"pod","beta","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",26,"pod","beta","Pod/p4","info","Created"]
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",27,"pod","gamma","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",28,"pod","gamma","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",29,"pod","gamma","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",30,"pod","gamma","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",31,"pod","gamma","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",32,"pod","gamma","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",33,"pod","gamma","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",34,"pod","gamma","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",35,"pod","gamma","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",36,"pod","gamma","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",37,"pod","gamma","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",38,"pod","gamma","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",39,"pod","gamma","Pod/p4","info","Created"]
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",40,"pod","delta","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",41,"pod","delta","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",42,"pod","delta","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",43,"pod","delta","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",44,"pod","delta","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",45,"pod","delta","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",46,"pod","delta","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",47,"pod","delta","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",48,"pod","delta","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",49,"pod","delta","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",50,"pod","delta","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",51,"pod","delta","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",52,"pod","delta","Pod/p4","info","Created"]
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",53,"pod","epsilon","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",54,"pod","epsilon","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",55,"pod","epsilon","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",56,"pod","epsilon","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",57,"pod","epsilon","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",58,"pod","epsilon","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",59,"pod","epsilon","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",60,"pod","epsilon","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",61,"pod","epsilon","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",62,"pod","epsilon","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",63,"pod","epsilon","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",64,"pod","epsilon","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",65,"pod","epsilon","Pod/p4","info","Created"]
[1766999500,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p0\",\"2025-12-29T09:11:40+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:40+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",66,"pod","zeta","Pod/p0","info","Created"]
[1766999600,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p0\",\"2025-12-29T09:13:20Z\",\"ContainerStarted\",\"app\"]","{\"at\":\"2025-12-29T09:13:20Z\",\"kind\":\"ContainerStarted\",\"container\":\"app\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",67,"pod","zeta","Pod/p0","info","ContainerStarted app"]
[1766999610,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p0\",\"2025-12-29T09:13:30Z\",\"Ready\",\"\"]","{\"at\":\"2025-12-29T09:13:30Z\",\"kind\":\"Ready\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",68,"pod","zeta","Pod/p0","info","Ready"]
[1766999499,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p1\",\"2025-12-29T09:11:39+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:39+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",69,"pod","zeta","Pod/p1","info","Created"]
[1766999800,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p1\",\"2025-12-29T09:16:40Z\",\"ContainerStarted\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:16:40Z\",\"kind\":\"ContainerStarted\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":null,\"reason\":null,\"message\":null}",70,"pod","zeta","Pod/p1","info","ContainerStarted side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p1\",\"2025-12-29T09:17:00Z\",\"ContainerExited\",\"side\\\"car\\\\\\t\\u0001\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"ContainerExited\",\"container\":\"side\\\"car\\\\\\t\\u0001\",\"init\":false,\"previous\":true,\"exit_code\":137,\"reason\":\"OOMKilled\",\"message\":null}",71,"pod","zeta","Pod/p1","critical","ContainerExited side\"car\\\t\u0001"]
[1766999820,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p1\",\"2025-12-29T09:17:00Z\",\"NotReady\",\"\"]","{\"at\":\"2025-12-29T09:17:00Z\",\"kind\":\"NotReady\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",72,"pod","zeta","Pod/p1","warning","NotReady"]
[1766999498,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p2\",\"2025-12-29T09:11:38+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:38+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",73,"pod","zeta","Pod/p2","info","Created"]
[1766999930,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p2\",\"2025-12-29T09:18:50Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:18:50Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",74,"pod","zeta","Pod/p2","warning","Unschedulable"]
[1766999497,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p3\",\"2025-12-29T09:11:37+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:37+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",75,"pod","zeta","Pod/p3","info","Created"]
[1766999700,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p3\",\"2025-12-29T09:15:00Z\",\"ContainerStarted\",\"job\"]","{\"at\":\"2025-12-29T09:15:00Z\",\"kind\":\"ContainerStarted\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",76,"pod","zeta","Pod/p3","info","ContainerStarted job"]
[1766999750,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p3\",\"2025-12-29T09:15:50Z\",\"ContainerExited\",\"job\"]","{\"at\":\"2025-12-29T09:15:50Z\",\"kind\":\"ContainerExited\",\"container\":\"job\",\"init\":false,\"previous\":false,\"exit_code\":0,\"reason\":\"Completed\",\"message\":null}",77,"pod","zeta","Pod/p3","info","ContainerExited job"]
[1766999496,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"p4\",\"2025-12-29T09:11:36+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:36+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",78,"pod","zeta","Pod/p4","info","Created"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",79,"restart","alpha","Pod/p1","critical","p1"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",80,"restart","beta","Pod/p1","critical","p1"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",81,"restart","gamma","Pod/p1","critical","p1"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",82,"restart","delta","Pod/p1","critical","p1"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",83,"restart","epsilon","Pod/p1","critical","p1"]
[1766999820,"b \"blue\" \\ ü\tx",3,"[\"restart\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"Pod/p1\",\"p1\",\"side\\\"car\\\\\\t\\u0001: OOMKilled (exit code 137)\",\"1766999820\"]","side\"car\\\t\u0001: OOMKilled (exit code 137)",84,"restart","zeta","Pod/p1","critical","p1"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"alpha\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",85,"event","alpha","Pod/p1","critical","BackOff"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",86,"event","beta","Pod/p1","critical","BackOff"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"gamma\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",87,"event","gamma","Pod/p1","critical","BackOff"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"delta\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",88,"event","delta","Pod/p1","critical","BackOff"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"epsilon\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",89,"event","epsilon","Pod/p1","critical","BackOff"]
[1766999960,"b \"blue\" \\ ü\tx",5,"[\"event\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"zeta\",\"Pod/p1\",\"BackOff\",\"Back-off \\\"restarting\\\" failed container\",\"\",\"p1.1\"]","Back-off \"restarting\" failed container",90,"event","zeta","Pod/p1","critical","BackOff"]
[1766999518,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p2\",\"2025-12-29T09:11:58+00:00\",\"Created\",\"\"]","{\"at\":\"2025-12-29T09:11:58+00:00\",\"kind\":\"Created\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":null,\"message\":null}",91,"pod","beta","Pod/p2","info","Created"]
[1766999950,"b \"blue\" \\ ü\tx",1,"[\"pod\",\"b \\\"blue\\\" \\\\ ü\\tx\",\"beta\",\"p2\",\"2025-12-29T09:19:10Z\",\"Unschedulable\",\"\"]","{\"at\":\"2025-12-29T09:19:10Z\",\"kind\":\"Unschedulable\",\"container\":null,\"init\":false,\"previous\":false,\"exit_code\":null,\"reason\":\"Unschedulable\",\"message\":null}",92,"pod","beta","Pod/p2","warning","Unschedulable"]
spans
["b \"blue\" \\ ü\tx",1767000030,1,"alpha","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,2,"alpha","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,3,"alpha","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,4,"alpha","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,5,"alpha","p4","ImagePullBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,6,"beta","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,7,"beta","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,8,"beta","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,9,"beta","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,10,"beta","p4","ImagePullBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,11,"gamma","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,12,"gamma","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,13,"gamma","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,14,"gamma","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,15,"gamma","p4","ImagePullBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,16,"delta","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,17,"delta","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,18,"delta","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,19,"delta","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,20,"delta","p4","ImagePullBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,21,"epsilon","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,22,"epsilon","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,23,"epsilon","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,24,"epsilon","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,25,"epsilon","p4","ImagePullBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,26,"zeta","p0","",1767000000,"Ready"]
["b \"blue\" \\ ü\tx",1767000030,27,"zeta","p1","CrashLoopBackOff",1767000000,"Waiting"]
["b \"blue\" \\ ü\tx",1767000030,28,"zeta","p2","Unschedulable",1767000000,"Pending"]
["b \"blue\" \\ ü\tx",1767000030,29,"zeta","p3","",1767000000,"Succeeded"]
["b \"blue\" \\ ü\tx",1767000030,30,"zeta","p4","ImagePullBackOff",1767000000,"Waiting"]
)golden";

// Builds one of five pod shapes, chosen by i modulo 5, with its times set back from `at`. Moving
// `at` moves all of these times together, which is how the tests make a changed version of a pod
// with the same name.
json golden_pod(const std::string& ns, int i, std::int64_t at) {
  const std::string name = "p" + std::to_string(i);
  json statuses = json::array();
  json conditions = json::array();
  std::string phase = "Running";
  json init = json::array();
  switch (i % 5) {
    // A ready pod gives three moments: created, container started and ready, the last ten seconds
    // after the start.
    case 0:
      statuses.push_back({{"name", "app"},
                          {"ready", true},
                          {"restartCount", 0},
                          {"state", {{"running", {{"startedAt", at_text(at - 400)}}}}}});
      conditions.push_back(ready_condition(true, at - 390));
      break;
    // A crash-looping pod gives four moments: its creation, the start and exit of the last run,
    // and the loss of readiness at the very second of the exit. It is also the one shape with a
    // row in the restart lane.
    case 1:
      // Quotes, a backslash and control bytes in the container's name reach
      // the key.
      statuses.push_back({{"name", "side\"car\\\t\x01"},
                          {"ready", false},
                          {"restartCount", 3},
                          {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
                          {"lastState",
                           {{"terminated",
                             {{"exitCode", 137},
                              {"reason", "OOMKilled"},
                              {"startedAt", at_text(at - 200)},
                              {"finishedAt", at_text(at - 180)}}}}}});
      conditions.push_back(ready_condition(false, at - 180));
      break;
    // A pod that cannot be scheduled gives two moments. With at = golden_base the second one is at
    // 1767000000 - 70 = 1766999930, the time seen in the expected rows.
    case 2:
      phase = "Pending";
      conditions.push_back({{"type", "PodScheduled"},
                            {"status", "False"},
                            {"reason", "Unschedulable"},
                            {"lastTransitionTime", at_text(at - 70)}});
      break;
    // A finished job: the exit code 0 makes its exit an info row, while the code 137 of the second
    // shape makes a critical one. Its state word is Succeeded with an empty reason.
    case 3:
      phase = "Succeeded";
      statuses.push_back({{"name", "job"},
                          {"ready", false},
                          {"restartCount", 0},
                          {"state",
                           {{"terminated",
                             {{"exitCode", 0},
                              {"reason", "Completed"},
                              {"startedAt", at_text(at - 300)},
                              {"finishedAt", at_text(at - 250)}}}}}});
      break;
    // The main containers have no status yet and the init container cannot fetch its image. The
    // state comes from the init container, so the span says Waiting although the phase is Pending,
    // and the only moment is the creation.
    default:
      init.push_back({{"name", "init"},
                      {"ready", false},
                      {"restartCount", 0},
                      {"state", {{"waiting", {{"reason", "ImagePullBackOff"}}}}}});
      phase = "Pending";
      break;
  }
  // The index takes another second off the creation time, so the five pods of a namespace were
  // created at 1766999500 down to 1766999496.
  json out = pod(ns, name, phase, statuses, conditions, at - 500 - i);
  // The same names occur in every namespace, so the namespace goes into the uid to keep the pods
  // apart.
  out["metadata"]["uid"] = ns + "-" + name + "-uid";
  // A version set by hand stays the same until a test changes it. A different number, 900 in the
  // tests below, marks the pod as changed.
  out["metadata"]["resourceVersion"] = std::to_string(100 + i);
  if (!init.empty()) out["status"]["initContainerStatuses"] = init;
  if (i % 7 == 6) out["metadata"]["deletionTimestamp"] = at_text(at - 5);
  return out;
}

// Seeds one cluster with the same five pods and one event in each of six namespaces. As times and
// names are fixed, the stored rows can be compared with a constant text.
class RecorderRows : public test::AccessTest {
 protected:
  RecorderRows() {
    write_kubeconfig({context_on(context, fake)}, context);
    for (const std::string& ns : namespaces) {
      // Five indices cover each of the five shapes once, which makes 3 + 4 + 2 + 3 + 1 = 13
      // moments a namespace and 78 in all.
      for (int i = 0; i < 5; ++i) fake.add_object(golden_pod(ns, i, golden_base));
      // The event refers to the crash-looping pod. Its own name, p1.1, ends up as the last part of
      // the stored key, and its time of golden_base - 40 as the time of the row.
      fake.add_object({{"apiVersion", "v1"},
                       {"kind", "Event"},
                       {"metadata", {{"name", "p1.1"}, {"namespace", ns}}},
                       {"type", "Warning"},
                       {"reason", "BackOff"},
                       {"message", "Back-off \"restarting\" failed container"},
                       {"count", 5},
                       {"lastTimestamp", at_text(golden_base - 40)},
                       {"involvedObject", {{"kind", "Pod"}, {"name", "p1"}, {"namespace", ns}}}});
    }
  }

  // Asks for JSON output, since the names hold tabs, quotes and control characters that would blur
  // a listing with separators.
  test::ProgramResult sql(const std::string& query) {
    return test::run_program({test::find_on_path("sqlite3"), "-batch", "-json", db.string(), query},
                             {});
  }

  // The list is deliberately not alphabetical as far as the result goes: gamma comes before delta.
  // The expected rows follow this order, so a recorder that sorted its namespaces would fail.
  const std::vector<std::string> namespaces{"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  // Quotes, a backslash, a tab and a letter beyond ASCII reach every key.
  const std::string context = "b \"blue\" \\ \xc3\xbc\tx";
  std::atomic<int> rounds{0};
  test::FakeKube fake;
  std::filesystem::path db = root() / "history.sqlite";
  // Takes its own copy of the path, which therefore has to be declared above it.
  Store store{[path = db]() -> Result<std::filesystem::path> { return path; }};
};

// One line per row: its values in the order of their column names.
std::string row_lines(const std::string& sqlite_json) {
  std::string out;
  // sqlite3 prints nothing at all for a query without rows, not an empty array, and parsing an
  // empty text would throw.
  if (sqlite_json.empty()) return out;
  for (const json& row : json::parse(sqlite_json)) {
    json values = json::array();
    // A json object lists its members sorted by name, so the order of the columns in the SELECT
    // does not affect the line. Renaming a column can move its value, though.
    for (const auto& [column, value] : row.items()) values.push_back(value);
    out += values.dump() + "\n";
  }
  return out;
}

TEST_F(RecorderRows, TwoRoundsStoreTheSameRowsInTheSameOrder) {
  RecorderMemory memory;
  // The first round runs at golden_base and the second 30 seconds later, which are the start and
  // end of every expected span.
  memory.unix_seconds = [this] { return golden_base + 30 * rounds.fetch_add(1); };
  HistoryRecorderConfig config;
  config.contexts = {context};
  config.namespaces = namespaces;
  config.sample_interval_ms = 30000;
  // Whatever scope an earlier test's reads left, this one's rounds read it.
  remember_history_scope({context}, namespaces);
  for (int round = 0; round < 2; ++round) {
    auto result = run(recorder_round(store, memory, config));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->written) << result->write_error.value_or("");
    // The second round reads a changed pod again and takes the others as
    // they were.
    json changed = golden_pod("beta", 2, golden_base + 20);
    changed["metadata"]["resourceVersion"] = "900";
    // Runs after the second round too, where it has no effect on the rows because no further round
    // follows.
    fake.add_object(changed);
  }
  // Sorting by row number makes the order of insertion part of the comparison, not just the
  // content.
  const auto observations =
      sql("SELECT rowid, dedup_key, context, namespace, at, lane, severity, object, title, detail, "
          "count FROM observations ORDER BY rowid;");
  ASSERT_EQ(observations.exit_code, 0) << observations.err;
  const auto spans =
      sql("SELECT rowid, context, namespace, pod, state, reason, started_at, ended_at FROM "
          "pod_state_spans ORDER BY rowid;");
  ASSERT_EQ(spans.exit_code, 0) << spans.err;
  const std::string stored = row_lines(observations.out) + "spans\n" + row_lines(spans.out);
  // Compares line by line, which drops the line break at the start of the expected text and lets a
  // failure point to the row that differs.
  EXPECT_EQ(lines_of(stored), lines_of(golden_rows));
}

// The rows two rounds store into `at` over `scope` (the second after one pod
// changed), each round's first sampling error and its pod counts.
struct TwoRounds {
  // The lists hold one entry per round, and an empty text stands for a round without an error.
  std::string rows;
  std::vector<std::string> errors;
  std::vector<std::size_t> pods_read, pods_reused;
  // Lets two runs be compared in one check: equal rows, errors and pod counts.
  friend bool operator==(const TwoRounds&, const TwoRounds&) = default;
};

// Delays the answers of the namespaces to make them arrive in a chosen order, then checks that
// what is stored follows the order of the request and not that of arrival.
class RecorderArrival : public RecorderRows {
 protected:
  // Each namespace's pods answer `step` later than the next one's, so they
  // come in backwards; `forwards` turns that round.
  void order_answers(const std::vector<std::string>& scope, bool forwards) {
    const auto step = std::chrono::milliseconds(40);
    for (std::size_t i = 0; i < scope.size(); ++i) {
      // With six names going backwards, the first gets rank 5 and waits 200 ms, while the last
      // gets rank 0 and is answered at once. Forwards, the rank is simply the position.
      const std::size_t rank = forwards ? i : scope.size() - 1 - i;
      fake.delay("^/api/v1/namespaces/" + scope[i] + "/pods$", step * static_cast<int>(rank));
    }
  }

  // Runs two rounds into a database of its own, so one test can call this twice and compare the
  // results. Store, memory and clock are local and start fresh with each call; the fake server is
  // shared.
  TwoRounds two_rounds(const std::vector<std::string>& scope, const std::filesystem::path& at) {
    // Every run starts from the same pods.
    fake.add_object(golden_pod("beta", 2, golden_base));
    Store into{[at]() -> Result<std::filesystem::path> { return at; }};
    // The clock's lambda refers to this counter, and both live until the function returns. It
    // starts at 0 for each run, unlike the counter of the fixture, which would go on counting.
    std::atomic<int> clock{0};
    RecorderMemory memory;
    memory.unix_seconds = [&clock] { return golden_base + 30 * clock.fetch_add(1); };
    HistoryRecorderConfig config;
    config.contexts = {context};
    config.namespaces = scope;
    config.sample_interval_ms = 30000;
    // The remembered scope outranks the configuration and outlives a test, so it is set to the
    // same contexts and namespaces here.
    remember_history_scope({context}, scope);
    TwoRounds out;
    for (int round = 0; round < 2; ++round) {
      auto result = run(recorder_round(into, memory, config));
      EXPECT_TRUE(result.has_value());
      // Without a result there is nothing to note down, so the run stops and returns what it has.
      // The failure has been recorded by the line above.
      if (!result) return out;
      EXPECT_TRUE(result->written) << result->write_error.value_or("");
      // Turns a missing error into an empty text, which keeps one entry for each round and makes
      // runs easy to compare.
      out.errors.push_back(result->first_sampling_error.value_or(""));
      out.pods_read.push_back(result->pods_read);
      out.pods_reused.push_back(result->pods_reused);
      json changed = golden_pod("beta", 2, golden_base + 20);
      changed["metadata"]["resourceVersion"] = "900";
      fake.add_object(changed);
    }
    // The helper of the base class reads the fixture's own file, while these rows are in the file
    // named by the caller.
    auto query = [&at](const std::string& text) {
      return test::run_program(
          {test::find_on_path("sqlite3"), "-batch", "-json", at.string(), text}, {});
    };
    const auto observations = query(
        "SELECT rowid, dedup_key, context, namespace, at, lane, severity, object, title, "
        "detail, count FROM observations ORDER BY rowid;");
    EXPECT_EQ(observations.exit_code, 0) << observations.err;
    const auto spans = query(
        "SELECT rowid, context, namespace, pod, state, reason, started_at, ended_at FROM "
        "pod_state_spans ORDER BY rowid;");
    EXPECT_EQ(spans.exit_code, 0) << spans.err;
    out.rows = row_lines(observations.out) + "spans\n" + row_lines(spans.out);
    return out;
  }
};

TEST_F(RecorderArrival, PodsAnsweringBackwardsStoreTheRowsOfInputOrder) {
  // alpha, first in the list, is now answered last.
  order_answers(namespaces, false);
  const TwoRounds stored = two_rounds(namespaces, root() / "backwards.sqlite");
  // This is the same expected text as for the undelayed run, row numbers included. Rows written as
  // the answers came in would begin with zeta.
  EXPECT_EQ(lines_of(stored.rows), lines_of(golden_rows));
  EXPECT_EQ(stored.errors, (std::vector<std::string>{"", ""}));
}

// A name given twice (its pods seen twice, read and then given again) and a
// namespace that fails: the same rows and counts whichever way they come.
TEST_F(RecorderArrival, ARepeatedNameAndAFailedNamespaceGiveTheSameRowsInAnyArrivalOrder) {
  // beta stands in the list twice and gamma is refused, so four different names give five usable
  // answers.
  const std::vector<std::string> scope{"zeta", "beta", "alpha", "beta", "gamma", "delta"};
  fake.fail("GET", "^/api/v1/namespaces/gamma/pods$", 403, "Forbidden", "gamma is closed");
  order_answers(scope, true);
  const TwoRounds forwards = two_rounds(scope, root() / "forwards.sqlite");
  // Faults are cleared and set again so that the second run meets the same refusal with the delays
  // turned round.
  fake.clear_faults();
  fake.fail("GET", "^/api/v1/namespaces/gamma/pods$", 403, "Forbidden", "gamma is closed");
  order_answers(scope, false);
  const TwoRounds backwards = two_rounds(scope, root() / "backwards.sqlite");
  // One refused namespace is no sampling error for the round as long as others answered.
  EXPECT_EQ(forwards.errors, (std::vector<std::string>{"", ""}));
  // Five namespaces answer; the changed pod is read in both of beta's.
  EXPECT_EQ(forwards.pods_read, (std::vector<std::size_t>{25, 2}));
  // The repeated namespace counts twice: five answers of five pods make 25. In the second round
  // the changed pod of beta is read once for each mention, which leaves 25 - 2 = 23 reused.
  EXPECT_EQ(forwards.pods_reused, (std::vector<std::size_t>{0, 23}));
  // The databases are separate files, so equal rows here include equal row numbers.
  EXPECT_EQ(backwards, forwards);
}

TEST_F(RecorderArrival, WhenEveryNamespaceFailsTheErrorIsTheLastOnesWhicheverCameFirst) {
  const std::vector<std::string> scope{"alpha", "beta", "gamma"};
  for (const std::string& ns : scope) {
    fake.fail("GET", "^/api/v1/namespaces/" + ns + "/pods$", 403, "Forbidden", ns + " is closed");
  }
  // gamma is last in the list and is answered first, while alpha comes in last. Taking the error
  // by time of arrival would therefore name alpha.
  order_answers(scope, false);
  const TwoRounds stored = two_rounds(scope, root() / "failed.sqlite");
  // Both rounds fail in the same way, so there is one error for each.
  ASSERT_EQ(stored.errors.size(), 2u);
  for (const std::string& error : stored.errors) {
    // The text starts with the context, and the namespace's own message follows. That message
    // shows which of the three was picked.
    EXPECT_TRUE(error.starts_with(context + ": pods unavailable (ApiError: gamma is closed: "))
        << error;
  }
}

// A namespace whose answer breaks off after some of its pods were folded
// stores the rows of one that never answered; so does the cluster-wide read.
TEST_F(RecorderArrival, AnAnswerCutOffMidBodyStoresTheRowsOfNoAnswer) {
  // The scope decides which path is read: with names given, each namespace is listed by itself,
  // and with none there is a single list for the cluster. Each case breaks the one path that
  // belongs to it.
  const struct {
    const char* name;
    std::vector<std::string> scope;
    std::string path;
  } cases[] = {
      {"a namespace", {"alpha", "gamma", "beta"}, "^/api/v1/namespaces/gamma/pods$"},
      {"the cluster-wide read", {}, "^/api/v1/pods$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    fake.fail("GET", c.path, 403, "Forbidden", "closed");
    // A clean refusal is the yardstick, since it delivers no pods at all. Each run has its own
    // file, named after the case and the kind of failure.
    const TwoRounds refused = two_rounds(c.scope, root() / (std::string(c.name) + "-403.sqlite"));
    fake.clear_faults();
    // Ends the connection within the body, so part of the list has already arrived when the read
    // fails.
    fake.close_mid_body(c.path);
    const TwoRounds cut = two_rounds(c.scope, root() / (std::string(c.name) + "-cut.sqlite"));
    // Pods taken in before the break must not leave a trace. Stored, they would look like a
    // complete list and the missing ones like deleted pods.
    EXPECT_EQ(cut.rows, refused.rows);
    EXPECT_EQ(cut.pods_read, refused.pods_read);
    EXPECT_EQ(cut.pods_reused, refused.pods_reused);
    // With the whole cluster in one read there is no other answer to fall back on, so the round
    // reports an error. Its text names the connection and not a refusal, so it cannot be compared
    // with the first run's.
    if (c.scope.empty()) {
      for (const std::string& error : cut.errors) {
        EXPECT_TRUE(error.starts_with(context + ": pods unavailable (The connection to the API "
                                                "server at "))
            << error;
      }
    } else {
      // Here the other two namespaces answered, so a cut connection reports exactly what the
      // refusal reported.
      EXPECT_EQ(cut.errors, refused.errors);
    }
  }
}

// [SECTION] Rules without a cluster

TEST(RecorderRules, IntervalClampAndSpanGap) {
  // The gap is how long a pod may go unseen before its span counts as ended.
  struct Case {
    std::uint64_t interval;
    std::uint64_t clamped;
    std::int64_t gap;
  };
  // Intervals are held between 5000 and 3600000 milliseconds. The gap is three times the clamped
  // interval in seconds: 30000 ms gives 90, and 0 is raised to 5000 and gives 15.
  for (const Case c :
       {Case{0, 5000, 15}, Case{1000, 5000, 15}, Case{5000, 5000, 15}, Case{30000, 30000, 90},
        Case{3600000, 3600000, 10800}, Case{9999999, 3600000, 10800}}) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(clamp_sample_interval(c.interval), c.clamped);
    // The gap is worked out from the clamped value, as a gap taken from the raw 1000 would be
    // shorter than the time between two rounds.
    EXPECT_EQ(span_gap_seconds(clamp_sample_interval(c.interval)), c.gap);
  }
}

// A round waits while a diagnosis reads its clusters, and goes as soon as
// the last such read ends, or at its limit.
TEST(RecorderRules, RoundsWaitForTheDiagnosisReads) {
  using namespace std::chrono_literals;
  platform::async::Runtime runtime("diagnosis-reads", 1);
  // Gives true when the reads ended within the limit and false when the limit came first. A
  // failure of the runtime itself is reported apart and also counts as false.
  const auto wait = [&](std::chrono::milliseconds limit) {
    auto waited = platform::async::block_on(runtime, wait_for_diagnosis_reads(limit));
    EXPECT_TRUE(waited) << waited.error();
    return waited && *waited;
  };
  EXPECT_EQ(diagnosis_reads_out(), 0u);
  // With no read under way the answer is true at once, even with a limit of zero.
  EXPECT_TRUE(wait(0ms));
  // Each object stands for one diagnosis that is reading, from its construction to its
  // destruction. Holding them by pointer lets the test end them one at a time.
  auto first = std::make_unique<DiagnosisReads>();
  auto second = std::make_unique<DiagnosisReads>();
  EXPECT_EQ(diagnosis_reads_out(), 2u);
  EXPECT_FALSE(wait(0ms));  // the limit passed first
  // Waits in the background while the test goes on. Whether the task begins before or after the
  // releases below, its answer is true, so the result does not hang on timing.
  auto waiting = platform::async::spawn(runtime, wait_for_diagnosis_reads(60s));
  first.reset();
  // One read is still out after the first release, so the waiting round may not go yet.
  EXPECT_EQ(diagnosis_reads_out(), 1u);
  second.reset();
  auto ended = platform::async::block_on(runtime, waiting.join());
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(*ended);  // woken by the release, long before its 60 s
  EXPECT_EQ(diagnosis_reads_out(), 0u);
}

// Checks the short word and reason that the spans store for a pod, over the status fields that
// decide them.
TEST(RecorderRules, PodStateWords) {
  struct Case {
    const char* status;
    PodStateWord word;
  };
  // A waiting container does not always give Waiting: ContainerCreating is a normal step of
  // starting and stays Pending with no reason, while ImagePullBackOff counts, in an init container
  // too. An end phase or a condition supplies its own reason. A status that is not an object falls
  // back to Pending and must not fail.
  const Case cases[] = {
      {R"({"phase":"Succeeded"})", {"Succeeded", ""}},
      {R"({"phase":"Failed","reason":"Evicted"})", {"Failed", "Evicted"}},
      {R"({"phase":"Running","conditions":[{"type":"Ready","status":"True"}]})", {"Ready", ""}},
      {R"({"phase":"Running","conditions":[{"type":"Ready","status":"False","reason":"ContainersNotReady"}]})",
       {"NotReady", "ContainersNotReady"}},
      {R"({"phase":"Pending","containerStatuses":[{"state":{"waiting":{"reason":"ContainerCreating"}}}]})",
       {"Pending", ""}},
      {R"({"phase":"Pending","initContainerStatuses":[{"state":{"waiting":{"reason":"ImagePullBackOff"}}}]})",
       {"Waiting", "ImagePullBackOff"}},
      {R"({"phase":"Pending","conditions":[{"type":"PodScheduled","status":"False","reason":"Unschedulable"}]})",
       {"Pending", "Unschedulable"}},
      {R"("not an object")", {"Pending", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(pod_state_of(json{{"status", json::parse(c.status)}}), c.word);
  }
}

// A moment taken for a stored one is never written: every two rows that
// differ must print differently, also when their fields only shift bytes
// between each other (a row read once as two joined texts collided).
TEST(RecorderRules, MomentPrintsTellEveryTwoRowsApart) {
  // The fields are, in order, key, context, namespace, time, lane, severity, object, title, detail
  // and count. The variants below each change one or two of them.
  const ObservationRecord row{"key",  "a",         "shop",    100,  "pod",
                              "info", "Pod/web-1", "Created", "{}", 1};
  using std::string_view_literals::operator""sv;
  // Works on a copy, so the base row stays as it is and each variant differs from it only by its
  // own change.
  const auto with = [&row](auto change) {
    ObservationRecord changed = row;
    change(changed);
    return changed;
  };
  // The last five variants move bytes across a field border. Joined without marks, ke and ya read
  // the same as key and a, and 1 with 23 the same as 12 with 3. The NUL pair shows that a NUL
  // between fields would not be enough, and needs the sv suffix because a plain literal would end
  // at the NUL.
  const std::vector<ObservationRecord> rows = {
      row,
      with([](auto& r) { r.dedup_key = "key2"; }),
      with([](auto& r) { r.context = "b"; }),
      with([](auto& r) { r.namespace_name = "shop2"; }),
      with([](auto& r) { r.at = 101; }),
      with([](auto& r) { r.severity = "warning"; }),
      with([](auto& r) { r.object = "Pod/web-2"; }),
      with([](auto& r) { r.title = "Deleted"; }),
      with([](auto& r) { r.detail = "{\"a\":1}"; }),
      with([](auto& r) { r.count = 2; }),
      with([](auto& r) { r.title = "x\0"sv, r.detail = "y"; }),
      with([](auto& r) { r.title = "x", r.detail = "\0y"sv; }),
      with([](auto& r) { r.dedup_key = "ke", r.context = "ya"; }),
      with([](auto& r) { r.at = 1, r.count = 23; }),
      with([](auto& r) { r.at = 12, r.count = 3; }),
  };
  std::set<MomentPrint> prints;
  for (const auto& r : rows) prints.insert(moment_fingerprint(r));
  // A set keeps equal prints once, so equal sizes mean that no two rows share one.
  EXPECT_EQ(prints.size(), rows.size());
  // A copy of the row has its strings at other addresses, so the print has to depend on the
  // content alone.
  EXPECT_EQ(moment_fingerprint(row), moment_fingerprint(ObservationRecord(row)));
  // The lane is not part of it: only pod moments are remembered.
  EXPECT_EQ(moment_fingerprint(row), moment_fingerprint(with([](auto& r) { r.lane = "x"; })));
}

// Gives each test a home directory of its own, so the settings file it writes is not that of the
// user.
class RecorderSettings : public test::TempHome {};

TEST_F(RecorderSettings, ProviderReadsTheSettingsFileAtEveryCall) {
  // No file: the built-in defaults.
  EXPECT_EQ(load_recorder_config(), HistoryRecorderConfig{});

  AppSettings settings = default_settings();
  settings.default_contexts = {"prod"};
  settings.default_namespaces = {"shop"};
  settings.history_sample_interval_ms = 1000;
  settings.history_retention_days = 0;
  settings.history_collection_enabled = false;
  // The provider has no argument: it finds the settings through the same home directory they are
  // saved to here.
  ASSERT_TRUE(save_settings(settings));
  // Unclamped: the recorder clamps.
  EXPECT_EQ(load_recorder_config(), (HistoryRecorderConfig{{"prod"}, {"shop"}, 1000, 0, false}));
  // A second save with no other step in between shows that nothing is cached from the call before.
  settings.default_contexts = {"stage"};
  ASSERT_TRUE(save_settings(settings));
  EXPECT_EQ(load_recorder_config().contexts, std::vector<std::string>{"stage"});
}

// Joins two steps: load_recorder_config marks a file it cannot read, and round_config then chooses
// between that result and the last good one.
TEST_F(RecorderSettings, AnUnreadableFileKeepsTheLastGoodConfiguration) {
  AppSettings settings = default_settings();
  settings.default_contexts = {"prod"};
  settings.history_retention_days = 30;
  ASSERT_TRUE(save_settings(settings));
  std::optional<HistoryRecorderConfig> last_good;
  // A configuration that loaded is passed through and also remembered in last_good for later
  // rounds.
  const HistoryRecorderConfig good = round_config(last_good, load_recorder_config());
  EXPECT_TRUE(good.loaded);
  EXPECT_EQ(good.retention_days, 30u);

  const auto path = settings_path();
  ASSERT_TRUE(path);
  // The temporary stream is closed at the end of the statement, so the broken text is on disk
  // before the next read.
  std::ofstream(*path, std::ios::trunc) << "{ not json";
  const HistoryRecorderConfig unread = load_recorder_config();
  EXPECT_FALSE(unread.loaded);
  // The values are those of the last good read, with 30 days kept, but the flag stays false. The
  // round can thus go on sampling the right contexts while pruning is held back.
  const HistoryRecorderConfig kept = round_config(last_good, unread);
  EXPECT_FALSE(kept.loaded);
  EXPECT_EQ(kept.contexts, std::vector<std::string>{"prod"});
  EXPECT_EQ(kept.retention_days, 30u);

  // Before any good read: the defaults, still marked not loaded.
  std::optional<HistoryRecorderConfig> none;
  const HistoryRecorderConfig first = round_config(none, unread);
  EXPECT_FALSE(first.loaded);
  // A configuration that did not load is not remembered, or the defaults would later pass for a
  // good one.
  EXPECT_FALSE(none);
}

// The length of 73 is the prefix of 9 characters and 64 hexadecimal digits, enough for 32 bytes.
TEST(RecorderRules, RandomTokens) {
  const auto a = random_token("tarvelin_");
  const auto b = random_token("tarvelin_");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 73u);
  EXPECT_TRUE(a->starts_with("tarvelin_"));
  // The search begins at position 9, behind the prefix, whose letters are not all hexadecimal
  // digits. Uppercase digits would fail as well.
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 9), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tarvelin::core
