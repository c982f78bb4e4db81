/*
 * Copies texts into heap blocks and hands out views that stay valid while some arena still holds
 * the block. keep and keep_shared get their space from room, which moves next_ and left_ through
 * the current block. Copying, moving and adopting pass on the block pointers and leave the bytes
 * where they are.
 */
#include "core/store/text_arena.hpp"

#include <cstring>
#include <iterator>
#include <utility>

namespace tarvelin::core {

// The cursor stays null with nothing left: two arenas writing on into the same tail would
// overwrite each other's texts.
TextArena::TextArena(const TextArena& other) : blocks_(other.blocks_), shared_(other.shared_) {}

TextArena& TextArena::operator=(const TextArena& other) {
  if (this != &other) {
    blocks_ = other.blocks_;
    shared_ = other.shared_;
    next_ = nullptr;
    left_ = 0;
  }
  return *this;
}

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      next_(std::exchange(other.next_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      shared_(std::move(other.shared_)) {
  // A moved-from container may still hold elements; views left in shared_ could outlast their
  // blocks.
  other.blocks_.clear();
  other.shared_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    shared_ = std::move(other.shared_);
    other.blocks_.clear();
    other.shared_.clear();
  }
  return *this;
}

char* TextArena::room(std::size_t size) {
  if (size <= left_) {
    char* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }
  // A large text gets a block of its own; the current block writes on.
  if (size > block_size / 4) {
    // The limit is 65,536 bytes: a text of 70,000 that does not fit the tail lands here, and next_
    // and left_ stay on the older block.
    blocks_.push_back(std::make_shared_for_overwrite<char[]>(size));
    return blocks_.back().get();
  }
  blocks_.push_back(std::make_shared_for_overwrite<char[]>(block_size));
  next_ = blocks_.back().get() + size;
  left_ = block_size - size;
  return blocks_.back().get();
}

std::string_view TextArena::keep(std::string_view text) {
  // Never a view without data: the store would bind it as NULL.
  if (text.empty()) return std::string_view("", 0);
  char* at = room(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

std::string_view TextArena::keep_shared(std::string_view text) {
  if (const auto found = shared_.find(text); found != shared_.end()) return *found;
  const std::string_view kept = keep(text);
  shared_.insert(kept);
  return kept;
}

void TextArena::adopt(TextArena&& other) {
  if (other.blocks_.empty()) return;
  if (blocks_.empty()) {
    *this = std::move(other);
    return;
  }
  blocks_.insert(blocks_.end(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  // For a text known to both, this arena's entry wins; views to the other copy still hold, as its
  // block was taken over above.
  shared_.merge(other.shared_);
  other = TextArena();
}

}  // namespace tarvelin::core
