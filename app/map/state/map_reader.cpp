/*
 * Feeds one Graph Map with topology reads from a detached thread that has its own runtime.
 * start_graph_reader makes two channels, keeps one end of each in a GraphReader and moves the
 * other ends into a ReaderLink; both sides also share the atomics reading and last_drawn_ms.
 * reader_loop then alternates between a read raced against the request channel and a wait for the
 * refresh deadline or a request. The settings are taken once, before the loop starts, and a closed
 * channel ends it.
 */
#include "app/map/state/map_reader.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/settings.hpp"
#include "core/graph/topology_read.hpp"
#include "platform/async/join.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/async/waker.hpp"

namespace tarvelin::app {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Floor for a single wait, so a deadline that is already past still gives the request channel time
// to answer instead of a zero timeout.
constexpr auto shortest_wait = 50ms;
// Step by which the deadline moves on while a refresh is due but not wanted.
constexpr auto idle_recheck = 1s;
constexpr std::uint64_t drawn_recently_ms = 2000;

using PartialSink = std::function<void(ReadResult)>;

ReadResult result_frame(const ReaderSettings& settings) {
  ReadResult result;
  result.at = MapClock::now();
  result.refresh = settings.refresh;
  result.auto_refresh = settings.auto_refresh;
  result.show_labels = settings.show_labels;
  result.click_focus = settings.click_focus;
  return result;
}

// The context list and the kubeconfig and namespace errors are passed on whether or not the
// topology itself could be read, so a failed read still tells the map what was learned.
ReadResult result_of(core::TopologyRead read, const ReaderSettings& settings, bool partial) {
  ReadResult result = result_frame(settings);
  result.contexts = std::move(read.contexts);
  result.kubeconfig_error = std::move(read.kubeconfig_error);
  result.context = std::move(read.context);
  result.namespace_error = std::move(read.namespace_error);
  result.fallback_namespace = std::move(read.fallback_namespace);
  if (read.topology) {
    // Copied out before the next statement moves the topology into the model builder.
    result.read_errors = read.topology->errors;
    result.outcome = build_model_pair(std::move(*read.topology));
  } else {
    result.outcome = fail(std::move(read.topology.error()));
  }
  result.partial = partial;
  return result;
}

awaitable<ReadResult> read_map(std::optional<std::string> requested, ReaderSettings settings,
                               bool collapse_replicasets, PartialSink sink) {
  core::TopologyReadProgress progress;
  if (sink) {
    // The callback holds settings by reference, which points into this coroutine's frame; that
    // works because the read is awaited here before the frame ends. The sink is copied.
    progress = [&settings, sink](core::TopologyRead partial) {
      sink(result_of(std::move(partial), settings, true));
    };
  }
  auto read = core::read_topology(std::move(requested), collapse_replicasets, std::move(progress));
  core::TopologyRead done = co_await std::move(read);
  co_return result_of(std::move(done), settings, false);
}

// Writes to out on a normal end and leaves it empty on an exception, so reader_loop can tell from
// the two optionals which side of the race finished.
awaitable<void> store_read(awaitable<ReadResult> read, std::optional<ReadResult>* out) {
  try {
    *out = co_await std::move(read);
  } catch (...) {
    // Cancelled by a request that came first; nothing to keep.
  }
}

// The two optional layers differ in meaning: an empty outer one says no answer came before the
// read ended, an empty inner one says the channel is closed.
awaitable<void> store_request(platform::async::Receiver<ReadRequest>* requests,
                              std::optional<std::optional<ReadRequest>>* out) {
  try {
    *out = co_await requests->recv();
  } catch (...) {
    // Cancelled because the read ended first.
  }
}

// current is the context to ask for, empty until a request or a finished read names one. last_read
// is the context of the last read if that read succeeded, and decides whether the next one streams
// partial results.
struct ReaderState {
  std::optional<std::string> current;
  bool collapse = true;
  std::optional<std::string> last_read;
};

// A Refresh matches neither branch and changes nothing here; its effect comes from the caller
// starting the next read right away.
void apply(ReaderState& state, ReadRequest request) {
  if (auto* set = std::get_if<ReadRequest::SetContext>(&request.value)) {
    state.current = std::move(set->name);
  } else if (auto* collapse = std::get_if<ReadRequest::SetCollapseReplicaSets>(&request.value)) {
    state.collapse = collapse->value;
  }
}

void repaint(const ReaderLink& link) {
  if (link.repaint) link.repaint->request_repaint("graph-read");
}

// Takes last_drawn_ms as milliseconds counted from created_at. With the link alive for 5000 ms and
// a last draw at 4200 the result is 800; a draw stamped later than now gives 0, where the unsigned
// subtraction would wrap to a huge number.
std::uint64_t since_drawn_ms(const ReaderLink& link) {
  const auto alive =
      std::chrono::duration_cast<std::chrono::milliseconds>(MapClock::now() - link.created_at);
  const auto now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(alive.count(), 0));
  const std::uint64_t drawn = link.last_drawn_ms->load();
  return now_ms > drawn ? now_ms - drawn : 0;
}

awaitable<void> reader_loop(ReaderLink& link, ReaderSettings settings) {
  ReaderState state;
  state.current = link.initial_context;
  for (;;) {
    link.reading->store(true);
    PartialSink sink;
    // Reading the same context again after a success gets no sink, so a refresh does not replace a
    // complete map with a growing one.
    if (!state.current || !state.last_read || *state.last_read != *state.current) {
      sink = [&link](ReadResult partial) {
        // A failed send means the map is gone; the loop notices it later.
        if (link.results.send(std::move(partial))) repaint(link);
      };
    }
    // The read races the request channel, so a request (another context, a
    // refresh) never waits behind a slow read: it cancels it.
    std::optional<ReadResult> result;
    std::optional<std::optional<ReadRequest>> request;
    // The bodies hold pointers to result and request, so both must outlive the group; awaiting
    // run_group in this scope ensures that.
    std::vector<awaitable<void>> bodies;
    bodies.push_back(store_read(read_map(state.current, settings, state.collapse, sink), &result));
    bodies.push_back(store_request(&link.requests, &request));
    co_await platform::async::detail::run_group(std::move(bodies), 2, true);
    // The request is looked at first: if both sides finished, the read's result is dropped and the
    // next read uses the changed state. reading stays true across the restart.
    if (request) {
      if (!*request) co_return;  // the map is gone
      apply(state, std::move(**request));
      continue;
    }
    if (!result) continue;  // neither ended normally: read again
    link.reading->store(false);
    // Pins the context the first read settled on, so later reads ask for it by name.
    if (!state.current && result->context) state.current = result->context;
    // A failed read clears this, so the next attempt streams partial results again.
    state.last_read = result->outcome ? result->context : std::nullopt;
    if (!link.results.send(std::move(*result))) co_return;
    repaint(link);

    auto deadline = MapClock::now() + settings.refresh;
    for (;;) {
      // With 20 ms left the wait is still 50 ms, so a refresh can start slightly late.
      const auto left = std::max<MapClock::duration>(deadline - MapClock::now(), shortest_wait);
      auto got = co_await platform::async::race_deadline(left, link.requests.recv());
      if (got) {
        if (!*got) co_return;
        apply(state, std::move(**got));
        break;
      }
      if (MapClock::now() < deadline) continue;
      // A due refresh runs if the map was drawn within the last two seconds. Otherwise the
      // deadline moves on by one second, so a map that is drawn again is refreshed about a second
      // later. With auto_refresh off, a request is what leads to the next read.
      if (settings.auto_refresh && since_drawn_ms(link) < drawn_recently_ms) break;
      deadline = MapClock::now() + idle_recheck;
    }
  }
}

}  // namespace

ReaderSettings load_reader_settings() {
  const core::AppSettings settings = core::load_settings();
  ReaderSettings out;
  // An interval below five seconds is raised to it: 1000 becomes 5000, 60000 stays.
  out.refresh =
      std::chrono::milliseconds(std::max<std::uint64_t>(settings.graph_refresh_interval_ms, 5000));
  out.auto_refresh = settings.auto_refresh_enabled;
  out.show_labels = settings.graph_show_labels;
  out.click_focus = settings.graph_click_focus;
  return out;
}

// Owns the link by value because reader_loop keeps a reference to it for as long as block_on runs.
// Returning destroys the link and with it the thread's channel ends, which poll_graph_read sees as
// a closed channel.
void graph_read_thread(ReaderLink link) {
  platform::async::set_current_thread_name("graph-reader");
  std::unique_ptr<platform::async::Runtime> runtime;
  try {
    runtime = std::make_unique<platform::async::Runtime>("graph-reader", 1);
  } catch (const std::exception& error) {
    ReadResult result;
    result.at = MapClock::now();
    result.auto_refresh = false;
    result.outcome = fail(error.what());
    (void)link.results.send(std::move(result));  // the map learns it or is gone
    repaint(link);
    return;
  }
  const ReaderSettings settings = link.settings ? link.settings() : load_reader_settings();
  // Ends with the map; an exception out of the loop also ends the thread,
  // which the map notices as a closed channel.
  (void)platform::async::block_on(*runtime, reader_loop(link, settings));
}

GraphReader start_graph_reader(std::optional<std::string> context,
                               std::shared_ptr<platform::async::Waker> repaint) {
  auto results = platform::async::make_channel<ReadResult>();
  auto requests = platform::async::make_channel<ReadRequest>();
  GraphReader reader;
  reader.results = std::move(results.receiver);
  reader.requests = std::move(requests.sender);
  ReaderLink link;
  link.results = std::move(results.sender);
  link.requests = std::move(requests.receiver);
  link.initial_context = std::move(context);
  // Both sides must count from the same instant, or since_drawn_ms would compare unrelated clocks.
  link.created_at = reader.created_at;
  link.repaint = std::move(repaint);
  link.reading = reader.reading;
  link.last_drawn_ms = reader.last_drawn_ms;
  try {
    std::thread(graph_read_thread, std::move(link)).detach();
  } catch (const std::system_error&) {
    // No thread: the receiver sees a closed channel and the map starts one again.
  }
  return reader;
}

GraphMapPanel new_graph_map_state(std::uint8_t slot, std::optional<std::string> context,
                                  std::shared_ptr<platform::async::Waker> repaint,
                                  const MapStartPresets& start_presets) {
  const MapPresets presets = read_map_presets(slot, start_presets);
  // The panel keeps a copy of this function for restarts, so it captures the waker by value and a
  // later reader wakes the same frame loop.
  ReaderStart start = [repaint](std::optional<std::string> first) {
    return start_graph_reader(std::move(first), repaint);
  };
  return make_graph_map_panel(slot, presets, start(std::move(context)), start, repaint);
}

GraphMapPanel new_graph_map_panel(std::uint8_t slot,
                                  std::shared_ptr<platform::async::Waker> repaint,
                                  const MapStartPresets& presets) {
  return new_graph_map_state(slot, presets.context, std::move(repaint), presets);
}

}  // namespace tarvelin::app
