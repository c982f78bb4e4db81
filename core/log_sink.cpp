/*
 * Gives the three log calls empty bodies, so messages are discarded.
 */
#include "core/log_sink.hpp"

namespace tarvelin::core {

void log_info(std::string_view, std::string_view) {}
void log_warn(std::string_view, std::string_view) {}
void log_error(std::string_view, std::string_view) {}

}  // namespace tarvelin::core
