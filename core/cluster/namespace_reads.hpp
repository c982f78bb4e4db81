#pragma once

// How many reads of one fan-out over namespaces are out at once. A cluster
// that lists thousands of namespaces then gets a few requests at a time from
// each read, and the other views' requests are not queued behind thousands.

#include <cstddef>

namespace tarvelin::core {

inline constexpr std::size_t namespace_reads_at_once = 4;

}  // namespace tarvelin::core
