/*
 * Parses version text strictly into a SemVer, writes it back and orders two versions. parse_semver
 * cuts the text up from its end: build metadata first, then pre-release, then the three numbers,
 * and the first problem found becomes the error. Both orders return -1, 0 or 1 and share one list
 * comparison. No function here keeps state between calls.
 */
#include "core/update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tarvelin::core {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes, since the zero rule needs a second digit. 18446744073709551616, one above the 64-bit
// maximum, fails as too large and does not wrap.
Result<std::uint64_t> number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size())
    return fail(std::string(what) + " is too large");
  return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty piece. The
// callers' checks on each piece then reject them. The views point into text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    out.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Works on the digits themselves, so identifiers too long for 64 bits still compare. Build
// metadata may carry leading zeros, hence the trimming: "007" equals "7", and "000" becomes empty.
int compare_numbers(std::string_view a, std::string_view b) {
  // Digit strings without leading zeros: the longer is larger.
  const auto a_trim = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const auto b_trim = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (a_trim.size() != b_trim.size()) return a_trim.size() < b_trim.size() ? -1 : 1;
  const int c = a_trim.compare(b_trim);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? -1 : 1;
  return compare_text(a, b);
}

// The first differing identifier decides. If one list is a prefix of the other, the shorter sorts
// first.
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_identifier(a[i], b[i])) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The plus is looked for first because build metadata may contain a dash: "1.0.0+a-b" has no
  // pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto part : split(core.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return fail("invalid build metadata");
      v.build.emplace_back(part);
    }
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto part : split(core.substr(dash + 1), '.')) {
      if (!identifier_chars(part)) return fail("invalid pre-release identifier");
      // Only pre-release identifiers are held to this: "1.0.0-007" fails, "1.0.0+007" parses.
      if (all_digits(part) && part.size() > 1 && part[0] == '0')
        return fail("pre-release identifier has a leading zero");
      v.pre.emplace_back(part);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return fail("expected major.minor.patch");
  auto major = number(parts[0], "major version");
  if (!major) return fail(major.error());
  auto minor = number(parts[1], "minor version");
  if (!minor) return fail(minor.error());
  auto patch = number(parts[2], "patch version");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  auto join = [&](char lead, const std::vector<std::string>& parts) {
    if (parts.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += '.';
      out += parts[i];
    }
  };
  join('-', v.pre);
  join('+', v.build);
  return out;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release is newer than its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Here both lists are empty or neither is; compare_lists alone would put the release before its
  // pre-releases.
  return compare_lists(a.pre, b.pre);
}

// A result of 0 is weaker than operator==: "1.0.0+01" and "1.0.0+1" tie here but are not equal.
int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = compare_precedence(a, b)) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace tarvelin::core
