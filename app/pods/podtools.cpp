#include "app/pods/podtools.hpp"

#include <mutex>

#include "app/shell/data.hpp"
#include "core/cluster/k8s_client.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {

namespace {

struct ContextSlot {
  std::mutex mutex;
  std::optional<std::string> value;
};

ContextSlot& context_slot() {
  // Never destroyed: the read may still be out when the process ends.
  static ContextSlot* slot = new ContextSlot();
  return *slot;
}

boost::asio::awaitable<void> podtools_task() {
  auto read = core::read_kubeconfig();
  auto kubeconfig = co_await std::move(read);
  if (!kubeconfig || kubeconfig->current_context.empty()) co_return;
  std::lock_guard lock(context_slot().mutex);
  context_slot().value = kubeconfig->current_context;
}

}  // namespace

platform::async::Runtime& podtools_runtime() {
  // Never destroyed: tasks of the pod tabs run until the process ends.
  static platform::async::Runtime* runtime = new platform::async::Runtime("podtools", 2);
  return *runtime;
}

std::optional<std::string> podtools_current_context() {
  static std::once_flag started;
  std::call_once(started, [] { platform::async::spawn(podtools_runtime(), podtools_task()).detach(); });
  std::lock_guard lock(context_slot().mutex);
  return context_slot().value;
}

std::optional<std::string> podtools_default_context(const std::optional<DataSnapshot>& latest) {
  if (latest) {
    for (const auto& context : latest->contexts) {
      if (context.is_current) return context.name;
    }
  }
  return podtools_current_context();
}

}  // namespace tarvelin::app
