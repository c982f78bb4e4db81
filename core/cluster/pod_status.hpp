#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tarvelin::core {

// The STATUS text kubectl prints for a pod, by the API server's printing
// rules: "Terminating", "Init:0/2", "Init:CrashLoopBackOff", a container's
// waiting or terminated reason, "Signal:9", "ExitCode:2", "NotReady", else
// the pod's reason or phase ("Unknown" without one).
std::string kubectl_pod_status(const nlohmann::json& pod);

}  // namespace tarvelin::core
