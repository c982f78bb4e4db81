#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tarvelin::core {

// The STATUS text kubectl prints for a pod, by the API server's printing
// rules: "Terminating", "Init:0/2", "Init:CrashLoopBackOff", a container's
// waiting or terminated reason, "Signal:9", "ExitCode:2", "NotReady", else
// the pod's reason or phase ("Unknown" without one).
std::string kubectl_pod_status(const nlohmann::json& pod);

// True when status.conditions holds a condition of type exactly "Ready"
// with status exactly "True" (an earlier "False" one does not stop the
// search).
bool pod_is_ready(const nlohmann::json& pod);

// Whether nothing in the pod's conditions says it is out of service: its
// Ready condition holds, or it reports no conditions at all and its
// containers' flags decide. The node controller and an unmet readiness gate
// turn Ready off while every container may still read ready.
bool pod_ready_condition_holds(const nlohmann::json& pod);

// The RESTARTS kubectl prints for a pod, and the end that explains them.
// While an init container holds a pod that is not yet Initialized back,
// the init containers up to that one count; otherwise the sidecars and the
// app containers do.
struct PodRestarts {
  std::int64_t count = 0;
  // Of the containers counted: the latest lastState.terminated by
  // finishedAt, else the first current terminated state; null for none.
  const nlohmann::json* last_terminated = nullptr;
};

// Points into `pod`, which must outlive the result.
PodRestarts kubectl_pod_restarts(const nlohmann::json& pod);

}  // namespace tarvelin::core
