// The list's partial-read notice as the real list draws it after its reads
// of the fake API server, whose RBAC refuses a user the pods of some
// namespaces: the cluster-wide list refused and read namespace by namespace,
// or chosen namespaces read one by one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/objects/list/list.hpp"
#include "app/objects/list/results.hpp"
#include "app/objects/list/schedule.hpp"
#include "app/objects/table/table.hpp"
#include "app/objects/table/table_parts.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/rbac_policy.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace async = platform::async;

json namespace_object(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Namespace"},
          {"metadata", {{"name", name}}},
          {"status", {{"phase", "Active"}}}};
}

// A running pod with a single container, placed in its namespace by name only; start() adds the
// namespace object first.
json pod(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}},
          {"status", {{"phase", "Running"}}}};
}

// Joins a fake cluster, the real list state and a headless shell. A test calls start(), waits with
// rows_in() and reads the picture with drawn(). Settings the list is built from must be set before
// start().
class PartialReadNotice : public test::AccessTest {
 protected:
  PartialReadNotice() {
    // Points the configuration folder below the test's own root for as long as the fixture lives.
    config_home_.emplace("XDG_CONFIG_HOME", (root() / "config").string());
    // With automatic refresh on, a timed read could start while rows_in() waits for none to be in
    // flight.
    settings.auto_refresh_enabled = false;
  }
  ~PartialReadNotice() override { std::filesystem::remove(dump_path_); }

  // A fresh cluster of `namespaces`, two pods each, on which user "dev" may
  // read the pods of `readable` only; the list is built as that user.
  void start(const std::vector<std::string>& namespaces, const std::vector<std::string>& readable) {
    // The old state goes before the server it was reading from is replaced.
    state.reset();
    fake.emplace(test::with_certificate_user("dev"));
    for (const std::string& ns : namespaces) {
      fake->add_object(namespace_object(ns));
      // "shop" gets "shop-api" and "shop-worker", so the expected row count is twice the number of
      // namespaces read: five give 10 rows, one gives 2.
      for (const char* name : {"-api", "-worker"}) fake->add_object(pod(ns, ns + name));
    }
    test::grant_pods_in_namespaces(*fake, "dev", readable);
    const test::ClientCert cert = fake->issue_client_cert("dev");
    fake->write_kubeconfig(kubeconfig_path().string(), "prod", cert);
    // Each case rewrites the same path, and a distinct modification time lets the new file be told
    // from the previous one.
    test::set_unique_mtime(kubeconfig_path());
    state.emplace(new_object_list_state({waker, &clock, nullptr}, settings,
                                        start_presets_from_env().objects));
  }

  // Frames (with the debounce let pass) until the rows of `count` pods are in
  // and no read is left to answer, at most 20 s.
  bool rows_in(std::size_t count) {
    // The limit runs on real time, while the list's delays run on the manual clock, which gains 50
    // ms in each round of about 1 ms.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      poll_object_results(*state, Language::en);
      schedule_object_reads(*state, settings);
      // The row count alone is not enough. With shop, web and tools chosen, web's 2 rows may be in
      // while the refusals of the others, which the notice needs, are still on their way.
      if (state->result_arrived && state->rows.size() == count && !state->in_flight &&
          !state->pending_read_key)
        return true;
      clock.advance(50ms);
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Draws the list for one frame with the text dump switched on around the window, then returns
  // what the dump file holds.
  std::string drawn() {
    shell.frame([&](platform::ui::Frame& frame) {
      platform::ui::text_dump_begin(dump_);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 600));
      ImGui::Begin("objects", nullptr, ImGuiWindowFlags_NoDecoration);
      RowOutputs outputs;
      object_list_view(frame, *state, Language::en, settings, outputs);
      ImGui::End();
      platform::ui::text_dump_end(dump_);
    });
    std::ifstream in(dump_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::optional<test::ScopedEnv> config_home_;
  std::optional<test::FakeKube> fake;
  core::AppSettings settings;
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
  // Declared before state, which is given its address, so it is destroyed after it.
  async::ManualClock clock{std::chrono::system_clock::time_point(1'714'557'600s)};
  std::optional<ObjectListState> state;
  testing::ShellHeadless shell{ImVec2(1200, 600)};
  // The process id keeps test processes running side by side from writing to the same file.
  std::filesystem::path dump_path_ = std::filesystem::temp_directory_path() /
                                     ("tarvelin-notice-" + std::to_string(::getpid()) + ".txt");
  // Built from dump_path_, so it has to be declared after it.
  std::optional<platform::ui::TextDump> dump_ = platform::ui::TextDump{dump_path_.string(), {}};
};

TEST_F(PartialReadNotice, NamesTheRefusedNamespacesInOneLine) {
  const std::vector<std::string> six = {"batch", "default", "monitoring", "shop", "tools", "web"};
  struct Case {
    const char* name;
    std::vector<std::string> namespaces, readable, chosen;
    std::size_t rows;
    std::string notice;
  };
  const Case cases[] = {
      {"all namespaces: the cluster-wide list refused, read one by one",
       six,
       {"batch", "default", "monitoring", "tools", "web"},
       {},
       10,
       "The list is partial: prod refused pods in 1 namespace: shop"},
      {"many refused: the first three named",
       six,
       {"web"},
       {},
       2,
       "The list is partial: prod refused pods in 5 namespaces: batch, default, monitoring and 2 "
       "more"},
      {"chosen namespaces, each read on its own",
       six,
       {"web"},
       {"shop", "web", "tools"},
       2,
       "The list is partial: prod refused pods in 2 namespaces: shop, tools"},
  };
  // An empty choice means all namespaces. With only web readable, five are refused: batch, default
  // and monitoring are named and 5 - 3 = 2 are left as "more". With three chosen, only those
  // count, which leaves shop and tools.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.default_namespaces = c.chosen;
    start(c.namespaces, c.readable);
    ASSERT_TRUE(rows_in(c.rows)) << state->rows.size() << " rows";
    // Refusals must not be filed as read errors. The message calls front() only when the check
    // fails, and then there is an error to show.
    EXPECT_TRUE(state->read_errors.empty()) << state->read_errors.front();
    const std::string text = drawn();
    EXPECT_NE(text.find(c.notice), std::string::npos) << text;
    // One line, not one a namespace, and no count of failed reads beside it.
    EXPECT_EQ(text.find("The list is partial"), text.rfind("The list is partial")) << text;
    EXPECT_EQ(text.find("read failed"), std::string::npos) << text;
  }
}

TEST(RefusedNamespaceLines, TypesRefusedInTheSameNamespacesShareALine) {
  // Types share a line when both the context and the set of namespaces are equal. Pods and
  // services of prod merge; dev differs in context, and secrets in prod also lack web, so both get
  // lines of their own.
  const RefusedNamespaces refused[] = {
      {"prod", "pods", {"shop"}},
      {"prod", "services", {"shop"}},
      {"dev", "pods", {"shop"}},
      {"prod", "secrets", {"shop", "web"}},
  };
  // The lines keep the order in which each group first appears in the input.
  EXPECT_EQ(table_parts::refused_namespace_lines(Language::en, refused),
            (std::vector<std::string>{
                "The list is partial: prod refused pods, services in 1 namespace: shop",
                "The list is partial: dev refused pods in 1 namespace: shop",
                "The list is partial: prod refused secrets in 2 namespaces: shop, web"}));
}

}  // namespace
}  // namespace tarvelin::app
