/*
 * Obtains a credential by running the command that a kubeconfig user names. run_exec_plugin
 * settles whether the run is interactive, describes it to the plugin through KUBERNETES_EXEC_INFO,
 * starts the process and sorts out the ways it can fail. Only after an exit with status 0 does its
 * standard output go to parse_exec_credential, which checks the object step by step before handing
 * over a Credential. Each failure comes back as an error text that names the plugin's command.
 */
#include "platform/kube/exec_credential.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/bounded_tree.hpp"
#include "platform/kube/connection.hpp"
#include "platform/kube/process.hpp"
#include "platform/kube/tls_material.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::platform::kube {
namespace {

using nlohmann::ordered_json;

// The error text for oversized output in run_exec_plugin spells this limit out as 1 MiB, so the
// two must change together.
constexpr std::size_t max_plugin_output = 1024 * 1024;

std::string plugin_name(const ExecConfig& exec) { return "The exec plugin " + exec.command; }

std::string seconds_text(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (auto rest = ms.count() % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros of the fraction: for 1050 ms the rest is 50, "1050"
    // without its first digit is "050", and the text becomes "1.05". The rest is not zero here, so
    // stripping zeros stops before the point.
    text += "." + std::to_string(rest + 1000).substr(1);
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

std::string string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return {};
}

}  // namespace

// The ordered JSON type writes members in the order they are set. Optional cluster members are
// left out when empty or false, so the plugin sees only what was configured.
std::string exec_info_json(const ExecConfig& exec, const ExecClusterInfo& cluster,
                           bool interactive) {
  ordered_json info;
  info["kind"] = "ExecCredential";
  info["apiVersion"] = exec.api_version;
  ordered_json spec = ordered_json::object();
  if (exec.provide_cluster_info) {
    ordered_json c;
    c["server"] = cluster.server;
    if (!cluster.tls_server_name.empty()) c["tls-server-name"] = cluster.tls_server_name;
    if (cluster.insecure_skip_tls_verify) c["insecure-skip-tls-verify"] = true;
    // ca_pem holds PEM text, while this field carries base64 of it, the same form a kubeconfig
    // uses.
    if (!cluster.ca_pem.empty()) c["certificate-authority-data"] = encode_base64(cluster.ca_pem);
    if (!cluster.proxy_url.empty()) c["proxy-url"] = cluster.proxy_url;
    if (cluster.disable_compression) c["disable-compression"] = true;
    c["config"] = nullptr;
    spec["cluster"] = std::move(c);
  }
  spec["interactive"] = interactive;
  info["spec"] = std::move(spec);
  return info.dump();
}

Result<Credential> parse_exec_credential(std::string_view output, const ExecConfig& exec) {
  // The output may hold secrets: no error text below quotes any of it.
  nlohmann::json doc;
  // Excessive depth is told apart first to get its own error; other unusable output is caught by
  // the next check.
  if (json::read_bounded_tree(output, doc) == json::TreeFault::too_deep) {
    return fail(plugin_name(exec) + " printed JSON that " + json::too_deep_text());
  }
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(plugin_name(exec) + " did not print an ExecCredential JSON object");
  }
  if (string_member(doc, "kind") != "ExecCredential") {
    return fail(plugin_name(exec) + " printed an object that is not an ExecCredential");
  }
  // The answer must use the very version that exec_info_json sent; another one is refused, not
  // converted.
  if (string_member(doc, "apiVersion") != exec.api_version) {
    return fail(plugin_name(exec) + " answered with another apiVersion than " + exec.api_version);
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object())
    return fail(plugin_name(exec) + " printed no status");
  Credential credential;
  credential.token = string_member(*status, "token");
  credential.client_cert_pem = string_member(*status, "clientCertificateData");
  credential.client_key_pem = string_member(*status, "clientKeyData");
  // A token or a certificate is enough, and both may be present. A key alone counts as neither and
  // stops here.
  if (credential.token.empty() && credential.client_cert_pem.empty()) {
    return fail(plugin_name(exec) + " printed neither a token nor a client certificate");
  }
  // True when exactly one of the two is empty. This holds even beside a usable token: a token with
  // a key but no certificate is refused.
  if (credential.client_cert_pem.empty() != credential.client_key_pem.empty()) {
    return fail(plugin_name(exec) +
                " printed a client certificate without its key, or a key without its certificate");
  }
  if (!credential.client_cert_pem.empty()) {
    // Having both parts does not show that they fit, so the pair is checked here, where the error
    // can still name the plugin as its source.
    if (auto ok = check_client_pair(credential.client_cert_pem, credential.client_key_pem,
                                    "the exec plugin " + exec.command);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Without a timestamp expiry stays unset, while one that cannot be read fails the whole
  // credential and is not taken as "no expiry".
  if (std::string expiry = string_member(*status, "expirationTimestamp"); !expiry.empty()) {
    auto at = text::parse_rfc3339(expiry);
    if (!at)
      return fail(plugin_name(exec) + " printed an expirationTimestamp that is not RFC 3339");
    // The clock's nanosecond count ends in 2262; anything later never expires.
    constexpr std::int64_t last_second = 9'000'000'000;
    // The sum below is counted in nanoseconds, and a signed 64-bit count ends near 9'223'372'036
    // seconds. The limit lies a little under that, in the year 2255.
    if (at->seconds < last_second) {
      credential.expiry = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(at->seconds) + std::chrono::nanoseconds(at->nanoseconds)));
    }
  }
  return credential;
}

Result<Credential> run_exec_plugin(const ExecConfig& exec, const ExecClusterInfo& cluster,
                                   const ExecRunOptions& options) {
  // An unset mode counts as IfAvailable: interactive with a terminal, not interactive without one.
  // Always refuses to run without a terminal, and Never stays non-interactive even with one.
  auto mode = exec.interactive_mode.value_or(ExecInteractiveMode::IfAvailable);
  if (mode == ExecInteractiveMode::Always && !options.stdin_is_terminal) {
    return fail(
        plugin_name(exec) +
        " needs an interactive terminal (interactiveMode Always), and standard input is not one");
  }
  const bool interactive = mode != ExecInteractiveMode::Never && options.stdin_is_terminal;

  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& var : exec.env) env.emplace_back(var.name, var.value);
  // This must be the same interactive value that sets inherit_stdin below, or the plugin would be
  // told of an input it does not have.
  env.emplace_back("KUBERNETES_EXEC_INFO", exec_info_json(exec, cluster, interactive));

  ProcessSpec spec;
  spec.argv.push_back(exec.command);
  spec.argv.insert(spec.argv.end(), exec.args.begin(), exec.args.end());
  spec.env = environment_with(env);
  spec.inherit_stdin = interactive;
  spec.inherit_stderr = interactive;
  // An interactive run gets its own limit, by default 300 s against 60 s, as it may wait for a
  // person to type.
  spec.timeout = interactive ? options.interactive_timeout : options.timeout;
  spec.max_output_bytes = max_plugin_output;

  auto outcome = run_process(spec);
  if (!outcome) {
    // A missing command is the one case where the kubeconfig's install hint helps, so it is added
    // only here.
    if (outcome.error().not_found) {
      std::string text =
          "The exec plugin command " + exec.command + " was not found or is not executable";
      if (!exec.install_hint.empty()) text += ". " + exec.install_hint;
      return fail(std::move(text));
    }
    return fail(plugin_name(exec) + " could not be started: " + outcome.error().text);
  }
  // The two limits are tested before signal and exit status, so when several are set the error
  // names the limit that was hit.
  if (outcome->timed_out) {
    return fail(plugin_name(exec) + " did not finish within " + seconds_text(spec.timeout) + " s");
  }
  if (outcome->output_too_large) return fail(plugin_name(exec) + " printed more than 1 MiB");
  if (outcome->signal != 0) {
    return fail(plugin_name(exec) + " was ended by signal " + std::to_string(outcome->signal));
  }
  if (outcome->exit_code != 0) {
    return fail(plugin_name(exec) + " exited with status " + std::to_string(outcome->exit_code));
  }
  return parse_exec_credential(outcome->stdout_text, exec);
}

}  // namespace tarvelin::platform::kube
