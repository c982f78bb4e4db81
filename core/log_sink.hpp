#pragma once

// Log calls of the configuration modules. Dropped until the process log
// writer exists.

#include <string_view>

namespace tarvelin::core {

void log_info(std::string_view target, std::string_view message);
void log_warn(std::string_view target, std::string_view message);
void log_error(std::string_view target, std::string_view message);

}  // namespace tarvelin::core
