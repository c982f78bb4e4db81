#pragma once

// What the assistant knows of its providers: their default addresses and
// models, the effective address of a configuration, the check that keeps
// an API key off plain connections to other machines, and the sealed key.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/settings.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::ai {

// [SECTION] The provider table

// What one provider is, apart from how its answer streams. Keys are catalogue
// keys, translated by the app.
struct AiProviderFacts {
  AiProvider provider = AiProvider::none;
  std::string_view label_key;     // its name in the settings' provider box
  std::string_view display_name;  // a product name, shown as it is beside the model
  // Further names the settings form accepts besides the settings.json text.
  std::array<std::string_view, 2> aliases;
  std::string_view model_hint;  // shown in an empty model field
  std::string_view default_model;
  std::string_view default_base_url;
  std::string_view base_url_key;  // heading of the base address field
  bool over_http = false;         // answers at a base address
  bool uses_key = false;          // reads the API key from the sealed file
  bool needs_key = false;         // cannot answer without one
  bool needs_model = false;
  bool needs_base_url = false;
};

// Rows in enumerator order, which is also the order of the provider box.
inline constexpr std::array<AiProviderFacts, 5> ai_provider_table = {{
    {.provider = AiProvider::none,
     .label_key = "aiProviderNone",
     .display_name = "",
     .aliases = {"off", "disabled"},
     .model_hint = "",
     .default_model = "",
     .default_base_url = "",
     .base_url_key = "",
     .over_http = false,
     .uses_key = false,
     .needs_key = false,
     .needs_model = false,
     .needs_base_url = false},
    {.provider = AiProvider::anthropic,
     .label_key = "aiProviderAnthropic",
     .display_name = "Anthropic",
     .aliases = {"claude", ""},
     .model_hint = "claude-opus-5",
     .default_model = "claude-sonnet-5-5",
     .default_base_url = "https://api.anthropic.com",
     .base_url_key = "aiBaseUrlOptional",
     .over_http = true,
     .uses_key = true,
     .needs_key = true,
     .needs_model = false,
     .needs_base_url = false},
    {.provider = AiProvider::openai_compatible,
     .label_key = "aiProviderOpenai",
     .display_name = "OpenAI-compatible",
     .aliases = {"openai", "openai_api"},
     .model_hint = "gpt-4o-mini",
     .default_model = "gpt-5.4-mini",
     .default_base_url = "https://api.openai.com/v1",
     .base_url_key = "aiBaseUrl",
     .over_http = true,
     .uses_key = true,
     .needs_key = false,
     .needs_model = true,
     .needs_base_url = true},
    {.provider = AiProvider::ollama,
     .label_key = "aiProviderOllama",
     .display_name = "Ollama",
     .aliases = {"", ""},
     .model_hint = "llama3.1",
     .default_model = "llama3.1",
     .default_base_url = "http://localhost:11434",
     .base_url_key = "aiBaseUrl",
     .over_http = true,
     .uses_key = false,
     .needs_key = false,
     .needs_model = true,
     .needs_base_url = false},
    // An empty model leaves the choice to the program.
    {.provider = AiProvider::claude_code,
     .label_key = "aiProviderClaudeCode",
     .display_name = "Claude Code",
     .aliases = {"claude_cli", "claudecode"},
     .model_hint = "opus",
     .default_model = "",
     .default_base_url = "",
     .base_url_key = "",
     .over_http = false,
     .uses_key = false,
     .needs_key = false,
     .needs_model = false,
     .needs_base_url = false},
}};

constexpr bool ai_provider_rows_in_order() {
  for (std::size_t i = 0; i < ai_provider_table.size(); ++i) {
    if (ai_provider_table[i].provider != static_cast<AiProvider>(i)) return false;
  }
  return ai_provider_table.size() == ai_provider_names.size();
}
static_assert(ai_provider_rows_in_order(), "one row per AiProvider, in enumerator order");

constexpr const AiProviderFacts& provider_facts(AiProvider provider) {
  return ai_provider_table[static_cast<std::size_t>(provider)];
}

// The provider's text in settings.json, which the settings form also passes.
constexpr std::string_view provider_name(AiProvider provider) {
  return ai_provider_names[static_cast<std::size_t>(provider)];
}

// The provider with this name or alias, exactly as written.
std::optional<AiProvider> provider_named(std::string_view name);

// [SECTION] Rules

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
