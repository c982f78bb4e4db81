#pragma once

// The YAML worker: a runtime of its own that reads one object's manifest at a
// time for the YAML panel. Of the requests waiting only the newest is read;
// each read answers with the text or an error text and asks for a repaint.

#include <cstdint>
#include <memory>
#include <string>

#include "core/cluster/object_ref.hpp"
#include "platform/async/channel.hpp"
#include "platform/result.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

struct YamlRequest {
  core::ObjectRef target;
  std::uint64_t request_id = 0;
  // A Secret's values stay hidden behind `placeholder` ("{size}" becomes
  // the value's size) unless the user asked to see them.
  bool reveal_secrets = false;
  std::string placeholder;
};

struct YamlAnswer {
  Result<std::string> text = fail("");
  std::uint64_t request_id = 0;
  bool secret_values_hidden = false;
};

// Owns the runtime and the loop. Dropping it stops the loop and joins the
// runtime's thread; a read under way is cancelled.
class YamlWorker {
 public:
  // Throws std::system_error when the runtime's thread cannot be started.
  YamlWorker(platform::async::Receiver<YamlRequest> requests,
             platform::async::Sender<YamlAnswer> answers, platform::ui::UiHandle ui);
  ~YamlWorker();
  YamlWorker(const YamlWorker&) = delete;
  YamlWorker& operator=(const YamlWorker&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::app
