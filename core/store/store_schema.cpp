// The history store's migration steps, cut from the embedded schema asset at
// its "-- migration N" lines.

#include <charconv>
#include <vector>

#include "assets/store_schema.hpp"
#include "core/store/store.hpp"

namespace tarvelin::core {

namespace {

constexpr std::string_view marker = "-- migration ";

// Walks the text line by line and closes a step's script where the next marker line starts, so
// marker lines belong to no script and text ahead of the first one is ignored.
std::vector<StoreMigration> parse_migrations(std::string_view text) {
  std::vector<StoreMigration> steps;
  std::size_t line_start = 0;
  std::size_t script_start = std::string_view::npos;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) {
      // Without this, line_end + 1 would wrap from npos to 0 and the scan would start over.
      line_end = text.size();
    }
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.starts_with(marker)) {
      if (!steps.empty()) {
        steps.back().script = text.substr(script_start, line_start - script_start);
      }
      std::int64_t version = 0;
      const std::string_view digits = line.substr(marker.size());
      // Parsing stops at the first non-digit, and a marker with no number leaves the version at 0.
      std::from_chars(digits.data(), digits.data() + digits.size(), version);
      steps.push_back(StoreMigration{version, {}});
      script_start = line_end < text.size() ? line_end + 1 : text.size();
    }
    line_start = line_end + 1;
  }
  if (!steps.empty()) {
    steps.back().script = text.substr(script_start);
  }
  return steps;
}

}  // namespace

std::span<const StoreMigration> store_migrations() {
  // Parsed once, on the first call; the static keeps the steps alive for the returned span.
  static const std::vector<StoreMigration> steps = parse_migrations(asset_store_schema());
  return steps;
}

}  // namespace tarvelin::core
