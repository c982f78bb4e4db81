/*
 * Decides when the object list is read from the clusters and sends the request. The user's choice
 * of kinds, contexts, namespaces and refresh period is written out as a text key, and
 * schedule_object_reads compares it with the key of the last read to tell whether a new one is
 * due. A changed key has to stand still for read_debounce before it is sent, while the first read
 * skips that wait. Replacing or dropping a read raises read_generation, which is how late answers
 * are recognised.
 */
#include "app/objects/list/schedule.hpp"

#include <algorithm>

#include "app/objects/model/kinds.hpp"
#include "core/history/recorder_state.hpp"
#include "platform/json/json_writer.hpp"

namespace tarvelin::app {
namespace {

// ["a","b"]: quoted and escaped, so entries cannot run into each other.
std::string quoted(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    platform::json::append_json_string(out, items[i]);
  }
  return out + "]";
}

std::vector<std::string> known_namespaces(const ListScope& scope, const std::string& context) {
  std::vector<std::string> out;
  for (const auto& row : scope.namespace_rows) {
    if (row.context == context) out.push_back(row.name);
  }
  return out;
}

// Drops the live read, if any, so that none of its answers lands under a
// choice it was not made for.
void drop_read(ObjectListState& state) {
  // Without a live read there is nothing to drop, so repeated calls do not raise the generation
  // again. read_dropped records that read_key no longer has a read behind it.
  if (!state.read_token) return;
  state.read_token.reset();
  ++state.read_generation;
  state.in_flight = false;
  state.read_dropped = true;
}

void clear_rows(ObjectListState& state) {
  // A list that is already clear is left alone; otherwise rows_generation would go up on every
  // call while nothing is selected.
  if (state.rows.empty() && !state.result_arrived) return;
  replace_rows(state, {}, {});
  ++state.rows_generation;
  state.result_arrived = false;
}

void repaint_after(ObjectListState& state, platform::async::Clock::duration delay) {
  if (!state.waker) return;
  // Rounded up so the wake-up does not come before the time waited for: 1.2 ms becomes 2 ms. The
  // floor of 1 ms covers a delay of zero or less.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  state.waker->request_repaint_after(std::max(ms, std::chrono::milliseconds(1)), "object-read");
}

// An empty context list means the kind is read in every context.
bool read_in(const ApiResourceInfoWithContexts& kind, const std::string& context) {
  return kind.contexts.empty() ||
         std::find(kind.contexts.begin(), kind.contexts.end(), context) != kind.contexts.end();
}

std::vector<std::string> contexts_read_in(const ApiResourceInfoWithContexts& kind,
                                          const ListScope& scope) {
  std::vector<std::string> out;
  for (const auto& context : scope.contexts) {
    if (read_in(kind, context)) out.push_back(context);
  }
  return out;
}

// True while the first read is to wait; the hold ends for good once no
// diagnosis reads or its time is up.
bool first_read_waits(ObjectListState& state, platform::async::Clock::time_point now) {
  if (!state.first_read_held_until) return false;
  // A true result implies that the hold is still set and lies ahead of now; schedule_object_reads
  // relies on both when it works out the repaint delay.
  if (now < *state.first_read_held_until && core::diagnosis_reads_out() > 0) return true;
  state.first_read_held_until.reset();
  return false;
}

// How often a held first read looks again.
constexpr std::chrono::milliseconds held_read_step{100};

}  // namespace

// The kinds part of a read key. Kinds come first and hold no pipe themselves, so a pipe in a
// context name further on does no harm. The view points into the key passed in, which has to
// outlive it.
std::string_view text_before_pipe(std::string_view key) { return key.substr(0, key.find('|')); }

namespace {

// Writes the kinds, then the scope, then the refresh period, with a pipe between the parts.
// Everything that should cause a new read has to appear here, or a change to it goes unnoticed. A
// core kind has an empty group, so pods give the entry /v1/pods.
std::string read_key_text(const std::vector<ApiResourceInfoWithContexts>& kinds,
                          const ListScope& scope, bool with_known,
                          std::optional<std::chrono::milliseconds> refresh_period) {
  std::vector<std::string> kind_part;
  for (const auto& k : kinds) kind_part.push_back(k.group + "/" + k.version + "/" + k.plural);
  std::vector<std::string> scope_part;
  for (const auto& context : scope.contexts) {
    const auto chosen = namespaces_to_read(scope, context);
    // An absent choice (all namespaces) reads differently from an empty one.
    std::string entry = context + "=" + (chosen ? quoted(*chosen) : std::string("*"));
    // The read jobs carry the known namespaces, so a newly listed one has to change the read key.
    // The rows key leaves them out, since the user's choice is still the same.
    if (with_known) entry += "/" + quoted(known_namespaces(scope, context));
    scope_part.push_back(std::move(entry));
  }
  // A kind is written with the scope's contexts it is read in: before
  // discovery a kind's empty list stands for every context, after it the list
  // names them, and for the scope's contexts the reading is the same.
  for (const auto& k : kinds) scope_part.push_back(quoted(contexts_read_in(k, scope)));
  std::string key = quoted(kind_part) + "|" + quoted(scope_part);
  if (!with_known) return key;
  const std::vector<std::string> period_part = {
      refresh_period ? std::to_string(refresh_period->count()) : std::string("none")};
  return key + "|" + quoted(period_part);
}

}  // namespace

std::string object_read_key(const std::vector<ApiResourceInfoWithContexts>& kinds,
                            const ListScope& scope,
                            std::optional<std::chrono::milliseconds> refresh_period) {
  return read_key_text(kinds, scope, true, refresh_period);
}

std::string object_rows_key(const std::vector<ApiResourceInfoWithContexts>& kinds,
                            const ListScope& scope) {
  return read_key_text(kinds, scope, false, std::nullopt);
}

// One job for each kind and context pair in which the kind is read: two kinds in three contexts
// give six jobs, or five if one kind is missing from one context.
std::vector<KindReadJob> object_read_jobs(const std::vector<ApiResourceInfoWithContexts>& kinds,
                                          const ListScope& scope) {
  std::vector<KindReadJob> jobs;
  for (const auto& kind : kinds) {
    for (const auto& context : scope.contexts) {
      if (!read_in(kind, context)) continue;
      jobs.push_back({context, kind.group, kind.version, kind.kind, kind.plural, kind.contexts,
                      kind.namespaced, known_namespaces(scope, context),
                      namespaces_to_read(scope, context)});
    }
  }
  return jobs;
}

// Starts a new read and makes it the live one. The generation goes up first because the request
// carries it and answers are checked against it. Both keys are stored now, so that apply_objects
// can label the rows with the choice they were read for. Pending changes and a planned refresh are
// cleared, as this read covers them.
void send_object_read(ObjectListState& state, const ListScope& scope, std::string key) {
  ++state.read_generation;
  state.read_key = std::move(key);
  state.read_rows_key = object_rows_key(state.selected_kinds, scope);
  state.pending_read_key.reset();
  state.next_refresh_at.reset();
  state.in_flight = true;
  state.read_dropped = false;
  auto token = std::make_shared<const ReadToken>();
  state.read_token = token;  // the previous read is stale from here on
  std::optional<std::chrono::nanoseconds> interval;
  // Without a refresh period the interval stays empty. With one, the request itself carries it, so
  // repeating is not timed in this code.
  if (state.refresh_period) interval = *state.refresh_period;
  send_request(state, FetchRequest{FetchRequest::Objects{
                          state.read_generation, token, state.last_read_at_ms, interval,
                          object_read_jobs(state.selected_kinds, scope), state.language,
                          state.sort_choice, state.filter_choice}});
}

void hold_first_read_for_diagnosis(ObjectListState& state) {
  state.first_read_held_until = state.clock->now() + first_read_hold;
}

void release_first_read(ObjectListState& state) { state.first_read_held_until.reset(); }

// Meant to be called again and again: each call looks at the current choice, then sends a read,
// asks for a repaint when a wait ends, or does nothing. Discovery comes before the early return
// below so that kinds are still looked up while none is selected.
void schedule_object_reads(ObjectListState& state, const core::AppSettings& settings) {
  const ListScope& scope = active_scope(state);

  if (!state.discovery_contexts || *state.discovery_contexts != scope.contexts) {
    state.discovery_contexts = scope.contexts;
    if (scope.contexts.empty()) {
      state.available_kinds = default_object_types();
    } else {
      ++state.discovery_generation;
      send_request(state, FetchRequest{FetchRequest::ApiResources{state.discovery_generation,
                                                                  scope.contexts}});
    }
  }

  if (scope.contexts.empty() || state.selected_kinds.empty()) {
    clear_rows(state);
    // Forgetting the key makes the next choice count as a first read, which goes out without the
    // debounce. drop_read sets read_dropped, so the flag is cleared after it.
    state.read_key.reset();
    state.pending_read_key.reset();
    drop_read(state);
    state.read_dropped = false;
    return;
  }

  const bool auto_refresh = state.auto_refresh_override.value_or(settings.auto_refresh_enabled);
  state.refresh_period.reset();
  if (auto_refresh) {
    state.refresh_period =
        std::max(std::chrono::milliseconds(settings.refresh_interval_ms), shortest_refresh);
  }

  std::string key = object_read_key(state.selected_kinds, scope, state.refresh_period);
  // Only the kinds part decides whether rows are cleared. After a change of namespace the old rows
  // stay on screen until the new read answers.
  const bool kinds_changed =
      !state.read_key || text_before_pipe(*state.read_key) != text_before_pipe(key);
  if (kinds_changed && (!state.rows.empty() || state.read_token)) {
    // Rows of other kinds are never shown under a new kind choice, and
    // answers of the old read must not land here either.
    clear_rows(state);
    drop_read(state);
  }

  const auto now = state.clock->now();
  // The read_dropped test matters when the user goes from pods to services and back within the
  // debounce. read_key still names pods, but that read was dropped and its rows cleared; without
  // the test the list would stay empty.
  if (state.read_key && key == *state.read_key && !state.read_dropped) {
    state.pending_read_key.reset();
    // No planned time means the live read needs no help. One is set by apply_action_done, for
    // example, to show an action's effect early.
    if (!state.next_refresh_at) return;
    if (*state.next_refresh_at <= now) {
      send_object_read(state, scope, std::move(key));
    } else {
      repaint_after(state, *state.next_refresh_at - now);
    }
    return;
  }

  // Each further change restarts the wait. With changes at 0, 100 and 200 ms, the debounce counts
  // from 200.
  if (state.pending_read_key != key) {
    state.pending_read_key = key;
    state.pending_since = now;
  }
  // Nothing has been read yet, so there is no debounce. A diagnosis that is still reading may hold
  // this read back, and the state is then looked at again every held_read_step, or sooner if the
  // hold ends first.
  if (!state.read_key) {
    if (first_read_waits(state, now)) {
      repaint_after(state, std::min<platform::async::Clock::duration>(
                               held_read_step, *state.first_read_held_until - now));
      return;
    }
    send_object_read(state, scope, std::move(key));
    return;
  }
  const auto waited = now - state.pending_since;
  if (waited < read_debounce) {
    repaint_after(state, read_debounce - waited);
    return;
  }
  send_object_read(state, scope, std::move(key));
}

}  // namespace tarvelin::app
