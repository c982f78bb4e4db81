/*
 * Checks a text byte by byte against the chosen rule and stops at the first refused byte; an empty
 * text passes.
 */
#include "platform/text/header_value.hpp"

namespace tarvelin::platform::text {

bool header_text_allowed(std::string_view text, HeaderRule rule) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (rule) {
      case HeaderRule::NoLineBreaks:
        if (byte == '\r' || byte == '\n') return false;
        break;
      case HeaderRule::NoControls:
        if (byte < 0x20 || byte == 0x7F) return false;
        break;
      case HeaderRule::FieldValue:
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
        break;
    }
  }
  return true;
}

}  // namespace tarvelin::platform::text
