#pragma once

// Pieces of the row filters and orders shared by their source files; not for
// other views.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/objects/model/filters.hpp"
#include "app/objects/model/model.hpp"

namespace tarvelin::app::filter_parts {

// The columns whose keys are numbers, read from each row when the index is
// made: at sort time the summaries lie cold in memory.
constexpr std::array<ObjectColumn, 8> number_columns{
    ObjectColumn::Age,          ObjectColumn::Ready,     ObjectColumn::Restarts,
    ObjectColumn::UpToDate,     ObjectColumn::Available, ObjectColumn::Active,
    ObjectColumn::LastSchedule, ObjectColumn::Data};

// Below this many rows per part a helper thread costs more than it saves.
constexpr std::size_t rows_per_part = 8192;
// A shorter list is sorted within the frame in well under a millisecond.
constexpr std::size_t rows_sorted_off_thread = 2048;
// A search over a shorter list takes a few milliseconds at most.
constexpr std::size_t rows_filtered_off_thread = 8192;

inline bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace tarvelin::app::filter_parts

namespace tarvelin::app {

// One order or filter pass made on a helper thread; `done` is set under the
// lock once `order` holds it, or stays empty when making it failed.
struct RowIndex::Build {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> ready{false};  // `done`, read by the frame without the lock
  Order order;
  // A filter pass: what it answers.
  ObjectFilters filters;
  std::optional<ObjectColumn> sort_column;
  bool descending = false;
  std::size_t slot = 0;

  void wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
};

}  // namespace tarvelin::app
