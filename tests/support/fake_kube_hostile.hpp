#pragma once

// Answers of hostile servers for the fake API server: pages that never end
// and compressed answers that decompress to far more than they weigh.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::test {

// The list answer `page` as one page of an endless list: exactly `limit`
// items (its own taken in turn, each renamed for the page) under a fresh
// continue token that follows `sent`. A page without items or a request
// without a limit is left as it is.
std::string endless_page(const std::string& page, std::int64_t limit, std::string_view sent);

// The gzip form of a Pod list whose one item's name is `decompressed` bytes
// long; made once for each size and kept.
const std::string& gzip_bomb(std::size_t decompressed);

}  // namespace tarvelin::test
