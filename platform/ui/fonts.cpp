#include "platform/ui/fonts.hpp"

#include <imgui_freetype.h>

#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>

namespace tarvelin::platform::ui {

namespace {

constexpr ImWchar glyph_ranges[] = {
    0x0020, 0x024F,  // Basic Latin to Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // General Punctuation (dashes, ellipsis, bullets)
    0x20A0, 0x20CF,  // Currency
    0x2100, 0x214F,  // Letterlike
    0x2190, 0x21FF,  // Arrows
    0x2200, 0x22FF,  // Mathematical Operators
    0x2300, 0x23FF,  // Miscellaneous Technical
    0x2500, 0x25FF,  // Box Drawing, Block Elements, Geometric Shapes
    0x2600, 0x27BF,  // Miscellaneous Symbols, Dingbats
    0,
};

Result<std::vector<unsigned char>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read the font file {}", path.string()));
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.empty()) return fail(fmt::format("the font file {} is empty", path.string()));
  return bytes;
}

// Decodes one UTF-8 sequence; malformed bytes come back as U+FFFD, one at a time.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || at + extra >= text.size()) {
    ++at;
    return extra == 0 ? lead : 0xFFFD;
  }
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at += extra + 1;
  return cp;
}

}  // namespace

const ImWchar* default_glyph_ranges() { return glyph_ranges; }

void Fonts::clear() {
  if (atlas_) atlas_->Clear();
  baked_.clear();
  files_.clear();
  for (auto& f : fallbacks_) f.merged = false;
  dirty_ = !wanted_.empty() && !fallbacks_.empty();
}

Result<void> Fonts::load(ImFontAtlas& atlas, const FontFiles& files, float scale,
                         const ImWchar* ranges) {
  std::array<std::vector<unsigned char>, 3> data;
  const std::array<const std::filesystem::path*, 3> paths{&files.regular, &files.bold, &files.mono};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto bytes = read_file(*paths[i]);
    if (!bytes) return fail(bytes.error());
    data[i] = std::move(*bytes);
  }
  atlas_ = &atlas;
  clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  for (std::size_t i = 0; i < data.size(); ++i) files_.push_back(std::move(data[i]));
  for (std::size_t style = 0; style < files_.size(); ++style) {
    for (float size : font_sizes) {
      ImFontConfig config;
      config.FontData = files_[style].data();
      config.FontDataSize = static_cast<int>(files_[style].size());
      config.FontDataOwnedByAtlas = false;
      config.SizePixels = std::round(size * scale);
      config.GlyphRanges = ranges;
      config.OversampleH = 1;  // FreeType ignores oversampling; keep the atlas small
      config.OversampleV = 1;
      std::snprintf(config.Name, sizeof(config.Name), "%s %.0fpt",
                    style == 0 ? "regular" : style == 1 ? "bold" : "mono", size);
      ImFont* font = atlas.AddFont(&config);
      font->Scale = 1.0f / scale;
      baked_.push_back({font, static_cast<FontStyle>(style), size, config.SizePixels});
    }
  }
  if (!atlas.Build()) {
    clear();
    return fail("the font atlas could not be built");
  }
  ImGui::GetIO().FontDefault = get(FontStyle::Regular, body_font_size);
  return {};
}

void Fonts::load_builtin(ImFontAtlas& atlas, float scale) {
  atlas_ = &atlas;
  clear();
  for (int style = 0; style < 3; ++style) {
    for (float size : font_sizes) {
      ImFontConfig config;
      config.SizePixels = std::round(size * scale);
      ImFont* font = atlas.AddFontDefault(&config);
      font->Scale = 1.0f / scale;
      baked_.push_back({font, static_cast<FontStyle>(style), size, config.SizePixels});
    }
  }
  atlas.Build();
  ImGui::GetIO().FontDefault = get(FontStyle::Regular, body_font_size);
}

ImFont* Fonts::get(FontStyle style, float size) const {
  ImFont* best = nullptr;
  float best_distance = 0;
  for (const auto& b : baked_) {
    if (b.style != style) continue;
    float distance = std::fabs(b.size - size);
    if (!best || distance < best_distance) {
      best = b.font;
      best_distance = distance;
    }
  }
  return best;
}

void Fonts::add_fallback(std::string key, std::vector<unsigned char> bytes) {
  if (has_fallback(key) || bytes.empty()) return;
  fallbacks_.push_back({std::move(key), std::move(bytes), false});
  if (!wanted_.empty()) dirty_ = true;
}

bool Fonts::has_fallback(std::string_view key) const {
  for (const auto& f : fallbacks_) {
    if (f.key == key) return true;
  }
  return false;
}

bool Fonts::covered(ImWchar c) const {
  for (const auto& b : baked_) {
    if (b.style == FontStyle::Regular) return b.font->FindGlyphNoFallback(c) != nullptr;
  }
  return false;
}

void Fonts::require_text(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t cp = next_code_point(utf8, at);
    // ImGui's glyph tables hold the Basic Multilingual Plane only.
    if (cp < 0x80 || cp > 0xFFFF || cp == 0xFFFD) continue;
    auto c = static_cast<ImWchar>(cp);
    if (wanted_.contains(c) || covered(c)) continue;
    wanted_.insert(c);
    if (!fallbacks_.empty()) dirty_ = true;
  }
}

bool Fonts::rebuild_if_needed() {
  if (!dirty_ || !atlas_ || baked_.empty() || fallbacks_.empty()) return false;
  dirty_ = false;
  fallback_ranges_.clear();
  for (auto it = wanted_.begin(); it != wanted_.end();) {
    ImWchar first = *it;
    ImWchar last = first;
    for (++it; it != wanted_.end() && *it == last + 1; ++it) last = *it;
    fallback_ranges_.push_back(first);
    fallback_ranges_.push_back(last);
  }
  fallback_ranges_.push_back(0);

  for (auto& fallback : fallbacks_) {
    if (fallback.merged) continue;
    fallback.merged = true;
    for (const auto& b : baked_) {
      ImFontConfig config;
      config.FontData = fallback.bytes.data();
      config.FontDataSize = static_cast<int>(fallback.bytes.size());
      config.FontDataOwnedByAtlas = false;
      config.MergeMode = true;
      config.DstFont = b.font;
      config.SizePixels = b.pixels;
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.GlyphRanges = fallback_ranges_.data();
      std::snprintf(config.Name, sizeof(config.Name), "%s", fallback.key.c_str());
      atlas_->AddFont(&config);
    }
  }
  // Every fallback entry reads the same, newly built range list.
  for (auto& config : atlas_->ConfigData) {
    if (config.MergeMode) config.GlyphRanges = fallback_ranges_.data();
  }
  atlas_->ClearTexData();
  return atlas_->Build();
}

bool Fonts::has_glyph(FontStyle style, float size, ImWchar c) const {
  const ImFont* font = get(style, size);
  return font && font->FindGlyphNoFallback(c) != nullptr;
}

}  // namespace tarvelin::platform::ui
