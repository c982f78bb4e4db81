#pragma once

// Semantic versions (2.0.0) as the release manifest and the signatures name
// them: parsing, writing back and the two orders the updater needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
  bool operator==(const SemVer&) const = default;
};

// major.minor.patch[-pre][+build], nothing around it; numbers without
// leading zeros, numeric pre-release identifiers likewise.
Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

// Precedence of Semantic Versioning 2.0.0: build metadata is ignored.
int compare_precedence(const SemVer& a, const SemVer& b);
// Precedence, then build metadata as the last tie-break (none first; parts
// of digits only as numbers and before the others; a prefix first).
int compare_versions(const SemVer& a, const SemVer& b);

// Every leading "v" removed.
std::string_view strip_leading_v(std::string_view text);

}  // namespace tarvelin::core
