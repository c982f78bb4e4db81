#pragma once

// Shared by the bridge client's sources only.

#include <string>

#include "platform/kube/error.hpp"

namespace tarvelin::core {

// The API server refused the call (a Status of 403, or a refused upgrade).
bool is_forbidden(const platform::kube::KubeError& error);

}  // namespace tarvelin::core
