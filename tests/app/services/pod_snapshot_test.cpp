/*
 * Tests the worker that reads pods in the background and the fingerprint that tells one snapshot
 * from another. Snapshots travel through a shared slot, context names go to the worker through a
 * channel, and a counting waker records the repaints it asks for. The fixture runs the worker
 * against fake clusters and a kubeconfig written by each test, and ends it by dropping the slot.
 * Two tests at the end start the worker through its handle instead, with a kubeconfig of their
 * own.
 */
#include "app/services/pod_snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "core/cluster/namespace_reads.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "core/history/recorder_state.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/python_peer.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;
using nlohmann::json;
using test::AccessTest;
using test::context_on;
using test::unreachable_context;
using Slot = async::LatestSlot<DataSnapshot>;

json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}}};
}

void add_namespace_with_pod(test::FakeKube& fake, const std::string& ns,
                            const std::string& pod_name) {
  fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  fake.add_object(pod(ns, pod_name));
}

// A failed snapshot gives an empty list, so the wait conditions below can call this on whatever
// arrives.
std::vector<std::string> pod_names(const DataSnapshot& snapshot) {
  std::vector<std::string> out;
  if (snapshot.pods) {
    for (const auto& row : *snapshot.pods) out.push_back(row->name);
  }
  return out;
}

// [SECTION] Fingerprint

core::SharedRows shared_rows(std::vector<core::ObjectSummary> rows) {
  core::SharedRows out;
  for (auto& row : rows) out.push_back(std::make_shared<const core::ObjectSummary>(std::move(row)));
  return out;
}

// Pins the exact bytes behind the fingerprint by hashing the same bytes in Python and comparing
// the numbers.
TEST(SnapshotFingerprint, HashesContextAndPodsOnly) {
  core::ObjectSummary row;
  row.name = "web-1";
  row.namespace_name = "shop";
  row.kind = "Pod";
  row.context = "dev";
  std::string rows_text;
  core::object_summaries_to_json(std::vector<core::ObjectSummary>{row}, rows_text);
  core::ObjectSummary other = row;
  other.name = "web-2";
  std::string two_rows_text;
  core::object_summaries_to_json(std::vector<core::ObjectSummary>{row, other}, two_rows_text);

  struct Case {
    const char* name;
    DataSnapshot snapshot;
    std::string hashed;  // the bytes the fingerprint covers
  };
  // Eight zero bytes stand for an absent context, and a 1 followed by seven zeros for a present
  // one. Each text is closed by the byte 0xff. This keeps an empty context name apart from no
  // context: it gives the mark for present, then 0xff at once.
  const std::string zero(8, '\0');
  const std::string one = std::string(1, '\1') + std::string(7, '\0');
  const Case cases[] = {
      {"error snapshot", {fail("boom"), {}, std::nullopt}, zero + "boom\xff"},
      {"no rows", {core::SharedRows{}, {}, "dev"}, one + "dev\xff" + "[]\xff"},
      {"one row", {shared_rows({row}), {}, "dev"}, one + "dev\xff" + rows_text + "\xff"},
      {"two rows",
       {shared_rows({row, other}), {}, "dev"},
       one + "dev\xff" + two_rows_text + "\xff"},
      {"the empty context is present", {core::SharedRows{}, {}, ""}, one + "\xff" + "[]\xff"},
  };
  // source: CPython's hash() of bytes is SipHash-1-3, with both keys zero
  // under PYTHONHASHSEED=0.
  test::ScopedEnv seed("PYTHONHASHSEED", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = test::run_python("import sys; print(hash(sys.stdin.buffer.read()))", {}, c.hashed);
    ASSERT_EQ(peer.status, 0);
    // Python prints a signed number, so the fingerprint is read as signed 64 bits before
    // comparing.
    EXPECT_EQ(static_cast<std::int64_t>(snapshot_fingerprint(c.snapshot)), std::stoll(peer.out));
  }

  core::ContextInfo a, b;
  a.name = "a";
  b.name = "b";
  DataSnapshot with_contexts{shared_rows({row}), {a, b}, "dev"};
  EXPECT_EQ(snapshot_fingerprint(with_contexts), snapshot_fingerprint(cases[2].snapshot))
      << "the contexts list does not enter";
}

// [SECTION] Worker

class DataWorkerTest : public AccessTest {
 protected:
  // The worker is ended in this destructor's body, while the slot, the channel, the fake cluster
  // and the base class are still there.
  ~DataWorkerTest() override { stop(); }

  // The first duration is the pause between reads and the second the step at which the worker
  // looks for new names. A third, given in one test, limits how long the first read waits for a
  // diagnosis.
  void start(DataWorkerTiming timing = {20ms, 2ms},
             const async::Clock& clock = async::real_clock()) {
    auto channel = async::make_channel<std::string>();
    names = std::move(channel.sender);
    worker = async::spawn(runtime(),
                          run_data_worker(slot, std::move(channel.receiver), waker, timing, clock));
  }

  // Ends the worker the way the shell does, by letting go of the slot.
  void stop() {
    // Nothing to do when no worker was started, or when a test has already ended its own and
    // cleared the task.
    if (!worker.valid()) return;
    // The slot must go before the join: its loss is what ends the worker, so joining first would
    // wait on a task that keeps reading.
    slot.reset();
    auto ended = run(worker.join());
    EXPECT_TRUE(ended) << ended.error();
  }

  // The next snapshot for which `accept` holds; the ones before are dropped.
  DataSnapshot next(std::function<bool(const DataSnapshot&)> accept = {}) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      // Taking empties the slot, so each call waits for a snapshot delivered after the previous
      // one was taken.
      if (auto got = slot->take(); got && (!accept || accept(*got))) return std::move(*got);
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no such snapshot arrived";
    // The test is already marked as failed here. An error snapshot is returned so that the caller
    // can go on to its own checks.
    return {fail("none"), {}, std::nullopt};
  }

  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
  async::Sender<std::string> names;
  async::Task<void> worker;
  test::FakeKube fake;
};

TEST_F(DataWorkerTest, FirstSnapshotRepaintsAndUnchangedOnesDoNot) {
  // The variable names a file that does not exist, so every read ends in the same error and gives
  // the same fingerprint.
  set_kubeconfig_variable((root() / "missing").string());
  start();
  const DataSnapshot first = next();
  ASSERT_FALSE(first.pods);
  EXPECT_EQ(first.pods.error(), no_context_text);
  EXPECT_TRUE(first.contexts.empty());
  EXPECT_FALSE(first.context);
  for (int i = 0; i < 3; ++i) next();  // three more reads, all alike
  // Four snapshots were delivered but one repaint was asked for: delivery goes on at each read,
  // while the waker is called when something differs.
  EXPECT_EQ(waker->count(), 1u);
  EXPECT_EQ(waker->requests()[0].cause, "pod-snapshot");
}

// Follows the repaint count through four kinds of news. It is 1 for the first snapshot, stays 1
// for an equal one, then rises to 2 for a longer contexts list, 3 for a second pod and 4 for a new
// label.
TEST_F(DataWorkerTest, RepaintsWhenRowsOrTheContextsListChange) {
  add_namespace_with_pod(fake, "shop", "web-1");
  write_kubeconfig({context_on("dev", fake)});
  start();
  DataSnapshot first = next();
  ASSERT_TRUE(first.pods) << first.pods.error();
  EXPECT_EQ(pod_names(first), std::vector<std::string>{"web-1"});
  EXPECT_EQ(first.context, "dev");
  next();
  EXPECT_EQ(waker->count(), 1u);

  // Only the contexts change: same fingerprint, but the list is news.
  write_kubeconfig({context_on("dev", fake), context_on("extra", fake)});
  DataSnapshot wider = next([](const DataSnapshot& s) { return s.contexts.size() == 2; });
  EXPECT_EQ(snapshot_fingerprint(wider), snapshot_fingerprint(first));
  EXPECT_EQ(waker->count(), 2u);

  fake.add_object(pod("shop", "web-2"));
  next([](const DataSnapshot& s) { return pod_names(s).size() == 2; });
  EXPECT_EQ(waker->count(), 3u);

  // A new version of a pod, the count and order the same, is news too.
  auto relabelled = pod("shop", "web-1");
  relabelled["metadata"]["labels"] = {{"tier", "web"}};
  // Adding a pod under a name that is already there replaces it, so there are still two rows with
  // web-1 first. Just the content of that row differs.
  fake.add_object(relabelled);
  next([](const DataSnapshot& s) { return s.pods && !(*s.pods)[0]->labels.empty(); });
  EXPECT_EQ(waker->count(), 4u);
}

TEST_F(DataWorkerTest, WithoutASelectionTheFirstReadableContextWins) {
  test::FakeKube later;
  add_namespace_with_pod(fake, "shop", "b-pod");
  add_namespace_with_pod(later, "shop", "c-pod");
  // No current context is set. The unreachable "a" is passed over, "b" answers, and the contexts
  // list still holds all three.
  write_kubeconfig({unreachable_context("a"), context_on("b", fake), context_on("c", later)});
  start();
  DataSnapshot snapshot = next();
  EXPECT_EQ(snapshot.context, "b");
  EXPECT_EQ(pod_names(snapshot), std::vector<std::string>{"b-pod"});
  ASSERT_EQ(snapshot.contexts.size(), 3u);
  EXPECT_TRUE(later.requests().empty()) << "c is not tried once b answered";
}

TEST_F(DataWorkerTest, WhenEveryContextFailsTheLastOneIsReported) {
  write_kubeconfig({unreachable_context("a"), unreachable_context("b")});
  start();
  DataSnapshot snapshot = next();
  ASSERT_FALSE(snapshot.pods);
  // The error begins with the name of the context it came from, which shows that "b" was tried
  // after "a".
  EXPECT_TRUE(snapshot.pods.error().starts_with("b: ")) << snapshot.pods.error();
  EXPECT_FALSE(snapshot.context);
  EXPECT_FALSE(snapshot.asked);  // nothing was chosen
  EXPECT_EQ(snapshot.contexts.size(), 2u);
}

TEST_F(DataWorkerTest, NamesSentDuringAReadLeaveOnlyTheLastSelected) {
  test::FakeKube skipped;
  test::FakeKube chosen;
  add_namespace_with_pod(fake, "shop", "first");
  add_namespace_with_pod(chosen, "shop", "chosen-pod");
  write_kubeconfig({context_on("dev", fake), context_on("x", skipped), context_on("y", skipped),
                    context_on("z", chosen)});
  // The slow namespace list keeps the first read open for 300 ms, long enough for three names to
  // arrive during it.
  fake.delay("^/api/v1/namespaces$", 300ms);
  start({1h, 2ms});
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  // Waits until the first read has reached the cluster. Names sent earlier could be picked up
  // before that read starts, and the case would not be tested.
  while (fake.in_flight() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  for (const char* name : {"x", "y", "z"}) ASSERT_TRUE(names.send(name));

  // With a read period of an hour, only the wake-up step can bring this.
  DataSnapshot snapshot = next([](const DataSnapshot& s) { return s.context == "z"; });
  EXPECT_EQ(pod_names(snapshot), std::vector<std::string>{"chosen-pod"});
  // The contexts "x" and "y" share this fake cluster, so its empty request list shows that neither
  // was read on the way to "z".
  EXPECT_TRUE(skipped.requests().empty());
}

// A diagnosis on screen at start reads the same pods: the first snapshot
// waits for its reads, and for a stuck one only so long.
TEST_F(DataWorkerTest, TheFirstReadWaitsWhileADiagnosisReadsItsClusters) {
  add_namespace_with_pod(fake, "shop", "web-1");
  write_kubeconfig({context_on("dev", fake)});
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "a stuck diagnosis" : "a diagnosis that ends");
    // The second pass must not count the requests of the first, since the test checks for an empty
    // list before the read starts.
    fake.clear_requests();
    slot = std::make_shared<Slot>();
    async::ManualClock clock;
    // While this object lives, a diagnosis counts as reading. It is made before the worker starts,
    // or the first read could slip through.
    auto reads = std::make_unique<core::DiagnosisReads>();
    start({1h, 10ms, 1s}, clock);
    // The clock is moved once the worker sleeps on it. Moving it earlier would leave the worker
    // waiting from a later start time than the sums here assume.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    // 900 ms stays below the limit of 1 s, so the worker must still be holding back its first
    // read.
    clock.advance(900ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    EXPECT_TRUE(fake.requests().empty()) << "read while the diagnosis reads";
    EXPECT_FALSE(slot->take());
    if (stuck) {
      // 900 ms and 100 ms together reach the limit of 1 s, so the worker reads although the
      // diagnosis has not ended.
      clock.advance(100ms);
    } else {
      reads.reset();
      // With the diagnosis gone, a single step of 10 ms is enough for the worker to notice, well
      // before the limit.
      clock.advance(10ms);
    }
    EXPECT_EQ(pod_names(next()), std::vector<std::string>{"web-1"});
    // The worker waits on this clock; it is moved on until it notices.
    slot.reset();
    while (!worker.finished()) {
      clock.advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    // Clearing the task tells stop() in the destructor that there is nothing left to join.
    worker = {};
  }
}

TEST_F(DataWorkerTest, SelectedNamesArePassedOnUnchanged) {
  add_namespace_with_pod(fake, "shop", "web-1");
  write_kubeconfig({context_on("dev", fake)}, "dev");
  start();
  next();

  ASSERT_TRUE(names.send("nope"));
  DataSnapshot unknown = next([](const DataSnapshot& s) { return !s.pods; });
  EXPECT_TRUE(unknown.pods.error().starts_with("nope: Failed to load config for context 'nope': "))
      << unknown.pods.error();
  ASSERT_EQ(unknown.contexts.size(), 1u);
  EXPECT_EQ(unknown.contexts[0].name, "dev");
  // The failure still names what was asked for, so the shell stops waiting.
  EXPECT_FALSE(unknown.context);
  EXPECT_EQ(unknown.asked, std::optional<std::string>("nope"));

  // The empty name is the environment's client: the current context.
  ASSERT_TRUE(names.send(""));
  // A missing context does not compare equal to the empty text, so the error snapshots for "nope"
  // that may still arrive are passed over.
  DataSnapshot environment = next([](const DataSnapshot& s) { return s.context == ""; });
  EXPECT_EQ(pod_names(environment), std::vector<std::string>{"web-1"});
}

// A cluster of thousands of namespaces gets its pod lists a few at a time
// at each read, not one per namespace at once.
TEST_F(DataWorkerTest, ThousandsOfNamespacesAreReadAFewAtATime) {
  constexpr int count = 1500;  // the namespaces fit one page
  for (int i = 0; i < count; ++i) {
    const std::string ns = "ns-" + std::to_string(i);
    // Pods go into namespaces 0, 500 and 1000, which gives the three names expected below.
    if (i % 500 == 0)
      add_namespace_with_pod(fake, ns, "web-" + std::to_string(i));
    else
      fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  }
  write_kubeconfig({context_on("dev", fake)}, "dev");
  fake.clear_requests();
  // With a minute between reads, the request count below belongs to one read.
  start({60s, 2ms});
  const DataSnapshot first = next();
  ASSERT_TRUE(first.pods) << first.pods.error();
  EXPECT_EQ(pod_names(first).size(), 3u);
  // One request lists the namespaces and 1500 more list the pods of each, 1501 in all.
  EXPECT_EQ(fake.requests().size(), std::size_t{count} + 1) << "the namespaces, then one each";
  EXPECT_LE(fake.max_in_flight(), static_cast<int>(core::namespace_reads_at_once));
}

TEST(DataWorkerThread, SpawnedWorkerDeliversTheFirstSnapshot) {
  test::FakeKube fake;
  add_namespace_with_pod(fake, "shop", "web-1");
  // The call to mkdtemp writes the final name into this string, so it must be a variable that can
  // be changed.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-data-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  test::write_file(dir / "config", test::kubeconfig_text({context_on("dev", fake)}, "dev"));
  test::set_unique_mtime(dir / "config");
  test::ScopedEnv kubeconfig("KUBECONFIG", (dir / "config").string());

  auto waker = std::make_shared<async::CountingWaker>();
  {
    // The inner scope lets go of the handle before the directory with its kubeconfig is removed.
    DataWorkerHandle handle = spawn_data_worker(waker, {20ms, 2ms});
    ASSERT_TRUE(waker->wait_for(1, 10s));
    // The slot is read once, without polling: a snapshot has to be in place by the time the waker
    // is called.
    auto snapshot = handle.snapshots->take();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->context, "dev");
    // Taking straight from the slot leaves the handle's own fields alone, and no context was asked
    // for at the start.
    EXPECT_FALSE(handle.latest);
    EXPECT_FALSE(handle.pending_context);
  }
  std::filesystem::remove_all(dir);
}

TEST(DataWorkerThread, AWorkerStartedForAContextReadsItFirst) {
  test::FakeKube fake;
  add_namespace_with_pod(fake, "shop", "web-1");
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-data-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // Both readable: without the start context the first one would win.
  test::write_file(
      dir / "config",
      test::kubeconfig_text({context_on("a-first", fake), context_on("dev", fake)}, "a-first"));
  test::set_unique_mtime(dir / "config");
  test::ScopedEnv kubeconfig("KUBECONFIG", (dir / "config").string());

  auto waker = std::make_shared<async::CountingWaker>();
  {
    DataWorkerHandle handle = spawn_data_worker(waker, {20ms, 2ms}, "dev");
    // The start context is marked as pending as soon as the handle exists, before any snapshot has
    // come back.
    EXPECT_EQ(handle.pending_context, std::optional<std::string>("dev"));
    ASSERT_TRUE(waker->wait_for(1, 10s));
    auto snapshot = handle.snapshots->take();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->context, "dev");
    EXPECT_EQ(snapshot->asked, "dev");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelin::app
