/*
 * Works out where a pod's start-up time went, and runs the read that supplies the pod and its
 * events. The fetch coroutine sends its result through a channel whose receiver is kept in the
 * caller's state, then asks for a repaint. The timeline builder depends only on that data and the
 * time passed in: it condenses the events into one time span per reason and feeds the spans to a
 * stage builder in start-up order. That order matters, because most stages begin where the
 * previous one ended and the first open stage ends the list.
 */
#include "app/pods/pod_startup.hpp"

#include <algorithm>

#include "app/pods/podtools.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::app {

namespace async = platform::async;

std::optional<EpochMs> epoch_ms(std::string_view text) {
  auto at = platform::text::parse_rfc3339(text);
  if (!at) return std::nullopt;
  return platform::text::unix_ms(*at);
}

// Prefers the first occurrence, so that repeats counted in the same event do not move a stage
// later. An absent or unreadable first_seen falls back to last_seen.
std::optional<EpochMs> event_first_time(const core::EventRecord& event) {
  if (event.first_seen) {
    if (auto at = epoch_ms(*event.first_seen)) return at;
  }
  return epoch_ms(event.last_seen);
}

// The reverse preference of event_first_time: the last occurrence counts and first_seen is the
// fallback. Both find a time for the same events; they differ only when both times are readable.
std::optional<EpochMs> event_time(const core::EventRecord& event) {
  if (auto at = epoch_ms(event.last_seen)) return at;
  if (event.first_seen) return epoch_ms(*event.first_seen);
  return std::nullopt;
}

const core::EventRecord* latest_failure_event(std::span<const core::EventRecord> events,
                                              std::optional<EpochMs> bound) {
  const core::EventRecord* best = nullptr;
  EpochMs best_at = 0;
  for (const auto& event : events) {
    if (event.reason != "Failed" && event.reason != "BackOff" && event.reason != "FailedScheduling")
      continue;
    const auto at = event_time(event);
    // With a bound, an event without a readable time is dropped, as it cannot be placed after the
    // bound. Without one it stays in as time 0, so it can still be returned when nothing better
    // exists.
    if (bound && (!at || *at < *bound)) continue;
    const EpochMs t = at.value_or(0);
    // On equal times the later entry in the list wins. The returned pointer refers into the
    // caller's events and must not outlive them.
    if (best == nullptr || t >= best_at) {
      best = &event;
      best_at = t;
    }
  }
  return best;
}

namespace {

struct Span {
  EpochMs earliest, latest;
};

using TimeOf = std::optional<EpochMs> (*)(const core::EventRecord&);

// An empty result means that no event of this reason has a readable time, which can happen even
// when has_reason is true. time_of chooses which of an event's two times is used.
std::optional<Span> event_span(std::span<const core::EventRecord> events, std::string_view reason,
                               TimeOf time_of) {
  std::optional<Span> span;
  for (const auto& event : events) {
    if (event.reason != reason) continue;
    const auto at = time_of(event);
    if (!at) continue;
    if (!span) {
      span = Span{*at, *at};
    } else {
      span->earliest = std::min(span->earliest, *at);
      span->latest = std::max(span->latest, *at);
    }
  }
  return span;
}

bool has_reason(std::span<const core::EventRecord> events, std::string_view reason) {
  return std::any_of(events.begin(), events.end(),
                     [&](const auto& e) { return e.reason == reason; });
}

// Collects stages in call order. cursor is the end of the last closed stage and the usual start of
// the next. An open stage sets closed, after which both methods do nothing, so an open stage can
// only be the last one.
struct StageBuilder {
  std::vector<StartupStage> stages;
  std::span<const core::EventRecord> events;
  EpochMs now = 0;
  EpochMs cursor = 0;
  bool closed = false;

  void closed_stage(std::optional<std::string> label, std::string meaning, EpochMs from,
                    EpochMs to) {
    if (closed) return;
    StartupStage stage;
    stage.label = std::move(label);
    stage.meaning = std::move(meaning);
    stage.start = from;
    stage.end = to;
    stage.duration = std::max<EpochMs>(0, to - from);
    stages.push_back(std::move(stage));
    cursor = to;
  }

  void open_stage(std::optional<std::string> label, std::string meaning, EpochMs from) {
    if (closed) return;
    StartupStage stage;
    stage.label = std::move(label);
    stage.meaning = std::move(meaning);
    stage.start = from;
    stage.duration = std::max<EpochMs>(0, now - from);
    stage.status = StageStatus::Open;
    // The bound lies one second before the stage's start, so a failure stamped slightly early
    // still counts: with from = 10,000 an event at 9,200 marks the stage Failed, one at 8,900 does
    // not.
    if (const auto* failure = latest_failure_event(events, from - 1000)) {
      stage.status = StageStatus::Failed;
      stage.failure_reason = failure->reason;
      stage.failure_message = failure->message;
    }
    stages.push_back(std::move(stage));
    closed = true;
  }
};

}  // namespace

std::optional<StartupTimeline> build_startup_timeline(const PodStartupData& data, EpochMs now) {
  const std::span<const core::EventRecord> events = data.events;
  static constexpr std::string_view startup_reasons[] = {
      "Scheduled", "FailedScheduling", "Pulling", "Pulled", "Created", "Started"};
  const bool any = std::any_of(events.begin(), events.end(), [](const auto& e) {
    return std::find(std::begin(startup_reasons), std::end(startup_reasons), e.reason) !=
           std::end(startup_reasons);
  });
  // Failed or BackOff events alone give no timeline, since they mark no step of the start-up; the
  // view then falls back to showing the latest failure.
  if (!any) return std::nullopt;
  const auto s = event_span(events, "Scheduled", event_first_time);
  auto pg = event_span(events, "Pulling", event_first_time);
  auto pd = event_span(events, "Pulled", event_first_time);
  auto c = event_span(events, "Created", event_first_time);
  auto st = event_span(events, "Started", event_first_time);
  std::optional<EpochMs> created;
  if (data.pod.created) created = epoch_ms(*data.pod.created);
  const bool failed_scheduling = has_reason(events, "FailedScheduling");

  StartupTimeline timeline;
  EpochMs start = 0;
  // A scheduling event shows that the record reaches back to the pod's first start, so the
  // creation time is a valid beginning.
  if (created && (s || failed_scheduling)) {
    start = *created;
  } else if (created) {
    std::optional<EpochMs> earliest;
    for (const auto& span : {pg, pd, c, st}) {
      if (span) earliest = earliest ? std::min(*earliest, span->earliest) : span->earliest;
    }
    // More than one hour (3,600,000 ms) between creation and the earliest remaining step is taken
    // as a later container start. Counting from creation would otherwise report the pod's whole
    // age as start-up time.
    if (earliest && *earliest - *created > 3'600'000) {
      // The first start's events expired: follow the latest occurrence of each.
      const auto latest_only = [&](std::string_view reason) -> std::optional<Span> {
        auto span = event_span(events, reason, event_time);
        if (!span) return std::nullopt;
        // Both ends are set to the latest occurrence, because the code below reads earliest from
        // some spans and latest from others.
        return Span{span->latest, span->latest};
      };
      pg = latest_only("Pulling");
      pd = latest_only("Pulled");
      c = latest_only("Created");
      st = latest_only("Started");
      std::optional<EpochMs> first;
      for (const auto& span : {pg, pd, c, st}) {
        if (span) first = first ? std::min(*first, span->latest) : span->latest;
      }
      start = first.value_or(*created);
      timeline.restart = true;
    } else {
      start = *created;
    }
  } else if (s) {
    // Without a creation time the first Scheduled event is the only accepted beginning; the other
    // steps alone give no timeline.
    start = s->earliest;
  } else {
    return std::nullopt;
  }

  StageBuilder b{.stages = {}, .events = events, .now = now, .cursor = start, .closed = false};
  if (s) {
    b.closed_stage("Scheduled", "startupMeaningScheduled", start, s->latest);
  } else if (failed_scheduling) {
    b.open_stage("FailedScheduling", "startupMeaningScheduling", start);
  }
  // Pulling without Pulled is a pull still under way or failing, so it stays open. Pulled without
  // Pulling has no start of its own and is measured from the cursor. With both, the stage runs
  // from the first pull's start to the last pull's end, which covers several containers.
  if (pg && pd) {
    b.closed_stage("Pulled", "startupMeaningPulling", pg->earliest, pd->latest);
  } else if (pg) {
    b.open_stage("Pulling", "startupMeaningPulling", pg->earliest);
  } else if (pd) {
    b.closed_stage("Pulled", "startupMeaningImagePresent", b.cursor, pd->latest);
  }
  if (c) b.closed_stage("Created", "startupMeaningCreated", b.cursor, c->latest);
  EpochMs end = b.cursor;
  if (st) {
    b.closed_stage("Started", "startupMeaningStarted", b.cursor, st->latest);
    // A pull or scheduling stage left open earlier has already ended the list, so a Started event
    // does not make the timeline done and the total keeps running to now.
    timeline.done = !b.closed;
    end = b.closed ? now : b.cursor;
  } else {
    const auto& phase = data.pod.phase;
    // In these phases the pod is past waiting, so an absent Started event must not add a stage
    // that counts forever. An unknown phase is treated as still waiting.
    const bool settled =
        phase && (*phase == "Failed" || *phase == "Succeeded" || *phase == "Running");
    if (!settled && !b.closed) {
      b.open_stage(std::nullopt, "startupMeaningWaiting", b.cursor);
      end = now;
    } else {
      end = b.closed ? now : b.cursor;
    }
    timeline.done = false;
  }
  // Reached for example when a Running pod has a creation time but its only start-up event carries
  // no readable time.
  if (b.stages.empty()) return std::nullopt;
  timeline.stages = std::move(b.stages);
  timeline.start = start;
  // Measured from start to end, not summed over stages, so gaps count. Created at 0, scheduled at
  // 1,000, pulling from 2,000 to 9,000, created at 9,500 and started at 10,000 gives stages of
  // 1,000, 7,000, 500 and 500 but a total of 10,000; slowest is index 1.
  timeline.total = std::max<EpochMs>(0, end - start);
  for (std::size_t i = 1; i < timeline.stages.size(); ++i) {
    if (timeline.stages[i].duration > timeline.stages[timeline.slowest].duration)
      timeline.slowest = i;
  }
  return timeline;
}

namespace {

// The strings are taken by value because the detached coroutine outlives the call that started it.
boost::asio::awaitable<void> fetch_pod_startup_data(std::string context, std::string namespace_name,
                                                    std::string pod,
                                                    async::Sender<Result<PodStartupData>> answer,
                                                    std::shared_ptr<async::Waker> repaint) {
  Result<PodStartupData> out = fail(std::string("start-up read failed"));
  try {
    auto resolve = core::resolve_default_container(context, namespace_name, pod);
    Result<core::PodContainers> containers = co_await std::move(resolve);
    std::optional<std::string> ns;
    if (!namespace_name.empty()) ns = namespace_name;
    auto read = core::fetch_object_events(context, ns, "Pod", pod);
    Result<std::vector<core::EventRecord>> events = co_await std::move(read);
    // Both reads have finished by now; if both failed, the container error is the one reported.
    if (!containers) {
      out = fail(std::move(containers.error()));
    } else if (!events) {
      out = fail(std::move(events.error()));
    } else {
      out = PodStartupData{std::move(*containers), std::move(*events)};
    }
  } catch (const std::exception& error) {
    out = fail(std::string(error.what()));
  }
  (void)answer.send(std::move(out));
  // Requested after the send, so that the frame it triggers finds the answer in the channel.
  if (repaint) repaint->request_repaint("pod-startup");
}

}  // namespace

void spawn_pod_startup_fetch(PodStartupState& state, std::string context,
                             std::string namespace_name, std::string pod) {
  auto channel = async::make_channel<Result<PodStartupData>>();
  // The coroutine receives copies of the three names, since they are moved into the target
  // afterwards.
  async::spawn(podtools_runtime(), fetch_pod_startup_data(context, namespace_name, pod,
                                                          std::move(channel.sender), state.repaint))
      .detach();
  state.target = PodStartupTarget{std::move(context), std::move(namespace_name), std::move(pod)};
  state.result = PodStartupState::Loading{std::move(channel.receiver)};
}

void pod_startup_frame(PodStartupState& state, platform::ui::Frame& frame,
                       std::optional<std::string_view> context) {
  // The cast selects the overload working on the shared base. The lambda captures the full state,
  // because starting a read also needs its repaint handle, which the base does not carry.
  pod_startup_frame(static_cast<PodStartupRead<Result<PodStartupData>>&>(state), frame, context,
                    [&state](auto&, platform::ui::Frame&, std::string in_context,
                             std::string namespace_name, std::string pod) {
                      spawn_pod_startup_fetch(state, std::move(in_context),
                                              std::move(namespace_name), std::move(pod));
                    });
}

}  // namespace tarvelin::app
