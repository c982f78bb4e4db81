#pragma once

// The pod start-up view's step of each frame, before the tabs are drawn: a
// request waiting for a pod starts the background read once a pod is known
// and no read is under way, and the read's answer is collected without
// blocking the frame.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/async/channel.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The view's read fields; `Answer` is whatever the read sends (its data or
// its error).
template <class Answer>
struct PodStartupRead {
  struct Target {
    std::string pod;
    std::string first;
    std::string second;
    friend bool operator==(const Target&, const Target&) = default;
  };
  struct Request {
    std::string first;
    std::string second;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct Idle {};
  struct Loading {
    platform::async::Receiver<Answer> answers;
  };
  struct Closed {};  // the read ended without an answer

  std::optional<Target> target;    // empty while no read was started
  std::optional<Request> pending;  // a request waiting for a pod
  std::variant<Idle, Loading, Closed, Answer> result;
};

// `spawn(read, frame, pod, first, second)` starts the read: it sets `target`
// to the three texts and `result` to Loading with the read's receiver.
template <class Answer, class Spawn>
void pod_startup_frame(PodStartupRead<Answer>& read, platform::ui::Frame& frame,
                       std::optional<std::string_view> pod, Spawn&& spawn) {
  if (read.pending && pod && !read.target) {
    typename PodStartupRead<Answer>::Request request = std::move(*read.pending);
    read.pending.reset();
    spawn(read, frame, std::string(*pod), std::move(request.first), std::move(request.second));
  }
  if (auto* loading = std::get_if<typename PodStartupRead<Answer>::Loading>(&read.result)) {
    auto got = loading->answers.try_recv();
    if (got) {
      read.result = std::move(*got);
    } else if (got.error() == platform::async::RecvError::Closed) {
      read.result = typename PodStartupRead<Answer>::Closed{};
    }
  }
}

}  // namespace tarvelin::app
