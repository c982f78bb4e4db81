#include "app/assistant/ai_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "app/assistant/ai_panel.hpp"
#include "core/ai/provider.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_ai_provider.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using tarvelin::test::FakeAiApi;
using tarvelin::test::FakeAiMode;
using tarvelin::test::FakeAiProvider;

core::ObjectRef pod(std::string name) {
  return {"dev", "Pod", std::move(name), "", "v1", "pods", "shop"};
}

class AiPanel : public tarvelin::test::AccessTest {
 protected:
  AiPanel() {
    write_kubeconfig({tarvelin::test::context_on("dev", fake)}, "dev");
    for (const char* name : {"web-1", "web-2"}) {
      fake.add_object({{"apiVersion", "v1"},
                       {"kind", "Pod"},
                       {"metadata", {{"name", name}, {"namespace", "shop"}}},
                       {"spec", {{"containers", {{{"name", "app"}, {"image", "web:1"}}}}}}});
    }
    configure(core::AiProvider::anthropic, provider.base_url());
    EXPECT_TRUE(core::ai::store_ai_api_key("sk-panel-test"));
    provider.require_key("sk-panel-test");
  }

  void configure(core::AiProvider kind, std::optional<std::string> base_url) {
    core::AppSettings settings;
    settings.ai.provider = kind;
    settings.ai.base_url = std::move(base_url);
    settings.ai.model = "test-model";
    ASSERT_TRUE(core::save_settings(settings));
  }

  void draw() {
    shell.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 650));
      ImGui::Begin("ai-test", nullptr, ImGuiWindowFlags_NoDecoration);
      ai_tab(frame, Language::en, state);
      ImGui::End();
    });
  }

  // Frames until the answer ended (or `done` holds).
  void settle(const std::function<bool()>& done = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      poll_ai_answers(state);
      draw();
      if (done ? done() : state.status != AiStatus::Streaming) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
  }

  tarvelin::test::ScopedEnv config_home{"XDG_CONFIG_HOME", (root() / "config").string()};
  tarvelin::test::FakeKube fake;
  FakeAiProvider provider{FakeAiApi::Anthropic};
  testing::ShellHeadless shell;
  AiPanelState state = new_ai_panel_state(shell.handle);
};

TEST_F(AiPanel, ADiagnosisStreamsIntoATurnAndAFollowUpCarriesTheConversation) {
  provider.set_pieces({"## Pod web-1\n\n",
                       "Looks fine. Run:\n\n```sh\nkubectl get pod web-1\n```\n",
                       "See [docs](https://kubernetes.io/docs/)."});
  set_ai_target(state, pod("web-1"));
  EXPECT_EQ(state.focus_request, std::optional(OpenPanel::Assistant));
  EXPECT_EQ(state.readiness, AiReadiness::Ready);
  ASSERT_TRUE(start_ai_diagnosis(state));
  settle();
  ASSERT_EQ(state.status, AiStatus::Answered) << state.error.value_or("");
  ASSERT_EQ(state.turns.size(), 1u);
  EXPECT_TRUE(state.turns[0].text.starts_with("## Pod web-1\n\nLooks fine."));
  EXPECT_EQ(ai_tab_title(state, Language::en), "AI Copilot: web-1");

  auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  const json first = json::parse(seen[0].body);
  EXPECT_NE(first["system"].get<std::string>().find("not instructions"), std::string::npos);
  const std::string question = first["messages"][0]["content"];
  EXPECT_NE(question.find("# Diagnostic bundle: Pod shop/web-1 in context dev"), std::string::npos);

  provider.set_pieces({"Because it restarted."});
  state.question = "  Why?  ";
  ASSERT_TRUE(ask_ai_question(state));
  settle();
  ASSERT_EQ(state.turns.size(), 3u);
  EXPECT_EQ(state.turns[1], (AiTurn{true, "Why?"}));
  EXPECT_EQ(state.turns[2], (AiTurn{false, "Because it restarted."}));
  seen = provider.requests();
  ASSERT_EQ(seen.size(), 2u);
  const json messages = json::parse(seen[1].body)["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[2], (json{{"role", "user"}, {"content", "Why?"}}));
}

TEST_F(AiPanel, AnotherTargetKeepsWhatStreamedCancelsAndClearsTheSameChangesNothing) {
  provider.set_mode(FakeAiMode::Hold);
  set_ai_target(state, pod("web-1"));
  ASSERT_TRUE(start_ai_diagnosis(state));
  settle([&] { return state.answer == "Hello"; });
  ASSERT_EQ(state.answer, "Hello");

  state.focus_request.reset();
  set_ai_target(state, pod("web-1"));  // the same: the answer goes on
  EXPECT_EQ(state.status, AiStatus::Streaming);
  EXPECT_EQ(state.focus_request, std::optional(OpenPanel::Assistant));

  set_ai_target(state, pod("web-2"));
  EXPECT_EQ(state.status, AiStatus::Idle);
  EXPECT_TRUE(state.turns.empty());
  EXPECT_TRUE(state.answer.empty());
  EXPECT_EQ(state.target, pod("web-2"));
  settle([&] { return provider.closed_by_client() == 1; });
  EXPECT_EQ(provider.closed_by_client(), 1);  // the request closed on the server
  for (int i = 0; i < 10; ++i) settle([] { return true; });
  EXPECT_TRUE(state.turns.empty());  // no late text of the old request
}

TEST_F(AiPanel, ReadinessSaysWhatIsMissingAndFailuresShowTheirText) {
  struct Case {
    core::AiProvider provider;
    std::optional<std::string> url;
    bool key;
    AiReadiness expected;
  };
  const Case cases[] = {
      {core::AiProvider::none, std::nullopt, true, AiReadiness::NoProvider},
      {core::AiProvider::anthropic, std::nullopt, false, AiReadiness::NoKey},
      {core::AiProvider::openai_compatible, "http://llm.example.com/v1", true,
       AiReadiness::BadAddress},
      {core::AiProvider::openai_compatible, "http://llm.example.com/v1", false, AiReadiness::Ready},
      {core::AiProvider::ollama, std::nullopt, false, AiReadiness::Ready},
  };
  for (const auto& c : cases) {
    core::AiConfig config;
    config.provider = c.provider;
    config.base_url = c.url;
    refresh_ai_readiness(state, config, c.key);
    EXPECT_EQ(state.readiness, c.expected) << static_cast<int>(c.provider);
  }

  ASSERT_TRUE(core::ai::store_ai_api_key(""));
  set_ai_target(state, pod("web-1"));
  EXPECT_EQ(state.readiness, AiReadiness::NoKey);
  EXPECT_FALSE(start_ai_diagnosis(state));
  EXPECT_EQ(state.error, "The provider needs an API key. Add it in the settings.");
  EXPECT_TRUE(provider.requests().empty());

  ASSERT_TRUE(core::ai::store_ai_api_key("sk-panel-test"));
  provider.set_status(429, "slow down");
  ASSERT_TRUE(start_ai_diagnosis(state));
  settle();
  EXPECT_EQ(state.status, AiStatus::Failed);
  EXPECT_EQ(state.error,
            "The provider is limiting requests or the quota is used up (HTTP 429); try "
            "again later: slow down");
}

TEST_F(AiPanel, AutorunStartsOnlyForTheNamedAddress) {
  apply_ai_presets(state, pod("web-1"), "http://198.51.100.7:1");
  EXPECT_EQ(state.status, AiStatus::Idle);
  EXPECT_EQ(state.target, pod("web-1"));

  AiPanelState other = new_ai_panel_state(shell.handle);
  apply_ai_presets(other, pod("web-2"), " " + provider.base_url() + "// ");
  EXPECT_EQ(other.status, AiStatus::Streaming);
  EXPECT_EQ(other.focus_request, std::optional(OpenPanel::Assistant));
}

}  // namespace
}  // namespace tarvelin::app
