#include "platform/kube/connection.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/kube/tls_material.hpp"
#include "platform/text/regular_file.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_material_bytes = 4 * 1024 * 1024;

Result<std::string> read_small_file(const std::string& path, const std::string& what) {
  return text::read_regular_file(path, max_material_bytes, what);
}

// One of a file or inline base64 data; both set is refused, as kubectl does.
Result<std::string> file_or_data(const std::string& file, const std::string& data,
                                 const char* file_key, const char* data_key,
                                 const std::string& owner, const char* what) {
  if (!file.empty() && !data.empty()) {
    return fail(owner + " sets both " + file_key + " and " + data_key);
  }
  if (!data.empty()) {
    auto decoded = decode_base64(data);
    if (!decoded) return fail(std::string(data_key) + " of " + owner + " is not valid base64");
    return *decoded;
  }
  if (!file.empty()) return read_small_file(file, what);
  return std::string();
}

Result<std::string> normalise_server(std::string server, const std::string& owner) {
  if (server.empty()) return fail(owner + " has no server");
  // kubectl would fall back to plain http for a bare host:port; https keeps
  // credentials off the wire in the clear.
  if (server.find("://") == std::string::npos) server = "https://" + server;
  if (!server.starts_with("https://") && !server.starts_with("http://")) {
    return fail("The server of " + owner + " must be an http or https URL");
  }
  auto host_start = server.find("://") + 3;
  if (host_start >= server.size() || server[host_start] == '/') {
    return fail("The server of " + owner + " has no host");
  }
  if (server.find_first_of(" \t\r\n?#", host_start) != std::string::npos) {
    return fail("The server of " + owner +
                " must be a plain URL without spaces, query or fragment");
  }
  while (server.size() > host_start && server.back() == '/') server.pop_back();
  return server;
}

Result<void> load_user(const KubeconfigUser& user, const std::string& owner,
                       ConnectionConfig& out) {
  if (!user.auth_provider.empty()) {
    return fail(owner + " uses the auth-provider \"" + user.auth_provider +
                "\", which is not supported; use an exec credential plugin instead");
  }
  auto cert =
      file_or_data(user.client_certificate, user.client_certificate_data, "client-certificate",
                   "client-certificate-data", owner, "client certificate file");
  if (!cert) return std::unexpected(cert.error());
  auto key = file_or_data(user.client_key, user.client_key_data, "client-key", "client-key-data",
                          owner, "client key file");
  if (!key) return std::unexpected(key.error());
  if (cert->empty() != key->empty()) {
    return fail(owner + " has a client " + (cert->empty() ? "key" : "certificate") +
                " without its " + (cert->empty() ? "certificate" : "key"));
  }
  if (!cert->empty()) {
    if (auto ok = check_client_pair(*cert, *key, owner); !ok) return ok;
  }
  out.client_cert_pem = std::move(*cert);
  out.client_key_pem = std::move(*key);

  bool has_token = !user.token.empty() || !user.token_file.empty();
  bool has_basic = !user.username.empty() || !user.password.empty();
  if (has_token && has_basic) {
    return fail(owner + " sets both a token and a username/password; only one is allowed");
  }
  out.token = user.token;
  if (user.token.empty() && !user.token_file.empty()) {
    // Read once now so a missing file fails here; the client re-reads it later.
    auto token = read_small_file(user.token_file, "token file");
    if (!token) return std::unexpected(token.error());
    out.token_file = user.token_file;
  }
  out.username = user.username;
  out.password = user.password;

  if (user.exec) {
    const ExecConfig& exec = *user.exec;
    if (exec.command.empty()) return fail("The exec plugin of " + owner + " has no command");
    if (exec.api_version != "client.authentication.k8s.io/v1" &&
        exec.api_version != "client.authentication.k8s.io/v1beta1") {
      return fail("The exec plugin of " + owner + " uses apiVersion \"" + exec.api_version +
                  "\"; client.authentication.k8s.io/v1 or v1beta1 is needed");
    }
    if (exec.api_version.ends_with("/v1") && !exec.interactive_mode) {
      return fail("The exec plugin of " + owner + " must set interactiveMode");
    }
    out.exec = exec;
    if (!out.exec->interactive_mode) out.exec->interactive_mode = ExecInteractiveMode::IfAvailable;
  }
  return {};
}

}  // namespace

Result<ConnectionConfig> connection_config_for_context(const Kubeconfig& config,
                                                       std::string_view context) {
  const NamedContext* named = find_context(config, context);
  if (named == nullptr)
    return fail("context \"" + std::string(context) + "\" not found in the kubeconfig");
  KubeconfigContext body = named->context.value_or(KubeconfigContext{});
  std::string cluster_name = body.cluster.value_or("");
  if (cluster_name.empty())
    return fail("context \"" + std::string(context) + "\" names no cluster");
  const NamedCluster* cluster = find_cluster(config, cluster_name);
  if (cluster == nullptr) {
    return fail("cluster \"" + cluster_name + "\" of context \"" + std::string(context) +
                "\" not found in the kubeconfig");
  }
  const std::string owner = "cluster \"" + cluster_name + "\"";
  KubeconfigCluster info = cluster->cluster.value_or(KubeconfigCluster{});

  ConnectionConfig out;
  out.context_name = std::string(context);
  auto server = normalise_server(info.server, owner);
  if (!server) return std::unexpected(server.error());
  out.server = std::move(*server);
  out.default_namespace = body.namespace_name.value_or("");
  if (out.default_namespace.empty()) out.default_namespace = "default";

  auto ca = file_or_data(info.certificate_authority, info.certificate_authority_data,
                         "certificate-authority", "certificate-authority-data", owner,
                         "certificate authority file");
  if (!ca) return std::unexpected(ca.error());
  if (!ca->empty()) {
    if (info.insecure_skip_tls_verify) {
      return fail(owner + " sets insecure-skip-tls-verify together with a certificate authority");
    }
    if (auto ok = check_ca_pem(*ca, "The certificate authority of " + owner); !ok)
      return std::unexpected(ok.error());
  }
  out.ca_pem = std::move(*ca);
  out.insecure_skip_tls_verify = info.insecure_skip_tls_verify;
  out.tls_server_name = info.tls_server_name;
  out.proxy_url = info.proxy_url;
  out.disable_compression = info.disable_compression;

  // A context without a user, or naming one that is not there, connects anonymously.
  std::string user_name = body.user.value_or("");
  if (!user_name.empty()) {
    if (const NamedUser* user = find_user(config, user_name); user != nullptr && user->user) {
      if (auto ok = load_user(*user->user, "user \"" + user_name + "\"", out); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  return out;
}

Result<ConnectionConfig> in_cluster_config(const KubeEnvironment& env) {
  std::string host = env.service_host.value_or("");
  std::string port = env.service_port.value_or("");
  if (host.empty() || port.empty()) {
    return fail(
        "not running in a cluster: KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT are not "
        "set");
  }
  ConnectionConfig out;
  bool ipv6 = host.find(':') != std::string::npos;
  out.server = "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + port;
  fs::path dir(env.service_account_dir);
  std::string token_path = (dir / "token").string();
  auto token = read_small_file(token_path, "service account token");
  if (!token) return std::unexpected(token.error());
  out.token_file = token_path;
  // Without ca.crt the system trust store still verifies the server.
  std::error_code ec;
  std::string ca_path = (dir / "ca.crt").string();
  if (fs::exists(ca_path, ec)) {
    auto ca = read_small_file(ca_path, "service account CA file");
    if (!ca) return std::unexpected(ca.error());
    if (auto ok = check_ca_pem(*ca, "The service account CA file " + ca_path); !ok)
      return std::unexpected(ok.error());
    out.ca_pem = std::move(*ca);
  }
  out.default_namespace = "default";
  if (auto ns = read_small_file((dir / "namespace").string(), "namespace file")) {
    std::string text = *ns;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
      text.pop_back();
    if (!text.empty()) out.default_namespace = text;
  }
  return out;
}

Result<ConnectionConfig> config_from_environment(const KubeEnvironment& env) {
  std::string kubeconfig_error;
  auto config = load_kubeconfig(env);
  if (config) {
    if (config->current_context.empty()) {
      kubeconfig_error = "the kubeconfig sets no current-context";
    } else {
      auto loaded = connection_config_for_context(*config, config->current_context);
      if (loaded) return loaded;
      kubeconfig_error = loaded.error();
    }
  } else {
    kubeconfig_error = config.error();
  }
  auto in_cluster = in_cluster_config(env);
  if (in_cluster) return in_cluster;
  return fail("no usable kubeconfig (" + kubeconfig_error + ") and no in-cluster configuration (" +
              in_cluster.error() + ")");
}

std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string server_for_display(std::string_view server) {
  auto scheme_end = server.find("://");
  if (scheme_end == std::string_view::npos) return std::string(server);
  auto host_start = scheme_end + 3;
  auto path_start = server.find('/', host_start);
  std::string_view authority =
      server.substr(host_start, path_start == std::string_view::npos ? std::string_view::npos
                                                                     : path_start - host_start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out(server.substr(0, host_start));
  out += authority;
  if (path_start != std::string_view::npos) out += server.substr(path_start);
  return out;
}

}  // namespace tarvelin::platform::kube
