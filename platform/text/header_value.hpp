#pragma once

#include <string_view>

namespace tarvelin::platform::text {

// What a text bound for an HTTP header line may not hold. A line break
// would let the text end its header and add others; the stricter rules are
// those of the callers that also refuse the other control bytes.
enum class HeaderRule {
  NoLineBreaks,  // CR and LF refused; every other byte passes
  NoControls,    // bytes below 0x20 (tab too) and DEL refused
  FieldValue,    // RFC 9110 field value: tab and bytes from 0x20 up, DEL refused
};

bool header_text_allowed(std::string_view text, HeaderRule rule);

}  // namespace tarvelin::platform::text
