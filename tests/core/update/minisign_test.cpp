/*
 * Checks the signature step of an update with keys and signatures made by the real minisign
 * program, then the version check and the recognition of package formats on their own. The fixture
 * signs a made-up package, and its verify method takes keys, signature and content through
 * parsing, streaming and the final check in the order a download does. A package passes only if
 * its bytes, its trusted comment and the announced version all agree.
 */
#include "core/update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/temp_home.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;
using test::minisign_keypair;
using test::minisign_sign;

class MinisignCli : public test::TempHome {
 protected:
  // A failed ASSERT here keeps the test body from running, so a machine without minisign reports
  // the missing program and not a row of odd signature errors.
  void SetUp() override {
    ASSERT_FALSE(test::find_on_path("minisign").empty())
        << "minisign missing (run scripts/setup.sh)";
    pair_ = minisign_keypair(root(), "release");
    other_ = minisign_keypair(root(), "other");
    package_ = root() / "tarvelin_0.6.0_amd64.deb";
    // 24 bytes of header and 5000 of filling make 5024, enough to reach the verifier in several
    // pieces.
    test::write_file(package_, std::string("!<arch>\ndebian-binary   ") + std::string(5000, 'x'));
  }

  // Streams `content` through a verifier of the signature and checks it.
  Result<void> verify(const std::string& key_b64, const std::string& sig_b64,
                      const std::string& content, const std::string& announced) {
    // The first step that fails gives the error, so a test can tell from the text whether parsing,
    // opening or the final check refused.
    auto keys = parse_update_keys(key_b64, sig_b64);
    if (!keys) return fail(keys.error());
    auto stream = SignatureStream::open(keys->key, keys->signature);
    if (!stream) return fail(stream.error());
    // Pieces of uneven size, as a network delivers them.
    for (std::size_t at = 0; at < content.size(); at += 777) {
      // substr shortens the last piece by itself: 5024 bytes make six pieces of 777 and one of
      // 362.
      auto piece = std::string_view(content).substr(at, 777);
      stream->update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    return verify_update_signature(*stream, keys->signature, announced);
  }

  test::MinisignPair pair_, other_;
  fs::path package_;
};

TEST_F(MinisignCli, SignaturesOfTheRealProgramVerifyAndTamperingIsRefused) {
  const std::string content = test::slurp(package_);
  const std::string sig =
      minisign_sign(pair_, package_, "version:0.6.0\tfile:tarvelin_0.6.0_amd64.deb");
  EXPECT_TRUE(verify(pair_.public_b64(), sig, content, "0.6.0"));
  EXPECT_TRUE(verify(pair_.public_b64(), sig, content, "v0.6.0"));

  std::string tampered = content;
  // Flips one bit in the filling, so the length and the header still fit and only the signature
  // can notice.
  tampered[100] ^= 1;
  auto bad = verify(pair_.public_b64(), sig, tampered, "0.6.0");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The signature verification failed");

  // A minisign signature carries the id of its key, which is why a wrong key gets a message of its
  // own and not the general failure.
  auto wrong_key = verify(other_.public_b64(), sig, content, "0.6.0");
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(),
            "The signature was created with a different key than the one provided");

  // The signature itself is good here; the refusal comes from comparing the signed version with
  // the announced one.
  auto other_version = verify(pair_.public_b64(), sig, content, "0.6.1");
  ASSERT_FALSE(other_version);
  EXPECT_EQ(other_version.error(), "signed for 0.6.0, announced 0.6.1");
}

TEST_F(MinisignCli, AChangedTrustedCommentIsRefusedBeforeItsVersionIsUsed) {
  const std::string content = test::slurp(package_);
  const std::string sig = minisign_sign(pair_, package_, "version:0.6.0");
  auto text = decode_base64_text(sig);
  ASSERT_TRUE(text);
  // Someone re-labels a signed 0.6.0 package as 9.9.9.
  std::string changed = *text;
  // 13 is the length of "version:0.6.0". The announced version agrees with the altered comment, so
  // the version check alone would accept it; minisign also signs the trusted comment, and that
  // signature no longer fits.
  changed.replace(changed.find("version:0.6.0"), 13, "version:9.9.9");
  auto result = verify(pair_.public_b64(), test::base64_of(changed), content, "9.9.9");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The signature verification failed");
}

TEST_F(MinisignCli, LegacySignaturesAndBrokenTextsAreRefused) {
  const std::string legacy = minisign_sign(pair_, package_, "version:0.6.0", true);
  auto keys = parse_update_keys(pair_.public_b64(), legacy);
  // The legacy form still parses; it is refused when the stream is opened, before a byte of the
  // package is read.
  ASSERT_TRUE(keys) << keys.error();
  auto stream = SignatureStream::open(keys->key, keys->signature);
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().find("prehashed"), std::string::npos);

  auto no_base64 = parse_update_keys("###", legacy);
  ASSERT_FALSE(no_base64);
  EXPECT_TRUE(no_base64.error().starts_with("public key: base64: ")) << no_base64.error();
  // Valid base64 around a text that is no signature, so the error comes from the minisign format
  // and not from the decoding.
  auto not_a_signature = parse_update_keys(pair_.public_b64(), test::base64_of("hello\n"));
  ASSERT_FALSE(not_a_signature);
  EXPECT_EQ(not_a_signature.error(), "signature: Invalid encoding in minisign data");
}

// A version field is looked at first and settles the matter even if a file name says otherwise.
// Only without one is the file name split at underscores: "tarvelin_0.6.0_amd64.deb" has the piece
// "0.6.0", while "tarvelin-0.6.0.AppImage" stays in one piece and names no version.
TEST(SignedVersion, TheTrustedCommentNamesTheAnnouncedVersion) {
  struct Case {
    const char* name;
    const char* comment;
    const char* announced;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"version field with v", "timestamp:1\tversion:v0.6.0", "0.6.0", nullptr},
      {"version field plain", "version:0.6.0", "0.6.0", nullptr},
      {"version field decides over file", "version:0.6.0\tfile:tarvelin_0.6.1_amd64.deb", "0.6.1",
       "signed for 0.6.0, announced 0.6.1"},
      {"first version field decides", "version:0.6.0\tversion:0.6.1", "0.6.1",
       "signed for 0.6.0, announced 0.6.1"},
      {"file name piece", "file:tarvelin_0.6.0_amd64.deb", "0.6.0", nullptr},
      {"dot does not cut", "file:tarvelin-0.6.0.AppImage", "0.6.0",
       "signature does not name version 0.6.0"},
      {"neither field", "timestamp:1", "0.6.0", "signature does not name version 0.6.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_signed_version(c.comment, c.announced);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(PackageSniff, ElfIsAnAppImageAndArWithDebianBinaryADebianPackage) {
  // The span only points at the characters, which is fine for literals as they last as long as the
  // program. A literal with a zero byte would be cut there on its way into the string_view.
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(sniff_package_kind(bytes("\x7F"
                                     "ELF\x02\x01")),
            PackageKind::AppImage);
  EXPECT_EQ(sniff_package_kind(bytes("!<arch>\ndebian-binary")), PackageKind::DebianPackage);
  // One letter short of the member name, so the ar header alone does not make a Debian package.
  // The single byte after it likewise shows that input shorter than the ELF mark is handled.
  EXPECT_EQ(sniff_package_kind(bytes("!<arch>\ndebian-binar")), PackageKind::Other);
  EXPECT_EQ(sniff_package_kind(bytes("\x7F")), PackageKind::Other);
  EXPECT_EQ(sniff_package_kind(bytes("PK\x03\x04")), PackageKind::Other);
}

}  // namespace
}  // namespace tarvelin::core
