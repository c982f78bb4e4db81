#pragma once

// The two modal dialogs that choose what an object list reads: the kubeconfig
// contexts, and per context the namespaces. Both edit a ListScope (the global
// one or a tab's own) and apply every click in the frame it happens; closing
// keeps everything.

#include <string>
#include <string_view>
#include <vector>

#include "app/objects/list/list.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// While `contexts_dialog_open`: the modal with the contexts table; a click on
// a row or its check box toggles that context in the scope. The close icon,
// a click beside the panel or Escape clear the flag.
void contexts_dialog(platform::ui::Frame& frame, Language language, ListScope& scope,
                     const ContextsState& contexts);

// While `namespaces_dialog_open`: the modal with the namespaces of the
// scope's contexts, grouped by context, with select and deselect buttons and
// a search over the names.
void namespaces_dialog(platform::ui::Frame& frame, Language language, ListScope& scope);

// Selects (or removes) every listed namespace of one context; counts as one
// change even when nothing moved.
void set_context_namespaces(ListScope& scope, std::string_view context, bool select);

// The last line of the settings window's default-namespaces dialog: how many
// namespaces are chosen, and a Close button that clears `open`.
void namespaces_selected_footer(platform::ui::Frame& frame, const std::vector<std::string>& chosen,
                                Language language, bool& open);

// Both dialogs for the global scope and, when the tab has one, its own.
void scope_dialogs(platform::ui::Frame& frame, Language language, ObjectListState& state);

}  // namespace tarvelin::app
