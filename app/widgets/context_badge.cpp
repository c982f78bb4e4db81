/*
 * Two separate readings of the name meet in the badge: its words select an environment class,
 * which indexes a table of hue ranges, and its hash picks the hue inside that range and seeds the
 * cell pattern. The drawing function calls both on each visible frame and keeps nothing between
 * frames. A change to the word lists, the table or the hash therefore shows at once as different
 * badges for existing contexts.
 */
#include "app/widgets/context_badge.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

// Hues lie within centre ± spread, in degrees; saturation is a percentage.
struct ClassStyle {
  int centre = 0;
  int spread = 0;
  int saturation = 0;
};

// Indexed by the numeric value of EnvironmentClass, so the rows must stay in the enum's order.
constexpr std::array<ClassStyle, 5> class_styles{{
    {356, 18, 68},  // Production
    {34, 16, 72},   // Staging
    {205, 34, 58},  // Development
    {158, 26, 46},  // LocalCluster
    {0, 360, 46},   // Other
}};

// Compares whole words: "prod" matches the word "prod" but not "products".
bool any_word_in(const std::vector<std::string>& words,
                 std::initializer_list<std::string_view> set) {
  for (const auto& w : words) {
    for (std::string_view s : set) {
      if (w == s) return true;
    }
  }
  return false;
}

std::uint8_t channel(float v) {
  const float scaled = std::round(v * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

}  // namespace

// Each UTF-16 unit is mixed in as a whole, not byte by byte. An empty name returns the starting
// value.
std::uint32_t context_name_hash(std::string_view name) {
  std::uint32_t hash = 0x811c9dc5u;
  auto mix = [&](std::uint32_t unit) { hash = (hash ^ unit) * 16777619u; };
  for (std::size_t at = 0; at < name.size();) {
    const auto step = platform::text::decode_utf8_step(name.substr(at));
    at += step.length;
    const char32_t s = step.scalar;
    // Scalars beyond the 16-bit range go in as a surrogate pair: U+1F600 gives v = 0xF600, so
    // 0xD83D and then 0xDE00 are mixed.
    if (s > 0xFFFF) {
      const std::uint32_t v = static_cast<std::uint32_t>(s) - 0x10000;
      mix(0xD800 + (v >> 10));
      mix(0xDC00 + (v & 0x3FF));
    } else {
      mix(static_cast<std::uint32_t>(s));
    }
  }
  return hash;
}

// The first match wins, so the order of the tests is the rule: "prod-staging" is Staging and
// "kind-dev" is LocalCluster.
EnvironmentClass context_environment(std::string_view name) {
  const std::string lower = platform::text::unicode_lowercase(name);
  std::vector<std::string> words;
  std::string word;
  for (char c : lower) {
    // Anything but a to z ends a word, digits and non-ASCII bytes included: "prod2-eu" gives
    // "prod" and "eu".
    if (c >= 'a' && c <= 'z') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  // Searched in the whole name and ahead of the production words, because "pre-prod" splits into
  // "pre" and "prod" and would otherwise count as Production.
  if (lower.find("pre-prod") != std::string::npos || lower.find("preprod") != std::string::npos) {
    return EnvironmentClass::Staging;
  }
  if (any_word_in(words, {"qa", "stg", "uat", "stage", "staging", "recette"})) {
    return EnvironmentClass::Staging;
  }
  if (any_word_in(words, {"prd", "prod", "production", "live"}))
    return EnvironmentClass::Production;
  if (any_word_in(words, {"kind", "local", "colima", "minikube", "localhost"})) {
    return EnvironmentClass::LocalCluster;
  }
  // These names contain a hyphen, so they can't be found among the split words.
  if (lower.find("docker-desktop") != std::string::npos ||
      lower.find("rancher-desktop") != std::string::npos) {
    return EnvironmentClass::LocalCluster;
  }
  if (words.empty()) return EnvironmentClass::Other;
  if (any_word_in(words, {"dev", "sbx", "tst", "int", "test", "demo", "develop", "sandbox",
                          "development", "integration"})) {
    return EnvironmentClass::Development;
  }
  return EnvironmentClass::Other;
}

// Expects a hue from 0 up to 360. c is the span between the largest and smallest channel, x the
// middle channel's share, and m lifts all three to the lightness. Hue 120 with saturation 1 and
// lightness 0.5 gives c = 1, x = 0, m = 0: pure green.
Rgba hsl_to_rgb(float hue, float saturation, float lightness) {
  const float c = (1.0f - std::fabs(2.0f * lightness - 1.0f)) * saturation;
  const float h = hue / 60.0f;
  const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
  float r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c, g = x;
  } else if (h < 2) {
    r = x, g = c;
  } else if (h < 3) {
    g = c, b = x;
  } else if (h < 4) {
    g = x, b = c;
  } else if (h < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const float m = lightness - c / 2.0f;
  return Rgba{channel(r + m), channel(g + m), channel(b + m), 255};
}

ContextColours context_colours(std::string_view name) {
  const ClassStyle& style = class_styles[static_cast<std::size_t>(context_environment(name))];
  const std::uint32_t h = context_name_hash(name);
  const auto range = static_cast<std::uint32_t>(2 * style.spread + 1);
  // Adding 360 keeps the sum non-negative before the modulo. For Production the remainder is 0 to
  // 36, the sum 698 to 734, and the hue 338 to 359 or 0 to 14, so the range passes through red
  // without a gap.
  const int hue = (static_cast<int>(h % range) + style.centre - style.spread + 360) % 360;
  const int s = style.saturation;
  return ContextColours{
      hsl_to_rgb(static_cast<float>(hue), static_cast<float>(s) / 100.0f, 0.16f),
      hsl_to_rgb(static_cast<float>(hue), static_cast<float>(std::min(s + 18, 92)) / 100.0f, 0.62f),
      hsl_to_rgb(static_cast<float>((hue + 26) % 360),
                 static_cast<float>(std::min(s + 26, 96)) / 100.0f, 0.74f),
  };
}

BadgeCells context_badge_cells(std::string_view name) {
  std::uint32_t seed = context_name_hash(name) ^ 0x9e3779b9u;
  // The shift-and-xor steps below map zero to zero, which would leave every bit unset.
  if (seed == 0) seed = 1;
  auto x = static_cast<std::int32_t>(seed);
  std::array<bool, 8> bits{};
  int set = 0;
  for (bool& bit : bits) {
    // Left shifts wrap in 32 bits; the right shift keeps the sign.
    x ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 13);
    x ^= x >> 17;
    x ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 5);
    bit = ((static_cast<std::uint32_t>(x) >> 16) & 1u) != 0;
    set += bit ? 1 : 0;
  }
  // Nearly empty or nearly full patterns are hard to tell apart. The four middle bits are then
  // fixed, giving the second row its outer cells and the third its inner ones; between two and six
  // bits end up set.
  if (set < 2 || set > 6) {
    bits[2] = true;
    bits[3] = false;
    bits[4] = false;
    bits[5] = true;
  }
  BadgeCells cells{};
  for (std::size_t r = 0; r < 4; ++r) {
    const bool outer = bits[2 * r];
    const bool inner = bits[2 * r + 1];
    cells[r] = {outer, inner, inner, outer};
  }
  return cells;
}

bool context_badge(std::string_view name, float size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Reserves the space in the layout and is the item that the hover and visibility queries below
  // refer to.
  ImGui::Dummy(ImVec2(size, size));
  const bool hovered = ImGui::IsItemHovered();
  if (!ImGui::IsItemVisible()) return hovered;

  // The design is a 32-unit square: a margin of 4, four cells of 6, and a margin of 4 again. At
  // size 16 a unit is half a point and a cell 3 points wide.
  const float u = size / 32.0f;
  const ContextColours colours = context_colours(name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  auto radius = [](float r) { return std::clamp(std::trunc(r), 0.0f, 255.0f); };
  draw->AddRectFilled(origin, ImVec2(origin.x + size, origin.y + size), to_u32(colours.tile),
                      radius(8 * u));
  const BadgeCells cells = context_badge_cells(name);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) continue;
      const ImVec2 a(origin.x + (4 + 6 * static_cast<float>(c)) * u,
                     origin.y + (4 + 6 * static_cast<float>(r)) * u);
      const ImVec2 b(a.x + 6 * u, a.y + 6 * u);
      // Colours alternate like a chessboard. Columns c and 3 - c differ in parity, so mirrored
      // cells share their shape but not their colour.
      const Rgba fill = (r + c) % 2 == 0 ? colours.cell : colours.highlight;
      draw->AddRectFilled(a, b, to_u32(fill), 0.0f);
    }
  }
  if (context_environment(name) == EnvironmentClass::Production) {
    // ImGui centres strokes on the path; half the width inward keeps the
    // ring inside the shrunk square.
    const float width = 1.5f * u;
    // At size 32 this is 1.5, so the stroke covers 0.75 to 2.25 points from the edge and stays
    // clear of the cells, which begin at 4.
    const float inset = 0.75f * u + width / 2;
    draw->AddRect(ImVec2(origin.x + inset, origin.y + inset),
                  ImVec2(origin.x + size - inset, origin.y + size - inset),
                  to_u32(colours.highlight), radius(7 * u), 0, width);
  }
  return hovered;
}

}  // namespace tarvelin::app
