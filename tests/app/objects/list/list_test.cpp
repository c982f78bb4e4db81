// The object list's state driven frame by frame (poll, then schedule)
// through the fetch worker against two fake clusters: contexts, namespaces
// and their selection, discovery, reads with the forbidden fallback, the
// answers of superseded reads, and the outcome toasts of actions.

#include "app/objects/list/list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "app/objects/list/results.hpp"
#include "app/objects/list/schedule.hpp"
#include "app/objects/table/table.hpp"
#include "core/history/recorder_state.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace async = platform::async;

// The nested braces rely on the JSON library's rule that a list of pairs, each starting with a
// string, becomes an object.
json namespace_object(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Namespace"},
          {"metadata", {{"name", name}}},
          {"status", {{"phase", "Active"}}}};
}

// The extra pair of braces around the container makes containers an array of one object; with one
// pair fewer it would become an object itself.
json pod(const std::string& ns, const std::string& name, const std::string& phase = "Running") {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}},
          {"status", {{"phase", phase}}}};
}

// The template carries the labels the selector asks for, and the replica counts sit in both spec
// and status, so a test can tell the wanted number from the ready one.
json deployment(const std::string& ns, const std::string& name, int replicas, int ready) {
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"replicas", replicas},
            {"selector", {{"matchLabels", {{"app", name}}}}},
            {"template",
             {{"metadata", {{"labels", {{"app", name}}}}},
              {"spec", {{"containers", {{{"name", "app"}, {"image", "nginx"}}}}}}}}}},
          {"status", {{"replicas", replicas}, {"readyReplicas", ready}}}};
}

// Gives "context:name" for each row, sorted, because two clusters answer in any order and the
// tests care about which rows are there, not where.
std::vector<std::string> row_names(const ObjectListState& state) {
  std::vector<std::string> out;
  for (const auto& r : state.rows) out.push_back(r.summary->context + ":" + r.summary->name);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the real list state and its fetch worker against two fake clusters, prod and dev. A test
// fills the fakes and sets settings and environment, calls build, then runs frames until a
// condition holds. Network answers take real time, while the debounce and refresh follow the
// manual clock.
class ObjectList : public test::AccessTest {
 protected:
  ObjectList() {
    // Points the configuration directory into the test's own root, so settings or state of the
    // user running the tests can't get in.
    config_home_.emplace("XDG_CONFIG_HOME", (root() / "config").string());
    // Three contexts are known and prod is the current one. "gone" can't be reached, which lets a
    // test choose a context that never answers.
    write_kubeconfig({test::context_on("dev", dev), test::context_on("prod", prod),
                      test::unreachable_context("gone")},
                     "prod");
    // With the timed refresh off, a test that counts reads sees just those its own steps cause.
    settings.auto_refresh_enabled = false;
  }
  // Runs before the members are destroyed. A request still held by a fake would otherwise keep the
  // worker waiting while the state is torn down.
  ~ObjectList() override {
    prod.release_hangs();
    dev.release_hangs();
  }

  // Settings and environment presets are read here, so a test must set both before calling it.
  void build() {
    state.emplace(new_object_list_state({waker, &clock, nullptr}, settings,
                                        start_presets_from_env().objects));
  }

  // One frame of the list. Answers are applied before reads are scheduled, so the scheduler
  // decides on the newest namespaces, kinds and rows; the other way round each decision would lag
  // one frame behind.
  void frame() {
    poll_object_results(*state, Language::en);
    schedule_object_reads(*state, settings);
  }

  // Frames (with the debounce let pass) until `done` holds, at most 10 s.
  template <class Done>
  bool frames_until(Done done) {
    // The limit is in real time, the debounce in manual time: a hundred frames move the manual
    // clock 5 s but may take little more than 100 ms. The condition is checked after a frame, so
    // at least one frame is run.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (done()) return true;
      clock.advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // The first rows and discovery both in, and no read left to answer.
  bool read_settled() {
    return frames_until([&] {
      // The kind's contexts stay empty until discovery has answered, so this also tells that no
      // later discovery will change the selection under the test.
      return !state->selected_kinds.empty() && !state->selected_kinds[0].contexts.empty() &&
             !state->in_flight && !state->pending_read_key;
    });
  }

  // The rows alone don't suffice: right after a change of kind they are empty with no answer yet,
  // which would pass for an expected empty list. Hence the check of result_arrived.
  bool rows_are(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return frames_until([&] { return state->result_arrived && row_names(*state) == names; });
  }

  // Compares the end of the path, without the query. "/pods" matches wide and namespaced lists
  // alike, while "/api/v1/pods" matches wide ones only, as a namespaced path ends in
  // "/namespaces/a/pods".
  std::vector<test::RecordedRequest> requests_to(const test::FakeKube& fake,
                                                 std::string_view method,
                                                 std::string_view path_end) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method == method && r.path.ends_with(path_end)) out.push_back(r);
    }
    return out;
  }

  // The fakes are declared first and so destroyed last, after the state that sends them requests.
  // The same holds for the clock the state points to.
  test::FakeKube prod, dev;
  core::AppSettings settings;
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
  async::ManualClock clock{std::chrono::system_clock::time_point(1'714'557'600s)};
  std::optional<ObjectListState> state;
  std::optional<test::ScopedEnv> config_home_;
};

TEST_F(ObjectList, ContextsChosenFromTheSettingsElseTheCurrentOne) {
  struct Case {
    const char* name;
    std::vector<std::string> defaults;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"settings order", {"prod", "gone", "dev"}, {"prod", "gone", "dev"}},
      {"unknown names are skipped", {"nope", "dev"}, {"dev"}},
      {"none known: the current context", {"nope"}, {"prod"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.default_contexts = c.defaults;
    // The old state goes before the new one is built, so two workers never run against the same
    // kubeconfig and fakes.
    state.reset();
    build();
    ASSERT_TRUE(
        frames_until([&] { return state->contexts.phase == ContextsState::Phase::Loaded; }));
    EXPECT_EQ(state->scope.contexts, c.chosen);
    EXPECT_EQ(state->primary_context, c.chosen.front());
    // The list comes from the kubeconfig, so it holds the unreachable context too, whatever was
    // chosen.
    EXPECT_EQ(state->contexts.list.size(), 3u);
    EXPECT_EQ(state->contexts.list.front().name, "dev");  // sorted by name
  }
}

// What a diagnosis at start reads from the kubeconfig before the list's
// first answer: the context the list then chooses first.
TEST_F(ObjectList, TheStartContextReadBeforeTheListIsItsFirstChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> defaults;
    std::optional<std::string> first;
  };
  const Case cases[] = {
      {"settings order", {"gone", "prod"}, "gone"},
      {"unknown names are skipped", {"nope", "dev", "dev"}, "dev"},
      {"none known: the current context", {"nope"}, "prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kubeconfig_start_context(c.defaults), c.first);
  }
  // An empty current context, with nothing in the settings, leaves no choice at all; dev is not
  // picked merely for being the single one.
  write_kubeconfig({test::context_on("dev", dev)}, "");
  EXPECT_EQ(kubeconfig_start_context({}), std::nullopt);  // no current context
}

TEST_F(ObjectList, SettingsNamespacePairsAndNewContextsStartWithAll) {
  for (auto* fake : {&prod, &dev}) fake->add_object(namespace_object("default"));
  prod.add_object(namespace_object("kube-system"));
  dev.add_object(namespace_object("web"));
  prod.add_object(pod("kube-system", "dns"));
  prod.add_object(pod("default", "hidden"));
  dev.add_object(pod("default", "a"));
  dev.add_object(pod("web", "b"));
  settings.default_contexts = {"prod", "dev"};
  // Each entry reads namespace@@context. The last two lack one half and are skipped without a
  // word, which leaves one pair.
  settings.default_namespaces = {"kube-system@@prod", "@@prod", "x@@"};
  build();
  EXPECT_EQ(state->scope.preset_selection, (PairSet{{"prod", "kube-system"}}));
  ASSERT_TRUE(rows_are({"prod:dns", "dev:a", "dev:b"}));
  // prod keeps the namespace set for it. dev has no entry in the settings, so all its namespaces
  // are chosen as they arrive.
  EXPECT_EQ(state->scope.selected_namespaces,
            (PairSet{{"dev", "default"}, {"dev", "web"}, {"prod", "kube-system"}}));
  // The preset is used up once the namespaces are known; kept longer, it could override what is
  // picked later.
  EXPECT_FALSE(state->scope.preset_selection);
  // prod is read in its one chosen namespace, dev with one wide read. The
  // first read, sent before the namespaces were known, read prod wide: its
  // request may reach the fake after the namespaced one, but the rows shown
  // are those of the read for the scope chosen now.
  ASSERT_TRUE(read_settled());
  EXPECT_EQ(state->rows_read_generation, state->read_generation);
  EXPECT_TRUE(rows_match_scope(*state, state->scope));
  // One of prod's two namespaces is chosen, so it is read by name. For dev every known namespace
  // is chosen, and no list of names means a single wide read.
  EXPECT_EQ(namespaces_to_read(state->scope, "prod"), std::vector<std::string>{"kube-system"});
  EXPECT_EQ(namespaces_to_read(state->scope, "dev"), std::nullopt);
  const auto paths = [&](const test::FakeKube& fake) {
    std::vector<std::string> out;
    for (const auto& r : requests_to(fake, "GET", "/pods")) out.push_back(r.path);
    return out;
  };
  // Contains is enough for prod because of that early wide read. For dev each request must be
  // wide, so Each holds it to the stricter rule.
  EXPECT_THAT(paths(prod), ::testing::Contains("/api/v1/namespaces/kube-system/pods"));
  EXPECT_THAT(paths(dev), ::testing::Each("/api/v1/pods"));
}

// A bare name, as the settings' namespace picker stores it, is that
// namespace in every chosen context.
TEST_F(ObjectList, ABareSettingsNamespaceIsChosenInEveryContext) {
  for (auto* fake : {&prod, &dev}) fake->add_object(namespace_object("default"));
  prod.add_object(namespace_object("kube-system"));
  dev.add_object(namespace_object("web"));
  prod.add_object(pod("kube-system", "dns"));
  prod.add_object(pod("default", "p"));
  dev.add_object(pod("default", "a"));
  dev.add_object(pod("web", "b"));
  settings.default_contexts = {"prod", "dev"};
  settings.default_namespaces = {"default"};
  build();
  // Each cluster has a second pod in another namespace, so rows of an unchosen namespace would
  // show up here.
  ASSERT_TRUE(rows_are({"prod:p", "dev:a"}));
  EXPECT_EQ(state->scope.selected_namespaces, (PairSet{{"dev", "default"}, {"prod", "default"}}));
}

TEST_F(ObjectList, ADiscoveredKindIsSelectedWhenItArrives) {
  // Defines a kind the list can't know beforehand; prod alone serves it, dev does not.
  const json crd = {{"apiVersion", "apiextensions.k8s.io/v1"},
                    {"kind", "CustomResourceDefinition"},
                    {"metadata", {{"name", "widgets.example.com"}}},
                    {"spec",
                     {{"group", "example.com"},
                      {"scope", "Namespaced"},
                      {"names",
                       {{"kind", "Widget"},
                        {"plural", "widgets"},
                        {"singular", "widget"},
                        {"listKind", "WidgetList"}}},
                      {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}};
  prod.add_object(crd);
  prod.add_object({{"apiVersion", "example.com/v1"},
                   {"kind", "Widget"},
                   {"metadata", {{"name", "w1"}, {"namespace", "default"}}}});
  prod.add_object(namespace_object("default"));
  prod.add_object(deployment("default", "web", 1, 1));
  // The uneven spacing and the empty item are deliberate: names are trimmed and empty ones
  // dropped.
  test::ScopedEnv types("TARVELIN_OBJECT_TYPES", " Deployment ,, Widget");
  build();
  // Both names are still wanted after build, since Widget can't be matched before discovery has
  // found it.
  EXPECT_EQ(state->requested_kinds, (std::vector<std::string>{"Deployment", "Widget"}));
  ASSERT_EQ(state->selected_kinds.size(), 1u);  // Deployment at once
  ASSERT_TRUE(rows_are({"prod:w1", "prod:web"}));
  // The wanted names are forgotten once each has been found.
  EXPECT_TRUE(state->requested_kinds.empty());
  ASSERT_EQ(state->selected_kinds.size(), 2u);
  EXPECT_EQ(state->selected_kinds[1].kind, "Widget");
  // The kind is tied to the context that serves it, so dev is not asked for a path it doesn't
  // have.
  EXPECT_EQ(state->selected_kinds[1].contexts, std::vector<std::string>{"prod"});
  EXPECT_TRUE(
      std::is_sorted(state->available_kinds.begin(), state->available_kinds.end(), kind_order));
}

TEST_F(ObjectList, AForbiddenWideReadFallsBackToTheKnownNamespaces) {
  for (const auto& ns : {"a", "b"}) {
    prod.add_object(namespace_object(ns));
    prod.add_object(pod(ns, std::string("p-") + ns));
  }
  // The pattern is anchored at both ends: just the wide list is refused, and lists within a
  // namespace still answer.
  prod.fail("GET", "^/api/v1/pods$", 403, "Forbidden", "pods is forbidden at the cluster scope");
  build();
  ASSERT_TRUE(rows_are({"prod:p-a", "prod:p-b"}));
  // A refusal that the namespaced reads made good is not an error to show, as no rows are missing.
  EXPECT_TRUE(state->read_errors.empty());
  EXPECT_NE(state->last_read_at_ms->load(), 0);
}

TEST_F(ObjectList, DiscoveryLandingAfterTheRowsNeitherRereadsNorHidesThem) {
  prod.add_object(namespace_object("shop"));
  prod.add_object(pod("shop", "web"));
  prod.hang("^/apis$");  // discovery waits until the rows are in
  build();
  ASSERT_TRUE(rows_are({"prod:web"}));
  // Waits until the namespaces are in and the reads have calmed down, so that discovery is the
  // only answer still open and any later read can be blamed on it.
  ASSERT_TRUE(frames_until([&] {
    return !state->scope.namespace_rows.empty() && !state->in_flight && !state->pending_read_key;
  }));
  // Confirms the rows came before discovery; otherwise the rest of the test would prove nothing.
  ASSERT_TRUE(state->selected_kinds.at(0).contexts.empty());
  const std::uint64_t generation = state->read_generation;
  const std::size_t pod_lists = requests_to(prod, "GET", "/api/v1/pods").size();

  prod.release_hangs();
  ASSERT_TRUE(frames_until([&] { return !state->selected_kinds.at(0).contexts.empty(); }));
  // Twice the debounce is enough for a scheduled read to start, so an unchanged generation means
  // that none was scheduled.
  clock.advance(read_debounce * 2);
  frame();
  EXPECT_EQ(state->read_generation, generation);
  EXPECT_FALSE(state->pending_read_key);
  EXPECT_TRUE(rows_match_scope(*state, state->scope));
  EXPECT_EQ(requests_to(prod, "GET", "/api/v1/pods").size(), pod_lists);
}

// The namespaces landing while the first read is on its way change the read
// key; the read sent after the debounce takes that read over, so the pods are
// listed once, and its rows are drawn as this choice's.
TEST_F(ObjectList, NamespacesLandingDuringTheFirstReadListThePodsOnce) {
  prod.add_object(namespace_object("shop"));
  prod.add_object(pod("shop", "web"));
  prod.hang("^/api/v1/pods$");
  build();
  // Frames without moving the clock, which the first read looks at its token by.
  const auto frames_until_in_time = [&](auto done) {
    // The condition is checked before a frame is run, so the loop stops at the very frame that met
    // it, and time stands still throughout.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  };
  // The point needed here is the namespaces known and a second read waiting for its debounce, with
  // the first still held by the fake.
  ASSERT_TRUE(frames_until_in_time(
      [&] { return !state->scope.namespace_rows.empty() && state->pending_read_key; }));
  ASSERT_EQ(state->read_generation, 1u);
  // The first read looks at its token once more as the debounce passes.
  const std::size_t sleepers = clock.sleepers();
  clock.advance(read_debounce);
  ASSERT_TRUE(clock.wait_for_sleepers(sleepers, 5s));
  frame();
  ASSERT_EQ(state->read_generation, 2u);
  prod.release_hangs();
  ASSERT_TRUE(frames_until_in_time([&] { return state->result_arrived; }));
  EXPECT_EQ(row_names(*state), (std::vector<std::string>{"prod:web"}));
  // The rows belong to the second read though the request was sent for the first. Without that
  // they would count as rows of an outdated choice.
  EXPECT_EQ(state->rows_read_generation, 2u);
  EXPECT_TRUE(rows_match_scope(*state, state->scope));
  EXPECT_EQ(requests_to(prod, "GET", "/api/v1/pods").size(), 1u);
}

// A list out of sight beside a diagnosis at start: its first read waits
// while the diagnosis reads the cluster, and no longer than the hold.
TEST_F(ObjectList, AHeldFirstReadWaitsForTheDiagnosisReadsAtMostTheHold) {
  prod.add_object(pod("shop", "web"));
  for (const bool reads_end : {true, false}) {
    SCOPED_TRACE(reads_end ? "the diagnosis reads end" : "the hold runs out");
    // Both passes use the same fake, so requests of the first would spoil the check that none was
    // sent.
    prod.clear_requests();
    state.reset();
    build();
    hold_first_read_for_diagnosis(*state);
    // While this object lives, the diagnosis counts as reading the cluster.
    auto reads = std::make_optional<core::DiagnosisReads>();
    // The read is already asked for and has its key; it is the start that is held back.
    ASSERT_TRUE(frames_until([&] { return state->pending_read_key.has_value(); }));
    // Twenty frames of 50 ms let a whole second pass, and still no read may start.
    for (int i = 0; i < 20; ++i) {
      clock.advance(50ms);
      frame();
    }
    EXPECT_EQ(state->read_generation, 0u);
    EXPECT_TRUE(requests_to(prod, "GET", "/api/v1/pods").empty());
    if (reads_end) {
      reads.reset();
    } else {
      clock.advance(first_read_hold);
    }
    // One frame must do: the held read is due already and must not wait for a new debounce.
    frame();
    EXPECT_EQ(state->read_generation, 1u);  // in the same frame
    ASSERT_TRUE(rows_are({"prod:web"}));
    reads.reset();
  }
}

TEST_F(ObjectList, ReturningToAChoiceReadBeforeShowsItsRowsAgain) {
  for (const auto& ns : {"a", "b"}) {
    prod.add_object(namespace_object(ns));
    prod.add_object(pod(ns, std::string("p-") + ns));
  }
  build();
  ASSERT_TRUE(rows_are({"prod:p-a", "prod:p-b"}));  // A: every namespace
  state->scope.selected_namespaces = {{"prod", "a"}};
  ASSERT_TRUE(rows_are({"prod:p-a"}));  // B: namespace a only
  // Naming both namespaces is the same choice as every namespace, so this has the same read key as
  // the first choice. Showing the rows needs a comparison with the choice read last, which is B's,
  // and not with any choice read at some time.
  state->scope.selected_namespaces = {{"prod", "a"}, {"prod", "b"}};
  ASSERT_TRUE(rows_are({"prod:p-a", "prod:p-b"}));  // A again, not B's rows
}

TEST_F(ObjectList, AKindChangeDropsTheOldReadsAnswersAtOnce) {
  prod.add_object(pod("shop", "web"));
  prod.add_object({{"apiVersion", "v1"},
                   {"kind", "ConfigMap"},
                   {"metadata", {{"name", "settings"}, {"namespace", "shop"}}}});
  build();
  ASSERT_TRUE(rows_are({"prod:web"}));
  // A re-read of the pods whose answer waits in the channel, unpolled.
  const std::size_t before = waker->count();
  // Setting the refresh time to now is how a read is forced with auto refresh off.
  state->next_refresh_at = clock.now();
  schedule_object_reads(*state, settings);
  ASSERT_TRUE(waker->wait_for(before + 1, 10s));
  const std::uint64_t pod_read = state->read_generation;

  const auto kinds = default_object_types();
  state->selected_kinds = {*std::find_if(kinds.begin(), kinds.end(),
                                         [](const auto& k) { return k.kind == "ConfigMap"; })};
  // Scheduling alone must raise the generation and clear the rows, in the same frame as the
  // change. Pods under the ConfigMap columns would otherwise stay until the new answer came.
  schedule_object_reads(*state, settings);
  EXPECT_GT(state->read_generation, pod_read);
  EXPECT_TRUE(state->rows.empty());
  poll_object_results(*state, Language::en);  // the pods' answer arrives now
  EXPECT_TRUE(state->rows.empty());
  // An old answer must not count as arrived either, or the empty table would look like a finished
  // read without results.
  EXPECT_FALSE(state->result_arrived);
  ASSERT_TRUE(rows_are({"prod:settings"}));
}

TEST_F(ObjectList, ProblemsOnlyFollowsTheFirstRowsOfAKindChoice) {
  prod.add_object(pod("shop", "ok"));
  prod.add_object(pod("shop", "stuck", "Pending"));
  build();
  ASSERT_TRUE(rows_are({"prod:ok", "prod:stuck"}));
  // The Pending pod is the problem. As there is one among the first rows, the list turns the
  // filter on by itself.
  EXPECT_EQ(state->problem_count, 1u);
  EXPECT_TRUE(state->filters.problems_only);
  EXPECT_TRUE(state->has_health);

  // Read from the environment at build, so the state has to be built again for it to count.
  test::ScopedEnv all_rows("TARVELIN_OBJECT_ALL_ROWS", "1");
  state.reset();
  build();
  EXPECT_EQ(state->column_prefs.problems_first, false);
  ASSERT_TRUE(rows_are({"prod:ok", "prod:stuck"}));
  EXPECT_FALSE(state->filters.problems_only);
}

TEST_F(ObjectList, OutcomeToastsOfScaleRestartAndDelete) {
  prod.add_object(deployment("shop", "web", 3, 3));
  prod.add_object(deployment("shop", "big", 1500, 1500));
  prod.add_object(pod("shop", "p"));
  test::ScopedEnv types("TARVELIN_OBJECT_TYPES", "Deployment");
  build();
  ASSERT_TRUE(rows_are({"prod:big", "prod:web"}));
  ASSERT_TRUE(read_settled());
  // Returns a copy of the summary, so it stays valid when a later frame replaces the rows.
  const auto row = [&](const std::string& name) {
    return *find_row_by_path(state->rows, "Deployment/shop/" + name);
  };

  // 1500 replicas exceed the usual limit of 1000. The limit rises to the current count, so opening
  // the dialog doesn't force such a deployment down.
  open_scale_dialog(*state, row("big"));
  EXPECT_EQ(state->scale_current, 1500);
  EXPECT_EQ(scale_replicas_limit(state->scale_current), 1500);
  close_scale_dialog(*state, true);  // unchanged: nothing to send
  EXPECT_FALSE(state->scale_target);
  EXPECT_TRUE(state->pending_actions.empty());

  open_scale_dialog(*state, row("web"));
  state->scale_replicas = 0;
  close_scale_dialog(*state, true);
  // The key has context, kind, namespace and name, so an object of the same name in another
  // cluster isn't blocked by this action.
  EXPECT_EQ(state->pending_actions_view,
            (std::unordered_set<std::string>{"prod/Deployment/shop/web"}));
  restart_confirm_dialog(*state, Language::en, row("web"));
  ASSERT_TRUE(state->confirm_dialog);
  EXPECT_EQ(state->confirm_dialog->title, "Restart Deployment?");
  EXPECT_EQ(
      state->confirm_dialog->body,
      "web (shop)\nContext: prod\n\nPods will be replaced according to the rollout strategy.");
  answer_confirmation(*state, true);  // dropped: the scale of web is still pending
  ASSERT_TRUE(frames_until([&] { return state->toasts.size() == 1; }));
  EXPECT_EQ(state->toasts[0],
            (OutcomeToast{"Deployment \"web\" scaled to 0 replicas", ToastKind::Info}));
  // The object is free again once the outcome is in, so the restart that was dropped above goes
  // through below.
  EXPECT_TRUE(state->pending_actions.empty());
  ASSERT_TRUE(state->next_refresh_at);

  restart_confirm_dialog(*state, Language::en, row("web"));
  answer_confirmation(*state, true);
  ASSERT_TRUE(frames_until([&] { return state->toasts.size() == 2; }));
  EXPECT_EQ(state->toasts[1],
            (OutcomeToast{"Deployment \"web\" restart requested", ToastKind::Info}));

  // Turns a deployment's summary into one for a pod by replacing the fields the request path is
  // built from; context and namespace stay as they were. The fake has no pod of that name.
  core::ObjectSummary gone_pod = *find_row_by_path(state->rows, "Deployment/shop/web");
  gone_pod.kind = "Pod";
  gone_pod.name = "vanished";
  gone_pod.api_group = "";
  gone_pod.resource_plural = "pods";
  delete_confirm_dialog(*state, Language::en, gone_pod);
  EXPECT_EQ(state->confirm_dialog->body,
            "vanished (shop)\nContext: prod\n\nThis cannot be undone.");
  EXPECT_TRUE(state->confirm_dialog->danger);
  answer_confirmation(*state, true);
  // A context missing from the kubeconfig makes the delete fail before it reaches either cluster.
  core::ObjectSummary elsewhere = gone_pod;
  elsewhere.context = "nope";
  delete_confirm_dialog(*state, Language::en, elsewhere);
  answer_confirmation(*state, true);
  ASSERT_TRUE(frames_until([&] { return state->toasts.size() == 4; }));
  // Skips the scale and restart toasts. The two deletes may finish in either order, so they are
  // sorted by kind, which puts Info before Error.
  std::vector<OutcomeToast> deletes(state->toasts.begin() + 2, state->toasts.end());
  std::sort(deletes.begin(), deletes.end(),
            [](const auto& a, const auto& b) { return a.kind < b.kind; });
  // Deleting an object that is already gone counts as done, since the result is what was asked
  // for.
  EXPECT_EQ(deletes[0], (OutcomeToast{"Pod \"vanished\" deleted successfully", ToastKind::Info}));
  EXPECT_EQ(deletes[1].kind, ToastKind::Error);
  EXPECT_TRUE(deletes[1].text.starts_with("Failed to delete Pod \"vanished\": "))
      << deletes[1].text;

  const auto patches = requests_to(prod, "PATCH", "/deployments/web");
  // One scale and one restart: a third patch would mean the restart answered during the scale was
  // sent after all.
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(json::parse(patches[0].body), json::parse(R"({"spec":{"replicas":0}})"));
  EXPECT_TRUE(json::parse(patches[1].body)["spec"]["template"]["metadata"]["annotations"].contains(
      "kubectl.kubernetes.io/restartedAt"));
  EXPECT_EQ(requests_to(prod, "DELETE", "/pods/vanished").size(), 1u);
}

TEST_F(ObjectList, AnActionOutcomeRereadsSoon) {
  prod.add_object(deployment("shop", "web", 3, 3));
  test::ScopedEnv types("TARVELIN_OBJECT_TYPES", "Deployment");
  build();
  ASSERT_TRUE(rows_are({"prod:web"}));
  ASSERT_TRUE(read_settled());
  open_scale_dialog(*state, *find_row_by_path(state->rows, "Deployment/shop/web"));
  state->scale_replicas = 5;
  close_scale_dialog(*state, true);
  ASSERT_TRUE(frames_until([&] { return !state->toasts.empty(); }));
  // Taken after the toast, so the read that follows is the one the outcome asked for. Auto refresh
  // is off, hence nothing else would cause it.
  const std::uint64_t generation = state->read_generation;
  // Slightly more than a second, so the read set for shortly after the outcome is due in the next
  // frame.
  clock.advance(1100ms);
  frame();
  EXPECT_EQ(state->read_generation, generation + 1);
  ASSERT_TRUE(frames_until([&] {
    return !state->rows.empty() &&
           state->rows[0].summary->deployment_details->desired_replicas == 5;
  }));
}

// A list refused as too large is not read again on the refresh schedule (each
// read would page as far again only to be refused): a retry reads it again.
TEST_F(ObjectList, ATooLargeListWaitsForARetryNotTheRefresh) {
  prod.add_object(namespace_object("shop"));
  prod.add_object(pod("shop", "web"));
  // Each page names a further one, so the read can end only by the list's own size limit.
  prod.endless_pages("^/api/v1/pods$");
  settings.auto_refresh_enabled = true;
  settings.refresh_interval_ms = 1000;
  build();
  // Counts how often a wide read started. Following pages carry a continue token and watches carry
  // watch, so neither is a new start.
  const auto wide_reads = [&] {
    std::size_t starts = 0;
    for (const auto& r : requests_to(prod, "GET", "/api/v1/pods"))
      if (!r.has_query("continue") && !r.has_query("watch")) ++starts;
    return starts;
  };
  const auto refused_again = [&](std::size_t reads) {
    // Paging up to the limit takes a while, hence the long real time limit. The manual clock is
    // left alone so that no refresh falls due during the wait.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (state->result_arrived && state->read_too_large && !state->in_flight &&
          !state->pending_read_key && wide_reads() == reads)
        return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  // The namespaces and types are in first: their landing may read once more.
  ASSERT_TRUE(frames_until([&] {
    return !state->scope.namespace_rows.empty() && !state->selected_kinds.at(0).contexts.empty();
  }));
  // At least one, because the first request may not have reached the fake at this moment.
  const std::size_t reads = std::max<std::size_t>(wide_reads(), 1);
  ASSERT_TRUE(refused_again(reads));
  ASSERT_FALSE(state->read_errors.empty());
  // Many refresh periods pass: a refresh would start its read at once.
  for (int i = 0; i < 100; ++i) {
    // A hundred steps of 500 ms make 50 s, which is fifty refresh periods of one second.
    clock.advance(500ms);
    frame();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(wide_reads(), reads);
  EXPECT_FALSE(state->in_flight);

  state->next_refresh_at = clock.now();  // the Retry button
  // Exactly one more start: the retry reads again, is refused again and then rests as before.
  ASSERT_TRUE(refused_again(reads + 1));
}

TEST_F(ObjectList, StartPresetsWaitForTheirRows) {
  prod.add_object(deployment("shop", "web", 2, 2));
  test::ScopedEnv types("TARVELIN_OBJECT_TYPES", "Deployment");
  // An action, a colon, then Kind/namespace/name. A Node has no namespace, so its path below has
  // two slashes in a row.
  test::ScopedEnv confirm("TARVELIN_OBJECT_CONFIRM", "restart:Deployment/shop/web");
  test::ScopedEnv events("TARVELIN_OBJECT_EVENTS", "Node//n1");
  test::ScopedEnv details("TARVELIN_OBJECT_DETAILS", "Deployment/shop/nope");
  build();
  ASSERT_TRUE(rows_are({"prod:web"}));
  ASSERT_TRUE(state->confirm_dialog);
  EXPECT_EQ(state->confirm_dialog->title, "Restart Deployment?");
  // A preset is cleared when it is used, so the dialog doesn't open again with the next rows.
  EXPECT_FALSE(state->preset_confirm);
  ASSERT_TRUE(state->events_target);
  // No Node is among the rows, as just deployments are read. The target is built from the path
  // alone, with the version and plural of the known kind and no namespace.
  EXPECT_EQ(*state->events_target,
            (core::ObjectRef{"prod", "Node", "n1", "", "v1", "nodes", std::nullopt}));
  // Idle, so the events tab's first frame asks for the events.
  EXPECT_EQ(state->events_load.phase, EventsLoad::Phase::Idle);
  EXPECT_TRUE(state->preset_details);  // no such row: still pending
}

// Replacing a list at the size limit hands the old one to be freed elsewhere; the test can see
// that the new rows are in place at once and that the old ones do go away in the end.
TEST(ObjectListRules, ALargeReplacedListIsFreedAwayFromTheFrame) {
  const auto make = [](std::size_t count, const std::string& prefix) {
    std::vector<ObjectRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
      core::ObjectSummary s;
      s.kind = "Pod";
      s.name = prefix + std::to_string(i);
      rows.push_back(make_display_row(Language::en, s, 0));
    }
    return rows;
  };
  ObjectListState state;
  auto first = make(rows_freed_in_background, "a-");
  // Watches one old summary without owning it: it expires when the last owner is gone, so a
  // reference left behind in the state would show.
  std::weak_ptr<const core::ObjectSummary> old = first.front().summary;
  // Built in a statement of its own, since the rows are moved away in the next one.
  RowIndex first_index(first);
  replace_rows(state, std::move(first), std::move(first_index));
  auto second = make(3, "b-");
  RowIndex second_index(second);
  replace_rows(state, std::move(second), std::move(second_index));
  ASSERT_EQ(state.rows.size(), 3u);
  EXPECT_EQ(state.row_index.size(), 3u);
  EXPECT_EQ(state.rows.front().summary->name, "b-0");
  // Waits up to 5 s, 500 times 10 ms, because the freeing may end some time after replace_rows
  // returns.
  for (int i = 0; i < 500 && !old.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(old.expired());
}

TEST(ObjectListRules, PresetPairsPathsAndKeys) {
  // A bare name, as the settings' picker stores it, stands for every context.
  EXPECT_EQ(preset_selection_from(std::vector<std::string>{"kube-system@@prod", "a@@b@@c", "x"}),
            (PairSet{{"prod", "kube-system"}, {"b@@c", "a"}, {"", "x"}}));
  // With no usable entry the result is absent rather than an empty set, which would mean that no
  // namespace is chosen.
  EXPECT_EQ(preset_selection_from(std::vector<std::string>{"@@prod", "ns@@", ""}), std::nullopt);
  const PairSet known{{"prod", "shop"}, {"dev", "shop"}, {"dev", "web"}, {"prod", "x"}};
  // The bare shop becomes one pair for each context that has it, the full pair stays, and gone,
  // known nowhere, disappears.
  EXPECT_EQ(expand_bare_namespaces(PairSet{{"", "shop"}, {"prod", "x"}, {"", "gone"}}, known),
            (PairSet{{"prod", "shop"}, {"dev", "shop"}, {"prod", "x"}}));

  std::vector<ObjectRow> rows;
  for (auto [kind, ns, name] : {std::tuple{"Node", "", "n1"}, std::tuple{"Pod", "shop", "a/b"}}) {
    core::ObjectSummary s;
    s.kind = kind;
    s.name = name;
    // An empty text leaves the namespace unset, as for objects outside namespaces.
    if (*ns) s.namespace_name = ns;
    rows.push_back(make_display_row(Language::en, s, 0));
  }
  EXPECT_EQ(find_row_by_path(rows, "Node//n1")->name, "n1");
  // Just the first two slashes separate, so a name may hold a slash itself.
  EXPECT_EQ(find_row_by_path(rows, "Pod/shop/a/b")->name, "a/b");
  // One slash is not enough for a path, and a namespace given for an object without one must not
  // match.
  EXPECT_FALSE(find_row_by_path(rows, "Node/n1"));
  EXPECT_FALSE(find_row_by_path(rows, "Node/x/n1"));

  ListScope scope;
  scope.contexts = {"prod"};
  scope.answered_contexts = {"prod"};
  scope.namespace_rows = {{"prod", "a", "Active"}, {"prod", "b", "Active"}};
  scope.selected_namespaces = {{"prod", "a"}, {"prod", "b"}};
  const auto kinds = default_object_types();
  const std::string all = object_read_key(kinds, scope, std::nullopt);
  EXPECT_EQ(namespaces_to_read(scope, "prod"), std::nullopt);
  scope.selected_namespaces = {};
  // An empty list of names means read nothing here, while an absent list means one wide read.
  // Mixing them up would list a whole cluster for an empty choice.
  EXPECT_EQ(namespaces_to_read(scope, "prod"), std::vector<std::string>{});
  const std::string none = object_read_key(kinds, scope, std::nullopt);
  EXPECT_NE(all, none);
  // The part before the pipe doesn't depend on the chosen namespaces, so comparing it tells a
  // change of namespaces from other changes.
  EXPECT_EQ(text_before_pipe(all), text_before_pipe(none));
  EXPECT_NE(object_read_key(kinds, scope, 500ms), none);
  // A kind's contexts count as far as the scope reads them: an empty list
  // (every context, before discovery) reads what a list of the scope's does.
  auto discovered = kinds;
  for (auto& kind : discovered) kind.contexts = {"prod"};
  EXPECT_EQ(object_read_key(discovered, scope, std::nullopt), none);
  // Now one kind is served just by dev, which is outside the scope, so there is less to read and
  // the key must differ.
  discovered.front().contexts = {"dev"};
  EXPECT_NE(object_read_key(discovered, scope, std::nullopt), none);
  scope.contexts = {"prod", "dev"};
  // The contexts stand in another order than in the scope, which must not change the key, or
  // discovery would cause a needless read.
  for (auto& kind : discovered) kind.contexts = {"dev", "prod"};
  EXPECT_EQ(object_read_key(discovered, scope, std::nullopt),
            object_read_key(kinds, scope, std::nullopt));
  EXPECT_EQ(pending_object_key({"c", "Node", "n1", "", "v1", "nodes", std::nullopt}), "c/Node//n1");
  EXPECT_EQ(scale_replicas_limit(3), 1000);
  EXPECT_EQ(scale_replicas_limit(4000), 4000);
}

}  // namespace
}  // namespace tarvelin::app
