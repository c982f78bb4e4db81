/*
 * Turns the start presets and the shell's current selection into a load scope and hands it to the
 * background loader. new_diagnosis_state fills a DiagState, and both the first load and the
 * per-frame refresh derive their scope from it through diagnosis_scope. Answers come back through
 * loaded_view_model, and the problem rows computed from them are cached in the state itself. The
 * remaining functions convert labels, links and events into the small records that the views pass
 * around.
 */
#include "app/diagnosis/shared/diag_state.hpp"

#include <algorithm>
#include <charconv>

#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/diagnosis/findings.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

// These three tables are indexed by the byte of DiagView, so position is what ties an entry to its
// view: State is 2 and gives "diagBands", "tab-diag-state" and "state". A reordered enum needs all
// three reordered with it.
constexpr std::array<std::string_view, 6> title_keys = {
    "diagSaturation", "diagTimeline", "diagBands", "diagSizingTitle", "diagEvents", "checksTitle"};
constexpr std::array<std::string_view, 6> tab_ids = {"tab-diag-saturation", "tab-diag-timeline",
                                                     "tab-diag-state",      "tab-diag-sizing",
                                                     "tab-diag-events",     "tab-diag-checks"};
constexpr std::array<std::string_view, 6> view_names = {"saturation", "timeline", "state",
                                                        "sizing",     "events",   "checks"};

// Windows in seconds, from one hour (3600) to 90 days (7'776'000). The fallbacks given in
// new_diagnosis_state are themselves members of the matching list.
constexpr std::int64_t diag_windows[] = {3600, 21'600, 86'400, 604'800, 2'592'000, 7'776'000};
constexpr std::int64_t sizing_windows[] = {604'800, 2'592'000, 7'776'000};
constexpr std::int64_t checks_windows[] = {3600, 21'600, 86'400, 604'800, 2'592'000};

std::size_t index_of(DiagView view) { return static_cast<std::size_t>(view); }

}  // namespace

std::optional<DiagView> diag_view_of(std::uint8_t value) {
  // The tables above are read without a bounds check, so a raw byte has to be stopped here: 5
  // becomes Checks, 6 becomes none.
  if (value > 5) return std::nullopt;
  return static_cast<DiagView>(value);
}
std::string_view diag_view_title_key(DiagView view) { return title_keys[index_of(view)]; }
std::string_view diag_view_tab_id(DiagView view) { return tab_ids[index_of(view)]; }
std::string_view diag_view_name(DiagView view) { return view_names[index_of(view)]; }

// The accessors dereference the answer without a test, and the references they return point into
// it, so they last only as long as someone holds that answer.
const std::vector<std::string>& DiagViewModel::contexts() const { return answer->request.contexts; }
std::uint64_t DiagViewModel::window_seconds() const { return answer->request.window_seconds; }
const core::ClusterDiagnostics& DiagViewModel::snapshot() const { return answer->report; }
std::uint64_t DiagViewModel::version() const { return answer->revision; }
// The names do not line up with the answer's flags: this one reads bridge_pending, while the
// answer's own history_pending is reported by window_history_pending().
bool DiagViewModel::history_pending() const { return answer->bridge_pending; }
bool DiagViewModel::window_history_pending() const { return answer->history_pending; }

// [SECTION] Row objects

DiagRowAction row_action(DiagRowAction::Kind kind, const DiagObjectRef& object) {
  return DiagRowAction{kind, object.context, object.namespace_name, object.kind, object.name};
}

DiagRowAction clone_object_ref(const DiagObjectRef& object) {
  return row_action(DiagRowAction::Kind::Open, object);
}

std::optional<DiagObjectRef> parse_object_ref(std::string_view context,
                                              std::string_view namespace_name,
                                              std::string_view label) {
  // "Deployment/web" gives kind Deployment and name web, "/web-0" gives a Pod, and "a/b/c" gives
  // kind a with name "b/c". "Pod/" gives none.
  const auto slash = label.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = label.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  std::string kind(label.substr(0, slash));
  if (kind.empty()) kind = "Pod";
  std::optional<std::string> ns;
  if (!namespace_name.empty() && kind != "Node") ns = std::string(namespace_name);
  return DiagObjectRef{std::string(context), std::move(kind), std::string(name), std::move(ns)};
}

DiagObjectRef cause_target_ref(const core::ObjectLink& link) {
  if (const auto* pod = std::get_if<core::PodLink>(&link)) {
    return {pod->context, "Pod", pod->name, pod->namespace_name};
  }
  if (const auto* node = std::get_if<core::NodeLink>(&link)) {
    return {node->context, "Node", node->name, std::nullopt};
  }
  // The last alternative is fetched with std::get, which throws if the link holds some further
  // type, so a new kind of link needs its own branch above.
  const auto& object = std::get<core::ProblemObject>(link);
  return {object.context, object.kind, object.name, object.namespace_name};
}

EventKey selection_key_of(const core::DiagnosisEvent& event) {
  // The key owns copies of the texts instead of pointing at the event, so it can outlive the
  // snapshot the event came from.
  return EventKey{event.context, event.namespace_name, event.object, event.reason,
                  event.first_seen ? event.first_seen : event.last_seen};
}

// [SECTION] The state

std::int64_t preset_window(const std::optional<std::string>& text,
                           std::span<const std::int64_t> accepted, std::int64_t fallback) {
  if (!text || text->empty()) return fallback;
  std::string_view digits = *text;
  bool negative = false;
  // std::from_chars does not accept a leading "+", so the sign is taken off by hand. The
  // digits-only test that follows then refuses a second sign such as "+-5", which from_chars alone
  // would read.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fallback;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits ends here as the fallback. Since the value parsed is never
  // negative, negating it below cannot overflow; "-3600" becomes -3600, which is then looked up
  // like any other value.
  if (error != std::errc{} || end != digits.data() + digits.size()) return fallback;
  if (negative) value = -value;
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end() ? value : fallback;
}

DiagState new_diagnosis_state(std::shared_ptr<core::DiagLoader> loader,
                              const DiagStartPresets& presets) {
  DiagState state;
  state.loader = std::move(loader);
  // An empty list leaves the preset unset, and that is what makes the scope follow the current
  // context.
  if (!presets.contexts.empty()) state.contexts_preset = presets.contexts;
  state.window = preset_window(presets.window, diag_windows, 3600);
  const auto& mode = presets.sizing_mode;
  state.sizing_mode = mode == "now"       ? SizingMode::Now
                      : mode == "history" ? SizingMode::History
                                          : SizingMode::Auto;
  state.sizing_window = preset_window(presets.sizing_window, sizing_windows, 2'592'000);
  state.checks_window = preset_window(presets.checks_window, checks_windows, 86'400);
  state.namespaces_preset = presets.namespaces;
  state.presets = presets;
  return state;
}

std::optional<DiagScope> diagnosis_scope(const DiagState& state, const DiagSelection& selection) {
  std::vector<std::string> contexts;
  // A preset replaces the current context instead of adding to it. With neither there is no scope,
  // and callers start no load.
  if (state.contexts_preset) {
    contexts = *state.contexts_preset;
  } else if (selection.current_context) {
    contexts.push_back(*selection.current_context);
  }
  if (contexts.empty()) return std::nullopt;
  // Clamped before the cast, because a negative window would otherwise wrap to a huge unsigned
  // one.
  return DiagScope{std::move(contexts), state.namespaces_preset,
                   static_cast<std::uint64_t>(std::max<std::int64_t>(state.window, 0))};
}

std::optional<DiagViewModel> loaded_view_model(const DiagState& state) {
  if (!state.loader || !state.loader->diagnosis()) return std::nullopt;
  return DiagViewModel{state.loader->diagnosis()};
}

ProblemRows cached_workload_causes(DiagState& state, Language language,
                                   const DiagViewModel& model) {
  CauseCache& cache = state.cause_cache;
  // There is one entry, so changing the language and back builds the rows twice. The clock is read
  // when the rows are built and is not part of the key; time passing alone does not rebuild them.
  if (cache.rows && cache.language == language && cache.version == model.version()) {
    return cache.rows;
  }
  const core::CauseInputs inputs =
      core::cause_inputs(model.snapshot(), model.answer->log_tails, now_unix_ms());
  // A new vector is allocated instead of changing the old one, so a caller still holding the
  // previous rows keeps them intact. The key is written afterwards: if the build throws, the old
  // rows and their key still match.
  cache.rows = std::make_shared<const std::vector<core::WorkloadProblem>>(
      core::workload_causes(language, inputs));
  cache.language = language;
  cache.version = model.version();
  return cache.rows;
}

void start_diagnosis_load(DiagState& state, const DiagScope& scope) {
  if (state.loader) state.loader->launch_requested_diagnosis(scope);
}

void start_first_diagnosis(DiagState& state, std::optional<std::string> current_context) {
  // Only the context is filled in; the window and the other presets come from the state, exactly
  // as in the per-frame refresh, so the same context gives an equal scope there.
  DiagSelection selection;
  selection.current_context = std::move(current_context);
  if (const auto scope = diagnosis_scope(state, selection)) start_diagnosis_load(state, *scope);
}

// [SECTION] Per-frame refresh

void refresh_diagnosis_view(DiagState& state, platform::ui::Frame& frame,
                            const DiagSelection& selection) {
  // Several surfaces may call this in one frame, and a second pass would submit the confirm dialog
  // again. The stored number is optional, so even a first frame numbered 0 gets through.
  if (state.last_refresh_frame == frame.number) return;
  state.last_refresh_frame = frame.number;
  if (state.loader) {
    state.loader->refresh(frame.number, diagnosis_scope(state, selection), state.auto_refresh);
  }
  const ConfirmOutcome outcome = confirm_modal(state.install_confirm, frame);
  if (outcome == ConfirmOutcome::Pending) return;
  // Taking the context out empties the field on every outcome but Pending, so one answer can start
  // at most one install and a refusal leaves no context behind.
  std::optional<std::string> context = std::exchange(state.install_context, std::nullopt);
  if (outcome == ConfirmOutcome::Confirmed && context && state.loader) {
    state.loader->launch_collector_install(std::move(*context));
  }
}

}  // namespace tarvelin::app
