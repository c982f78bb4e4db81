/*
 * Bakes the interface fonts into a Dear ImGui atlas, for each style at each listed size, and later
 * merges glyphs from fallback fonts for characters the text turns out to need. Loading reads the
 * font files, registers them, then fills the atlas from a cache file or builds it and writes that
 * file. Text passed in is decoded into a set of wanted characters; a dirty flag defers the costly
 * rebuild until it is asked for. The font bytes may be dropped after a build and are read again
 * before the next one. ImGui configurations point straight into the byte vectors and range list
 * held here, so those buffers must outlive each use by the atlas.
 */
#include "platform/ui/fonts.hpp"

#include <imgui_freetype.h>

#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/text/regular_file.hpp"

namespace tarvelin::platform::ui {

namespace {

// Inclusive first/last pairs ended by a zero, the form ImGui expects. ImGui keeps the pointer
// instead of copying the list, so the array has static storage.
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

// A CJK collection is some 30 MiB and the atlas cache less; anything far
// larger is not a font.
constexpr std::size_t max_font_file_bytes = std::size_t{256} << 20;

// Through the reader of our own files: the atlas cache is one, and a FIFO in
// a font's or the cache's place must not hold the window back.
std::optional<std::vector<unsigned char>> whole_file(const std::filesystem::path& path) {
  // An unreadable file gives nullopt and an empty one gives an empty vector, a difference
  // read_file needs for its two messages.
  auto bytes = text::read_own_file(path, max_font_file_bytes);
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// Turns both an unreadable and an empty file into an error, so callers that succeed hold at least
// one byte to hand to the atlas.
Result<std::vector<unsigned char>> read_file(const std::filesystem::path& path) {
  auto bytes = whole_file(path);
  if (!bytes) return fail(fmt::format("cannot read the font file {}", path.string()));
  if (bytes->empty()) return fail(fmt::format("the font file {} is empty", path.string()));
  return std::move(*bytes);
}

// Decodes one UTF-8 sequence; malformed bytes come back as U+FFFD, one at a time.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // Requires at < text.size(). The cast matters: with a signed char, bytes from 0x80 up would be
  // negative and the shifts below would misjudge the lead byte.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  int extra = lead < 0x80           ? 0
              : (lead >> 5) == 0x6  ? 1
              : (lead >> 4) == 0xE  ? 2
              : (lead >> 3) == 0x1E ? 3
                                    : -1;
  // A stray continuation byte or a sequence cut off by the end of the text advances by one byte,
  // so a caller's loop always makes progress.
  if (extra < 0 || at + extra >= text.size()) {
    ++at;
    return extra == 0 ? lead : 0xFFFD;
  }
  // The mask drops the length bits of the lead byte. For C3 A9, extra is 1, C3 & 1F gives 3, and 3
  // << 6 | 29 gives U+00E9.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(at + i);
    // Only the lead byte is consumed here, so the byte that broke the sequence is decoded afresh
    // as a possible lead of its own.
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at += extra + 1;
  return cp;
}

// [SECTION] Atlas cache
//
// The file: magic, the key's length and text, the payload's length and
// checksum, the payload (texture sizes and UVs, custom rectangles, each
// font's metrics and glyphs, the alpha pixels). A file whose key differs
// was made from other font files or sizes; one whose checksum differs is
// damaged; either is rebuilt and written anew.

constexpr std::uint64_t cache_magic = 0x31534C5441565254;  // "TRVATLS1"

// Detects accidental damage and is no cryptographic hash. Whole 8-byte words are mixed first, then
// the tail byte by byte: 20 bytes make two words and four single steps. Words are read in the
// machine's byte order, as the cache's other values are.
std::uint64_t checksum(const unsigned char* bytes, std::size_t size) {
  std::uint64_t hash = 0x9E3779B97F4A7C15 ^ size;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    // memcpy instead of a pointer cast, since the payload starts at whatever offset the key's
    // length leaves and need not be aligned.
    std::memcpy(&word, bytes + at, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCD;
    hash ^= hash >> 29;
  }
  for (; at < size; ++at) hash = (hash ^ bytes[at]) * 0x100000001B3;
  return hash;
}

// What the atlas is made of: the build's inputs and the layouts of what the
// file holds, so a file from another build is never read as this one's.
std::string cache_key(const FontFiles& files, float scale, const ImWchar* ranges,
                      unsigned int builder_flags) {
  // The payload is raw struct memory, so the ImGui version and the struct sizes belong in the key.
  // Anything new that changes the baked result has to be added here too, or an old file would
  // still match.
  std::string key =
      fmt::format("imgui {} glyph {} rect {} font flags {} scale {} sizes", IMGUI_VERSION_NUM,
                  sizeof(ImFontGlyph), sizeof(ImFontAtlasCustomRect), builder_flags, scale);
  for (float size : font_sizes) key += fmt::format(" {}", size);
  key += " ranges";
  // The ranges enter by their values, not their address, which differs between runs. A null list
  // adds nothing.
  for (const ImWchar* r = ranges; r && *r; ++r) key += fmt::format(" {:x}", *r);
  for (const auto* path : {&files.regular, &files.bold, &files.mono}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    const auto changed = std::filesystem::last_write_time(*path, ec);
    // Size and modification time stand in for the contents, which spares hashing the fonts; a
    // replaced file changes the key and forces a rebuild.
    key += fmt::format(" | {} {} {}", path->string(), ec ? 0 : size,
                       ec ? 0 : changed.time_since_epoch().count());
  }
  return key;
}

// Collects values as raw bytes with no padding or tags between them. The order of the put calls is
// the format, so write_cache and read_cache have to change together.
class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    put_bytes(&value, sizeof(T));
  }
  void put_bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    out_.append(bytes, size);
  }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

// Reads back what Writer wrote, in the same order. It borrows the buffer, which must outlive it.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return get_bytes(&value, sizeof(T));
  }
  bool get_bytes(void* out, std::size_t size) {
    // at_ never exceeds size_, so the subtraction cannot wrap, whereas at_ + size could. With 10
    // bytes and at_ at 8, a request for 4 fails because 4 > 2, and nothing is consumed.
    if (size > size_ - at_) return false;
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  bool at_end() const { return at_ == size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Written to a file beside the target and renamed over it, so a reader
// never sees half a file. Failures only mean the next start builds again.
void write_cache(const ImFontAtlas& atlas, const std::filesystem::path& file,
                 const std::string& key) {
  for (const auto& rect : atlas.CustomRects) {
    if (rect.Font != nullptr) return;  // glyph rectangles point into fonts
  }
  Writer payload;
  payload.put(atlas.TexWidth);
  payload.put(atlas.TexHeight);
  payload.put(atlas.TexUvScale);
  payload.put(atlas.TexUvWhitePixel);
  payload.put(atlas.TexUvLines);
  // The pack ids are indices into CustomRects, so they stay valid only because the rectangles are
  // stored and restored in the same order.
  payload.put(atlas.PackIdMouseCursors);
  payload.put(atlas.PackIdLines);
  payload.put(static_cast<std::uint32_t>(atlas.CustomRects.Size));
  payload.put_bytes(atlas.CustomRects.Data, sizeof(ImFontAtlasCustomRect) *
                                                static_cast<std::size_t>(atlas.CustomRects.Size));
  payload.put(static_cast<std::uint32_t>(atlas.Fonts.Size));
  for (const ImFont* font : atlas.Fonts) {
    payload.put(font->FontSize);
    payload.put(font->Ascent);
    payload.put(font->Descent);
    payload.put(font->FallbackChar);
    payload.put(font->EllipsisChar);
    payload.put(font->DotChar);
    payload.put(static_cast<std::uint32_t>(font->Glyphs.Size));
    payload.put_bytes(font->Glyphs.Data,
                      sizeof(ImFontGlyph) * static_cast<std::size_t>(font->Glyphs.Size));
  }
  payload.put_bytes(atlas.TexPixelsAlpha8, static_cast<std::size_t>(atlas.TexWidth) *
                                               static_cast<std::size_t>(atlas.TexHeight));
  // The head is made last because it holds the payload's length and checksum.
  Writer head;
  head.put(cache_magic);
  head.put(static_cast<std::uint32_t>(key.size()));
  head.put_bytes(key.data(), key.size());
  head.put(static_cast<std::uint64_t>(payload.text().size()));
  head.put(checksum(reinterpret_cast<const unsigned char*>(payload.text().data()),
                    payload.text().size()));
  std::error_code ec;
  // An error here is left to show itself as a failed open below.
  std::filesystem::create_directories(file.parent_path(), ec);
  // The process id keeps two instances from writing the same temporary file, and staying in the
  // target's directory keeps the rename within one file system.
  const std::filesystem::path temp = file.string() + fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(head.text().data(), static_cast<std::streamsize>(head.text().size()));
    out.write(payload.text().data(), static_cast<std::streamsize>(payload.text().size()));
    // Closing before the test flushes the buffer, so a full disk is noticed before the rename and
    // the old cache stays.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

// Holds one font's values until the whole payload has been checked; the atlas's own fonts are
// changed only after that.
struct CachedFont {
  float size = 0, ascent = 0, descent = 0;
  ImWchar fallback = 0, ellipsis = 0, dot = 0;
  std::vector<ImFontGlyph> glyphs;
};

// Fills the atlas, whose fonts were added but not built, from the file; false
// (the atlas untouched) when the file is missing, foreign or damaged.
bool read_cache(ImFontAtlas& atlas, const std::filesystem::path& file, const std::string& key) {
  const auto read = whole_file(file);
  if (!read) return false;
  const std::vector<unsigned char>& bytes = *read;
  Reader head(bytes.data(), bytes.size());
  std::uint64_t magic = 0, payload_size = 0, sum = 0;
  std::uint32_t key_size = 0;
  // The stored length must equal the expected key's before it sizes a string, so a damaged length
  // cannot cause a huge allocation.
  if (!head.get(magic) || magic != cache_magic || !head.get(key_size) || key_size != key.size())
    return false;
  std::string stored(key_size, '\0');
  if (!head.get_bytes(stored.data(), key_size) || stored != key || !head.get(payload_size) ||
      !head.get(sum)) {
    return false;
  }
  const std::size_t start =
      sizeof magic + sizeof key_size + key_size + sizeof payload_size + sizeof sum;
  // All head fields were read, so bytes.size() is at least start and the subtraction cannot wrap.
  // The length is compared first, which keeps the checksum inside the buffer.
  if (payload_size != bytes.size() - start || checksum(bytes.data() + start, payload_size) != sum)
    return false;

  Reader r(bytes.data() + start, payload_size);
  int width = 0, height = 0, pack_cursors = 0, pack_lines = 0;
  ImVec2 uv_scale, uv_white;
  ImVec4 uv_lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  std::uint32_t rect_count = 0, font_count = 0;
  // The bounds are tested before the counts and sizes are used to allocate or multiply.
  if (!r.get(width) || !r.get(height) || !r.get(uv_scale) || !r.get(uv_white) || !r.get(uv_lines) ||
      !r.get(pack_cursors) || !r.get(pack_lines) || !r.get(rect_count) || width <= 0 ||
      height <= 0 || width > 16384 || height > 65536 || rect_count > 4096) {
    return false;
  }
  std::vector<ImFontAtlasCustomRect> rects(rect_count);
  if (!r.get_bytes(rects.data(), sizeof(ImFontAtlasCustomRect) * rect_count) ||
      !r.get(font_count) || font_count != static_cast<std::uint32_t>(atlas.Fonts.Size)) {
    return false;
  }
  std::vector<CachedFont> fonts(font_count);
  for (CachedFont& f : fonts) {
    std::uint32_t glyph_count = 0;
    // ImGui's lookup table uses 16-bit glyph indices with 0xFFFF meaning no glyph, hence the
    // limit.
    if (!r.get(f.size) || !r.get(f.ascent) || !r.get(f.descent) || !r.get(f.fallback) ||
        !r.get(f.ellipsis) || !r.get(f.dot) || !r.get(glyph_count) || glyph_count >= 0xFFFF) {
      return false;
    }
    f.glyphs.resize(glyph_count);
    if (!r.get_bytes(f.glyphs.data(), sizeof(ImFontGlyph) * glyph_count)) return false;
  }
  const std::size_t pixel_count =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Allocated with ImGui's allocator because the atlas takes ownership and frees it in
  // ClearTexData. Until then each failing path has to free it here.
  auto* pixels = static_cast<unsigned char*>(IM_ALLOC(pixel_count));
  if (!r.get_bytes(pixels, pixel_count) || !r.at_end()) {
    IM_FREE(pixels);
    return false;
  }

  // Nothing can fail from here on, which is what keeps the atlas untouched whenever false is
  // returned.
  atlas.ClearTexData();
  atlas.TexPixelsAlpha8 = pixels;
  atlas.TexWidth = width;
  atlas.TexHeight = height;
  atlas.TexUvScale = uv_scale;
  atlas.TexUvWhitePixel = uv_white;
  std::copy(std::begin(uv_lines), std::end(uv_lines), std::begin(atlas.TexUvLines));
  atlas.CustomRects.resize(static_cast<int>(rect_count));
  std::copy(rects.begin(), rects.end(), atlas.CustomRects.Data);
  atlas.PackIdMouseCursors = pack_cursors;
  atlas.PackIdLines = pack_lines;
  for (std::uint32_t i = 0; i < font_count; ++i) {
    ImFont* font = atlas.Fonts[static_cast<int>(i)];
    const CachedFont& f = fonts[i];
    // Scale is not in the cache; it was set by load and is carried across the reset.
    const float scale = font->Scale;
    font->ClearOutputData();
    font->Scale = scale;
    font->FontSize = f.size;
    font->Ascent = f.ascent;
    font->Descent = f.descent;
    // Font i and configuration i belong together because load adds one configuration for each font
    // and writes the cache before any fallback is merged.
    font->ConfigData = &atlas.ConfigData[static_cast<int>(i)];
    font->ConfigDataCount = 1;
    font->ContainerAtlas = &atlas;
    font->FallbackChar = f.fallback;
    font->EllipsisChar = f.ellipsis;
    font->DotChar = f.dot;
    font->Glyphs.resize(static_cast<int>(f.glyphs.size()));
    std::copy(f.glyphs.begin(), f.glyphs.end(), font->Glyphs.Data);
    // Rebuilds the character index and advances from the glyphs, which is why neither is stored.
    // It needs the glyphs and the fallback characters set first.
    font->BuildLookupTable();
  }
  atlas.TexReady = true;
  return true;
}

// The atlas copies font bytes it does not own, once for every size and
// style that reads them; these bytes outlive the atlas's use, so it reads
// them where they are and never frees them.
ImFont* add_borrowed_font(ImFontAtlas& atlas, ImFontConfig config) {
  // AddFont copies the data when this flag is false, so it is true during the call. Clearing it on
  // the stored entry afterwards keeps the atlas from freeing memory that belongs to a vector.
  config.FontDataOwnedByAtlas = true;
  ImFont* font = atlas.AddFont(&config);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

}  // namespace

const ImWchar* default_glyph_ranges() { return glyph_ranges; }

// A relative XDG_CACHE_HOME is ignored in favour of HOME. With neither usable the path is empty,
// which load takes as no cache.
std::filesystem::path default_font_cache_file() {
  std::filesystem::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME");
      cache && std::filesystem::path(cache).is_absolute()) {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".cache";
  } else {
    return {};
  }
  return base / "com.tarvelin.tarvelin-app" / "font-atlas.bin";
}

// Forgets the baked fonts but keeps the fallbacks and wanted characters. The atlas goes first,
// while the bytes it points to still exist. Its merged entries vanish with it, so each fallback is
// marked unmerged and the next rebuild adds it again.
void Fonts::clear() {
  if (atlas_) atlas_->Clear();
  baked_.clear();
  files_.clear();
  paths_.clear();
  for (auto& f : fallbacks_) f.merged = false;
  dirty_ = !wanted_.empty() && !fallbacks_.empty();
}

// All three files are read before anything is changed, so a read error leaves the earlier fonts in
// use. The ranges are kept by pointer and read again in later rebuilds, so they must live as long
// as the atlas's use.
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
  for (std::size_t i = 0; i < data.size(); ++i) {
    files_.push_back(std::move(data[i]));
    paths_.push_back(*paths[i]);
  }
  // The index in files_ doubles as the FontStyle value, so the order regular, bold, mono has to
  // match that enum; read_files_again relies on it too.
  for (std::size_t style = 0; style < files_.size(); ++style) {
    for (float size : font_sizes) {
      ImFontConfig config;
      config.FontData = files_[style].data();
      config.FontDataSize = static_cast<int>(files_[style].size());
      config.SizePixels = std::round(size * scale);
      config.GlyphRanges = ranges;
      config.OversampleH = 1;  // FreeType ignores oversampling; keep the atlas small
      config.OversampleV = 1;
      std::snprintf(config.Name, sizeof(config.Name), "%s %.0fpt",
                    style == 0   ? "regular"
                    : style == 1 ? "bold"
                                 : "mono",
                    size);
      ImFont* font = add_borrowed_font(atlas, config);
      // Glyphs are baked in whole physical pixels and scaled back for layout. Size 15 at scale
      // 1.25 gives 18.75, baked at 19 and laid out at 19 × 0.8 = 15.2. The scale must not be zero.
      font->Scale = 1.0f / scale;
      baked_.push_back({font, static_cast<FontStyle>(style), size, config.SizePixels});
    }
  }
  const std::string key =
      files.cache.empty() ? std::string() : cache_key(files, scale, ranges, atlas.FontBuilderFlags);
  // Tried after the fonts are added, since read_cache fills existing fonts and compares their
  // number.
  from_cache_ = !files.cache.empty() && read_cache(atlas, files.cache, key);
  if (!from_cache_) {
    if (!atlas.Build()) {
      clear();
      return fail("the font atlas could not be built");
    }
    if (!files.cache.empty()) write_cache(atlas, files.cache, key);
  }
  ImGui::GetIO().FontDefault = get(FontStyle::Regular, body_font_size);
  return {};
}

// Uses ImGui's embedded font for all three styles. paths_ stays empty, which tells
// read_files_again that there is nothing to reload.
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

// Picks the nearest baked size of the style. On a tie the earlier entry stays: with 12 and 16
// baked, 14 gives whichever was added first. Null means the style has no baked font.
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
  // The first bytes given for a key win; empty data is ignored and leaves the key free for a later
  // call.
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

// The first Regular entry answers for the others of that style, which share its file and ranges.
// Before any font is loaded nothing is covered, so needed characters are still collected.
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
    // A character already wanted is skipped even if no fallback has it, so text repeated every
    // frame does not trigger a rebuild each time.
    if (wanted_.contains(c) || covered(c)) continue;
    wanted_.insert(c);
    if (!fallbacks_.empty()) dirty_ = true;
  }
}

// Returns true only after a successful build, when the texture has new contents.
bool Fonts::rebuild_if_needed() {
  if (!dirty_ || !atlas_ || baked_.empty() || fallbacks_.empty()) return false;
  // Cleared before the files are read, so a failure is not retried on every call but waits for a
  // new character or fallback.
  dirty_ = false;
  // Without the files the texture uploaded last stays, as without a fallback.
  if (!read_files_again()) return false;
  fallback_ranges_.clear();
  // Joins neighbouring characters into inclusive pairs, relying on wanted_ iterating in ascending
  // order. 4E00, 4E01 and 4E05 become 4E00–4E01, 4E05–4E05, then the closing zero.
  for (auto it = wanted_.begin(); it != wanted_.end();) {
    ImWchar first = *it;
    ImWchar last = first;
    for (++it; it != wanted_.end() && *it == last + 1; ++it) last = *it;
    fallback_ranges_.push_back(first);
    fallback_ranges_.push_back(last);
  }
  fallback_ranges_.push_back(0);

  for (auto& fallback : fallbacks_) {
    // Entries merged earlier are still in the atlas; adding them again would duplicate them. They
    // only need the new range list, set below.
    if (fallback.merged) continue;
    fallback.merged = true;
    for (const auto& b : baked_) {
      ImFontConfig config;
      config.FontData = fallback.bytes.data();
      config.FontDataSize = static_cast<int>(fallback.bytes.size());
      config.MergeMode = true;
      config.DstFont = b.font;
      config.SizePixels = b.pixels;
      config.OversampleH = 1;
      config.OversampleV = 1;
      config.GlyphRanges = fallback_ranges_.data();
      std::snprintf(config.Name, sizeof(config.Name), "%s", fallback.key.c_str());
      add_borrowed_font(*atlas_, config);
    }
  }
  // Every fallback entry reads the same, newly built range list.
  for (auto& config : atlas_->ConfigData) {
    // Refilling the list may have moved its buffer, leaving older entries with a stale pointer.
    // Base entries are not in merge mode and keep the ranges given to load.
    if (config.MergeMode) config.GlyphRanges = fallback_ranges_.data();
  }
  atlas_->ClearTexData();
  return atlas_->Build();
}

void Fonts::drop_build_inputs() {
  if (!atlas_) return;
  atlas_->ClearTexData();  // TexReady stays: the fonts are built, NewFrame asks no more
  if (files_.empty()) return;
  for (ImFontConfig& config : atlas_->ConfigData) {
    for (const auto& file : files_) {
      // Matching by address leaves the fallback entries alone; their bytes stay in fallbacks_. The
      // pointers are reset before files_ is cleared so that none dangles.
      if (config.FontData == file.data()) {
        config.FontData = nullptr;
        config.FontDataSize = 0;
      }
    }
  }
  files_.clear();
}

// The baked fonts' configurations come first in the atlas, in baked_'s
// order; each reads the file of its style.
bool Fonts::read_files_again() {
  // Either the bytes are still held and the configurations valid, or the built-in font is in use
  // and has no files.
  if (!files_.empty() || paths_.empty()) return true;
  std::vector<std::vector<unsigned char>> read;
  for (const auto& path : paths_) {
    auto bytes = read_file(path);
    if (!bytes) {
      std::fputs(fmt::format("fonts: {}; no fallback glyphs are added\n", bytes.error()).c_str(),
                 stderr);
      return false;
    }
    read.push_back(std::move(*bytes));
  }
  // Replaced only once every file has been read, so a failure leaves no mix of old and new. Merged
  // entries come after the baked ones and need no new pointer.
  files_ = std::move(read);
  for (std::size_t i = 0; i < baked_.size(); ++i) {
    auto& file = files_[static_cast<std::size_t>(baked_[i].style)];
    ImFontConfig& config = atlas_->ConfigData[static_cast<int>(i)];
    config.FontData = file.data();
    config.FontDataSize = static_cast<int>(file.size());
  }
  return true;
}

// Asks the font get would choose, so the answer is for the nearest baked size; false when the
// style has none.
bool Fonts::has_glyph(FontStyle style, float size, ImWchar c) const {
  const ImFont* font = get(style, size);
  return font && font->FindGlyphNoFallback(c) != nullptr;
}

}  // namespace tarvelin::platform::ui
