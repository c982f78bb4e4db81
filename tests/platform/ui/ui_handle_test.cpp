/*
 * Checks how repaint requests and viewport commands are queued through a handle and collected by
 * the loop. Immediate requests come out of the next take, delayed ones once the time passed to the
 * take reaches their deadline, and a take removes what it returns. Copies of a handle share one
 * queue, so a worker's request shows up in the original. Passing the time in lets the tests look
 * minutes or years ahead without sleeping.
 */
#include "platform/ui/ui_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::platform::ui {
namespace {

using namespace std::chrono_literals;

TEST(UiHandle, CauseTextNamesTheCallersFileAndLine) {
  std::source_location here = std::source_location::current();
  std::string line = std::to_string(here.line());
  // The directory part of the source path is left out of the text.
  EXPECT_EQ(repaint_cause_text("capture", here), "capture (ui_handle_test.cpp:" + line + ")");
  EXPECT_EQ(repaint_cause_text("", here), "ui_handle_test.cpp:" + line);
}

TEST(UiHandle, ImmediateRequestsAreDueOnceWithEveryCause) {
  UiHandle ui;
  auto now = Clock::now();
  EXPECT_FALSE(ui.take_due_repaints(now).due);
  ui.request_repaint("first");
  ui.request_repaint("second");
  EXPECT_TRUE(ui.has_pending());
  auto due = ui.take_due_repaints(now);
  EXPECT_TRUE(due.due);
  ASSERT_EQ(due.causes.size(), 2u);
  EXPECT_TRUE(due.causes[0].starts_with("first ("));
  EXPECT_TRUE(due.causes[1].starts_with("second ("));
  EXPECT_FALSE(ui.take_due_repaints(now).due);
  EXPECT_FALSE(ui.has_pending());
}

TEST(UiHandle, DelayedRequestsBecomeDueAtTheirDeadlineAndKeepTheEarliestPerCause) {
  UiHandle ui;
  // The handle reads the clock itself, so readings on both sides of the requests bracket the
  // deadline between before + 3s and after + 3s.
  auto before = Clock::now();
  // One call site asking twice: the earlier deadline wins.
  auto toast_expiry = [&](std::chrono::seconds in) {
    ui.request_repaint_after(in, "toast expiry");
  };
  toast_expiry(10s);
  toast_expiry(3s);
  ui.request_repaint_after(60s, "refresh");
  auto after = Clock::now();

  auto next = ui.next_deadline();
  ASSERT_TRUE(next.has_value());
  EXPECT_GE(*next, before + 3s);
  EXPECT_LE(*next, after + 3s);

  auto early = ui.take_due_repaints(before + 2s);
  EXPECT_FALSE(early.due);
  EXPECT_TRUE(early.causes.empty());

  auto at_three = ui.take_due_repaints(after + 3s);
  EXPECT_TRUE(at_three.due);
  ASSERT_EQ(at_three.causes.size(), 1u);
  EXPECT_TRUE(at_three.causes[0].starts_with("toast expiry"));
  ASSERT_TRUE(at_three.next_deadline.has_value());
  // The 10-second request is gone rather than queued behind the 3-second one: the next deadline is
  // already that of the refresh.
  EXPECT_GE(*at_three.next_deadline, before + 60s);

  EXPECT_FALSE(ui.take_due_repaints(after + 30s).due);
  EXPECT_TRUE(ui.take_due_repaints(after + 61s).due);
  EXPECT_FALSE(ui.next_deadline().has_value());
}

TEST(UiHandle, AbsurdDelaysSaturateInsteadOfWrappingIntoThePast) {
  UiHandle ui;
  ui.request_repaint_after(std::chrono::nanoseconds::max(), "never");
  // The longest nanosecond count is about 292 years, so adding it to the current time could
  // overflow; a wrapped deadline would already be due here.
  EXPECT_FALSE(ui.take_due_repaints(Clock::now() + std::chrono::hours(24 * 365 * 100)).due);
  ui.request_repaint_after(-5s, "negative means now");
  EXPECT_TRUE(ui.take_due_repaints(Clock::now()).due);
}

TEST(UiHandle, OtherThreadsWakeTheLoopOncePerTakeAndNotAfterDetach) {
  UiHandle ui;
  std::atomic<int> wakes = 0;
  ui.attach_wakeup([&] { ++wakes; });

  // The loop thread itself never needs waking.
  ui.request_repaint("loop");
  EXPECT_EQ(wakes, 0);

  UiHandle copy = ui;  // what a worker holds
  std::thread worker([copy]() mutable {
    for (int i = 0; i < 100; ++i) copy.request_repaint("worker");
    copy.request_repaint_after(1s, "later");
    copy.send_viewport_command({ViewportCommandKind::Focus});
  });
  worker.join();
  // The worker made 102 calls, but nothing was taken in between, so the first wake covers them
  // all.
  EXPECT_EQ(wakes, 1);

  auto due = ui.take_due_repaints(Clock::now());
  // One cause from the loop plus 100 from the worker: equal immediate causes are not merged. The
  // request delayed by 1s is not due yet.
  EXPECT_EQ(due.causes.size(), 101u);
  auto commands = ui.take_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, ViewportCommandKind::Focus);

  std::thread([copy]() mutable { copy.request_repaint("again"); }).join();
  EXPECT_EQ(wakes, 2);

  // Empties the queue first; a request still pending could suppress the wake by itself and hide
  // whether detaching worked.
  ui.take_due_repaints(Clock::now());
  ui.detach_wakeup();
  std::thread([copy]() mutable { copy.request_repaint("closed"); }).join();
  EXPECT_EQ(wakes, 2);
}

TEST(UiHandle, WorkersReachItThroughTheAsyncWaker) {
  UiHandle ui;
  async::Waker& waker = ui;
  waker.request_repaint("object-fetch");
  waker.request_repaint();
  waker.request_repaint_after(std::chrono::milliseconds(5000), "logs");
  auto now = Clock::now();
  auto due = ui.take_due_repaints(now);
  // Through this interface causes carry no file and line, and a request without a cause is listed
  // as "worker".
  EXPECT_EQ(due.causes, (std::vector<std::string>{"object-fetch", "worker"}));
  EXPECT_FALSE(ui.take_due_repaints(now + 4s).due);
  EXPECT_EQ(ui.take_due_repaints(now + 6s).causes, std::vector<std::string>{"logs"});
}

TEST(UiHandle, ACauseFloodBetweenTwoFramesStaysBounded) {
  UiHandle ui;
  for (int i = 0; i < 5000; ++i) ui.request_repaint("flood");
  auto due = ui.take_due_repaints(Clock::now());
  EXPECT_TRUE(due.due);
  // Causes beyond 1024 are dropped, yet the repaint itself stays due.
  EXPECT_EQ(due.causes.size(), 1024u);
}

}  // namespace
}  // namespace tarvelin::platform::ui
