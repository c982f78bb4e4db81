/*
 * Checks that a package carries a valid minisign signature and that the signature was made for the
 * announced version. parse_update_keys unwraps the key and signature texts; SignatureStream::open
 * pairs them, update takes the package piece by piece, and verify_update_signature finishes the
 * stream before it reads the version from the trusted comment. ContentHasher computes the same
 * BLAKE2b-512 digest without a signature, so its result can be compared with
 * SignatureStream::digest. sniff_package_kind is independent of this and looks only at a package's
 * first bytes.
 */
#include "core/update/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "core/update/semver.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The lines are views into `text`, which must outlive them. Blank lines inside the text are kept
// and count towards the line numbers the parsers demand; a final newline adds no empty line, and
// empty text gives no lines at all.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Ed25519 does its own hashing, so no digest is named to EVP_DigestVerifyInit. EVP_DigestVerify
// may return zero or a negative value on failure, hence the comparison with 1.
bool ed25519_verify(const std::array<std::uint8_t, 32>& pk, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& sig) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

}  // namespace

// Strict decoding: white space is refused and the length must be a multiple of four, while empty
// text decodes to an empty string. "TWE=" gives the values 19, 22, 4 and 0 with one pad, so the
// third byte is dropped and "Ma" remains.
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the last two places of the last group; an '=' elsewhere fails
      // below, as does a character after a pad, as in "TW=E".
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad) return fail("invalid padding");
      v[j] = base64_value(c);
      if (v[j] < 0)
        return fail("invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                    std::to_string(i + j));
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

Result<std::string> decode_base64_text(std::string_view text) {
  // Trimmed here because decode_base64 would refuse a trailing newline.
  auto decoded = decode_base64(trim(text));
  if (!decoded) return fail("base64: " + decoded.error());
  if (!platform::text::is_valid_utf8(*decoded)) return fail("not UTF-8");
  return decoded;
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  auto lines = lines_of(trim(text));
  if (lines.empty()) return fail(std::string(invalid_encoding));
  // The key line is the last one; a file's untrusted comment comes before it.
  if (lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with("untrusted comment:")))
    return fail(std::string(invalid_encoding));
  auto raw = decode_base64(trim(lines.back()));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of public key; the fixed size is what keeps
  // the copies below in range.
  if (!raw || raw->size() != 42) return fail(std::string(invalid_encoding));
  if (raw->compare(0, 2, "Ed") != 0) return fail("Unexpected signature algorithm");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(trim(text));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:"))
    return fail(std::string(invalid_encoding));
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!lines[2].starts_with(trusted_prefix)) return fail(std::string(invalid_encoding));
  auto sig = decode_base64(trim(lines[1]));
  auto global = decode_base64(trim(lines[3]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail(std::string(invalid_encoding));
  MinisignSignature out;
  // "ED" signs the BLAKE2b-512 digest of the content, "Ed" the content itself. Both parse here,
  // but SignatureStream::open accepts only a prehashed signature.
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") != 0) {
    return fail("This signature algorithm is not supported by this implementation");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Kept exactly as it stands after the prefix, trailing spaces included, because the global
  // signature covers these bytes.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<UpdateKeys> parse_update_keys(std::string_view public_key_b64,
                                     std::string_view signature_b64) {
  auto key_text = decode_base64_text(public_key_b64);
  if (!key_text) return fail("public key: " + key_text.error());
  auto key = parse_minisign_key(*key_text);
  if (!key) return fail("public key: " + key.error());
  auto sig_text = decode_base64_text(signature_b64);
  if (!sig_text) return fail("signature: " + sig_text.error());
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return fail("signature: " + sig.error());
  return UpdateKeys{*key, std::move(*sig)};
}

struct ContentHasher::Impl {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash{EVP_MD_CTX_new()};
  // Initialised from `hash`, so it must stay declared after it. False means that update does
  // nothing and finish returns zeroes.
  bool ready = hash && EVP_DigestInit_ex(hash.get(), EVP_blake2b512(), nullptr) == 1;
};

ContentHasher::ContentHasher() : impl_(std::make_unique<Impl>()) {}
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::span<const std::uint8_t> bytes) {
  if (impl_->ready) EVP_DigestUpdate(impl_->hash.get(), bytes.data(), bytes.size());
}

ContentDigest ContentHasher::finish() {
  // A hasher that could not start yields all zeroes, which no content hashes to
  // in practice and no signature accepts.
  ContentDigest digest{};
  unsigned int size = 0;
  std::uint8_t out[EVP_MAX_MD_SIZE];
  if (impl_->ready && EVP_DigestFinal_ex(impl_->hash.get(), out, &size) == 1 && size == 64)
    std::memcpy(digest.data(), out, 64);
  // The context is spent: later updates are ignored and a second finish returns zeroes.
  impl_->ready = false;
  return digest;
}

struct SignatureStream::Impl {
  MinisignKey key;
  MinisignSignature signature;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> hash;
  ContentDigest digest{};
};

// Prehashing is what allows streaming: the signed message is the 64-byte digest, so the package
// need not be held in memory. The key id comparison gives a clear message early; the proof is the
// signature check in finish.
Result<SignatureStream> SignatureStream::open(const MinisignKey& key,
                                              const MinisignSignature& signature) {
  if (!signature.prehashed)
    return fail("Streaming verification only supports prehashed (ED) signatures");
  if (key.key_id != signature.key_id)
    return fail("The signature was created with a different key than the one provided");
  SignatureStream stream;
  stream.impl_ = std::make_unique<Impl>();
  stream.impl_->key = key;
  stream.impl_->signature = signature;
  stream.impl_->hash.reset(EVP_MD_CTX_new());
  if (!stream.impl_->hash ||
      EVP_DigestInit_ex(stream.impl_->hash.get(), EVP_blake2b512(), nullptr) != 1)
    return fail("BLAKE2b-512 is not available");
  return stream;
}

SignatureStream::SignatureStream(SignatureStream&&) noexcept = default;
SignatureStream& SignatureStream::operator=(SignatureStream&&) noexcept = default;
SignatureStream::~SignatureStream() = default;

void SignatureStream::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(impl_->hash.get(), bytes.data(), bytes.size());
}

// Call once, after the last update, since it ends the hash context. Two signatures must hold: one
// over the content's digest, one over the first signature followed by the trusted comment.
Result<void> SignatureStream::finish() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->hash.get(), digest, &size) != 1 || size != 64)
    return fail("The signature verification failed");
  // Stored before the checks, so digest() stands for verified content only after finish has
  // succeeded.
  std::memcpy(impl_->digest.data(), digest, 64);
  const auto& s = impl_->signature;
  if (!ed25519_verify(impl_->key.public_key, std::span<const std::uint8_t>(digest, size),
                      s.signature))
    return fail("The signature verification failed");
  // This ties the comment to this very signature; without it the version that check_signed_version
  // reads would be unproven.
  std::vector<std::uint8_t> global(s.signature.begin(), s.signature.end());
  global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (!ed25519_verify(impl_->key.public_key, global, s.global_signature))
    return fail("The signature verification failed");
  return {};
}

const ContentDigest& SignatureStream::digest() const { return impl_->digest; }

// The first "version:" field decides alone: a mismatch there fails without a look at "file:". Only
// when there is none is the first "file:" name cut at '_' and '-' and searched for the version:
// "file:app_1.2.0_amd64.deb" gives "app", "1.2.0" and "amd64.deb", and the second matches an
// announced 1.2.0.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced_in) {
  const std::string announced(strip_leading_v(announced_in));
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    auto tab = trusted_comment.find('\t', start);
    fields.push_back(
        trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  for (auto field : fields) {
    if (!field.starts_with("version:")) continue;
    const std::string signed_version(strip_leading_v(trim(field.substr(8))));
    auto a = parse_semver(signed_version);
    auto b = parse_semver(announced);
    // Equal text is enough as well, so a version that parse_semver rejects can still match.
    if ((a && b && *a == *b) || signed_version == announced) return {};
    return fail("signed for " + signed_version + ", announced " + announced);
  }
  for (auto field : fields) {
    if (!field.starts_with("file:")) continue;
    std::string_view name = field.substr(5);
    for (std::size_t start = 0;;) {
      auto cut = name.find_first_of("_-", start);
      auto piece = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
      if (strip_leading_v(piece) == announced) return {};
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    break;
  }
  return fail("signature does not name version " + announced);
}

// `signature` must be the one the stream was opened with, since finish proves the stream's own
// copy while the comment is read from this argument. The order matters: the comment means nothing
// until finish succeeds.
Result<void> verify_update_signature(SignatureStream& stream, const MinisignSignature& signature,
                                     std::string_view announced) {
  if (auto ok = stream.finish(); !ok) return ok;
  return check_signed_version(signature.trusted_comment, announced);
}

PackageKind sniff_package_kind(std::span<const std::uint8_t> b) {
  if (b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F')
    return PackageKind::AppImage;
  // An ar archive whose first member is "debian-binary"; fewer than these 21 bytes cannot be
  // recognised as a Debian package.
  constexpr std::string_view deb = "!<arch>\ndebian-binary";
  if (b.size() >= deb.size() && std::memcmp(b.data(), deb.data(), deb.size()) == 0)
    return PackageKind::DebianPackage;
  return PackageKind::Other;
}

}  // namespace tarvelin::core
