// The assistant in the real tarvelin binary under a private Xvfb server,
// against the fake cluster and a fake Anthropic provider on a loopback port:
// a right-click on a pod's row, Ask AI, Diagnose, and the answer streams into
// the panel. What the window drew is read from capture mode's text dump; the
// run ends with a screenshot, which TARVELIN_E2E_DOCS=1 also writes over
// docs/assistant.png.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "core/ai/provider.hpp"
#include "core/config/settings.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/fake_ai_provider.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

constexpr const char* answer_pieces[] = {
    "## The api container is crash-looping\n\n",
    "It has restarted **7 times**; its last run ended with `exit code 1`. ",
    "The last log lines say it cannot reach its database.\n\n",
    "1. Check that the database Service has ready endpoints\n",
    "2. Check the connection settings in the pod's environment\n\n",
    "```sh\nkubectl -n shop logs api-5c8d7f9b4-q7wxn --previous\nkubectl -n shop get "
    "endpoints\n```\n",
};

class Assistant : public AppWindow {
 protected:
  Assistant() : AppWindow(fixture_dir("realistic")) {}

  void SetUp() override {
    AppWindow::SetUp();
    std::vector<std::string> pieces(std::begin(answer_pieces), std::end(answer_pieces));
    provider.set_pieces(std::move(pieces));
    provider.require_key("sk-e2e-key");
    // The settings and the sealed key the settings window would have saved.
    test::ScopedEnv home("HOME", home_.string());
    test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    core::AppSettings settings;
    settings.ai.provider = core::AiProvider::anthropic;
    settings.ai.base_url = provider.base_url();
    settings.ai.model = "claude-sonnet-5-5";
    ASSERT_TRUE(core::save_settings(settings));
    ASSERT_TRUE(core::ai::store_ai_api_key("sk-e2e-key"));
  }

  void right_click(int x, int y) {
    move(x, y);
    xdotool({"mousedown", "3"});
    std::this_thread::sleep_for(60ms);
    xdotool({"mouseup", "3"});
    std::this_thread::sleep_for(300ms);
  }

  test::FakeAiProvider provider{test::FakeAiApi::Anthropic};
};

// Places in the 1024 x 640 window on the 1280 x 800 test screen.
constexpr int first_row_x = 30, first_row_y = 258;
constexpr int ask_ai_x = 92, ask_ai_y = first_row_y + 78;  // the menu's third entry
constexpr int diagnose_x = 47, diagnose_y = 166;

TEST_F(Assistant, AskAiFromARowStreamsTheAnswerIntoThePanel) {
  const fs::path shot = home_ / "assistant.png";
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "25"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("api-5c8d7f9b4-q7wxn")) << drawn();  // the pods' first row
  // The menu's entries are drawn, not dumped: the tab title tells that the
  // click landed. A loaded machine may swallow the first try.
  const auto assistant_open = [&] {
    return wait_until(
        [&] { return drawn().find("AI Copilot: api-5c8d7f9b4-q7wxn") != std::string::npos; }, 5s);
  };
  for (int attempt = 0; attempt < 3 && !assistant_open(); ++attempt) {
    right_click(first_row_x, first_row_y);
    click(ask_ai_x, ask_ai_y);
  }
  ASSERT_TRUE(drawn_has("AI Copilot: api-5c8d7f9b4-q7wxn")) << drawn();
  EXPECT_TRUE(drawn_has("claude-sonnet-5-5")) << drawn();
  click(diagnose_x, diagnose_y);
  // The answer's spans are drawn glyph by glyph; its code block and the
  // follow-up row (shown once a turn is done) are in the dump.
  ASSERT_TRUE(drawn_has("kubectl -n shop get endpoints")) << drawn();
  EXPECT_TRUE(drawn_has("{ Ask a follow-up question } [ Ask ]")) << drawn();

  const auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto body = nlohmann::json::parse(seen[0].body);
  const std::string question = body["messages"][0]["content"];
  EXPECT_NE(question.find("# Diagnostic bundle: Pod "), std::string::npos) << question;
  EXPECT_NE(question.find("## Manifest (secret values redacted)"), std::string::npos);

  keep_screenshot(shot, "assistant.png");
}

}  // namespace
}  // namespace tarvelin::app
