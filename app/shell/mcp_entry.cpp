#include "app/shell/mcp_entry.hpp"

#include <signal.h>

#include "core/cluster/helper_processes.hpp"
#include "core/config/atomic_file.hpp"
#include "core/config/log_rotation.hpp"
#include "core/mcp/stdio.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

bool is_mcp_command(std::span<const char* const> argv) {
  return argv.size() >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "mcp";
}

namespace {

// A client ends a server that does not leave at the end of its input with
// SIGTERM (Ctrl-C in a terminal reaches only our own group): the helpers in
// groups of their own end with it.
void end_on_signal(int sig) {
  core::end_helper_processes();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int serve_mcp_stdio() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    // A signal the starter made us ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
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
