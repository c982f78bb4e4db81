/*
 * Checks that the current context of the kubeconfig becomes available without blocking the caller,
 * and that a context handed in by the shell wins over it.
 */
#include "app/pods/podtools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;

class PodTools : public test::AccessTest {};

TEST_F(PodTools, CurrentContextArrivesInTheBackgroundAndTheShellsAnswerComesFirst) {
  write_kubeconfig({test::unreachable_context("alpha"), test::unreachable_context("beta")}, "beta");
  EXPECT_EQ(&podtools_runtime(), &podtools_runtime());
  std::optional<std::string> current;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The lookup returns nothing until the background read is done, so the test polls for up to 20
  // seconds.
  while (!(current = podtools_current_context()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(current, "beta");
  EXPECT_EQ(podtools_default_context(std::string("alpha")), "alpha");
  EXPECT_EQ(podtools_default_context(std::nullopt), "beta");
}

}  // namespace
}  // namespace tarvelin::app
