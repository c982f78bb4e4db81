/*
 * Computes SipHash over bytes that may arrive in pieces. Writes gather little-endian blocks of
 * eight bytes, compress mixes each full block into the four state words, and leftover bytes wait
 * in tail_ for the next write. The closing rounds in finish run on a copy, which leaves the stream
 * as it was.
 */
#include "platform/text/siphash.hpp"

#include <bit>

namespace tarvelin::platform::text {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;
};

inline void sip_round(State& s) {
  s.v0 += s.v1;
  s.v1 = std::rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = std::rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = std::rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = std::rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = std::rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = std::rotl(s.v2, 32);
}

}  // namespace

SipHasher::SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                     std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds) {}

void SipHasher::compress(std::uint64_t block) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= block;
  for (int i = 0; i < c_rounds_; ++i) sip_round(s);
  s.v0 ^= block;
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher::write(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  // Tops up a block begun by an earlier write. The loop below may take whole blocks only once the
  // tail is empty.
  while (tail_length_ != 0 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    // Going from the highest byte down puts the first byte lowest, whatever the byte order of the
    // machine.
    for (int b = 7; b >= 0; --b) block = (block << 8) | bytes[i + static_cast<std::size_t>(b)];
    compress(block);
  }
  for (; i < bytes.size(); ++i) {
    // At most seven bytes are left and the tail is empty when this runs, so the shift stays below
    // 64.
    tail_ |= std::uint64_t{bytes[i]} << (8 * tail_length_++);
  }
}

void SipHasher::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher::write_u8(std::uint8_t byte) { write(std::span(&byte, 1)); }

void SipHasher::write_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  write(bytes);
}

void SipHasher::write_text(std::string_view text) {
  write(text);
  // 0xFF never occurs in well-formed UTF-8, so it cannot be taken for part of such a text.
  write_u8(0xFF);
}

std::uint64_t SipHasher::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // The top byte carries the length mod 256 and the tail fills at most the seven below it. Inputs
  // differing by a trailing zero byte therefore end in different blocks.
  const std::uint64_t last = (length_ << 56) | tail_;
  s.v3 ^= last;
  for (int i = 0; i < c_rounds_; ++i) sip_round(s);
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds_; ++i) sip_round(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher h = SipHasher::sip13(k0, k1);
  h.write(bytes);
  return h.finish();
}

std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher h = SipHasher::sip24(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace tarvelin::platform::text
