// The object list's scale dialog and action confirmation driven through real
// ImGui frames, and what reaches the object fetch thread: through a real
// request channel, and once end to end against the fake API server.
#include "app/shell/object_dialogs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/objects/list/results.hpp"
#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;

// Drives the scale dialog and the action confirmation with simulated pointer and key input, then
// checks the state fields, the requests queued for the fetch thread and the toasts. Widget
// positions are not hard-coded: a probing pass sweeps the pointer over the open modal, and later
// clicks reuse the points it found. The main fixture holds the receiving end of the channel
// itself, so nothing answers an action and its key stays pending until a test clears it. The last
// test uses a state wired to a fake server instead, and polls until the outcome comes back.
constexpr int escape_slot = 41;

// Fits Pod and Deployment rows: any other kind would get the plural "deployments" and no API
// group.
core::ObjectSummary row(std::string context, std::string kind, std::optional<std::string> ns,
                        std::string name) {
  core::ObjectSummary r;
  r.context = std::move(context);
  r.kind = std::move(kind);
  r.namespace_name = std::move(ns);
  r.name = std::move(name);
  r.status = "Running";
  r.api_version = "v1";
  r.resource_plural = r.kind == "Pod" ? "pods" : "deployments";
  if (r.kind == "Deployment") r.api_group = "apps";
  return r;
}

// Points inside the widgets of a modal that the pointer can reach, row by
// row: a column scan down the left edge, then a scan along each row found.
std::vector<std::vector<ImVec2>> modal_widgets(
    testing::ShellHeadless& h, const std::function<void(platform::ui::Frame&)>& draw,
    const char* id) {
  // ImGui hit-tests the pointer against windows submitted in earlier frames, so the modal has to
  // be drawn before a scan can hover anything in it.
  h.frame(draw);
  h.frame(draw);
  ImGuiWindow* panel = ImGui::FindWindowByName((std::string("##modal-panel/") + id).c_str());
  // A modal that did not open gives an empty result, which the callers' size assertions turn into
  // a test failure instead of a null access.
  if (!panel) return {};
  std::vector<std::vector<ImVec2>> rows;
  for (const auto& hit :
       h.scan_column(draw, panel->Pos.x + 30, panel->Pos.y, panel->Pos.y + panel->Size.y)) {
    const float y = hit.at.y + 2;
    std::vector<ImVec2> found;
    ImGuiID last = 0;
    for (float x = panel->Pos.x; x < panel->Pos.x + panel->Size.x; x += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      h.frame(draw);
      // Read after the frame has run: ImGui clears the hovered id when a frame starts and the
      // widgets set it while they are drawn.
      const ImGuiID id_here = GImGui->HoveredId;
      // A widget is recorded where the hovered id changes, so a wide button counts once. With
      // steps of 2 pixels the first sample lies just inside the left edge, and 3 more move the
      // click clear of it: a widget first hovered at x 40 is clicked at 43.
      if (id_here != 0 && id_here != last) found.push_back(ImVec2(x + 3, y));
      last = id_here;
    }
    rows.push_back(std::move(found));
  }
  // Park the pointer off the screen, so that no widget is hovered in the frames the caller draws
  // next.
  testing::ShellHeadless::set_mouse(ImVec2(-100, -100), false);
  return rows;
}

class ObjectDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_theme(Theme::Dark);
    auto channel = async::make_channel<FetchRequest>();
    state_.link.requests = std::move(channel.sender);
    requests_ = std::move(channel.receiver);
  }

  // Toasts are appended from each frame drawn, the probing ones included, so one raised twice or
  // too early shows in the count. The closure holds this fixture by pointer and must not outlive
  // it.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      for (auto& t : object_list_dialogs(state_, f, Language::en).toasts) toasts_.push_back(t);
    };
  }

  // Empties the queue, so a second call returns just what was queued since the first. Requests
  // that are not actions are dropped without notice.
  std::vector<core::ObjectAction> sent() {
    std::vector<core::ObjectAction> out;
    while (auto r = requests_.try_recv()) {
      if (auto* a = std::get_if<FetchRequest::Action>(&r->value)) out.push_back(a->action);
    }
    return out;
  }

  // The dialog opens through these fields alone. The count starts equal to the current one, which
  // leaves Scale disabled until a test changes it.
  void open_scale(std::int32_t current) {
    state_.scale_target = object_ref_from_parts("prod", "Deployment", "shop", "web");
    state_.scale_current = current;
    state_.scale_replicas = current;
  }

  // [0] minus, [1] count, [2] plus, [3] cancel, [4] scale; found while
  // Scale is enabled, then the count is put back.
  std::vector<ImVec2> scale_widgets() {
    const std::int32_t kept = state_.scale_replicas;
    // After open_scale alone the shifted count differs from the current one: 3 is scanned as 2.
    // Zero goes up to 1, since one below it would be out of range.
    state_.scale_replicas = kept == 0 ? 1 : kept - 1;
    const auto rows = modal_widgets(h_, draw(), "scale-dialog");
    state_.scale_replicas = kept;
    std::vector<ImVec2> out;
    // Rows run top to bottom and points left to right, which gives the fixed indices. A single
    // missing widget would shift those after it, so callers check for five points before using
    // any.
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
  }

  testing::ShellHeadless h_;
  ObjectListState state_;
  // Stands in for the fetch thread's end of the channel. Replacing it with an empty receiver plays
  // a thread that has ended.
  async::Receiver<FetchRequest> requests_;
  std::vector<Toast> toasts_;
};

TEST_F(ObjectDialogs, ScaleIsOfferedOnlyForAChangedCountAndSendsItOnce) {
  open_scale(3);
  const auto at = scale_widgets();
  ASSERT_EQ(at.size(), 5u);
  h_.click(draw(), at[4]);  // disabled: the count is unchanged
  EXPECT_TRUE(state_.scale_target);
  EXPECT_TRUE(sent().empty());

  // Each step starts from the count the one before left: 3, 4, 3, 4, 5. The points found at the
  // start serve for all of them, so the layout must not move as the count changes.
  const struct {
    const char* name;
    std::size_t widget;
    std::int32_t expected;
  } steps[] = {{"plus", 2, 4}, {"minus", 0, 3}, {"plus", 2, 4}, {"plus", 2, 5}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    h_.click(draw(), at[s.widget]);
    EXPECT_EQ(state_.scale_replicas, s.expected);
  }
  h_.click(draw(), at[4]);
  EXPECT_FALSE(state_.scale_target);
  const auto actions = sent();
  ASSERT_EQ(actions.size(), 1u);
  const auto* scale = std::get_if<core::ScaleAction>(&actions[0]);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->replicas, 5);
  EXPECT_EQ(scale->target, object_ref_from_parts("prod", "Deployment", "shop", "web"));
  // The key joins context, kind, namespace and name. It is still there because no answer has come
  // back to release it.
  EXPECT_EQ(state_.pending_actions_view,
            (std::unordered_set<std::string>{"prod/Deployment/shop/web"}));
  EXPECT_TRUE(toasts_.empty());
}

TEST_F(ObjectDialogs, TheCountStaysWithinItsBounds) {
  // The upper bound is the larger of 1000 and the current count. With a current count of 3, plus
  // at 1000 would give 1001 and is held at 1000; with 1500, plus would give 1501 and is held at
  // 1500.
  const struct {
    const char* name;
    std::int32_t current;
    std::int32_t start;
    std::size_t widget;
    std::int32_t expected;
  } cases[] = {
      {"minus at 0 stays at 0", 2, 0, 0, 0},
      {"plus at 1000 stays at 1000", 3, 1000, 2, 1000},
      {"above 1000 the current count is the bound", 1500, 1500, 2, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_scale(c.current);
    // Has to follow open_scale, which sets the count to the current one.
    state_.scale_replicas = c.start;
    const auto at = scale_widgets();
    ASSERT_EQ(at.size(), 5u);
    h_.click(draw(), at[c.widget]);
    EXPECT_EQ(state_.scale_replicas, c.expected);
  }
}

TEST_F(ObjectDialogs, ATypedCountIsBroughtIntoRange) {
  open_scale(3);
  const auto at = scale_widgets();
  ASSERT_EQ(at.size(), 5u);
  const struct {
    const char* name;
    const char* typed;
    std::int32_t expected;
  } cases[] = {{"too many", "5000", 1000}, {"negative", "-7", 0}, {"in range", "12", 12}};
  // The count is not reset between cases, so "-7" is typed over the 1000 left by "5000". The
  // current count stays 3 throughout, which keeps the upper bound at 1000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImGui::GetIO().KeyCtrl = true;  // Ctrl+click turns the drag field into a text field
    h_.click(draw(), at[1]);
    ImGui::GetIO().KeyCtrl = false;
    ImGui::GetIO().KeysDown[4] = true;  // Ctrl+A then typing replaces the text
    ImGui::GetIO().KeyCtrl = true;
    h_.frame(draw());
    // Ctrl must be up again before the characters arrive, because ImGui's text field ignores typed
    // characters while Ctrl is held.
    ImGui::GetIO().KeysDown[4] = false;
    ImGui::GetIO().KeyCtrl = false;
    ImGui::GetIO().AddInputCharactersUTF8(c.typed);
    h_.frame(draw());
    h_.press_key(draw(), 40);  // Enter
    EXPECT_EQ(state_.scale_replicas, c.expected);
  }
}

TEST_F(ObjectDialogs, ScalingToZeroWarnsOnlyWhenPodsWouldStop) {
  const struct {
    const char* name;
    std::int32_t current;
    std::int32_t replicas;
    bool warns;
  } cases[] = {
      {"3 to 0", 3, 0, true},
      {"already at 0", 0, 0, false},
      {"3 to 2", 3, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_scale(c.current);
    state_.scale_replicas = c.replicas;
    h_.frame(draw());
    h_.frame(draw());
    ImGuiWindow* panel = ImGui::FindWindowByName("##modal-panel/scale-dialog");
    ASSERT_NE(panel, nullptr);
    const ImU32 warning = to_u32(current_palette().warning);
    // The warning is plain drawing with no id to look up, so it is recognised by its colour among
    // the panel's vertices. This works as long as nothing else in the dialog uses that colour,
    // which the two cases without a warning confirm.
    const bool warned =
        std::any_of(panel->DrawList->VtxBuffer.begin(), panel->DrawList->VtxBuffer.end(),
                    [&](const ImDrawVert& v) { return v.col == warning; });
    EXPECT_EQ(warned, c.warns);
  }
}

TEST_F(ObjectDialogs, EscapeOrAClickBesideTheScaleDialogSendsNothing) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "escape" : "backdrop");
    open_scale(3);
    // A changed count could be sent, so the empty queue below shows that closing discarded it, not
    // that Scale was disabled.
    state_.scale_replicas = 5;
    h_.frame(draw());
    h_.frame(draw());
    if (escape) {
      h_.press_key(draw(), escape_slot);
    } else {
      h_.click(draw(), ImVec2(4, 4));
    }
    EXPECT_FALSE(state_.scale_target);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(ObjectDialogs, AConfirmedDeleteIsSentOnceAndACancelledOneNever) {
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "confirm" : "cancel");
    delete_confirm_dialog(state_, Language::en, row("prod", "Pod", "shop", "p"));
    const auto rows = modal_widgets(h_, draw(), "confirm-modal");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    // The confirming button comes first in the row and Cancel second.
    h_.click(draw(), rows[0][confirm ? 0 : 1]);
    EXPECT_FALSE(state_.awaiting_confirmation);
    EXPECT_FALSE(state_.confirm_dialog);
    // One more frame after the click, so that a request repeated while the dialog is gone would be
    // counted too.
    h_.frame(draw());
    const auto actions = sent();
    ASSERT_EQ(actions.size(), confirm ? 1u : 0u);
    if (confirm) {
      EXPECT_TRUE(std::holds_alternative<core::DeleteAction>(actions[0]));
      // Without this the key of the confirmed delete would still be pending in the cancel round,
      // and the empty queue there could come from the in-flight refusal instead of from Cancel.
      state_.pending_actions.clear();
    }
  }
}

TEST_F(ObjectDialogs, OneActionInFlightPerObject) {
  const auto ref = [](const char* context, const char* ns, const char* name) {
    return object_ref_from_parts(context, "Deployment", std::string(ns), name);
  };
  // The cases share one state and run in order. The first scale claims prod/Deployment/shop/web,
  // and the next three are refused because the key holds neither the kind of action nor the count.
  // Another namespace or context makes another key.
  const struct {
    const char* name;
    core::ObjectAction action;
    bool sent;
  } cases[] = {
      {"first scale", core::ScaleAction{ref("prod", "shop", "web"), 2}, true},
      {"second scale, other count", core::ScaleAction{ref("prod", "shop", "web"), 7}, false},
      {"restart of the same object", core::RestartAction{ref("prod", "shop", "web")}, false},
      {"delete of the same object", core::DeleteAction{ref("prod", "shop", "web")}, false},
      {"same name, other namespace", core::DeleteAction{ref("prod", "blog", "web")}, true},
      {"same name, other context", core::DeleteAction{ref("dev", "shop", "web")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The return value is empty for an accepted action and for a refused one alike, so the queue
    // is what tells them apart.
    EXPECT_FALSE(submit_object_action(state_, c.action, Language::en, h_.now));
    EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
  }
}

// With the fetch thread gone an action can never be answered: its key must
// not stay behind, or the object refuses every later action for the rest of
// the run, and the user is told.
TEST_F(ObjectDialogs, AnActionTheFetchThreadCannotTakeGivesItsKeyBackAndSaysSo) {
  requests_ = async::Receiver<FetchRequest>();  // the thread has ended
  // The second round is the real check: a key left by the first would make the same delete be
  // refused silently, and the toast count would stay at 1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    delete_confirm_dialog(state_, Language::en, row("prod", "Pod", "shop", "p"));
    const auto rows = modal_widgets(h_, draw(), "confirm-modal");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    h_.click(draw(), rows[0][0]);
    ASSERT_EQ(toasts_.size(), static_cast<std::size_t>(attempt + 1));
    EXPECT_EQ(toasts_.back().message,
              "Failed to delete Pod \"p\": the object list's background worker has stopped, so "
              "the action was not sent");
    EXPECT_EQ(toasts_.back().kind, ToastKind::Error);
    EXPECT_EQ(toasts_.back().lifetime, error_toast_lifetime);
    EXPECT_TRUE(state_.pending_actions.empty());
    EXPECT_TRUE(state_.pending_actions_view.empty());
  }

  open_scale(3);
  state_.scale_replicas = 4;
  const auto at = scale_widgets();
  ASSERT_EQ(at.size(), 5u);
  h_.click(draw(), at[4]);
  // Two from the delete rounds and one from this scale.
  ASSERT_EQ(toasts_.size(), 3u);
  EXPECT_EQ(toasts_.back().message,
            "Failed to scale deployment \"web\": the object list's background worker has "
            "stopped, so the action was not sent");
  EXPECT_TRUE(state_.pending_actions.empty());
}

// The value comes in as 64 bits and must be clamped before it is narrowed: the largest 64-bit
// number cut to 32 bits would be -1 and end up as 0 instead of 1000.
TEST(ScaleReplicas, ClampedToZeroAndTheLimit) {
  const struct {
    const char* name;
    std::int64_t value;
    std::int32_t current;
    std::int32_t expected;
  } cases[] = {
      {"in range", 7, 3, 7},
      {"negative", -1, 3, 0},
      {"past 1000", 1001, 3, 1000},
      {"past a larger current count", 5000, 4000, 4000},
      {"far past 32 bits", std::numeric_limits<std::int64_t>::max(), 3, 1000},
      {"far below", std::numeric_limits<std::int64_t>::min(), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_scale_replicas(c.value, c.current), c.expected);
  }
}

// The whole road once: the dialog's Delete reaches the fake API server and
// its outcome comes back as a toast.
class ObjectDialogsOnACluster : public test::AccessTest {
 protected:
  ObjectDialogsOnACluster() {
    config_home_.emplace("XDG_CONFIG_HOME", (root() / "config").string());
    write_kubeconfig({test::context_on("prod", prod)}, "prod");
    settings.auto_refresh_enabled = false;
  }

  // Fixture members outlive the locals of the test body, so the server is still there while the
  // list state is torn down.
  test::FakeKube prod;
  core::AppSettings settings;
  std::optional<test::ScopedEnv> config_home_;
};

TEST_F(ObjectDialogsOnACluster, AConfirmedDeleteReachesTheServer) {
  prod.add_object({{"apiVersion", "v1"},
                   {"kind", "Pod"},
                   {"metadata", {{"name", "p"}, {"namespace", "shop"}}},
                   {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}},
                   {"status", {{"phase", "Running"}}}});
  auto waker = std::make_shared<async::CountingWaker>();
  ObjectListState state = new_object_list_state({waker}, settings);
  testing::ShellHeadless h;
  apply_theme(Theme::Dark);
  const auto draw = [&](platform::ui::Frame& f) {
    (void)object_list_dialogs(state, f, Language::en);
  };

  delete_confirm_dialog(state, Language::en, row("prod", "Pod", "shop", "p"));
  const auto rows = modal_widgets(h, draw, "confirm-modal");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 2u);
  h.click(draw, rows[0][0]);
  // Checked before the first poll: the key has to be held until the answer is processed, however
  // fast the server is.
  EXPECT_EQ(state.pending_actions_view, (std::unordered_set<std::string>{"prod/Pod/shop/p"}));

  const auto until = std::chrono::steady_clock::now() + 10s;
  // The deadline turns a lost answer into a failed assertion below instead of a hang.
  while (state.toasts.empty() && std::chrono::steady_clock::now() < until) {
    poll_object_results(state, Language::en);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(state.toasts.size(), 1u);
  // This toast is put into the state by polling; those returned by object_list_dialogs are
  // discarded in this test.
  EXPECT_EQ(state.toasts[0].text, "Pod \"p\" deleted successfully");
  EXPECT_TRUE(state.pending_actions.empty());
  std::size_t deletes = 0;
  for (const auto& r : prod.requests()) {
    // Matching the end of the path leaves the API prefix open, and other requests the list makes
    // do not disturb the count.
    if (r.method == "DELETE" && r.path.ends_with("/namespaces/shop/pods/p")) ++deletes;
  }
  EXPECT_EQ(deletes, 1u);
}

}  // namespace
}  // namespace tarvelin::app
