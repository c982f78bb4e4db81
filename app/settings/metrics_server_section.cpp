/*
 * Draws the metrics-server settings and holds every install and kubelet repair behind a
 * confirmation. Each frame, metrics_server_section polls the running jobs, then draws the method
 * choice, the command preview and one row per context. A row's action starts nothing: it stores
 * the pending request together with its ready-made dialog text. metrics_server_dialogs shows that
 * dialog and, once confirmed, clears both fields and starts the job. The functions share the
 * MetricsServerSection passed in, where `pending` and `confirm` are set and reset as a pair.
 */
#include "app/settings/metrics_server_section.hpp"

#include <imgui.h>

#include <utility>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/config/config.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

using Method = core::InstallMethod;

// The separator goes in only once `out` has text, so {"a", "b"} gives "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The text must be built before the move, which empties the request. Both fields are set here
// because metrics_server_dialogs tests `pending` but draws `confirm`; a newer request replaces an
// older one.
void request_dialog(MetricsServerSection& section, Language language,
                    PendingMetricsServerDialog pending) {
  section.confirm = metrics_server_confirmation(language, pending);
  section.pending = std::move(pending);
}

void context_row(platform::ui::Frame& frame, Language language, MetricsServerSection& section,
                 const core::ContextInfo& context) {
  const Palette& p = current_palette();
  // Every row uses the id "##row", so the context name is what keeps their open states apart.
  ImGui::PushID(context.name.c_str());
  const bool selected = section.selected && *section.selected == context.name;
  if (selected) ImGui::PushStyleColor(ImGuiCol_Header, to_vec4(selection_fill(p)));
  // The request is used up by the selected row, which is forced open for one frame and can then be
  // collapsed by hand. If no listed context matches, the flag stays set until such a row is drawn.
  if (selected && section.open_request) {
    ImGui::SetNextItemOpen(true);
    section.open_request = false;
  }
  // The node spans the whole line, and the overlap flag lets the action button drawn on top of it
  // later still receive its clicks.
  const bool open = ImGui::TreeNodeEx("##row", ImGuiTreeNodeFlags_AllowItemOverlap |
                                                   ImGuiTreeNodeFlags_SpanAvailWidth |
                                                   (selected ? ImGuiTreeNodeFlags_Selected : 0));
  // The click changes the section but not the local `selected`, so the colour pushed above is
  // still popped correctly. The highlight follows on the next frame.
  if (ImGui::IsItemClicked()) section.selected = context.name;
  if (selected) ImGui::PopStyleColor();
  ImGui::SameLine();
  styled_label(frame, context.name, {.size = 13, .colour = {}, .wrap = false});
  if (context.is_current) {
    ImGui::SameLine(0, 8);
    styled_label(frame, tr(language, "msInUse"),
                 {.size = 13, .colour = p.text_weak, .wrap = false});
  }
  ImGui::SameLine(0, 16);
  // The panel takes the section as const and only reports what was asked for; the change goes
  // through request_dialog.
  const PanelAction action = metrics_server_panel(frame, language, section, context.name);
  if (action.kind == PanelAction::Kind::Install) {
    request_dialog(section, language,
                   {PendingMetricsServerDialog::Kind::Install, context.name, section.method, {}});
  } else if (action.kind == PanelAction::Kind::Repair) {
    request_dialog(section, language,
                   {PendingMetricsServerDialog::Kind::SkipKubeletCheck, context.name,
                    section.method, action.found});
  }
  // TreePop belongs only to a node that reported itself open; calling it for a closed row would
  // unbalance ImGui's stack.
  if (open) {
    metrics_server_row_body(frame, language, section, context.name);
    ImGui::TreePop();
  }
  ImGui::PopID();
}

}  // namespace

// The text depends on the pending request alone. The dialog therefore names the context and method
// that will be started, even if the radio buttons have changed since.
ConfirmRequest metrics_server_confirmation(Language language,
                                           const PendingMetricsServerDialog& pending) {
  ConfirmRequest request;
  request.cancel_label = tr_owned(language, "cancel");
  const std::string& context = pending.context;
  if (pending.kind == PendingMetricsServerDialog::Kind::Install) {
    // A method without a fixed version gets the translated wording for the latest one.
    const auto version = core::metrics_server_manifest_version(pending.method);
    const std::string version_text = version ? *version : tr_owned(language, "msVersionLatest");
    const std::string source =
        pending.method == Method::Helm
            ? tr_format(tr(language, "msSourceHelm"),
                        {{"chart", core::metrics_server_chart_version}, {"version", version_text}})
            : tr_format(tr(language, "msSourceManifest"), {{"version", version_text}});
    request.title = tr_format(tr(language, "msInstallTitle"), {{"context", context}});
    request.body =
        tr_format(tr(language, "msInstallBody"),
                  {{"context", context},
                   {"source", source},
                   {"command", core::metrics_server_command_text(pending.method, context)},
                   {"namespace", "kube-system"}});
    request.confirm_label = tr_format(tr(language, "msInstallConfirm"), {{"context", context}});
    return request;
  }
  request.title = tr_format(tr(language, "msInsecureTitle"), {{"context", context}});
  request.body =
      tr_format(tr(language, "msInsecureBody"), {{"flag", core::kubelet_insecure_tls_flag},
                                                 {"namespace", pending.found.namespace_name},
                                                 {"name", pending.found.name}});
  if (pending.found.helm) {
    request.body += "\n\n" + tr_format(tr(language, "msInsecureHelm"),
                                       {{"flag", core::kubelet_insecure_tls_flag}});
  }
  request.confirm_label = tr_owned(language, "msInsecureConfirm");
  // Set only for the repair, since the install has already returned above.
  request.danger = true;
  return request;
}

void metrics_server_section(platform::ui::Frame& frame, Language language,
                            MetricsServerSection& section,
                            std::optional<std::span<const core::ContextInfo>> contexts) {
  const Palette& p = current_palette();
  // Polling comes before any drawing, and also runs while the contexts are absent, so the labels
  // below show this frame's job states.
  poll_metrics_server_section(section, frame.ui, frame.number, contexts);

  styled_label(frame, tr(language, "msIntro"), {.size = 13, .colour = p.text_weak});
  add_space(8);
  ImGui::AlignTextToFramePadding();
  styled_label(frame, tr(language, "msMethod"), {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine(0, 10);
  // ImGui's radio buttons write to an int, so the enum passes through one local that both buttons
  // share and is stored back after them.
  int method = static_cast<int>(section.method);
  // ImGui takes the id from the part after "###", so the button keeps its identity when the
  // language changes its label.
  const std::string manifest = tr_owned(language, "msMethodManifest") + "###ms-method-manifest";
  const std::string helm =
      tr_format(tr(language, "msMethodHelm"), {{"chart", core::metrics_server_chart_version}}) +
      "###ms-method-helm";
  ImGui::RadioButton(manifest.c_str(), &method, static_cast<int>(Method::Manifest));
  ImGui::SameLine(0, 10);
  ImGui::RadioButton(helm.c_str(), &method, static_cast<int>(Method::Helm));
  section.method = static_cast<Method>(method);
  // Until the tools have been looked up there is no warning, rather than a premature claim that a
  // program is absent.
  if (section.tools) {
    const bool helm_chosen = section.method == Method::Helm;
    if (helm_chosen ? !section.tools->helm : !section.tools->kubectl) {
      styled_label(
          frame,
          tr_format(tr(language, "msToolAbsent"), {{"program", helm_chosen ? "helm" : "kubectl"}}),
          {.size = 13, .colour = p.warning});
    }
  }

  // Without a selection the preview uses the first context, but does not select it.
  std::optional<std::string> command_context = section.selected;
  if (!command_context && contexts && !contexts->empty()) command_context = contexts->front().name;
  ImGui::BeginDisabled(!command_context);
  const std::string toggle =
      tr_owned(language, section.show_command ? "hideCommand" : "showCommand") + "###ms-command";
  if (ImGui::Button(toggle.c_str())) section.show_command = !section.show_command;
  ImGui::EndDisabled();
  ImGui::SameLine(0, 8);
  // A busy row changes only the button's label. The button stays enabled because a refresh
  // concerns the idle rows.
  bool any_busy = false;
  for (const auto& [name, row] : section.rows)
    any_busy = any_busy || metrics_server_row_busy(section, name);
  const bool have_contexts = contexts && !contexts->empty();
  ImGui::BeginDisabled(!have_contexts);
  const std::string refresh =
      "\u21bb " + tr_owned(language, any_busy ? "msChecking" : "refresh") + "###ms-refresh";
  // The second test guards the dereference of `contexts`, which may be absent.
  if (ImGui::Button(refresh.c_str()) && have_contexts)
    recheck_idle_rows(section, frame.ui, *contexts);
  ImGui::EndDisabled();

  if (section.show_command && command_context) {
    copy_text_card(frame, tr_format(tr(language, "msCommandFor"), {{"context", *command_context}}),
                   core::metrics_server_command_text(section.method, *command_context),
                   tr(language, "copy"));
  }
  add_space(8);
  if (!contexts) {
    styled_label(frame, tr(language, "msContextsLoading"), {.size = 13, .colour = p.text_weak});
    return;
  }
  if (contexts->empty()) {
    styled_label(frame, tr(language, "msNoContexts"), {.size = 13, .colour = {}});
    return;
  }
  for (const auto& context : *contexts) context_row(frame, language, section, context);
}

void metrics_server_dialogs(platform::ui::Frame& frame, Language language,
                            MetricsServerSection& section) {
  (void)language;
  if (!section.pending) return;
  const ConfirmOutcome outcome = confirm_modal(section.confirm, frame);
  if (outcome == ConfirmOutcome::Pending) return;
  // The request is moved out and both fields are cleared before anything starts, so one
  // confirmation starts one job. A cancelled dialog is cleared the same way.
  PendingMetricsServerDialog pending = std::move(*section.pending);
  section.pending.reset();
  section.confirm.reset();
  if (outcome != ConfirmOutcome::Confirmed) return;
  if (pending.kind == PendingMetricsServerDialog::Kind::Install) {
    start_metrics_server_install(section, frame.ui, pending.context, pending.method);
  } else {
    start_kubelet_repair(section, frame.ui, pending.context, pending.found);
  }
}

// Without a context list the targets can't be worked out, so the general description is returned.
// Otherwise the wording follows the source auto_install_targets reports, and None falls through to
// the last line.
std::string metrics_server_auto_targets(
    Language language, std::span<const std::string> default_contexts,
    std::optional<std::span<const core::ContextInfo>> contexts) {
  if (!contexts) return tr_owned(language, "msAutoDescription");
  const AutoInstallTargets targets = auto_install_targets(default_contexts, *contexts);
  switch (targets.from) {
    case AutoInstallTargets::From::Defaults:
      return tr_format(tr(language, "msAutoTargetsDefaults"),
                       {{"contexts", joined(targets.contexts)}});
    case AutoInstallTargets::From::Current:
      return tr_format(tr(language, "msAutoTargetsCurrent"),
                       {{"contexts", joined(targets.contexts)}});
    case AutoInstallTargets::From::None:
      break;
  }
  return tr_owned(language, "msAutoNone");
}

// An absent context leaves the current selection and any earlier open request as they are.
void apply_metrics_server_open(MetricsServerSection& section, std::optional<std::string> context) {
  if (!context) return;
  section.selected = std::move(context);
  section.open_request = true;
}

}  // namespace tarvelin::app
