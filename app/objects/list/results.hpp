#pragma once

// Once per frame, before the list is drawn: every answer of the fetch
// worker is applied to the list's state (answers of superseded requests are
// dropped), action outcomes become toasts, namespaces are asked for when the
// chosen contexts changed, and the start presets are applied.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/objects/list/list.hpp"

namespace tarvelin::app {

void poll_object_results(ObjectListState& state, Language language);

void apply_namespaces(ListScope& scope, std::uint64_t generation,
                      std::vector<ContextNamespaces> outcomes);
void apply_start_presets(ObjectListState& state, Language language);

// The contexts a list without a choice starts with: the defaults the
// kubeconfig holds, in their order and once each, else its current context.
std::vector<std::string> start_contexts(const std::vector<std::string>& default_contexts,
                                        const std::vector<core::ContextInfo>& contexts);
// The first of them as the kubeconfig on disk says now, read on the
// calling thread; none when it cannot be read or names none.
std::optional<std::string> kubeconfig_start_context(
    const std::vector<std::string>& default_contexts);

// "{kind}/{namespace}/{name}": everything after the second "/" is the name;
// an empty middle part matches rows without a namespace.
std::optional<core::ObjectSummary> find_row_by_path(std::span<const ObjectRow> rows,
                                                    std::string_view path);

// The outcome toast of one action; a delete whose DELETE was answered
// "not found" counts as done.
OutcomeToast action_outcome_toast(Language language, const core::ObjectAction& action,
                                  const std::optional<core::ActionError>& error);

}  // namespace tarvelin::app
