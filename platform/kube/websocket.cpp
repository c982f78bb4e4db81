// Index of this file
// [SECTION] Credentials and server parts
// [SECTION] Socket
// [SECTION] Opening

#include "platform/kube/websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>

#include "platform/kube/connection.hpp"
#include "platform/kube/handoff.hpp"
#include "platform/kube/transport.hpp"
#include "platform/text/header_value.hpp"

namespace tarvelin::platform::kube::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Makes each awaited operation return its error code as a value instead of throwing, so every step
// below can turn a failure into its own KubeError.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// [SECTION] Credentials and server parts

template <class Token>
auto async_credential(std::shared_ptr<ClientCore> core, Token&& token) {
  // Wraps the callback form of with_credential() as an awaitable. That callback runs on the
  // transport's I/O thread, so the handler is wrapped to be answered on its own executor and the
  // coroutine does not go on running on the I/O thread.
  return asio::async_initiate<Token, void(Result<Credential>)>(
      [](auto handler, std::shared_ptr<ClientCore> client) {
        client->transport.with_credential(
            answer_on_own_executor<Result<Credential>>(std::move(handler)));
      },
      token, std::move(core));
}

// The parts of a server URL that the socket needs one by one. After endpoint_of() succeeds, host
// and port are never empty, and base_path is either empty or has no slash at its end.
struct Endpoint {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string base_path;
};

std::optional<Endpoint> endpoint_of(const std::string& server) {
  Endpoint e;
  std::string rest;
  if (server.starts_with("https://")) {
    rest = server.substr(8);
  } else if (server.starts_with("http://")) {
    e.tls = false;
    rest = server.substr(7);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) e.base_path = rest.substr(slash);
  while (!e.base_path.empty() && e.base_path.back() == '/') e.base_path.pop_back();
  // Drops any user info. The last '@' is the one that counts, and the path is already cut off, so
  // an '@' in the path cannot be mistaken for it.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    e.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      e.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    e.host = authority.substr(0, colon);
    if (colon != std::string::npos) e.port = authority.substr(colon + 1);
  }
  // Without a port the scheme decides: 443 for https, 80 for http.
  if (e.port.empty()) e.port = e.tls ? "443" : "80";
  if (e.host.empty()) return std::nullopt;
  return e;
}

bool is_ip_address(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Whole seconds print without decimals, so 10000 ms gives "10"; other values get the six decimals
// of std::to_string, so 1500 ms gives "1.500000".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  return std::to_string(static_cast<double>(ms.count()) / 1000.0);
}

// [SECTION] Socket

using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainWs = websocket::stream<beast::tcp_stream>;

using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using PlainWs = websocket::stream<beast::tcp_stream>;

// An open WebSocket with one reading and one writing coroutine, both on the same strand. The queue
// and the two state flags are touched only there, so they need no lock; send() and close() may
// come from other threads because they merely post. Both loops hold a shared pointer to the
// socket, which keeps it alive until they have ended.
template <class Ws>
class Socket final : public ChannelSocket, public std::enable_shared_from_this<Socket<Ws>> {
 public:
  // Members are initialised in the order they are declared, so ssl_ already owns the context when
  // make_ws() dereferences it. Moving ws_ above ssl_ in the class would break this.
  Socket(asio::strand<asio::any_io_executor> strand, std::string display,
         std::unique_ptr<asio::ssl::context> ssl)
      : strand_(strand),
        ssl_(std::move(ssl)),
        ws_(make_ws(strand, ssl_.get())),
        signal_(strand),
        display_(std::move(display)) {}

  Ws& ws() { return ws_; }
  // The subprotocol the server chose; empty until connect_socket() fills it in, which happens
  // before the socket is handed out.
  std::string picked;

  const std::string& protocol() const override { return picked; }
  asio::any_io_executor executor() const override { return strand_; }

  // The handlers are stored before the loops are spawned, since the first message can arrive as
  // soon as reading begins. Messages sent before this call wait in the queue until the writer
  // runs.
  void start(ChannelHandlers handlers) override {
    handlers_ = std::move(handlers);
    asio::co_spawn(strand_, read_loop(this->shared_from_this()), asio::detached);
    asio::co_spawn(strand_, write_loop(this->shared_from_this()), asio::detached);
  }

  // Queues the message and wakes the writer. `written`, when set, is called on the strand: with
  // true once the write has succeeded, with false when the write failed or the socket was already
  // closing or ended.
  void send(std::string message, std::function<void(bool)> written) override {
    asio::post(strand_, [self = this->shared_from_this(), message = std::move(message),
                         written = std::move(written)]() mutable {
      if (self->closing_ || self->ended_) {
        if (written) written(false);
        return;
      }
      self->queue_.push_back({std::move(message), std::move(written), false});
      self->signal_.cancel();
    });
  }

  // The close travels through the queue as a marker, so messages accepted before it are written
  // first and later ones are refused. A second call does nothing.
  void close() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      if (self->closing_) return;
      self->closing_ = true;
      self->queue_.push_back({{}, {}, true});
      self->signal_.cancel();
    });
  }

 private:
  struct Out {
    std::string bytes;
    std::function<void(bool)> written;
    bool close = false;
  };

  static asio::awaitable<void> read_loop(std::shared_ptr<Socket> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await self->ws_.async_read(buffer, use_tuple);
      if (ec) {
        std::optional<KubeError> error;
        // A close frame from the peer, or any read error after our own close(), is a normal end
        // and is reported without an error.
        if (ec != websocket::error::closed && !self->closing_) {
          error =
              make_error(KubeErrorKind::Connect, "The connection to the API server at " +
                                                     self->display_ + " broke: " + ec.message());
        }
        self->finish(std::move(error));
        co_return;
      }
      std::string message(static_cast<const char*>(buffer.data().data()), buffer.size());
      // async_read appends to the buffer, so without this the next message would start with the
      // bytes of this one.
      buffer.consume(buffer.size());
      if (self->handlers_.message) self->handlers_.message(std::move(message));
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Socket> self) {
    while (!self->ended_) {
      if (self->queue_.empty()) {
        // The timer serves as a wake-up signal: it never expires by itself, and cancel() ends the
        // wait. No wake-up is lost, because the check for an empty queue and the start of the wait
        // run on the strand without a break between them.
        self->signal_.expires_at(asio::steady_timer::time_point::max());
        co_await self->signal_.async_wait(use_tuple);
        continue;
      }
      // Moved out of the queue into a local, which keeps the bytes in place while the write is
      // suspended and the queue grows.
      Out out = std::move(self->queue_.front());
      self->queue_.pop_front();
      if (out.close) {
        co_await self->ws_.async_close(websocket::close_code::normal, use_tuple);
        break;
      }
      auto [ec, n] = co_await self->ws_.async_write(asio::buffer(out.bytes), use_tuple);
      if (out.written) out.written(!ec);
      if (ec) break;
    }
    // Whatever is left when the writer stops was not sent, so each waiting sender is told false.
    // Close markers have no callback, hence the check.
    for (auto& out : self->queue_) {
      if (out.written) out.written(false);
    }
    self->queue_.clear();
  }

  // Ends the socket once; the flag makes a repeated call harmless. Cancelling the timer wakes an
  // idle writer, which then sees ended_ and leaves, giving up its hold on the socket.
  void finish(std::optional<KubeError> error) {
    if (ended_) return;
    ended_ = true;
    signal_.cancel();
    if (handlers_.end) handlers_.end(std::move(error));
    handlers_ = {};  // they may hold the owner, which holds this
  }

  static Ws make_ws(asio::strand<asio::any_io_executor> strand, asio::ssl::context* ssl) {
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      return Ws(strand, *ssl);
    } else {
      return Ws(strand);
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  std::unique_ptr<asio::ssl::context> ssl_;  // outlives the stream that uses it
  Ws ws_;
  asio::steady_timer signal_;
  std::string display_;
  ChannelHandlers handlers_;
  std::deque<Out> queue_;
  bool closing_ = false;
  bool ended_ = false;
};

// [SECTION] Opening

KubeError upgrade_error(const http::response<http::string_body>& res, const std::string& display) {
  const int status = static_cast<int>(res.result_int());
  if (status >= 400) return api_error_from_answer(status, res.body());
  KubeError error = make_error(KubeErrorKind::Connect,
                               "The API server at " + display +
                                   " did not upgrade the connection to a WebSocket (HTTP " +
                                   std::to_string(status) + ")");
  error.http_status = status;
  return error;
}

Result<void> configure_tls(asio::ssl::context& ssl, const ConnectionConfig& config,
                           const Credential& credential) {
  try {
    if (config.insecure_skip_tls_verify) {
      ssl.set_verify_mode(asio::ssl::verify_none);
    } else {
      ssl.set_verify_mode(asio::ssl::verify_peer);
      // A configured CA takes the place of the system's trust store: the default paths are loaded
      // only when there is none.
      if (config.ca_pem.empty()) {
        ssl.set_default_verify_paths();
      } else {
        ssl.add_certificate_authority(asio::buffer(config.ca_pem));
      }
    }
    if (!credential.client_cert_pem.empty()) {
      ssl.use_certificate_chain(asio::buffer(credential.client_cert_pem));
      ssl.use_private_key(asio::buffer(credential.client_key_pem), asio::ssl::context::pem);
    }
  } catch (const std::exception&) {
    // OpenSSL's text can quote the material; say what failed instead.
    return fail("The TLS material of the connection cannot be used");
  }
  return {};
}

// Hostname (or IP) checked against the certificate, and SNI when a name.
void set_peer_name(SSL* ssl, const std::string& name, bool verify) {
  if (!is_ip_address(name)) {
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(name.c_str()));
  }
  // The server name above is sent even when verification is off, since a server may choose its
  // certificate by it.
  if (!verify) return;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_address(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    // Refuses wildcards that cover just part of a label, such as "api*.example.com"; a whole-label
    // "*.example.com" still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
}

// Takes the socket through name lookup, TCP connect, TLS and the upgrade, and returns it ready for
// start(). Several parameters are references held across suspensions, so the caller must await
// this directly and keep them alive until it returns.
template <class Ws>
asio::awaitable<KubeResult<std::shared_ptr<ChannelSocket>>> connect_socket(
    std::shared_ptr<Socket<Ws>> socket, const Endpoint& endpoint, const std::string& target,
    std::string authorization, std::string user_agent, const std::vector<std::string>& protocols,
    std::string peer_name, bool verify, std::chrono::milliseconds deadline,
    const std::string& display) {
  auto& ws = socket->ws();
  auto& lowest = beast::get_lowest_layer(ws);
  tcp::resolver resolver(socket->executor());
  auto [rec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_tuple);
  if (rec)
    co_return kube_fail(make_error(KubeErrorKind::Connect, "Cannot reach the API server at " +
                                                               display + ": " + rec.message()));
  // A single expiry covers connect, TLS handshake and upgrade together: if connecting takes 4 s of
  // 10 s, the other two share the remaining 6 s.
  lowest.expires_after(deadline);
  auto timed_out = [&] {
    return kube_fail(
        make_error(KubeErrorKind::Timeout, "The API server at " + display +
                                               " did not complete the WebSocket upgrade within " +
                                               seconds_text(deadline) + " s"));
  };
  auto [cec, ep] = co_await lowest.async_connect(results, use_tuple);
  if (cec == beast::error::timeout) co_return timed_out();
  if (cec)
    co_return kube_fail(make_error(KubeErrorKind::Connect, "Cannot reach the API server at " +
                                                               display + ": " + cec.message()));
  lowest.socket().set_option(tcp::no_delay(true));
  lowest.socket().set_option(asio::socket_base::keep_alive(true));
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    // Has to come before the handshake, which sends the server name and checks the certificate
    // against the name set here.
    set_peer_name(ws.next_layer().native_handle(), peer_name, verify);
    auto [tec] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tec == beast::error::timeout) co_return timed_out();
    if (tec)
      co_return kube_fail(make_error(KubeErrorKind::Tls, "TLS with the API server at " + display +
                                                             " failed: " + tec.message()));
  }
  std::string offered;
  // Joins the offers into one header value: "a" and "b" become "a, b".
  for (const auto& p : protocols) offered += (offered.empty() ? "" : ", ") + p;
  ws.set_option(websocket::stream_base::decorator(
      [authorization = std::move(authorization), offered,
       user_agent = std::move(user_agent)](websocket::request_type& req) {
        req.set(http::field::user_agent, user_agent);
        req.set(http::field::sec_websocket_protocol, offered);
        if (!authorization.empty()) req.set(http::field::authorization, authorization);
      }));
  websocket::response_type res;
  // Puts back the brackets that endpoint_of() removed, as the colons of an IPv6 address would
  // otherwise run into the port: "::1" and "6443" give "[::1]:6443".
  const std::string host = endpoint.host.find(':') != std::string::npos
                               ? "[" + endpoint.host + "]:" + endpoint.port
                               : endpoint.host + ":" + endpoint.port;
  auto [hec] = co_await ws.async_handshake(res, host, target, use_tuple);
  if (hec == beast::error::timeout) co_return timed_out();
  if (hec) {
    if (res.result_int() != 0 && res.result_int() != 101)
      co_return kube_fail(upgrade_error(res, display));
    co_return kube_fail(make_error(KubeErrorKind::Connect, "The WebSocket upgrade at " + display +
                                                               " failed: " + hec.message()));
  }
  socket->picked = std::string(res[http::field::sec_websocket_protocol]);
  // The peer has to settle on one of the offered protocols; an answer that names none gives an
  // empty string and fails here as well.
  if (std::find(protocols.begin(), protocols.end(), socket->picked) == protocols.end()) {
    co_return kube_fail(
        make_error(KubeErrorKind::Decode, "The API server at " + display +
                                              " picked no offered WebSocket protocol (\"" +
                                              socket->picked + "\")"));
  }
  // The opening's expiry must go before the WebSocket's own timeouts take over, or it would cut
  // the open connection once the deadline passed.
  lowest.expires_never();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = deadline;
  timeouts.idle_timeout = std::chrono::seconds(60);  // a ping goes out after half of it
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.binary(true);
  // A message above 16 MiB makes the read fail, which ends the socket through read_loop().
  ws.read_message_max(std::size_t{16} << 20);
  co_return std::shared_ptr<ChannelSocket>(std::move(socket));
}

}  // namespace

asio::awaitable<KubeResult<std::shared_ptr<ChannelSocket>>> open_channel_socket(
    Client client, std::string target, std::vector<std::string> protocols,
    asio::any_io_executor executor) {
  // Refers into the client's core; `client` is held by value in this coroutine, so the reference
  // stays good across the awaits.
  const ConnectionConfig& config = client.core()->transport.config();
  const std::string display = client.core()->transport.display_server();
  if (!config.proxy_url.empty()) {
    co_return kube_fail(make_error(KubeErrorKind::Config,
                                   "Exec and port-forward cannot go through the proxy " +
                                       server_for_display(config.proxy_url) + " of this context"));
  }
  auto endpoint = endpoint_of(config.server);
  if (!endpoint)
    co_return kube_fail(
        make_error(KubeErrorKind::Config, "The server URL " + display + " cannot be used"));
  auto op = async_credential(client.core(), asio::use_awaitable);
  auto credential = co_await std::move(op);
  if (!credential) co_return kube_fail(make_error(KubeErrorKind::Auth, credential.error()));
  std::string authorization;
  // A token wins over a user name and password; with neither, the header is left out.
  if (!credential->token.empty()) {
    authorization = "Bearer " + credential->token;
  } else if (!config.username.empty() || !config.password.empty()) {
    authorization = "Basic " + encode_base64(config.username + ":" + config.password);
  }
  // Checked before it goes into a header, where a line break would end the line and start another
  // one.
  if (!text::header_text_allowed(authorization, text::HeaderRule::FieldValue)) {
    co_return kube_fail(make_error(
        KubeErrorKind::Auth, "The token from the credential source contains control characters"));
  }
  // The base path has lost its closing slash, so "/k8s" and "/api/v1" join as "/k8s/api/v1".
  const std::string full_target = endpoint->base_path + target;
  auto strand = asio::make_strand(executor);
  // The timeouts of the REST path bound the whole opening here.
  const std::chrono::milliseconds deadline =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds(10000));
  const std::string user_agent = "tarvelin/0.1";
  if (!endpoint->tls) {
    auto socket = std::make_shared<Socket<PlainWs>>(strand, display, nullptr);
    co_return co_await connect_socket(socket, *endpoint, full_target, std::move(authorization),
                                      user_agent, protocols, {}, false, deadline, display);
  }
  auto ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  auto configured = configure_tls(*ssl, config, *credential);
  if (!configured) co_return kube_fail(make_error(KubeErrorKind::Tls, configured.error()));
  // The configured name replaces the host both for SNI and for the certificate check, while the
  // connection still goes to the host in the URL.
  const std::string peer = config.tls_server_name.empty() ? endpoint->host : config.tls_server_name;
  auto socket = std::make_shared<Socket<TlsWs>>(strand, display, std::move(ssl));
  co_return co_await connect_socket(socket, *endpoint, full_target, std::move(authorization),
                                    user_agent, protocols, peer, !config.insecure_skip_tls_verify,
                                    deadline, display);
}

}  // namespace tarvelin::platform::kube::detail
