#pragma once

// The bridge tests' world: a kubeconfig context "ctx" on the fake API
// server, the fake bridge behind a collector pod of that fake, and a manual
// clock for the caches and deadlines.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "core/history/bridge_client.hpp"
#include "platform/async/clock.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_bridge.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::test {

inline platform::async::ManualClock& bridge_test_clock() {
  static platform::async::ManualClock clock;
  return clock;
}

class BridgeTest : public AccessTest {
 protected:
  BridgeTest() {
    core::set_bridge_clock(bridge_test_clock());
    write_kubeconfig({context_on("ctx", fake_)}, "ctx");
    core::clear_bridge_tables();
  }

  // Requests the fake API server saw whose path contains `part`.
  int api_calls(std::string_view part) const {
    int n = 0;
    for (const auto& r : fake_.requests()) {
      if (r.path.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  void advance(std::chrono::milliseconds by) { bridge_test_clock().advance(by); }

  FakeKube fake_;
  FakeBridge bridge_{"s3cret-token"};
};

template <class T>
std::string failure_of(const core::BridgeOutcome<T>& outcome) {
  if (auto* failed = std::get_if<core::BridgeFailed>(&outcome)) return failed->message;
  return "(not a failure)";
}

}  // namespace tarvelin::test
