// Views into a batch's texts stay valid however the batch moves.

#include "core/store/text_arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::core {
namespace {

// Enough texts to fill several blocks, one of them larger than a block.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 20'000; ++i) out.push_back("ns-" + std::to_string(i) + std::string(40, 'x'));
  out.push_back(std::string(TextArena::block_size + 1, 'L'));
  out.push_back("after the large one");
  return out;
}

TEST(TextArena, ViewsSurviveMovesAdoptionAndCopies) {
  const std::vector<std::string> wanted = texts();
  TextArena first, second;
  std::vector<std::string_view> views;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    views.push_back((i % 2 == 0 ? first : second).keep(wanted[i]));
  }
  EXPECT_GT(first.block_count() + second.block_count(), 4U);
  TextArena moved(std::move(first));
  moved.adopt(std::move(second));
  TextArena copy = moved;
  // Each writes on into blocks of its own: the moved-from one, the copy and
  // the one copied.
  const std::string_view in_moved_from = first.keep("written after the move");
  const std::string_view in_original = moved.keep("written in the original");
  const std::string_view in_copy = copy.keep("written in the copy");
  EXPECT_EQ(in_moved_from, "written after the move");
  EXPECT_EQ(in_original, "written in the original");
  EXPECT_EQ(in_copy, "written in the copy");
  moved = TextArena();
  for (std::size_t i = 0; i < wanted.size(); ++i) ASSERT_EQ(views[i], wanted[i]) << i;
}

TEST(TextArena, SharedTextsAreKeptOnceAndEmptyTextsHaveData) {
  TextArena arena;
  const std::string shop = "shop";
  const std::string_view once = arena.keep_shared(shop);
  EXPECT_EQ(arena.keep_shared(std::string("shop")).data(), once.data());
  EXPECT_NE(arena.keep_shared("shop2").data(), once.data());
  TextArena other;
  other.adopt(std::move(arena));
  EXPECT_EQ(other.keep_shared("shop").data(), once.data());
  // An empty view without data would be bound as NULL.
  EXPECT_NE(arena.keep("").data(), nullptr);
  EXPECT_NE(other.keep(std::string_view()).data(), nullptr);
}

}  // namespace
}  // namespace tarvelin::core
