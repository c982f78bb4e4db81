#pragma once

// The pause of a watch loop before its next watch, after a clean end as
// after a failure: `base`, doubled for each watch in a row that ended soon
// after it began with no event, up to `cap`. A server that ends every watch
// at once then gets a request every `cap`, not a storm of them.

#include <chrono>
#include <cstddef>

namespace tarvelin::platform::kube {

struct RewatchTiming {
  std::chrono::milliseconds base{2000};
  std::chrono::milliseconds cap{60000};
  // A watch that lived this long, or delivered an event, had a normal life:
  // the pause starts again from `base`.
  std::chrono::milliseconds normal_life{30000};
};

class RewatchPause {
 public:
  explicit RewatchPause(RewatchTiming timing = {}) : timing_(timing), next_(timing.base) {}
  // The pause after a watch that ran for `lived` and delivered `events`.
  std::chrono::milliseconds after(std::chrono::steady_clock::duration lived, std::size_t events);

 private:
  RewatchTiming timing_;
  std::chrono::milliseconds next_;
};

}  // namespace tarvelin::platform::kube
