#pragma once

// Opening web links in the user's browser. Only http and https addresses are
// ever handed on, and always as one argv element, never through a shell.

#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::app {

// True when the scheme is http or https (any case), followed by "://" and at
// least one more byte, with no white space or control character anywhere.
bool is_openable_url(std::string_view url);

// Starts "xdg-open" with the address as its only argument, without waiting for
// it; refuses any address `is_openable_url` rejects.
Result<void> open_url(std::string_view url);

// The same with another opener program, found on PATH like xdg-open.
Result<void> open_url_with(std::string_view program, std::string_view url);

}  // namespace tarvelin::app
