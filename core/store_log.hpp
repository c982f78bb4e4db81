#pragma once

// The store's log lines (target "tarvelin_core::store"). A seam until the
// shared logger is in place: lines go to standard error unless a capture is
// installed.

#include <functional>
#include <string_view>

namespace tarvelin::core {

enum class StoreLogLevel { info, warning };

inline constexpr std::string_view store_log_target = "tarvelin_core::store";

void store_log(StoreLogLevel level, std::string_view message);

using StoreLogCapture = std::function<void(StoreLogLevel, std::string_view)>;
// Replaces the sink (an empty function restores standard error); for tests.
void set_store_log_capture(StoreLogCapture capture);

}  // namespace tarvelin::core
