#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::platform::text {

// A point in time: seconds since the Unix epoch (UTC) and 0..999'999'999
// nanoseconds after it. Covers every date the text forms below can hold,
// which std::chrono's 64-bit nanosecond clock does not.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Milliseconds since the epoch, the fraction cut to whole milliseconds.
inline std::int64_t unix_ms(Instant at) {
  return at.seconds * 1000 + static_cast<std::int64_t>(at.nanoseconds / 1'000'000);
}

// An instant together with the local zone's offset from UTC at that instant.
struct LocalTime {
  Instant at;
  std::int32_t utc_offset_seconds = 0;
};

// RFC 3339 date-time: "YYYY-MM-DD", then 'T', 't' or a blank, "hh:mm:ss",
// an optional fraction of 1 to 9 digits, then 'Z', 'z' or +hh:mm / -hh:mm.
Result<Instant> parse_rfc3339(std::string_view text);

// The same reading without an error text: nothing when the text is no time.
std::optional<Instant> rfc3339_instant(std::string_view text);

// The first and last whole seconds parse_rfc3339 reads in UTC,
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
inline constexpr std::int64_t first_rfc3339_second = -62'167'219'200;
inline constexpr std::int64_t last_rfc3339_second = 253'402'300'799;

// UTC ending in "Z"; the fraction only when non-zero, trailing zeros left
// out (the form Kubernetes writes, which sorts byte-wise by time).
std::string rfc3339_z(Instant at);

// A time text in rfc3339_z's form; nothing when the text is no time. Text
// already in that form (as Kubernetes writes its times) is only checked.
std::optional<std::string> rfc3339_z_text(std::string_view text);

// UTC with "+00:00" and no fraction, e.g. 2024-03-01T08:05:09+00:00. Years
// outside 0..9999 carry a sign and at least four digits; a second whose date
// lies outside the years -262143..262142 gives the empty text.
std::string rfc3339_utc(std::int64_t unix_second);

// As above, with the fraction in 0, 3, 6 or 9 digits, the shortest that
// shows every non-zero digit.
std::string rfc3339_utc(Instant at);

// The local wall-clock time with its offset as +hh:mm or -hh:mm (never "Z")
// and a 0/3/6/9-digit fraction. Offsets are truncated to whole minutes.
std::string rfc3339_local(LocalTime time);

Instant now();

// The local zone's offset at `at`, from the C library's time-zone rules.
LocalTime to_local(Instant at);

inline LocalTime local_now() { return to_local(now()); }

}  // namespace tarvelin::platform::text
