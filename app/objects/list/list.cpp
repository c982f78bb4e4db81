#include "app/objects/list/list.hpp"

#include <algorithm>

#include "app/objects/model/kinds.hpp"
#include "app/services/background_jobs.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "core/cluster/kind_coords.hpp"

namespace tarvelin::app {
namespace {

std::vector<std::string> requested_kind_names(const core::AppSettings& settings,
                                              const ObjectStartPresets& presets) {
  if (!presets.types.empty()) return presets.types;
  if (!settings.startup_canvases.empty() &&
      !settings.startup_canvases.front().selected_object_types.empty()) {
    return settings.startup_canvases.front().selected_object_types;
  }
  return {"Pod"};
}

}  // namespace

// [SECTION] Construction

std::optional<PairSet> preset_selection_from(std::span<const std::string> default_namespaces) {
  PairSet pairs;
  for (const auto& entry : default_namespaces) {
    if (entry.empty()) continue;
    const std::size_t at = entry.find("@@");
    if (at == std::string::npos) {
      // The settings' namespace picker stores bare names: that namespace in
      // every chosen context.
      pairs.emplace(std::string(), entry);
      continue;
    }
    if (at == 0 || at + 2 == entry.size()) continue;
    pairs.emplace(entry.substr(at + 2), entry.substr(0, at));
  }
  if (pairs.empty()) return std::nullopt;
  return pairs;
}

PairSet expand_bare_namespaces(const PairSet& preset, const PairSet& known) {
  PairSet out;
  for (const auto& pair : preset) {
    if (!pair.first.empty()) {
      out.insert(pair);
      continue;
    }
    for (const auto& candidate : known)
      if (candidate.second == pair.second) out.insert(candidate);
  }
  return out;
}

ObjectListState new_object_list_state(ObjectListOptions options, const core::AppSettings& settings,
                                      const ObjectStartPresets& presets) {
  ObjectListState state;
  state.waker = options.waker;
  state.clock = options.clock;
  state.link = spawn_object_fetch({options.waker, options.clock, options.store});
  send_request(state, FetchRequest{FetchRequest::Contexts{}});

  state.scope.preset_selection = preset_selection_from(settings.default_namespaces);
  ++state.scope.change_counter;
  state.requested_kinds = requested_kind_names(settings, presets);
  state.column_prefs = load_column_prefs(column_prefs_path());
  state.available_kinds = default_object_types();
  state.contexts.phase = ContextsState::Phase::Loading;
  apply_requested_object_types(state);

  state.show_all_kinds = presets.show_all;
  if (presets.all_rows) state.column_prefs.problems_first = false;
  // A start preset is not the user's layout: it is not written back.
  state.saved_column_prefs = state.column_prefs;
  if (presets.dialog == "contexts") state.scope.contexts_dialog_open = true;
  if (presets.dialog == "namespaces") state.scope.namespaces_dialog_open = true;
  state.default_contexts = settings.default_contexts;
  state.preset_details = presets.details;
  state.preset_events = presets.events;
  state.preset_confirm = presets.confirm;
  return state;
}

namespace {

// The rows go with the coroutine's frame, on the runtime's thread.
boost::asio::awaitable<void> free_rows(std::vector<ObjectRow> rows, RowIndex index) {
  rows.clear();
  index = RowIndex();
  co_return;
}

}  // namespace

void replace_rows(ObjectListState& state, std::vector<ObjectRow> rows, RowIndex index) {
  std::vector<ObjectRow> old_rows = std::exchange(state.rows, std::move(rows));
  RowIndex old_index = std::exchange(state.row_index, std::move(index));
  if (old_rows.size() >= rows_freed_in_background) {
    spawn_detached(free_rows(std::move(old_rows), std::move(old_index)));
  }
}

void send_request(ObjectListState& state, FetchRequest request) {
  // A worker that has ended takes no more requests; the list keeps its state.
  (void)state.link.requests.send(std::move(request));
}

void apply_requested_object_types(ObjectListState& state) {
  if (state.requested_kinds.empty()) return;
  std::vector<ApiResourceInfoWithContexts> matched;
  for (const auto& name : state.requested_kinds) {
    const auto it = std::find_if(state.available_kinds.begin(), state.available_kinds.end(),
                                 [&](const auto& kind) { return kind.kind == name; });
    if (it != state.available_kinds.end()) matched.push_back(*it);
  }
  if (matched.empty()) return;
  // Names still unknown stay requested: discovery may bring them later.
  if (matched.size() == state.requested_kinds.size()) state.requested_kinds.clear();
  state.selected_kinds = std::move(matched);
}

// [SECTION] Scopes

ListScope& active_scope(ObjectListState& state) {
  return state.own_scope ? *state.own_scope : state.scope;
}

void set_scope_contexts(ListScope& scope, std::vector<std::string> contexts) {
  if (contexts == scope.contexts) return;
  scope.contexts = std::move(contexts);
  ++scope.change_counter;
}

ListScope own_scope_from(const ListScope& scope, bool for_tab) {
  ListScope out;
  out.contexts = scope.contexts;
  out.namespace_rows = scope.namespace_rows;
  out.namespace_errors = scope.namespace_errors;
  out.answered_contexts = scope.answered_contexts;
  out.selected_namespaces = scope.selected_namespaces;
  out.for_tab = for_tab;
  return out;
}

void toggle_scope_context(ListScope& scope, const std::string& name) {
  std::vector<std::string> contexts = scope.contexts;
  const auto it = std::find(contexts.begin(), contexts.end(), name);
  if (it != contexts.end()) {
    contexts.erase(it);
  } else {
    contexts.push_back(name);
  }
  set_scope_contexts(scope, std::move(contexts));
}

std::optional<std::vector<std::string>> namespaces_to_read(const ListScope& scope,
                                                           const std::string& context) {
  if (std::find(scope.answered_contexts.begin(), scope.answered_contexts.end(), context) ==
      scope.answered_contexts.end()) {
    return std::nullopt;
  }
  std::vector<std::string> chosen;
  bool any_row = false;
  bool all_chosen = true;
  for (const auto& row : scope.namespace_rows) {
    if (row.context != context) continue;
    any_row = true;
    if (pair_selected(scope.selected_namespaces, context, row.name)) {
      chosen.push_back(row.name);
    } else {
      all_chosen = false;
    }
  }
  if (!any_row || all_chosen) return std::nullopt;
  return chosen;
}

void request_namespaces_if_needed(ListScope& scope,
                                  const platform::async::Sender<FetchRequest>& requests) {
  if (scope.contexts.empty()) {
    if (!scope.namespace_rows.empty() || !scope.selected_namespaces.empty()) {
      scope.namespace_rows.clear();
      scope.selected_namespaces.clear();
      scope.namespace_errors.clear();
      scope.answered_contexts.clear();
      ++scope.change_counter;
    }
    return;
  }
  if (scope.contexts == scope.answered_contexts || scope.namespaces_loading) return;
  ++scope.request_generation;
  scope.namespaces_loading = true;
  (void)requests.send(FetchRequest{FetchRequest::Namespaces{
      static_cast<std::uint8_t>(scope.for_tab ? 1 : 0), scope.request_generation, scope.contexts}});
}

// [SECTION] Objects and actions

core::ObjectRef object_ref_from_parts(std::string context, std::string kind,
                                      std::optional<std::string> namespace_name, std::string name) {
  const auto coordinates = core::api_group_version_for_kind(kind);
  std::string group = coordinates ? std::string(coordinates->group) : std::string();
  std::string version = coordinates ? std::string(coordinates->version) : std::string("v1");
  std::string plural = core::resource_plural_for_kind(kind);
  if (namespace_name && namespace_name->empty()) namespace_name.reset();
  return {std::move(context), std::move(kind),   std::move(name),          std::move(group),
          std::move(version), std::move(plural), std::move(namespace_name)};
}

std::string pending_object_key(const core::ObjectRef& ref) {
  return ref.context + "/" + ref.kind + "/" + ref.namespace_name.value_or("") + "/" + ref.name;
}

ActionSend send_object_action(ObjectListState& state, core::ObjectAction action) {
  const std::string key = pending_object_key(core::action_target(action));
  if (!state.pending_actions.insert(key).second) return ActionSend::Duplicate;
  if (!state.link.requests.send(FetchRequest{FetchRequest::Action{std::move(action)}})) {
    state.pending_actions.erase(key);
    return ActionSend::WorkerGone;
  }
  state.pending_actions_view = state.pending_actions;
  return ActionSend::Sent;
}

void delete_confirm_dialog(ObjectListState& state, Language language,
                           const core::ObjectSummary& row) {
  if (row.status && *row.status == "Terminating") return;
  std::string display = row.name;
  if (row.namespace_name && !row.namespace_name->empty()) {
    display += " (" + *row.namespace_name + ")";
  }
  ConfirmDialog dialog;
  dialog.title = tr_format(tr(language, "confirmDeleteTitle"), {{"kind", row.kind}});
  dialog.body = display + "\n" + std::string(tr(language, "context")) + ": " + row.context +
                "\n\n" + std::string(tr(language, "confirmDeleteWarning"));
  dialog.confirm_label = tr_owned(language, "delete");
  dialog.cancel_label = tr_owned(language, "cancel");
  dialog.danger = true;
  state.confirm_dialog = std::move(dialog);
  state.awaiting_confirmation = core::DeleteAction{core::object_ref_from_row(row)};
}

void restart_confirm_dialog(ObjectListState& state, Language language,
                            const core::ObjectSummary& row) {
  if (!core::kind_capabilities(row.kind).restartable || !row.namespace_name ||
      row.namespace_name->empty())
    return;
  ConfirmDialog dialog;
  dialog.title = tr_format(tr(language, "confirmRestartTitle"), {{"kind", row.kind}});
  dialog.body = row.name + " (" + *row.namespace_name + ")\n" +
                std::string(tr(language, "context")) + ": " + row.context + "\n\n" +
                std::string(tr(language, "confirmRestartInfo"));
  dialog.confirm_label = tr_owned(language, "restart");
  dialog.cancel_label = tr_owned(language, "cancel");
  dialog.danger = false;
  state.confirm_dialog = std::move(dialog);
  state.awaiting_confirmation = core::RestartAction{core::object_ref_from_row(row)};
}

std::optional<ActionSend> answer_confirmation(ObjectListState& state, bool confirmed) {
  std::optional<core::ObjectAction> action =
      std::exchange(state.awaiting_confirmation, std::nullopt);
  state.confirm_dialog.reset();
  if (!confirmed || !action) return std::nullopt;
  return send_object_action(state, std::move(*action));
}

void open_scale_dialog(ObjectListState& state, const core::ObjectSummary& row) {
  state.scale_target = core::object_ref_from_row(row);
  state.scale_current = row.deployment_details ? row.deployment_details->desired_replicas : 0;
  state.scale_replicas = state.scale_current;
}

void request_scale_dialog(ObjectListState& state, core::ObjectRef target) {
  send_request(state, FetchRequest{FetchRequest::ScaleRead{std::move(target)}});
}

std::int32_t scale_replicas_limit(std::int32_t current) {
  return std::max<std::int32_t>(1000, current);
}

std::optional<core::ObjectAction> take_scale_action(ObjectListState& state, bool scale) {
  std::optional<core::ObjectRef> target = std::exchange(state.scale_target, std::nullopt);
  if (!scale || !target || state.scale_replicas == state.scale_current) return std::nullopt;
  const std::int32_t replicas =
      std::clamp<std::int32_t>(state.scale_replicas, 0, scale_replicas_limit(state.scale_current));
  return core::ScaleAction{std::move(*target), replicas};
}

std::optional<ActionSend> close_scale_dialog(ObjectListState& state, bool scale) {
  std::optional<core::ObjectAction> action = take_scale_action(state, scale);
  if (!action) return std::nullopt;
  return send_object_action(state, std::move(*action));
}

void open_object_details(ObjectListState& state, const core::ObjectSummary& row) {
  state.details_target = row;
  state.details_request_id = ++state.request_counter;
  state.details_events = EventsLoad{EventsLoad::Phase::Loading, {}, {}};
  state.details_pod_moments.clear();
  const core::ObjectRef ref = core::object_ref_from_row(row);
  send_request(state, FetchRequest{FetchRequest::Events{state.details_request_id, ref}});
  // The moments feed the details' start-up timeline.
  if (core::kind_capabilities(row.kind).startup) {
    send_request(state, FetchRequest{FetchRequest::PodMoments{state.details_request_id, ref}});
  }
}

void point_events_panel(ObjectListState& state, core::ObjectRef target) {
  state.events_target = std::move(target);
  state.events_load = EventsLoad{};
  state.events_last_request.reset();
  state.events_filter.clear();
  state.events_in_flight = false;
}

}  // namespace tarvelin::app
