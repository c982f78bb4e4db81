#pragma once

// The release manifest "latest.json": reading it and choosing the offer for
// the running copy's install kind.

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

Result<ReleaseManifest> parse_manifest(std::string_view body);

// UpToDate, or Available with the offer (with an asset when one fits).
UpdateStatus select_platform_asset(const ReleaseManifest& manifest, std::string_view running,
                                   const InstallKind& kind);

}  // namespace tarvelin::core
