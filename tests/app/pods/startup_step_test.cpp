// The pod start-up view's frame step: when it starts the read, and how it
// collects the answer from a real channel without waiting.
#include "app/pods/startup_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
using Read = PodStartupRead<std::string>;

// Holding the sender keeps a started read open; resetting it closes the channel without an answer.
struct Spawns {
  std::vector<Read::Target> started;
  std::optional<async::Sender<std::string>> sender;  // of the last read started
};

// Stands in for the real start of a read: it sets the target and the loading state, as the frame
// step expects, but leaves the answer to the test. The lambda refers to spawns, which must outlive
// it.
auto spawner(Spawns& spawns) {
  return [&spawns](Read& read, platform::ui::Frame&, std::string context,
                   std::string namespace_name, std::string pod) {
    auto channel = async::make_channel<std::string>();
    spawns.sender = std::move(channel.sender);
    read.target = Read::Target{context, namespace_name, pod};
    read.result = Read::Loading{std::move(channel.receiver)};
    spawns.started.push_back(*read.target);
  };
}

TEST(PodStartupFrame, StartsOnlyWithARequestAContextAndNoReadUnderWay) {
  const struct {
    const char* name;
    bool pending;
    std::optional<std::string> context;
    bool target;
    bool starts;
  } cases[] = {
      {"request, no context: it waits", true, std::nullopt, false, false},
      {"context, no request", false, "prod", false, false},
      {"request and context", true, "prod", false, true},
      {"request while a read exists", true, "prod", true, false},
  };
  testing::ShellHeadless h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read read;
    if (c.pending) read.pending = Read::Request{"shop", "web-1"};
    if (c.target) read.target = Read::Target{"dev", "shop", "old"};
    Spawns spawns;
    // The second frame shows that a read just started is not started again, and that a request
    // held back is still there.
    for (int frame = 0; frame < 2; ++frame) {
      h.frame(
          [&](platform::ui::Frame& f) { pod_startup_frame(read, f, c.context, spawner(spawns)); });
    }
    EXPECT_EQ(spawns.started.size(), c.starts ? 1u : 0u);
    // A request is used up only when its read starts. Without a context, or with another read in
    // place, it stays pending.
    EXPECT_EQ(read.pending.has_value(), c.pending && !c.starts);
    if (c.starts) {
      // The context comes from the frame call, the namespace and pod from the request.
      EXPECT_EQ(spawns.started[0], (Read::Target{"prod", "shop", "web-1"}));
    }
  }
}

TEST(PodStartupFrame, CollectsTheAnswerOrNotesThatNoneCame) {
  testing::ShellHeadless h;
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answer" : "sender dropped");
    Read read;
    read.pending = Read::Request{"shop", "web-1"};
    Spawns spawns;
    const auto step = [&] {
      h.frame([&](platform::ui::Frame& f) {
        pod_startup_frame(read, f, std::string("prod"), spawner(spawns));
      });
    };
    // The first step starts the read, the second finds the channel empty and must return without
    // waiting.
    step();
    step();  // nothing sent yet: still loading
    ASSERT_TRUE(std::holds_alternative<Read::Loading>(read.result));
    if (answers) {
      ASSERT_TRUE(spawns.sender->send("started in 4 s"));
    } else {
      spawns.sender.reset();
    }
    step();
    if (answers) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read.result));
      EXPECT_EQ(std::get<std::string>(read.result), "started in 4 s");
    } else {
      EXPECT_TRUE(std::holds_alternative<Read::Closed>(read.result));
    }
    // Three frames, one read: neither an answer nor a closed channel starts another.
    EXPECT_EQ(spawns.started.size(), 1u);
  }
}

}  // namespace
}  // namespace tarvelin::app
