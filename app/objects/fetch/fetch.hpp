#pragma once

// The object fetch worker: one thread that takes every request of the object
// list (contexts, namespaces, object types, object reads, actions, events,
// pod moments) and answers over a channel that the frame drains. Object
// reads run as long-lived tasks that repeat at the list's refresh interval
// and send rows only when they changed (a read that found a list too large
// ends after that answer); every other request is one task.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/objects/model/filters.hpp"
#include "app/objects/model/kinds.hpp"
#include "app/objects/model/usage_cells.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/k8s_events.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/cluster/object_summary.hpp"
#include "core/cluster/pod_moments.hpp"
#include "core/cluster/resources.hpp"
#include "core/cluster/row_reuse.hpp"
#include "core/workloads/workloads.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/waker.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {
class Store;
}

namespace tarvelin::app {

// [SECTION] Messages

// One (context, object type) pair of an object read.
struct KindReadJob {
  std::string context;
  std::string group;  // empty for the core group
  std::string version;
  std::string kind;
  std::string plural;
  std::vector<std::string> contexts;  // the type's contexts; part of the job's identity only
  bool namespaced = false;
  std::vector<std::string> known_namespaces;                  // for the forbidden fallback
  std::optional<std::vector<std::string>> chosen_namespaces;  // none: not restricted

  friend bool operator==(const KindReadJob&, const KindReadJob&) = default;
};

// The list holds the only strong handle of its latest read's token; a read
// task whose weak handle no longer locks is stale and stops.
struct ReadToken {};
using CancelToken = std::weak_ptr<const ReadToken>;
// Milliseconds since the Unix epoch of the last read cycle that was not a
// total failure; written by the read task, read by the frame.
using ReadClock = std::shared_ptr<std::atomic<std::int64_t>>;
// The table's order as its last frame drew it, written by the frame and read
// by each answer's preparation, so that an answer arrives with it made:
// -1 for the default order, else twice the column plus one when descending.
using SortChoice = std::shared_ptr<std::atomic<std::int32_t>>;
std::int32_t encode_sort_choice(std::optional<ObjectColumn> sort_column, bool descending);
// The table's filters as its last frame drew them, likewise: an answer
// arrives with its filtered rows made, so a search over a long list costs
// the frame that shows a refresh nothing.
struct SharedFilters {
  std::mutex mutex;
  ObjectFilters filters;
};
using FilterChoice = std::shared_ptr<SharedFilters>;

struct FetchRequest {
  struct Contexts {};
  struct Namespaces {
    std::uint8_t picker = 0;  // which of the list's two namespace choosers asked
    std::uint64_t request_id = 0;
    std::vector<std::string> contexts;
  };
  struct ApiResources {
    std::uint64_t request_id = 0;
    std::vector<std::string> contexts;
  };
  struct Objects {
    std::uint64_t request_id = 0;
    CancelToken cancel_token;
    ReadClock last_read_ms;
    std::optional<std::chrono::nanoseconds> refresh_interval;  // none: read once
    std::vector<KindReadJob> jobs;
    // Set: each answer's rows come as display rows in this language.
    std::optional<Language> display_language;
    SortChoice sort_choice;      // none: only the default order is made
    FilterChoice filter_choice;  // none: no filtered rows are made
  };
  struct Action {
    core::ObjectAction action;
  };
  struct Events {
    std::uint64_t request_id = 0;
    core::ObjectRef target;
  };
  struct PodMoments {
    std::uint64_t request_id = 0;
    core::ObjectRef target;
  };
  // A Deployment's replica count, for a scale dialog opened outside the list.
  struct ScaleRead {
    core::ObjectRef target;
  };

  // The variant index is the request's tag.
  std::variant<Contexts, Namespaces, ApiResources, Objects, Action, Events, PodMoments, ScaleRead>
      value;
};

struct NamespaceEntry {
  std::string name;
  std::string status;  // "Active" when the namespace row has none

  friend bool operator==(const NamespaceEntry&, const NamespaceEntry&) = default;
};

struct ContextNamespaces {
  std::string context;
  Result<std::vector<NamespaceEntry>> namespaces;
};

// Display rows and their index, made on the worker so that the frame that
// shows a large answer only moves them into place.
struct PreparedRows {
  Language language = Language::en;
  std::vector<ObjectRow> rows;
  RowIndex index;
};

// `now` is whole seconds since the Unix epoch. Makes the default order and
// the one of `sort_choice`, and with `filters` the rows they keep in it.
PreparedRows prepare_rows(Language language, core::SharedRows summaries, std::int64_t now,
                          std::int32_t sort_choice, const ObjectFilters* filters = nullptr);
PreparedRows prepare_rows(Language language, std::vector<core::ObjectSummary> summaries,
                          std::int64_t now, std::int32_t sort_choice = -1);

// The namespaces of one context that refused to list one type while others
// answered.
struct RefusedNamespaces {
  std::string context;
  std::string plural;
  std::vector<std::string> namespaces;  // in the order read

  friend bool operator==(const RefusedNamespaces&, const RefusedNamespaces&) = default;
};

struct FetchResult {
  struct Contexts {
    Result<std::vector<core::ContextInfo>> contexts;  // sorted by name
  };
  struct Namespaces {
    std::vector<ContextNamespaces> contexts;  // sorted by context name
    std::uint64_t request_id = 0;
    std::uint8_t picker = 0;
  };
  struct ApiResources {
    std::vector<ApiResourceInfoWithContexts> types;  // once per context that serves each
    std::vector<std::string> failed_contexts;        // contexts that yielded no type
    std::uint64_t request_id = 0;
  };
  struct Objects {
    std::uint64_t elapsed_ms = 0;
    core::SharedRows rows;  // in completion order of the jobs
    std::vector<std::string> errors;
    // Objects the answers held but that cannot be read, one sentence each.
    std::vector<std::string> left_out;
    std::vector<RefusedNamespaces> refused_namespaces;  // in completion order of the jobs
    std::uint64_t request_id = 0;
    // The rows equal those this read sent last. A read's first answer never
    // is, so it always replaces what the list shows.
    bool unchanged = false;
    // With a display language asked for: the rows, moved here from `rows`.
    std::shared_ptr<PreparedRows> prepared;
    // What the rows came from, in completion order: per job its index, the
    // number of its reads (or a failure mark) and their generations. Two
    // cycles with equal marks, errors and notices sent the same rows.
    std::vector<std::uint64_t> read_marks;
    // A job's wide read was refused as forbidden.
    bool refused = false;
    // A job's list holds more than any one list may.
    bool too_large = false;
  };
  struct ActionDone {
    core::ObjectAction action;
    std::optional<core::ActionError> error;  // none: done
  };
  struct Events {
    Result<std::vector<core::EventRecord>> events;
    core::ObjectRef target;
    std::uint64_t request_id = 0;
  };
  struct PodMoments {
    std::vector<core::PodMoment> moments;
    std::uint64_t request_id = 0;
  };
  struct Usage {
    ContextUsage usage;
    std::string context;
    std::uint64_t request_id = 0;  // of the Objects request
  };
  struct ScaleRead {
    core::ObjectRef target;
    Result<std::int32_t> replicas;
  };

  std::variant<Contexts, Namespaces, ApiResources, Objects, ActionDone, Events, PodMoments, Usage,
               ScaleRead>
      value;
};

// [SECTION] The worker

struct FetchOptions {
  std::shared_ptr<platform::async::Waker> waker;  // asked for a repaint after each answer
  // Pacing, elapsed times and read times; tests move a manual clock.
  const platform::async::Clock* clock = &platform::async::real_clock();
  core::Store* store = nullptr;  // pod moments; nullptr: the process store
};

// Joins the worker thread, which ends once every request sender is gone.
class FetchThread {
 public:
  explicit FetchThread(std::thread thread) : thread_(std::move(thread)) {}
  FetchThread(const FetchThread&) = delete;
  FetchThread& operator=(const FetchThread&) = delete;
  ~FetchThread();

 private:
  std::thread thread_;
};

// The thread is declared first so that it is joined after both channel
// ends are gone.
struct FetchLink {
  std::unique_ptr<FetchThread> thread;
  platform::async::Sender<FetchRequest> requests;
  platform::async::Receiver<FetchResult> results;
};

FetchLink spawn_object_fetch(FetchOptions options);

// The body of the thread: a runtime of two workers serving requests until
// the request channel closes.
void object_fetch_worker(platform::async::Receiver<FetchRequest> requests,
                         platform::async::Sender<FetchResult> results, FetchOptions options);

// [SECTION] The object read

// One cycle of reads: every job as a task of its own, rows and errors in
// completion order. Needs a coroutine on a runtime.
boost::asio::awaitable<FetchResult::Objects> join_set_collect(std::vector<KindReadJob> jobs,
                                                              std::uint64_t request_id,
                                                              const platform::async::Clock& clock);

// SipHash-1-3 with zero keys over the bytes and one 0xFF byte.
std::uint64_t text_hash(std::string_view text);
// text_hash of [rows, errors] in their JSON text form, without building it.
std::uint64_t rows_fingerprint(std::span<const core::ObjectSummary> rows,
                               std::span<const std::string> errors);
std::uint64_t rows_fingerprint(std::span<const core::SharedRow> rows,
                               std::span<const std::string> errors);

struct UsageTargets {
  std::vector<std::string> node_names;  // sorted, unique
  PodBounds pods;
  bool nodes_listed = false;
  bool pods_listed = false;
  bool network = false;  // set with pods_listed: pods also want their traffic
};

std::map<std::string, UsageTargets> build_usage_targets(std::span<const core::ObjectSummary> rows);
std::map<std::string, UsageTargets> build_usage_targets(std::span<const core::SharedRow> rows);

// Usage is read every ceil(10000 / interval in ms) cycles, about every 10 s;
// every cycle without an interval (or one under a millisecond).
bool is_usage_cycle(std::uint64_t cycle, std::optional<std::chrono::nanoseconds> refresh_interval);

}  // namespace tarvelin::app
