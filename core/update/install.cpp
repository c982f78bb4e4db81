#include "core/update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/config/atomic_file.hpp"
#include "platform/text/regular_file.hpp"

extern char** environ;

namespace tarvelin::core {

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool inside(const fs::path& child, const fs::path& parent) {
  auto c = child.lexically_normal(), p = parent.lexically_normal();
  auto ci = c.begin();
  for (auto pi = p.begin(); pi != p.end(); ++pi, ++ci) {
    if (pi->empty()) continue;  // a trailing "/"
    if (ci == c.end() || *ci != *pi) return false;
  }
  return true;
}

// Copies from the start of `from`, hashing what is written; false with errno
// set when reading or writing failed.
bool copy_fd(int from, int to, ContentHasher& hasher) {
  char buffer[64 * 1024];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(from, buffer, sizeof(buffer), offset);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer),
                                                static_cast<std::size_t>(n)));
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(to, buffer + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += w;
    }
    offset += n;
  }
}

std::string hex(const ContentDigest& digest) {
  std::string out;
  for (std::uint8_t b : digest) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 0xF];
  }
  return out;
}

// Runs the program with the arguments and waits; true on exit status 0.
bool run_and_wait(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The privileged step of a Debian installation, run by the shell under pkexec
// with the arguments: the package's path, the hex of its verified hash, its
// file name, its verified size, then the package manager's command. The
// package manager gets a copy in a fresh directory that the privileged step
// owns, and only when that copy hashes to what was verified: whatever the
// user's own processes put at the package's path meanwhile, nothing they can
// reach is installed. Root reads only a regular file of the verified size
// there: a link is never followed, a pipe or device never read, and a file
// swapped in after the test still cannot block the read or lengthen it.
constexpr const char* privileged_install_script =
    "set -eu\n"
    "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
    "umask 022\n"
    "source=$1 digest=$2 name=$3 size=$4\n"
    "shift 4\n"
    "[ ! -L \"$source\" ]\n"
    "[ -f \"$source\" ]\n"
    "[ \"$(stat -c %s -- \"$source\")\" = \"$size\" ]\n"
    "dir=$(mktemp -d /tmp/tarvelin-update.XXXXXXXX)\n"
    "trap 'rm -rf -- \"$dir\"' EXIT\n"
    "dd if=\"$source\" of=\"$dir/$name\" bs=64K iflag=nofollow,nonblock,count_bytes "
    "count=\"$size\" status=none\n"
    "[ \"$(b2sum < \"$dir/$name\" | cut -d ' ' -f 1)\" = \"$digest\" ]\n"
    // Readable by apt's unprivileged download user, writable by root alone.
    "chmod 0755 \"$dir\"\n"
    "\"$@\" \"$dir/$name\"\n";

// pkexec's arguments, with apt-get when it exists and dpkg otherwise.
std::vector<std::string> privileged_install_args(const DebianTools& tools,
                                                 const VerifiedPackage& package) {
  std::vector<std::string> args = {tools.shell.string(),
                                   "-c",
                                   privileged_install_script,
                                   "tarvelin-update",
                                   package.path.string(),
                                   hex(package.digest),
                                   package.path.filename().string(),
                                   std::to_string(package.size)};
  if (is_regular(tools.apt_get)) {
    args.insert(args.end(), {tools.apt_get.string(), "install", "-y", "--no-install-recommends"});
  } else {
    args.insert(args.end(), {tools.dpkg.string(), "-i"});
  }
  return args;
}

UpdateStatus package_io_failure(const UpdateOffer& offer, std::string message) {
  return update_state::Failed{offer, {UpdateError::Kind::Io, std::move(message)}};
}

// The file in the private cache no longer holds what was verified: it is
// never offered again, at this start or the next.
UpdateStatus package_changed(const UpdateOffer& offer, const VerifiedPackage& package) {
  std::error_code ignored;  // what is reported is the change; a start cleans what stays
  fs::remove(package.path, ignored);
  return package_io_failure(offer, std::string(package_changed_text));
}

fs::path pending_record_path(const fs::path& package) {
  return package.parent_path() / (package.filename().string() + std::string(pending_suffix));
}

// "<size> <hex digest>", the figures the package was verified with.
std::string pending_record(const VerifiedPackage& package) {
  return std::to_string(package.size) + " " + hex(package.digest);
}

// The hash of the whole file, from an open descriptor that follows no link;
// none when it cannot be read.
std::optional<std::string> file_record(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  ContentHasher hasher;
  char buffer[64 * 1024];
  std::uint64_t size = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer),
                                                static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return std::to_string(size) + " " + hex(hasher.finish());
}

// A download's or a copy's unique temporary: "name.part.XXXXXX" or
// ".name.update.XXXXXX".
bool is_temporary_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 7) return false;
  const std::string stem = name.substr(0, dot);
  return stem.ends_with(".part") || (name.starts_with(".") && stem.ends_with(".update"));
}

std::string expand_home(std::string value) {
  if (value.starts_with("$HOME")) {
    if (auto home = env_value("HOME")) value = *home + value.substr(5);
  }
  return value;
}

}  // namespace

InstallProbe probe_this_process() {
  InstallProbe probe;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) probe.executable = exe;
  probe.appimage = env_value("APPIMAGE");
  probe.appdir = env_value("APPDIR");
  return probe;
}

InstallKind detect_install_kind(const InstallProbe& probe) {
  if (!probe.executable) return {};
  if (probe.appimage && probe.appdir && is_regular(*probe.appimage) &&
      inside(*probe.executable, *probe.appdir)) {
    return {InstallKind::Kind::AppImage, fs::path(*probe.appimage)};
  }
  std::ifstream list(probe.dpkg_list);
  std::string line;
  while (list && std::getline(list, line)) {
    if (!line.empty() && fs::path(line).lexically_normal() == probe.executable->lexically_normal())
      return {InstallKind::Kind::DebianPackage, *probe.executable};
  }
  return {};
}

std::optional<fs::path> download_dir() {
  if (auto dir = env_value("XDG_DOWNLOAD_DIR")) return fs::path(expand_home(*dir));
  fs::path config;
  if (auto c = env_value("XDG_CONFIG_HOME")) {
    config = *c;
  } else if (auto home = env_value("HOME")) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (in && std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return fs::path(expand_home(value));
  }
  return std::nullopt;
}

UpdateStatus save_package_for_manual_install(const UpdateOffer& offer,
                                             const VerifiedPackage& package, bool deb,
                                             const std::optional<fs::path>& downloads) {
  if (!package.file) return package_io_failure(offer, package.path.string() + ": not open");
  // Every copy comes from the open file the signature was checked on: the
  // path may name another file by now.
  if (downloads && package.path.has_filename()) {
    const fs::path target = *downloads / package.path.filename();
    auto copied = replace_file_atomically(package.file->get(), target, package.digest);
    if (copied) {
      std::error_code ignored;  // a leftover package in the private cache is harmless
      fs::remove(package.path, ignored);
      return update_state::Saved{offer, target, deb};
    }
    if (copied.error().changed) return package_changed(offer, package);
  }
  auto kept = replace_file_atomically(package.file->get(), package.path, package.digest);
  if (!kept)
    return kept.error().changed ? package_changed(offer, package)
                                : package_io_failure(offer, std::move(kept.error().message));
  // The one package the cache keeps for the user; a start keeps it while it
  // still matches this record.
  if (auto recorded = write_file_atomically(pending_record_path(package.path),
                                            pending_record(package), FileMode::private_to_user);
      !recorded) {
    return package_io_failure(offer,
                              pending_record_path(package.path).string() + ": " + recorded.error());
  }
  return update_state::Saved{offer, package.path, deb};
}

std::expected<void, CopyFailure> replace_file_atomically(int source_fd, const fs::path& target,
                                                         const ContentDigest& digest) {
  const fs::path dir = target.parent_path();
  const std::string name = target.filename().string();
  std::string templ = (dir / ("." + name + ".update.XXXXXX")).string();
  std::vector<char> temp_name(templ.begin(), templ.end());
  temp_name.push_back('\0');
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(CopyFailure{false, templ + ": " + errno_text(errno)});
  const fs::path temp(temp_name.data());
  auto give_up = [&](int error) -> std::expected<void, CopyFailure> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(CopyFailure{error == EBADMSG, temp.string() + ": " + errno_text(error)});
  };
  ContentHasher hasher;
  if (!copy_fd(source_fd, fd, hasher)) return give_up(errno);
  if (hasher.finish() != digest) return give_up(EBADMSG);
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? ((st.st_mode & 07777) | 0755) : 0755;
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);
  ::close(fd);
  return {};
}

UpdateStatus install_package(const InstallKind& kind, const VerifiedPackage& package,
                             const UpdateOffer& offer, const InstallContext& context) {
  std::error_code ignored;  // a leftover package in the private cache is harmless
  switch (kind.kind) {
    case InstallKind::Kind::AppImage: {
      const fs::path& image = kind.path;
      if (!image.has_parent_path() || !image.has_filename() || !package.file)
        return save_package_for_manual_install(offer, package, false, context.downloads);
      if (auto replaced = replace_file_atomically(package.file->get(), image, package.digest);
          !replaced) {
        if (replaced.error().changed) return package_changed(offer, package);
        return save_package_for_manual_install(offer, package, false, context.downloads);
      }
      fs::remove(package.path, ignored);
      return update_state::Restarting{offer, image, context.relaunch_args};
    }
    case InstallKind::Kind::DebianPackage: {
      const DebianTools& t = context.tools;
      if (!is_regular(t.pkexec))
        return save_package_for_manual_install(offer, package, true, context.downloads);
      const std::vector<std::string> args = privileged_install_args(t, package);
      if (!run_and_wait(t.pkexec, args))
        return save_package_for_manual_install(offer, package, true, context.downloads);
      fs::remove(package.path, ignored);
      return update_state::Restarting{offer, kind.path, context.relaunch_args};
    }
    case InstallKind::Kind::Unmanaged:
      break;
  }
  return save_package_for_manual_install(offer, package, false, context.downloads);
}

std::size_t clean_update_leftovers(const fs::path& dir, std::chrono::seconds temporary_age) {
  struct stat dir_stat {};
  if (::lstat(dir.c_str(), &dir_stat) != 0 || !S_ISDIR(dir_stat.st_mode) ||
      dir_stat.st_uid != ::geteuid())
    return 0;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  const auto remove = [&](const fs::path& path) {
    if (::unlink(path.c_str()) == 0) ++removed;
  };
  for (const fs::path& path : entries) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const std::string name = path.filename().string();
    if (name.ends_with(pending_suffix)) {
      // A record whose package is gone is of no use.
      const fs::path package = dir / name.substr(0, name.size() - pending_suffix.size());
      if (!fs::exists(fs::symlink_status(package, ec))) remove(path);
      continue;
    }
    if (is_temporary_name(name)) {
      // Another window may be writing it right now.
      const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
      if (now - modified >= temporary_age) remove(path);
      continue;
    }
    const fs::path record = pending_record_path(path);
    // Other hidden files are none of ours to judge (a record being written).
    if (name.starts_with(".")) continue;
    auto wanted = platform::text::read_regular_file(record.string(), 256, "pending record");
    if (wanted && file_record(path) == *wanted) continue;
    remove(path);
    remove(record);
  }
  return removed;
}

}  // namespace tarvelin::core
