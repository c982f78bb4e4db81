#pragma once

#include <cstdint>

namespace tarvelin::app {

// A toast's kind, shown as its border colour. The object list hands its
// action outcomes over as Info (done) or Error (failed).
enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

}  // namespace tarvelin::app
