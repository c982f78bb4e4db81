#pragma once

// The diagnosis state every diagnosis view draws from, built once when the
// window exists and kept for the run; read and written only on the UI
// thread. The loader (core/diagnosis/diag_loader) holds what the background
// tasks bring; this holds what the views choose: the presets of the
// environment, the window, the switches, the problem filter, the queue of row
// actions and the pending collector-install question. Also the records the
// views share.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/start_presets.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "platform/ui/capture.hpp"

// The state is held by the application state, so the core records stay
// declared only: their headers bring the asynchronous runtime along.
namespace tarvelin::core {
class DiagLoader;
struct DiagAnswer;
struct DiagRequest;
struct ClusterDiagnostics;
struct DiagnosisEvent;
struct WorkloadProblem;
}  // namespace tarvelin::core

namespace tarvelin::app {

// [SECTION] Views

// The order is the order of the sections, of the section body's cases and of
// the dock tab ids.
enum class DiagView : std::uint8_t {
  Saturation = 0,
  Timeline = 1,
  State = 2,
  Sizing = 3,
  Events = 4,
  Checks = 5,
};

inline constexpr std::array<DiagView, 6> all_diag_views = {DiagView::Saturation, DiagView::Timeline,
                                                           DiagView::State,      DiagView::Sizing,
                                                           DiagView::Events,     DiagView::Checks};

// None for a byte above 5.
std::optional<DiagView> diag_view_of(std::uint8_t value);
// "diagSaturation", "diagTimeline", "diagBands", "diagSizingTitle", "diagEvents", "checksTitle".
std::string_view diag_view_title_key(DiagView view);
// "tab-diag-saturation" ... "tab-diag-checks".
std::string_view diag_view_tab_id(DiagView view);
// The view's name in the once-per-run presets: "saturation", "timeline",
// "state", "sizing", "events", "checks".
std::string_view diag_view_name(DiagView view);

enum class SizingMode : std::uint8_t { Now = 0, History = 1, Auto = 2 };

// [SECTION] Scope and selection

// What one load covers: contexts (never empty), namespaces (empty: all) and
// the window in seconds; equal element by element.
using DiagScope = core::DiagRequest;

// What the shell hands every diagnosis view each frame.
struct DiagSelection {
  std::vector<std::string> namespaces;  // chosen in the scope bar; never enter the scope
  std::optional<std::string> current_context;
  bool has_scope_bar = false;               // the shell knows its contexts at all
  std::vector<std::string> known_contexts;  // the kubeconfig's, for the Scope menu
};

// [SECTION] Row objects and actions

struct DiagObjectRef {
  std::string context;
  std::string kind;  // as shown: "Pod", "Deployment", "Node"
  std::string name;
  std::optional<std::string> namespace_name;  // none for cluster-wide objects

  friend bool operator==(const DiagObjectRef&, const DiagObjectRef&) = default;
};

// What a diagnosis row asks the shell for; appended by the views, taken whole
// by the shell once per frame and performed in order.
struct DiagRowAction {
  enum class Kind : std::uint8_t { Open = 0, ViewYaml = 1, ViewLogs = 2, AskAi = 3 };
  Kind kind = Kind::Open;
  std::string context;
  std::optional<std::string> namespace_name;
  std::string kind_name;  // ignored by ViewLogs, which names a pod
  std::string name;

  friend bool operator==(const DiagRowAction&, const DiagRowAction&) = default;
};

DiagRowAction row_action(DiagRowAction::Kind kind, const DiagObjectRef& object);
// The Open action of the object, with copies of its four texts.
DiagRowAction clone_object_ref(const DiagObjectRef& object);

// The label is a kind, "/" and a name (split at the first "/"; an empty kind
// is "Pod"); none without "/" or without a name. Nodes keep no namespace,
// nor does an empty one.
std::optional<DiagObjectRef> parse_object_ref(std::string_view context,
                                              std::string_view namespace_name,
                                              std::string_view label);

// [SECTION] Events view state

// The identity of a selected event; the time is first-seen, else last-seen.
struct EventKey {
  std::string context;
  std::string namespace_name;
  std::string object;
  std::string reason;
  std::optional<std::string> time;

  friend bool operator==(const EventKey&, const EventKey&) = default;
};

EventKey selection_key_of(const core::DiagnosisEvent& event);

// The events section's view state, kept in the UI memory under
// "diag-events-log" for the run.
struct EventsViewState {
  std::string filter_text;
  std::set<std::string> reasons;
  std::set<std::string> namespaces;
  std::set<std::string> kinds;
  std::set<std::string> types;
  std::optional<EventKey> selected;
  bool by_reason = false;
  bool sort_ascending = false;
  std::uint8_t sort_column = 0;  // 0 time, 1 reason, 2 object, 3 count

  friend bool operator==(const EventsViewState&, const EventsViewState&) = default;
};

inline constexpr std::string_view events_view_state_id = "diag-events-log";

// [SECTION] The view model

// The loaded diagnosis for one frame: a shared hold on the loader's answer,
// so that an answer arriving while the views draw replaces the loader's
// copy, never this one.
struct DiagViewModel {
  std::shared_ptr<const core::DiagAnswer> answer;  // never null

  const std::vector<std::string>& contexts() const;
  std::uint64_t window_seconds() const;
  // The snapshot part: nodes, pods, events, generated time, errors.
  const core::ClusterDiagnostics& snapshot() const;
  std::uint64_t version() const;
  // The cluster's history has not arrived yet.
  bool history_pending() const;
  // The window's timeline, bands and node series have not arrived yet.
  bool window_history_pending() const;
};

// The problem rows of one snapshot and language, shared by the panel header
// and the problem list.
using ProblemRows = std::shared_ptr<const std::vector<core::WorkloadProblem>>;

struct CauseCache {
  std::optional<Language> language;  // none: nothing computed yet
  std::uint64_t version = 0;
  ProblemRows rows;
};

// [SECTION] The state

inline constexpr std::uint8_t no_problem_filter = 255;

struct DiagState {
  // Null only where a test builds a state without background work; the
  // views then show their loading states.
  std::shared_ptr<core::DiagLoader> loader;

  // The scope: contexts none follow the current context (never stored
  // empty); namespaces empty cover all. Set by the environment, changed by
  // the Scope menu.
  std::optional<std::vector<std::string>> contexts_preset;
  std::vector<std::string> namespaces_preset;
  // The sections' own presets (open, zoom, select), each taken once.
  DiagStartPresets presets;

  std::int64_t window = 3600;
  std::int64_t sizing_window = 2'592'000;
  std::int64_t checks_window = 86'400;
  SizingMode sizing_mode = SizingMode::Auto;
  std::uint8_t sizing_resource = 1;  // 1 memory, 0 CPU
  std::uint8_t sizing_sort_column = 5;
  bool sizing_sort_descending = false;
  bool auto_refresh = false;                        // "Auto 30 s"
  std::uint8_t problem_filter = no_problem_filter;  // a ProblemKind byte, or 255

  std::vector<DiagRowAction> row_actions;

  // The collector install waiting for the user's answer.
  std::optional<ConfirmRequest> install_confirm;
  std::optional<std::string> install_context;

  CauseCache cause_cache;
  std::set<std::string> events_marks;
  std::optional<std::uint64_t> last_refresh_frame;
};

// Applies the scope, window and sizing mode presets; an unreadable or
// unaccepted value is its default.
DiagState new_diagnosis_state(std::shared_ptr<core::DiagLoader> loader,
                              const DiagStartPresets& presets = {});

// A signed decimal (optional "+" or "-", digits only, no blanks) that is
// one of `accepted`; else `fallback`.
std::int64_t preset_window(const std::optional<std::string>& text,
                           std::span<const std::int64_t> accepted, std::int64_t fallback);

// The contexts (the preset, else the current context), the namespace preset
// and the window; none without a context.
std::optional<DiagScope> diagnosis_scope(const DiagState& state, const DiagSelection& selection);

// The view model of the loader's current answer; none before the first.
std::optional<DiagViewModel> loaded_view_model(const DiagState& state);

// The cause cache: the rows are built once per snapshot version and language.
ProblemRows cached_workload_causes(DiagState& state, Language language, const DiagViewModel& model);

// Starts a main load the user waits for (Refresh, Retry): the spinners show.
void start_diagnosis_load(DiagState& state, const DiagScope& scope);

// A diagnosis on screen at start loads before the first frame, for the
// context the shell is going to name current; a later frame with the same
// scope starts nothing more.
void start_first_diagnosis(DiagState& state, std::optional<std::string> current_context);

// [SECTION] Per-frame refresh

// Once per frame, whichever diagnosis surface draws first: applies the
// loader's answers, loads a new scope at once and the same one every 30 s
// with auto refresh, asks for a repaint, and shows the collector-install
// question, starting the install when it is confirmed.
void refresh_diagnosis_view(DiagState& state, platform::ui::Frame& frame,
                            const DiagSelection& selection);

}  // namespace tarvelin::app
