/*
 * Turns the text of "latest.json" into a ReleaseManifest and then chooses what to offer the
 * running copy. parse_manifest feeds the text through ManifestReader, which builds the tree and
 * remembers a repeated key; fields and their types are checked only afterwards.
 * select_platform_asset takes the finished manifest, compares versions and tries platform keys in
 * order of preference. Reading failures come back as text starting with "latest.json: ".
 */
#include "core/update/manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "platform/json/bounded_tree.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

using nlohmann::json;

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The JSON reader's message: what went wrong and where.
std::string position_text(std::string_view body, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// An absent key succeeds with an empty optional; a present value that is not a string, null
// included, is an error.
Result<std::optional<std::string>> optional_string(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::optional<std::string>{};
  if (!it->is_string())
    return fail(std::string("invalid type for `") + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Builds the tree under the shared depth bound and names the first key that
// an object holds twice; nlohmann keeps only the last value otherwise.
class ManifestReader : public platform::json::BoundedTreeBuilder {
 public:
  using Base = platform::json::BoundedTreeBuilder;
  explicit ManifestReader(json& root) : Base(root) {}

  bool start_object(std::size_t size) {
    keys_.emplace_back();
    return Base::start_object(size);
  }
  bool end_object() {
    if (!keys_.empty()) keys_.pop_back();
    return Base::end_object();
  }
  // Only the first repeat is recorded and parsing goes on, so a later syntax error is reported
  // instead of it. A top-level object with both "version" and "name" counts as repeating
  // `version`.
  bool key(json::string_t& name) {
    std::string seen = name;
    // At the top level "name" stands in for "version".
    if (keys_.size() == 1 && seen == "name") seen = "version";
    auto& level = keys_.back();
    if (!problem && std::find(level.begin(), level.end(), seen) != level.end())
      problem = "duplicate field `" + seen + "`";
    level.push_back(std::move(seen));
    return Base::key(name);
  }

  std::optional<std::string> problem;

 private:
  // One list per open object, innermost last, so the same key in two different objects is no
  // repeat.
  std::vector<std::vector<std::string>> keys_;
};

}  // namespace

Result<ReleaseManifest> parse_manifest(std::string_view body) {
  json doc;
  ManifestReader reader(doc);
  if (!json::sax_parse(body, &reader, json::input_format_t::json, true, false)) {
    if (reader.too_deep()) return fail("latest.json: " + platform::json::too_deep_text());
    std::string what = reader.error();
    if (auto at = what.find("syntax error"); at != std::string::npos) what = what.substr(at);
    // The reader's byte is used as a count from 1; zero is kept out of the subtraction, which
    // would wrap around.
    const std::size_t byte = reader.error_byte();
    return fail("latest.json: " + what + position_text(body, byte > 0 ? byte - 1 : 0));
  }
  if (reader.problem) return fail("latest.json: " + *reader.problem);
  if (!doc.is_object()) return fail("latest.json: expected a JSON object");

  std::string version_text;
  const json* version = doc.contains("version") ? &doc["version"]
                        : doc.contains("name")  ? &doc["name"]
                                                : nullptr;
  if (!version) return fail("latest.json: missing field `version`");
  if (!version->is_string())
    return fail("latest.json: invalid type for `version`, expected a string");
  version_text = version->get<std::string>();

  auto notes = optional_string(doc, "notes");
  auto url = optional_string(doc, "url");
  auto signature = optional_string(doc, "signature");
  // Checked even when `platforms` is present, so a top-level `url` of the wrong type still fails
  // the manifest.
  for (auto* r : {&notes, &url, &signature})
    if (!*r) return fail("latest.json: " + r->error());

  ReleaseManifest manifest;
  auto parsed = parse_semver(strip_leading_v(trim(version_text)));
  if (!parsed) return fail("latest.json: version " + version_text + ": " + parsed.error());
  manifest.version = std::move(*parsed);

  if (auto it = doc.find("platforms"); it != doc.end()) {
    if (!it->is_object())
      return fail("latest.json: invalid type for `platforms`, expected an object");
    // An entry for some other system is checked too: one bad entry fails the whole manifest. An
    // empty `platforms` object passes and leaves no assets, since the top-level pair is read only
    // when `platforms` is absent.
    for (auto& [key, entry] : it->items()) {
      if (!entry.is_object() || !entry.contains("url") || !entry.contains("signature") ||
          !entry["url"].is_string() || !entry["signature"].is_string()) {
        return fail("latest.json: platform " + key + " needs the strings `url` and `signature`");
      }
      manifest.platforms[key] = {entry["url"].get<std::string>(),
                                 entry["signature"].get<std::string>()};
    }
  } else {
    if (!*url || !*signature)
      return fail("latest.json: neither `platforms` nor `url` and `signature`");
    manifest.platforms[""] = {**url, **signature};
  }
  if (*notes && !trim(**notes).empty()) {
    const std::string_view kept = platform::text::cut_scalars(**notes, notes_max_characters);
    manifest.notes = std::string(kept);
    // Comparing byte sizes shows whether anything was cut; the mark comes on top of
    // notes_max_characters.
    if (kept.size() < (*notes)->size()) *manifest.notes += "…";
  }
  return manifest;
}

UpdateStatus select_platform_asset(const ReleaseManifest& manifest, std::string_view running,
                                   const InstallKind& kind) {
  auto current = parse_semver(strip_leading_v(running));
  // A running version that does not parse gets no offer, just like an equal or newer one.
  if (!current || compare_versions(manifest.version, *current) <= 0)
    return update_state::UpToDate{};
  UpdateOffer offer{to_string(manifest.version), manifest.notes, std::nullopt};
  std::vector<std::string> keys;
  switch (kind.kind) {
    case InstallKind::Kind::AppImage:
      keys = {"linux-x86_64-appimage", "linux-x86_64", ""};
      break;
    case InstallKind::Kind::DebianPackage:
      keys = {"linux-x86_64-deb", ""};
      break;
    case InstallKind::Kind::Unmanaged:
      break;
  }
  // The first key found wins, so the specific names stand before the general ones. Unmanaged has
  // no keys and gets an offer without an asset.
  for (const auto& key : keys) {
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) {
      offer.asset = it->second;
      break;
    }
  }
  return update_state::Available{std::move(offer)};
}

}  // namespace tarvelin::core
