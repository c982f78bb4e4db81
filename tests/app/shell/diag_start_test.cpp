// The diagnosis started before the window: the waker that reaches the window
// once it exists, and the first load of a diagnosis in front, which answers
// with no window at all.
#include "app/shell/diag_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/shell/app.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/store/store.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
using platform::async::CountingWaker;

TEST(LateWaker, RepaintsBeforeTheTargetArePassedOnOnceThenEachGoesStraightThrough) {
  struct Case {
    int immediate_before;
    int delayed_before;
    std::size_t passed_at_attach;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{3, 2, 1}}) {
    LateWaker late;
    for (int i = 0; i < c.immediate_before; ++i) late.request_repaint("diagnosis");
    for (int i = 0; i < c.delayed_before; ++i) late.request_repaint_after(20s, "diagnosis");
    auto target = std::make_shared<CountingWaker>();
    late.attach(target);
    // Whatever was asked, the window draws at once: the first frame is due anyway.
    EXPECT_EQ(target->immediate_count(), c.passed_at_attach);
    EXPECT_EQ(target->delayed_count(), 0u);
    late.request_repaint("diagnosis");
    late.request_repaint_after(5s, "diagnosis");
    EXPECT_EQ(target->immediate_count(), c.passed_at_attach + 1);
    ASSERT_EQ(target->delayed_count(), 1u);
    EXPECT_EQ(target->requests().back().after, std::chrono::milliseconds(5s));
  }
}

const std::string bad_morning =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

class EarlyStart : public test::AccessTest {
 protected:
  test::ScopedEnv capture{"TARVELIN_CAPTURE", std::nullopt};
  test::ScopedEnv contexts{"TARVELIN_DIAG_CONTEXTS", std::nullopt};
  test::ScopedEnv db{"TARVELIN_HISTORY_DB", (root() / "history.sqlite").string()};
};

TEST_F(EarlyStart, ADiagnosisInFrontLoadsItsContextBeforeAnyWindow) {
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("morning", fake)}, "morning");

  {
    // The object list in front: nothing is read until a diagnosis shows.
    test::ScopedEnv tab("TARVELIN_START_TAB", std::nullopt);
    EarlyDiagnosis early = start_diagnosis_before_window(core::default_settings());
    ASSERT_TRUE(early.state.loader);
    EXPECT_EQ(early.state.loader->generation(), 0u);
    EXPECT_FALSE(early.state.loader->loading());
  }

  test::ScopedEnv tab("TARVELIN_START_TAB", "tab-diagnostics");
  EarlyDiagnosis early = start_diagnosis_before_window(core::default_settings());
  ASSERT_TRUE(early.state.loader);
  core::DiagLoader& loader = *early.state.loader;
  EXPECT_EQ(loader.generation(), 1u);
  EXPECT_TRUE(loader.loading());
  // The window's handle arrives later; the report's repaint reaches it
  // whether it was asked for before or after.
  auto window = std::make_shared<CountingWaker>();
  early.waker->attach(window);
  ASSERT_TRUE(window->wait_for(1, 60s));
  loader.apply_results();
  ASSERT_TRUE(loader.diagnosis());
  const core::DiagAnswer& answer = *loader.diagnosis();
  EXPECT_EQ(answer.request.contexts, std::vector<std::string>{"morning"});
  EXPECT_EQ(answer.report.errors, std::vector<std::string>{});
  const auto rows =
      core::workload_causes(core::Language::en, core::cause_inputs(answer.report, {}, 0));
  EXPECT_EQ(rows.size(), 9u);  // the bad morning's nine problems
}

}  // namespace
}  // namespace tarvelin::app
