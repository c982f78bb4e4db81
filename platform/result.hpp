#pragma once

#include <expected>
#include <string>

namespace tarvelin {

// A value or one display-ready sentence saying what failed.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tarvelin
