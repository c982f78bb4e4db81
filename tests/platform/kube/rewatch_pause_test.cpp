// The pause of a watch loop between watches: hand-checked sequences.
#include "platform/kube/rewatch_pause.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tarvelin::platform::kube {
namespace {

using namespace std::chrono_literals;

struct End {
  std::chrono::milliseconds lived;
  std::size_t events;
};

TEST(RewatchPause, GrowsWhileWatchesEndAtOnceAndStartsAgainAfterANormalOne) {
  // The base pause is 2 s, the cap 16 s, and a watch that lived 30 s counts as normal. In the
  // third row 29999 ms without events still doubles the pause from 2000 to 4000.
  const RewatchTiming timing{2000ms, 16000ms, 30000ms};
  struct Case {
    const char* name;
    std::vector<End> ends;
    std::vector<long> pauses_ms;
  };
  const Case cases[] = {
      {"ends at once double the pause up to the cap",
       {{0ms, 0}, {5ms, 0}, {0ms, 0}, {0ms, 0}, {0ms, 0}, {0ms, 0}},
       {2000, 4000, 8000, 16000, 16000, 16000}},
      {"a watch that delivered starts again from the base",
       {{0ms, 0}, {0ms, 0}, {0ms, 0}, {10ms, 1}, {0ms, 0}},
       {2000, 4000, 8000, 2000, 4000}},
      {"so does one that lived its normal life",
       {{0ms, 0}, {0ms, 0}, {240000ms, 0}, {29999ms, 0}},
       {2000, 4000, 2000, 4000}},
      {"normal watches pause the base each time",
       {{240000ms, 3}, {240000ms, 0}, {60000ms, 0}},
       {2000, 2000, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pause carries state from one end to the next, so each row needs a new object to begin at
    // the base.
    RewatchPause pause(timing);
    std::vector<long> got;
    // Order matters here: the ends are fed in sequence, and each result depends on those before
    // it.
    for (const End& end : c.ends) got.push_back(pause.after(end.lived, end.events).count());
    EXPECT_EQ(got, c.pauses_ms);
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
