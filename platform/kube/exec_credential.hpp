#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kube/kubeconfig.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {

// What a credential source hands over. Secret: never log it.
struct Credential {
  std::string token;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;  // none: valid until a 401
};

// The cluster facts an exec plugin gets in KUBERNETES_EXEC_INFO when it asks
// for them (provideClusterInfo).
struct ExecClusterInfo {
  std::string server;
  std::string tls_server_name;
  bool insecure_skip_tls_verify = false;
  std::string ca_pem;
  std::string proxy_url;
  bool disable_compression = false;
};

struct ExecRunOptions {
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds interactive_timeout{300000};
  bool stdin_is_terminal = false;  // normally isatty(0)
};

// The KUBERNETES_EXEC_INFO text for one run.
std::string exec_info_json(const ExecConfig& exec, const ExecClusterInfo& cluster,
                           bool interactive);

// Runs the plugin (argv, no shell) and reads its ExecCredential. Its stderr
// reaches ours only when it runs interactively; its output never reaches an
// error text.
Result<Credential> run_exec_plugin(const ExecConfig& exec, const ExecClusterInfo& cluster,
                                   const ExecRunOptions& options);

// Reads the plugin's standard output.
Result<Credential> parse_exec_credential(std::string_view output, const ExecConfig& exec);

}  // namespace tarvelin::platform::kube
