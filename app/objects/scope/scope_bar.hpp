#pragma once

// The scope bar: the object list's chosen contexts and namespaces with the
// buttons that open their dialogs, and a spinner while the data worker has
// not yet answered for a newly chosen context.

#include <cstddef>
#include <string>

#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct ListScope;
struct ObjectListState;
struct DataWorkerHandle;

// The compact pickers of one scope, in the current row: the contexts button,
// the chosen contexts' badges (names beside them for up to three), the
// namespaces button and, when reading namespaces failed, an error icon.
// The buttons only set the scope's dialog flags.
void contexts_picker(platform::ui::Frame& frame, Language language, ListScope& scope);

// The bar's row: the pickers of the object list's global scope, then the
// 12-point spinner while `waiting`.
void scope_bar(platform::ui::Frame& frame, ObjectListState& objects, Language language,
               bool waiting);

// The top panel "scope-bar" from `top` down, across the main viewport; the
// panel's bottom edge goes to `bottom`.
void scope_bar_panel(platform::ui::Frame& frame, ObjectListState& objects, Language language,
                     bool waiting, float top, float* bottom = nullptr);

// True while a newly chosen context has no answer from the worker yet.
bool data_worker_waiting(const DataWorkerHandle& worker);

// [SECTION] Texts

// "Contexts" and, when any is chosen, a blank and their number.
std::string contexts_button_text(Language language, std::size_t chosen);
// "loadingNamespaces" while loading with none known; else "Namespaces" and
// the known number when all are chosen, or "{chosen} / {known}".
std::string namespaces_button_text(Language language, bool loading, std::size_t chosen,
                                   std::size_t known);
// The namespace rows of the scope that are chosen.
std::size_t chosen_namespace_count(const ListScope& scope);
// One line per error: "{context}: {error}".
std::string namespace_errors_text(const ListScope& scope);

}  // namespace tarvelin::app
