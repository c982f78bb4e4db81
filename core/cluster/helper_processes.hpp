#pragma once

// The programs the cluster reads start (exec credential plugins, kubectl)
// run in process groups of their own, so nothing ends them when this
// process ends: the exit path ends them here.

namespace tarvelin::core {

// Kills every helper still running, with its process group. Async-signal-safe.
void end_helper_processes();

}  // namespace tarvelin::core
