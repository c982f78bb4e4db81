#pragma once

// This process's peak resident set (VmHWM), for the tests that a task bounds
// by memory. The peak is reset first, so earlier tests of the same
// executable do not count.

#include <cstddef>
#include <fstream>
#include <string>

namespace tarvelin::test {

// AddressSanitizer's redzones and quarantine hold memory the program never
// asked for: a ceiling holds for the normal build only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool peak_resident_counts = false;
#else
inline constexpr bool peak_resident_counts = true;
#endif

// Writing 5 to clear_refs resets VmHWM to the present resident set.
inline bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// In bytes; 0 when /proc does not say.
inline std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace tarvelin::test
