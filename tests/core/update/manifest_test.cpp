/*
 * Follows an update manifest from its JSON text to the status shown for the running version, and
 * checks the version comparison this rests on against npm's semver. The manifest tests go through
 * choose, which parses the text and selects a package for an install kind, and offer_of, which
 * takes the offer out of the result. Between them they fix which versions are offered, which
 * package fits which kind, how notes are shortened and how a broken document is reported.
 */
#include "core/update/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/update/semver.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// source: npm's semver 7.6.3 (tests/peers/semver), every ordered pair.
TEST(SemverPeer, PrecedenceAndBuildOrderAgreeWithNpmSemver) {
  const fs::path peer = fs::path(TARVELIN_SOURCE_DIR) / "tests" / "peers" / "semver";
  ASSERT_TRUE(fs::exists(peer / "node_modules" / "semver"))
      << "missing npm semver in tests/peers/semver (run scripts/setup.sh)";
  // Chosen to meet the ordering rules: rc.2 comes before rc.10 because numbers compare as numbers,
  // a numeric part ranks below one with letters such as 1a, and the entries with "+" differ in
  // build data alone.
  const std::vector<std::string> versions = {
      "0.5.1",         "0.5.1-rc.1",       "0.5.1-rc.2", "0.5.1-rc.10",  "0.5.1-alpha",
      "0.5.1-alpha.1", "0.5.1-alpha.beta", "0.5.1-beta", "0.5.1-1",      "0.5.1-2",
      "0.5.1-10",      "0.5.1-1a",         "0.5.1+2",    "0.5.1+10",     "0.5.1+a",
      "0.5.1+2.1",     "0.5.1-rc.1+b",     "0.6.0",      "0.10.0",       "1.0.0",
      "10.0.0",        "0.5.10",           "2.0.0-0",    "1.0.0-x-y-z.-"};
  std::vector<std::string> argv{test::find_on_path("node"), (peer / "compare.mjs").string()};
  argv.insert(argv.end(), versions.begin(), versions.end());
  auto r = test::run_program(argv, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto pairs = nlohmann::json::parse(r.out);
  // 24 versions make 576 pairs. Without this check a shorter answer from the script would let the
  // loop pass with few comparisons or none.
  ASSERT_EQ(pairs.size(), versions.size() * versions.size());
  for (const auto& p : pairs) {
    const auto a = parse_semver(p[0].get<std::string>());
    const auto b = parse_semver(p[1].get<std::string>());
    ASSERT_TRUE(a && b) << p.dump();
    // Build data has no part in precedence, so 0.5.1+2 and 0.5.1+10 are equal here; the comparison
    // after it uses the build data to put them in order.
    EXPECT_EQ(compare_precedence(*a, *b), p[2].get<int>()) << p.dump();
    EXPECT_EQ(compare_versions(*a, *b), p[3].get<int>()) << p.dump();
    // Writing the parsed version out again must give the same text, build data included.
    EXPECT_EQ(to_string(*a), p[0].get<std::string>());
  }
}

// Covers a wrong number of parts, leading zeros, empty identifiers and a number of twenty nines,
// which is more than 64 bits can hold and must be refused, not wrapped around.
TEST(Semver, MalformedVersionsAreRefused) {
  for (const char* text : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "a.b.c",
                           "1.0.0-rc..1", "", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semver(text));
  }
}

constexpr const char* sig = "c2ln";
const InstallKind appimage{InstallKind::Kind::AppImage, "/opt/x.AppImage"};
const InstallKind deb{InstallKind::Kind::DebianPackage, "/usr/bin/tarvelin"};
const InstallKind unmanaged{};

// A manifest that does not parse marks the test as failed and gives Idle, so the caller goes on
// without reading a value that is not there.
UpdateStatus choose(const std::string& body, const InstallKind& kind,
                    const char* running = "0.5.1") {
  auto m = parse_manifest(body);
  EXPECT_TRUE(m) << m.error();
  if (!m) return update_state::Idle{};
  return select_platform_asset(*m, running, kind);
}

// Gives nothing for a status other than Available. Some tests dereference the result at once,
// which is valid only where the manifest is sure to produce an offer.
std::optional<UpdateOffer> offer_of(const UpdateStatus& s) {
  if (auto* a = std::get_if<update_state::Available>(&s)) return a->offer;
  return std::nullopt;
}

// 0.5.1-rc.1 ranks below the running 0.5.1 and is not offered, while 0.5.1+2 is, since build data
// breaks the tie. Blanks and leading v letters are dropped before the comparison, and the offer
// carries the bare number: "  vv0.6.0 " becomes "0.6.0".
TEST(Manifest, VersionsAreComparedWithTheRunningOne) {
  struct Case {
    const char* name;
    const char* version;
    const char* offered;  // nullptr: up to date
  } cases[] = {
      {"same", "0.5.1", nullptr},
      {"older", "0.4.9", nullptr},
      {"pre-release of same", "0.5.1-rc.1", nullptr},
      {"build breaks tie", "0.5.1+2", "0.5.1+2"},
      {"newer with v", "v0.6.0", "0.6.0"},
      {"newer with vv and blanks", "  vv0.6.0 ", "0.6.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = choose(
        std::string(R"({"version":")") + c.version + R"(","url":"https://x/p","signature":"c2ln"})",
        appimage);
    if (!c.offered) {
      EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(status));
    } else {
      ASSERT_TRUE(offer_of(status));
      EXPECT_EQ(offer_of(status)->version, c.offered);
    }
  }
  // An unreadable running version offers nothing.
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(
      choose(R"({"version":"9.0.0","url":"https://x","signature":"s"})", appimage, "dev")));
}

TEST(Manifest, ThePackageFollowsTheInstallKind) {
  // Gives the version under "name", and has a top-level package next to the platform ones to show
  // that the top-level one is not used when "platforms" is present.
  const std::string platforms =
      R"({"name":"0.6.0","notes":"  ","url":"https://top","signature":"top",
          "platforms":{"linux-x86_64":{"url":"https://base","signature":"b"},
                       "linux-x86_64-deb":{"url":"https://deb","signature":"d","size":3}}})";
  auto a = offer_of(choose(platforms, appimage));
  ASSERT_TRUE(a && a->asset);
  EXPECT_EQ(a->asset->url, "https://base");
  EXPECT_FALSE(a->notes) << "notes of blanks only are no notes";
  EXPECT_EQ(offer_of(choose(platforms, deb))->asset->url, "https://deb");
  // An install of no known kind still learns of the new version, but the offer has no package to
  // install.
  EXPECT_FALSE(offer_of(choose(platforms, unmanaged))->asset);

  const std::string base_only =
      R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://base","signature":"b"}}})";
  // The plain linux-x86_64 entry is not a substitute for a Debian package, so the offer comes
  // without an asset.
  EXPECT_FALSE(offer_of(choose(base_only, deb))->asset);
  EXPECT_TRUE(offer_of(choose(base_only, appimage))->asset);

  const std::string top = R"({"version":"0.6.0","notes":"","url":"https://top","signature":"t"})";
  // Without "platforms" the one top-level package is offered to both kinds, whatever its format
  // may be.
  EXPECT_EQ(offer_of(choose(top, deb))->asset->url, "https://top");
  EXPECT_EQ(offer_of(choose(top, appimage))->asset->url, "https://top");
  EXPECT_FALSE(offer_of(choose(top, appimage))->notes);
  EXPECT_EQ(
      offer_of(choose(R"({"version":"0.6.0","notes":"Fixes","url":"https://t","signature":"t"})",
                      appimage))
          ->notes,
      "Fixes");
}

// The bound counts characters, not bytes. With a letter of two bytes, a cut made by bytes would
// keep half as many letters or could split one in two.
TEST(Manifest, LongNotesAreCutOnALetter) {
  const std::string letter = "\xC3\xA9";  // two bytes, one letter
  struct Case {
    const char* name;
    // 7,500,000 letters of two bytes each are the fifteen megabytes of the last case.
    std::size_t letters;
    std::size_t kept;
    bool cut;
  } cases[] = {
      {"at the bound", notes_max_characters, notes_max_characters, false},
      {"one over", notes_max_characters + 1, notes_max_characters, true},
      {"fifteen megabytes", 7'500'000, notes_max_characters, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string notes;
    for (std::size_t i = 0; i < c.letters; ++i) notes += letter;
    auto offer = offer_of(choose(
        R"({"version":"0.6.0","url":"https://x","signature":"s","notes":")" + notes + R"("})",
        appimage));
    ASSERT_TRUE(offer && offer->notes);
    std::string expected;
    for (std::size_t i = 0; i < c.kept; ++i) expected += letter;
    // The ellipsis comes on top of the bound: one letter too many gives the full number of letters
    // followed by the mark.
    if (c.cut) expected += "…";
    // Compares inside EXPECT_TRUE so that a failure prints a size, not two very long strings.
    EXPECT_TRUE(*offer->notes == expected) << offer->notes->size() << " bytes";
  }
}

TEST(Manifest, BrokenDocumentsFailWithTheirReason) {
  struct Case {
    const char* name;
    const char* body;
    // Only the beginning is compared, so the details that may follow it are free to differ.
    const char* starts;
  } cases[] = {
      {"no package", R"({"version":"0.6.0","url":"https://x"})",
       "latest.json: neither `platforms` nor `url` and `signature`"},
      {"name and version", R"({"name":"0.6.0","version":"0.6.0","url":"u","signature":"s"})",
       "latest.json: duplicate field `version`"},
      {"bad version", R"({"version":"six","url":"u","signature":"s"})",
       "latest.json: version six: "},
      {"not json", "<html>", "latest.json: syntax error"},
      {"no version", R"({"url":"u","signature":"s"})", "latest.json: missing field `version`"},
      {"platform without signature",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "latest.json: platform linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().starts_with(c.starts)) << m.error();
  }
  // Nesting is bounded where the document is read, before any copy of it.
  const auto nested = [](std::size_t levels) {
    // The outer object counts as one level, so 127 arrays reach the permitted 128 and 128 arrays
    // go past it. With 100000 the same message must come back, where unbounded recursion could use
    // up the stack.
    return parse_manifest(R"({"version":"0.6.0","url":"u","signature":"s","extra":)" +
                          std::string(levels, '[') + std::string(levels, ']') + "}");
  };
  EXPECT_TRUE(nested(127)) << nested(127).error();
  for (std::size_t levels : {128, 100000}) {
    auto deep = nested(levels);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "latest.json: nests arrays and objects deeper than 128 levels");
  }
  auto syntax = parse_manifest("{\n  \"version\": 1,\n  oops\n}");
  ASSERT_FALSE(syntax);
  // "oops" stands on the third line of the text, and the message has to lead there.
  EXPECT_NE(syntax.error().find(" at line 3 column"), std::string::npos) << syntax.error();
}

}  // namespace
}  // namespace tarvelin::core
