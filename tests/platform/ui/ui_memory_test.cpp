/*
 * Checks a store that keeps one value of any type per string id and hands it back only to callers
 * that name the same type. Asking with another type finds nothing, while get_or_insert with
 * another type replaces the value. The store owns what it holds, so removing an entry destroys it.
 */
#include "platform/ui/ui_memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::platform::ui {
namespace {

struct PaletteState {
  std::string query;
  int selected = 0;
};

TEST(UiMemory, GetOrInsertKeepsOneValuePerIdAcrossCalls) {
  UiMemory memory;
  auto& palette = memory.get_or_insert<PaletteState>("command-palette");
  palette.query = "pods";
  auto& actions = memory.get_or_insert<std::vector<int>>("graph-map-actions");
  actions.push_back(3);

  // The same address shows that adding a second id did not move the first value, so the earlier
  // reference still holds.
  EXPECT_EQ(&memory.get_or_insert<PaletteState>("command-palette"), &palette);
  EXPECT_EQ(memory.get_or_insert<PaletteState>("command-palette").query, "pods");
  EXPECT_EQ(memory.get<std::vector<int>>("graph-map-actions")->size(), 1u);
  EXPECT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory.get<PaletteState>("missing"), nullptr);
}

TEST(UiMemory, AnotherTypeUnderAnIdReplacesTheValueInsteadOfMisreadingIt) {
  UiMemory memory;
  memory.get_or_insert<int>("slot") = 42;
  EXPECT_EQ(memory.get<std::string>("slot"), nullptr);
  // The 42 is discarded and a default-constructed string takes its place, leaving one entry.
  EXPECT_TRUE(memory.get_or_insert<std::string>("slot").empty());
  EXPECT_EQ(memory.get<int>("slot"), nullptr);
  EXPECT_EQ(memory.size(), 1u);
}

TEST(UiMemory, TakeRemovesOnlyAValueOfTheAskedType) {
  UiMemory memory;
  // An optional context name, as the metrics-server request is stored.
  memory.insert<std::optional<std::string>>("metrics-server-open", std::string("prod"));
  EXPECT_FALSE(memory.take<int>("metrics-server-open").has_value());
  EXPECT_TRUE(memory.contains("metrics-server-open"));

  // The outer optional tells whether a value was found; the inner one is the stored value, which
  // may itself be empty.
  auto taken = memory.take<std::optional<std::string>>("metrics-server-open");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->value_or(""), "prod");
  EXPECT_FALSE(memory.contains("metrics-server-open"));
  EXPECT_FALSE(memory.take<std::optional<std::string>>("metrics-server-open").has_value());
}

TEST(UiMemory, HoldsMoveOnlyValuesAndDestroysThemOnRemove) {
  UiMemory memory;
  auto counter = std::make_shared<int>(0);
  std::weak_ptr<int> watch = counter;
  // The unique_ptr makes the value move-only, and the only strong reference moves in with it, so
  // the weak_ptr expires exactly when the store destroys the value.
  memory.insert("owner", std::make_unique<std::shared_ptr<int>>(std::move(counter)));
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(memory.remove("owner"));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(memory.remove("owner"));
}

}  // namespace
}  // namespace tarvelin::platform::ui
