#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::ui {

enum class FontStyle : std::uint8_t { Regular, Bold, Mono };

// Every text size the product draws, in points.
inline constexpr std::array<float, 5> font_sizes{11, 12, 13, 15, 18};
inline constexpr float body_font_size = 13;

struct FontFiles {
  std::filesystem::path regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::filesystem::path bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  std::filesystem::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  // Where a built atlas is kept for the next start; empty: none is kept.
  std::filesystem::path cache;
};

// The atlas file in the user's cache directory (XDG_CACHE_HOME, else
// ~/.cache); empty without either.
std::filesystem::path default_font_cache_file();

// Latin, Greek, Cyrillic, punctuation, arrows and the symbols the views use.
const ImWchar* default_glyph_ranges();

// The baked fonts of one atlas, and fallback fonts (CJK) merged into them
// on demand with only the characters the texts need. UI thread only; the
// atlas must outlive this object.
class Fonts {
 public:
  // Bakes regular, bold and mono at every size of font_sizes through the
  // FreeType builder, replacing what the atlas held. `scale` is pixels per
  // point. The default font becomes regular at body size.
  Result<void> load(ImFontAtlas& atlas, const FontFiles& files = {}, float scale = 1.0f,
                    const ImWchar* ranges = default_glyph_ranges());
  // ImGui's built-in font at every size, for systems without the font files.
  void load_builtin(ImFontAtlas& atlas, float scale = 1.0f);

  // The baked font of that style nearest to `size` points; null before load.
  ImFont* get(FontStyle style, float size = body_font_size) const;

  // Registers a fallback font (lowest priority, every style) under `key`;
  // a key already registered is ignored. No glyph is baked until
  // require_text asks for one.
  void add_fallback(std::string key, std::vector<unsigned char> bytes);
  bool has_fallback(std::string_view key) const;

  // Notes the characters of `utf8` that the baked fonts lack.
  void require_text(std::string_view utf8);

  // Between frames: when characters were asked for and a fallback exists,
  // rebuilds the atlas with them and returns true (the font texture must be
  // uploaded again). ImFont pointers stay valid across rebuilds.
  bool rebuild_if_needed();

  // Once the atlas's texture is uploaded: lets go of the alpha pixels and of
  // the font files' bytes, which only a build reads. A rebuild reads the
  // files again.
  void drop_build_inputs();

  bool has_glyph(FontStyle style, float size, ImWchar c) const;

  // True when the last load read its atlas from the cache file.
  bool from_cache() const { return from_cache_; }

 private:
  struct Baked {
    ImFont* font = nullptr;
    FontStyle style = FontStyle::Regular;
    float size = 0;
    float pixels = 0;
  };
  struct Fallback {
    std::string key;
    std::vector<unsigned char> bytes;
    bool merged = false;
  };

  void clear();
  bool covered(ImWchar c) const;
  bool read_files_again();

  ImFontAtlas* atlas_ = nullptr;
  std::vector<Baked> baked_;
  // The atlas reads these, never frees them; empty between builds once
  // dropped, read again from paths_.
  std::vector<std::vector<unsigned char>> files_;
  std::vector<std::filesystem::path> paths_;
  std::vector<Fallback> fallbacks_;
  std::vector<ImWchar> fallback_ranges_;  // pairs, zero-terminated, as the builder wants
  std::set<ImWchar> wanted_;
  bool dirty_ = false;
  bool from_cache_ = false;
};

}  // namespace tarvelin::platform::ui
