#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/kube/kubeconfig.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {

// Everything needed to reach one API server as one user. Holds secrets
// (token, password, private key): never log or print it.
struct ConnectionConfig {
  std::string context_name;       // empty for in-cluster configuration
  std::string server;             // scheme://host[:port][/base path], no trailing '/'
  std::string default_namespace;  // "default" unless the context names one

  // TLS: verification is on unless the kubeconfig asks for insecure.
  std::string ca_pem;  // empty: the system's trust store
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;  // name checked against the server certificate and sent as SNI
  std::string client_cert_pem;
  std::string client_key_pem;

  // Credentials.
  std::string token;
  std::string token_file;  // re-read from time to time; wins over nothing but an empty `token`
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;

  std::string proxy_url;
  bool disable_compression = false;
};

// Resolves a context's cluster and user and loads their files and data.
Result<ConnectionConfig> connection_config_for_context(const Kubeconfig& config,
                                                       std::string_view context);

// The pod's service account: KUBERNETES_SERVICE_HOST/PORT, token and CA files.
Result<ConnectionConfig> in_cluster_config(const KubeEnvironment& env);

// The kubeconfig's current context, else the in-cluster configuration.
Result<ConnectionConfig> config_from_environment(const KubeEnvironment& env);

// Base64 (standard alphabet, padding optional, whitespace ignored); nothing on bad input.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// "https://host:port" of a server URL with any user info left out, for texts.
std::string server_for_display(std::string_view server);

}  // namespace tarvelin::platform::kube
