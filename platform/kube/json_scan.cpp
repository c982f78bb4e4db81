#include "platform/kube/json_scan.hpp"

// Index of this file
// [SECTION] Walks over strings and brackets
// [SECTION] Scanner
// [SECTION] Checks and repairs
// [SECTION] Metadata reads
// [SECTION] List scan
// [SECTION] List cutter

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/json/number_range.hpp"

namespace tarvelin::platform::kube::detail {
namespace {

// [SECTION] Walks over strings and brackets

using nlohmann::json;

// The code unit of four hex digits at `p`.
std::optional<unsigned> hex_unit(const char* p, const char* end) {
  if (end - p < 4) return std::nullopt;
  unsigned out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    out <<= 4;
    if (c >= '0' && c <= '9')
      out |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      out |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      out |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return out;
}

// A \uDC00-\uDFFF escape at `p`, which pairs with a high surrogate before it.
bool low_surrogate_follows(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
  const auto unit = hex_unit(p + 2, end);
  return unit && *unit >= 0xDC00 && *unit <= 0xDFFF;
}

// The first quote or backslash at or after `p`, or `end`.
const char* quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && *p != '"' && *p != '\\') ++p;
  return p;
}

// Where the quotes, backslashes and brackets of 64 bytes stand, a bit each.
struct BlockMasks {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// Inlined: it is the inner step of every walk, and its masks stay in registers.
[[gnu::always_inline]] inline BlockMasks block_masks(const char* p) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' and ']' are '{' and '}' less 0x20, and no other byte folds onto these.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const auto bits = [](__m128i v, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
  };
  for (int i = 0; i < 4; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i folded = _mm_or_si128(block, fold);
    m.quote |= bits(_mm_cmpeq_epi8(block, quote), 16 * i);
    m.backslash |= bits(_mm_cmpeq_epi8(block, backslash), 16 * i);
    m.open |= bits(_mm_cmpeq_epi8(folded, open), 16 * i);
    m.close |= bits(_mm_cmpeq_epi8(folded, close), 16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    const char c = p[i];
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '{' || c == '[') m.open |= bit;
    if (c == '}' || c == ']') m.close |= bit;
  }
#endif
  return m;
}

// The bytes a backslash escapes; `carry` says the block's first byte is one
// and, after, that its last byte is a backslash that escapes the next.
std::uint64_t escaped_bits(std::uint64_t backslash, bool& carry) {
  std::uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslash &= ~std::uint64_t{1};
    carry = false;
  }
  while (backslash != 0) {
    const int at = __builtin_ctzll(backslash);
    if (at == 63) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{2} << at;
    backslash &= ~(std::uint64_t{3} << at);  // an escaped backslash escapes nothing
  }
  return escaped;
}

// Each bit the parity of the bits up to it: 1 from an opening quote up to
// the byte before its closing one.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Just past the object or array at `p`, read for its strings and brackets
// only; null when they do not close in order before `end`. It reads 64
// bytes at a time, as bit masks, so that only the brackets are visited.
const char* container_end(const char* p, const char* end) {
  if (p == end || (*p != '{' && *p != '[')) return nullptr;
  char closers[max_json_depth];
  std::size_t depth = 0;
  std::uint64_t in_string = 0;  // all ones while a string goes on into the next block
  bool carry = false;
  const auto size = static_cast<std::size_t>(end - p);
  for (std::size_t offset = 0; offset < size; offset += 64) {
    const char* block = p + offset;
    const std::size_t left = size - offset;
    char tail[64];
    const char* bytes = block;
    if (left < sizeof tail) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, left);
      bytes = tail;
    }
    const BlockMasks m = block_masks(bytes);
    const std::uint64_t quotes = m.quote & ~escaped_bits(m.backslash, carry);
    const std::uint64_t inside = prefix_xor(quotes) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    for (std::uint64_t brackets = (m.open | m.close) & ~inside; brackets != 0;
         brackets &= brackets - 1) {
      const int at = __builtin_ctzll(brackets);
      const char c = bytes[at];
      if (c == '{' || c == '[') {
        if (depth >= sizeof closers) return nullptr;
        closers[depth++] = c == '{' ? '}' : ']';
      } else {
        if (depth == 0 || closers[depth - 1] != c) return nullptr;
        if (--depth == 0) return block + at + 1;
      }
    }
  }
  return nullptr;
}

const char* space_end(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// Just past the string whose opening quote is at `p`; null when it does not
// end before `end`.
const char* string_end(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = quote_or_backslash(p, end);
    if (p == end) return nullptr;
    if (*p == '"') return p + 1;
    if (end - p < 2) return nullptr;
    p += 2;
  }
}

// Just past the value at `p`, read for its strings and brackets only.
const char* value_end(const char* p, const char* end) {
  if (p == end) return nullptr;
  if (*p == '"') return string_end(p, end);
  if (*p == '{' || *p == '[') return container_end(p, end);
  const char* start = p;
  while (p != end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\r' &&
         *p != '\t' && *p != '"' && *p != ':' && *p != '{' && *p != '[')
    ++p;
  return p == start ? nullptr : p;
}

// Calls `on_member(key, value start)` for each member of the object at `p`;
// `on_member` gives back the end of the value, or null to stop. Just past
// the object, or null when stopped or when it does not close in order.
template <class OnMember>
const char* members_end(const char* p, const char* end, OnMember&& on_member) {
  if (p == end || *p != '{') return nullptr;
  p = space_end(p + 1, end);
  if (p != end && *p == '}') return p + 1;
  for (;;) {
    if (p == end || *p != '"') return nullptr;
    const char* key_end = string_end(p, end);
    if (key_end == nullptr) return nullptr;
    const std::string_view key(p + 1, static_cast<std::size_t>(key_end - p - 2));
    p = space_end(key_end, end);
    if (p == end || *p != ':') return nullptr;
    p = space_end(p + 1, end);
    const char* after = on_member(key, p);
    if (after == nullptr) return nullptr;
    p = space_end(after, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = space_end(p + 1, end);
  }
}

// One pass over the object at `p` for its strings and brackets, which finds
// metadata.uid and metadata.resourceVersion on the way. `take` is called
// once, as soon as the metadata that holds both has been passed, or at the
// end of an object without them; false from it ends the walk there. Just
// past the object when `take` said yes, else null.
template <class Take>
const char* walk_item(const char* p, const char* end, Take&& take) {
  ObjectVersion version;
  bool taken = false;
  auto metadata_member = [&](std::string_view key, const char* at) {
    const char* after = value_end(at, end);
    if (after != nullptr && (key == "uid" || key == "resourceVersion")) {
      (key == "uid" ? version.uid : version.resource_version) =
          std::string_view(at, static_cast<std::size_t>(after - at));
    }
    return after;
  };
  const char* after = members_end(p, end, [&](std::string_view key, const char* at) {
    if (key != "metadata" || at == end || *at != '{') return value_end(at, end);
    const char* metadata_end = members_end(at, end, metadata_member);
    if (metadata_end != nullptr && !taken && !version.uid.empty() &&
        !version.resource_version.empty()) {
      taken = true;
      if (!take(version)) return static_cast<const char*>(nullptr);
    }
    return metadata_end;
  });
  if (after == nullptr || taken) return after;
  return take(version) ? after : nullptr;
}

// [SECTION] Scanner

class Scanner {
 public:
  // `offset`: where the text stands in a longer one, for the positions a
  // problem names.
  explicit Scanner(std::string_view text, std::size_t offset = 0)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), offset_(offset) {}

  // One whole value, nested containers kept on `open_` rather than on the
  // call stack. Depth beyond max_json_depth is noted, not refused, so that
  // the value's end is still found.
  bool value() {
    open_.clear();
    for (;;) {
      skip_space();
      if (p_ == end_) return error("unexpected end of text");
      bool closed = false;  // a whole value ended here
      switch (*p_) {
        case '{':
        case '[': {
          const char bracket = *p_++;
          open_.push_back(bracket);
          if (open_.size() > static_cast<std::size_t>(max_json_depth)) too_deep_ = true;
          const char close = bracket == '{' ? '}' : ']';
          if (consume(close)) {
            open_.pop_back();
            closed = true;
          } else if (bracket == '{' && !member_key()) {
            return false;
          }
          break;
        }
        case '"':
          if (!string()) return false;
          closed = true;
          break;
        case 't':
          if (!literal("true")) return false;
          closed = true;
          break;
        case 'f':
          if (!literal("false")) return false;
          closed = true;
          break;
        case 'n':
          if (!literal("null")) return false;
          closed = true;
          break;
        default:
          if (!number()) return false;
          closed = true;
      }
      if (!closed) continue;
      // After a value: close what ends here, then expect the next element
      // or member of the innermost open container.
      for (;;) {
        if (open_.empty()) return true;
        const bool object = open_.back() == '{';
        if (consume(',')) {
          if (object && !member_key()) return false;
          break;
        }
        if (consume(object ? '}' : ']')) {
          open_.pop_back();
          continue;
        }
        return error(object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

  bool too_deep() const { return too_deep_; }
  bool lone_surrogates() const { return lone_; }
  void clear_findings() {
    too_deep_ = false;
    lone_ = false;
  }

  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  bool consume(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return p_ != end_ && *p_ == c;
  }
  const char* position() const { return p_; }
  const char* end() const { return end_; }
  void move_to(const char* at) { p_ = at; }
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool error(const char* what) {
    if (problem_.empty()) {
      problem_ = std::string(what) + " at byte " +
                 std::to_string(static_cast<std::size_t>(p_ - begin_) + offset_);
    }
    return false;
  }
  const std::string& problem() const { return problem_; }

  bool string() {
    if (p_ == end_ || *p_ != '"') return error("expected a string");
    ++p_;
    while (true) {
      // Fast path over plain ASCII, sixteen or eight bytes at a time, then
      // byte by byte.
      skip_plain_ascii16();
      while (end_ - p_ >= 8 && plain_ascii8(p_)) p_ += 8;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return error("unterminated string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return error("control character in string");
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      if (!utf8()) return false;
    }
  }

 private:
  // Moves to the first quote, backslash, control character or byte outside
  // ASCII among the next sixteen-byte blocks; stops short of the end.
  void skip_plain_ascii16() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // A signed compare below 0x20 takes control characters and every byte
      // from 0x80 up alike.
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                       _mm_cmplt_epi8(block, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) {
        p_ += __builtin_ctz(mask);
        return;
      }
      p_ += 16;
    }
#endif
  }

  // No byte of the eight is a quote, a backslash, a control character or
  // outside ASCII. It may say no for plain bytes too; the byte loop decides.
  static bool plain_ascii8(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t x = 0;
    std::memcpy(&x, at, sizeof x);
    const auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t special = zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\')) |
                                  ((x - ones * 0x20) & ~x & highs) | (x & highs);
    return special == 0;
  }

  bool member_key() {
    skip_space();
    if (!string()) return false;
    if (!consume(':')) return error("expected ':'");
    return true;
  }

  bool literal(const char* word) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
      return error("invalid literal");
    p_ += n;
    return true;
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool number() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return error("invalid number");
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return error("invalid value");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return error("invalid number");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return error("invalid number");
    }
    if (platform::json::number_overflows_double(
            std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
      p_ = start;
      return error("number out of range");
    }
    return true;
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return error("invalid \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<unsigned>(c - 'A' + 10);
      else
        return error("invalid \\u escape");
    }
    return true;
  }

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return error("unterminated string");
    char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          lone_ = true;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (!low_surrogate_follows(p_, end_)) {
            lone_ = true;  // what follows is read on its own
          } else {
            p_ += 6;
          }
        }
        return true;
      }
      default:
        return error("invalid escape");
    }
  }

  // One multi-byte UTF-8 sequence, by the ranges of RFC 3629.
  bool utf8() {
    auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    unsigned char c = byte(0);
    std::ptrdiff_t left = end_ - p_;
    int n = 0;
    bool ok = false;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
      ok = left >= 2 && in(byte(1), 0x80, 0xBF);
    } else if (c == 0xE0) {
      n = 3;
      ok = left >= 3 && in(byte(1), 0xA0, 0xBF) && in(byte(2), 0x80, 0xBF);
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      n = 3;
      ok = left >= 3 && in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF);
    } else if (c == 0xED) {
      n = 3;
      ok = left >= 3 && in(byte(1), 0x80, 0x9F) && in(byte(2), 0x80, 0xBF);
    } else if (c == 0xF0) {
      n = 4;
      ok = left >= 4 && in(byte(1), 0x90, 0xBF) && in(byte(2), 0x80, 0xBF) &&
           in(byte(3), 0x80, 0xBF);
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
      ok = left >= 4 && in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) &&
           in(byte(3), 0x80, 0xBF);
    } else if (c == 0xF4) {
      n = 4;
      ok = left >= 4 && in(byte(1), 0x80, 0x8F) && in(byte(2), 0x80, 0xBF) &&
           in(byte(3), 0x80, 0xBF);
    }
    if (!ok) return error("invalid UTF-8 in string");
    p_ += n;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t offset_ = 0;
  bool too_deep_ = false;
  bool lone_ = false;
  std::string open_;
  std::string problem_;
};

constexpr std::string_view too_deep_text = "it nests more than 512 levels deep";

}  // namespace

// [SECTION] Checks and repairs

ValueCheck check_json(std::string_view text) {
  Scanner scanner(text);
  ValueCheck check;
  if (!scanner.value()) {
    check.problem = scanner.problem();
  } else if (!scanner.at_end()) {
    scanner.error("unexpected text after the value");
    check.problem = scanner.problem();
  }
  check.too_deep = scanner.too_deep();
  check.lone_surrogates = scanner.lone_surrogates();
  return check;
}

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    if (*p != '\\') {
      out.push_back(*p++);
      continue;
    }
    // Backslashes stand only inside strings, so every one opens an escape.
    if (end - p < 2 || p[1] != 'u') {
      out.append(p, static_cast<std::size_t>(std::min<std::ptrdiff_t>(2, end - p)));
      p += std::min<std::ptrdiff_t>(2, end - p);
      continue;
    }
    const auto unit = hex_unit(p + 2, end);
    if (unit && *unit >= 0xD800 && *unit <= 0xDBFF && low_surrogate_follows(p + 6, end)) {
      out.append(p, 12);
      p += 12;
    } else if (unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
      out += "\\ufffd";
      p += 6;
    } else {
      out.append(p, 2);
      p += 2;
    }
  }
  return out;
}

// [SECTION] Metadata reads

namespace {

// Calls `on_member(key)` with the scanner at each member value of the object
// that starts the text; `on_member` reads the value and returns false to stop.
template <class OnMember>
void read_members(Scanner& s, OnMember&& on_member) {
  if (!s.consume('{')) return;
  if (s.consume('}')) return;
  for (;;) {
    s.skip_space();
    const char* key_start = s.position();
    if (!s.string()) return;
    const std::string_view key(key_start + 1,
                               static_cast<std::size_t>(s.position() - key_start - 2));
    if (!s.consume(':') || !on_member(key)) return;
    if (!s.consume(',')) return;
  }
}

// Calls `on_field(key, raw value)` for every member of the object's
// metadata; `on_field` returns false once it has what it wants.
// With `before_items`, only a metadata ahead of the list's items is read.
template <class OnField>
void read_metadata(std::string_view text, OnField&& on_field, bool before_items = false) {
  Scanner s(text);
  bool done = false;
  read_members(s, [&](std::string_view key) {
    if (before_items && key == "items") return false;
    if (key != "metadata" || !s.peek('{')) return s.value();
    read_members(s, [&](std::string_view inner) {
      s.skip_space();
      const char* start = s.position();
      if (!s.value()) return false;
      const std::string_view member(start, static_cast<std::size_t>(s.position() - start));
      if (!on_field(inner, member)) done = true;
      return !done;
    });
    return !done && s.consume('}');
  });
}

}  // namespace

void read_list_metadata_ahead(std::string_view text, const MetadataField& on_field) {
  read_metadata(text, on_field, true);
}

ObjectName object_name(std::string_view text) {
  ObjectName out;
  auto string_value = [](std::string_view token) {
    json value = json::parse(replace_lone_surrogates(token), nullptr, false);
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  read_metadata(text, [&](std::string_view key, std::string_view member) {
    if (key == "name") out.name = string_value(member);
    if (key == "namespace") out.namespace_name = string_value(member);
    return true;
  });
  return out;
}

ObjectVersion object_version(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  ObjectVersion out;
  walk_item(space_end(p, end), end, [&](const ObjectVersion& version) {
    out = version;
    return false;
  });
  return out;
}

std::optional<std::string> json_problem(std::string_view text) {
  ValueCheck check = check_json(text);
  if (check.problem) return std::move(check.problem);
  if (check.too_deep) return std::string(too_deep_text);
  return std::nullopt;
}

// [SECTION] List scan

std::optional<ListLayout> scan_list(std::string_view text, std::string& problem,
                                    const KnownItem& known) {
  ListLayout layout;
  const ItemTaker take{[&](std::string_view item, bool lone_surrogates) {
                         if (lone_surrogates) layout.repaired.push_back(layout.items.size());
                         layout.items.push_back(item);
                       },
                       [&](const RefusedItem& item) { layout.refused.push_back(item); },
                       [&](std::string_view key, std::string_view member) {
                         if (key == "apiVersion") layout.api_version = member;
                         if (key == "kind") layout.kind = member;
                         if (key == "metadata") layout.metadata = member;
                       }};
  ListCutter cutter(known);
  if (!cutter.read_whole(text, take)) {
    problem = cutter.problem();
    return std::nullopt;
  }
  layout.items_seen = cutter.items_seen();
  return layout;
}

// [SECTION] List cutter

namespace {

// The bytes a number or a literal is made of, and some it is not, so that
// the scanner finds where it stops and what is wrong.
bool scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

// Just past the item at `p` when it ends where and as the text read before
// ended (its size and last bytes, and no byte held after it but what may
// follow an item), else null.
const char* kept_end(const char* p, const char* end, const KnownAnswer& answer) {
  if (answer.size == 0 || answer.size < answer.tail.size() ||
      answer.size > static_cast<std::size_t>(end - p)) {
    return nullptr;
  }
  const char* after = p + answer.size;
  if (after[-1] != '}' ||
      std::memcmp(after - answer.tail.size(), answer.tail.data(), answer.tail.size()) != 0) {
    return nullptr;
  }
  // A byte not held yet cannot make the verdict: it would then depend on
  // where the answer was cut.
  const char* next = space_end(after, end);
  return next == end || *next == ',' || *next == ']' ? after : nullptr;
}

}  // namespace

// Just past the item at `p` (in text_) when known_ names it, else null, for
// the item to be read whole.
const char* ListCutter::known_item_end(const char* p, const char* end) {
  const std::size_t at = offset_ + static_cast<std::size_t>(p - text_.data());
  const char* kept = nullptr;
  const char* walked = walk_item(p, end, [&](const ObjectVersion& version) {
    if (version.uid.empty() || version.resource_version.empty()) return false;
    if (asked_at_ != at) {
      asked_at_ = at;
      asked_answer_ = known_(version.uid, version.resource_version);
    }
    if (!asked_answer_.known) return false;
    // Most of an item comes after its metadata: the walk goes on over it
    // only when the item does not end as it did.
    kept = kept_end(p, end, asked_answer_);
    return kept == nullptr;
  });
  return kept != nullptr ? kept : walked;
}

bool ListCutter::refuse(const std::string& problem) {
  problem_ = problem.empty() ? "not a JSON object" : problem;
  step_ = Step::Refused;
  text_ = {};
  std::string().swap(buffer_);
  return false;
}

// Whether the value at at_ has come to its end: its closing bracket or
// quote, or the byte after a number or literal, looked for from where the
// last call stopped. Only strings and brackets are followed; the scanner
// judges the value once it is whole, and where the two disagree on its
// shape the scanner stops at a fault before that end, as it would in the
// whole text.
bool ListCutter::value_whole() {
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  if (!tracking_) {
    tracking_ = true;
    const char c = begin[at_];
    shape_ = c == '{' || c == '[' ? Shape::Container : c == '"' ? Shape::String : Shape::Scalar;
    depth_ = 0;
    escaped_ = false;
    in_string_ = shape_ == Shape::String;
    hex_left_ = 0;
    scanned_ = in_string_ ? at_ + 1 : at_;
  }
  const char* p = begin + scanned_;
  if (shape_ == Shape::Scalar) {
    while (p != end && scalar_byte(*p)) ++p;
    scanned_ = static_cast<std::size_t>(p - begin);
    return p != end;
  }
  while (p != end) {
    // Outside escapes, a container is walked 64 bytes at a time, as bit
    // masks, so that only its brackets are visited; a block with a
    // backslash takes the byte walk, which follows escapes as the whole
    // reading does.
    const char* stop = end;
    if (shape_ == Shape::Container && !escaped_ && hex_left_ == 0 && end - p >= 64) {
      const BlockMasks m = block_masks(p);
      if (m.backslash == 0) {
        const std::uint64_t inside = prefix_xor(m.quote) ^ (in_string_ ? ~std::uint64_t{0} : 0);
        for (std::uint64_t brackets = (m.open | m.close) & ~inside; brackets != 0;
             brackets &= brackets - 1) {
          const int at = __builtin_ctzll(brackets);
          const char c = p[at];
          if (c == '{' || c == '[') {
            ++depth_;
          } else if (--depth_ == 0) {
            in_string_ = false;
            scanned_ = static_cast<std::size_t>(p + at + 1 - begin);
            return true;
          }
        }
        in_string_ = (inside >> 63) != 0;
        p += 64;
        continue;
      }
      stop = p + 64;
    }
    while (p < stop) {
      if (in_string_) {
        if (hex_left_ > 0) {
          const auto step = std::min<std::ptrdiff_t>(hex_left_, end - p);
          p += step;
          hex_left_ -= static_cast<int>(step);
          continue;
        }
        if (escaped_) {
          escaped_ = false;
          // A \u escape is judged with its four digits in, where the whole
          // reading judges it, even when a quote stands among them.
          if (*p == 'u') hex_left_ = 4;
          ++p;
          continue;
        }
        p = quote_or_backslash(p, end);
        if (p == end) break;
        if (*p == '\\') {
          escaped_ = true;
          ++p;
          continue;
        }
        in_string_ = false;
        ++p;
        if (shape_ == Shape::String) {
          scanned_ = static_cast<std::size_t>(p - begin);
          return true;
        }
        continue;
      }
      const char c = *p++;
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if ((c == '}' || c == ']') && --depth_ == 0) {
        scanned_ = static_cast<std::size_t>(p - begin);
        return true;
      }
    }
  }
  scanned_ = static_cast<std::size_t>(p - begin);
  return false;
}

// The steps of scan_list, each run by a scanner over what is held once the
// bytes it reads are in; the scanner counts positions in the whole text.
bool ListCutter::advance(bool ended, const ItemTaker& take) {
  while (step_ != Step::Refused) {
    const char* begin = text_.data();
    const char* end = begin + text_.size();
    const char* p = space_end(begin + at_, end);
    at_ = static_cast<std::size_t>(p - begin);
    if (p == end && !ended) return true;
    if (step_ == Step::Trailing) {
      if (p == end) return true;
      Scanner s(std::string_view(p, static_cast<std::size_t>(end - p)), offset_ + at_);
      s.error("unexpected text after the value");
      return refuse(s.problem());
    }
    const bool reads_value = p != end && (step_ == Step::Key || step_ == Step::Item ||
                                          (step_ == Step::Value && (!items_key_ || *p == 'n')));
    // An item read before is stepped over in one walk when it is whole in
    // what is held; only one still coming is tracked for its end first.
    const char* known_end = nullptr;
    const bool known_tried = step_ == Step::Item && known_ && p != end && !tracking_;
    if (known_tried) known_end = known_item_end(p, end);
    if (reads_value && !ended && known_end == nullptr && !value_whole()) return true;
    Scanner s(std::string_view(p, static_cast<std::size_t>(end - p)), offset_ + at_);
    switch (step_) {
      case Step::Open:
        if (!s.consume('{')) return refuse(s.problem());
        step_ = Step::FirstKey;
        break;
      case Step::FirstKey:
        step_ = s.consume('}') ? Step::Trailing : Step::Key;
        break;
      case Step::Key: {
        if (!s.string()) return refuse(s.problem());
        key_.assign(p + 1, static_cast<std::size_t>(s.position() - p - 2));
        items_key_ = key_ == "items";
        if (items_key_) items_seen_ = true;
        step_ = Step::Colon;
        break;
      }
      case Step::Colon:
        if (!s.consume(':')) {
          s.error("expected ':'");
          return refuse(s.problem());
        }
        step_ = Step::Value;
        break;
      case Step::Value:
        if (items_key_ && s.peek('[')) {
          s.consume('[');
          step_ = Step::ItemsOpen;
          break;
        }
        if (items_key_ && (!s.peek('n') || !s.value())) {
          s.error("items is not a list");
          return refuse(s.problem());
        }
        if (!items_key_) {
          if (!s.value()) return refuse(s.problem());
          if (take.member) take.member(key_, {p, static_cast<std::size_t>(s.position() - p)});
        }
        step_ = Step::AfterMember;
        break;
      case Step::ItemsOpen:
        step_ = s.consume(']') ? Step::AfterMember : Step::Item;
        break;
      case Step::Item: {
        if (!known_tried && known_) known_end = known_item_end(p, end);
        if (known_end != nullptr) {
          s.move_to(known_end);
        } else if (!s.value()) {
          return refuse(s.problem());
        }
        const std::string_view item(p, static_cast<std::size_t>(s.position() - p));
        if (s.too_deep()) {
          if (take.refused) take.refused({item, std::string(too_deep_text)});
        } else if (take.item) {
          take.item(item, s.lone_surrogates());
        }
        step_ = Step::AfterItem;
        break;
      }
      case Step::AfterItem:
        if (s.consume(',')) {
          step_ = Step::Item;
        } else if (s.consume(']')) {
          step_ = Step::AfterMember;
        } else {
          s.error("expected ',' or ']'");
          return refuse(s.problem());
        }
        break;
      case Step::AfterMember:
        if (s.consume(',')) {
          step_ = Step::Key;
        } else if (s.consume('}')) {
          step_ = Step::Trailing;
        } else {
          s.error("expected ',' or '}'");
          return refuse(s.problem());
        }
        break;
      case Step::Trailing:
      case Step::Refused:
        break;
    }
    at_ = static_cast<std::size_t>(s.position() - begin);
    tracking_ = false;
  }
  return false;
}

namespace {

// How much of a piece first goes to finish what is held: enough for the
// rest of an item of usual size.
constexpr std::size_t first_part_bytes = std::size_t{16} << 10;

}  // namespace

// The text read next starts where the cut stands.
void ListCutter::move_start_to_cut() {
  offset_ += at_;
  if (tracking_) scanned_ -= at_;
  at_ = 0;
}

bool ListCutter::feed(std::string_view bytes, const ItemTaker& take) {
  if (step_ == Step::Refused) return false;
  if (buffer_.empty()) {
    // Nothing held: the piece is cut where it lies, and only what is still
    // being cut is copied.
    text_ = bytes;
    if (!advance(false, take)) return false;
    buffer_.assign(bytes.substr(at_));
    text_ = buffer_;
    move_start_to_cut();
    return held_in_bounds();
  }
  // What is held is finished with the piece's head; once the cut has passed
  // it, the rest of the piece is cut where it lies, not copied first.
  const std::size_t held = buffer_.size();
  std::size_t used = std::min(bytes.size(), std::max(held, first_part_bytes));
  for (;;) {
    buffer_.append(bytes.substr(buffer_.size() - held, used - (buffer_.size() - held)));
    text_ = buffer_;
    if (!advance(false, take)) return false;
    if (at_ >= held && used < bytes.size()) {
      const std::size_t from = at_ - held;
      move_start_to_cut();
      buffer_.clear();
      return feed(bytes.substr(from), take);
    }
    if (used == bytes.size()) break;
    used = bytes.size();
  }
  // What was handed over goes; what is being cut moves to the front.
  if (at_ > 0) {
    buffer_.erase(0, at_);
    move_start_to_cut();
  }
  return held_in_bounds();
}

// The API server stores objects of a few MiB at most; a value that grows
// past this is an answer that would hold memory until its body cap (a
// compressed answer can be that long for a few KiB on the wire).
bool ListCutter::held_in_bounds() {
  if (buffer_.size() <= max_held_value_bytes) return true;
  return refuse("one value holds more than " + std::to_string(max_held_value_bytes >> 20) +
                " MiB, more than any object the API server stores");
}

bool ListCutter::finish(const ItemTaker& take) {
  if (step_ == Step::Refused) return false;
  text_ = buffer_;
  return advance(true, take);
}

bool ListCutter::read_whole(std::string_view text, const ItemTaker& take) {
  if (step_ == Step::Refused) return false;
  text_ = text;
  return advance(true, take);
}

}  // namespace tarvelin::platform::kube::detail
