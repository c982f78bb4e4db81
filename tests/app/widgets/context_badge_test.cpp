// Context badges: environment classes, colours and the mirrored pattern.
#include "app/widgets/context_badge.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

std::string hex(Rgba c) {
  char out[8];
  std::snprintf(out, sizeof(out), "%02x%02x%02x", c.r, c.g, c.b);
  return out;
}

TEST(ContextBadge, NamesFallIntoTheirEnvironmentClass) {
  const struct {
    const char* name;
    EnvironmentClass expected;
  } cases[] = {
      {"prod-eu", EnvironmentClass::Production},
      {"PROD", EnvironmentClass::Production},
      {"production2", EnvironmentClass::Production},  // the digit ends the word
      {"kind-dev", EnvironmentClass::LocalCluster},   // local beats development
      {"my-stage-prod", EnvironmentClass::Staging},   // staging beats production
      {"eu-pre-prod", EnvironmentClass::Staging},
      {"preproduction", EnvironmentClass::Staging},
      {"docker-desktop", EnvironmentClass::LocalCluster},
      {"rancher-desktop-x", EnvironmentClass::LocalCluster},
      {"team-sandbox", EnvironmentClass::Development},
      {"cluster-01", EnvironmentClass::Other},
      {"1234-5678/90", EnvironmentClass::Other},  // no words at all
      {"", EnvironmentClass::Other},
      {"k3d-dev", EnvironmentClass::Development},  // "k3d" is no word: "d" and "dev" are
      {"productive", EnvironmentClass::Other},     // whole words only
      {"PRÉ-prod", EnvironmentClass::Production},  // é separates words; no "pre-prod" text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context_environment(c.name), c.expected);
  }
}

// source: python3, FNV-1a over name.encode("utf-16-le") units and
// colorsys.hls_to_rgb with halves rounded up; "abc" is also the worked
// example of the badge rules.
TEST(ContextBadge, ColoursFollowTheHashedHueOfTheirClass) {
  const struct {
    const char* name;
    std::uint32_t hash;
    const char* tile;
    const char* cell;
    const char* highlight;
  } cases[] = {
      {"abc", 0x1a47e90b, "3c161b", "dc6071", "ecaa8d"},
      {"prod-eu-west", 0x6092a6e7, "450d19", "f14b6f", "fb997e"},
      {"kind-dev", 0xfe20b551, "163c1e", "60dc79", "8decc9"},
      {"my-stage-prod", 0x530b1912, "461f0b", "f58147", "fcdf7d"},
      {"cluster-01", 0x23a01893, "3c2916", "dca060", "ece88d"},
      {"prod-\xC3\xA9", 0x61b9f9f6, "45100d", "f1534b", "fbbb7e"},
      {"cluster-\xF0\x9F\x98\x80", 0xa2966be5, "163c24", "60dc90",
       "8decdb"},  // two surrogate units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context_name_hash(c.name), c.hash);
    const ContextColours colours = context_colours(c.name);
    EXPECT_EQ(hex(colours.tile), c.tile);
    EXPECT_EQ(hex(colours.cell), c.cell);
    EXPECT_EQ(hex(colours.highlight), c.highlight);
  }
}

TEST(ContextBadge, PatternIsMirroredAndKeepsBetweenTwoAndSixBits) {
  // "abc": bits 0,0,1,0,1,0,1,0 give an empty top row and outer cells below.
  const BadgeCells abc = context_badge_cells("abc");
  const BadgeCells expected{{{false, false, false, false},
                             {true, false, false, true},
                             {true, false, false, true},
                             {true, false, false, true}}};
  EXPECT_EQ(abc, expected);
  for (const char* name : {"prod-eu-west", "a", "", "staging", "x-1", "kube-system", "zz"}) {
    SCOPED_TRACE(name);
    const BadgeCells cells = context_badge_cells(name);
    int pairs = 0;
    for (const auto& row : cells) {
      EXPECT_EQ(row[0], row[3]);
      EXPECT_EQ(row[1], row[2]);
      pairs += (row[0] ? 1 : 0) + (row[1] ? 1 : 0);
    }
    EXPECT_GE(pairs, 2);
    EXPECT_LE(pairs, 6);
  }
}

TEST(ContextBadge, DrawsIntoExactlyTheSquareAskedForWithARingForProduction) {
  testing::ShellHeadless h;
  ImVec2 size;
  int plain_vertices = 0, ring_vertices = 0;
  for (auto [name, out] :
       {std::pair{"cluster-01", &plain_vertices}, std::pair{"prod-eu", &ring_vertices}}) {
    h.frame([&](platform::ui::Frame&) {
      ImGui::Begin("badges");
      const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
      context_badge(name, 20);
      size = ImGui::GetItemRectSize();
      *out = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
      ImGui::End();
    });
    EXPECT_FLOAT_EQ(size.x, 20);
    EXPECT_FLOAT_EQ(size.y, 20);
  }
  // Same cell count or not, the production badge draws its ring on top.
  const auto cells = [](const char* n) {
    int count = 0;
    for (const auto& row : context_badge_cells(n))
      for (bool c : row) count += c ? 1 : 0;
    return count;
  };
  EXPECT_GT(ring_vertices - cells("prod-eu") * 4, plain_vertices - cells("cluster-01") * 4);
}

}  // namespace
}  // namespace tarvelin::app
