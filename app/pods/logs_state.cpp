/*
 * Drives the logs tab through background tasks that answer over channels. open_pod_logs sets the
 * target and starts a live stream or a stored-log read, and drain_log_lines later applies the
 * queued answers to LogsState. The stream task works from its own LogStreamRequest and never
 * touches LogsState. The generation counter ties the two sides together: cancel_log_request raises
 * it, a request carries the value it began under, and answers with another value are dropped. A
 * new request must therefore cancel first and copy the generation afterwards.
 */
#include "app/pods/logs_state.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "app/pods/podtools.hpp"
#include "core/history/bridge_client.hpp"
#include "core/workloads/pod_logs.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace async = platform::async;
using boost::asio::awaitable;

namespace {

// Without a waker nothing is requested, and queued events wait for the next drain.
void repaint_now(const std::shared_ptr<async::Waker>& repaint) {
  if (repaint) repaint->request_repaint("logs");
}

std::optional<platform::text::Instant> instant_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto at = platform::text::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return *at;
}

}  // namespace

// Checks sign and digits by hand, so "+-5", "6h" and a lone "-" are refused. Negative values pass;
// fetch_log_history clamps them when it works out the time span.
std::optional<std::int64_t> parse_history_hours(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t start = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  const std::string_view digits = text.substr(start);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars accepts a minus but no plus, so "+6" is rebuilt as "6" while "-1" keeps its sign.
  std::string number = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for 64 bits ends here as no value rather than a wrapped one.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

LogsState new_logs_state(std::shared_ptr<async::Waker> repaint, bool streaming_default,
                         const LogsStartPresets& presets) {
  // Both channels live as long as the state and are shared by successive requests, which is why
  // answers need a generation to tell them apart.
  auto channel = async::make_channel<LogEvent>();
  LogsState state;
  state.events_tx = std::move(channel.sender);
  state.events_rx = std::move(channel.receiver);
  auto history = async::make_channel<core::LogHistoryMessage>();
  state.history_tx = std::move(history.sender);
  state.history_rx = std::move(history.receiver);
  state.preset_pod = presets.pod;
  state.streaming_default = streaming_default;
  state.search_text = presets.search;
  state.exclude_text = presets.exclude;
  if (presets.history) state.history_hours_preset = parse_history_hours(*presets.history);
  state.repaint = std::move(repaint);
  return state;
}

// Raising the generation disowns answers already queued or still to come; the signal only makes a
// live stream stop. A stored-log read sets no signal here, so its late answer is simply dropped.
void cancel_log_request(LogsState& state) {
  ++state.generation;
  if (auto signal = std::exchange(state.cancel_signal, std::nullopt)) signal->set(true);
}

// Empties what is shown and goes back to Idle, but keeps target, container and filters.
void clear_log_view(LogsState& state) {
  cancel_log_request(state);
  state.lines.clear();
  state.last_timestamp.reset();
  state.resume_cursor.reset();
  state.current_match = 0;
  state.status = {};
}

void open_pod_logs(LogsState& state, std::string context, std::string namespace_name,
                   std::string pod, std::optional<std::string> container) {
  // The picker texts are copied before the same strings are moved into the target below.
  state.picker_pod_text = pod;
  state.picker_namespace_text = namespace_name;
  state.preset_pod.reset();
  state.target = LogTarget{std::move(context), std::move(namespace_name), std::move(pod)};
  state.containers.clear();
  state.container = std::move(container);
  state.previous = false;
  // Must come before a stream starts: start_log_stream resumes from last_timestamp, which would
  // otherwise belong to the pod shown before.
  clear_log_view(state);
  // The history preset outranks the streaming default and is not used up, so it applies to each
  // pod opened later as well.
  if (state.history_hours_preset) {
    fetch_log_history(state, *state.history_hours_preset);
  } else if (state.streaming_default) {
    start_log_stream(state);
  } else {
    state.status = LogsStatus::of(LogsStatus::Tag::Paused);
  }
}

// Keeps the lines already held, so calling it after a pause continues the view instead of starting
// over.
void start_log_stream(LogsState& state) {
  if (!state.target) return;
  cancel_log_request(state);
  state.status = LogsStatus::of(LogsStatus::Tag::Connecting);
  auto stop = async::make_stop_signal();
  state.cancel_signal = std::move(stop.sender);
  // The same timestamp goes into the request as its cursor. apply_log_event relies on the two
  // agreeing to drop the lines the stream replays.
  state.resume_cursor = state.last_timestamp;
  // Built after cancel_log_request so that it carries the new generation. A previous container's
  // log no longer grows, so it is read without following.
  LogStreamRequest request{.events = state.events_tx,
                           .generation = state.generation,
                           .context = state.target->context,
                           .namespace_name = state.target->namespace_name,
                           .pod = state.target->pod,
                           .container = state.container,
                           .cursor = state.last_timestamp,
                           .tail = log_tail_lines,
                           .previous = state.previous,
                           .follow = !state.previous,
                           .timestamps = true,
                           .stop = std::move(stop.receiver),
                           .repaint = state.repaint};
  async::spawn(podtools_runtime(), log_stream_task(std::move(request))).detach();
}

// Replaces the view rather than adding to it. The hours are clamped only for the time span: 6
// gives 21600 seconds and -1 gives 0, while the status and the request keep the number as asked.
void fetch_log_history(LogsState& state, std::int64_t hours) {
  if (!state.target) return;
  cancel_log_request(state);
  state.lines.clear();
  state.last_timestamp.reset();
  state.resume_cursor.reset();
  state.current_match = 0;
  state.status = LogsStatus::loading_history(hours);
  // Clamped first: an absurd preset must not overflow the product.
  const std::int64_t since = std::clamp<std::int64_t>(hours, 0, max_history_hours) * 3600;
  core::LogHistoryRequest request{.context = state.target->context,
                                  .namespace_name = state.target->namespace_name,
                                  .pod = state.target->pod,
                                  .container = state.container.value_or(""),
                                  .since_seconds = since,
                                  .limit = log_history_limit,
                                  .request = state.generation,
                                  // Comes back as is, so a negative preset survives the trip.
                                  .hours = static_cast<std::uint64_t>(hours)};
  async::spawn(podtools_runtime(),
               core::log_history_task(state.history_tx, state.repaint, std::move(request)))
      .detach();
}

void apply_log_event(LogsState& state, LogEvent event) {
  // The answer belongs to a request that has since been cancelled or replaced.
  if (event.generation != state.generation) return;
  using Tag = LogsStatus::Tag;
  if (auto* containers = std::get_if<LogEvent::Containers>(&event.body)) {
    state.containers = std::move(containers->containers);
    // Storing the resolved container lets the next start_log_stream name it and skip the lookup.
    state.container = std::move(containers->selected);
  } else if (std::holds_alternative<LogEvent::Opened>(event.body)) {
    // Moves on only from Connecting, so a late Opened cannot overwrite another status.
    if (state.status.tag == Tag::Connecting) state.status = LogsStatus::of(Tag::Streaming);
  } else if (auto* line = std::get_if<LogEvent::Line>(&event.body)) {
    state.status = LogsStatus::of(LogsStatus::Tag::Streaming);
    DisplayLogLine display = format_log_time(line->text);
    // Only a resumed stream replays lines, and only up to its cursor; lines
    // after it may share a timestamp and are all new.
    if (display.raw_timestamp && state.resume_cursor) {
      const auto at = instant_of(display.raw_timestamp);
      const auto cursor = instant_of(state.resume_cursor);
      if (at && cursor) {
        // Compares instants, not texts, because one moment can be written in several ways. With a
        // cursor at 10:00:05, lines at :04 and :05 are dropped; the first at :06 clears the
        // cursor, so a second one at :06 is kept.
        if (*at <= *cursor) return;
        state.resume_cursor.reset();
      }
    }
    // A line without a timestamp is shown but leaves the resume point where it was.
    if (display.raw_timestamp) state.last_timestamp = display.raw_timestamp;
    state.lines.push_back(std::move(display));
    // One line in, at most one out, which holds the deque at max_log_lines with the oldest going
    // first.
    if (state.lines.size() > max_log_lines) state.lines.pop_front();
  } else if (auto* failed = std::get_if<LogEvent::Failed>(&event.body)) {
    state.status = LogsStatus::failed(std::move(failed->text));
  } else if (std::holds_alternative<LogEvent::Ended>(event.body)) {
    if (state.status.tag != Tag::Paused) state.status = LogsStatus::of(LogsStatus::Tag::Ended);
  }
}

void apply_log_history(LogsState& state, core::LogHistoryMessage message) {
  if (message.request != state.generation) return;
  // Undoes the cast in fetch_log_history: -1 travels as the largest unsigned value and comes back
  // as -1.
  const auto hours = static_cast<std::int64_t>(message.hours);
  if (std::holds_alternative<core::NoBridge>(message.outcome)) {
    state.status = LogsStatus::of(LogsStatus::Tag::HistoryNoCollector);
  } else if (auto* failed = std::get_if<core::BridgeFailed>(&message.outcome)) {
    state.status = LogsStatus::failed(std::move(failed->message));
  } else {
    // Takes the one outcome left; std::get would throw if the variant held a further alternative.
    const auto& history = std::get<core::LogHistory>(message.outcome);
    state.lines.clear();
    for (const auto& stored : history.lines) {
      // Joined as "timestamp message", the form of a live line, so both kinds go through the same
      // parsing.
      state.lines.push_back(format_log_time(stored.at + " " + stored.message));
    }
    state.last_timestamp.reset();
    // Lets a later start_log_stream carry on from the last stored line.
    if (!state.lines.empty()) state.last_timestamp = state.lines.back().raw_timestamp;
    state.status = LogsStatus::history_shown(hours, history.truncated);
    state.scroll_request = ScrollRequest{.tag = ScrollRequest::Tag::ToEnd};
  }
}

// Applies everything queued at the time of the call, stream events before stored-log answers.
void drain_log_lines(LogsState& state) {
  while (auto event = state.events_rx.try_recv()) apply_log_event(state, std::move(*event));
  while (auto answer = state.history_rx.try_recv()) apply_log_history(state, std::move(*answer));
}

// [SECTION] The live stream task

namespace {

// Stops the pump whenever the task ends, however it ends.
struct StopOnExit {
  async::StopSender sender;
  ~StopOnExit() { sender.set(true); }
};

// Stamps each event with the request's generation. It holds a reference, so the request must
// outlive it.
struct StreamSend {
  const LogStreamRequest& request;
  void operator()(decltype(LogEvent::body) body) const {
    (void)request.events.send(LogEvent{request.generation, std::move(body)});
  }
};

// Sends Containers if it had to look one up, then Opened, the lines and Ended; a failure on the
// way sends Failed and ends the task. The request is a reference because log_stream_task still
// needs it to report an exception.
awaitable<void> run_log_stream(LogStreamRequest& request) {
  const StreamSend send{request};
  std::string container;
  if (request.container) {
    container = *request.container;
  } else {
    auto resolve =
        core::resolve_default_container(request.context, request.namespace_name, request.pod);
    Result<core::PodContainers> pod = co_await std::move(resolve);
    if (!pod) {
      send(LogEvent::Failed{std::move(pod.error())});
      repaint_now(request.repaint);
      co_return;
    }
    if (!pod->default_container) {
      send(LogEvent::Failed{std::string(no_container_text)});
      repaint_now(request.repaint);
      co_return;
    }
    container = *pod->default_container;
    // The list is moved, but the name is copied since the log request below uses it.
    send(LogEvent::Containers{std::move(pod->containers), container});
    repaint_now(request.repaint);
  }
  core::PodLogRequest log;
  log.context = request.context;
  log.namespace_name = request.namespace_name;
  log.pod = request.pod;
  log.container = container;
  log.cursor = request.cursor;
  log.tail = request.tail;
  log.previous = request.previous;
  log.follow = request.follow;
  log.timestamps = request.timestamps;
  auto lines = async::make_channel<std::string>();
  auto pump_stop = async::make_stop_signal();
  // In place before the stream is opened, so a failed open or an exception also signals the stop.
  StopOnExit stop_pump{pump_stop.sender};
  auto open = core::stream_pod_log(std::move(log), std::move(pump_stop.receiver), pump_stop.sender,
                                   std::move(lines.sender));
  Result<void> opened = co_await std::move(open);
  if (!opened) {
    send(LogEvent::Failed{std::move(opened.error())});
    repaint_now(request.repaint);
    co_return;
  }
  send(LogEvent::Opened{});
  repaint_now(request.repaint);
  for (;;) {
    auto next = async::until_stopped(lines.receiver.recv(), request.stop);
    std::optional<std::optional<std::string>> got = co_await std::move(next);
    // The outer optional is empty when the stop signal came first. No event is sent, since the
    // canceller has already set the new state.
    if (!got) co_return;
    // The inner one is empty when the channel has closed: the log came to its end.
    if (!*got) {
      send(LogEvent::Ended{});
      repaint_now(request.repaint);
      co_return;
    }
    send(LogEvent::Line{std::move(**got)});
    // A delayed repaint lets lines that arrive in a burst share a frame.
    if (request.repaint)
      request.repaint->request_repaint_after(std::chrono::milliseconds(100), "logs");
  }
}

}  // namespace

// Takes the request by value, so it stays alive in this coroutine while run_log_stream refers to
// it.
awaitable<void> log_stream_task(LogStreamRequest request) {
  // Whatever goes wrong inside, the tab hears of it and stops waiting.
  std::string failure;
  try {
    co_await run_log_stream(request);
    co_return;
  } catch (const boost::system::system_error& error) {
    // Cancellation is passed on, not shown as an error. This handler must stand before the
    // std::exception one, which would catch system_error too.
    if (error.code() == boost::asio::error::operation_aborted) throw;
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  (void)request.events.send(LogEvent{request.generation, LogEvent::Failed{failure}});
  repaint_now(request.repaint);
}

}  // namespace tarvelin::app
