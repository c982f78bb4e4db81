/*
 * Checks that a failed Result tests false and keeps its error text.
 */
#include <gtest/gtest.h>
#include "platform/result.hpp"
TEST(Sanity, ResultCarriesText) {
  tarvelin::Result<int> r = tarvelin::fail("boom");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");
}
