// Port-forward over WebSocket through the fake API server to a local HTTP
// server, with Beast's HTTP client running over the forwarded stream.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "platform/kube/port_forward.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using testing::run_await;

// Answers one request with `body` and closes, like the bridge does.
class OneShotHttpServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening before the thread
  // starts, so a client may connect as soon as the constructor returns, even if accept has not
  // been reached yet.
  explicit OneShotHttpServer(std::string body)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        body_(std::move(body)) {
    port_ = acceptor_.local_endpoint().port();
    // Starts last because the lambda uses the acceptor, body_ and request_ through this. Calls
    // take an error_code, since an exception leaving a thread function would terminate the test
    // program.
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::string text;
      asio::read_until(socket, asio::dynamic_buffer(text), "\r\n\r\n", ec);
      // read_until may pull in bytes past the blank line, so the text is cut just after it; the 4
      // is the length of the delimiter. request_ is stored before the answer is written, so a
      // client holding the response finds it filled.
      request_ = text.substr(0, text.find("\r\n\r\n") + 4);
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                           "\r\nConnection: close\r\n\r\n" + body_;
      asio::write(socket, asio::buffer(answer), ec);
    });
  }
  ~OneShotHttpServer() {
    boost::system::error_code ignored;  // unblocks an accept nobody came to
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  const std::string& request() const { return request_; }

 private:
  asio::io_context io_;
  // Must stay below io_, which its constructor uses.
  tcp::acceptor acceptor_;
  std::string body_;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(PortForward, AnHttpGetOverTheForwardArrivesWhole) {
  test::FakeKube fake;
  fake.add_object(testing::pod("tarvelin", "bridge-0"));
  std::string body;
  // Running numbers make the content depend on position, so a lost, repeated or swapped chunk
  // shows up in the comparison. The loop overshoots: the last entry, "1187464,", brings the size
  // to 8388610, and the resize drops 2 bytes to land on 8388608.
  for (std::size_t i = 0; body.size() < 8 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  body.resize(8 * 1024 * 1024);
  OneShotHttpServer server(body);
  // Maps pod port 8787 to the port the system chose, so the server has to exist first.
  test::forward_pod_port(fake, "tarvelin", "bridge-0", 8787, server.port());
  Client client = testing::fake_client(fake);
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
    std::vector<std::uint16_t> ports{8787};
    auto forward = co_await open_port_forward(client, "tarvelin", "bridge-0", ports);
    if (!forward) co_return kube_fail(std::move(forward.error()));
    auto stream = forward->take_stream(8787);
    // The first take must yield a stream and the second must not; either failure ends in the same
    // error.
    if (!stream || forward->take_stream(8787))
      co_return kube_fail(make_error(KubeErrorKind::Decode, "stream taken twice"));
    http::request<http::empty_body> req{http::verb::get, "/v1/metrics?x=1", 11};
    req.set("host", "tarvelin-collector");
    req.set("connection", "close");
    co_await http::async_write(*stream, req, asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Exactly the body's size, which still passes; a larger body in this test needs a higher limit
    // here.
    parser.body_limit(8 * 1024 * 1024);
    co_await http::async_read(*stream, buffer, parser, asio::use_awaitable);
    co_return parser.get().body();
  }());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->size(), body.size());
  // Compared as a bool so that a mismatch does not print both 8 MiB strings.
  EXPECT_TRUE(*result == body);
  // rfind with position 0 matches only at the very start, so this checks the whole request line,
  // query included.
  EXPECT_EQ(server.request().rfind("GET /v1/metrics?x=1 HTTP/1.1\r\n", 0), 0u) << server.request();
}

TEST(PortForward, RefusalsKeepTheirHttpStatus) {
  test::FakeKube fake;
  fake.add_object(testing::pod("tarvelin", "bridge-0"));
  fake.fail("GET", "/pods/bridge-0/portforward$", 403, "Forbidden",
            "cannot create pods/portforward");
  Client client = testing::fake_client(fake);
  struct Case {
    const char* name;
    std::string pod;
    int http_status;
  };
  // The scripted 403 names bridge-0 in its path, so it does not apply to "nope", a pod that was
  // never added.
  const Case cases[] = {{"forbidden", "bridge-0", 403}, {"missing pod", "nope", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_await([&]() -> asio::awaitable<KubeResult<bool>> {
      std::vector<std::uint16_t> ports{8787};
      auto forward = co_await open_port_forward(client, "tarvelin", c.pod, ports);
      if (!forward) co_return kube_fail(std::move(forward.error()));
      co_return true;
    }());
    // Stops here on unexpected success, because error() is read next.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, KubeErrorKind::Api);
    EXPECT_EQ(result.error().http_status, c.http_status) << result.error().text;
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
