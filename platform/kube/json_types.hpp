#pragma once

// Object JSON as the API answers it. Lists stay text and are parsed item by
// item, because a tree of a large list costs several times its text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform::kube {

struct ObjectList {
  std::string api_version;
  std::string kind;
  std::string resource_version;
  std::string continue_token;  // empty on the last page
  std::optional<std::int64_t> remaining_item_count;
  // Item texts, in `body`, `repaired_body` or `page_texts`.
  std::vector<std::string_view> items;
  std::shared_ptr<const std::string> body;
  // Copies of the items whose lone surrogate escapes now read U+FFFD.
  std::shared_ptr<const std::string> repaired_body;
  // A list joined from pages read as they streamed in keeps only its items' texts.
  std::vector<std::shared_ptr<const std::string>> page_texts;
  // One sentence per item of the answer that cannot be read and is not in
  // `items` ("Pod 'shop/web' is left out: it nests more than 512 levels deep").
  std::vector<std::string> left_out;
};

// The HTTP status matters: 200 deleted now, 202 deletion accepted but
// pending (finalizers). `body` is the object or the Status the server sent.
struct DeleteAnswer {
  int http_status = 0;
  nlohmann::json body;
};

// Items were validated when the list arrived, so parsing them cannot fail.
nlohmann::json parse_item(std::string_view item);
std::vector<nlohmann::json> parse_items(const ObjectList& list);

}  // namespace tarvelin::platform::kube
