/*
 * Drives the assistant's state and its drawn tab against a fake cluster and a fake Anthropic
 * provider, with settings and key stored under a private config folder. A test picks a pod with
 * set_ai_target, starts a diagnosis or asks a question, and then lets settle() poll for streamed
 * text and draw frames until the answer ends. What reached the provider is read back from its
 * recorded requests, so the tests check both the panel's turns and the JSON body that was sent.
 * The target has to be set before a diagnosis is started, and text arrives in the state through
 * poll_ai_answers.
 */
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

// The context and namespace match the kubeconfig and the pods the fixture adds, so a name such as
// web-1 resolves in the fake cluster. The empty string is the API group, as pods belong to the
// core group.
core::ObjectRef pod(std::string name) {
  return {"dev", "Pod", std::move(name), "", "v1", "pods", "shop"};
}

class AiPanel : public tarvelin::test::AccessTest {
 protected:
  // The members below are already built when this body runs, so XDG_CONFIG_HOME points into the
  // test's own folder before settings and key are saved. The provider then demands the same key
  // that was stored; a request carrying another one would not count as authorised.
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

  // The ASSERT needs a function returning void, which a constructor is not, so saving lives in
  // this method. On failure it leaves this method alone and the constructor goes on.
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
    // The loop polls and draws at least once, even when the condition already holds. Running out
    // of the 30 seconds is not reported here: the caller has to assert the state it waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      poll_ai_answers(state);
      draw();
      if (done ? done() : state.status != AiStatus::Streaming) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
  }

  // Declared first so that the variable is set before the members below are built and restored
  // after they are gone. For the same reason the state comes last: it needs the shell's handle,
  // and it is destroyed before the shell and the provider.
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
  // The diagnosis adds its answer as a turn but not its question. The follow-up below then adds
  // two, the question and its answer, which gives 3.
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
  // The blanks around the question are trimmed before it becomes a turn and before it is sent.
  state.question = "  Why?  ";
  ASSERT_TRUE(ask_ai_question(state));
  settle();
  ASSERT_EQ(state.turns.size(), 3u);
  EXPECT_EQ(state.turns[1], (AiTurn{true, "Why?"}));
  EXPECT_EQ(state.turns[2], (AiTurn{false, "Because it restarted."}));
  seen = provider.requests();
  ASSERT_EQ(seen.size(), 2u);
  const json messages = json::parse(seen[1].body)["messages"];
  // The bundle that opened the conversation is sent again although it is no turn: message 0 is the
  // bundle, 1 the first answer, 2 the new question.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[2], (json{{"role", "user"}, {"content", "Why?"}}));
}

TEST_F(AiPanel, AnotherTargetKeepsWhatStreamedCancelsAndClearsTheSameChangesNothing) {
  provider.set_mode(FakeAiMode::Hold);
  set_ai_target(state, pod("web-1"));
  ASSERT_TRUE(start_ai_diagnosis(state));
  // In Hold mode the text stops at "Hello" while the status stays Streaming, so the default
  // condition would wait out the whole time limit.
  settle([&] { return state.answer == "Hello"; });
  ASSERT_EQ(state.answer, "Hello");

  // Cleared so that the check below proves that choosing the same target raises the request again.
  state.focus_request.reset();
  set_ai_target(state, pod("web-1"));  // the same: the answer goes on
  EXPECT_EQ(state.status, AiStatus::Streaming);
  EXPECT_EQ(state.focus_request, std::optional(OpenPanel::Assistant));

  set_ai_target(state, pod("web-2"));
  EXPECT_EQ(state.status, AiStatus::Idle);
  EXPECT_TRUE(state.turns.empty());
  EXPECT_TRUE(state.answer.empty());
  EXPECT_EQ(state.target, pod("web-2"));
  // The state is idle at once, but the server notices the closed connection later, so its count
  // has to be waited for.
  settle([&] { return provider.closed_by_client() == 1; });
  EXPECT_EQ(provider.closed_by_client(), 1);  // the request closed on the server
  // A condition that is true at once makes each call exactly one poll and one frame, giving late
  // text ten chances to show up.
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
  // The two cases with the same plain http address differ in the key alone: with a key the address
  // is refused, without one it is ready. A provider of none wins over a present key, and ollama
  // needs neither key nor address.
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
  // A refused start returns false, leaves its reason in the error and sends nothing.
  EXPECT_FALSE(start_ai_diagnosis(state));
  EXPECT_EQ(state.error, "The provider needs an API key. Add it in the settings.");
  EXPECT_TRUE(provider.requests().empty());

  ASSERT_TRUE(core::ai::store_ai_api_key("sk-panel-test"));
  provider.set_status(429, "slow down");
  // No target is set again after the key was stored, so the start itself has to notice that the
  // key is there now. It returns true because the 429 arrives later, through polling.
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

  // A fresh state, so that Streaming can come from this call alone. The address matches the
  // configured one despite the blanks around it and the slashes at its end.
  AiPanelState other = new_ai_panel_state(shell.handle);
  apply_ai_presets(other, pod("web-2"), " " + provider.base_url() + "// ");
  EXPECT_EQ(other.status, AiStatus::Streaming);
  EXPECT_EQ(other.focus_request, std::optional(OpenPanel::Assistant));
}

// A pod as a chart writes one, with credentials given on the command line:
// the question the provider gets holds none of them, and still the flags.
TEST_F(AiPanel, ThePromptHoldsNoCredentialOfACommandLine) {
  const std::string secrets[] = {"Pg-pass-7d41c", "tok-93be0f1a", "S3cr3t-blanks here"};
  // Credentials come in three forms here: inside one shell string, joined to the flag with "=",
  // and as the argument after the flag. The session key is a $(NAME) reference, which holds no
  // value and has to survive.
  const json spec = {
      {"initContainers",
       {{{"name", "migrate"},
         {"image", "registry.example.com/shop/migrate:4.2"},
         {"command", {"/bin/sh", "-c"}},
         {"args", {"exec /migrate up --db-password=" + secrets[0] + " --timeout 60s"}}}}},
      {"containers",
       {{{"name", "api"},
         {"image", "registry.example.com/shop/api:4.2"},
         {"command", {"/api"}},
         {"args",
          {"--listen=:8080", "--db-host=postgres.shop.svc", "--db-password=" + secrets[0],
           "--api-token", secrets[1], "--client-secret=" + secrets[2],
           "--session-key=$(SESSION_KEY)"}},
         {"env",
          {{{"name", "SESSION_KEY"},
            {"valueFrom", {{"secretKeyRef", {{"name", "api-keys"}, {"key", "session"}}}}}}}}}}}};
  json manifest = {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", "api-7f9c6d5b8-x2kqp"}, {"namespace", "shop"}, {"labels", {{"app", "api"}}}}},
      {"spec", spec}};
  json stored = manifest;
  // The annotation repeats the whole manifest as a string, so the credentials are in the stored
  // object a second time.
  stored["metadata"]["annotations"] = {
      {"kubectl.kubernetes.io/last-applied-configuration", manifest.dump()}};
  stored["status"] = {{"phase", "Running"}};
  fake.add_object(stored);
  provider.set_pieces({"Fine."});
  set_ai_target(state, pod("api-7f9c6d5b8-x2kqp"));
  ASSERT_TRUE(start_ai_diagnosis(state));
  settle();
  ASSERT_EQ(state.status, AiStatus::Answered) << state.error.value_or("");
  const auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The raw body can be searched because none of these values has a character that JSON escapes.
  // The first 8 characters are searched too, to catch a value that was cut short instead of
  // removed.
  for (const std::string& secret : secrets) {
    EXPECT_EQ(seen[0].body.find(secret), std::string::npos) << secret << "\n" << seen[0].body;
    EXPECT_EQ(seen[0].body.find(secret.substr(0, 8)), std::string::npos) << secret;
  }
  const std::string question = json::parse(seen[0].body)["messages"][0]["content"];
  // The counts are the lengths of the values: 13, 12 and 18 bytes. The 18 include a blank, so an
  // argument of its own is redacted to its end, while in the shell string the redaction stops at
  // the blank and "--timeout 60s" stays.
  for (const char* kept :
       {"--db-password=<redacted 13 bytes>", "--api-token", "<redacted 12 bytes>",
        "--client-secret=<redacted 18 bytes>", "--session-key=$(SESSION_KEY)",
        "--db-host=postgres.shop.svc", "--timeout 60s"})
    EXPECT_NE(question.find(kept), std::string::npos) << kept << "\n" << question;
}

}  // namespace
}  // namespace tarvelin::app
