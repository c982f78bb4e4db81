/*
 * Works out a watch loop's next pause from how the last watch went.
 */
#include "platform/kube/rewatch_pause.hpp"

#include <algorithm>

namespace tarvelin::platform::kube {

std::chrono::milliseconds RewatchPause::after(std::chrono::steady_clock::duration lived,
                                              std::size_t events) {
  if (events > 0 || lived >= timing_.normal_life) next_ = timing_.base;
  const std::chrono::milliseconds pause = std::min(next_, timing_.cap);
  // With the default timing: 2, 4, 8, 16, 32, 60, 60 seconds.
  next_ = std::min(next_ * 2, timing_.cap);
  return pause;
}

}  // namespace tarvelin::platform::kube
