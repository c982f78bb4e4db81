#pragma once

// The streaming side of the fake API server: follow log streams written on
// command, watches with bookmarks and 410, and the WebSocket exec and
// port-forward subresources. Every function is safe from any thread.

#include "tests/support/fake_kube.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::test {

// Appends to a container's log (several lines at once are fine; each line
// gets `at`, else the current time, as its timestamp) and writes it to every
// open follow stream of that container at once.
void append_pod_log(const FakeKube& fake, const std::string& ns, const std::string& pod,
                    const std::string& container, const std::string& text,
                    std::optional<std::chrono::system_clock::time_point> at = std::nullopt);
// Ends the container's open follow streams: cleanly, or by resetting the
// connection mid-stream.
void end_pod_log_follows(const FakeKube& fake, const std::string& ns, const std::string& pod,
                         const std::string& container, bool reset = false);
// Follow streams of the container still open on the server.
int pod_log_followers(const FakeKube& fake, const std::string& ns, const std::string& pod,
                      const std::string& container);

// Stores `object` ("ADDED"/"MODIFIED") or removes it ("DELETED") and sends the
// event to every open watch of its kind and namespace.
void publish_watch_event(FakeKube& fake, const std::string& type, const nlohmann::json& object);
// A BOOKMARK at the fake's latest resource version to watches that allow them.
void send_watch_bookmarks(const FakeKube& fake, const std::string& resource_version);
// Watches from a resourceVersion below `resource_version` answer 410, and
// open watches get a 410 ERROR event and end.
void expire_watches(const FakeKube& fake, std::uint64_t resource_version);
void end_watches(const FakeKube& fake);
int open_watches(const FakeKube& fake);

// Port-forward to `pod`'s `pod_port` reaches 127.0.0.1:`local_port`.
void forward_pod_port(const FakeKube& fake, const std::string& ns, const std::string& pod,
                      std::uint16_t pod_port, std::uint16_t local_port);
// Every message the exec sessions received, in order, as "<channel>:<data>"
// ("0:ls\r" for stdin, "4:{...}" for a size).
std::vector<std::string> exec_frames(const FakeKube& fake);
// Exec sessions (shell processes) still running.
int open_exec_sessions(const FakeKube& fake);

}  // namespace tarvelin::test
