#pragma once

// minisign signatures of update packages: Ed25519 over the BLAKE2b-512 hash
// of the content (the prehashed kind only), plus the global signature that
// binds the trusted comment. The content is hashed while it streams.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Trims, decodes standard base64 (padding required), requires UTF-8.
Result<std::string> decode_base64_text(std::string_view text);
// Raw base64 of bytes, no line breaks.
Result<std::string> decode_base64(std::string_view text);

// The text of a public key file or its key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The four lines of a signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

struct UpdateKeys {
  MinisignKey key;
  MinisignSignature signature;
};
// Both texts as the manifest and the build carry them (base64 of the files);
// errors start with "public key: " or "signature: ".
Result<UpdateKeys> parse_update_keys(std::string_view public_key_b64,
                                     std::string_view signature_b64);

// BLAKE2b-512 of a content, the hash a prehashed signature covers.
using ContentDigest = std::array<std::uint8_t, 64>;

class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ~ContentHasher();
  void update(std::span<const std::uint8_t> bytes);
  ContentDigest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Hashes content as it arrives; finish() checks both signatures.
class SignatureStream {
 public:
  static Result<SignatureStream> open(const MinisignKey& key, const MinisignSignature& signature);
  SignatureStream(SignatureStream&&) noexcept;
  SignatureStream& operator=(SignatureStream&&) noexcept;
  ~SignatureStream();
  void update(std::span<const std::uint8_t> bytes);
  // The content's signature, then the trusted comment's global signature.
  Result<void> finish();
  // The hash finish() checked; what a copy of the content must hash to.
  const ContentDigest& digest() const;

 private:
  SignatureStream() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The trusted comment must name the announced version ("version:" field, or
// else a "file:" name with the version as one of its "_"/"-" pieces).
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view announced);

// finish(), then check_signed_version: nothing in the comment is used before
// its own signature has verified.
Result<void> verify_update_signature(SignatureStream& stream, const MinisignSignature& signature,
                                     std::string_view announced);

enum class PackageKind : std::uint8_t { AppImage, DebianPackage, Other };
PackageKind sniff_package_kind(std::span<const std::uint8_t> first_bytes);

}  // namespace tarvelin::core
