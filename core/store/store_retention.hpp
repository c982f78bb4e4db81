#pragma once

// Retention and the size cap of the history store.

#include <cstdint>
#include <functional>

#include "platform/result.hpp"

namespace tarvelin::core {

namespace sqlite {
class Connection;
}
class Store;

inline constexpr std::int64_t history_size_cap_bytes = 536'870'912;  // 512 MiB

struct PruneReport {
  std::int64_t samples_removed = 0;
  std::int64_t observations_removed = 0;
  std::int64_t series_removed = 0;
  bool size_cap_hit = false;

  bool operator==(const PruneReport&) const = default;
};

// Deletions run in batches so that no single statement, and with a Store no
// single hold of the store lock, lasts long on a big history.
struct PruneOptions {
  std::int64_t batch_rows = 20000;
  std::int64_t vacuum_pages = 4096;
  int max_cap_passes = 64;
};

// cutoff: rows older than this Unix second go. The Store form takes and
// releases the store lock per batch, so writes and reads can run in between.
Result<PruneReport> prune_history(Store& store, std::int64_t cutoff, std::int64_t size_cap,
                                  const PruneOptions& options = {});
Result<PruneReport> prune_history(sqlite::Connection& connection, std::int64_t cutoff,
                                  std::int64_t size_cap, const PruneOptions& options = {});

// The recorder's cutoff: now minus max(1, retention_days) days.
std::int64_t retention_cutoff(std::int64_t now_unix_seconds, std::int64_t retention_days);

}  // namespace tarvelin::core
