#pragma once

// What the pod tabs share: the "podtools" runtime that runs all their
// cluster work, and the kubeconfig's current context, read once in the
// background.

#include <optional>
#include <span>
#include <string>

#include "core/cluster/resources.hpp"
#include "platform/async/runtime.hpp"

namespace tarvelin::app {

// Two workers named "podtools", built on first use and kept for the life of
// the process.
platform::async::Runtime& podtools_runtime();

// None until the background kubeconfig read has stored a current context,
// and for good when it cannot. The first call starts that read; no call
// ever waits for it.
std::optional<std::string> podtools_current_context();

// The context the pod tabs act in: the one whose objects the shell's latest
// answer holds (the context chosen in the scope bar), else
// podtools_current_context().
std::optional<std::string> podtools_default_context(const std::optional<std::string>& shown);

}  // namespace tarvelin::app
