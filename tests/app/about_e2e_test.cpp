// The about page of the real tarvelin binary under a private Xvfb server on
// the demo cluster, driven with real input: the product menu's About entry
// opens it, the live map of the demo context shows with the card, a new
// Event created with kubectl appears as the caption, and Close ends the page.
// What the window drew is read from capture mode's text dump; the run ends
// with a screenshot, which TARVELIN_E2E_DOCS=1 also writes over docs/about.png.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/text/rfc3339.hpp"
#include "tests/app/app_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class About : public AppWindow {
 protected:
  About() : AppWindow(fixture_dir("demo")) {}

  // A new Event about the pod, timed now, created through the API server.
  void create_event(const std::string& name, const std::string& reason, const std::string& type,
                    const std::string& message) {
    const std::string now =
        platform::text::rfc3339_utc(static_cast<std::int64_t>(std::time(nullptr)));
    const nlohmann::json event = {{"apiVersion", "v1"},
                                  {"kind", "Event"},
                                  {"metadata", {{"name", name}, {"namespace", "shop"}}},
                                  {"involvedObject",
                                   {{"apiVersion", "v1"},
                                    {"kind", "Pod"},
                                    {"name", "api-7c6d5b4a3-klmno"},
                                    {"namespace", "shop"}}},
                                  {"reason", reason},
                                  {"message", message},
                                  {"type", type},
                                  {"count", 1},
                                  {"firstTimestamp", now},
                                  {"lastTimestamp", now}};
    const fs::path file = home_ / (name + ".json");
    std::ofstream(file) << event.dump();
    const auto made = kubectl({"create", "-f", file.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // The product menu, then its first entry.
  void open_about() {
    click(app_menu_x, menu_y);
    click(app_menu_x + 10, about_entry_y);
    move(900, 400);
  }

  static constexpr int app_menu_x = 34, menu_y = 10, about_entry_y = 34;
  static constexpr int close_x = 404, close_y = 598;
};

// The screenshot is taken 12 s after the start: the event is created 7 s
// in, so the camera has flown to its pod by then.
TEST_F(About, OpensFromTheMenuAndFollowsANewEvent) {
  if (kubectl_path().empty()) GTEST_SKIP() << "kubectl is not installed";
  const fs::path shot = home_ / "about.png";
  const auto launched = std::chrono::steady_clock::now();
  start({{"TARVELIN_CAPTURE", shot.string()},
         {"TARVELIN_CAPTURE_WARMUP", "12"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("demo")) << drawn();
  EXPECT_EQ(drawn().find("Build Date"), std::string::npos);

  open_about();
  ASSERT_TRUE(drawn_has("Version 0.5.1")) << drawn();
  ASSERT_TRUE(drawn_has("Your live infrastructure on demo")) << drawn();
  EXPECT_NE(drawn().find("Website Repository [ Close ]"), std::string::npos) << drawn();
  EXPECT_NE(drawn().find("wheel to zoom. Esc closes."), std::string::npos) << drawn();
  // The demo's own Events are months old: none is shown.
  EXPECT_EQ(drawn().find(" on Pod "), std::string::npos) << drawn();

  std::this_thread::sleep_until(launched + 7s);
  create_event("api-7c6d5b4a3-klmno.live1", "Unhealthy", "Warning",
               "Readiness probe failed:   HTTP probe failed\nwith statuscode: 503");
  ASSERT_TRUE(drawn_has("Unhealthy on Pod shop/api-7c6d5b4a3-klmno", 5s)) << drawn();
  EXPECT_NE(drawn().find("Readiness probe failed: HTTP probe failed with statuscode: 503"),
            std::string::npos)
      << drawn();
  EXPECT_EQ(drawn().find("This object is not on the map."), std::string::npos) << drawn();
  keep_screenshot(shot, "about.png");
  EXPECT_EQ(app_->wait(), 0);
  app_.reset();
}

// Opened as the start dialog, in the very first frame, the live map is 3D
// as it is when opened later: the renderer is ready before the page decides.
TEST_F(About, AsTheStartDialogTheLiveMapIs3d) {
  start({{"TARVELIN_START_DIALOG", "about"},
         {"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("Your live infrastructure on demo")) << drawn();
  EXPECT_NE(drawn().find("raised by severity. The camera follows"), std::string::npos) << drawn();
  EXPECT_EQ(stop(), 0);
}

// Close on the card and Escape both end the page; opening again starts afresh.
TEST_F(About, CloseAndEscapeEndThePage) {
  start({{"TARVELIN_CAPTURE", (home_ / "unused.png").string()},
         {"TARVELIN_CAPTURE_WARMUP", "100000"},
         {"TARVELIN_TEXT_DUMP", dump_file().string()}});
  ASSERT_TRUE(drawn_has("demo")) << drawn();
  open_about();
  ASSERT_TRUE(drawn_has("Your live infrastructure on demo")) << drawn();
  click(close_x, close_y);
  ASSERT_TRUE(drawn_lacks("Version 0.5.1")) << drawn();

  open_about();
  ASSERT_TRUE(drawn_has("Version 0.5.1")) << drawn();
  key("Escape");
  ASSERT_TRUE(drawn_lacks("Version 0.5.1")) << drawn();
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace tarvelin::app
