/*
 * Downloads an offered package over HTTPS into the user's updates directory, verifies it and
 * returns it as an open descriptor with its digest and size. download_asset drives the other
 * functions: it parses the keys, prepares the directory, streams the body into a temporary file,
 * then reads that file back through the verifier. The sink runs during the fetch and shares the
 * byte count, the announced total and its first error with download_asset by reference. The file
 * gets its final name only after the signature and the package kind have passed.
 */
#include "core/update/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/config/config.hpp"
#include "platform/http/client.hpp"

namespace tarvelin::core {

namespace fs = std::filesystem;

namespace {

UpdateError io_error(const fs::path& path, int error) {
  return {UpdateError::Kind::Io, path.string() + ": " + errno_text(error)};
}

// write may take fewer bytes than asked, so the loop goes on with the rest. On false, errno is
// still that of the failed write, which the caller puts in its message.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole file from its start through the verifier, keeping the first 32
// bytes for the package check; the bytes read, none with errno set.
std::optional<std::uint64_t> read_back(int fd, SignatureStream& stream,
                                       std::vector<std::uint8_t>& head) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  off_t offset = 0;
  for (;;) {
    // The writes left the file position at the end, where a plain read would return 0 at once;
    // pread takes its own offset instead.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return static_cast<std::uint64_t>(offset);
    const std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(n));
    stream.update(piece);
    // Short reads add up: with 20 bytes held and a piece of 100, only 12 more are taken. A file
    // under 32 bytes leaves head shorter.
    if (head.size() < 32)
      head.insert(head.end(), piece.begin(),
                  piece.begin() + static_cast<std::ptrdiff_t>(
                                      std::min<std::size_t>(32 - head.size(), piece.size())));
    offset += n;
  }
}

}  // namespace

std::string errno_text(int error) { return std::generic_category().message(error); }

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path updates_dir() {
  fs::path base;
  // A relative XDG_CACHE_HOME counts as unset, since the result would depend on the working
  // directory.
  if (auto cache = env_value("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
    base = *cache;
  } else if (auto home = env_value("HOME")) {
    base = fs::path(*home) / ".cache";
  } else {
    base = env_value("TMPDIR").value_or("/tmp");
  }
  return base / "com.tarvelin.tarvelin-app" / "updates";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Levels above the last two get default permissions: for ~/.cache/a/updates this creates
  // ~/.cache, and the loop below makes the other two private.
  if (dir.has_parent_path() && dir.parent_path().has_parent_path()) {
    fs::create_directories(dir.parent_path().parent_path(), ec);
    if (ec) return fail(dir.string() + ": " + ec.message());
  }
  // Parent first, because mkdir creates a single level.
  for (const fs::path& level : {dir.parent_path(), dir}) {
    if (level.empty()) continue;
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(level.string() + ": " + errno_text(errno));
    struct stat st {};
    // lstat describes a symbolic link itself, so a link to a directory fails the S_ISDIR test;
    // stat would follow it.
    if (::lstat(level.c_str(), &st) != 0) return fail(level.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return fail(level.string() + ": not a directory of this user");
    if ((st.st_mode & 07777) != 0700 && ::chmod(level.c_str(), 0700) != 0)
      return fail(level.string() + ": " + errno_text(errno));
  }
  return {};
}

std::string package_file_name(std::string_view url) {
  // The query goes first because it may hold a slash: "/a/app.deb?x=1/2" must give "app.deb", not
  // "2".
  url = url.substr(0, url.find_first_of("?#"));
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  std::string name;
  for (char c : url) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      name += c;
  }
  // The test for a leading dot also rules out "." and "..", which name directories.
  if (name.empty() || name.front() == '.') return "tarvelin-update";
  return name;
}

void report_download_progress(ProgressReporter& r, std::uint64_t done,
                              std::optional<std::uint64_t> total, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Reports are dropped, not queued, within 100 ms of the last one: after one at 0 ms, a call at
  // 90 is skipped and one at 120 passes. Callers force the first and final figures for that
  // reason.
  if (!force && r.reported && now - r.last < std::chrono::milliseconds(100)) return;
  r.last = now;
  r.reported = true;
  if (r.cell) set_update_status(*r.cell, update_state::Downloading{r.offer, done, total});
  if (r.waker) r.waker->request_repaint("update download");
}

std::expected<VerifiedPackage, UpdateError> download_asset(const DownloadRequest& request,
                                                           ProgressReporter& progress,
                                                           const std::atomic<bool>& cancel) {
  using Kind = UpdateError::Kind;
  const std::string& url = request.asset.url;
  if (!url.starts_with("https://"))
    return std::unexpected(UpdateError{Kind::Download, "refusing " + url});
  // Keys and verifier come before any file or request, so a malformed key costs no download.
  auto keys = parse_update_keys(request.public_key, request.asset.signature);
  if (!keys) return std::unexpected(UpdateError{Kind::Signature, keys.error()});
  auto stream = SignatureStream::open(keys->key, keys->signature);
  if (!stream) return std::unexpected(UpdateError{Kind::Signature, stream.error()});
  if (auto dir = ensure_private_dir(request.dir); !dir)
    return std::unexpected(UpdateError{Kind::Io, dir.error()});

  // A fresh unique file, readable by this user alone; nobody else can enter
  // the directory, so the name cannot be raced.
  const std::string name = package_file_name(url);
  // is_temporary_name in install.cpp recognises this pattern, so a start can clean up what a
  // killed process left; change both together.
  std::string part_template = (request.dir / (name + ".part.XXXXXX")).string();
  // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> part_name(part_template.begin(), part_template.end());
  part_name.push_back('\0');
  OwnedFd file(::mkostemp(part_name.data(), O_CLOEXEC));
  if (!file) return std::unexpected(io_error(request.dir / (name + ".part"), errno));
  const fs::path part(part_name.data());
  ::fchmod(file.get(), 0600);
  auto fail_and_remove = [&](UpdateError error) -> std::expected<VerifiedPackage, UpdateError> {
    std::error_code ignored;  // the failure being reported matters more than a leftover
    fs::remove(part, ignored);
    return std::unexpected(std::move(error));
  };

  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  bool opened = false;
  std::optional<UpdateError> sink_error;
  const auto too_large = [&](std::string what) {
    return UpdateError{Kind::Download, std::move(what) + " exceeds the limit of " +
                                           std::to_string(request.max_bytes) + " bytes"};
  };
  const platform::http::BodySink sink = [&](std::span<const std::uint8_t> piece,
                                            std::optional<std::uint64_t> length) {
    if (!opened) {
      opened = true;
      total = length;
      if (total && *total > request.max_bytes) {
        sink_error = too_large("a package of " + std::to_string(*total) + " bytes");
        return false;
      }
      report_download_progress(progress, 0, total, true);
    }
    // Cancellation is noticed only when a piece arrives.
    if (cancel.load()) {
      sink_error = UpdateError{Kind::Cancelled, {}};
      return false;
    }
    // done never exceeds max_bytes, so the subtraction cannot wrap, while done + piece.size()
    // might. With a limit of 100 and 90 written, a piece of 10 passes and one of 11 is refused.
    if (piece.size() > request.max_bytes - done) {
      sink_error = too_large("the package");
      return false;
    }
    if (!write_all(file.get(), piece)) {
      sink_error = UpdateError{Kind::Io, part.string() + ": " + errno_text(errno)};
      return false;
    }
    done += piece.size();
    report_download_progress(progress, done, total, false);
    return true;
  };

  platform::http::Request get;
  get.url = url;
  get.user_agent = "tarvelin/" + std::string(application_version);
  get.follow_https_redirects = true;
  get.ca_file = request.ca_file;
  auto answer = platform::http::fetch(get, sink);
  if (!answer) {
    // The sink's own reason, such as Cancelled, takes precedence over the client's message.
    if (sink_error) return fail_and_remove(std::move(*sink_error));
    return fail_and_remove(UpdateError{Kind::Download, answer.error().message});
  }
  if (!opened) report_download_progress(progress, 0, std::nullopt, true);  // an empty body
  report_download_progress(progress, done, total, true);
  if (::fsync(file.get()) != 0) return fail_and_remove(io_error(part, errno));

  // What is checked is what the file holds now, read through the descriptor
  // the installation copies from, not the bytes as they came off the wire.
  std::vector<std::uint8_t> head;
  // This fills both the verifier and head, so it must precede the signature check and the
  // sniffing.
  const auto verified_size = read_back(file.get(), *stream, head);
  if (!verified_size) return fail_and_remove(io_error(part, errno));
  if (auto ok = verify_update_signature(*stream, keys->signature, progress.offer.version); !ok)
    return fail_and_remove(UpdateError{Kind::Signature, ok.error()});
  const PackageKind sniffed = sniff_package_kind(head);
  // An Unmanaged installation matches neither pair and ends as WrongPackage.
  const bool fits =
      (request.kind.kind == InstallKind::Kind::AppImage && sniffed == PackageKind::AppImage) ||
      (request.kind.kind == InstallKind::Kind::DebianPackage &&
       sniffed == PackageKind::DebianPackage);
  if (!fits) return fail_and_remove(UpdateError{Kind::WrongPackage, {}});

  // The rename is the last step that can fail, so a failure never leaves a
  // finished package behind.
  const fs::path final_path = request.dir / name;
  // Both names are in one directory, so the rename is atomic and replaces an earlier package of
  // that name. The open descriptor keeps referring to the same file.
  if (::rename(part.c_str(), final_path.c_str()) != 0)
    return fail_and_remove(io_error(final_path, errno));
  return VerifiedPackage{final_path, std::make_shared<OwnedFd>(std::move(file)), stream->digest(),
                         *verified_size};
}

}  // namespace tarvelin::core
