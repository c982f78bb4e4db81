#pragma once

// The release manifest "latest.json": reading it and choosing the offer for
// the running copy's install kind.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/semver.hpp"
#include "core/update/update_status.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;              // none when absent or only white space
  std::map<std::string, UpdateAsset> platforms;  // the empty key: top-level url and signature
};

// Bounds on what a manifest may bring: the document itself, and the release
// notes, which every frame lays out while they show (longer notes are cut and
// end in "…").
inline constexpr std::size_t manifest_max_bytes = 1024 * 1024;
inline constexpr std::size_t notes_max_characters = 20'000;

Result<ReleaseManifest> parse_manifest(std::string_view body);

// UpToDate, or Available with the offer (with an asset when one fits).
UpdateStatus select_platform_asset(const ReleaseManifest& manifest, std::string_view running,
                                   const InstallKind& kind);

}  // namespace tarvelin::core
