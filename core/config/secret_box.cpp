#include "core/config/secret_box.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/config/atomic_file.hpp"
#include "core/config/settings.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::core {
namespace {

constexpr std::size_t k_nonce_size = 12;
constexpr std::size_t k_tag_size = 16;
// Far past the 32 bytes of a key: the length check refuses anything longer.
constexpr std::size_t max_key_file_bytes = 4096;

// Fills the buffer from the kernel's random source; a signal retries and a
// short read continues with the rest.
Result<void> fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string cipher_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "cipher refused the operation";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<SecretKey> key_from(const std::string& bytes) {
  if (bytes.size() != SecretKey{}.size()) return fail("Invalid encryption key length");
  SecretKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The key in ".key", or nothing when there is no such file. Only absence
// leads to a new key: no other failure (a permission problem, an I/O error,
// a FIFO in its place) may replace the key old secrets were sealed under.
std::optional<Result<SecretKey>> read_key_file(const std::filesystem::path& path) {
  auto bytes = platform::text::read_own_file(path, max_key_file_bytes);
  if (bytes) return key_from(*bytes);
  if (bytes.error().absent()) return std::nullopt;
  if (bytes.error().kind == platform::text::FileReadError::Kind::too_large) {
    return fail("Invalid encryption key length");
  }
  return fail("Failed to read encryption key: " + bytes.error().why);
}

// Publishes a complete key file under `path` unless one exists: written to a
// private temporary file first, then hard-linked into place, which fails with
// EEXIST instead of replacing another process's key.
Result<bool> publish_key(const std::filesystem::path& path, const SecretKey& key) {
  std::filesystem::path temp = path;
  temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  ::unlink(temp.c_str());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  if (auto written = write_private_file(temp, bytes); !written) return fail(written.error());
  const int linked = ::link(temp.c_str(), path.c_str());
  const int error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return true;
  if (error == EEXIST) return false;
  return fail(os_error_text(error));
}

}  // namespace

Result<SecretKey> load_or_create_secret_key() {
  auto dir = app_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path path = *dir / ".key";

  if (auto existing = read_key_file(path)) return *std::move(existing);

  SecretKey key;
  if (auto drawn = fill_random(key.data(), key.size()); !drawn) {
    return fail("Failed to generate encryption key: " + drawn.error());
  }
  auto published = publish_key(path, key);
  if (!published) return fail("Failed to save encryption key: " + published.error());
  if (*published) return key;

  // Another thread or process created the key first: use theirs.
  if (auto existing = read_key_file(path)) return *std::move(existing);
  return fail("Failed to read encryption key: " + os_error_text(ENOENT));
}

Result<std::string> seal_secret(const SecretKey& key, std::string_view plain) {
  if (plain.size() > (1u << 30)) return fail("Encryption failed: the secret is too large");
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return fail("Encryption failed: " + cipher_error());
  }
  std::string sealed(k_nonce_size + plain.size() + k_tag_size, '\0');
  unsigned char* nonce = bytes_of(sealed);
  if (auto drawn = fill_random(nonce, k_nonce_size); !drawn) {
    return fail("Failed to generate nonce: " + drawn.error());
  }
  int length = 0;
  int final_length = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, k_nonce_size, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + k_nonce_size, &length, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + k_nonce_size + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, k_tag_size,
                          nonce + k_nonce_size + plain.size()) != 1) {
    return fail("Encryption failed: " + cipher_error());
  }
  return sealed;
}

std::optional<std::string> open_secret(const SecretKey& key, std::string_view sealed) {
  if (sealed.size() < k_nonce_size + k_tag_size) return std::nullopt;
  const std::size_t text_size = sealed.size() - k_seal_overhead;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const unsigned char* nonce = bytes_of(sealed);
  std::string plain(text_size, '\0');
  // The tag is only read by the cipher; the API takes a non-const pointer.
  std::string tag(sealed.substr(k_nonce_size + text_size));
  int length = 0;
  int final_length = 0;
  const bool opened =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, k_nonce_size, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &length, nonce + k_nonce_size,
                        static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size, bytes_of(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + length, &final_length) == 1;
  ERR_clear_error();
  if (!opened) return std::nullopt;
  return plain;
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomically(path, bytes, FileMode::private_to_user);
}

}  // namespace tarvelin::core
