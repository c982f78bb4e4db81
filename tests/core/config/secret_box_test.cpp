#include "core/config/secret_box.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/config/settings.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string key_bytes(const SecretKey& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SecretBox : public test::TempHome {
 protected:
  fs::path key_path() { return config_home() / "com.tarvelin.tarvelin-app" / ".key"; }
};

TEST_F(SecretBox, KeyIsCreatedOncePrivateAndReadBack) {
  auto first = load_or_create_secret_key();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(test::read_file(key_path()), key_bytes(*first));
  EXPECT_EQ(mode_of(key_path()), 0600u);
  EXPECT_EQ(mode_of(key_path().parent_path()), 0700u);
  auto second = load_or_create_secret_key();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Only the key is left in the directory: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_path().parent_path()), {}), 1);
}

TEST_F(SecretBox, RacingFirstUsesAgreeOnOneKey) {
  constexpr int k_threads = 8;
  Result<SecretKey> keys[k_threads];
  std::vector<std::thread> threads;
  for (auto& k : keys) threads.emplace_back([&k] { k = load_or_create_secret_key(); });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) {
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(*k, *keys[0]);
  }
  EXPECT_EQ(test::read_file(key_path()), key_bytes(*keys[0]));
}

TEST_F(SecretBox, BadKeyFilesAreReportedAndLeftAlone) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""},
               {"31 bytes", std::string(31, 'k')},
               {"33 bytes", std::string(33, 'k')},
               {"far too long", std::string(5000, 'k')}};
  ASSERT_TRUE(app_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(key_path(), c.content);
    auto key = load_or_create_secret_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "Invalid encryption key length");
    EXPECT_EQ(test::read_file(key_path()), c.content);
  }
  // A key that cannot be read is never replaced by a new one.
  fs::remove(key_path());
  fs::create_directory(key_path());
  auto key = load_or_create_secret_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Failed to read encryption key: it is a directory");
  EXPECT_TRUE(fs::is_directory(key_path()));
  // Nor a FIFO in its place, which must not hold the caller either.
  fs::remove(key_path());
  ASSERT_EQ(::mkfifo(key_path().c_str(), 0600), 0);
  key = load_or_create_secret_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Failed to read encryption key: it is a named pipe, not a regular file");
  EXPECT_TRUE(fs::is_fifo(key_path()));
}

TEST_F(SecretBox, AppDirFailureIsPassedOn) {
  test::write_file(config_home() / "com.tarvelin.tarvelin-app", "not a directory");
  auto key = load_or_create_secret_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Failed to create app directory: File exists");
}

TEST(SecretSeal, SealsAndOpensAroundTheFormat) {
  SecretKey key{};
  key[0] = 7;
  const struct {
    const char* name;
    std::string plain;
  } cases[] = {
      {"three bytes", "abc"}, {"empty", ""}, {"utf-8 text", "sk-ant-\xc3\xa9\xe2\x82\xac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = seal_secret(key, c.plain);
    auto b = seal_secret(key, c.plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), c.plain.size() + 28);
    EXPECT_NE(*a, *b);  // fresh nonce per seal
    EXPECT_EQ(open_secret(key, *a), c.plain);
    EXPECT_EQ(open_secret(key, *b), c.plain);
  }
}

TEST(SecretSeal, RejectsShortAlteredAndForeignBytes) {
  SecretKey key{};
  SecretKey other{};
  other[31] = 1;
  auto sealed = seal_secret(key, "abc");
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(open_secret(key, std::string(12, '\0')));
  EXPECT_FALSE(open_secret(key, std::string(13, '\0')));
  EXPECT_FALSE(open_secret(key, sealed->substr(0, 27)));
  EXPECT_FALSE(open_secret(other, *sealed));
  for (std::size_t byte = 0; byte < sealed->size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string altered = *sealed;
      altered[byte] = static_cast<char>(altered[byte] ^ (1 << bit));
      EXPECT_FALSE(open_secret(key, altered)) << "byte " << byte << " bit " << bit;
    }
  }
}

// source: python3 cryptography's AESGCM, in both directions.
TEST(SecretSeal, InteroperatesWithPythonCryptography) {
  SecretKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string plain = "token \xe2\x9c\x93 with bytes \x01\x02";
  auto sealed = seal_secret(key, plain);
  ASSERT_TRUE(sealed);
  auto opened = test::run_python(
      "import sys; from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "k, s = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])\n"
      "print(AESGCM(k).decrypt(s[:12], s[12:], None).hex())",
      {hex(key_bytes(key)), hex(*sealed)});
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(unhex(opened.out.substr(0, opened.out.find('\n'))), plain);

  auto made = test::run_python(
      "import os, sys; from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "k, p = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])\n"
      "n = os.urandom(12)\n"
      "print((n + AESGCM(k).encrypt(n, p, None)).hex())",
      {hex(key_bytes(key)), hex(plain)});
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(open_secret(key, unhex(made.out.substr(0, made.out.find('\n')))), plain);
}

TEST_F(SecretBox, PrivateFileIsReplacedWholeWithOwnerOnlyBits) {
  const fs::path dir = config_home();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> before;  // what stands at the path first
  } cases[] = {
      {"new file", [](const fs::path&) {}},
      {"looser old file",
       [](const fs::path& p) {
         test::write_file(p, "an older and longer content");
         fs::permissions(p, fs::perms(0644));
       }},
      {"symbolic link",
       [&dir](const fs::path& p) {
         test::write_file(dir / "elsewhere", "untouched");
         fs::create_symlink(dir / "elsewhere", p);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / ("mcp-token-" + std::to_string(n++) + ".enc");
    c.before(path);
    ASSERT_TRUE(write_private_file(path, std::string("se\0cret", 7)));
    EXPECT_EQ(test::read_file(path), std::string("se\0cret", 7));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(mode_of(path), 0600u);
  }
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "untouched");
  auto refused = write_private_file(dir / "missing" / "x.enc", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
}

}  // namespace
}  // namespace tarvelin::core
