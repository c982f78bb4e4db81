/*
 * Ends the running helpers by handing the call to the platform layer.
 */
#include "core/cluster/helper_processes.hpp"

#include "platform/kube/process.hpp"

namespace tarvelin::core {

void end_helper_processes() { platform::kube::end_running_processes(); }

}  // namespace tarvelin::core
