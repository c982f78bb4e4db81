#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::kube {

// File paths in the document are absolute: relative ones are resolved
// against the directory of the file that names them when it is loaded.
// `*_data` members keep the base64 text as written.

struct KubeconfigCluster {
  std::string server;
  std::string certificate_authority;
  std::string certificate_authority_data;
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  std::string proxy_url;
  bool disable_compression = false;
};

struct ExecEnvVar {
  std::string name;
  std::string value;
};

enum class ExecInteractiveMode { Never, IfAvailable, Always };

struct ExecConfig {
  std::string api_version;  // client.authentication.k8s.io/v1 or /v1beta1
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::optional<ExecInteractiveMode> interactive_mode;  // absent when not written
};

struct KubeconfigUser {
  std::string client_certificate;
  std::string client_certificate_data;
  std::string client_key;
  std::string client_key_data;
  std::string token;
  std::string token_file;
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;
  std::string auth_provider;  // name of a legacy auth-provider, which is not supported
};

struct KubeconfigContext {
  std::optional<std::string> cluster;
  std::optional<std::string> user;
  std::optional<std::string> namespace_name;
};

struct NamedCluster {
  std::string name;
  std::optional<KubeconfigCluster> cluster;
  std::string origin;  // the file it came from
};

struct NamedUser {
  std::string name;
  std::optional<KubeconfigUser> user;
  std::string origin;
};

struct NamedContext {
  std::string name;
  std::optional<KubeconfigContext> context;
  std::string origin;
};

// The merged kubeconfig. Across files the first file to define a name wins;
// entries of one file keep their order, duplicates included.
struct Kubeconfig {
  std::vector<NamedCluster> clusters;
  std::vector<NamedUser> users;
  std::vector<NamedContext> contexts;
  std::string current_context;     // empty when no file sets one
  std::vector<std::string> files;  // the files that were read, in order
};

// Where the kubeconfig comes from; `from_process_environment` reads the real
// variables, tests fill it by hand.
struct KubeEnvironment {
  std::optional<std::string> kubeconfig;    // KUBECONFIG
  std::optional<std::string> home;          // HOME
  std::optional<std::string> service_host;  // KUBERNETES_SERVICE_HOST
  std::optional<std::string> service_port;  // KUBERNETES_SERVICE_PORT
  std::string service_account_dir = "/var/run/secrets/kubernetes.io/serviceaccount";
  bool use_user_database = true;  // fall back to getpwuid_r when HOME is unset
};

KubeEnvironment environment_from_process();

// HOME when set and not empty, else the user database's home directory.
std::optional<std::string> home_directory(const KubeEnvironment& env);

// The files to read: KUBECONFIG split at ':' (empty pieces and repeats
// dropped), else {home}/.kube/config. Empty when there is no home either.
std::vector<std::string> kubeconfig_paths(const KubeEnvironment& env);

// Reads and merges the kubeconfig files. Files of KUBECONFIG that do not
// exist are skipped; an unreadable or malformed file is an error.
Result<Kubeconfig> load_kubeconfig(const KubeEnvironment& env);

// Parses one file's text; `path` names it in errors and anchors relative paths.
Result<Kubeconfig> parse_kubeconfig(std::string_view text, const std::string& path);

// Adds `next` under `base`: names `base` already has are dropped from `next`.
void merge_kubeconfig(Kubeconfig& base, Kubeconfig next);

// The last entry of that name, or null.
const NamedContext* find_context(const Kubeconfig& config, std::string_view name);
const NamedCluster* find_cluster(const Kubeconfig& config, std::string_view name);
const NamedUser* find_user(const Kubeconfig& config, std::string_view name);

}  // namespace tarvelin::platform::kube
