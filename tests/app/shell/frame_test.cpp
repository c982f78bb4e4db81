// The frame update in real headless ImGui frames: what views and the graph
// map left during a frame is performed in it, toasts get their lifetimes,
// and the shortcuts act.
#include "app/shell/frame.hpp"

#include <gtest/gtest.h>

#include "platform/ui/keys.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

// Runs the application's update inside headless frames. The dock starts with the object list as
// its single tab and no actions are queued, so a further tab or a toast found later was caused by
// the test.
class FrameUpdate : public test::TempHome {
 protected:
  void SetUp() override {
    test::TempHome::SetUp();
    app.settings = core::default_settings();
    app.dock = Dock(std::vector<TabKind>{object_list_tab_kind()});
    app.canvases = {CanvasRecord{}};
    app.capture_off = false;  // no layout files from these frames
  }

  // One whole frame of the application. Tests queue work in the state first, call this, and then
  // read the state back; work that arrives through a channel is taken by the next call.
  void frame() {
    h.frame([&](platform::ui::Frame& f) { update(app, f); });
  }

  // Declared before the application state, so it is constructed first and destroyed last.
  testing::ShellHeadless h{ImVec2(1200, 800)};
  App app;
};

// The object list collects its own messages, and the frame moves them to the application's toasts
// in the same order. The lifetime follows from the kind: the information toast gets the ordinary
// one, the error its own.
TEST_F(FrameUpdate, OutcomeToastsKeepTheirKindAndErrorsStayTwelveSeconds) {
  app.objects.toasts = {{"Deployment \"web\" scaled to 2 replicas", ToastKind::Info},
                        {"Failed to delete Pod \"x\": forbidden", ToastKind::Error}};
  frame();
  ASSERT_EQ(app.toasts.size(), 2u);
  // The queue has to end up empty, or the next frame would show the same two messages again.
  EXPECT_TRUE(app.objects.toasts.empty());
  EXPECT_EQ(app.toasts[0].kind, ToastKind::Info);
  EXPECT_EQ(app.toasts[0].lifetime, toast_lifetime);
  EXPECT_EQ(app.toasts[1].kind, ToastKind::Error);
  EXPECT_EQ(app.toasts[1].lifetime, error_toast_lifetime);
}

// Actions wait in two places: the map's in the frame memory under a shared id, the diagnosis rows'
// in a list of the application state. One frame has to perform the entries of both and clear both.
TEST_F(FrameUpdate, GraphMapActionsAndDiagnosisRowsArePerformedOnceInTheirFrame) {
  using Code = GraphMapAction::Code;
  // The order here is context, kind, name, namespace, while the row action below puts the
  // namespace before kind and name. A mix-up would show only in the targets checked at the end.
  h.memory.insert(graph_map_actions_id,
                  std::vector<GraphMapAction>{{Code::Events, "dev", "Service", "web", "shop"},
                                              {Code::Logs, "dev", "Pod", "web-1", "shop"}});
  app.diag.row_actions = {{DiagRowAction::Kind::ViewYaml, "dev", "shop", "ConfigMap", "conf"}};
  frame();
  // Performing the actions also removes the entry. If it stayed, the three tabs would be opened
  // again on every frame.
  EXPECT_FALSE(h.memory.contains(graph_map_actions_id));
  EXPECT_TRUE(app.diag.row_actions.empty());
  EXPECT_TRUE(app.dock.find_tab(simple_tab(TabCode::Events)));
  EXPECT_TRUE(app.dock.find_tab(simple_tab(TabCode::Logs)));
  EXPECT_TRUE(app.dock.find_tab(simple_tab(TabCode::Yaml)));
  EXPECT_EQ(app.objects.events_target->name, "web");
  EXPECT_EQ(app.logs.target, (LogTarget{"dev", "shop", "web-1"}));

  // An entry of another type under the id is dropped, not misread.
  h.memory.insert<int>(graph_map_actions_id, 7);
  frame();
  EXPECT_FALSE(h.memory.contains(graph_map_actions_id));
}

// The object list holds no Deployment here, so the current count is unknown and has to be
// requested. The test keeps the far ends of both channels and plays the worker that answers.
TEST_F(FrameUpdate, ScaleOnTheMapOfADeploymentTheListLacksReadsItsCountFirst) {
  auto requests = platform::async::make_channel<FetchRequest>();
  auto results = platform::async::make_channel<FetchResult>();
  app.objects.link.requests = std::move(requests.sender);
  app.objects.link.results = std::move(results.receiver);
  // Empties the request channel and keeps the targets of the scale reads. Other kinds of request
  // are dropped, so they do not disturb the count of one expected below.
  const auto scale_reads = [&] {
    std::vector<core::ObjectRef> out;
    for (auto r = requests.receiver.try_recv(); r; r = requests.receiver.try_recv()) {
      if (auto* read = std::get_if<FetchRequest::ScaleRead>(&r->value)) out.push_back(read->target);
    }
    return out;
  };
  // Leaves one scale action as the map would, runs the frame and returns the target of the read it
  // caused.
  const auto scale = [&] {
    h.memory.insert(graph_map_actions_id,
                    std::vector<GraphMapAction>{
                        {GraphMapAction::Code::Scale, "dev", "Deployment", "web", "shop"}});
    frame();
    const auto sent = scale_reads();
    EXPECT_EQ(sent.size(), 1u);
    // EXPECT does not stop the lambda, and front() on an empty vector is undefined, so a missing
    // request gives an empty reference instead.
    return sent.empty() ? core::ObjectRef{} : sent.front();
  };

  const core::ObjectRef target = scale();
  EXPECT_EQ(target.kind, "Deployment");
  EXPECT_EQ(target.name, "web");
  EXPECT_EQ(target.namespace_name, "shop");
  EXPECT_FALSE(app.objects.scale_target);  // not before the count is known
  // The answer carries the requested target back with a count of 4. The next frame takes it and
  // opens the dialog, with the current and the wanted count both starting at 4.
  ASSERT_TRUE(results.sender.send(FetchResult{FetchResult::ScaleRead{target, 4}}));
  frame();
  ASSERT_TRUE(app.objects.scale_target);
  EXPECT_EQ(*app.objects.scale_target, target);
  EXPECT_EQ(app.objects.scale_current, 4);
  EXPECT_EQ(app.objects.scale_replicas, 4);

  // Closes the dialog, so that the check after the failed read shows that it was not opened again.
  app.objects.scale_target.reset();
  const core::ObjectRef again = scale();
  // The same answer type with an error in place of the count: no dialog opens, and the reason
  // becomes an error toast that names the object.
  ASSERT_TRUE(results.sender.send(FetchResult{
      FetchResult::ScaleRead{again, fail(std::string("deployments.apps \"web\" is forbidden"))}}));
  frame();
  EXPECT_FALSE(app.objects.scale_target);
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().message, "Cannot scale web: deployments.apps \"web\" is forbidden");
  EXPECT_EQ(app.toasts.back().kind, ToastKind::Error);
}

// Ctrl is set by hand and stays down over all three key presses; it is released before the last
// plain frame.
TEST_F(FrameUpdate, ShortcutsToggleThePaletteAndOpenTheSettingsTab) {
  ImGuiIO& io = ImGui::GetIO();
  const auto draw = [&](platform::ui::Frame& f) { update(app, f); };
  io.KeyCtrl = true;
  h.press_key(draw, static_cast<int>(platform::ui::Key::K));
  EXPECT_TRUE(app.palette.open);
  h.press_key(draw, static_cast<int>(platform::ui::Key::K));
  EXPECT_FALSE(app.palette.open);
  h.press_key(draw, static_cast<int>(platform::ui::Key::Comma));
  io.KeyCtrl = false;
  frame();
  EXPECT_TRUE(app.dock.find_tab(simple_tab(TabCode::Settings)));
  // The object list from the set-up plus the settings tab.
  EXPECT_EQ(app.dock.tab_count(), 2u);
}

// Calls the opening function directly, without a frame. The first four calls fill the slots; the
// fifth finds none free and leaves the one toast.
TEST_F(FrameUpdate, AllFourMapsOpenGiveANoticeInsteadOfAFifth) {
  for (int i = 0; i < 5; ++i) open_new_graph_map(app, h.now);
  for (std::uint8_t slot = 0; slot < graph_map_slots; ++slot) {
    EXPECT_TRUE(app.dock.find_tab(graph_map_tab(slot)));
  }
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].message, "4 Graph Maps are already open: close one to open another.");
  EXPECT_EQ(app.toasts[0].kind, ToastKind::Info);  // a notice, not a fault
  EXPECT_EQ(app.toasts[0].lifetime, std::chrono::seconds(5));
}

// The kubeconfig's current context is "near"; the scope bar chose "far",
// whose objects the shell's answer holds.
DataSnapshot answer_for_far() {
  // The object part is an error because only the contexts matter here. A tool that followed the
  // kubeconfig would pick "near", so the two names tell the choices apart.
  DataSnapshot answer{fail("not read in this test"), std::vector<core::ContextInfo>(2), "far"};
  answer.contexts[0].name = "near";
  answer.contexts[0].is_current = true;
  answer.contexts[1].name = "far";
  return answer;
}

// The three pending requests name a namespace and a pod but no context. The frame has to add it
// while turning each request into a target.
TEST_F(FrameUpdate, PodToolsActInTheContextChosenInTheScopeBar) {
  app.data.latest = answer_for_far();
  app.terminal.pending_pod = PodRef{"shop", "web-1", std::nullopt};
  app.pod_metrics.preset = std::pair{std::string("shop"), std::string("web-1")};
  app.startup.pending = PodStartupState::Request{"shop", "web-1"};
  frame();
  EXPECT_EQ(pod_tools_default_context(app), "far");
  ASSERT_TRUE(app.terminal.target);
  EXPECT_EQ(app.terminal.target->context, "far");
  ASSERT_TRUE(app.pod_metrics.target);
  EXPECT_EQ(app.pod_metrics.target->context, "far");
  ASSERT_TRUE(app.startup.target);
  EXPECT_EQ(*app.startup.target, (PodStartupTarget{"far", "shop", "web-1"}));
}

// Covers both ends of a running read: a value arrives, or the sender goes away without one.
TEST_F(FrameUpdate, TheStartupAnswerIsTakenWhileItsTabIsNotShown) {
  // With no startup tab in the dock, the answer can only be taken by the update itself, not by the
  // drawing of that tab.
  ASSERT_FALSE(app.dock.find_tab(pod_tool_tab(2)));
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answer" : "read ended without one");
    auto channel = platform::async::make_channel<Result<PodStartupData>>();
    app.startup.target = PodStartupTarget{"far", "shop", "web-1"};
    app.startup.result = PodStartupState::Loading{std::move(channel.receiver)};
    frame();
    // An open channel with nothing in it is not an end: the state has to stay at loading.
    ASSERT_TRUE(std::holds_alternative<PodStartupState::Loading>(app.startup.result));
    if (answers) {
      ASSERT_TRUE(channel.sender.send(fail("pods \"web-1\" not found")));
    } else {
      // The sender moves into a local that dies at the end of this block, which closes the channel
      // without a value.
      auto dropped = std::move(channel.sender);
    }
    frame();
    if (answers) {
      // A failed read is still an answer: it is stored as a result with its error text, unlike the
      // closed state of the other run.
      const auto* got = std::get_if<Result<PodStartupData>>(&app.startup.result);
      ASSERT_TRUE(got && !got->has_value());
      EXPECT_EQ(got->error(), "pods \"web-1\" not found");
    } else {
      EXPECT_TRUE(std::holds_alternative<PodStartupState::Closed>(app.startup.result));
    }
  }
}

// Every tab's content keeps off the window's right edge by the margin it has
// on the left, in narrow windows: the diagnosis strip with its Refresh
// button, the events tab's counter, the settings' paragraphs and the logs
// toolbar wrap or move left instead of running under the edge.
class NarrowWindow : public test::TempHome {
 protected:
  testing::ShellHeadless h;
};

TEST_F(NarrowWindow, TabBodiesKeepTheirItemsInsideTheRightMargin) {
  const struct {
    const char* name;
    float width;
    TabKind tab;
    std::function<void(App&)> prepare;
  } cases[] = {
      {"diagnostics", 480, simple_tab(TabCode::Diagnostics), [](App&) {}},
      {"events", 480, simple_tab(TabCode::Events),
       [](App& app) {
         point_events_panel(app.objects, object_ref_from_parts("dev", "Pod", std::string("shop"),
                                                               "checkout-7d9c6b5f4-x2x9q"));
       }},
      {"logs", 480, simple_tab(TabCode::Logs),
       [](App& app) { open_pod_logs(app.logs, "dev", "shop", "web-1", std::nullopt); }},
      {"settings collector", 720, simple_tab(TabCode::Settings),
       [](App& app) { app.settings_window.section = SettingsSection::Collector; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ImGui reads the display size when a frame begins, so it is set before the first frame of
    // each case.
    ImGui::GetIO().DisplaySize = ImVec2(c.width, 800);
    App app;
    app.settings = core::default_settings();
    app.settings_window = new_settings_window(app.settings, {});
    app.dock = Dock(std::vector<TabKind>{c.tab});
    app.canvases = {CanvasRecord{}};
    app.capture_off = false;
    c.prepare(app);
    // Sizes settle over a few frames: scroll bars and last frame's widths.
    for (int i = 0; i < 4; ++i) h.frame([&](platform::ui::Frame& f) { update(app, f); });
    const auto overruns = testing::right_overruns("##body", 10);
    EXPECT_TRUE(overruns.empty()) << testing::describe(overruns);
  }
}

}  // namespace
}  // namespace tarvelin::app
