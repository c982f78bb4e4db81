// python3's kubernetes client forwards a pod port through the fake API server
// over WebSocket to an HTTP responder on loopback, byte for byte; a port with
// nothing behind it comes back on the error channel.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

using testing::TempDir;

// Answers one HTTP request on 127.0.0.1 with `reply`, then closes; gives up
// after a few seconds so a client that never comes cannot hang the test.
class OneShotHttp {
 public:
  // The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one, which
  // getsockname then reads back. If bind or listen fails, port_ stays 0 and no thread starts, so
  // callers must check port() before use.
  explicit OneShotHttp(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0)
      return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes before the close because serve() polls and accepts on listener_. With no client
  // at all this waits out the 30 second poll.
  ~OneShotHttp() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  // The thread holds `this`, so the object must stay where it was built. Deleting the copies also
  // rules out implicit moves.
  OneShotHttp(const OneShotHttp&) = delete;
  OneShotHttp& operator=(const OneShotHttp&) = delete;

  std::uint16_t port() const { return port_; }
  // What the client sent; waits for the responder to finish.
  const std::string& request() {
    // The thread fills request_ without a lock, and the join is what makes reading it here free of
    // a race. The joinable() check lets this be called again, and lets the destructor run
    // afterwards.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd lfd{listener_, POLLIN, 0};
    if (::poll(&lfd, 1, 30000) <= 0) return;
    int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    char buffer[4096];
    // The blank line that ends the headers may be split between two reads, so the search covers
    // everything gathered so far. A timeout, error or early close only ends the reading: the reply
    // is still sent.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd cfd{conn, POLLIN, 0};
      if (::poll(&cfd, 1, 30000) <= 0) break;
      ssize_t n = ::read(conn, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = reply_;
    while (!rest.empty()) {
      // send may accept only part of the data, hence the loop over what is left. MSG_NOSIGNAL
      // turns a peer that has gone into an error return instead of a SIGPIPE that would end the
      // test process.
      ssize_t n = ::send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(conn);
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

// The four arguments must match the order of spec.argv in the test. The received bytes go to a
// file because they are binary, while stdout carries only the two error lines that the test
// searches for.
constexpr const char* kScript = R"PY(
import sys
from kubernetes import client
from kubernetes.stream import portforward

server, ca, token, out_path = sys.argv[1:5]
config = client.Configuration()
config.host = server
config.ssl_ca_cert = ca
config.api_key = {"authorization": "Bearer " + token}
api = client.CoreV1Api(client.ApiClient(config))

def fetch(port, request):
    pf = portforward(api.connect_get_namespaced_pod_portforward, "web", "default", ports=str(port))
    sock = pf.socket(port)
    sock.settimeout(20)
    if request:
        sock.sendall(request)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    return data, pf.error(port)

data, error = fetch(8080, b"GET /blob HTTP/1.0\r\nHost: web\r\n\r\n")
with open(out_path, "wb") as f:
    f.write(data)
print("served-error:", error)
# The server ends this one at once, so there is nothing to send: only the error to read.
_, error = fetch(9090, None)
print("unserved-error:", error)
)PY";

// Debian's python3 carries the kubernetes module; a python3 earlier on PATH may not.
std::string python_with_kubernetes() {
  // Each candidate is tried by really importing the module, so a python3 without it falls through
  // to the next. An empty result makes the test skip.
  for (const std::string candidate : {"python3", "/usr/bin/python3"}) {
    ProcessSpec spec;
    spec.argv = {candidate, "-c", "import kubernetes.stream"};
    spec.env = environment_with({});
    spec.timeout = std::chrono::seconds(30);
    auto out = run_process(spec);
    if (out && out->exit_code == 0) return candidate;
  }
  return "";
}

TEST(PythonPortForward, HttpThroughTheForwardArrivesWholeAndAnUnservedPortReportsAnError) {
  const std::string python = python_with_kubernetes();
  if (python.empty()) GTEST_SKIP() << "python3 with the kubernetes module is not installed";

  // Bytes of every value and a body bigger than one WebSocket message.
  std::string body;
  // 7 shares no factor with 256, so each full run of 256 bytes holds every value once, and i / 256
  // shifts each run by one: byte 0 is 0, byte 256 is 1. A lost or swapped run therefore changes
  // the content.
  for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
  OneShotHttp http(reply);
  ASSERT_NE(http.port(), 0);

  test::FakeKube fake;
  TempDir dir;
  fake.add_object(testing::pod("default", "web"));
  // Only 8080 is mapped to the responder. 9090 stays unmapped, which is what the script's second
  // fetch relies on.
  test::forward_pod_port(fake, "default", "web", 8080, http.port());
  const std::string ca = dir.write("ca.pem", fake.ca_pem());
  const std::string script = dir.write("forward.py", kScript);
  const std::string received = dir.path("received.bin");

  ProcessSpec spec;
  spec.argv = {python, script, fake.server(), ca, fake.token(), received};
  spec.env = environment_with({{"HOME", dir.path()}});
  spec.capture_stderr = true;
  spec.timeout = std::chrono::seconds(60);
  auto out = run_process(spec);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  ASSERT_EQ(out->exit_code, 0) << out->stdout_text << out->stderr_text;

  const std::string got = testing::read_file(received);
  EXPECT_EQ(got.size(), reply.size());
  // A plain comparison keeps a mismatch from printing some 300 kB of binary data into the log.
  EXPECT_TRUE(got == reply) << "the forwarded bytes differ from what the server sent";
  EXPECT_NE(http.request().find("GET /blob HTTP/1.0\r\n"), std::string::npos) << http.request();
  EXPECT_NE(out->stdout_text.find("served-error: None"), std::string::npos) << out->stdout_text;
  EXPECT_NE(out->stdout_text.find("unserved-error: error forwarding port 9090"), std::string::npos)
      << out->stdout_text;
}

}  // namespace
}  // namespace tarvelin::platform::kube
