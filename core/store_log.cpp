/*
 * Sends each log line either to an installed sink or to standard error, with one mutex guarding
 * both the choice and the replacement of the sink.
 */
#include "core/store_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarvelin::core {

namespace {

// Built on first use, so logging works even during static initialization.
std::mutex& capture_mutex() {
  static std::mutex mutex;
  return mutex;
}

StoreLogCapture& capture() {
  static StoreLogCapture sink;
  return sink;
}

}  // namespace

void store_log(StoreLogLevel level, std::string_view message) {
  std::lock_guard lock(capture_mutex());
  if (capture()) {
    // The sink runs with the mutex held: it must not call store_log or set_store_log_capture,
    // which would lock it again.
    capture()(level, message);
    return;
  }
  const char* word = level == StoreLogLevel::info ? "INFO" : "WARN";
  std::fprintf(stderr, "%s %.*s: %.*s\n", word, static_cast<int>(store_log_target.size()),
               store_log_target.data(), static_cast<int>(message.size()), message.data());
}

void set_store_log_capture(StoreLogCapture sink) {
  std::lock_guard lock(capture_mutex());
  capture() = std::move(sink);
}

}  // namespace tarvelin::core
