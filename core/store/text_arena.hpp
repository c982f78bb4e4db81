#pragma once

// The texts of a batch of records, copied into large blocks: a record holds
// views into them, and the blocks go back to the system whole when the last
// holder drops them.

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarvelin::core {

class TextArena {
 public:
  // At the window's mmap threshold, so glibc maps each block of its own and
  // unmaps it when it is freed; the pages of a block's unused tail are never
  // touched, so they cost no memory.
  static constexpr std::size_t block_size = std::size_t{256} << 10;

  TextArena() = default;
  // A copy shares the blocks, so views into either stay valid; each writes
  // on into blocks of its own.
  TextArena(const TextArena& other);
  TextArena& operator=(const TextArena& other);
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  ~TextArena() = default;

  std::string_view keep(std::string_view text);
  // Kept once however often it comes: for the short texts records repeat.
  std::string_view keep_shared(std::string_view text);
  // `other`'s blocks become this one's: the views into them stay valid.
  void adopt(TextArena&& other);

  std::size_t block_count() const { return blocks_.size(); }

 private:
  char* room(std::size_t size);

  std::vector<std::shared_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::unordered_set<std::string_view> shared_;
};

}  // namespace tarvelin::core
