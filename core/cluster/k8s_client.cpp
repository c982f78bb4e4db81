/*
 * Makes Kubernetes clients for context names and keeps them until the kubeconfig changes. A named
 * request stats the watched file, asks ClientCache for a client of that modification time, and on
 * a miss reads the kubeconfig, loads the context's connection settings and stores the new client
 * under the time seen at the start. The parsed kubeconfig has a cache of its own, checked by the
 * stamps of its files. File reading and parsing run on the blocking pool, and no lock is held
 * across a co_await.
 */
#include "core/cluster/k8s_client.hpp"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace async = platform::async;

constexpr std::string_view log_target = "tarvelin_core::k8s_client";

// Atomic because any thread may read these while another sets them; a wrapper in the header reads
// its limit when it starts, so a new value does not reach requests already under way.
std::atomic<std::int64_t> request_deadline_seconds{30};
std::atomic<std::int64_t> read_bound_seconds{60};

struct DropListeners {
  std::mutex mutex;
  std::vector<std::function<void()>> listeners;
};

DropListeners& drop_listeners() {
  static DropListeners listeners;
  return listeners;
}

// The list is copied under the lock and called without it, so a listener may itself register
// another one without deadlocking; the newcomer is first called at the next drop.
void notify_dropped() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(drop_listeners().mutex);
    listeners = drop_listeners().listeners;
  }
  for (const auto& listener : listeners) listener();
}

// These names never reach the cache: client_for answers them before it looks at the kubeconfig's
// time.
bool is_environment_name(std::string_view context) {
  return context.empty() || context == "in-cluster";
}

boost::asio::awaitable<Result<kube::Client>> environment_client() {
  kube::KubeEnvironment env = kube::environment_from_process();
  // The inference reads files (kubeconfig, service account token), so it
  // runs on the blocking pool like the named path.
  // Named first: g++ 12 mis-destroys temporaries inside a co_await
  // expression, so every awaitable here is built into a local.
  auto job = [env = std::move(env)]() { return kube::client_from_environment(env); };
  auto client = co_await async::spawn_blocking(std::move(job));
  if (!client) {
    co_return fail("Failed to create a client from the environment: " + client.error());
  }
  co_return std::move(*client);
}

}  // namespace

std::optional<std::string> watched_kubeconfig_path(const kube::KubeEnvironment& env) {
  if (env.kubeconfig && !env.kubeconfig->empty()) {
    const std::string& list = *env.kubeconfig;
    // "/a:/b" gives "/a", and a value without a colon is taken whole, since substr accepts npos as
    // its length. ":/b" gives an empty path, which cannot be stat'ed, so the client cache is then
    // bypassed.
    return list.substr(0, list.find(':'));
  }
  auto home = kube::home_directory(env);
  if (!home) return std::nullopt;
  return *home + "/.kube/config";
}

std::optional<ModifiedTime> kubeconfig_modified_time(const kube::KubeEnvironment& env) {
  auto path = watched_kubeconfig_path(env);
  if (!path) return std::nullopt;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) return std::nullopt;
  return ModifiedTime{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<ModifiedTime> kubeconfig_modified_time() {
  return kubeconfig_modified_time(kube::environment_from_process());
}

namespace {

// How one kubeconfig file looked when it was read.
struct FileStamp {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::int64_t nanoseconds(const timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

// The stamps of every file the kubeconfig is read from, or nothing when one
// of them was modified in the last two seconds: two writes within one tick
// of the file system's clock can leave the same times and size, so only a
// file that has been quiet for longer can be told unchanged by its stamp.
std::optional<std::vector<FileStamp>> kubeconfig_stamps(const kube::KubeEnvironment& env) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With the clock at 100 s the limit is 98 s: a file modified at 99 s gives no stamps, one
  // modified at 98 s does. A modification time in the future is refused too.
  const std::int64_t settled = nanoseconds(now) - std::int64_t{2000000000};
  std::vector<FileStamp> stamps;
  for (auto& path : kube::kubeconfig_paths(env)) {
    FileStamp stamp;
    stamp.path = std::move(path);
    struct stat info {};
    if (::stat(stamp.path.c_str(), &info) == 0) {
      stamp.exists = true;
      stamp.device = info.st_dev;
      stamp.inode = info.st_ino;
      stamp.size = info.st_size;
      stamp.modified_ns = nanoseconds(info.st_mtim);
      stamp.changed_ns = nanoseconds(info.st_ctim);
      // Returning nothing turns the document cache off for this call only; the kubeconfig is then
      // read afresh and not stored.
      if (stamp.modified_ns > settled) return std::nullopt;
    } else if (errno != ENOENT) {
      return std::nullopt;
    }
    stamps.push_back(std::move(stamp));
  }
  if (stamps.empty()) return std::nullopt;
  return stamps;
}

// The last kubeconfig read, kept while its files look the same: every MCP
// call reads the contexts, and a large kubeconfig costs far more to parse
// than to stat.
struct ReadKubeconfig {
  std::mutex mutex;
  std::optional<std::vector<FileStamp>> stamps;
  kube::Kubeconfig document;
};

ReadKubeconfig& last_read_kubeconfig() {
  // Never deleted, so a worker thread still reading while static objects are destroyed at exit
  // finds it intact.
  static auto* last = new ReadKubeconfig();
  return *last;
}

}  // namespace

boost::asio::awaitable<Result<kube::Kubeconfig>> read_kubeconfig() {
  kube::KubeEnvironment env = kube::environment_from_process();
  // The stamps are taken before the files are read. If a file changes in between, the document is
  // stored under the older stamps, and the next call sees a mismatch and reads again; stamps taken
  // afterwards could pass old content off as current.
  const std::optional<std::vector<FileStamp>> stamps = kubeconfig_stamps(env);
  if (stamps) {
    ReadKubeconfig& last = last_read_kubeconfig();
    std::lock_guard lock(last.mutex);
    // `stamps` holds a value here, so a cache that was never filled cannot match. The document is
    // copied out while the lock is still held.
    if (last.stamps == stamps) co_return last.document;
  }
  // The outer Result is the worker's own fate, the inner one the reader's.
  auto job = [env = std::move(env)]() -> Result<Result<kube::Kubeconfig>> {
    return kube::load_kubeconfig(env);
  };
  auto outcome = co_await async::spawn_blocking(std::move(job));
  if (!outcome) co_return fail("kubeconfig read task failed: " + outcome.error());
  if (!*outcome) co_return fail("Failed to read kubeconfig: " + outcome->error());
  // Only a successful read gets this far, so a failure leaves the previous document and its stamps
  // in place.
  if (stamps) {
    ReadKubeconfig& last = last_read_kubeconfig();
    std::lock_guard lock(last.mutex);
    last.stamps = stamps;
    last.document = **outcome;
  }
  co_return std::move(**outcome);
}

std::optional<kube::Client> ClientCache::lookup(const std::string& context,
                                                const ModifiedTime& now) {
  std::optional<kube::Client> found;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Any difference counts, in either direction. The very first look also lands here, with
    // nothing recorded yet.
    if (!kubeconfig_mtime_ || *kubeconfig_mtime_ != now) {
      if (!clients_.empty()) {
        platform::log::log_info(log_target,
                                "kubeconfig changed on disk, dropping cached Kubernetes clients");
      }
      clients_.clear();
      // Must be read before the new time is recorded on the next line: the first look only records
      // a time and is no change for the listeners. A real change is announced even if no client
      // was cached, since other caches may hold entries.
      changed = kubeconfig_mtime_.has_value();
      kubeconfig_mtime_ = now;
    }
    auto it = clients_.find(context);
    if (it != clients_.end()) found = it->second;
  }
  // Called after the lock is released, so a listener may use this cache again.
  if (changed) notify_dropped();
  return found;
}

void ClientCache::insert(const std::string& context, const ModifiedTime& seen,
                         const kube::Client& client) {
  std::lock_guard lock(mutex_);
  // If a build began at time 5 and another lookup has since recorded 7, the client for 5 is still
  // returned to its caller but not kept.
  if (kubeconfig_mtime_ && *kubeconfig_mtime_ == seen) clients_.insert_or_assign(context, client);
}

std::size_t ClientCache::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

boost::asio::awaitable<Result<kube::Client>> ClientCache::client_for(std::string context) {
  if (is_environment_name(context)) {
    auto build = environment_client();
    auto client = co_await std::move(build);
    co_return client;
  }

  // Taken before the kubeconfig is read, so a file changed during the build is noticed by the next
  // lookup, whose time then differs from this one.
  const std::optional<ModifiedTime> seen = kubeconfig_modified_time();
  if (!seen) {
    platform::log::log_warn(log_target, "Could not stat kubeconfig, bypassing client cache");
  } else {
    auto cached = lookup(context, *seen);
    if (cached) co_return std::move(*cached);
  }

  auto read = read_kubeconfig();
  auto document = co_await std::move(read);
  if (!document) co_return fail(std::move(document.error()));

  // Loading reads certificate, key and token files named by the kubeconfig.
  auto job = [doc = std::move(*document), context]() -> Result<Result<kube::ConnectionConfig>> {
    return kube::connection_config_for_context(doc, context);
  };
  // Two failures are told apart: the outer one means the job itself failed, the inner one that the
  // context's settings could not be loaded. Neither leaves anything in the cache.
  auto config = co_await async::spawn_blocking(std::move(job));
  if (!config)
    co_return fail("Failed to load config for context '" + context + "': " + config.error());
  if (!*config)
    co_return fail("Failed to load config for context '" + context + "': " + config->error());

  auto client = kube::make_client(std::move(**config));
  if (!client)
    co_return fail("Failed to create client for context '" + context + "': " + client.error());

  // Without a modification time a later change could not be detected, so the client is handed out
  // uncached.
  if (seen) insert(context, *seen, *client);
  co_return std::move(*client);
}

ClientCache& client_cache() {
  static ClientCache cache;
  return cache;
}

// There is no way to unregister, so whatever the listener captures must stay valid for as long as
// clients may be dropped.
void on_client_cache_dropped(std::function<void()> listener) {
  std::lock_guard lock(drop_listeners().mutex);
  drop_listeners().listeners.push_back(std::move(listener));
}

void drop_clients_if_kubeconfig_changed() {
  // Called only for its side effect: client_for stores nothing under the empty name. When the file
  // cannot be stat'ed, the cached clients stay.
  if (const std::optional<ModifiedTime> seen = kubeconfig_modified_time()) {
    (void)client_cache().lookup(std::string(), *seen);
  }
}

boost::asio::awaitable<Result<kube::Client>> client_for_context(std::string context) {
  auto get_client = client_cache().client_for(std::move(context));
  auto client = co_await std::move(get_client);
  co_return client;
}

std::chrono::seconds kube_request_deadline() {
  return std::chrono::seconds(request_deadline_seconds.load());
}

void set_kube_request_deadline(std::chrono::seconds limit) {
  request_deadline_seconds.store(limit.count());
}

std::chrono::seconds kube_read_bound() { return std::chrono::seconds(read_bound_seconds.load()); }

void set_kube_read_bound(std::chrono::seconds limit) { read_bound_seconds.store(limit.count()); }

}  // namespace tarvelin::core
