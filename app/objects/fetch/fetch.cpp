#include "app/objects/fetch/fetch.hpp"

// Index of this file
// [SECTION] Usage reads
// [SECTION] Superseded reads
// [SECTION] Tasks and the worker loop
// [SECTION] Joining reads
// [SECTION] Prepared rows and the fetch thread
// [SECTION] Fingerprints and usage targets

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/objects/fetch/fetch_reads.hpp"
#include "app/objects/fetch/fetch_requests.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "core/usage/usage.hpp"
#include "platform/async/free_memory.hpp"
#include "platform/async/join.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/async/task.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/log/log.hpp"
#include "platform/text/siphash.hpp"
#include "platform/ui/window.hpp"

namespace tarvelin::app {
namespace {

// [SECTION] Usage reads

namespace async = platform::async;
using Rows = std::vector<core::ObjectSummary>;
using core::KindRows;

constexpr std::string_view repaint_cause = "object-fetch";
constexpr std::int64_t usage_spacing_ms = 10'000;

void repaint(const FetchOptions& options) {
  if (options.waker) options.waker->request_repaint(repaint_cause);
}

bool alive(const CancelToken& token) { return !token.expired(); }

std::int64_t wall_ms(const async::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
      .count();
}

boost::asio::awaitable<core::UsageTaskResult> usage_read(std::string context,
                                                         UsageTargets targets) {
  std::set<core::PodKey> pods;
  for (const auto& [key, bounds] : targets.pods) pods.insert(key);
  core::UsageRequest request{std::move(targets.node_names), targets.nodes_listed,
                             targets.pods_listed, targets.network};
  auto read = core::usage_task(std::move(context), std::move(request), std::move(pods));
  co_return co_await std::move(read);
}

// Reads every context's usage at once and passes on those that changed as
// the cells show them, in completion order. False when the task must end.
boost::asio::awaitable<bool> usage_phase(const async::Sender<FetchResult>& results,
                                         const FetchRequest::Objects& payload,
                                         std::map<std::string, UsageTargets> targets,
                                         UsageMemory& memory, const FetchOptions& options) {
  std::map<std::string, PodBounds> bounds;
  std::vector<boost::asio::awaitable<core::UsageTaskResult>> reads;
  for (auto& [context, target] : targets) {
    bounds[context] = target.pods;
    reads.push_back(usage_read(context, std::move(target)));
  }
  // Joined in this coroutine, so a cancelled read task also waits for its
  // usage reads to end before it goes.
  const std::size_t count = reads.size();
  auto joined = async::join_bounded(std::move(reads), count, async::JoinOrder::Completion);
  auto answers = co_await std::move(joined);
  bool sent = false;
  for (auto& answer : answers) {
    if (!alive(payload.cancel_token)) co_return false;
    if (!answer) break;  // a read that ended abnormally ends this cycle's usage
    ContextUsage usage = answer->figures ? ContextUsage(std::move(*answer->figures))
                                         : ContextUsage(UsageReadFailed{answer->figures.error()});
    if (!remember_context_usage(memory, answer->context, usage, bounds[answer->context])) continue;
    auto delivered = results.send(FetchResult{
        FetchResult::Usage{std::move(usage), std::move(answer->context), payload.request_id}});
    if (!delivered) co_return false;
    sent = true;
  }
  if (sent) repaint(options);
  co_return true;
}

// What was left out or refused is a change on screen as much as an error is.
std::uint64_t answer_fingerprint(std::span<const core::SharedRow> rows,
                                 const std::vector<std::string>& errors,
                                 const std::vector<std::string>& left_out,
                                 const std::vector<RefusedNamespaces>& refused) {
  if (left_out.empty() && refused.empty()) return rows_fingerprint(rows, errors);
  std::vector<std::string> notices = errors;
  notices.insert(notices.end(), left_out.begin(), left_out.end());
  for (const RefusedNamespaces& group : refused) {
    // A separator no name holds keeps two groups from reading as one.
    std::string notice = group.context + '\x1f' + group.plural;
    for (const std::string& name : group.namespaces) notice += '\x1f' + name;
    notices.push_back(std::move(notice));
  }
  return rows_fingerprint(rows, notices);
}

// [SECTION] Superseded reads

// How often a cycle's reads look whether their read was superseded.
constexpr std::chrono::milliseconds token_look_step{50};
// How soon requests held for the window's first frame notice it is shown.
constexpr std::chrono::milliseconds first_frame_step{5};

// A read task as the worker sees it while a cycle's reads are on their way.
// A newer request whose jobs differ only in what the forbidden fallback would
// read (the known namespaces, where the running jobs knew none) and in the
// types' context lists, which no read uses, takes that cycle over instead of
// asking for every page again.
struct RunningRead {
  std::mutex mutex;
  std::vector<KindReadJob> jobs;  // of the cycle on its way
  CancelToken token;              // of the request that cycle is read for
  bool collecting = false;
  std::optional<FetchRequest::Objects> successor;
};

bool same_reads(const KindReadJob& running, const KindReadJob& wanted) {
  return running.context == wanted.context && running.group == wanted.group &&
         running.version == wanted.version && running.kind == wanted.kind &&
         running.plural == wanted.plural && running.namespaced == wanted.namespaced &&
         running.chosen_namespaces == wanted.chosen_namespaces &&
         (running.known_namespaces.empty() || running.known_namespaces == wanted.known_namespaces);
}

// Identical jobs are read again: such a request repeats the read on screen
// (after an action, the retry button), and wants what the cluster holds now.
bool takes_over(const std::vector<KindReadJob>& running, const std::vector<KindReadJob>& wanted) {
  if (running.size() != wanted.size() || running == wanted) return false;
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (!same_reads(running[i], wanted[i])) return false;
  }
  return true;
}

// A failed job of the running read may have been refused a wide read that
// the newer one would read namespace by namespace.
bool fallback_may_differ(const std::vector<KindReadJob>& running,
                         const std::vector<KindReadJob>& wanted) {
  for (std::size_t i = 0; i < running.size() && i < wanted.size(); ++i) {
    if (running[i].known_namespaces != wanted[i].known_namespaces) return true;
  }
  return false;
}

// The read is still wanted by its own request or by the one taking it over.
// Once it is not, it can no longer be taken over.
bool still_wanted(const CancelToken& token, RunningRead& running) {
  const std::lock_guard lock(running.mutex);
  if (alive(token) || (running.successor && alive(running.successor->cancel_token))) return true;
  running.collecting = false;
  return false;
}

// Ends once the read is no longer wanted; ends quietly when cancelled.
boost::asio::awaitable<void> watch_token(CancelToken token, RunningRead& running,
                                         const async::Clock& clock) {
  try {
    while (still_wanted(token, running)) {
      auto nap = clock.sleep_for(token_look_step);
      co_await std::move(nap);
    }
  } catch (...) {
    // The reads ended first.
  }
}

// One cycle's reads, given up as soon as the read is superseded: such a
// cycle is never delivered, and the pages it has still to ask for would hold
// up the server for the read that replaced it. None when given up.
boost::asio::awaitable<std::optional<FetchResult::Objects>> collect_while_alive(
    const FetchRequest::Objects& payload, RunningRead& running, const async::Clock& clock) {
  auto out = std::make_shared<async::detail::RaceOutcome<FetchResult::Objects>>();
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.push_back(
      async::detail::capture(join_set_collect(payload.jobs, payload.request_id, clock), out));
  bodies.push_back(watch_token(payload.cancel_token, running, clock));
  auto raced = async::detail::run_group(std::move(bodies), 2, true);
  co_await std::move(raced);
  if (!out->value) co_return std::nullopt;
  co_return std::move(*out->value);
}

// [SECTION] Tasks and the worker loop

boost::asio::awaitable<void> fetch_objects_task(async::Sender<FetchResult> results,
                                                FetchRequest::Objects payload,
                                                std::shared_ptr<RunningRead> running,
                                                FetchOptions options) {
  const async::Clock& clock = *options.clock;
  UsageMemory usage_memory;
  // The fingerprint of the last answer this read sent: "unchanged" is only
  // ever judged against what this read has put on screen.
  std::optional<std::uint64_t> last_sent;
  // The cycle before, to skip the fingerprint's walk over every row when the
  // reads tell that nothing changed.
  struct Previous {
    std::vector<std::uint64_t> marks;
    std::vector<std::string> errors, left_out;
    std::vector<RefusedNamespaces> refused;
    std::uint64_t fingerprint = 0;
  };
  std::optional<Previous> previous;
  for (std::uint64_t cycle = 0;; ++cycle) {
    if (!alive(payload.cancel_token)) co_return;
    {
      const std::lock_guard lock(running->mutex);
      running->jobs = payload.jobs;
      running->token = payload.cancel_token;
      running->collecting = true;
    }
    auto collect = collect_while_alive(payload, *running, clock);
    std::optional<FetchResult::Objects> collected = co_await std::move(collect);
    std::optional<FetchRequest::Objects> successor;
    {
      const std::lock_guard lock(running->mutex);
      running->collecting = false;
      successor = std::exchange(running->successor, std::nullopt);
    }
    if (successor) {
      // From here on this is the newer request's read, from its first cycle.
      // Only a refused wide read can read otherwise with other namespaces
      // known; any other failure is sent as it is, not waited for once more.
      const bool read_again =
          !collected || (collected->refused && fallback_may_differ(payload.jobs, successor->jobs));
      payload = std::move(*successor);
      usage_memory.clear();
      last_sent.reset();
      previous.reset();
      if (read_again) {
        cycle = std::numeric_limits<std::uint64_t>::max();  // the loop's step makes it 0
        continue;
      }
      cycle = 0;
      collected->request_id = payload.request_id;
    }
    // A superseded read never delivers its last cycle.
    if (!collected || !alive(payload.cancel_token)) co_return;
    FetchResult::Objects answer = std::move(*collected);
    // Reading a list past what the program reads again only brings the same
    // refusal, after as many pages: it waits for a retry or another scope.
    const bool too_large = answer.too_large;

    const bool total_failure = !answer.errors.empty() && answer.rows.empty();
    if (!total_failure && payload.last_read_ms) payload.last_read_ms->store(wall_ms(clock));
    const bool comparable =
        std::find(answer.read_marks.begin(), answer.read_marks.end(), 0) == answer.read_marks.end();
    const bool same_reads = comparable && previous && previous->marks == answer.read_marks;
    // Rows were built again: what the read built beside the kept rows is free
    // by now. A quiet cycle frees little beyond its pages, which the
    // allocator hands back on its own.
    if (!same_reads) async::give_back_free_memory();
    std::optional<std::uint64_t> fingerprint;
    if (same_reads && previous->errors == answer.errors && previous->left_out == answer.left_out &&
        previous->refused == answer.refused_namespaces) {
      fingerprint = previous->fingerprint;
    } else if (cycle != 0) {
      fingerprint = answer_fingerprint(answer.rows, answer.errors, answer.left_out,
                                       answer.refused_namespaces);
    }
    const bool unchanged = fingerprint && last_sent == *fingerprint;
    const bool usage_cycle = is_usage_cycle(cycle, payload.refresh_interval);
    Previous next{answer.read_marks, answer.errors, answer.left_out, answer.refused_namespaces, 0};
    // A first answer is sent whatever its fingerprint, so the walk over every
    // row waits until the rows are on their way; the shared rows stay as sent.
    core::SharedRows sent_rows;
    if (!fingerprint || usage_cycle) sent_rows = answer.rows;
    if (cycle == 0 || !unchanged) {
      answer.unchanged = false;
      if (payload.display_language) {
        const std::int32_t order = payload.sort_choice ? payload.sort_choice->load() : -1;
        std::optional<ObjectFilters> filters;
        if (payload.filter_choice) {
          const std::lock_guard lock(payload.filter_choice->mutex);
          filters = payload.filter_choice->filters;
        }
        answer.prepared = std::make_shared<PreparedRows>(
            prepare_rows(*payload.display_language, std::move(answer.rows), wall_ms(clock) / 1000,
                         order, filters ? &*filters : nullptr));
        answer.rows.clear();
      }
      auto delivered = results.send(FetchResult{std::move(answer)});
      if (!delivered) co_return;
      repaint(options);
      if (!fingerprint)
        fingerprint = answer_fingerprint(sent_rows, next.errors, next.left_out, next.refused);
      last_sent = *fingerprint;
    }
    next.fingerprint = *fingerprint;
    previous = std::move(next);
    auto targets =
        usage_cycle ? build_usage_targets(sent_rows) : std::map<std::string, UsageTargets>{};
    sent_rows.clear();

    if (usage_cycle && !targets.empty()) {
      auto usage = usage_phase(results, payload, std::move(targets), usage_memory, options);
      const bool go_on = co_await std::move(usage);
      if (!go_on) co_return;
    }
    if (!payload.refresh_interval || too_large || !alive(payload.cancel_token)) co_return;
    auto pause = clock.sleep_for(*payload.refresh_interval);
    co_await std::move(pause);
  }
}

boost::asio::awaitable<void> object_action_task(async::Sender<FetchResult> results,
                                                FetchRequest request, FetchOptions options) {
  FetchRequest kept = request;  // small: an Objects request never comes here
  auto run = answer_or_failure(run_object_action(std::move(request), options), std::move(kept));
  FetchResult answer = co_await std::move(run);
  // A list that is gone loses the answer; the action itself was carried out.
  if (results.send(std::move(answer))) repaint(options);
}

// True when a running cycle took the request over.
bool hand_over(const std::vector<std::weak_ptr<RunningRead>>& reads,
               FetchRequest::Objects& request) {
  for (const auto& weak : reads) {
    const auto read = weak.lock();
    if (!read) continue;
    const std::lock_guard lock(read->mutex);
    // Only a superseded read is taken over, never one its own request still wants.
    if (!read->collecting || alive(read->token) || !takes_over(read->jobs, request.jobs)) continue;
    read->successor = std::move(request);
    return true;
  }
  return false;
}

// True when every read and action had ended by the time the loop returned.
boost::asio::awaitable<bool> worker_loop(async::Receiver<FetchRequest>& requests,
                                         async::Sender<FetchResult> results, FetchOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Reads and actions are kept, not detached: they must all have ended before
  // the runtime goes, or a request answered later would resume into freed memory.
  using Spawned = decltype(async::spawn(
      executor, object_action_task(results, std::declval<FetchRequest>(), options)));
  std::vector<Spawned> running;
  std::vector<std::weak_ptr<RunningRead>> reads;
  // The window's first frame goes first: reads beside it slow it down. Its
  // requests wait in the channel meanwhile.
  while (platform::ui::first_frame_pending()) {
    auto nap = options.clock->sleep_for(first_frame_step);
    co_await std::move(nap);
  }
  for (;;) {
    std::erase_if(running, [](const Spawned& task) { return task.finished(); });
    auto next = requests.recv();
    auto request = co_await std::move(next);
    if (!request) break;
    if (auto* objects = std::get_if<FetchRequest::Objects>(&request->value)) {
      std::erase_if(reads, [](const std::weak_ptr<RunningRead>& read) { return read.expired(); });
      if (hand_over(reads, *objects)) continue;
      auto read = std::make_shared<RunningRead>();
      reads.push_back(read);
      running.push_back(async::spawn(
          executor, fetch_objects_task(results, std::move(*objects), std::move(read), options)));
    } else {
      running.push_back(
          async::spawn(executor, object_action_task(results, std::move(*request), options)));
    }
  }
  for (auto& task : running) task.cancel();
  auto drain = [](std::vector<Spawned>& tasks) -> boost::asio::awaitable<void> {
    for (auto& task : tasks) {
      auto ended = task.join();
      // Cancelled or finished: either way it no longer touches the runtime.
      (void)co_await std::move(ended);
    }
  };
  auto raced = async::race_deadline(std::chrono::seconds(5), drain(running));
  auto drained = co_await std::move(raced);
  co_return drained.has_value();
}

// [SECTION] Joining reads

using IndexedRows = std::pair<std::size_t, Result<core::RowsResult>>;

boost::asio::awaitable<IndexedRows> join_indexed(std::size_t index,
                                                 async::Task<core::RowsResult>& task) {
  auto joined = core::join_owned(task);
  auto outcome = co_await std::move(joined);
  co_return IndexedRows{index, std::move(outcome)};
}

// A task that failed or was stopped fails its job with that text.
core::RowsResult read_outcome(Result<IndexedRows>& finished) {
  if (!finished) return std::unexpected(core::ReadFailure{std::move(finished.error())});
  if (!finished->second)
    return std::unexpected(core::ReadFailure{std::move(finished->second.error())});
  return std::move(*finished->second);
}

const core::ObjectSummary& summary_of(const core::ObjectSummary& row) { return row; }
const core::ObjectSummary& summary_of(const core::SharedRow& row) { return *row; }

template <class Row>
void append_text_hash_of_json(platform::text::SipHasher& hasher, std::span<const Row> rows,
                              std::span<const std::string> errors) {
  std::string buffer;
  hasher.write("[[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    buffer.clear();
    if (i > 0) buffer += ',';
    core::object_summary_to_json(summary_of(rows[i]), buffer);
    hasher.write(buffer);
  }
  buffer = "],[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) buffer += ',';
    platform::json::append_json_string(buffer, errors[i]);
  }
  buffer += "]]";
  hasher.write(buffer);
}

}  // namespace

// Each job is a task of its own, so the two runtime threads share the
// parsing; every task is waited for even when the read is cancelled.
boost::asio::awaitable<FetchResult::Objects> join_set_collect(std::vector<KindReadJob> jobs,
                                                              std::uint64_t request_id,
                                                              const async::Clock& clock) {
  const auto started = clock.now();
  auto executor = co_await boost::asio::this_coro::executor;
  // What names a job's refused namespaces, kept before the jobs move on.
  std::vector<std::pair<std::string, std::string>> origins;
  origins.reserve(jobs.size());
  for (const auto& job : jobs) origins.emplace_back(job.context, job.plural);
  std::vector<async::Task<core::RowsResult>> tasks;
  tasks.reserve(jobs.size());
  for (auto& job : jobs)
    tasks.push_back(async::spawn(executor, core::read_kind(kind_read_of(std::move(job)))));
  std::vector<boost::asio::awaitable<IndexedRows>> joins;
  joins.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) joins.push_back(join_indexed(i, tasks[i]));
  const std::size_t count = joins.size();
  auto joined = async::join_bounded(std::move(joins), count, async::JoinOrder::Completion);
  auto outcomes = co_await std::move(joined);

  FetchResult::Objects answer;
  answer.request_id = request_id;
  for (auto& finished : outcomes) {
    core::RowsResult outcome = read_outcome(finished);
    if (!outcome && outcome.error().forbidden) answer.refused = true;
    if (!outcome && outcome.error().too_large) answer.too_large = true;
    // A failure is marked 0, so that cycle is never taken as unchanged: its
    // text alone says too little.
    answer.read_marks.push_back(finished ? finished->first + 1 : 0);
    if (!outcome) {
      answer.read_marks.push_back(0);
      answer.errors.push_back(std::move(outcome.error().text));
      continue;
    }
    answer.read_marks.push_back(outcome->generations.size() + 1);
    answer.read_marks.insert(answer.read_marks.end(), outcome->generations.begin(),
                             outcome->generations.end());
    for (auto& notice : outcome->left_out) answer.left_out.push_back(std::move(notice));
    // Namespaces that failed beside others that answered: the rows are partial.
    for (auto& error : outcome->errors) answer.errors.push_back(std::move(error));
    if (!outcome->refused_namespaces.empty() && finished) {
      const auto& [context, plural] = origins[finished->first];
      answer.refused_namespaces.push_back(
          RefusedNamespaces{context, plural, std::move(outcome->refused_namespaces)});
    }
    if (answer.rows.empty()) {
      answer.rows = std::move(outcome->rows);
    } else {
      answer.rows.insert(answer.rows.end(), std::make_move_iterator(outcome->rows.begin()),
                         std::make_move_iterator(outcome->rows.end()));
    }
  }
  answer.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
  co_return answer;
}

// [SECTION] Prepared rows and the fetch thread

std::int32_t encode_sort_choice(std::optional<ObjectColumn> sort_column, bool descending) {
  if (!sort_column) return -1;
  return 2 * static_cast<std::int32_t>(*sort_column) + (descending ? 1 : 0);
}

PreparedRows prepare_rows(Language language, std::vector<core::ObjectSummary> summaries,
                          std::int64_t now, std::int32_t sort_choice) {
  core::SharedRows shared;
  shared.reserve(summaries.size());
  for (auto& summary : summaries)
    shared.push_back(std::make_shared<const core::ObjectSummary>(std::move(summary)));
  return prepare_rows(language, std::move(shared), now, sort_choice);
}

PreparedRows prepare_rows(Language language, core::SharedRows summaries, std::int64_t now,
                          std::int32_t sort_choice, const ObjectFilters* filters) {
  PreparedRows prepared;
  prepared.language = language;
  prepared.rows.reserve(summaries.size());
  for (auto& summary : summaries) {
    prepared.rows.push_back(make_display_row(language, std::move(summary), now));
  }
  prepared.index = RowIndex(prepared.rows);
  // The default order is what a table without a sort column draws first.
  prepared.index.make_order(std::nullopt, false);
  std::optional<ObjectColumn> sort_column;
  bool descending = false;
  if (sort_choice >= 0 && sort_choice < 2 * static_cast<std::int32_t>(object_column_count)) {
    sort_column = static_cast<ObjectColumn>(sort_choice / 2);
    descending = sort_choice % 2 == 1;
    prepared.index.make_order(sort_column, descending);
  }
  // The index keeps its last answer, which the frame's same question gets.
  if (filters) (void)prepared.index.visible_rows(prepared.rows, *filters, sort_column, descending);
  return prepared;
}

FetchThread::~FetchThread() {
  if (thread_.joinable()) thread_.join();
}

FetchLink spawn_object_fetch(FetchOptions options) {
  auto requests = async::make_channel<FetchRequest>();
  auto results = async::make_channel<FetchResult>();
  std::thread thread(object_fetch_worker, std::move(requests.receiver), std::move(results.sender),
                     std::move(options));
  return FetchLink{std::make_unique<FetchThread>(std::move(thread)), std::move(requests.sender),
                   std::move(results.receiver)};
}

void object_fetch_worker(async::Receiver<FetchRequest> requests, async::Sender<FetchResult> results,
                         FetchOptions options) {
  async::ensure_signal_stack();
  std::unique_ptr<async::Runtime> runtime;
  try {
    runtime = std::make_unique<async::Runtime>("object-fetch", 2);
  } catch (const std::exception& error) {
    platform::log::log_error("tarvelin::objects", "The object fetch worker cannot start: {}",
                             error.what());
    return;
  }
  auto served = async::block_on(*runtime, worker_loop(requests, std::move(results), options));
  if (!served) {
    platform::log::log_error("tarvelin::objects", "The object fetch worker stopped: {}",
                             served.error());
  } else if (!*served) {
    // A request that never ended may still resume on this runtime: it is
    // freed by a thread of its own once nothing is left that could, so the
    // window's close does not wait for that request.
    platform::log::log_warn("tarvelin::objects",
                            "The object fetch worker ended with requests still running");
    async::Runtime* left = runtime.release();
    try {
      std::thread([left] {
        async::ensure_signal_stack();
        std::unique_ptr<async::Runtime> owned(left);
        owned->wait_until_idle();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: keeping it is safer than freeing it under that request.
    }
  }
}

// [SECTION] Fingerprints and usage targets

std::uint64_t text_hash(std::string_view text) {
  auto hasher = platform::text::SipHasher::sip13();
  hasher.write_text(text);
  return hasher.finish();
}

namespace {

template <class Row>
std::uint64_t fingerprint_of(std::span<const Row> rows, std::span<const std::string> errors) {
  auto hasher = platform::text::SipHasher::sip13();
  append_text_hash_of_json(hasher, rows, errors);
  hasher.write_u8(0xFF);
  return hasher.finish();
}

template <class Row>
std::map<std::string, UsageTargets> usage_targets_of(std::span<const Row> listed) {
  std::map<std::string, UsageTargets> out;
  for (const auto& listed_row : listed) {
    const core::ObjectSummary& row = summary_of(listed_row);
    if (row.kind == "Pod" && row.pod_details && row.pod_details->node_name) {
      UsageTargets& t = out[row.context];
      t.pods_listed = true;
      t.network = true;
      t.node_names.push_back(*row.pod_details->node_name);
      t.pods[core::PodKey{row.namespace_name.value_or(""), row.name}] = row.pod_details->bounds;
    } else if (row.kind == "Node") {
      UsageTargets& t = out[row.context];
      t.nodes_listed = true;
      t.node_names.push_back(row.name);
    }
  }
  for (auto& [context, t] : out) {
    std::sort(t.node_names.begin(), t.node_names.end());
    t.node_names.erase(std::unique(t.node_names.begin(), t.node_names.end()), t.node_names.end());
  }
  return out;
}

}  // namespace

std::uint64_t rows_fingerprint(std::span<const core::ObjectSummary> rows,
                               std::span<const std::string> errors) {
  return fingerprint_of(rows, errors);
}

std::uint64_t rows_fingerprint(std::span<const core::SharedRow> rows,
                               std::span<const std::string> errors) {
  return fingerprint_of(rows, errors);
}

std::map<std::string, UsageTargets> build_usage_targets(std::span<const core::ObjectSummary> rows) {
  return usage_targets_of(rows);
}

std::map<std::string, UsageTargets> build_usage_targets(std::span<const core::SharedRow> rows) {
  return usage_targets_of(rows);
}

bool is_usage_cycle(std::uint64_t cycle, std::optional<std::chrono::nanoseconds> refresh_interval) {
  if (!refresh_interval || *refresh_interval < std::chrono::milliseconds(1)) return true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*refresh_interval).count();
  const auto every = std::max<std::int64_t>(1, (usage_spacing_ms + ms - 1) / ms);
  return cycle % static_cast<std::uint64_t>(every) == 0;
}

}  // namespace tarvelin::app
