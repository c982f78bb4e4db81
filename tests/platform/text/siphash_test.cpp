#include "platform/text/siphash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using namespace tarvelin::platform::text;

// The reference key 00 01 .. 0f as two little-endian halves.
constexpr std::uint64_t ref_k0 = 0x0706050403020100ULL;
constexpr std::uint64_t ref_k1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(SipHash, Sip24MatchesPublishedVectors) {
  // source: the SipHash paper, appendix A (15-byte message), and the
  // reference implementation's vectors.h (empty message).
  EXPECT_EQ(siphash24(counting_bytes(15), ref_k0, ref_k1), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24("", ref_k0, ref_k1), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHash, Sip24MatchesLibsodium) {
  // source: libsodium crypto_shorthash_siphash24, little-endian output.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
  for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
  std::uint64_t k0 = 0, k1 = 0;
  for (int i = 7; i >= 0; --i) {
    k0 = (k0 << 8) | key[i];
    k1 = (k1 << 8) | key[i + 8];
  }
  for (std::size_t len = 0; len < 70; ++len) {
    SCOPED_TRACE(len);
    const std::string msg = counting_bytes(len);
    unsigned char out[crypto_shorthash_siphash24_BYTES];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(msg.data()), len, key);
    std::uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    EXPECT_EQ(siphash24(msg, k0, k1), expected);
  }
}

TEST(SipHash, Sip13MatchesCPython) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::uint64_t expected;
  };
  // source: PYTHONHASHSEED=0 python3 3.11 -c 'print(hash(b"..."))' masked to
  // 64 bits. sys.hash_info: algorithm siphash13, cutoff 0, so CPython uses
  // SipHash-1-3 with zero keys for every non-empty bytes object (the empty
  // one hashes to 0 by special case and so is not in this table).
  const Case cases[] = {
      {"one_byte", "a"sv, 0x407448d2b89b1813ULL},
      {"three_bytes", "abc"sv, 0xc03bc3a0042630f2ULL},
      {"seven_bytes", "abcdefg"sv, 0x6db12aae9070f506ULL},
      {"one_block", "abcdefgh"sv, 0x3f7b849c0b8e35eaULL},
      {"block_and_one", "abcdefghi"sv, 0xf89b34a3d11eb6e5ULL},
      {"long", "hello world, this is longer than sixteen bytes"sv, 0xe8924a1969904cc6ULL},
      {"byte_ff", "\xff"sv, 0x30406ea523c53defULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(siphash13(c.bytes), c.expected);
  }
  EXPECT_EQ(siphash13(counting_bytes(64)), 0x75e05fd5bbc870c6ULL);
}

TEST(SipHash, StreamingEqualsOneShot) {
  const std::string msg = counting_bytes(41);
  for (std::size_t a = 0; a <= msg.size(); ++a) {
    for (std::size_t b = a; b <= msg.size(); b += 3) {
      SipHasher h = SipHasher::sip13(ref_k0, ref_k1);
      h.write(std::string_view(msg).substr(0, a));
      h.write(std::string_view(msg).substr(a, b - a));
      h.write(std::string_view(msg).substr(b));
      ASSERT_EQ(h.finish(), siphash13(msg, ref_k0, ref_k1)) << a << "," << b;
    }
  }
}

TEST(SipHash, FingerprintFeedsWordsAndTexts) {
  // source: CPython as above, over the bytes the fingerprints feed: presence
  // word 1, "kind-ctx" + 0xFF, "[]" + 0xFF; and presence word 0 with "" + 0xFF.
  SipHasher present = SipHasher::sip13();
  present.write_u64_le(1);
  present.write_text("kind-ctx");
  present.write_text("[]");
  EXPECT_EQ(present.finish(), 0x1053717f33c9ad22ULL);

  SipHasher absent = SipHasher::sip13();
  absent.write_u64_le(0);
  absent.write_text("");
  EXPECT_EQ(absent.finish(), 0x8316b05a82fd61e3ULL);

  // finish() leaves the state usable, as a hasher that is read mid-way.
  SipHasher h = SipHasher::sip13();
  h.write_text("ctx");
  EXPECT_EQ(h.finish(), 0xb20d874cb295fcf8ULL);
  EXPECT_EQ(h.finish(), 0xb20d874cb295fcf8ULL);
  h.write_u8(0x01);
  EXPECT_EQ(h.finish(), siphash13("ctx\xff\x01"sv));
}

}  // namespace
