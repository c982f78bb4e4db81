#include "platform/kube/json_scan.hpp"

#include <cstring>

#include "platform/json/number_range.hpp"

namespace tarvelin::platform::kube::detail {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool value() {
    skip_space();
    if (p_ == end_) return error("unexpected end of text");
    switch (*p_) {
      case '{': return object();
      case '[': return array();
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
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
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool error(const char* what) {
    if (problem_.empty()) problem_ = std::string(what) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }
  const std::string& problem() const { return problem_; }

  bool string() {
    if (p_ == end_ || *p_ != '"') return error("expected a string");
    ++p_;
    while (true) {
      // Fast path over plain ASCII.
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

  bool enter() {
    if (++depth_ > max_json_depth) return error("nesting too deep");
    return true;
  }
  void leave() { --depth_; }

 private:

  bool object() {
    ++p_;
    if (!enter()) return false;
    if (consume('}')) {
      leave();
      return true;
    }
    while (true) {
      skip_space();
      if (!string()) return false;
      if (!consume(':')) return error("expected ':'");
      if (!value()) return false;
      if (consume(',')) continue;
      if (consume('}')) break;
      return error("expected ',' or '}'");
    }
    leave();
    return true;
  }

  bool array() {
    ++p_;
    if (!enter()) return false;
    if (consume(']')) {
      leave();
      return true;
    }
    while (true) {
      if (!value()) return false;
      if (consume(',')) continue;
      if (consume(']')) break;
      return error("expected ',' or ']'");
    }
    leave();
    return true;
  }

  bool literal(const char* word) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return error("invalid literal");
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
      if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
      else return error("invalid \\u escape");
    }
    return true;
  }

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return error("unterminated string");
    char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': {
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return error("lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return error("lone high surrogate");
          p_ += 2;
          unsigned low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return error("invalid surrogate pair");
        }
        return true;
      }
      default: return error("invalid escape");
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
      ok = left >= 4 && in(byte(1), 0x90, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF);
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
      ok = left >= 4 && in(byte(1), 0x80, 0xBF) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF);
    } else if (c == 0xF4) {
      n = 4;
      ok = left >= 4 && in(byte(1), 0x80, 0x8F) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF);
    }
    if (!ok) return error("invalid UTF-8 in string");
    p_ += n;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string problem_;
};

}  // namespace

std::optional<std::string> json_problem(std::string_view text) {
  Scanner scanner(text);
  if (!scanner.value()) return scanner.problem();
  if (!scanner.at_end()) {
    scanner.error("unexpected text after the value");
    return scanner.problem();
  }
  return std::nullopt;
}

std::optional<ListLayout> scan_list(std::string_view text, std::string& problem) {
  Scanner s(text);
  ListLayout layout;
  auto failed = [&]() -> std::optional<ListLayout> {
    problem = s.problem().empty() ? "not a JSON object" : s.problem();
    return std::nullopt;
  };
  if (!s.consume('{')) return failed();
  s.enter();
  if (!s.consume('}')) {
    while (true) {
      s.skip_space();
      const char* key_start = s.position();
      if (!s.string()) return failed();
      std::string_view key(key_start + 1, static_cast<std::size_t>(s.position() - key_start - 2));
      if (!s.consume(':')) {
        s.error("expected ':'");
        return failed();
      }
      if (key == "items") {
        layout.items_seen = true;
        if (s.peek('[')) {
          s.consume('[');
          s.enter();
          if (!s.consume(']')) {
            while (true) {
              s.skip_space();
              const char* start = s.position();
              if (!s.value()) return failed();
              layout.items.emplace_back(start, static_cast<std::size_t>(s.position() - start));
              if (s.consume(',')) continue;
              if (s.consume(']')) break;
              s.error("expected ',' or ']'");
              return failed();
            }
          }
          s.leave();
        } else if (!s.peek('n') || !s.value()) {
          s.error("items is not a list");
          return failed();
        }
      } else {
        s.skip_space();
        const char* start = s.position();
        if (!s.value()) return failed();
        std::string_view member(start, static_cast<std::size_t>(s.position() - start));
        if (key == "apiVersion") layout.api_version = member;
        if (key == "kind") layout.kind = member;
        if (key == "metadata") layout.metadata = member;
      }
      if (s.consume(',')) continue;
      if (s.consume('}')) break;
      s.error("expected ',' or '}'");
      return failed();
    }
  }
  if (!s.at_end()) {
    s.error("unexpected text after the value");
    return failed();
  }
  return layout;
}

}  // namespace tarvelin::platform::kube::detail
