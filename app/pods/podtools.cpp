#include "app/pods/podtools.hpp"

#include <mutex>

#include "core/cluster/k8s_client.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {

namespace {

struct CurrentContextSlot {
  std::mutex mutex;
  std::optional<std::string> value;
};

CurrentContextSlot& slot() {
  static auto* s = new CurrentContextSlot;  // never destroyed: the read may end during exit
  return *s;
}

boost::asio::awaitable<void> podtools_task() {
  auto read = core::read_kubeconfig();
  auto kubeconfig = co_await std::move(read);
  if (!kubeconfig || kubeconfig->current_context.empty()) co_return;  // the slot stays empty
  std::lock_guard lock(slot().mutex);
  slot().value = kubeconfig->current_context;
}

}  // namespace

platform::async::Runtime& podtools_runtime() {
  // Never destroyed: tasks still running at exit end with the process.
  static auto* runtime = new platform::async::Runtime("podtools", 2);
  return *runtime;
}

std::optional<std::string> podtools_current_context() {
  static std::once_flag started;
  std::call_once(started,
                 [] { platform::async::spawn(podtools_runtime(), podtools_task()).detach(); });
  std::lock_guard lock(slot().mutex);
  return slot().value;
}

std::optional<std::string> podtools_default_context(const std::optional<std::string>& shown) {
  if (shown) return shown;
  return podtools_current_context();
}

}  // namespace tarvelin::app
