#pragma once

// Shared by the bridge client's sources only.

#include <string>

#include "platform/kube/error.hpp"

namespace tarvelin::core {

}  // namespace tarvelin::core
