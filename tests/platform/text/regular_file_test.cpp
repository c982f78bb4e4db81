/*
 * Checks two readers of whole files against real paths: a temp directory holding small, oversized
 * and FIFO entries, plus entries under /dev and /proc. read_regular_file reports a failure as one
 * finished message, while read_own_file reports a structured error with a kind, an errno value and
 * a reason. Each test builds its files first, then runs a table of cases through one reader, and
 * the directory is removed when its Dir goes out of scope.
 */
#include "platform/text/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvelin::platform::text {
namespace {

struct Dir {
  std::string path;
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "regular-file-XXXXXX").string();
    // mkdtemp overwrites the six X's in the buffer it is given, so pattern must be a writable
    // string and not a literal.
    path = ::mkdtemp(pattern.data());
  }
  ~Dir() {
    std::error_code ignored;  // best effort: a leftover temp dir harms nobody
    std::filesystem::remove_all(path, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
    return path + "/" + name;
  }
};

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheCap) {
  Dir dir;
  // The length 3 is passed because building a string from the bare literal would stop at the NUL
  // and keep just "a".
  const std::string small = dir.write("small", std::string("a\0b", 3));
  // 2049 is one byte past the 2048 cap used below, the smallest size that must be refused.
  const std::string big = dir.write("big", std::string(2049, 'x'));
  const std::string fifo = dir.path + "/fifo";
  // The FIFO has no writer, so a reader that opened it in blocking mode would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::size_t cap;
    std::string expected;  // the bytes, or the error text when `fails`
    bool fails;
  };
  const Case cases[] = {
      {"a small file, NUL bytes kept", small, 16, std::string("a\0b", 3), false},
      {"exactly at the cap", small, 3, std::string("a\0b", 3), false},
      {"over the cap", big, 2048, "The token file " + big + " is larger than 2 KiB", true},
      {"over a cap of bytes", big, 100, "The token file " + big + " is larger than 100 bytes",
       true},
      {"missing", dir.path + "/nope", 16,
       "Cannot read the token file " + dir.path + "/nope: No such file or directory", true},
      {"a directory", dir.path, 16,
       "Cannot read the token file " + dir.path + ": it is a directory", true},
      {"a FIFO nobody writes", fifo, 16,
       "Cannot read the token file " + fifo + ": it is a named pipe, not a regular file", true},
      {"an endless device", "/dev/zero", std::size_t{1} << 30,
       "Cannot read the token file /dev/zero: it is a device, not a regular file", true},
      {"a read error", "/proc/self/mem", 16,
       "Cannot read the token file /proc/self/mem: Input/output error", true},
      // /proc files report size 0: the cap still holds while reading.
      {"a /proc file larger than the cap", "/proc/self/maps", 10,
       "The token file /proc/self/maps is larger than 10 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(c.path, c.cap, "token file");
    if (c.fails) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.expected);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.expected);
    }
  }
  // The third argument is left out here and in the last check, whose message then says "the file"
  // in place of "the token file".
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_EQ(read_regular_file(dir.path + "/nope", 1).error(),
            "Cannot read the file " + dir.path + "/nope: No such file or directory");
}

// Our own files: the open itself must not wait on a FIFO, and the caller
// tells an absent file (make a new one) from any other failure (keep it).
TEST(ReadOwnFile, OpensWithoutWaitingAndSaysWhyAFileIsNotRead) {
  Dir dir;
  const std::string small = dir.write("small", "abc");
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.path + "/link";
  // A relative link target is resolved from the link's own directory, so "small" names the file
  // beside it.
  ASSERT_EQ(::symlink("small", link.c_str()), 0);
  using Kind = FileReadError::Kind;
  struct Case {
    const char* name;
    std::string path;
    FileLinks links;
    std::string bytes;  // when `ok`
    bool ok;
    Kind kind = Kind::os_error;
    int os_error = 0;
    std::string why = {};
  };
  const Case cases[] = {
      {"a regular file", small, FileLinks::refuse, "abc", true},
      {"a link followed", link, FileLinks::follow, "abc", true},
      {"a link refused", link, FileLinks::refuse, "", false, Kind::os_error, ELOOP,
       "Too many levels of symbolic links"},
      {"absent", dir.path + "/nope", FileLinks::follow, "", false, Kind::os_error, ENOENT,
       "No such file or directory"},
      {"a FIFO nobody writes", fifo, FileLinks::follow, "", false, Kind::not_regular, 0,
       "it is a named pipe, not a regular file"},
      {"a directory", dir.path, FileLinks::follow, "", false, Kind::not_regular, EISDIR,
       "it is a directory"},
      {"a device", "/dev/null", FileLinks::follow, "", false, Kind::not_regular, 0,
       "it is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_own_file(c.path, 16, c.links);
    if (c.ok) {
      ASSERT_TRUE(read) << read.error().why;
      EXPECT_EQ(*read, c.bytes);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().os_error, c.os_error);
    EXPECT_EQ(read.error().why, c.why);
    // absent() must hold for ENOENT alone: a refused link (ELOOP) or a directory (EISDIR) does
    // exist, and a caller that took it as absent would try to make a new file there.
    EXPECT_EQ(read.error().absent(), c.os_error == ENOENT);
  }
  auto over = read_own_file(small, 2);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::too_large);
  EXPECT_EQ(over.error().why, "the file is larger than 2 bytes");
  // The limit has to be found by counting the bytes read, as the size reported for this file is 0.
  auto maps = read_own_file("/proc/self/maps", 10);
  ASSERT_FALSE(maps);
  EXPECT_EQ(maps.error().kind, Kind::too_large);
}

}  // namespace
}  // namespace tarvelin::platform::text
