#pragma once

// The pod start-up view's step of each frame, before the tabs are drawn: a
// request waiting for a context starts the background read once a context
// is known and no read is under way, and the read's answer is collected
// without blocking the frame, whether or not the tab is shown.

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
    std::string context;
    std::string namespace_name;
    std::string pod;
    friend bool operator==(const Target&, const Target&) = default;
  };
  struct Request {
    std::string namespace_name;
    std::string pod;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct Idle {};
  struct Loading {
    platform::async::Receiver<Answer> answers;
  };
  struct Closed {};  // the read ended without an answer

  std::optional<Target> target;    // empty while no read was started
  std::optional<Request> pending;  // a request waiting for a context
  std::variant<Idle, Loading, Closed, Answer> result;
};

// Takes the read's answer when one is there, never waiting for it.
template <class Answer>
void collect_pod_startup(PodStartupRead<Answer>& read) {
  auto* loading = std::get_if<typename PodStartupRead<Answer>::Loading>(&read.result);
  if (!loading) return;
  auto got = loading->answers.try_recv();
  if (got) {
    read.result = std::move(*got);
  } else if (got.error() == platform::async::RecvError::Closed) {
    read.result = typename PodStartupRead<Answer>::Closed{};
  }
}

// `spawn(read, frame, context, namespace, pod)` starts the read: it sets
// `target` to the three texts and `result` to Loading with the read's
// receiver.
template <class Answer, class Spawn>
void pod_startup_frame(PodStartupRead<Answer>& read, platform::ui::Frame& frame,
                       std::optional<std::string_view> context, Spawn&& spawn) {
  if (read.pending && context && !read.target) {
    typename PodStartupRead<Answer>::Request request = std::move(*read.pending);
    read.pending.reset();
    spawn(read, frame, std::string(*context), std::move(request.namespace_name),
          std::move(request.pod));
  }
  collect_pod_startup(read);
}

}  // namespace tarvelin::app
