#pragma once

// What the pod tabs share: the runtime their cluster work runs on and the
// kubeconfig's current context as they know it.

#include <optional>
#include <string>

#include "platform/async/runtime.hpp"

namespace tarvelin::app {

struct DataSnapshot;

// Two workers named "podtools", built on first use, kept for the process.
platform::async::Runtime& podtools_runtime();

// The kubeconfig's current context once it has been read; the first call
// starts the one read. Never waits.
std::optional<std::string> podtools_current_context();

// The current context of the shell's latest contexts answer, else the
// kubeconfig's as read above.
std::optional<std::string> podtools_default_context(const std::optional<DataSnapshot>& latest);

}  // namespace tarvelin::app
