/*
 * Creates, loads and masks the access token. A new token is sealed with the secret key and written
 * to the application directory; loading reads that file back and opens it with the key. Creation
 * reports why it failed, while loading turns each failure into an empty optional.
 */
#include "core/mcp/token.hpp"

#include "core/config/secret_box.hpp"
#include "core/config/settings.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

namespace {

constexpr std::string_view token_prefix = "tarvelin_";
constexpr std::string_view token_file = "mcp-token.enc";

}  // namespace

Result<std::string> create_mcp_token() {
  auto token = core::random_token(token_prefix);
  if (!token) return token;
  auto key = load_or_create_secret_key();
  if (!key) return fail(key.error());
  auto sealed = seal_secret(*key, *token);
  if (!sealed) return fail(sealed.error());
  auto dir = app_dir();
  if (!dir) return fail(dir.error());
  // The token is returned only once its sealed form is written; a failed write gives an error
  // instead.
  if (auto written = write_private_file(*dir / token_file, *sealed); !written) {
    return fail("Failed to write the MCP token: " + written.error());
  }
  return token;
}

std::optional<std::string> load_mcp_token() {
  auto dir = app_dir();
  if (!dir) return std::nullopt;
  auto bytes = platform::text::read_regular_file((*dir / token_file).string(), 4096, "token file");
  if (!bytes) return std::nullopt;
  // Comes after the file was read, so a missing token file does not cause a key to be created.
  auto key = load_or_create_secret_key();
  if (!key) return std::nullopt;
  auto opened = open_secret(*key, *bytes);
  if (!opened || opened->size() < token_prefix.size() || !opened->starts_with(token_prefix) ||
      !platform::text::is_valid_utf8(*opened)) {
    return std::nullopt;
  }
  return opened;
}

std::string masked_token_text(std::string_view token) {
  const std::size_t count = platform::text::count_scalars(token);
  // Counts characters, not bytes: 73 give a skip of 69. The test keeps the unsigned subtraction
  // from wrapping on short text.
  std::size_t skip = count > 4 ? count - 4 : 0;
  std::string_view tail = token;
  tail.remove_prefix(platform::text::cut_scalars(token, skip).size());
  return std::string(token_prefix) +
         "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2"
         "\x80\xa2" +
         std::string(tail);
}

}  // namespace tarvelin::core::mcp
