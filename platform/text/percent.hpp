#pragma once

#include <string>
#include <string_view>

namespace tarvelin::platform::text {

// Keeps the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~) and writes
// every other byte as %XX with upper-case hex digits. Safe for one URL path
// segment or one query name or value: '/', '?', '&', '=', '#' and '%' are
// always encoded.
std::string percent_encode(std::string_view bytes);

}  // namespace tarvelin::platform::text
