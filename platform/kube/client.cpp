#include "platform/kube/client.hpp"

#include "platform/kube/transport.hpp"
#include "platform/text/header_value.hpp"

namespace tarvelin::platform::kube {

const std::string& Client::server() const { return core_->server; }
const std::string& Client::default_namespace() const { return core_->default_namespace; }
const std::string& Client::context_name() const { return core_->context_name; }

Result<Client> make_client(ConnectionConfig config, ClientOptions options) {
  if (config.server.empty()) return fail("The connection configuration has no server");
  // A line break in a token would let it add headers of its own.
  if (!text::header_text_allowed(config.token, text::HeaderRule::NoControls))
    return fail("The token contains control characters");
  if (!text::header_text_allowed(config.tls_server_name, text::HeaderRule::NoControls) ||
      config.tls_server_name.find(':') != std::string::npos) {
    return fail("tls-server-name must be a plain host name");
  }
  return Client(std::make_shared<detail::ClientCore>(std::move(config), std::move(options)));
}

Result<Client> client_from_environment(const KubeEnvironment& env, ClientOptions options) {
  auto config = config_from_environment(env);
  if (!config) return std::unexpected(config.error());
  return make_client(std::move(*config), std::move(options));
}

}  // namespace tarvelin::platform::kube
