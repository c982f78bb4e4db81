/*
 * Draws the checks view twice in a headless shell over a fake history bridge and counts how often
 * each error shows in the dumped text. The first draw makes the loader ask for the scans, the
 * waker reports that an answer has landed, and apply_results hands it to the state that the second
 * draw reads. That order is needed, since a second draw without the wait and the apply could come
 * before any answer.
 */
#include "app/diagnosis/sections/checks_section.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/async/waker.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Context "a" answers a scan that carries an error of its own; "b" fails.
class ScansBridge final : public core::HistoryBridge {
 public:
  awaitable<Result<bool>> probe(std::string) override { co_return true; }
  awaitable<core::BridgeOutcome<core::HistoryTimeline>> timeline(std::string,
                                                                 core::DiagRequest) override {
    co_return core::NoBridge{};
  }
  awaitable<core::BridgeOutcome<core::PodStateBands>> pod_states(std::string,
                                                                 core::DiagRequest) override {
    co_return core::NoBridge{};
  }
  awaitable<core::BridgeOutcome<core::SizingHistory>> sizing(std::string,
                                                             core::SizingQuery) override {
    co_return core::NoBridge{};
  }
  awaitable<core::BridgeOutcome<core::ScanHistory>> scans(std::string context,
                                                          std::int64_t) override {
    // Failing by context name puts both outcomes into the same draw. The view adds the "b: "
    // prefix that the test looks for; it is not part of this message.
    if (context == "b") co_return core::BridgeFailed{"The history bridge did not answer: refused"};
    core::ScanHistory scan;
    scan.cycles = 3;
    // The error travels inside a successful outcome, so it takes another path through the view
    // than BridgeFailed does.
    scan.errors = {"rule store lagging"};
    co_return scan;
  }
  awaitable<core::BridgeOutcome<core::TrendsHistory>> trends(std::string,
                                                             core::TrendsQuery) override {
    co_return core::NoBridge{};
  }
  awaitable<std::vector<core::MetricSeries>> node_metrics(std::string, std::string,
                                                          std::uint64_t) override {
    co_return std::vector<core::MetricSeries>{};
  }
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Going on from at + 1 also counts overlapping matches: "aa" is found twice in "aaa". An empty
  // part would match at every position, so pass some text.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each error is drawn once: an answered context's under its heading, a
// failed context's in the list below the answered ones.
TEST(ChecksView, EachContextsErrorIsDrawnOnce) {
  // The process id keeps test processes running side by side from writing to the same dump.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tarvelin-checks-" + std::to_string(::getpid()) + ".txt");
  std::optional<platform::ui::TextDump> dump = platform::ui::TextDump{path.string(), {}};
  auto waker = std::make_shared<platform::async::CountingWaker>();
  testing::ShellHeadless ui;
  DiagState state;
  state.loader =
      std::make_shared<core::DiagLoader>(waker, std::make_shared<ScansBridge>(), nullptr);
  const std::vector<std::string> contexts = {"a", "b"};
  const auto drawn = [&] {
    return testing::drawn_text(ui, dump, "checks", [&](platform::ui::Frame& frame) {
      checks_view(frame, Language::en, state, contexts, {});
    });
  };
  drawn();  // asks for the scans
  ASSERT_TRUE(waker->wait_for(1, 60s));
  state.loader->apply_results();
  const std::string text = drawn();
  EXPECT_EQ(count_of(text, "rule store lagging"), 1u) << text;
  EXPECT_EQ(count_of(text, "b: The history bridge did not answer: refused"), 1u) << text;
  // The first count matches the error wherever it stands; this one rules out the prefixed form
  // that failed contexts get.
  EXPECT_EQ(count_of(text, "a: rule store lagging"), 0u) << text;
  state.loader->wait_until_idle();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarvelin::app
