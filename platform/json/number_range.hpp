#pragma once

#include <string_view>

namespace tarvelin::platform::json {

// Whether a well-formed JSON number token lies beyond the range of a double
// ("1e400", a 400-digit integer). Tiny magnitudes ("1e-400") do not: readers
// take them as zero. nlohmann::json refuses the large ones, so a scanner that
// promises a parse must refuse them too.
bool number_overflows_double(std::string_view token);

}  // namespace tarvelin::platform::json
