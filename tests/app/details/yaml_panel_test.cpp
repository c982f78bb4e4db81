/*
 * Draws the YAML panel in headless ImGui frames and checks what it loads from a fake cluster that
 * records its requests. A test picks an object with show_object_yaml, then settle() draws frames
 * until the load held in the shared panel state is no longer pending, and only then is the outcome
 * read. Secrets take one more step: a simulated click on the reveal button, followed by a second
 * settle(). Line splitting and number width are checked as plain functions, without a frame.
 */
#include "app/details/yaml_panel.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include <imgui_internal.h>

#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;

// The context is fixed to "dev" because that is the one context the fixture writes to its
// kubeconfig; another name would not lead to the fake server.
core::ObjectRef ref(std::string kind, std::string name, std::optional<std::string> ns) {
  return {"dev", std::move(kind), std::move(name), "", "v1", "", std::move(ns)};
}

class YamlPanel : public tarvelin::test::AccessTest {
 protected:
  YamlPanel() {
    write_kubeconfig({tarvelin::test::context_on("dev", fake)}, "dev");
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "Pod"},
                     {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                     {"spec", {{"containers", {{{"name", "web"}, {"image", "web:1"}}}}}}});
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "Pod"},
                     {"metadata", {{"name", "api"}, {"namespace", "shop"}}},
                     {"spec", {{"containers", {{{"name", "api"}, {"image", "api:2"}}}}}}});
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "Secret"},
                     {"metadata", {{"name", "db"}, {"namespace", "shop"}}},
                     {"data", {{"password", "cDRzcw=="}}}});
  }

  void draw_panel(platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("yaml-test", nullptr, ImGuiWindowFlags_NoDecoration);
    yaml_panel(frame, Language::en, state);
    // GetID hashes with the ID stack of the current window, so this must run between Begin and End
    // of the window that holds the button.
    reveal_id = ImGui::GetID("###yaml-reveal");
    ImGui::End();
  }
  void draw() {
    shell.frame([&](platform::ui::Frame& frame) { draw_panel(frame); });
  }

  // Walks the pointer along the title row and clicks the reveal button.
  bool click_reveal() {
    const auto panel = [&](platform::ui::Frame& frame) { draw_panel(frame); };
    // Moves left in steps of 5 pixels, so a button at least that wide cannot be stepped over. Each
    // position needs its own frame, because HoveredId is worked out while the widgets are drawn.
    for (float x = 995; x > 0; x -= 5) {
      testing::ShellHeadless::set_mouse(ImVec2(x, 18), false);
      shell.frame(panel);
      if (GImGui->HoveredId == reveal_id) {
        shell.click(panel, ImVec2(x, 18));
        return true;
      }
    }
    return false;
  }

  // Frames until the panel holds an answer; the worker answers within the
  // client's own deadline.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Draws before it checks, so at least one frame runs even when nothing is loading; YamlIdle
    // also ends the wait.
    do {
      draw();
      if (!std::holds_alternative<YamlLoading>(state.load)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    // FAIL leaves only this helper. The calling test goes on with the load still pending, so a
    // test must check the variant before it uses a pointer into it.
    FAIL() << "no answer";
  }

  std::size_t gets() const {
    std::size_t n = 0;
    for (const auto& request : fake.requests())
      if (request.method == "GET" && request.path.find("/namespaces/shop/") != std::string::npos)
        ++n;
    return n;
  }

  tarvelin::test::FakeKube fake;
  testing::ShellHeadless shell;
  // Initialised from shell.handle, so shell has to be declared before it.
  YamlPanelState state = new_yaml_panel_state(shell.handle);
  ImGuiID reveal_id = 0;
};

TEST_F(YamlPanel, WithoutATargetNothingIsAskedAndTheSameTargetIsReadOnce) {
  draw();
  EXPECT_EQ(state.request_id, 0u);
  EXPECT_TRUE(std::holds_alternative<YamlIdle>(state.load));

  show_object_yaml(state, ref("Pod", "web", "shop"));
  settle();
  const auto* loaded = std::get_if<YamlLoaded>(&state.load);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->text.find("image: web:1"), std::string::npos);
  EXPECT_FALSE(loaded->secret_values_hidden);
  // The object is already loaded, so this call starts nothing: the request id stays at 1 and the
  // server has seen one GET.
  show_object_yaml(state, ref("Pod", "web", "shop"));
  EXPECT_EQ(state.request_id, 1u);
  EXPECT_EQ(gets(), 1u);
}

TEST_F(YamlPanel, AFailedReadIsReadAgainAndAQuickSecondChoiceWins) {
  show_object_yaml(state, ref("Pod", "ghost", "shop"));
  settle();
  ASSERT_TRUE(std::holds_alternative<YamlFailed>(state.load));
  EXPECT_TRUE(std::get<YamlFailed>(state.load).error.starts_with("ApiError: "));
  // The same object again, but after a failure it counts as a new request, and the id goes from 1
  // to 2.
  show_object_yaml(state, ref("Pod", "ghost", "shop"));
  EXPECT_EQ(state.request_id, 2u);
  settle();

  show_object_yaml(state, ref("Pod", "web", "shop"));
  show_object_yaml(state, ref("Pod", "api", "shop"));
  settle();
  const auto* loaded = std::get_if<YamlLoaded>(&state.load);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->text.find("image: api:2"), std::string::npos);
  // A late answer for the first choice never replaces the second.
  for (int i = 0; i < 20; ++i) draw();
  EXPECT_NE(std::get<YamlLoaded>(state.load).text.find("image: api:2"), std::string::npos);
}

TEST_F(YamlPanel, ASecretIsHiddenUntilRevealedForThatObjectOnly) {
  show_object_yaml(state, ref("Secret", "db", "shop"));
  settle();
  auto* loaded = std::get_if<YamlLoaded>(&state.load);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->secret_values_hidden);
  EXPECT_EQ(loaded->text.find("cDRzcw=="), std::string::npos);
  // Eight base64 characters with two of padding hold 8 / 4 * 3 - 2 = 4 bytes, so the placeholder
  // gives the decoded size, not the length of the encoded text.
  EXPECT_NE(loaded->text.find("<hidden: 4 bytes>"), std::string::npos);

  ASSERT_TRUE(click_reveal());
  EXPECT_TRUE(state.reveal_secrets);
  settle();
  // Fetched anew because the reload replaced the variant's content, which the earlier pointer
  // referred to.
  loaded = std::get_if<YamlLoaded>(&state.load);
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->secret_values_hidden);
  EXPECT_NE(loaded->text.find("cDRzcw=="), std::string::npos);

  // Choosing another object drops the reveal at once, before any frame, so coming back to the
  // Secret shows it hidden again.
  show_object_yaml(state, ref("Pod", "web", "shop"));
  EXPECT_FALSE(state.reveal_secrets);
  show_object_yaml(state, ref("Secret", "db", "shop"));
  settle();
  EXPECT_EQ(std::get<YamlLoaded>(state.load).text.find("cDRzcw=="), std::string::npos);
}

TEST(YamlLines, SplitAndNumberWidth) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"final line feed adds no row", "a: 1\nb: 2\n", {"a: 1", "b: 2"}},
      {"carriage returns dropped", "a: 1\r\nb: 2\r\n", {"a: 1", "b: 2"}},
      {"blank lines kept", "a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(yaml_lines(c.text), c.lines);
  }
  // The width is the number of decimal digits, but at least 1, so a count of 0 still gets a
  // column.
  const std::pair<std::size_t, std::size_t> widths[] = {{0, 1},  {1, 1},   {9, 1},   {10, 2},
                                                        {99, 2}, {100, 3}, {1000, 4}};
  for (const auto& [count, width] : widths) EXPECT_EQ(line_number_width(count), width) << count;
}

}  // namespace
}  // namespace tarvelin::app
