#include "app/services/pod_snapshot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <utility>

#include "core/cluster/object_summary_json.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/async/free_memory.hpp"
#include "platform/async/join.hpp"
#include "platform/async/runtime.hpp"
#include "platform/text/siphash.hpp"
#include "platform/ui/window.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
namespace ui = platform::ui;

// How long a closing shell waits for the worker to notice; it notices within
// one wake step unless a read is out.
constexpr std::chrono::milliseconds worker_grace{500};
// How soon a read held for the window's first frame notices it is shown.
constexpr std::chrono::milliseconds first_frame_step{5};
using Slot = async::LatestSlot<DataSnapshot>;

// Every name queued so far; the last one wins.
bool drain_names(async::Receiver<std::string>& names, std::optional<std::string>& selected) {
  bool took = false;
  for (;;) {
    auto name = names.try_recv();
    if (!name) return took;
    selected = std::move(*name);
    took = true;
  }
}

}  // namespace

std::uint64_t snapshot_fingerprint(const DataSnapshot& snapshot) {
  auto hasher = platform::text::SipHasher::sip13();
  hasher.write_u64_le(snapshot.context ? 1 : 0);
  if (snapshot.context) hasher.write_text(*snapshot.context);
  if (snapshot.pods) {
    // The rows' JSON text row by row: at 50,000 pods the whole text is a
    // few hundred megabytes.
    const std::vector<core::SharedRow>& rows = *snapshot.pods;
    std::string piece = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) piece += ',';
      core::object_summary_to_json(*rows[i], piece);
      hasher.write(piece);
      piece.clear();
    }
    piece += ']';
    hasher.write_text(piece);
  } else {
    hasher.write_text(snapshot.pods.error());
  }
  return hasher.finish();
}

boost::asio::awaitable<Result<core::SharedObjects>> fetch_pods(std::string context) {
  auto read =
      core::fetch_all_shared_objects(std::move(context), "pods", "", "v1", "Pod", std::nullopt);
  auto rows = co_await std::move(read);
  co_return rows;
}

boost::asio::awaitable<DataSnapshot> load_snapshot(std::optional<std::string> selected) {
  auto list = core::fetch_contexts();
  auto listed = co_await std::move(list);
  // An unreadable kubeconfig simply offers no contexts.
  std::vector<core::ContextInfo> contexts =
      listed ? std::move(*listed) : std::vector<core::ContextInfo>{};

  std::vector<std::string> candidates;
  if (selected) {
    candidates.push_back(*selected);
  } else {
    for (const auto& c : contexts) candidates.push_back(c.name);
  }

  std::string last_error(no_context_text);
  for (auto& candidate : candidates) {
    auto read = fetch_pods(candidate);
    auto rows = co_await std::move(read);
    if (rows) {
      co_return DataSnapshot{std::move(rows->rows), std::move(contexts), std::move(candidate),
                             selected, std::move(rows->generations)};
    }
    last_error = candidate + ": " + rows.error();
  }
  co_return DataSnapshot{fail(std::move(last_error)), std::move(contexts), std::nullopt, selected};
}

boost::asio::awaitable<void> run_data_worker(std::weak_ptr<Slot> snapshots,
                                             async::Receiver<std::string> context_names,
                                             std::shared_ptr<async::Waker> waker,
                                             DataWorkerTiming timing, const async::Clock& clock) {
  std::optional<std::string> selected;
  std::optional<std::uint64_t> last_fingerprint;
  std::optional<std::vector<core::ContextInfo>> last_contexts;
  std::optional<std::string> last_context;
  std::vector<std::uint64_t> last_generations;
  // The window's first frame goes first too: a read beside it slows it down.
  const auto hold_until = clock.now() + timing.first_read_hold;
  while (clock.now() < hold_until) {
    const bool frame_pending = ui::first_frame_pending();
    if (!frame_pending && core::diagnosis_reads_out() == 0) break;
    if (snapshots.expired()) co_return;
    auto nap = clock.sleep_for(frame_pending ? first_frame_step : timing.wake_step);
    co_await std::move(nap);
  }
  for (;;) {
    drain_names(context_names, selected);
    auto load = load_snapshot(selected);
    DataSnapshot snapshot = co_await std::move(load);

    // Rows from the very reads of the snapshot before hash the same; the
    // walk over every row is only needed when a read tells of a change.
    const bool same_reads = last_fingerprint && snapshot.pods && !snapshot.generations.empty() &&
                            std::find(snapshot.generations.begin(), snapshot.generations.end(),
                                      0) == snapshot.generations.end() &&
                            snapshot.generations == last_generations &&
                            snapshot.context == last_context;
    const std::uint64_t fingerprint =
        same_reads ? *last_fingerprint : snapshot_fingerprint(snapshot);
    last_generations = snapshot.pods ? snapshot.generations : std::vector<std::uint64_t>{};
    last_context = snapshot.context;
    const bool changed = !last_fingerprint || *last_fingerprint != fingerprint || !last_contexts ||
                         *last_contexts != snapshot.contexts;
    last_fingerprint = fingerprint;
    last_contexts = snapshot.contexts;

    auto slot = snapshots.lock();
    if (!slot) co_return;  // the shell let go of the worker
    slot->put(std::move(snapshot));
    slot.reset();
    // Rows were built again: the snapshot it replaces and what the read
    // built are free by now.
    if (!same_reads) async::give_back_free_memory();
    if (changed && waker) waker->request_repaint("pod-snapshot");

    const auto deadline = clock.now() + timing.read_period;
    while (clock.now() < deadline) {
      if (snapshots.expired()) co_return;  // no need to wait for the next read to notice
      if (drain_names(context_names, selected)) break;
      auto nap = clock.sleep_for(timing.wake_step);
      co_await std::move(nap);
    }
  }
}

DataWorkerHandle spawn_data_worker(std::shared_ptr<async::Waker> waker, DataWorkerTiming timing,
                                   std::optional<std::string> start_context) {
  auto slot = std::make_shared<Slot>();
  auto names = async::make_channel<std::string>();
  if (start_context) (void)names.sender.send(*start_context);
  async::OwnedThread thread(
      worker_grace, [weak = std::weak_ptr<Slot>(slot), receiver = std::move(names.receiver),
                     waker = std::move(waker), timing]() mutable {
        async::set_current_thread_name("tarvelin-data");
        boost::asio::io_context io(1);
        async::runs_on_one_thread(io);
        auto worker = run_data_worker(std::move(weak), std::move(receiver), std::move(waker),
                                      timing, async::real_clock());
        boost::asio::co_spawn(io, std::move(worker), boost::asio::detached);
        try {
          io.run();
        } catch (...) {
          // Nothing in the worker throws on purpose; if something did, the
          // snapshots just stop and the shell shows the last one.
        }
      });
  return DataWorkerHandle{std::move(thread), std::move(slot), std::move(names.sender),
                          std::nullopt,      start_context,   start_context};
}

}  // namespace tarvelin::app
