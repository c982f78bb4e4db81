#pragma once

// The pod snapshot worker: a thread of its own that reads the kubeconfig's
// contexts and the Pods of the chosen (or first readable) context every few
// seconds and leaves the newest snapshot for the frame to take.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "core/cluster/resources.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "core/cluster/row_reuse.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/owned_thread.hpp"
#include "platform/async/waker.hpp"
#include "platform/result.hpp"

namespace tarvelin::app {

struct DataSnapshot {
  Result<core::SharedRows> pods;            // the rows, or why there are none
  std::vector<core::ContextInfo> contexts;  // empty when the kubeconfig could not be read
  std::optional<std::string> context;       // whose Pods `pods` holds; absent with an error
  // The context this read was asked for, failed or not; absent while none
  // was chosen. A failed read answers a pending request as well.
  std::optional<std::string> asked = std::nullopt;
  // The generations of the namespace reads behind `pods` (see
  // core::fetch_all_shared_objects); empty when not known.
  std::vector<std::uint64_t> generations = {};
};

// SipHash-1-3 (keys zero) over: a little-endian u64, 1 when `context` is
// present; the context text and 0xFF; then the error text, or the rows as
// one compact JSON array, and 0xFF. `contexts` and `asked` do not enter it.
std::uint64_t snapshot_fingerprint(const DataSnapshot& snapshot);

// The text a snapshot carries when there was no context to try.
inline constexpr std::string_view no_context_text = "no context in the kubeconfig";

struct DataWorkerTiming {
  std::chrono::milliseconds read_period{5000};  // counted from the last snapshot
  std::chrono::milliseconds wake_step{100};     // how soon a newly chosen context is read
  // How long the first read waits while a diagnosis reads its clusters.
  std::chrono::milliseconds first_read_hold{10000};
};

// The shell's side. Snapshots that replace each other go through a slot
// holding only the newest, so nothing piles up while no frame drains it.
struct DataWorkerHandle {
  // First, so that it goes last: the worker ends once the slot is gone.
  platform::async::OwnedThread thread;
  std::shared_ptr<platform::async::LatestSlot<DataSnapshot>> snapshots;
  platform::async::Sender<std::string> context_names;
  std::optional<DataSnapshot> latest;
  std::optional<std::string> pending_context;
  // The context the worker was started for, until the frame first asks for
  // a context: asking for this one then is already served.
  std::optional<std::string> start_request = std::nullopt;
};

// Starts the worker thread ("tarvelin-data") with its own single-threaded
// runtime. The worker ends at its first snapshot after the handle's slot is
// gone; the handle waits a moment for that when it goes. A `start_context`
// is requested before the thread runs, so that its first read is for it
// rather than for every context in turn.
DataWorkerHandle spawn_data_worker(std::shared_ptr<platform::async::Waker> waker,
                                   DataWorkerTiming timing = {},
                                   std::optional<std::string> start_context = std::nullopt);

// The worker's whole life; returns once nobody holds the slot any more. A
// repaint is asked for when the fingerprint or the contexts list changed.
// A diagnosis on screen at start reads the same pods: the first read waits
// until its reads are in (at most `first_read_hold`).
boost::asio::awaitable<void> run_data_worker(
    std::weak_ptr<platform::async::LatestSlot<DataSnapshot>> snapshots,
    platform::async::Receiver<std::string> context_names,
    std::shared_ptr<platform::async::Waker> waker, DataWorkerTiming timing = {},
    const platform::async::Clock& clock = platform::async::real_clock());

// One read: the selected context alone, else every context in kubeconfig
// order until one's Pods can be read. Never fails; an error is in `pods`.
boost::asio::awaitable<DataSnapshot> load_snapshot(std::optional<std::string> selected);

// All Pods of a context, namespace by namespace.
boost::asio::awaitable<Result<core::SharedObjects>> fetch_pods(std::string context);

}  // namespace tarvelin::app
