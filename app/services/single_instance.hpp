#pragma once

// One window per user: an advisory lock on "instance.lock" in the
// application directory decides who is first; the first instance listens on
// a loopback port published in "instance.port", and a later start sends the
// 13 bytes "tarvelin:show" there and exits, so the first window comes to the
// front. Every failure degrades to an ordinary start without the guard.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

inline constexpr std::string_view show_request = "tarvelin:show";
inline constexpr std::string_view lock_file_name = "instance.lock";
inline constexpr std::string_view port_file_name = "instance.port";

// Filled once the window exists; until then show requests are dropped.
struct UiSlot {
  std::mutex mutex;
  std::optional<platform::ui::UiHandle> ui;
};

struct InstanceTiming {
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds read_timeout{1000};
};

// Held by the first instance for the life of the process. Dropping it stops
// the listener; the lock goes with the process.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(int lock_fd, int listen_fd, InstanceTiming timing);
  SingleInstanceGuard(SingleInstanceGuard&&) = delete;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  ~SingleInstanceGuard();

  const std::shared_ptr<UiSlot>& ui_slot() const { return slot_; }
  // The published port, none when no listener runs.
  std::optional<std::uint16_t> port() const { return port_; }

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::optional<std::uint16_t> port_;
  std::shared_ptr<UiSlot> slot_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::thread listener_;
};

enum class InstanceOutcome : std::uint8_t { Continue, AlreadyRunning };

struct InstanceCheck {
  InstanceOutcome outcome = InstanceOutcome::Continue;
  std::unique_ptr<SingleInstanceGuard> guard;  // Continue only; absent when skipped or failed
};

// The whole check in the application directory. Skipped (Continue, no guard)
// when multiple instances are allowed or capture mode is on.
InstanceCheck check_single_instance(bool allow_multiple_instances);
InstanceCheck check_single_instance_in(const std::filesystem::path& dir,
                                       bool allow_multiple_instances, bool capture_mode,
                                       InstanceTiming timing = {});

// Stores the window's handle for the listener, replacing an earlier one.
void register_ui_context(SingleInstanceGuard& guard, const platform::ui::UiHandle& ui);

// The port file's text: surrounding white space trimmed, one leading "+"
// allowed, decimal digits that fit 16 bits.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Connects to 127.0.0.1:port within the time-out and writes the 13 bytes.
bool send_show_request(std::uint16_t port, std::chrono::milliseconds connect_timeout);

}  // namespace tarvelin::app
