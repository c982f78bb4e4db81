/*
 * Checks the way from Linux system data to a SystemSnapshot. Parsers turn the text of system files
 * into values, system_snapshot turns a SystemInfo into rounded fields with fallbacks, and
 * collect_system_snapshot does the whole job on the running machine. The first two take their
 * input as arguments and give the same result on any host; the last is compared with what the C
 * library reports.
 */
#include "app/shell/system_snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

// source: hand-checked against bytes / 2^30 with halves rounded up.
TEST(SystemSnapshot, GibibytesRoundToOneDecimalHalvesAwayFromZero) {
  // Rounding works on tenths: 1,342,177,280 bytes are 1.25 GiB, or 12.5 tenths, which go up to 13
  // and give 1.3.
  const struct {
    const char* name;
    double bytes;
    double gib;
  } cases[] = {
      {"15.5625 GiB", 16'710'107'136.0, 15.6},
      {"1.25 GiB rounds up", 1'342'177'280.0, 1.3},
      {"exactly 16 GiB", 17'179'869'184.0, 16.0},
      {"nothing", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(gib_one_decimal(c.bytes), c.gib);
  }
}

TEST(SystemSnapshot, FieldsFromTheSystemInformation) {
  SystemInfo info;
  info.os_name = "Debian GNU/Linux";
  info.cpu_brands.assign(8, "AMD EPYC 7B13");
  // The odd brand must not surface: the snapshot names a single brand and takes the number of
  // entries, 8, as the core count.
  info.cpu_brands[1] = "other";
  info.memory_total_bytes = 16'710'107'136;
  info.disk_capacities = {500'107'862'016, 1'000'204'886'016};
  const SystemSnapshot snapshot = system_snapshot(info);
  EXPECT_EQ(snapshot.os_name, "Debian GNU/Linux");
  EXPECT_EQ(snapshot.os_version, "Unknown");  // only the missing field
  EXPECT_EQ(snapshot.cpu_brand, "AMD EPYC 7B13");
  EXPECT_EQ(snapshot.cpu_cores, 8u);
  EXPECT_DOUBLE_EQ(snapshot.memory_total_gb, 15.6);
  // The capacities are added up: 1,500,312,748,032 bytes are about 1397.28 GiB.
  EXPECT_DOUBLE_EQ(snapshot.disk_total_gb, 1397.3);

  const SystemSnapshot empty = system_snapshot(SystemInfo{});
  EXPECT_EQ(empty.os_name, "Unknown");
  EXPECT_EQ(empty.cpu_brand, "Unknown");
  EXPECT_EQ(empty.cpu_cores, 0u);
  EXPECT_DOUBLE_EQ(empty.disk_total_gb, 0);

  SystemInfo blank_brand;
  blank_brand.cpu_brands = {""};
  EXPECT_EQ(system_snapshot(blank_brand).cpu_brand, "");  // an empty brand stays empty
}

TEST(SystemSnapshot, ReadsTheLinuxSystemFiles) {
  const auto [name, version] = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n# NAME=commented\n");
  // Neither PRETTY_NAME nor the commented line may be taken for NAME, and the quotes around the
  // value are removed.
  EXPECT_EQ(name, "Debian GNU/Linux");
  EXPECT_EQ(version, "12");
  const auto [rolling, no_version] = parse_os_release("NAME='Arch \\'Linux\\''\n");
  EXPECT_EQ(rolling, "Arch 'Linux'");
  EXPECT_FALSE(no_version);

  const std::vector<std::string> x86 = parse_cpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n");
  EXPECT_EQ(x86, (std::vector<std::string>(2, "Intel(R) Xeon(R) CPU @ 2.20GHz")));
  // Many ARM kernels name no model per processor.
  EXPECT_EQ(parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\n"),
            (std::vector<std::string>{"", ""}));

  // The kernel's kB means 1024 bytes, so this comes to 16,710,107,136, the 15.6 GiB used above.
  EXPECT_EQ(parse_meminfo_total("MemFree:  100 kB\nMemTotal:       16318464 kB\n"),
            16'318'464ull * 1024);
  EXPECT_EQ(parse_meminfo_total("MemFree: 1 kB\n"), 0u);

  // A device mounted twice is listed once, at its first mount point, so its capacity is not
  // counted double. Entries without a device and loop devices are left out, and the octal escape
  // \040 becomes a space.
  EXPECT_EQ(disk_mount_points("/dev/sda1 / ext4 rw 0 0\n"
                              "proc /proc proc rw 0 0\n"
                              "/dev/sda1 /var/lib/docker ext4 rw 0 0\n"
                              "/dev/loop3 /snap/core ext4 ro 0 0\n"
                              "/dev/nvme0n1p2 /mnt/my\\040disk xfs rw 0 0\n"),
            (std::vector<std::string>{"/", "/mnt/my disk"}));
}

// The machine this runs on, against the C library's own answers.
TEST(SystemSnapshot, CollectsThisMachine) {
  const SystemSnapshot snapshot = collect_system_snapshot();
  EXPECT_EQ(snapshot.cpu_cores, static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  // The keyword struct is required because the function sysinfo hides the type of the same name.
  struct sysinfo memory {};
  ASSERT_EQ(sysinfo(&memory), 0);
  // totalram counts units of mem_unit bytes, so only the product is a size in bytes.
  EXPECT_DOUBLE_EQ(snapshot.memory_total_gb,
                   gib_one_decimal(static_cast<double>(memory.totalram) * memory.mem_unit));
  EXPECT_GT(snapshot.disk_total_gb, 0);
  EXPECT_NE(snapshot.os_name, "Unknown");
}

}  // namespace
}  // namespace tarvelin::app
