#include "tests/support/fake_kube_hostile.hpp"

#include <zlib.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tarvelin::test {
namespace {

constexpr std::string_view endless_prefix = "endless-";

// The page number a token of ours carries; 0 for the first page.
std::uint64_t page_of(std::string_view token) {
  if (!token.starts_with(endless_prefix)) return 0;
  token.remove_prefix(endless_prefix.size());
  std::uint64_t page = 0;
  std::from_chars(token.data(), token.data() + token.size(), page);
  return page;
}

void deflate_piece(z_stream& stream, std::string_view in, int flush, std::string& out) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  char chunk[1 << 16];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(chunk, sizeof chunk - stream.avail_out);
  } while (stream.avail_out == 0);
}

}  // namespace

std::string endless_page(const std::string& page, std::int64_t limit, std::string_view sent) {
  if (limit <= 0) return page;
  nlohmann::json list = nlohmann::json::parse(page, nullptr, false);
  if (!list.is_object() || !list.contains("items") || !list["items"].is_array() ||
      list["items"].empty())
    return page;
  const nlohmann::json stored = std::move(list["items"]);
  const std::uint64_t number = page_of(sent) + 1;
  nlohmann::json items = nlohmann::json::array();
  for (std::int64_t i = 0; i < limit; ++i) {
    nlohmann::json item = stored[static_cast<std::size_t>(i) % stored.size()];
    const std::string suffix = "-" + std::to_string(number) + "-" + std::to_string(i);
    auto& meta = item["metadata"];
    meta["name"] = meta.value("name", std::string("item")) + suffix;
    meta["uid"] = meta.value("uid", std::string("uid")) + suffix;
    items.push_back(std::move(item));
  }
  list["items"] = std::move(items);
  list["metadata"]["continue"] = std::string(endless_prefix) + std::to_string(number);
  list["metadata"].erase("remainingItemCount");
  return list.dump();
}

const std::string& gzip_bomb(std::size_t decompressed) {
  static std::mutex mutex;
  static std::map<std::size_t, std::string> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(decompressed); it != made.end()) return it->second;
  z_stream stream{};
  // 16 + 15: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  deflate_piece(stream,
                R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"1"},)"
                R"("items":[{"apiVersion":"v1","kind":"Pod","metadata":{"name":")",
                Z_NO_FLUSH, out);
  const std::string run(std::size_t{1} << 20, 'a');
  for (std::size_t left = decompressed; left > 0;) {
    const std::size_t piece = std::min(left, run.size());
    deflate_piece(stream, std::string_view(run).substr(0, piece), Z_NO_FLUSH, out);
    left -= piece;
  }
  deflate_piece(stream, R"("}}]})", Z_FINISH, out);
  deflateEnd(&stream);
  return made.emplace(decompressed, std::move(out)).first->second;
}

}  // namespace tarvelin::test
