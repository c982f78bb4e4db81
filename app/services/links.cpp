/*
 * Checks a web address and starts an opener program on it. open_url only picks the program;
 * open_url_with runs the check before it spawns anything, so both entry points share it. The child
 * is then left to a detached thread, and success means only that it was started, not that a page
 * opened.
 */
#include "app/services/links.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/async/signal_stack.hpp"
#include "platform/text/utf8.hpp"

extern char** environ;

namespace tarvelin::app {

bool is_openable_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = platform::text::ascii_lowercase(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(colon + 1);
  if (rest.size() < 3 || rest.substr(0, 2) != "//") return false;
  // Steps by decoded character, so malformed UTF-8 is refused too and multi-byte white space is
  // recognised.
  for (std::size_t pos = 0; pos < url.size();) {
    const auto step = platform::text::decode_utf8_step(url.substr(pos));
    if (!step.valid || step.scalar < 0x20 || step.scalar == 0x7F ||
        (step.scalar >= 0x80 && step.scalar < 0xA0) ||
        platform::text::is_white_space(step.scalar)) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

Result<void> open_url(std::string_view url) { return open_url_with("xdg-open", url); }

Result<void> open_url_with(std::string_view program, std::string_view url) {
  if (!is_openable_url(url)) return fail("Only http and https links can be opened");
  std::string program_text(program);
  std::string url_text(url);
  char* argv[] = {program_text.data(), url_text.data(), nullptr};
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno, hence strerror(error) below.
  const int error = posix_spawnp(&pid, program_text.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return fail(program_text + ": " + std::strerror(error));
  // The opener is not waited for, but it is reaped so that it leaves no zombie.
  std::thread([pid] {
    platform::async::ensure_signal_stack();
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace tarvelin::app
