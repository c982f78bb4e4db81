/*
 * Drains the fetch worker's answers into the list's state, then acts on what they changed.
 * poll_object_results is the way in: it publishes the sort and filter choice, takes results until
 * none is waiting, and hands each to apply, which picks a handler by the variant's index. Answers
 * that carry a request id or generation are applied only when it equals the one in the state, so a
 * late answer cannot overwrite a newer choice. Namespace requests and start presets come after the
 * draining because they build on the contexts and rows it brings in.
 */
#include "app/objects/list/results.hpp"

#include <algorithm>
#include <set>

#include "core/cluster/resources.hpp"

namespace tarvelin::app {
namespace {

using R = FetchResult;

// Seconds since the Unix epoch, cut at zero: a wall clock set to before 1970 gives 0, not a
// negative time.
std::int64_t wall_seconds(const platform::async::Clock& clock) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

std::vector<std::string> kind_names(const std::vector<ApiResourceInfoWithContexts>& kinds) {
  std::vector<std::string> out;
  for (const auto& k : kinds) out.push_back(k.kind);
  return out;
}

void apply_contexts(ObjectListState& state, R::Contexts answer) {
  if (!answer.contexts) {
    state.contexts.phase = ContextsState::Phase::Failed;
    state.contexts.error = std::move(answer.contexts.error());
    return;
  }
  // Only a scope without a choice gets the start contexts, so contexts picked before this answer
  // survive it. The list is read here and moved from below, so this step has to stay first.
  if (state.scope.contexts.empty()) {
    set_scope_contexts(state.scope, start_contexts(state.default_contexts, *answer.contexts));
  }
  state.contexts.phase = ContextsState::Phase::Loaded;
  state.contexts.list = std::move(*answer.contexts);
}

void apply_api_resources(ObjectListState& state, R::ApiResources answer) {
  // discovery_generation goes up with each discovery request, so an answer for an earlier set of
  // contexts ends here.
  if (answer.request_id != state.discovery_generation) return;
  state.discovery_failed_contexts = std::move(answer.failed_contexts);
  // With no types at all, the kinds offered and selected so far stay as they are; only the failed
  // contexts have been updated.
  if (answer.types.empty()) return;
  std::vector<ApiResourceInfoWithContexts> catalogue = kind_catalogue(std::move(answer.types));
  const auto type_key = [](const ApiResourceInfoWithContexts& k) {
    return k.group + "/" + k.version + "/" + k.plural;
  };
  // The selection is rebuilt from the new catalogue's entries, in its old order, so that each kind
  // carries the contexts this discovery found for it. A kind the catalogue lacks drops out of the
  // selection.
  std::vector<ApiResourceInfoWithContexts> still_selected;
  for (const auto& selected : state.selected_kinds) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(),
                           [&](const auto& k) { return type_key(k) == type_key(selected); });
    // Second try without the version: a selected autoscaling/v1 HorizontalPodAutoscaler moves to
    // the v2 entry if the catalogue holds only that one. The group must still match, as two groups
    // may use the same kind name.
    if (it == catalogue.end()) {
      it = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& k) {
        return k.kind == selected.kind && k.group == selected.group;
      });
    }
    if (it != catalogue.end()) still_selected.push_back(*it);
  }
  state.selected_kinds = std::move(still_selected);
  state.available_kinds = std::move(catalogue);
  apply_requested_object_types(state);
}

// Puts one answer of the live read on screen. One read may answer several times under the same
// generation, which is why an answer can say "unchanged". Rows are taken as prepared if their
// language still fits and are prepared here otherwise; the counts, the filter and the record of
// which read the rows belong to then follow from them.
void apply_objects(ObjectListState& state, Language language, R::Objects answer) {
  // send_object_read and drop_read both raise read_generation, so answers of a replaced or dropped
  // read stop here and leave in_flight alone.
  if (answer.request_id != state.read_generation) return;
  state.in_flight = false;
  state.last_duration_ms = answer.elapsed_ms;
  // Rows on screen from another read are never kept on an "unchanged".
  if (answer.unchanged && state.result_arrived && state.rows_read_generation == answer.request_id) {
    return;
  }
  if (answer.prepared && answer.prepared->language == language) {
    replace_rows(state, std::move(answer.prepared->rows), std::move(answer.prepared->index));
  } else {
    // Made here when the read had no display language or the language has
    // changed since it was sent.
    if (answer.prepared) {
      // Only the summaries are carried over. Text and order made for the old language are left
      // behind, and prepare_rows makes both again.
      for (const ObjectRow& row : answer.prepared->rows) answer.rows.push_back(row.summary);
    }
    PreparedRows prepared = prepare_rows(language, std::move(answer.rows),
                                         wall_seconds(*state.clock), state.sort_choice->load());
    replace_rows(state, std::move(prepared.rows), std::move(prepared.index));
  }
  // Both values are taken from the rows just put in place, so they have to come after
  // replace_rows; the filter decision below relies on problem_count.
  state.problem_count = static_cast<std::size_t>(
      std::count_if(state.rows.begin(), state.rows.end(),
                    [](const ObjectRow& r) { return is_problem(r.health); }));
  state.has_health = std::any_of(state.rows.begin(), state.rows.end(), [](const ObjectRow& r) {
    return r.health != ObjectHealth::Neutral;
  });

  std::vector<std::string> kinds = kind_names(state.selected_kinds);
  // The problems filter gets its starting value only when the kinds differ from those of the last
  // applied read. A refresh of the same kinds keeps the user's setting, with one exception: once
  // no problem is left the filter goes off, as it would otherwise leave an empty list. With 3
  // problem rows and new kinds it starts on unless problems_first is false.
  if (state.last_read_kinds != kinds) {
    state.last_read_kinds = std::move(kinds);
    state.filters.problems_only =
        state.column_prefs.problems_first != false && state.problem_count > 0;
  } else if (state.filters.problems_only && state.problem_count == 0) {
    state.filters.problems_only = false;
  }
  ++state.rows_generation;
  // Ties the rows to their read. The "unchanged" test above compares this value, and the keys say
  // which choice the rows were made for, even after the user has moved on to another one.
  state.rows_read_generation = answer.request_id;
  state.rows_read_key = state.read_key;
  state.rows_key = state.read_rows_key;
  state.read_errors = std::move(answer.errors);
  state.read_left_out = std::move(answer.left_out);
  state.read_refused = std::move(answer.refused_namespaces);
  state.read_too_large = answer.too_large;
  // Tells a read that found nothing from one that has not answered yet, since rows is empty in
  // both cases.
  state.result_arrived = true;
}

// Ends a pending action whether it worked or failed: the object's pending mark goes, the toast is
// queued and an early refresh is set up.
void apply_action_done(ObjectListState& state, Language language, R::ActionDone answer) {
  OutcomeToast toast = action_outcome_toast(language, answer.action, answer.error);
  state.pending_actions.erase(pending_object_key(core::action_target(answer.action)));
  // The view is a copy of the pending set, so it has to be renewed after each change to the set.
  state.pending_actions_view = state.pending_actions;
  state.toasts.push_back(std::move(toast));
  const bool scale = std::holds_alternative<core::ScaleAction>(answer.action);
  // schedule_object_reads sends a new read once this time has passed, even with automatic refresh
  // off. It comes one second after a scale and two after a delete or restart.
  state.next_refresh_at =
      state.clock->now() + (scale ? std::chrono::seconds(1) : std::chrono::seconds(2));
}

// Copies out of the result instead of moving, because apply_events may use the same answer twice.
EventsLoad loaded_or_failed(const Result<std::vector<core::EventRecord>>& events) {
  if (events) return {EventsLoad::Phase::Loaded, *events, {}};
  return {EventsLoad::Phase::Failed, {}, events.error()};
}

// Two places can show events, the events panel and the open details, and each has its own request
// id. Both tests are made for every answer; one that fits neither changes nothing.
void apply_events(ObjectListState& state, const R::Events& answer) {
  if (answer.request_id == state.events_request_id && state.events_target == answer.target) {
    state.events_load = loaded_or_failed(answer.events);
    state.events_in_flight = false;
  }
  if (state.details_target && answer.request_id == state.details_request_id) {
    state.details_events = loaded_or_failed(answer.events);
  }
}

// Usage belongs to the object read and shares its generation, so figures from an earlier read are
// dropped too.
void apply_usage(ObjectListState& state, R::Usage answer) {
  if (answer.request_id != state.read_generation) return;
  const auto it = state.usage_by_context.find(answer.context);
  // Equal figures leave usage_revision alone, so the number moves only when there is something new
  // to show.
  if (it != state.usage_by_context.end() && same_context_usage(it->second.get(), answer.usage))
    return;
  state.usage_by_context.insert_or_assign(std::move(answer.context), std::move(answer.usage));
  ++state.usage_revision;
}

// A failed read becomes an error toast and leaves the scale fields untouched. A good one sets the
// target and starts the wanted count at the current one: with 3 replicas running, both fields hold
// 3.
void apply_scale_read(ObjectListState& state, Language language, R::ScaleRead answer) {
  if (!answer.replicas) {
    state.toasts.push_back(
        {tr_format(tr(language, "graphScaleReadFailed"),
                   {{"name", answer.target.name}, {"error", answer.replicas.error()}}),
         ToastKind::Error});
    return;
  }
  state.scale_target = std::move(answer.target);
  state.scale_current = *answer.replicas;
  state.scale_replicas = state.scale_current;
}

// The case numbers are positions in the result variant and must follow the order of its
// alternatives. If the two get out of step, std::get by type throws std::bad_variant_access; an
// index without a case is ignored.
void apply(ObjectListState& state, Language language, FetchResult result) {
  switch (result.value.index()) {
    case 0:
      apply_contexts(state, std::get<R::Contexts>(std::move(result.value)));
      break;
    case 1: {
      auto answer = std::get<R::Namespaces>(std::move(result.value));
      // Picker 1 is the list's own scope, which may be gone by the time its answer arrives; the
      // answer is then dropped. Other picker values mean the shared scope.
      ListScope* scope =
          answer.picker == 1 ? (state.own_scope ? &*state.own_scope : nullptr) : &state.scope;
      if (scope) apply_namespaces(*scope, answer.request_id, std::move(answer.contexts));
      break;
    }
    case 2:
      apply_api_resources(state, std::get<R::ApiResources>(std::move(result.value)));
      break;
    case 3:
      apply_objects(state, language, std::get<R::Objects>(std::move(result.value)));
      break;
    case 4:
      apply_action_done(state, language, std::get<R::ActionDone>(std::move(result.value)));
      break;
    case 5:
      apply_events(state, std::get<R::Events>(result.value));
      break;
    case 6: {
      auto& answer = std::get<R::PodMoments>(result.value);
      // Pod moments are matched by the same request id as the events of the open details, so they
      // cannot land under an object opened later.
      if (state.details_target && answer.request_id == state.details_request_id) {
        state.details_pod_moments = std::move(answer.moments);
      }
      break;
    }
    case 7:
      apply_usage(state, std::get<R::Usage>(std::move(result.value)));
      break;
    case 8:
      apply_scale_read(state, language, std::get<R::ScaleRead>(std::move(result.value)));
      break;
    default:
      break;
  }
}

// Kind, namespace and name of "{kind}/{namespace}/{name}"; none with fewer
// than two "/".
std::optional<std::array<std::string_view, 3>> split_path(std::string_view path) {
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::array<std::string_view, 3>{
      path.substr(0, first), path.substr(first + 1, second - first - 1), path.substr(second + 1)};
}

}  // namespace

// Order matters here. The sort choice is stored before the results are drained because
// apply_objects loads it when it has to prepare rows itself, and the language is set before
// anything uses the state.
void poll_object_results(ObjectListState& state, Language language) {
  state.language = language;
  // Usage columns are ordered by the table over the default order.
  const bool by_usage = state.sort_column && is_usage_column(*state.sort_column);
  state.sort_choice->store(
      encode_sort_choice(by_usage ? std::nullopt : state.sort_column, state.sort_descending));
  {
    const std::lock_guard lock(state.filter_choice->mutex);
    // Assigned only on a difference, under the lock, since the object read request is given this
    // same filter_choice. A filter that apply_objects changes further down is published by the
    // next call.
    if (state.filter_choice->filters != state.filters) state.filter_choice->filters = state.filters;
  }
  for (;;) {
    auto next = state.link.results.try_recv();
    if (!next) break;
    apply(state, language, std::move(*next));
  }
  // Runs after the draining, so contexts chosen from a contexts answer get their namespaces
  // requested in the same call.
  request_namespaces_if_needed(state.scope, state.link.requests);
  if (state.own_scope) request_namespaces_if_needed(*state.own_scope, state.link.requests);
  // The first context of the scope is the primary one. An emptied scope keeps the last primary
  // context instead of clearing it.
  if (!state.scope.contexts.empty() && state.primary_context != state.scope.contexts.front()) {
    state.primary_context = state.scope.contexts.front();
    state.primary_changed = true;
  }
  apply_start_presets(state, language);
}

// With defaults b, x, b and a kubeconfig that holds a (current) and b, the result is just b: x is
// unknown and the second b is a repeat. With x as the sole default, the result is a.
std::vector<std::string> start_contexts(const std::vector<std::string>& default_contexts,
                                        const std::vector<core::ContextInfo>& contexts) {
  std::vector<std::string> chosen;
  for (const auto& wanted : default_contexts) {
    const bool loaded = std::any_of(contexts.begin(), contexts.end(),
                                    [&](const core::ContextInfo& c) { return c.name == wanted; });
    if (loaded && std::find(chosen.begin(), chosen.end(), wanted) == chosen.end()) {
      chosen.push_back(wanted);
    }
  }
  if (chosen.empty()) {
    for (const auto& c : contexts) {
      if (c.is_current) chosen.push_back(c.name);
    }
  }
  return chosen;
}

std::optional<std::string> kubeconfig_start_context(
    const std::vector<std::string>& default_contexts) {
  auto contexts = core::read_contexts_now();
  if (!contexts) return std::nullopt;
  std::vector<std::string> chosen = start_contexts(default_contexts, *contexts);
  if (chosen.empty()) return std::nullopt;
  return std::move(chosen.front());
}

// Replaces a scope's namespace rows with a new answer and works out which namespaces are selected.
// A preset selection decides if it matches something; otherwise the earlier selection is carried
// over. Errors are kept per context, so one unreachable cluster does not hide the namespaces of
// the others.
void apply_namespaces(ListScope& scope, std::uint64_t generation,
                      std::vector<ContextNamespaces> outcomes) {
  if (generation != scope.request_generation) return;
  scope.namespaces_loading = false;
  std::vector<NamespaceRow> rows;
  std::vector<std::pair<std::string, std::string>> errors;
  std::set<std::string> covered;
  for (auto& outcome : outcomes) {
    // A context counts as answered even when it failed, so this comes before the error branch.
    covered.insert(outcome.context);
    if (!outcome.namespaces) {
      errors.emplace_back(outcome.context, std::move(outcome.namespaces.error()));
      continue;
    }
    for (auto& entry : *outcome.namespaces) {
      rows.push_back({outcome.context, std::move(entry.name), std::move(entry.status)});
    }
  }
  scope.namespace_rows = std::move(rows);
  scope.namespace_errors = std::move(errors);
  scope.answered_contexts.clear();
  for (const auto& context : scope.contexts) {
    if (covered.contains(context)) scope.answered_contexts.push_back(context);
  }

  PairSet all;
  for (const auto& row : scope.namespace_rows) all.emplace(row.context, row.name);
  // The preset is taken out of the scope and so gets one chance, at the first answer accepted,
  // whether it matches or not.
  std::optional<PairSet> preset = std::exchange(scope.preset_selection, std::nullopt);
  if (preset) preset = expand_bare_namespaces(*preset, all);
  PairSet chosen;
  const bool preset_applies = preset && std::any_of(preset->begin(), preset->end(),
                                                    [&](const auto& p) { return all.contains(p); });
  if (preset_applies) {
    std::set<std::string> preset_contexts;
    for (const auto& p : *preset) preset_contexts.insert(p.first);
    // Contexts the preset does not mention are selected whole. With a/x, a/y and b/z listed and a
    // preset of a/x, the choice is a/x and b/z.
    for (const auto& pair : all) {
      if (preset->contains(pair) || !preset_contexts.contains(pair.first)) chosen.insert(pair);
    }
  } else {
    std::set<std::string> had_choice;
    for (const auto& p : scope.selected_namespaces) had_choice.insert(p.first);
    // Without a preset, a pair stays selected if it was selected before, and a context with no
    // earlier selection comes in whole. If a/x was selected and the answer lists a/x, a/w and b/z,
    // the choice is a/x and b/z; the new a/w stays off.
    for (const auto& pair : all) {
      const bool kept = scope.selected_namespaces.contains(pair);
      const bool fresh_context = !had_choice.contains(pair.first) &&
                                 std::find(scope.contexts.begin(), scope.contexts.end(),
                                           pair.first) != scope.contexts.end();
      if (kept || fresh_context) chosen.insert(pair);
    }
    // Reached when nothing selected before is still listed, for example after the one chosen
    // namespace was deleted. Everything listed is then selected.
    if (chosen.empty()) chosen = all;
  }
  if (!same_pairs(chosen, scope.selected_namespaces)) scope.selected_namespaces = std::move(chosen);
  // Counts applied answers, not changes of the selection: it also goes up when the selection came
  // out the same.
  ++scope.change_counter;
}

// Each preset waits until what it needs is there, a primary context for the events and a matching
// row for the other two. It is cleared as it is carried out, so it acts once.
void apply_start_presets(ObjectListState& state, Language language) {
  if (state.preset_events && state.primary_context) {
    if (const auto parts = split_path(*state.preset_events)) {
      std::optional<std::string> ns;
      if (!(*parts)[1].empty()) ns = std::string((*parts)[1]);
      point_events_panel(state,
                         object_ref_from_parts(*state.primary_context, std::string((*parts)[0]),
                                               std::move(ns), std::string((*parts)[2])));
      // Left idle, not loading: the panel sends its first read only for a
      // panel that is not already loading, so a loading mark here would keep
      // it waiting for an answer nobody asked for.
      state.events_request_id = 0;
      state.preset_events.reset();
    }
  }
  if (state.preset_details) {
    // The row found is a copy, so it stays valid whatever opening the details does to the state's
    // rows.
    if (auto row = find_row_by_path(state.rows, *state.preset_details)) {
      state.preset_details.reset();
      open_object_details(state, *row);
    }
  }
  if (state.preset_confirm) {
    const std::string& text = *state.preset_confirm;
    const std::size_t colon = text.find(':');
    // The text before the first colon picks the dialog, and without a colon it is delete:
    // "restart:Deployment/web/api" asks to restart api in web. Word and key are copies because
    // text refers to the preset that is reset below.
    const std::string word = colon == std::string::npos ? "delete" : text.substr(0, colon);
    const std::string key = colon == std::string::npos ? text : text.substr(colon + 1);
    if (auto row = find_row_by_path(state.rows, key)) {
      state.preset_confirm.reset();
      if (word == "scale") {
        open_scale_dialog(state, *row);
      } else if (word == "restart") {
        restart_confirm_dialog(state, language, *row);
      } else {
        delete_confirm_dialog(state, language, *row);
      }
    }
  }
}

// Compares the three parts exactly, case included, and returns a copy of the first match.
// "Node//n1" finds the node n1, as a missing namespace is compared as an empty one.
std::optional<core::ObjectSummary> find_row_by_path(std::span<const ObjectRow> rows,
                                                    std::string_view path) {
  const auto parts = split_path(path);
  if (!parts) return std::nullopt;
  const auto& [kind, ns, name] = *parts;
  for (const auto& row : rows) {
    const auto& s = *row.summary;
    const std::string_view row_ns = s.namespace_name ? std::string_view(*s.namespace_name) : "";
    if (s.kind == kind && row_ns == ns && s.name == name) return s;
  }
  return std::nullopt;
}

OutcomeToast action_outcome_toast(Language language, const core::ObjectAction& action,
                                  const std::optional<core::ActionError>& error) {
  const core::ObjectRef& t = core::action_target(action);
  const std::string quoted = "\"" + t.name + "\"";
  const auto text = [&](std::string_view key) { return std::string(tr(language, key)); };
  if (std::holds_alternative<core::DeleteAction>(action)) {
    if (!error || error->kind == core::ActionFailure::NotFound) {
      return {t.kind + " " + quoted + " " + text("deletedSuccessfully"), ToastKind::Info};
    }
    return {text("failedToDelete") + " " + t.kind + " " + quoted + ": " + error->text,
            ToastKind::Error};
  }
  if (const auto* scale = std::get_if<core::ScaleAction>(&action)) {
    if (!error) {
      return {text("deployment") + " " + quoted + " " + text("scaledTo") + " " +
                  std::to_string(scale->replicas) + " " + text("replicas"),
              ToastKind::Info};
    }
    return {text("failedToScale") + " " + quoted + ": " + error->text, ToastKind::Error};
  }
  // Whatever is neither a delete nor a scale is worded as a restart, so a new action type needs
  // its own branch above this line.
  if (!error) return {t.kind + " " + quoted + " " + text("restartedSuccessfully"), ToastKind::Info};
  return {text("failedToRestart") + " " + t.kind + " " + quoted + ": " + error->text,
          ToastKind::Error};
}

}  // namespace tarvelin::app
