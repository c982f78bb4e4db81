#pragma once

// Small secrets sealed on disk with AES-256-GCM under one random key per
// user, kept as ".key" in the application directory. Sealed bytes are a
// 12-byte nonce, the ciphertext and the 16-byte tag; no associated data.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

using SecretKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t k_seal_overhead = 12 + 16;

// Reads ".key", or creates it when absent. Two first uses at the same moment
// (threads or processes) end with the same key.
Result<SecretKey> load_or_create_secret_key();

Result<std::string> seal_secret(const SecretKey& key, std::string_view plain);

// Nothing when the bytes are short, altered or sealed under another key.
std::optional<std::string> open_secret(const SecretKey& key, std::string_view sealed);

// Replaces the file whole with bits 0600 (a looser old file does not keep
// its bits), never writing through a symbolic link at the path.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvelin::core
