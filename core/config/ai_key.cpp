/*
 * Keeps one API key on disk in sealed form: storing seals the text with the local secret key and
 * writes the result, and loading reverses those steps, with every failure on the way read as no
 * key.
 */
#include "core/config/ai_key.hpp"

#include <cerrno>
#include <cstdio>

#include "core/config/atomic_file.hpp"
#include "core/config/secret_box.hpp"
#include "core/config/settings.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

std::optional<std::string> load_ai_api_key() {
  auto dir = app_dir();
  if (!dir) return std::nullopt;
  auto bytes =
      platform::text::read_regular_file((*dir / ai_key_file_name).string(), 4096, "key file");
  // Shorter than a nonce and one byte: nothing sealed can be in it.
  if (!bytes || bytes->size() < 13) return std::nullopt;
  auto key = load_or_create_secret_key();
  if (!key) return std::nullopt;
  auto opened = open_secret(*key, *bytes);
  // A caller that gets a value can rely on it being non-empty, valid UTF-8.
  if (!opened || opened->empty() || !platform::text::is_valid_utf8(*opened)) return std::nullopt;
  return opened;
}

Result<void> store_ai_api_key(std::string_view key) {
  auto dir = app_dir();
  if (!dir) return fail(dir.error());
  const auto path = *dir / ai_key_file_name;
  // Handled before the secret key is loaded, so clearing works even when that key is unavailable.
  if (key.empty()) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      return fail("Failed to remove stored API key: " + os_error_text(errno));
    }
    return {};
  }
  auto secret = load_or_create_secret_key();
  if (!secret) return fail("Failed to store the API key: " + secret.error());
  // Sealing comes before the write, so a failure here leaves an earlier stored key untouched.
  auto sealed = seal_secret(*secret, key);
  if (!sealed) return fail("Failed to store the API key: " + sealed.error());
  if (auto written = write_private_file(path, *sealed); !written) {
    return fail("Failed to store the API key: " + written.error());
  }
  return {};
}

}  // namespace tarvelin::core
