#pragma once

// What the assistant knows of its providers: their default addresses and
// models, the effective address of a configuration, the check that keeps
// an API key off plain connections to other machines, and the sealed key.

#include <optional>
#include <string>
#include <string_view>

#include "core/config/settings.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::ai {

// The address a provider is reached at when base_url is blank; empty for
// none and claude_code, which have no address.
std::string_view default_base_url(AiProvider provider);

// The configured base_url when not blank, else the provider's default.
std::string ai_base_url(const AiConfig& config);

// The model asked for when the settings name none.
std::string_view default_model(AiProvider provider);
std::string ai_model(const AiConfig& config);

// The provider reads the API key from the sealed file.
bool provider_uses_key(AiProvider provider);
// The provider cannot answer without one.
bool provider_needs_key(AiProvider provider);

// http or https only; plain http only to this machine when a key goes with
// the request, so that a key never crosses the network unencrypted.
Result<void> check_base_url(std::string_view url, bool sends_key);
bool is_loopback_host(std::string_view host);

// The key sealed in ai_api_key.enc; nothing when absent or unreadable.
std::optional<std::string> load_ai_api_key();
// A non-empty key is sealed into ai_api_key.enc; an empty one removes the
// file (a file already gone is no error).
Result<void> store_ai_api_key(std::string_view key);

}  // namespace tarvelin::core::ai
