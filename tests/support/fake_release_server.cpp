/*
 * Answers HTTPS requests on a loopback port from a table of prepared routes and records what
 * clients sent. The constructor creates the certificates, binds the port and starts one thread,
 * which accepts and serves connections one after another, a single request on each. Tests change
 * routes and read the recorded requests from their own threads, so both are guarded by one mutex.
 * The destructor stops and joins that thread before the shared state goes away.
 */
#include "tests/support/fake_release_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/test_certs.hpp"

namespace tarvelin::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct FakeReleaseServer::Impl {
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  // Guards routes and seen. The port and CA path need no lock because they are set before the
  // thread starts.
  mutable std::mutex mutex;
  std::map<std::string, ReleaseRoute> routes;
  std::vector<std::string> seen;
  std::string ca_path;
  unsigned short port = 0;

  void serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    asio::streambuf buffer;
    asio::read_until(stream, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    // A request body (telemetry POSTs) is read whole, so requests() shows it.
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      if (auto at = head.find(name); at != std::string::npos)
        length = std::stoul(head.substr(at + 16));
    }
    const std::size_t head_end = head.find("\r\n\r\n") + 4;
    // read_until may already have fetched part of the body along with the headers, so only the
    // remainder is read here. If the client stops early, what did arrive is still recorded.
    while (head.size() < head_end + length) {
      char more[4096];
      const std::size_t n = stream.read_some(asio::buffer(more), ec);
      if (ec) break;
      head.append(more, n);
    }
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
    // position 4: "/a".
    std::string path = head.substr(first_space + 1, second_space - first_space - 1);
    ReleaseRoute route = answer(404, "not found");
    {
      std::lock_guard lock(mutex);
      seen.push_back(head);
      auto it = routes.find(path);
      // A route registered with its query string wins; otherwise /m?x=1 falls back to /m. The
      // route is copied, so the lock isn't held while the answer is written.
      if (it == routes.end()) it = routes.find(path.substr(0, path.find('?')));
      if (it != routes.end()) route = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : route.headers) out += name + ": " + value + "\r\n";
    if (route.send_length)
      out += "Content-Length: " + std::to_string(route.content_length.value_or(route.body.size())) +
             "\r\n";
    out += "\r\n";
    std::string body = route.body;
    // The announced length was computed from the full body: with 10 bytes and cut_after 4, the
    // client is told 10 and receives 4.
    if (route.cut_after && *route.cut_after < body.size()) body.resize(*route.cut_after);
    out += body;
    asio::write(stream, asio::buffer(out), ec);
    stream.shutdown(ec);
  }
};

FakeReleaseServer::FakeReleaseServer() : impl_(std::make_unique<Impl>()) {
  const TestCa ca = make_test_ca("tarvelin-release-ca");
  const CertKey leaf = issue_server_cert(ca, {"localhost"}, {"127.0.0.1"});
  impl_->ssl.use_certificate_chain(asio::buffer(leaf.cert_pem));
  impl_->ssl.use_private_key(asio::buffer(leaf.key_pem), asio::ssl::context::pem);
  // Process id and object address keep the files of servers running at the same time apart.
  impl_->ca_path = (std::filesystem::temp_directory_path() /
                    ("tarvelin-release-ca-" + std::to_string(::getpid()) + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem"))
                       .string();
  std::ofstream(impl_->ca_path) << ca.cert_pem;
  // Port 0 lets the system choose a free port, which is read back after the bind for url() to use.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      boost::system::error_code ec;
      tcp::socket socket(impl->io);
      impl->acceptor.accept(socket, ec);
      // The flag is checked again after accept, so the destructor's wake-up connection isn't
      // served as a request.
      if (ec || impl->stopping) break;
      impl->serve(std::move(socket));
    }
  });
}

FakeReleaseServer::~FakeReleaseServer() {
  // This must be set before the connection below, or the thread would go back to waiting in accept
  // and join would never return.
  impl_->stopping = true;
  // A connection of our own wakes the blocking accept.
  boost::system::error_code ec;
  tcp::socket poke(impl_->io);
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  impl_->thread.join();
  std::filesystem::remove(impl_->ca_path, ec);
}

void FakeReleaseServer::route(const std::string& path, ReleaseRoute answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(answer);
}

std::string FakeReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

const std::string& FakeReleaseServer::ca_file() const { return impl_->ca_path; }

std::vector<std::string> FakeReleaseServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace tarvelin::test
