#pragma once

// The store's log lines, under the target "tarvelin_core::store".

#include <string_view>

namespace tarvelin::core {

enum class StoreLogLevel { info, warning };

inline constexpr std::string_view store_log_target = "tarvelin_core::store";

void store_log(StoreLogLevel level, std::string_view message);

}  // namespace tarvelin::core
