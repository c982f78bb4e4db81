#include "app/shell/mcp_entry.hpp"

#include "core/config/atomic_file.hpp"
#include "core/config/log_rotation.hpp"
#include "core/mcp/stdio.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

bool is_mcp_command(std::span<const char* const> argv) {
  return argv.size() >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "mcp";
}

int serve_mcp_stdio() {
  // Log lines go to the log file, never to standard output, which carries
  // only protocol answers.
  if (auto path = core::log_file_path()) {
    (void)core::create_directories(path->parent_path(), 0777);
    platform::log::install_logger(*path);
  }
  return core::mcp::serve_mcp_stdio();
}

std::optional<int> run_mcp_subcommand(std::span<const char* const> argv) {
  if (!is_mcp_command(argv)) return std::nullopt;
  return serve_mcp_stdio();
}

}  // namespace tarvelin::app
