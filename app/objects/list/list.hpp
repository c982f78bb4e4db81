#pragma once

// The object list's state: the chosen contexts, namespaces and kinds, the
// rows of the last read, pending actions and their outcome toasts, the
// column layout, the confirmation and scale dialogs, and the link to the
// object fetch worker. Built once, owned by the UI thread; the worker only
// sees requests, the read token and the read clock.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/objects/fetch/fetch.hpp"
#include "app/objects/model/columns.hpp"
#include "app/objects/model/filters.hpp"
#include "app/objects/model/model.hpp"
#include "app/objects/model/selection.hpp"
#include "app/objects/model/usage_cells.hpp"
#include "app/services/start_presets.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/toasts.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/config/settings.hpp"

namespace tarvelin::app {

// [SECTION] Records

// A usage order being made on a helper thread (table.cpp).
struct UsageOrderBuild;

struct NamespaceRow {
  std::string context;
  std::string name;
  std::string status;

  friend bool operator==(const NamespaceRow&, const NamespaceRow&) = default;
};

// The contexts and namespaces one list reads: the global one, or a tab's own.
struct ListScope {
  std::optional<PairSet> preset_selection;  // from the settings, applied once
  std::vector<std::string> contexts;
  std::vector<NamespaceRow> namespace_rows;
  std::vector<std::pair<std::string, std::string>> namespace_errors;  // (context, error)
  std::string namespace_search;
  std::vector<std::string> answered_contexts;
  PairSet selected_namespaces;
  std::uint64_t request_generation = 0;
  std::uint64_t change_counter = 0;
  bool for_tab = false;
  bool namespaces_loading = false;
  bool contexts_dialog_open = false;
  bool namespaces_dialog_open = false;
};

struct ContextsState {
  enum class Phase : std::uint8_t { NotLoaded, Loading, Loaded, Failed };
  Phase phase = Phase::Loading;
  std::vector<core::ContextInfo> list;
  std::string error;
};

struct OutcomeToast {
  std::string text;
  ToastKind kind = ToastKind::Info;

  friend bool operator==(const OutcomeToast&, const OutcomeToast&) = default;
};

// What the shared confirmation dialog shows.
using ConfirmDialog = ConfirmRequest;

struct EventsLoad {
  enum class Phase : std::uint8_t { Idle, Loading, Loaded, Failed };
  Phase phase = Phase::Idle;
  std::vector<core::EventRecord> events;
  std::string error;
};

struct ObjectListState {
  // Fetch link
  FetchLink link;
  ReadClock last_read_at_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  SortChoice sort_choice = std::make_shared<std::atomic<std::int32_t>>(-1);
  FilterChoice filter_choice = std::make_shared<SharedFilters>();
  std::shared_ptr<platform::async::Waker> waker;
  const platform::async::Clock* clock = &platform::async::real_clock();

  // Contexts
  ContextsState contexts;
  std::vector<std::string> default_contexts;
  std::optional<std::string> primary_context;
  bool primary_changed = false;

  // Scopes
  ListScope scope;
  std::optional<ListScope> own_scope;

  // Kinds
  std::vector<ApiResourceInfoWithContexts> available_kinds;
  std::vector<ApiResourceInfoWithContexts> selected_kinds;
  std::vector<std::string> requested_kinds;
  std::vector<std::string> discovery_failed_contexts;
  std::optional<std::vector<std::string>> discovery_contexts;
  std::uint64_t discovery_generation = 0;
  bool show_all_kinds = false;

  // Rows
  std::vector<ObjectRow> rows;
  RowIndex row_index;                // of `rows`; what the table's filter pass reads
  Language language = Language::en;  // of the last frame; reads ask for rows in it
  std::vector<std::string> read_errors;
  std::vector<std::string> read_left_out;  // objects the answers held but could not be read
  std::vector<RefusedNamespaces> read_refused;
  bool read_too_large = false;  // a list holds more than the program reads
  std::uint64_t last_duration_ms = 0;
  std::uint64_t read_generation = 0;
  std::optional<std::string> read_key;
  // read_key without the known namespaces and the period: the rows it reads
  // when no wide read is refused.
  std::optional<std::string> read_rows_key;
  std::optional<std::string> pending_read_key;
  platform::async::Clock::time_point pending_since{};
  // Until then at most, the first read waits while a diagnosis reads its
  // clusters (see hold_first_read_for_diagnosis).
  std::optional<platform::async::Clock::time_point> first_read_held_until;
  // True once the read of read_key was dropped (its kinds left the choice),
  // so coming back to the same key reads again.
  bool read_dropped = false;
  std::shared_ptr<const ReadToken> read_token;
  std::uint64_t rows_generation = 0;
  std::uint64_t rows_read_generation = 0;    // the read the rows on screen came from
  std::optional<std::string> rows_read_key;  // the read key of that read
  std::optional<std::string> rows_key;       // and its read_rows_key
  bool result_arrived = false;
  bool in_flight = false;
  std::size_t problem_count = 0;
  bool has_health = false;
  std::optional<std::vector<std::string>> last_read_kinds;
  UsageByContext usage_by_context;
  std::uint64_t usage_revision = 0;
  // The rows last drawn in a usage order, for the index, filters, column and
  // readings they were sorted with.
  struct UsageOrder {
    std::uint64_t index_id = 0;
    ObjectFilters filters;
    ObjectColumn column = ObjectColumn::Cpu;
    bool descending = false;
    std::uint64_t usage_revision = 0;
    std::vector<std::uint32_t> rows;
  };
  mutable std::optional<UsageOrder> usage_order;
  mutable std::shared_ptr<UsageOrderBuild> usage_build;
  std::optional<platform::async::Clock::time_point> next_refresh_at;
  std::optional<std::chrono::milliseconds> refresh_period;

  // Actions and dialogs
  std::unordered_set<std::string> pending_actions;
  std::unordered_set<std::string> pending_actions_view;
  std::vector<OutcomeToast> toasts;
  std::optional<core::ObjectAction> awaiting_confirmation;
  std::optional<ConfirmDialog> confirm_dialog;
  std::optional<core::ObjectRef> scale_target;
  std::int32_t scale_replicas = 0;
  std::int32_t scale_current = 0;
  ColumnPrefs column_prefs;
  ColumnPrefs saved_column_prefs;  // as the column layout file holds it
  bool layout_dirty = false;
  std::optional<ObjectColumn> sort_column;
  bool sort_descending = false;
  std::optional<bool> auto_refresh_override;
  ObjectFilters filters;
  std::string facet_search;  // shared by every facet popup of the tab
  // Per facet: the rows generation its counts were made for.
  std::map<Facet, std::pair<std::uint64_t, std::vector<std::pair<std::string, std::size_t>>>>
      facet_values_cache;
  std::optional<float> last_name_width;  // Name's header width of an earlier frame

  // Details window and events panel
  std::uint64_t request_counter = 0;
  std::optional<core::ObjectSummary> details_target;
  std::uint64_t details_request_id = 0;
  EventsLoad details_events;
  std::vector<core::PodMoment> details_pod_moments;
  std::optional<core::ObjectRef> events_target;
  EventsLoad events_load;
  std::string events_filter;
  std::optional<platform::async::Clock::time_point> events_last_request;
  std::uint64_t events_request_id = 0;
  // A read is out; the timed refresh waits for its answer.
  bool events_in_flight = false;

  // Start presets, consumed once applied
  std::optional<std::string> preset_details;
  std::optional<std::string> preset_events;
  std::optional<std::string> preset_confirm;
};

// [SECTION] Construction

struct ObjectListOptions {
  std::shared_ptr<platform::async::Waker> waker;
  const platform::async::Clock* clock = &platform::async::real_clock();
  core::Store* store = nullptr;  // pod moments; nullptr: the process store
};

// Starts the fetch worker and asks it for the contexts first.
ObjectListState new_object_list_state(ObjectListOptions options, const core::AppSettings& settings,
                                      const ObjectStartPresets& presets = {});

// Entries "{namespace}@@{context}"; none when no entry is usable.
// "namespace@@context" entries give that pair; a bare name gives the pair
// ("", name), read as that namespace in every chosen context.
std::optional<PairSet> preset_selection_from(std::span<const std::string> default_namespaces);
// Replaces each ("", name) with every pair of `known` of that namespace.
PairSet expand_bare_namespaces(const PairSet& preset, const PairSet& known);

// Puts a new row list and its index in place. A large list that goes is freed
// on the shell's background runtime: 50,000 rows hold the UI thread for well
// over 100 ms while they are freed.
void replace_rows(ObjectListState& state, std::vector<ObjectRow> rows, RowIndex index);
inline constexpr std::size_t rows_freed_in_background = 4096;

// A request to a worker that has ended is dropped.
void send_request(ObjectListState& state, FetchRequest request);
void apply_requested_object_types(ObjectListState& state);

// [SECTION] Scopes

ListScope& active_scope(ObjectListState& state);
void set_scope_contexts(ListScope& scope, std::vector<std::string> contexts);
ListScope own_scope_from(const ListScope& scope, bool for_tab);
void toggle_scope_context(ListScope& scope, const std::string& name);
// None: read every namespace of the context.
std::optional<std::vector<std::string>> namespaces_to_read(const ListScope& scope,
                                                           const std::string& context);
void request_namespaces_if_needed(ListScope& scope,
                                  const platform::async::Sender<FetchRequest>& requests);

// [SECTION] Objects and actions

// Group, version and plural from the built-in kind table.
core::ObjectRef object_ref_from_parts(std::string context, std::string kind,
                                      std::optional<std::string> namespace_name, std::string name);
// "{context}/{kind}/{namespace or empty}/{name}"
std::string pending_object_key(const core::ObjectRef& ref);

// A second action on an object whose action is still pending is dropped.
// When the fetch thread has ended the key is taken back: nothing will ever
// answer it, and keeping it would refuse every later action on the object.
enum class ActionSend : std::uint8_t { Sent, Duplicate, WorkerGone };
ActionSend send_object_action(ObjectListState& state, core::ObjectAction action);
void delete_confirm_dialog(ObjectListState& state, Language language,
                           const core::ObjectSummary& row);
void restart_confirm_dialog(ObjectListState& state, Language language,
                            const core::ObjectSummary& row);
// The shell's dialog pass: confirmed sends the waiting action, else drops it.
// None when nothing was sent.
std::optional<ActionSend> answer_confirmation(ObjectListState& state, bool confirmed);

void open_scale_dialog(ObjectListState& state, const core::ObjectSummary& row);
// For a Deployment the list holds no row of: its count is read first, then
// the dialog opens on it (or a toast says why it cannot).
void request_scale_dialog(ObjectListState& state, core::ObjectRef target);
// The dialog never offers fewer than the current count, so opening it for a
// Deployment above 1000 replicas does not move it by a click.
std::int32_t scale_replicas_limit(std::int32_t current);
// Closes the dialog; with `scale`, the action of the edited count when it
// differs from the current one.
std::optional<core::ObjectAction> take_scale_action(ObjectListState& state, bool scale);
// Sends the edited count when `scale` and it differs; closes the dialog.
std::optional<ActionSend> close_scale_dialog(ObjectListState& state, bool scale);

// The details window's two requests (events, and a pod's stored moments).
void open_object_details(ObjectListState& state, const core::ObjectSummary& row);
// The events panel sends its first request when it is next drawn.
void point_events_panel(ObjectListState& state, core::ObjectRef target);

}  // namespace tarvelin::app
