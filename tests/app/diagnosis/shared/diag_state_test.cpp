// The diagnosis state: the presets read at start, the scope a load is made
// for, the object keys of the row actions, and the per-frame refresh with
// its collector-install question.

#include <gtest/gtest.h>

#include <map>

#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/store/store.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/app/start_presets_of.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

// The key slots the shell's key map gives Enter, Escape and Tab.
constexpr int enter_slot = 40;
constexpr int escape_slot = 41;
constexpr int tab_slot = 43;

// Takes the variables as a map, so a case names just the ones it sets, and hands on the diagnosis
// part of the presets.
DiagStartPresets env_of(const std::map<std::string, std::string>& vars) {
  return testing::start_presets_of(vars).diagnosis;
}

TEST(DiagPresets, WindowsModesAndListsFallBackSilently) {
  struct Case {
    const char* variable;
    const char* value;
    // A pointer to member lets one loop check three different fields. In state.*c.field below,
    // c.field is read first and then applied to state.
    std::int64_t DiagState::*field;
    std::int64_t expected;
  };
  // Each window has its own accepted values and its own default: 86400 is good for the diagnosis
  // window, but the sizing window falls back to 30 days. A leading plus is accepted and a leading
  // blank is not.
  const Case cases[] = {
      {"TARVELIN_DIAG_WINDOW", "86400", &DiagState::window, 86'400},
      {"TARVELIN_DIAG_WINDOW", "+86400", &DiagState::window, 86'400},
      {"TARVELIN_DIAG_WINDOW", " 86400", &DiagState::window, 3600},
      {"TARVELIN_DIAG_WINDOW", "7200", &DiagState::window, 3600},
      {"TARVELIN_SIZING_WINDOW", "86400", &DiagState::sizing_window, 2'592'000},
      {"TARVELIN_SIZING_WINDOW", "604800", &DiagState::sizing_window, 604'800},
      {"TARVELIN_CHECKS_WINDOW", "7776000", &DiagState::checks_window, 86'400},
      {"TARVELIN_CHECKS_WINDOW", "2592000", &DiagState::checks_window, 2'592'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const DiagState state = new_diagnosis_state(nullptr, env_of({{c.variable, c.value}}));
    EXPECT_EQ(state.*c.field, c.expected);
  }
  const DiagState unset = new_diagnosis_state(nullptr, env_of({}));
  EXPECT_EQ(unset.window, 3600);
  EXPECT_EQ(unset.sizing_mode, SizingMode::Auto);
  // The preset is optional: unset means that the current context is used, which is not the same as
  // a list of contexts.
  EXPECT_FALSE(unset.contexts_preset);
  EXPECT_EQ(new_diagnosis_state(nullptr, env_of({{"TARVELIN_SIZING_MODE", "Now"}})).sizing_mode,
            SizingMode::Auto);
  EXPECT_EQ(new_diagnosis_state(nullptr, env_of({{"TARVELIN_SIZING_MODE", "history"}})).sizing_mode,
            SizingMode::History);
  const DiagState listed = new_diagnosis_state(
      nullptr,
      env_of({{"TARVELIN_DIAG_CONTEXTS", " prod , ,stage,"}, {"TARVELIN_DIAG_NAMESPACES", ","}}));
  // Names are trimmed and blank entries dropped, so stray commas do no harm and a lone comma gives
  // an empty list.
  EXPECT_EQ(listed.contexts_preset, (std::vector<std::string>{"prod", "stage"}));
  EXPECT_TRUE(listed.namespaces_preset.empty());
}

TEST(DiagScopeOf, PresetContextsElseTheCurrentOneNeverTheScopeBarNamespaces) {
  DiagState state;
  DiagSelection selection;
  // Stays set for the whole test, so any use of the scope bar's namespaces would show up in the
  // scopes compared below.
  selection.namespaces = {"shop"};
  EXPECT_FALSE(diagnosis_scope(state, selection));
  selection.current_context = "prod";
  auto scope = diagnosis_scope(state, selection);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->contexts, std::vector<std::string>{"prod"});
  EXPECT_TRUE(scope->namespaces.empty());
  EXPECT_EQ(scope->window_seconds, 3600u);
  // The current context is still "prod" here; the preset replaces it and is not added to it.
  state.contexts_preset = std::vector<std::string>{"a", "b"};
  state.namespaces_preset = {"batch"};
  state.window = 86'400;
  scope = diagnosis_scope(state, selection);
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, (core::DiagRequest{{"a", "b"}, {"batch"}, 86'400}));
}

TEST(DiagObjectRefs, LabelsAndCauseTargets) {
  using R = std::optional<DiagObjectRef>;
  // The label is split at the first slash, so "a/b/c" is the kind a with the name b/c. An empty
  // kind means Pod. A Node drops the namespace it was given, and an empty namespace becomes none.
  // Without a slash or a name there is no reference.
  EXPECT_EQ(parse_object_ref("c", "ns", "Deployment/web"),
            (R(DiagObjectRef{"c", "Deployment", "web", "ns"})));
  EXPECT_EQ(parse_object_ref("c", "ns", "/web"), (R(DiagObjectRef{"c", "Pod", "web", "ns"})));
  EXPECT_EQ(parse_object_ref("c", "ns", "Node/worker"),
            (R(DiagObjectRef{"c", "Node", "worker", std::nullopt})));
  EXPECT_EQ(parse_object_ref("c", "ns", "a/b/c"), (R(DiagObjectRef{"c", "a", "b/c", "ns"})));
  EXPECT_EQ(parse_object_ref("c", "", "Pod/web"),
            (R(DiagObjectRef{"c", "Pod", "web", std::nullopt})));
  EXPECT_EQ(parse_object_ref("c", "ns", "Deployment/"), R());
  EXPECT_EQ(parse_object_ref("c", "ns", "web"), R());
  // A cause that links to an object without naming its kind is taken as a Pod, in line with the
  // label "/web" above.
  EXPECT_EQ(cause_target_ref(core::object_link("c", "ns", "web-1")),
            (DiagObjectRef{"c", "Pod", "web-1", "ns"}));
  EXPECT_EQ(cause_target_ref(core::NodeLink{"c", "n1"}),
            (DiagObjectRef{"c", "Node", "n1", std::nullopt}));
  EXPECT_EQ(cause_target_ref(core::problem_object("c", "ns", "Service", "checkout")),
            (DiagObjectRef{"c", "Service", "checkout", "ns"}));
}

// The install asks first, as a change to the cluster that says what it writes.
TEST(CollectorInstall, TheQuestionSaysWhatTheInstallWritesAndIsMarkedAsAChange) {
  const ConfirmRequest request = collector_install_request(Language::en, "prod");
  EXPECT_TRUE(request.danger);
  EXPECT_EQ(request.title, "Install the history collector in prod?");
  EXPECT_EQ(request.body.find("writes nothing"), std::string::npos);
  // Searched piece by piece, so the sentence may be reworded as long as everything the install
  // writes or replaces is still named.
  for (const char* written : {"prod", "namespace tarvelin", "Secrets", "cluster-wide read role",
                              "StatefulSet", "Deployments", "replaced"}) {
    EXPECT_NE(request.body.find(written), std::string::npos) << written;
  }
  EXPECT_EQ(request.confirm_label, "Install in the cluster");
}

// Holds one loader that the state shares, so the tests can read from the loader what the frames
// have started through the state.
class RefreshFrames : public test::AccessTest {
 protected:
  // The kubeconfig and the history path are set before the loader is made, so that no load can
  // start with other ones.
  void SetUp() override {
    // Nothing answers for "ctx": loads and installs report their failure later.
    write_kubeconfig({test::unreachable_context("ctx")}, "ctx");
    core::set_history_db_path(root() / "history.sqlite");
    loader = std::make_shared<core::DiagLoader>(nullptr, core::no_history_bridge(), nullptr);
    state = new_diagnosis_state(loader, env_of({}));
  }
  // Waits for loads and installs that still run in the background, so none of them works on while
  // the fixture is taken down.
  void TearDown() override { loader->wait_until_idle(); }

  std::shared_ptr<core::DiagLoader> loader;
  DiagState state;
  DiagSelection selection;
  testing::ShellHeadless ui;

  void draw(platform::ui::Frame& frame) { refresh_diagnosis_view(state, frame, selection); }
};

// The generation goes up by one for each load started, which makes it the measure for too many or
// too few loads here.
TEST_F(RefreshFrames, RunsOncePerFrameAndStartsOneLoadForANewScope) {
  ui.frame([&](platform::ui::Frame& f) {
    draw(f);
    draw(f);  // a second diagnosis tab in the same frame
  });
  EXPECT_EQ(loader->generation(), 0u);  // no context: no load
  selection.current_context = "ctx";
  ui.frame([&](platform::ui::Frame& f) {
    draw(f);
    draw(f);
  });
  EXPECT_EQ(loader->generation(), 1u);
  EXPECT_TRUE(loader->scope_changed());
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  EXPECT_EQ(loader->generation(), 1u);  // same scope, auto refresh off
  // The window is part of the scope, so changing it starts a load in the next frame even with auto
  // refresh off.
  state.window = 86'400;
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  EXPECT_EQ(loader->generation(), 2u);
}

TEST_F(RefreshFrames, AStartLoadBeforeTheFirstFrameIsNotStartedAgain) {
  start_first_diagnosis(state, std::nullopt);
  EXPECT_EQ(loader->generation(), 0u);  // no context known yet: the frames start it
  start_first_diagnosis(state, "ctx");
  EXPECT_EQ(loader->generation(), 1u);
  EXPECT_TRUE(loader->loading());
  EXPECT_TRUE(loader->scope_changed());
  ui.frame([&](platform::ui::Frame& f) { draw(f); });  // the list has not named it yet
  // The list now names the context the early load was made for. The scope is the same, so the
  // frame takes over that load instead of starting a second one.
  selection.current_context = "ctx";
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  EXPECT_EQ(loader->generation(), 1u);
  selection.current_context = "other";
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  EXPECT_EQ(loader->generation(), 2u);  // a context chosen otherwise is loaded at once

  // A contexts preset needs no current context.
  auto preset = std::make_shared<core::DiagLoader>(nullptr, core::no_history_bridge(), nullptr);
  DiagState preset_state = new_diagnosis_state(preset, env_of({{"TARVELIN_DIAG_CONTEXTS", "ctx"}}));
  start_first_diagnosis(preset_state, std::nullopt);
  EXPECT_EQ(preset->generation(), 1u);
  // This loader is local to the test and TearDown does not know it, so its load is awaited here.
  preset->wait_until_idle();
}

TEST_F(RefreshFrames, TheInstallStartsOnlyOnceConfirmed) {
  request_collector_install(state, Language::en, "other");
  request_collector_install(state, Language::en, "ctx");  // the later ask replaces the earlier
  // The request is only noted at first; the question opens when the next frame is drawn.
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  ASSERT_TRUE(state.install_confirm);
  ui.press_key([&](platform::ui::Frame& f) { draw(f); }, escape_slot);
  EXPECT_FALSE(state.install_confirm);
  // The context must go together with the question, or a cancelled install would still have a
  // target. The missing status below shows that nothing was started.
  EXPECT_FALSE(state.install_context);
  EXPECT_EQ(loader->collector("ctx"), nullptr);

  request_collector_install(state, Language::en, "ctx");
  ui.frame([&](platform::ui::Frame& f) { draw(f); });
  // The dangerous question confirms only from its focused button.
  ui.press_key([&](platform::ui::Frame& f) { draw(f); }, tab_slot);
  ui.press_key([&](platform::ui::Frame& f) { draw(f); }, enter_slot);
  // Closing may take a few frames after the key. The bound of four keeps the test from hanging if
  // the question stays open, and the next check then reports it.
  for (int i = 0; i < 4 && state.install_confirm; ++i)
    ui.frame([&](platform::ui::Frame& f) { draw(f); });
  ASSERT_FALSE(state.install_confirm);
  const core::CollectorStatus* status = loader->collector("ctx");
  ASSERT_NE(status, nullptr);
  // Both states are right: the install runs in the background against a cluster that does not
  // answer, so it may already have failed by now.
  EXPECT_TRUE(std::holds_alternative<core::CollectorInstalling>(*status) ||
              std::holds_alternative<core::CollectorFailed>(*status));
  // The request for "other" was replaced before any frame drew it, so confirming must not start it
  // as well.
  EXPECT_EQ(loader->collector("other"), nullptr);
}

}  // namespace
}  // namespace tarvelin::app
