/*
 * Checks the UTF-8 helpers for decoding, encoding, cutting, trimming, lower-casing and
 * decomposing, mostly with Python and ICU as the outside reference. Ill-formed bytes run through
 * many of the tables: the strict decoder refuses them, the lossy forms put U+FFFD in their place,
 * and cutting and trimming keep them as they stand. The decoding table drives four functions at
 * once, so that their views of where a bad sequence ends can't differ.
 */
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using namespace tarvelin::platform::text;

struct DecodeCase {
  const char* name;
  std::string_view input;
  // The number of replacements depends on how far a sequence was valid: "\xE2\x82" before "A" is
  // one U+FFFD, but "\xE0\x80\xAF" is three, since 80 can't follow E0.
  std::string_view lossy;
  // Replacements are counted too: "unicode_example" has 4 letters and 6 bad sequences, 10 in all.
  std::size_t scalars;
  bool valid;
};

// source: python3 3.11, bytes.decode("utf-8", "replace"), which replaces each
// maximal subpart of an ill-formed sequence by one U+FFFD.
constexpr DecodeCase decode_cases[] = {
    {"ascii", "abc"sv, "abc"sv, 3, true},
    {"nul",
     "a\x00"
     "b"sv,
     "a\x00"
     "b"sv,
     3, true},
    {"two_byte", "\xC3\xA9"sv, "\xC3\xA9"sv, 1, true},
    {"three_byte", "\xE2\x82\xAC"sv, "\xE2\x82\xAC"sv, 1, true},
    {"four_byte", "\xF0\x9F\x98\x80"sv, "\xF0\x9F\x98\x80"sv, 1, true},
    {"max_scalar", "\xF4\x8F\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv, 1, true},
    {"lone_continuation", "\x80"sv, "\xEF\xBF\xBD"sv, 1, false},
    {"overlong_two", "\xC0\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv, 2, false},
    {"overlong_c1", "\xC1\xBF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv, 2, false},
    {"overlong_three", "\xE0\x80\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 3, false},
    {"overlong_four", "\xF0\x80\x80\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 4,
     false},
    {"surrogate_high", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 3, false},
    {"surrogate_low", "\xED\xBF\xBF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 3, false},
    {"above_max", "\xF4\x90\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 4,
     false},
    {"lead_f5", "\xF5\x80\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 4,
     false},
    {"byte_ff", "x\xFFy"sv, "x\xEF\xBF\xBDy"sv, 3, false},
    {"truncated_three",
     "\xE2\x82"
     "A"sv,
     "\xEF\xBF\xBD"
     "A"sv,
     2, false},
    {"truncated_four_at_end", "ok\xF0\x9F\x98"sv, "ok\xEF\xBF\xBD"sv, 3, false},
    {"unicode_example",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d"sv,
     "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c\xEF\xBF\xBD\xEF\xBF\xBD"
     "d"sv,
     10, false},
};

TEST(Utf8, DecodesValidAndReplacesIllFormed) {
  for (const auto& c : decode_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.input), c.lossy);
    EXPECT_EQ(count_scalars(c.input), c.scalars);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    const auto strict = decode_utf8(c.input);
    ASSERT_EQ(strict.has_value(), c.valid);
    if (c.valid) {
      // Re-encoding the strict result gives the input back.
      std::string again;
      for (char32_t s : *strict) append_utf8(again, s);
      EXPECT_EQ(again, c.input);
      EXPECT_EQ(strict->size(), c.scalars);
    }
  }
}

TEST(Utf8, StrictErrorNamesTheOffset) {
  // "ab" takes bytes 0 and 1 and the two-byte letter takes 2 and 3, so the surrogate starts at 4;
  // the offset counts bytes, not scalars.
  const auto r = decode_utf8("ab\xC3\xA9\xED\xA0\x80"sv);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid UTF-8 sequence at byte 4");
}

TEST(Utf8, EncodesBoundaryScalars) {
  struct Case {
    const char* name;
    // The rows sit at the points where the encoding grows by a byte, such as 7F to 80 and 7FF to
    // 800. Surrogates and values past 10FFFF have no encoding and are written as U+FFFD.
    char32_t scalar;
    std::string_view utf8;
  };
  // source: python3 chr(n).encode("utf-8"); surrogates and > U+10FFFF by hand.
  constexpr Case cases[] = {
      {"u7f", 0x7F, "\x7F"sv},
      {"u80", 0x80, "\xC2\x80"sv},
      {"u7ff", 0x7FF, "\xDF\xBF"sv},
      {"u800", 0x800, "\xE0\xA0\x80"sv},
      {"uffff", 0xFFFF, "\xEF\xBF\xBF"sv},
      {"u10000", 0x10000, "\xF0\x90\x80\x80"sv},
      {"surrogate", 0xD800, "\xEF\xBF\xBD"sv},
      {"too_large", 0x110000, "\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_utf8(out, c.scalar);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(Utf8, CutsAtScalarBoundaries) {
  struct Case {
    const char* name;
    std::string_view input;
    // The limit counts scalars, not bytes: a limit of 3 keeps 2 + 3 + 4 = 9 bytes and drops the
    // "x". A bad sequence such as "\xE2\x82" uses up one of the limit and is kept unchanged.
    std::size_t max;
    std::string_view expected;
  };
  constexpr Case cases[] = {
      {"zero", "abc"sv, 0, ""sv},
      {"shorter_than_text", "abc"sv, 2, "ab"sv},
      {"longer_than_text", "abc"sv, 10, "abc"sv},
      {"multibyte_kept_whole", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x"sv, 3,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv},
      {"ill_formed_counts_as_one",
       "\xE2\x82"
       "AB"sv,
       2,
       "\xE2\x82"
       "A"sv},
      {"empty", ""sv, 3, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_scalars(c.input, c.max), c.expected);
  }
}

// source: ICU's White_Space property, checked over every code point.
TEST(Utf8, WhiteSpaceMatchesIcu) {
  // The range takes in the surrogates as well, which must come out as not white space. FAIL leaves
  // the test, so a broken table prints one code point and not thousands.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(static_cast<char32_t>(c)) != u_isUWhiteSpace(c)) {
      FAIL() << "mismatch at U+" << std::hex << c;
    }
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
    std::string_view start;
    std::string_view end;
  };
  // Trimming from the end has to find whole sequences. E2 80 begins several of the white space
  // characters, but cut short it is ill-formed text, so " a \xE2\x80" keeps both bytes and the
  // space before them.
  constexpr Case cases[] = {
      {"ascii", " \t\r\n abc \v\f"sv, "abc"sv, "abc \v\f"sv, " \t\r\n abc"sv},
      {"nbsp_ideographic_line_sep", "\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85"sv, "x y"sv,
       "x y\xE2\x80\xA8\xC2\x85"sv, "\xC2\xA0\xE3\x80\x80x y"sv},
      {"inner_kept",
       "a\xE2\x80\x83"
       "b"sv,
       "a\xE2\x80\x83"
       "b"sv,
       "a\xE2\x80\x83"
       "b"sv,
       "a\xE2\x80\x83"
       "b"sv},
      {"all_space", "\xE2\x80\x80\xE2\x80\x8A \xE2\x80\xAF"sv, ""sv, ""sv, ""sv},
      {"zero_width_space_is_not_white_space",
       "\xE2\x80\x8B"
       "a"sv,
       "\xE2\x80\x8B"
       "a"sv,
       "\xE2\x80\x8B"
       "a"sv,
       "\xE2\x80\x8B"
       "a"sv},
      {"ill_formed_kept", " \xFF "sv, "\xFF"sv, "\xFF "sv, " \xFF"sv},
      {"truncated_sequence_kept_whole", " a \xE2\x80"sv, "a \xE2\x80"sv, "a \xE2\x80"sv,
       " a \xE2\x80"sv},
      {"empty", ""sv, ""sv, ""sv, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.input), c.expected);
    EXPECT_EQ(trim_white_space_start(c.input), c.start);
    EXPECT_EQ(trim_white_space_end(c.input), c.end);
  }
}

TEST(Utf8, LowerCasesAsciiAndUnicode) {
  struct Case {
    const char* name;
    std::string_view input;
    // The ASCII form changes A to Z alone and passes other bytes through, ill-formed ones too.
    std::string_view ascii;
    std::string_view unicode;
  };
  // source: python3 3.11 str.lower() for the Unicode column.
  constexpr Case cases[] = {
      {"ascii", "HELLO World"sv, "hello world"sv, "hello world"sv},
      {"dotted_capital_i", "\xC4\xB0stanbul"sv, "\xC4\xB0stanbul"sv, "i\xCC\x87stanbul"sv},
      {"final_sigma", "\xCE\xA3\xCE\x91\xCE\xA3"sv, "\xCE\xA3\xCE\x91\xCE\xA3"sv,
       "\xCF\x83\xCE\xB1\xCF\x82"sv},
      {"final_sigma_per_word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9A\xCE\x91\xCE\x99"sv,
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9A\xCE\x91\xCE\x99"sv,
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\xBA\xCE\xB1\xCE\xB9"sv},
      {"sharp_s_stays",
       "Stra\xC3\x9F"
       "e"sv,
       "stra\xC3\x9F"
       "e"sv,
       "stra\xC3\x9F"
       "e"sv},
      {"latin1", "\xC3\x80\xC3\x89\xC3\x8E"sv, "\xC3\x80\xC3\x89\xC3\x8E"sv,
       "\xC3\xA0\xC3\xA9\xC3\xAE"sv},
      {"fullwidth", "\xEF\xBC\xA1\xEF\xBC\xA2"sv, "\xEF\xBC\xA1\xEF\xBC\xA2"sv,
       "\xEF\xBD\x81\xEF\xBD\x82"sv},
      {"ill_formed_made_lossy", "A\xFF"sv, "a\xFF"sv, "a\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii_lowercase(c.input), c.ascii);
    EXPECT_EQ(unicode_lowercase(c.input), c.unicode);
  }
}

TEST(Utf8, UnicodeNfdDecomposesCanonically) {
  struct Case {
    const char* name;
    std::string_view input;
    // Marks are sorted by combining class after decomposing: U+1E9B gives a long s and a dot above
    // (class 230), and the dot below that follows (class 220) moves in front of that dot. The fi
    // ligature stays, since its mapping is a compatibility one.
    std::string_view expected;
  };
  // source: python3 3.11 unicodedata.normalize("NFD", text).
  constexpr Case cases[] = {
      {"plain", "plain"sv, "plain"sv},
      {"acute", "caf\xC3\xA9"sv, "cafe\xCC\x81"sv},
      {"two marks", "\xC3\x85ngstr\xC3\xB6m"sv, "A\xCC\x8Angstro\xCC\x88m"sv},
      {"hangul syllable", "\xEA\xB0\x80"sv, "\xE1\x84\x80\xE1\x85\xA1"sv},
      {"marks reordered", "\xE1\xBA\x9B\xCC\xA3"sv, "\xC5\xBF\xCC\xA3\xCC\x87"sv},
      {"compatibility form kept", "\xEF\xAC\x81"sv, "\xEF\xAC\x81"sv},
      {"ill-formed made lossy", "e\xFF"sv, "e\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unicode_nfd(c.input), c.expected);
  }
}

}  // namespace
