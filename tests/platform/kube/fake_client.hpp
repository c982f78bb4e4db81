/*
 * Connects a test to a running fake API server and builds the objects it serves. The server's
 * address, CA and token are copied into a ConnectionConfig, from which a client is made; a test
 * that needs other settings can alter that config and pass it to client_for.
 */
#pragma once

// Clients of the fake API server for the kube tests.

#include <nlohmann/json.hpp>

#include <string>

#include "platform/kube/client.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::platform::kube::testing {

inline ConnectionConfig fake_config(const test::FakeKube& fake) {
  ConnectionConfig config;
  config.context_name = "fake";
  config.server = fake.server();
  config.ca_pem = fake.ca_pem();
  config.token = fake.token();
  config.default_namespace = "default";
  return config;
}

inline Client fake_client(const test::FakeKube& fake, ClientOptions options = {}) {
  auto client = make_client(fake_config(fake), std::move(options));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

inline Client client_for(ConnectionConfig config, ClientOptions options = {}) {
  auto client = make_client(std::move(config), std::move(options));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

inline nlohmann::json pod(const std::string& ns, const std::string& name,
                          nlohmann::json labels = nlohmann::json::object()) {
  // nlohmann reads a brace list of key-value pairs as an object; the extra braces around the
  // container make `containers` an array of one.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", std::move(labels)}}},
          {"spec", {{"containers", {{{"name", "main"}, {"image", "registry.example/app:1"}}}}}}};
}

inline nlohmann::json namespace_object(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

}  // namespace tarvelin::platform::kube::testing
