/*
 * Maps provider names and settings to the table's facts, decides which base addresses are
 * acceptable, and keeps the API key sealed on disk. Blank settings fall back to the provider's
 * table row. check_base_url cuts the host out of the address and asks is_loopback_host whether
 * plain http may carry a key. store_ai_api_key and load_ai_api_key are a pair: both use the same
 * file and the same secret key, so what one seals the other can open.
 */
#include "core/ai/provider.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/config/secret_box.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::ai {

namespace {

constexpr std::string_view key_file = "ai_api_key.enc";

}  // namespace

std::optional<AiProvider> provider_named(std::string_view name) {
  for (const AiProviderFacts& row : ai_provider_table) {
    if (provider_name(row.provider) == name) return row.provider;
    for (std::string_view alias : row.aliases) {
      // An empty alias only fills up the two-slot array. Without the skip, an empty name could
      // match a row such as Anthropic's, whose second alias is empty.
      if (!alias.empty() && alias == name) return row.provider;
    }
  }
  return std::nullopt;
}

std::string_view default_base_url(AiProvider provider) {
  return provider_facts(provider).default_base_url;
}

std::string ai_base_url(const AiConfig& config) {
  if (config.base_url && !platform::text::trim_white_space(*config.base_url).empty()) {
    return *config.base_url;
  }
  return std::string(default_base_url(config.provider));
}

std::string_view default_model(AiProvider provider) {
  return provider_facts(provider).default_model;
}

std::string ai_model(const AiConfig& config) {
  const std::string_view model = platform::text::trim_white_space(config.model);
  return model.empty() ? std::string(default_model(config.provider)) : std::string(model);
}

bool provider_uses_key(AiProvider provider) { return provider_facts(provider).uses_key; }

bool provider_needs_key(AiProvider provider) { return provider_facts(provider).needs_key; }

bool is_loopback_host(std::string_view host) {
  // An IPv6 host arrives in brackets from check_base_url, so "[::1]" is compared as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string lower = platform::text::ascii_lowercase(host);
  if (lower == "localhost" || lower.ends_with(".localhost") || lower == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!lower.starts_with("127.")) return false;
  int parts = 2;  // "127" and the one being read
  int digits = 0;
  for (char c : lower.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

Result<void> check_base_url(std::string_view url, bool sends_key) {
  const std::string lower = platform::text::ascii_lowercase(url);
  std::size_t rest = 0;
  bool plain = false;
  if (lower.starts_with("https://")) {
    rest = 8;
  } else if (lower.starts_with("http://")) {
    rest = 7;
    plain = true;
  } else {
    return fail("The base address must start with https:// or http://.");
  }
  std::string_view authority = url.substr(rest);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return fail("The base address must not carry a user name or password.");
  }
  std::string_view host = authority;
  if (host.starts_with("[")) {
    // The colons inside the brackets belong to the address, so the cut is at ']': "[::1]:8080"
    // gives "[::1]".
    host =
        host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return fail("The base address names no host.");
  if (plain && sends_key && !is_loopback_host(host)) {
    return fail(
        "The API key is only sent over https to another machine; use an https:// base "
        "address (plain http is allowed for this machine only).");
  }
  return {};
}

std::optional<std::string> load_ai_api_key() {
  auto dir = app_dir();
  if (!dir) return std::nullopt;
  auto bytes = platform::text::read_regular_file((*dir / key_file).string(), 64 * 1024, "key file");
  // Sealing adds k_seal_overhead bytes, so anything shorter than that plus one cannot hold a key.
  // This and the other failures here all read as no key.
  if (!bytes || bytes->size() < k_seal_overhead + 1) return std::nullopt;
  auto box_key = load_or_create_secret_key();
  if (!box_key) return std::nullopt;
  auto opened = open_secret(*box_key, *bytes);
  if (!opened || opened->empty() || !platform::text::is_valid_utf8(*opened)) return std::nullopt;
  return opened;
}

Result<void> store_ai_api_key(std::string_view key) {
  auto dir = app_dir();
  if (!dir) return fail(dir.error());
  const std::filesystem::path path = *dir / key_file;
  if (key.empty()) {
    std::error_code error;
    std::filesystem::remove(path, error);
    // remove sets no error for a file that does not exist, so clearing twice succeeds.
    if (error) return fail("Failed to remove stored API key: " + error.message());
    return {};
  }
  auto box_key = load_or_create_secret_key();
  if (!box_key) return fail(box_key.error());
  auto sealed = seal_secret(*box_key, key);
  if (!sealed) return fail(sealed.error());
  if (auto written = write_private_file(path, *sealed); !written) {
    return fail("Failed to store the API key: " + written.error());
  }
  return {};
}

}  // namespace tarvelin::core::ai
