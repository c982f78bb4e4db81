#pragma once

// A fake history bridge: an HTTP/1.1 server on a loopback port that answers
// the collector's paths (/v1/metrics, /v1/pod-states, /v1/timeline,
// /v1/scans, /v1/trends, /v1/sizing, /v1/logs, /healthz) behind a bearer
// token, one request per connection, as the in-cluster service does. Hooked
// to a FakeKube, a port-forward to port 8787 of the collector pod reaches it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin::test {

class FakeKube;

struct BridgeRequestSeen {
  std::string head;  // request line and header lines exactly as received
  std::string target;
  bool authorized = false;
};

enum class FakeBridgeMode {
  Normal,
  Forbidden,  // every /v1 path answers 403 with a short text body
  Slow,       // reads the request and never answers (until release or destruction)
  Malformed,  // 200 with a body that breaks off mid-JSON
};

class FakeBridge {
 public:
  explicit FakeBridge(std::string token);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;

  // The JSON body of a path (without its query) in Normal mode; each path
  // starts with an empty answer of its record.
  void set_answer(const std::string& path, const std::string& body);
  // A whole raw answer (status line, headers, body) for a path, sent as is.
  void set_raw_answer(const std::string& path, std::string bytes);
  void set_mode(FakeBridgeMode mode);
  // Slow connections get their (normal) answer now.
  void release_slow();

  std::vector<BridgeRequestSeen> requests() const;
  int slow_waiting() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The collector's objects in namespace "tarvelin": the Secret
// "tarvelin-bridge" holding `token`, and a pod with the collector's labels,
// owned by the collector's ReplicaSet, Ready when `ready`.
nlohmann::json collector_pod(const std::string& name, bool ready);
nlohmann::json bridge_secret(const std::string& token);

// Adds the Secret and a ready collector pod to `fake` and forwards the pod's
// port 8787 to `bridge`.
void install_fake_collector(FakeKube& fake, const FakeBridge& bridge,
                            const std::string& pod = "tarvelin-collector-7d9f8-abcde");

}  // namespace tarvelin::test
