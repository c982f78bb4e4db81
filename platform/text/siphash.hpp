#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvelin::platform::text {

// Streaming SipHash-c-d with a 128-bit key given as two little-endian 64-bit
// halves (k0 = key bytes 0..7, k1 = bytes 8..15). Feeding bytes in several
// writes gives the same value as one write of their concatenation.
class SipHasher {
 public:
  SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0 = 0,
            std::uint64_t k1 = 0);

  static SipHasher sip13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { return {1, 3, k0, k1}; }
  static SipHasher sip24(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { return {2, 4, k0, k1}; }

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t byte);
  // Eight bytes, least significant first.
  void write_u64_le(std::uint64_t value);
  // The text's bytes followed by one 0xFF byte, so that ("ab","c") and
  // ("a","bc") hash apart; fingerprints feed every text this way.
  void write_text(std::string_view text);

  // The hash of everything written so far; writing may go on afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  unsigned tail_length_ = 0;  // 0..7
  std::uint64_t length_ = 0;  // total bytes, mod 2^64
  int c_rounds_;
  int d_rounds_;
};

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace tarvelin::platform::text
