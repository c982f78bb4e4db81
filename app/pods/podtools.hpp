#pragma once

// What the pod tabs share: the runtime their cluster work runs on and the
// kubeconfig's current context as they know it.

#include <optional>
#include <string>

#include "platform/async/runtime.hpp"

namespace tarvelin::app {

// Two workers named "podtools", built on first use, kept for the process.
platform::async::Runtime& podtools_runtime();

// The kubeconfig's current context once it has been read; the first call
// starts the one read. Never waits.
std::optional<std::string> podtools_current_context();

}  // namespace tarvelin::app
