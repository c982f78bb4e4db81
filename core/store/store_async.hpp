#pragma once

// Store tasks as awaitable blocking tasks: the task runs on the process's
// blocking pool under the store lock, and the awaiting coroutine resumes on
// its own executor. Kept apart from store.hpp so that Asio stays out of it.

#include <utility>

#include "core/store/store.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::core {

// Inputs are taken by value: a cancelled caller stops waiting while the task
// runs on to its end.
template <class Task>
auto spawn_store_task(Store& store, Task task) {
  return platform::async::spawn_blocking([&store, task = std::move(task)]() mutable {
    return run_store_task(store, std::move(task));
  });
}

template <class Task>
auto spawn_store_task(Task task) {
  return spawn_store_task(process_store(), std::move(task));
}

}  // namespace tarvelin::core
