#pragma once

// The diagnostic bundle of one object: what the assistant hands the model,
// in markdown sections. Secret values are redacted before anything is
// written; cluster texts stay data, fenced where they are long.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "core/cluster/object_ref.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::ai {

// How many log lines a bundle carries at most when the settings say 0.
inline constexpr std::uint32_t default_context_lines = 100;
// The bounds the bundle keeps whatever the settings say.
inline constexpr std::uint32_t max_context_lines_cap = 2000;
inline constexpr std::size_t max_bundle_bytes = 200 * 1024;
inline constexpr int max_owner_depth = 5;

// Reads the object, its events, its owner chain and, for a pod, its
// container statuses and recent logs (at most `log_lines` lines in all).
// Only a failed read of the object itself fails the bundle; the other
// sections then say what could not be read.
boost::asio::awaitable<Result<std::string>> build_ai_bundle(ObjectRef target,
                                                            std::uint32_t log_lines);

// The text the model is asked, around the bundle.
std::string diagnosis_question(const ObjectRef& target, const std::string& bundle);

// The system prompt (an asset).
std::string_view ai_system_prompt();

}  // namespace tarvelin::core::ai
