#pragma once

// The one place that starts object reads: every frame, before the table is
// drawn, it asks for the types of newly chosen contexts and, when the read
// key of the current choice changed (200 ms after the last change, or at
// once for the first read), sends a new object read. Reads of a kind choice
// that is gone are dropped at once, so none of their answers is applied.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/list/list.hpp"
#include "core/config/settings.hpp"

namespace tarvelin::app {

inline constexpr std::chrono::milliseconds read_debounce{200};
inline constexpr std::chrono::milliseconds shortest_refresh{500};
inline constexpr std::chrono::milliseconds first_read_hold{10000};

// For a list out of sight at start beside a diagnosis in front: its first
// read waits while a diagnosis reads its clusters (both read every pod of the
// same contexts, and side by side each takes longer), `first_read_hold` at
// most. A list brought to front lets go of the hold (release_first_read).
void hold_first_read_for_diagnosis(ObjectListState& state);
void release_first_read(ObjectListState& state);

void schedule_object_reads(ObjectListState& state, const core::AppSettings& settings);

// Changes exactly when what a read would return changes: kinds, then the
// contexts with their namespaces, then the refresh period, joined by "|".
std::string object_read_key(const std::vector<ApiResourceInfoWithContexts>& kinds,
                            const ListScope& scope,
                            std::optional<std::chrono::milliseconds> refresh_period);
std::string_view text_before_pipe(std::string_view key);
// The key without the known namespaces and the period: equal for two reads
// that bring the same rows unless a wide read is refused.
std::string object_rows_key(const std::vector<ApiResourceInfoWithContexts>& kinds,
                            const ListScope& scope);

// One job per selected kind and chosen context that the kind's contexts admit.
std::vector<KindReadJob> object_read_jobs(const std::vector<ApiResourceInfoWithContexts>& kinds,
                                          const ListScope& scope);

void send_object_read(ObjectListState& state, const ListScope& scope, std::string key);

}  // namespace tarvelin::app
