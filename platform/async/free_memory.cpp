#include "platform/async/free_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarvelin::platform::async {
namespace {

// A few, not one: the list read builds rows on several threads at once,
// and with a single arena they would take turns at its lock.
constexpr int arena_limit = 4;
constexpr int mmap_threshold = 4 << 20;
// Setting the mmap threshold also fixes glibc's trim threshold at its 128 KiB
// default, and the I/O thread's streamed batches (dozens at once on a big
// refresh) then grow and trim the heap's top on almost every read: a system
// call, page faults and TLB flushes each time. What a transient leaves is
// still handed back by give_back_free_memory.
constexpr int trim_threshold = 4 << 20;
constexpr int top_pad = 1 << 20;
constexpr std::chrono::milliseconds trim_spacing{1000};

std::atomic<std::int64_t> last_trim_ms{-1'000'000};

}  // namespace

void limit_allocator_arenas() {
  (void)mallopt(M_ARENA_MAX, arena_limit);
  // A fixed threshold: glibc's own rises with every large block freed, up
  // to 32 MiB, and the transients of a big list then stay in the arenas.
  // Below it come the list pages (about 2 MiB each, read several times a
  // second on a big cluster): mapped afresh each time, every page of them
  // would be faulted in, zeroed and unmapped again.
  (void)mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
  (void)mallopt(M_TOP_PAD, top_pad);
}

void give_back_free_memory() {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = last_trim_ms.load(std::memory_order_relaxed);
  if (now - last < trim_spacing.count()) return;
  if (!last_trim_ms.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  (void)malloc_trim(0);
}

}  // namespace tarvelin::platform::async
