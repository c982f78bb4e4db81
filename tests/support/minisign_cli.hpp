#pragma once

// Key pairs and signatures made by the real minisign program, as a release
// would make them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_program.hpp"

namespace tarvelin::test {

inline std::string base64_of(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += table[n & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += table[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct MinisignPair {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
  // The public key file in base64, as the build carries it.
  std::string public_b64() const { return base64_of(slurp(public_key)); }
};

// A fresh unencrypted key pair in `dir` under `name`.
inline MinisignPair minisign_keypair(const std::filesystem::path& dir, const std::string& name) {
  MinisignPair pair{dir / (name + ".pub"), dir / (name + ".key")};
  auto r = run_program({find_on_path("minisign"), "-G", "-W", "-p", pair.public_key.string(), "-s",
                        pair.secret_key.string()},
                       {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return pair;
}

// The base64 of the signature file minisign writes for `file`; `legacy`
// makes the old kind that signs the content itself.
inline std::string minisign_sign(const MinisignPair& pair, const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> argv{find_on_path("minisign"),
                                "-S",
                                "-s",
                                pair.secret_key.string(),
                                "-m",
                                file.string(),
                                "-x",
                                sig,
                                "-t",
                                trusted_comment};
  if (legacy) argv.push_back("-l");
  auto r = run_program(argv, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return base64_of(slurp(sig));
}

}  // namespace tarvelin::test
