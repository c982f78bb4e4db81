#pragma once

// The body of the diagnosis panel's Scope menu: check boxes for the contexts
// and the namespaces the diagnosis covers, written straight into the two
// scope fields of the diagnosis state. Its lists are rebuilt every frame.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct DataSnapshot;

// The contexts of the data worker's newest answer, and the context that
// answer was read for; both empty before the first answer.
struct KnownContexts {
  std::vector<std::string> names;
  std::optional<std::string> current;
};
KnownContexts known_contexts_from(const DataSnapshot* latest);

// The diagnosis state's two scope fields. `contexts` none: follow the current
// context; never stored empty. `namespaces` empty: all namespaces.
struct DiagnosisScopeFields {
  std::optional<std::vector<std::string>>& contexts;
  std::vector<std::string>& namespaces;
};

// Draws the open menu. `pod_namespaces` holds the namespace of every pod of
// the diagnosis data the panel holds (empty without data).
void diagnosis_scope_menu(platform::ui::Frame& frame, Language language, DiagnosisScopeFields scope,
                          const KnownContexts& known, std::span<const std::string> pod_namespaces);

// [SECTION] Rules of the lists

// The chosen contexts, or the current one alone when there is no choice.
std::vector<std::string> scope_working_contexts(
    const std::optional<std::vector<std::string>>& chosen,
    const std::optional<std::string>& current);
// Known names in order, then chosen names not among them, in chosen order.
std::vector<std::string> scope_shown_contexts(std::span<const std::string> known,
                                              std::span<const std::string> chosen);
// On: appended. Off: every equal entry removed.
void set_scope_entry(std::vector<std::string>& list, std::string_view name, bool on);
// The stored choice after a change: none when the working list is empty.
std::optional<std::vector<std::string>> stored_scope_contexts(std::vector<std::string> chosen);
// Pod namespaces and chosen namespaces, byte-sorted, duplicates removed.
std::vector<std::string> scope_offered_namespaces(std::span<const std::string> pod_namespaces,
                                                  std::span<const std::string> chosen);

}  // namespace tarvelin::app
