#pragma once

// The window's body until the docked workspace exists: a themed page that
// shows the shared widgets, the context badges, markdown and the icons, so
// that the shell can be seen and measured with real widgets.

#include <optional>
#include <string>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "app/widgets/markdown.hpp"
#include "app/widgets/toasts.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct ShellPreview {
  bool follow_logs = true;
  bool compact_rows = false;
  std::optional<std::string> container = std::string("app");
  CopyFeedback copy_feedback;
  std::optional<Language> parsed_for;
  std::vector<MarkdownBlock> answer;
  std::optional<ToastClock::time_point> started;  // first drawn
};

// What the page asks of the shell after drawing.
struct PreviewRequests {
  bool open_share = false;
  std::vector<Toast> toasts;
};

// The sample notices the page starts with, so a capture shows each kind.
std::vector<Toast> preview_start_toasts(Language language, ToastClock::time_point now);

PreviewRequests shell_preview(ShellPreview& state, platform::ui::Frame& frame, Language language);

}  // namespace tarvelin::app
