// Which kept lines the logs view shows, the counts of its filter bar, the
// pod picker's order, container labels, and the downloaded file.

#include "app/pods/logs_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/services/pod_snapshot.hpp"
#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

// Parses lines straight into the state without the drain, so cursor, generation and line cap play
// no part here.
LogsState state_with(std::initializer_list<const char*> raw) {
  LogsState state;
  for (const char* r : raw) state.lines.push_back(format_log_time(r));
  return state;
}

// Returns indexes into state.lines. Both compiled patterns stay alive for the whole loop because
// valid() is handed on to the filter.
std::vector<std::size_t> shown(const LogsState& state) {
  const auto exclude = compile_filter_pattern(state.exclude_text);
  const auto search = compile_filter_pattern(state.search_text);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < state.lines.size(); ++i)
    if (line_passes_filters(state, exclude.valid(), search.valid(), i)) out.push_back(i);
  return out;
}

// The texts the tab drew in one frame, as the toolkit's log collects them.
std::string drawn_text(LogsState& state) {
  testing::ShellHeadless h;
  apply_theme(Theme::Dark);
  std::string text;
  // ImGui lays out partly from sizes measured in the frame before, so two frames are drawn; the
  // second overwrites text and is the one returned.
  for (int i = 0; i < 2; ++i) {
    h.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 700));
      ImGui::Begin("logs-test", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      logs_tab(frame, Language::en, std::nullopt, state);
      // Copied before LogFinish(), which empties the buffer.
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
  }
  return text;
}

TEST(LogsTab, AFailedReadShowsItsErrorAndNoEmptyLogLine) {
  LogsState state;
  state.target = LogTarget{"prod", "shop", "web"};
  state.container = "app";
  state.status = LogsStatus::failed("Container nope is not valid for pod web.");
  const std::string failed = drawn_text(state);
  EXPECT_NE(failed.find("Container nope is not valid for pod web."), std::string::npos) << failed;
  EXPECT_EQ(failed.find("The pod has not written any line yet."), std::string::npos) << failed;

  // The same empty state with another status does draw the sentence, which shows that its absence
  // above comes from the error and not from a wrong search text.
  state.status = LogsStatus::of(LogsStatus::Tag::Ended);
  const std::string ended = drawn_text(state);
  EXPECT_NE(ended.find("The pod has not written any line yet."), std::string::npos) << ended;
}

TEST(LogFilters, LevelsStatusClassesExcludeAndMatchingOnly) {
  auto state = state_with({
      "level=info \"GET /health HTTP/1.1\" 503 1",  // 0: Info, 5xx
      "level=warn slow disk",                       // 1: Warn
      "plain line",                                 // 2: no level
      "\"GET /api HTTP/1.1\" 200 5",                // 3: no level, 2xx
      "level=error Boom",                           // 4: Error
  });
  EXPECT_EQ(shown(state), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  state.hidden_status_classes = {5};
  EXPECT_EQ(shown(state), (std::vector<std::size_t>{1, 2, 3, 4}));  // Info shown, 5xx hidden
  state.hidden_status_classes.clear();
  state.hide_unlevelled = true;
  state.hidden_levels = {LogLevel::Warn};
  EXPECT_EQ(shown(state), (std::vector<std::size_t>{0, 4}));
  state.hide_unlevelled = false;
  state.hidden_levels.clear();
  state.exclude_text = "GET /health|kube-probe";
  EXPECT_EQ(shown(state), (std::vector<std::size_t>{1, 2, 3, 4}));
  state.exclude_text = "(";  // refused: excludes nothing
  EXPECT_TRUE(compile_filter_pattern(state.exclude_text).invalid);
  EXPECT_EQ(shown(state).size(), 5u);
  state.exclude_text.clear();
  state.only_matches = true;
  EXPECT_EQ(shown(state).size(), 5u);  // no search text: everything passes
  state.search_text = "BOOM|DISK";     // case-insensitive
  EXPECT_EQ(shown(state), (std::vector<std::size_t>{1, 4}));
  state.only_matches = false;
  // With only_matches off the search hides nothing, so all five rows are listed and row positions
  // equal line indexes in the result.
  const auto rows = shown(state);
  EXPECT_EQ(
      search_match_rows(rows, state.lines, *compile_filter_pattern(state.search_text).valid()),
      (std::vector<std::size_t>{1, 4}));

  const LogCounts counts = count_log_lines(state.lines);
  EXPECT_EQ(counts.levels, (std::map<LogLevel, std::size_t>{
                               {LogLevel::Error, 1}, {LogLevel::Warn, 1}, {LogLevel::Info, 1}}));
  EXPECT_EQ(counts.unlevelled, 2u);
  EXPECT_EQ(counts.status_classes, (std::map<std::uint16_t, std::size_t>{{2, 1}, {5, 1}}));
}

TEST(LogPickers, RowsByNameStablyAndContainerLabels) {
  core::ObjectSummary api1, api, web_a, web_b;
  api1.name = "api-1";
  api.name = "api";
  web_a.name = "web";
  web_a.namespace_name = "a";
  web_b.name = "web";
  web_b.namespace_name = "b";
  const auto sorted = sort_rows_by_name({&web_a, &api1, &web_b, &api});
  // The two "web" rows compare equal by name and keep their input order, a before b.
  EXPECT_EQ(sorted, (std::vector<const core::ObjectSummary*>{&api, &api1, &web_a, &web_b}));
  EXPECT_EQ(container_label(Language::en, {"app", std::nullopt, 0, true}), "app");
  // The restart count is added when it is above zero; the reason "OOMKilled" is not part of the
  // label.
  EXPECT_EQ(container_label(Language::en, {"app", "OOMKilled", 3, false}), "app  3 restarts");
}

class LogDownload : public test::TempHome {};

TEST_F(LogDownload, WritesEveryKeptLineWithItsTimestampWhateverTheTimeSwitch) {
  // Removes a download folder set on the machine running the test, so it cannot decide the path.
  test::ScopedEnv no_xdg("XDG_DOWNLOAD_DIR", std::nullopt);
  auto state = state_with({"2024-05-01T12:00:00Z one", "untimed two"});
  state.show_time = false;
  state.hidden_levels = {LogLevel::Info};  // filters do not shorten the file
  state.target = LogTarget{"prod", "shop", "web"};
  const auto path = log_download_path(*state.target);
  EXPECT_TRUE(path.filename().string().starts_with("web-shop-")) << path;
  EXPECT_EQ(path.extension(), ".log");
  const auto notice = download_logs(state, path);
  ASSERT_TRUE(notice.ok) << notice.text;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The file holds the timestamp as received, in brackets and not as local time; the line without
  // one gets no empty brackets.
  EXPECT_EQ(text.str(), "[2024-05-01T12:00:00Z] one\nuntimed two\n");
  EXPECT_EQ(log_lines_text(state.lines, false), "one\nuntimed two\n");

  // The parent folders do not exist and are not created; the result is a notice with ok false.
  const auto refused = download_logs(state, root() / "missing" / "dir" / "x.log");
  EXPECT_FALSE(refused.ok);

  // Names from the cluster or typed: no folder change, no hidden file.
  const auto odd = log_download_path(LogTarget{"prod", "../etc", std::string("we/b\0x", 7)});
  // Length 7 keeps the inner NUL and the closing one. The slash and both NULs are dropped, giving
  // "webx", and "../etc" becomes "..etc", so the file stays in the same folder.
  EXPECT_EQ(odd.parent_path(), path.parent_path());
  EXPECT_TRUE(odd.filename().string().starts_with("webx-..etc-")) << odd;
  const auto hidden = log_download_path(LogTarget{"prod", "shop", ".web"});
  // The leading dot of ".web" would make a hidden file, so the download is refused and nothing is
  // written.
  const auto hidden_notice = download_logs(state, hidden);
  EXPECT_FALSE(hidden_notice.ok);
  EXPECT_FALSE(std::filesystem::exists(hidden));
}

}  // namespace
}  // namespace tarvelin::app
