#pragma once

// The machine description of the telemetry start event: operating system,
// processor, memory and disk totals. Nothing that names the machine or its
// user (host name, user name, addresses, ids) is read. Blocking: run it on
// the blocking pool, once per process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::app {

struct SystemSnapshot {
  std::string os_name = "Unknown";
  std::string os_version = "Unknown";
  std::string cpu_brand = "Unknown";
  std::uint32_t cpu_cores = 0;  // logical processors
  double memory_total_gb = 0;   // GiB (2^30 bytes), one decimal
  double disk_total_gb = 0;
};

// What the system tells; a value it does not give stays absent or empty.
struct SystemInfo {
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::vector<std::string> cpu_brands;  // one per logical processor
  std::uint64_t memory_total_bytes = 0;
  std::vector<std::uint64_t> disk_capacities;  // bytes, one per disk
};

// round(bytes / 2^30 x 10) / 10, halves away from zero.
double gib_one_decimal(double bytes);

SystemSnapshot system_snapshot(const SystemInfo& info);

// [SECTION] Readers of the Linux system files

// NAME and VERSION_ID of an os-release file, quotes and escapes removed.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_os_release(
    std::string_view text);

// One brand per "processor" entry of /proc/cpuinfo: its "model name" (or
// "Processor" / "cpu model" where the architecture names it so), empty when
// the entry names none.
std::vector<std::string> parse_cpuinfo(std::string_view text);

// MemTotal of /proc/meminfo in bytes; 0 when absent.
std::uint64_t parse_meminfo_total(std::string_view text);

// The mount points of block devices in a mounts table (/proc/self/mounts),
// one per device, loop devices left out.
std::vector<std::string> disk_mount_points(std::string_view mounts);

SystemInfo read_system_info();

SystemSnapshot collect_system_snapshot();

}  // namespace tarvelin::app
