/*
 * Collects the operating system, processor, memory and disk facts of a Linux machine and reduces
 * them to a small snapshot. read_system_info does the reading from /etc, /proc and statvfs; the
 * parsers work on plain text and system_snapshot on a plain struct, so they need no real machine.
 * A source that cannot be read leaves its fields at their defaults, and the rest is still filled
 * in.
 */
#include "app/shell/system_snapshot.hpp"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

constexpr std::size_t system_file_limit = 4 * 1024 * 1024;

// The views point into the given text, which must outlive them. Empty lines in the middle are
// kept, but a final newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// os-release values are shell-like: optionally quoted, with backslash escapes.
std::string unquote(std::string_view value) {
  value = platform::text::trim_white_space(value);
  // The length check keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Drops the backslash and keeps the character after it, so \" becomes a plain quote. A
    // backslash at the very end has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// "key<blank>: value" lines of /proc/cpuinfo and /proc/meminfo.
std::pair<std::string_view, std::string_view> key_value(std::string_view line) {
  // Splits at the first colon, so further colons stay in the value. A line without one becomes a
  // key with an empty value.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {platform::text::trim_white_space(line), {}};
  return {platform::text::trim_white_space(line.substr(0, colon)),
          platform::text::trim_white_space(line.substr(colon + 1))};
}

// The mounts table writes blanks and backslashes in paths as \ooo.
std::string unescape_octal(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        // Reads the digits in base 8: \040 is 0 * 64 + 4 * 8 + 0 = 32, a blank, so
        // "/mnt/my\040disk" becomes "/mnt/my disk".
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        // Skips the three digits; the loop's own step skips the backslash.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::optional<std::string> read_text(const char* path) {
  auto text = platform::text::read_regular_file(path, system_file_limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The mounts table is a proc file, not a regular file of fixed size.
std::optional<std::string> read_proc(const char* path) {
  // The "e" opens the file close-on-exec, so child programs do not inherit it.
  std::FILE* file = std::fopen(path, "re");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  // Reads to the end instead of asking for a size first. The limit is checked before each append,
  // so the text can pass it by less than one buffer.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < system_file_limit)
    text.append(buffer, got);
  std::fclose(file);
  return text;
}

}  // namespace

// Divides by 2^30 and rounds to one decimal: 16777216000 bytes are 15.625 GiB and give 15.6.
double gib_one_decimal(double bytes) { return std::round(bytes / 1073741824.0 * 10.0) / 10.0; }

SystemSnapshot system_snapshot(const SystemInfo& info) {
  SystemSnapshot snapshot;
  double disks = 0;
  // Adds up raw bytes and rounds once at the end, so the rounding errors of single disks do not
  // pile up.
  for (std::uint64_t capacity : info.disk_capacities) disks += static_cast<double>(capacity);
  snapshot.disk_total_gb = gib_one_decimal(disks);
  if (info.os_name) snapshot.os_name = *info.os_name;
  if (info.os_version) snapshot.os_version = *info.os_version;
  if (!info.cpu_brands.empty()) snapshot.cpu_brand = info.cpu_brands.front();
  snapshot.memory_total_gb = gib_one_decimal(static_cast<double>(info.memory_total_bytes));
  // There is one brand entry for each logical processor, so four cores with two threads each count
  // as 8.
  snapshot.cpu_cores = static_cast<std::uint32_t>(info.cpu_brands.size());
  return snapshot;
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_os_release(
    std::string_view text) {
  std::optional<std::string> name;
  std::optional<std::string> version;
  for (std::string_view line : lines_of(text)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.starts_with('#')) continue;
    const std::string_view key = platform::text::trim_white_space(line.substr(0, equals));
    std::string value = unquote(line.substr(equals + 1));
    // An empty value counts as absent and does not replace an earlier one; among non-empty
    // duplicates the last wins.
    if (value.empty()) continue;
    if (key == "NAME") name = std::move(value);
    if (key == "VERSION_ID") version = std::move(value);
  }
  return {std::move(name), std::move(version)};
}

std::vector<std::string> parse_cpuinfo(std::string_view text) {
  std::vector<std::string> brands;
  bool in_entry = false;
  for (std::string_view line : lines_of(text)) {
    const auto [key, value] = key_value(line);
    // Each "processor" line opens a new entry, and the first non-empty model line after it fills
    // the entry in. The comparison is case-sensitive, which keeps "Processor", a model line, apart
    // from it. Model lines before the first entry are skipped, as there is no entry yet to fill.
    if (key == "processor") {
      brands.emplace_back();
      in_entry = true;
    } else if (in_entry && brands.back().empty() &&
               (key == "model name" || key == "cpu model" || key == "Processor")) {
      brands.back() = std::string(value);
    }
  }
  return brands;
}

std::uint64_t parse_meminfo_total(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    const auto [key, value] = key_value(line);
    if (key != "MemTotal") continue;
    std::uint64_t kib = 0;
    for (char c : value) {
      // Stops at the blank before the unit: "16384000 kB" gives 16384000, and times 1024 that is
      // 16777216000 bytes. Without a MemTotal line the result is 0.
      if (c < '0' || c > '9') break;
      kib = kib * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return kib * 1024;
  }
  return 0;
}

std::vector<std::string> disk_mount_points(std::string_view mounts) {
  std::vector<std::string> points;
  std::set<std::string, std::less<>> devices;
  for (std::string_view line : lines_of(mounts)) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const std::string device = unescape_octal(line.substr(0, first));
    std::string_view rest = line.substr(first + 1);
    const std::string point = unescape_octal(rest.substr(0, rest.find(' ')));
    // Keeps real block devices: tmpfs, proc and the like do not start with /dev/, and loop devices
    // are images stored on a disk that is already counted.
    if (!device.starts_with("/dev/") || device.starts_with("/dev/loop")) continue;
    // A device mounted in several places, for example through bind mounts, counts once, with its
    // first mount point.
    if (!devices.insert(device).second) continue;
    points.push_back(point);
  }
  return points;
}

SystemInfo read_system_info() {
  SystemInfo info;
  std::optional<std::string> os_release = read_text("/etc/os-release");
  // The second path is tried when the first file cannot be read, not when it merely lacks a field.
  if (!os_release) os_release = read_text("/usr/lib/os-release");
  if (os_release) std::tie(info.os_name, info.os_version) = parse_os_release(*os_release);
  if (auto cpuinfo = read_proc("/proc/cpuinfo")) info.cpu_brands = parse_cpuinfo(*cpuinfo);
  if (auto meminfo = read_proc("/proc/meminfo"))
    info.memory_total_bytes = parse_meminfo_total(*meminfo);
  if (auto mounts = read_proc("/proc/self/mounts")) {
    for (const std::string& point : disk_mount_points(*mounts)) {
      struct statvfs stats {};
      // A mount that cannot be asked (gone, no permission) counts as no disk.
      if (statvfs(point.c_str(), &stats) != 0) continue;
      // statvfs counts blocks in units of f_frsize, so the product is the total size, not the free
      // space. Both factors are widened first so that the product is worked out in 64 bits.
      info.disk_capacities.push_back(static_cast<std::uint64_t>(stats.f_blocks) *
                                     static_cast<std::uint64_t>(stats.f_frsize));
    }
  }
  return info;
}

SystemSnapshot collect_system_snapshot() { return system_snapshot(read_system_info()); }

}  // namespace tarvelin::app
