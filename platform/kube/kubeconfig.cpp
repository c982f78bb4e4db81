#include "platform/kube/kubeconfig.hpp"

#include <pwd.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "platform/text/regular_file.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_kubeconfig_bytes = 16 * 1024 * 1024;

// A shape error inside one file; turned into the file's error text at the edge.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string scalar(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return {};
  if (!node.IsScalar()) throw ShapeError(std::string(key) + " of " + where + " must be a string");
  return node.Scalar();
}

std::optional<std::string> optional_scalar(const YAML::Node& map, const char* key,
                                           const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return std::nullopt;
  if (!node.IsScalar()) throw ShapeError(std::string(key) + " of " + where + " must be a string");
  return node.Scalar();
}

bool boolean(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return false;
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    throw ShapeError(std::string(key) + " of " + where + " must be true or false");
  }
  return value;
}

YAML::Node map_member(const YAML::Node& map, const char* key, const std::string& where) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  if (!node.IsMap()) throw ShapeError(std::string(key) + " of " + where + " must be a mapping");
  return node;
}

std::vector<std::string> string_list(const YAML::Node& map, const char* key,
                                     const std::string& where) {
  std::vector<std::string> out;
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return out;
  if (!node.IsSequence()) throw ShapeError(std::string(key) + " of " + where + " must be a list");
  for (const auto& item : node) {
    if (!item.IsScalar())
      throw ShapeError(std::string(key) + " of " + where + " must hold strings");
    out.push_back(item.Scalar());
  }
  return out;
}

// Paths in a file are relative to that file's directory, as kubectl reads them.
std::string resolve(const std::string& path, const fs::path& base) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  std::string out = (base / path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

KubeconfigCluster read_cluster(const YAML::Node& body, const std::string& where,
                               const fs::path& base) {
  KubeconfigCluster cluster;
  cluster.server = scalar(body, "server", where);
  cluster.certificate_authority = resolve(scalar(body, "certificate-authority", where), base);
  cluster.certificate_authority_data = scalar(body, "certificate-authority-data", where);
  cluster.insecure_skip_tls_verify = boolean(body, "insecure-skip-tls-verify", where);
  cluster.tls_server_name = scalar(body, "tls-server-name", where);
  cluster.proxy_url = scalar(body, "proxy-url", where);
  cluster.disable_compression = boolean(body, "disable-compression", where);
  return cluster;
}

ExecConfig read_exec(const YAML::Node& body, const std::string& where, const fs::path& base) {
  ExecConfig exec;
  exec.api_version = scalar(body, "apiVersion", where);
  exec.command = scalar(body, "command", where);
  // A bare command name is looked up in PATH; one with a '/' is a file path.
  if (exec.command.find('/') != std::string::npos) exec.command = resolve(exec.command, base);
  exec.args = string_list(body, "args", where);
  YAML::Node env = body["env"];
  if (env && !env.IsNull()) {
    if (!env.IsSequence()) throw ShapeError("env of " + where + " must be a list");
    for (const auto& item : env) {
      if (!item.IsMap()) throw ShapeError("env of " + where + " must hold name/value entries");
      exec.env.push_back({scalar(item, "name", where), scalar(item, "value", where)});
    }
  }
  exec.install_hint = scalar(body, "installHint", where);
  exec.provide_cluster_info = boolean(body, "provideClusterInfo", where);
  std::string mode = scalar(body, "interactiveMode", where);
  if (mode == "Never") {
    exec.interactive_mode = ExecInteractiveMode::Never;
  } else if (mode == "Always") {
    exec.interactive_mode = ExecInteractiveMode::Always;
  } else if (mode == "IfAvailable") {
    exec.interactive_mode = ExecInteractiveMode::IfAvailable;
  } else if (!mode.empty()) {
    throw ShapeError("interactiveMode of " + where + " must be Never, IfAvailable or Always");
  }
  return exec;
}

KubeconfigUser read_user(const YAML::Node& body, const std::string& where, const fs::path& base) {
  KubeconfigUser user;
  user.client_certificate = resolve(scalar(body, "client-certificate", where), base);
  user.client_certificate_data = scalar(body, "client-certificate-data", where);
  user.client_key = resolve(scalar(body, "client-key", where), base);
  user.client_key_data = scalar(body, "client-key-data", where);
  user.token = scalar(body, "token", where);
  user.token_file = resolve(scalar(body, "tokenFile", where), base);
  user.username = scalar(body, "username", where);
  user.password = scalar(body, "password", where);
  if (YAML::Node exec = map_member(body, "exec", where)) user.exec = read_exec(exec, where, base);
  if (YAML::Node provider = map_member(body, "auth-provider", where)) {
    user.auth_provider = scalar(provider, "name", where);
    if (user.auth_provider.empty()) user.auth_provider = "unnamed";
  }
  return user;
}

KubeconfigContext read_context(const YAML::Node& body, const std::string& where) {
  KubeconfigContext context;
  context.cluster = optional_scalar(body, "cluster", where);
  context.user = optional_scalar(body, "user", where);
  context.namespace_name = optional_scalar(body, "namespace", where);
  return context;
}

// Calls `read(entry, name, where)` for every entry of the list `key`.
template <class Read>
void for_each_entry(const YAML::Node& root, const char* key, const char* body_key, Read read) {
  YAML::Node list = root[key];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) throw ShapeError(std::string(key) + " must be a list");
  std::size_t index = 0;
  for (const auto& entry : list) {
    std::string where = std::string(key) + " entry " + std::to_string(index++);
    if (!entry.IsMap()) throw ShapeError(where + " must be a mapping");
    std::string name = scalar(entry, "name", where);
    if (!name.empty()) where = std::string(body_key) + " \"" + name + "\"";
    read(entry, std::move(name), where);
  }
}

Kubeconfig read_document(const YAML::Node& root, const std::string& path) {
  Kubeconfig config;
  if (!root || root.IsNull()) return config;
  if (!root.IsMap()) throw ShapeError("the document must be a mapping");
  fs::path base = fs::absolute(fs::path(path)).parent_path();
  for_each_entry(root, "clusters", "cluster",
                 [&](const YAML::Node& entry, std::string name, const std::string& where) {
                   NamedCluster named{std::move(name), std::nullopt, path};
                   if (YAML::Node body = map_member(entry, "cluster", where))
                     named.cluster = read_cluster(body, where, base);
                   config.clusters.push_back(std::move(named));
                 });
  for_each_entry(root, "users", "user",
                 [&](const YAML::Node& entry, std::string name, const std::string& where) {
                   NamedUser named{std::move(name), std::nullopt, path};
                   if (YAML::Node body = map_member(entry, "user", where))
                     named.user = read_user(body, where, base);
                   config.users.push_back(std::move(named));
                 });
  for_each_entry(root, "contexts", "context",
                 [&](const YAML::Node& entry, std::string name, const std::string& where) {
                   NamedContext named{std::move(name), std::nullopt, path};
                   if (YAML::Node body = map_member(entry, "context", where))
                     named.context = read_context(body, where);
                   config.contexts.push_back(std::move(named));
                 });
  config.current_context = scalar(root, "current-context", "the document");
  return config;
}

Result<std::string> read_file(const std::string& path) {
  return text::read_regular_file(path, max_kubeconfig_bytes, "kubeconfig file");
}

template <class Entry>
void merge_list(std::vector<Entry>& base, std::vector<Entry>& next) {
  std::set<std::string> known;
  for (const auto& entry : base) known.insert(entry.name);
  for (auto& entry : next) {
    if (!known.contains(entry.name)) base.push_back(std::move(entry));
  }
}

template <class Entry>
const Entry* find_last(const std::vector<Entry>& list, std::string_view name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

}  // namespace

KubeEnvironment environment_from_process() {
  KubeEnvironment env;
  env.kubeconfig = env_var("KUBECONFIG");
  env.home = env_var("HOME");
  env.service_host = env_var("KUBERNETES_SERVICE_HOST");
  env.service_port = env_var("KUBERNETES_SERVICE_PORT");
  return env;
}

std::optional<std::string> home_directory(const KubeEnvironment& env) {
  if (env.home && !env.home->empty()) return env.home;
  if (!env.use_user_database) return std::nullopt;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::vector<std::string> kubeconfig_paths(const KubeEnvironment& env) {
  std::vector<std::string> paths;
  if (env.kubeconfig && !env.kubeconfig->empty()) {
    std::string_view rest = *env.kubeconfig;
    while (true) {
      auto colon = rest.find(':');
      std::string piece(rest.substr(0, colon));
      if (!piece.empty() && std::find(paths.begin(), paths.end(), piece) == paths.end()) {
        paths.push_back(std::move(piece));
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return paths;
  }
  if (auto home = home_directory(env))
    paths.push_back((fs::path(*home) / ".kube" / "config").string());
  return paths;
}

Result<Kubeconfig> parse_kubeconfig(std::string_view text, const std::string& path) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return read_document(root, path);
  } catch (const ShapeError& e) {
    return fail("The kubeconfig file " + path + " is not valid: " + e.what());
  } catch (const YAML::Exception& e) {
    return fail("The kubeconfig file " + path + " is not valid YAML: " + e.msg + " at line " +
                std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1));
  } catch (const std::exception& e) {
    return fail("The kubeconfig file " + path + " cannot be read: " + e.what());
  }
}

void merge_kubeconfig(Kubeconfig& base, Kubeconfig next) {
  merge_list(base.clusters, next.clusters);
  merge_list(base.users, next.users);
  merge_list(base.contexts, next.contexts);
  if (base.current_context.empty()) base.current_context = std::move(next.current_context);
  for (auto& file : next.files) base.files.push_back(std::move(file));
}

Result<Kubeconfig> load_kubeconfig(const KubeEnvironment& env) {
  const bool from_variable = env.kubeconfig && !env.kubeconfig->empty();
  std::vector<std::string> paths = kubeconfig_paths(env);
  if (paths.empty()) {
    if (from_variable) return fail("KUBECONFIG names no file");
    return fail("No kubeconfig: HOME is not set and the user database has no home directory");
  }
  Kubeconfig merged;
  for (const auto& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT && from_variable)
        continue;  // kubectl skips listed files that do not exist
      if (errno == ENOENT) return fail("The kubeconfig file " + path + " does not exist");
      return fail("Cannot read the kubeconfig file " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) return fail("The kubeconfig path " + path + " is a directory");
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    auto one = parse_kubeconfig(*text, path);
    if (!one) return one;
    one->files.push_back(path);
    merge_kubeconfig(merged, std::move(*one));
  }
  if (merged.files.empty()) {
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path;
    return fail("None of the kubeconfig files in KUBECONFIG exist (" + list + ")");
  }
  return merged;
}

const NamedContext* find_context(const Kubeconfig& config, std::string_view name) {
  return find_last(config.contexts, name);
}
const NamedCluster* find_cluster(const Kubeconfig& config, std::string_view name) {
  return find_last(config.clusters, name);
}
const NamedUser* find_user(const Kubeconfig& config, std::string_view name) {
  return find_last(config.users, name);
}

}  // namespace tarvelin::platform::kube
