/*
 * Passes store messages to the platform log under one target, info as info and any other level as
 * warnings.
 */
#include "core/store/store_log.hpp"

#include "platform/log/log.hpp"

namespace tarvelin::core {

void store_log(StoreLogLevel level, std::string_view message) {
  if (level == StoreLogLevel::info) {
    platform::log::log_info(store_log_target, "{}", message);
  } else {
    platform::log::log_warn(store_log_target, "{}", message);
  }
}

}  // namespace tarvelin::core
