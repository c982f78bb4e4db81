/*
 * Converts between RFC 3339 text and Instant with its own calendar arithmetic, so years far
 * outside the four-digit range work too. Reading goes through parse_time, which walks the text
 * once with a Reader; the public parsers differ in how they report its failure. The writers choose
 * a fraction style and a zone form, and format shifts the seconds by the offset before splitting
 * them into date and time. The C library is asked only for the local offset, in to_local.
 */
#include "platform/text/rfc3339.hpp"

#include <chrono>
#include <ctime>

#include "platform/text/utf8.hpp"

namespace tarvelin::platform::text {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::uint32_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t min_year = -262'143;
constexpr std::int64_t max_year = 262'142;

// Proleptic Gregorian calendar, after Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of a counted year.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first: year -1 gives -400 /
  // 400 = -1, and yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March. The term (153 * n + 2) / 5 is the number of days before
  // month n: April is n = 1 and gives 31, the length of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146'097 is the number of days in 400 years, and 719'468 moves day 0 from 0000-03-01 to
  // 1970-01-01.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
  std::int64_t year = 0;
  unsigned month = 1;
  unsigned day = 1;
};

// Inverse of days_from_civil: the same eras and March-based years, undone from the largest unit to
// the smallest.
Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes out the leap days before dividing by 365. The last day of an era, doe 146'096, becomes
  // 146'096 - 100 + 4 - 1 = 145'999 and so still falls in year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, as it indexes the table; parse_time checks the month before it calls this.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Rounds down where plain division rounds toward zero: floor_div(-1, 86'400) is -1, so the second
// before the epoch belongs to the previous day, at 86'399 seconds into it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Width is a minimum: shorter values get leading zeros, longer ones are written in full. The
// digits come out lowest first, and the buffer has room for the 20 a 64-bit value can need.
void append_digits(std::string& out, std::uint64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// For 120'000'000 nanoseconds Trimmed writes .12, Triplets .120 and None nothing.
enum class Fraction { Trimmed, Triplets, None };

void append_fraction(std::string& out, std::uint32_t nanos, Fraction style) {
  if (nanos == 0 || style == Fraction::None) return;
  int digits = 9;
  if (style == Fraction::Trimmed) {
    // Ends because zero was turned away above; zero would divide by ten forever.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
  } else if (nanos % 1'000'000 == 0) {
    nanos /= 1'000'000;
    digits = 3;
  } else if (nanos % 1'000 == 0) {
    nanos /= 1'000;
    digits = 6;
  }
  out.push_back('.');
  // The width restores leading zeros lost in the division: 5'000'000 in Triplets is 5 with width
  // 3, written as .005.
  append_digits(out, nanos, digits);
}

// Writes date and time of a wall-clock second; false when the date is out
// of the supported range.
bool append_date_time(std::string& out, std::int64_t wall_second) {
  static const std::int64_t first = days_from_civil(min_year, 1, 1) * seconds_per_day;
  static const std::int64_t last = days_from_civil(max_year, 12, 31) * seconds_per_day + 86'399;
  // Tested before anything is appended, so out is unchanged on false. The limits apply to the
  // wall-clock second, after the offset has been added.
  if (wall_second < first || wall_second > last) return false;
  const std::int64_t days = floor_div(wall_second, seconds_per_day);
  const auto in_day = static_cast<std::uint64_t>(wall_second - days * seconds_per_day);
  const Civil date = civil_from_days(days);
  // The sign is written apart from the magnitude, so year -5 becomes -0005 and year 12'345 becomes
  // +12345.
  if (date.year < 0) {
    out.push_back('-');
    append_digits(out, static_cast<std::uint64_t>(-date.year), 4);
  } else {
    if (date.year > 9999) out.push_back('+');
    append_digits(out, static_cast<std::uint64_t>(date.year), 4);
  }
  out.push_back('-');
  append_digits(out, date.month, 2);
  out.push_back('-');
  append_digits(out, date.day, 2);
  out.push_back('T');
  append_digits(out, in_day / 3600, 2);
  out.push_back(':');
  append_digits(out, in_day / 60 % 60, 2);
  out.push_back(':');
  append_digits(out, in_day % 60, 2);
  return true;
}

// Gives the empty text when the shifted second overflows or its date is out of range.
std::string format(Instant at, std::int32_t offset, Fraction style, bool zulu) {
  std::int64_t wall = 0;
  // Whole seconds inside nanoseconds are carried over: 1'500'000'000 adds one second here, and the
  // remainder below leaves 500'000'000.
  if (__builtin_add_overflow(at.seconds,
                             static_cast<std::int64_t>(at.nanoseconds / nanos_per_second) + offset,
                             &wall)) {
    return {};
  }
  at.nanoseconds %= nanos_per_second;
  std::string out;
  out.reserve(40);
  if (!append_date_time(out, wall)) return {};
  append_fraction(out, at.nanoseconds, style);
  if (zulu) {
    out.push_back('Z');
    return out;
  }
  // Works on the magnitude, as the sign is written separately: -19'800 seconds is 330 minutes,
  // hence -05:30.
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  out.push_back(offset < 0 ? '-' : '+');
  append_digits(out, static_cast<std::uint64_t>(minutes / 60), 2);
  out.push_back(':');
  append_digits(out, static_cast<std::uint64_t>(minutes % 60), 2);
  return out;
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  // The zero character at the end matches no digit, separator or zone letter, so callers need no
  // length check of their own.
  char peek() const { return done() ? '\0' : text[at]; }
  // On failure the cursor stays at the offending character and value holds only the digits before
  // it.
  bool digits(std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      const char c = peek();
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
  }
  bool literal(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
};

// Reads `text` into `out`; the reason it is no time otherwise.
const char* parse_time(std::string_view text, Instant& out) {
  Reader r{text};
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day)) {
    return "expected a date as YYYY-MM-DD";
  }
  const char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return "expected 'T' after the date";
  ++r.at;
  if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second)) {
    return "expected a time as hh:mm:ss";
  }
  // Ranges are checked once the whole date and time have the right shape, and the month before the
  // day because days_in_month depends on it.
  if (month < 1 || month > 12) return "month out of range";
  if (day < 1 || day > days_in_month(year, month)) return "day out of range";
  if (hour > 23) return "hour out of range";
  if (minute > 59) return "minute out of range";
  if (second > 59) return "second out of range";

  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    std::size_t count = 0;
    while (r.peek() >= '0' && r.peek() <= '9') {
      // The limit also keeps nanos below 1'000'000'000, well inside 32 bits.
      if (++count > 9) return "fraction has more than 9 digits";
      nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++r.at;
    }
    if (count == 0) return "expected digits after '.'";
    // Scales to nanoseconds: ".25" reads as 25 and is multiplied by ten seven times, giving
    // 250'000'000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset = 0;
  const char zone = r.peek();
  if (zone == 'Z' || zone == 'z') {
    ++r.at;
  } else if (zone == '+' || zone == '-') {
    ++r.at;
    unsigned oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om)) {
      return "expected an offset as +hh:mm or -hh:mm";
    }
    if (oh > 23 || om > 59) return "offset out of range";
    offset = (zone == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return "expected 'Z' or an offset";
  }
  if (!r.done()) return "unexpected text after the offset";

  const std::int64_t days = days_from_civil(year, month, day);
  // The offset is subtracted to reach UTC: 10:00:00+02:00 is 08:00:00Z. Near the ends of the year
  // range this can land up to a day outside first_rfc3339_second..last_rfc3339_second.
  out = Instant{days * seconds_per_day + hour * 3600 + minute * 60 + second - offset, nanos};
  return nullptr;
}

}  // namespace

Result<Instant> parse_rfc3339(std::string_view text) {
  Instant at;
  if (const char* why = parse_time(text, at)) {
    // Quotes at most 64 scalars of the input, which bounds the message and never cuts a UTF-8
    // sequence in two.
    return fail("invalid RFC 3339 time '" + std::string(cut_scalars(text, 64)) + "': " + why);
  }
  return at;
}

std::optional<Instant> rfc3339_instant(std::string_view text) {
  Instant at;
  if (parse_time(text, at) != nullptr) return std::nullopt;
  return at;
}

std::string rfc3339_z(Instant at) { return format(at, 0, Fraction::Trimmed, true); }

std::optional<std::string> rfc3339_z_text(std::string_view text) {
  const auto at = rfc3339_instant(text);
  if (!at) return std::nullopt;
  // Twenty characters with 'T' and 'Z' that read as a time can only be
  // whole UTC seconds, the very text rfc3339_z writes.
  if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z') return std::string(text);
  return rfc3339_z(*at);
}

std::string rfc3339_utc(std::int64_t unix_second) {
  return format(Instant{unix_second, 0}, 0, Fraction::None, false);
}

std::string rfc3339_utc(Instant at) { return format(at, 0, Fraction::Triplets, false); }

std::string rfc3339_local(LocalTime time) {
  // Cut before format uses it, so that the wall time and the printed offset agree: 1'172 seconds
  // becomes 1'140 in both, shown as +00:19.
  const std::int32_t offset = time.utc_offset_seconds / 60 * 60;
  return format(time.at, offset, Fraction::Triplets, false);
}

Instant now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Rounding down keeps the nanoseconds non-negative for a clock set before 1970.
  const std::int64_t seconds = floor_div(ns, nanos_per_second);
  return {seconds, static_cast<std::uint32_t>(ns - seconds * nanos_per_second)};
}

LocalTime to_local(Instant at) {
  const auto t = static_cast<std::time_t>(at.seconds);
  std::tm local{};
  // When the C library cannot convert the time, the offset is zero and the result reads as UTC.
  if (localtime_r(&t, &local) == nullptr) return {at, 0};
  return {at, static_cast<std::int32_t>(local.tm_gmtoff)};
}

}  // namespace tarvelin::platform::text
