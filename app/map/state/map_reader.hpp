#pragma once

// A Graph Map's reader thread: it reads the topology of one context,
// streams partial results while the first read of a context runs, reads
// again on its interval while the map is drawn, and answers the map's
// requests at once, cancelling a read still in flight.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/map/state/map_state.hpp"

namespace tarvelin::platform::async {
class Waker;
}

namespace tarvelin::app {

struct ReaderSettings {
  std::chrono::milliseconds refresh{60000};  // at least 5 s
  bool auto_refresh = true;
  bool show_labels = false;
  bool click_focus = true;
};

// The settings file's graph values, loaded once per reader.
ReaderSettings load_reader_settings();

// What one reader thread is given.
struct ReaderLink {
  platform::async::Sender<ReadResult> results;
  platform::async::Receiver<ReadRequest> requests;
  std::optional<std::string> initial_context;
  MapClock::time_point created_at = MapClock::now();
  std::shared_ptr<platform::async::Waker> repaint;  // may be null
  std::shared_ptr<std::atomic<bool>> reading = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<std::uint64_t>> last_drawn_ms =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<ReaderSettings()> settings;  // empty: load_reader_settings
};

// The thread body; returns when the map's end of either channel is gone.
void graph_read_thread(ReaderLink link);

// Makes the channels, starts a detached reader thread and returns the map's end.
GraphReader start_graph_reader(std::optional<std::string> context,
                               std::shared_ptr<platform::async::Waker> repaint);

// A map's state with its presets and its own reader (TARVELIN_GRAPH_CONTEXT,
// else `context`, names the first context to read).
GraphMapPanel new_graph_map_state(std::uint8_t slot, std::optional<std::string> context,
                                  std::shared_ptr<platform::async::Waker> repaint,
                                  const MapStartPresets& presets);
GraphMapPanel new_graph_map_panel(std::uint8_t slot,
                                  std::shared_ptr<platform::async::Waker> repaint,
                                  const MapStartPresets& presets);

}  // namespace tarvelin::app
