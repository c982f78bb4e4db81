#pragma once

// Fixtures written against a fixed instant, read as if that instant were now,
// so ages and "ago" texts come out the same on every run.

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvelin::test {

// The instant the realistic fixture's times are written against:
// 2026-12-01T12:00:00Z.
inline constexpr long long k_realistic_written_at = 1796126400;

// Moves every UTC RFC 3339 time text in `value` ("...Z", with or without a
// fraction, which is kept) by `seconds`.
void shift_times(nlohmann::json& value, long long seconds);

// The objects of a fixture directory with their times moved from
// `written_at` (Unix seconds) to now.
Result<std::vector<nlohmann::json>> read_fixture_at_now(const std::string& dir,
                                                        long long written_at);

}  // namespace tarvelin::test
