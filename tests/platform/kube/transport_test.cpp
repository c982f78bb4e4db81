#include "platform/kube/transport.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/kube/requests.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using testing::run_await;

using Clock = std::chrono::steady_clock;

// Waits for something the fake reports; bounded so a fault fails the test
// instead of hanging it.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Transport, TlsIsVerifiedUnlessTheConfigSaysInsecure) {
  test::FakeKube fake;
  fake.add_object(testing::namespace_object("shop"));
  auto other_ca = test::make_test_ca("another-ca");
  struct Case {
    const char* name;
    std::function<void(ConnectionConfig&)> change;
    std::string error_start;  // empty: the request succeeds
  };
  const std::string port = std::to_string(fake.port());
  const Case cases[] = {
      {"the fake's CA", [](ConnectionConfig&) {}, ""},
      {"host name instead of IP",
       [&](ConnectionConfig& c) { c.server = "https://localhost:" + port; }, ""},
      {"tls-server-name in the certificate",
       [](ConnectionConfig& c) { c.tls_server_name = "localhost"; }, ""},
      {"insecure without a CA",
       [](ConnectionConfig& c) {
         c.ca_pem.clear();
         c.insecure_skip_tls_verify = true;
       },
       ""},
      {"a second CA", [&](ConnectionConfig& c) { c.ca_pem = other_ca.cert_pem; },
       "TLS with the API server at " + fake.server() + " failed: SSL certificate problem"},
      {"the system trust store", [](ConnectionConfig& c) { c.ca_pem.clear(); },
       "TLS with the API server at " + fake.server() + " failed"},
      {"tls-server-name not in the certificate",
       [](ConnectionConfig& c) { c.tls_server_name = "api.other.example"; },
       "TLS with the API server at " + fake.server() + " failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfig config = testing::fake_config(fake);
    c.change(config);
    auto answer = run_await(
        get_object(testing::client_for(config), kinds::namespace_type(), std::nullopt, "shop"));
    if (c.error_start.empty()) {
      EXPECT_TRUE(answer) << answer.error().text;
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, KubeErrorKind::Tls);
    EXPECT_EQ(answer.error().text.rfind(c.error_start, 0), 0u) << answer.error().text;
  }
}

TEST(Transport, ClientCertificatesOfBothKeyKinds) {
  test::FakeKubeOptions options;
  options.token.clear();
  options.client_cert_cn = "alice";
  test::FakeKube fake(options);
  fake.add_object(testing::namespace_object("shop"));
  auto rsa = testing::python_client_cert("rsa", "alice", fake.ca().cert_pem, fake.ca().key_pem);
  auto ec = fake.issue_client_cert("alice");
  auto stranger = fake.issue_client_cert("mallory");
  struct Case {
    const char* name;
    std::string cert, key;
    int status;  // 0: success
  };
  const Case cases[] = {
      {"RSA key", rsa.cert, rsa.key, 0},
      {"EC key", ec.cert_pem, ec.key_pem, 0},
      {"certificate of someone else", stranger.cert_pem, stranger.key_pem, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    ConnectionConfig config = testing::fake_config(fake);
    config.token.clear();
    config.client_cert_pem = c.cert;
    config.client_key_pem = c.key;
    auto answer = run_await(
        get_object(testing::client_for(config), kinds::namespace_type(), std::nullopt, "shop"));
    if (c.status == 0) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(fake.requests().at(0).user, "alice");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().http_status, c.status);
    }
  }
}

TEST(Transport, DeadServersFailWithinTheirTimeouts) {
  test::FakeKube fake;
  fake.hang("^/api/v1/namespaces/shop/pods$");
  testing::SilentListener silent;
  struct Case {
    const char* name;
    std::string server;
    std::string proxy;
    KubeErrorKind kind;
    std::string text;
  };
  const std::string refused = "https://127.0.0.1:" + std::to_string(test::refused_port());
  const std::string black_hole = "https://127.0.0.1:" + std::to_string(silent.port);
  const std::string dead_proxy =
      "http://user:pr0xy-pass@127.0.0.1:" + std::to_string(test::refused_port());
  const Case cases[] = {
      {"refused port", refused, "", KubeErrorKind::Connect,
       "Cannot reach the API server at " + refused + ": "},
      {"nothing answers the handshake", black_hole, "", KubeErrorKind::Timeout,
       "The API server at " + black_hole + " did not accept a connection within 0.3 s"},
      {"server that never answers", fake.server(), "", KubeErrorKind::Timeout,
       "The API server at " + fake.server() + " sent nothing for 1 s"},
      {"proxy that is down", fake.server(), dead_proxy, KubeErrorKind::Connect,
       "Cannot reach the API server at " + fake.server() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfig config = testing::fake_config(fake);
    config.server = c.server;
    config.proxy_url = c.proxy;
    ClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(300);
    options.stall_timeout = std::chrono::seconds(1);
    auto started = Clock::now();
    auto answer =
        run_await(list_objects(testing::client_for(config, options), kinds::pod(), "shop"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind);
    EXPECT_EQ(answer.error().text.rfind(c.text, 0), 0u) << answer.error().text;
    EXPECT_EQ(answer.error().text.find("pr0xy-pass"), std::string::npos) << answer.error().text;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(Transport, LimitsTheAnswerSize) {
  test::FakeKube fake;
  for (int i = 0; i < 20; ++i) fake.add_object(testing::pod("shop", "pod-" + std::to_string(i)));
  ClientOptions options;
  options.max_body_bytes = 2000;
  auto answer = run_await(list_objects(testing::fake_client(fake, options), kinds::pod(), "shop"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, KubeErrorKind::TooLarge);
  EXPECT_EQ(answer.error().text, "The answer from the API server at " + fake.server() +
                                     " is larger than the limit of 2000 bytes");
}

TEST(Transport, CapsRequestsInFlight) {
  struct Case {
    const char* name;
    std::size_t cap;
    int requests;
  };
  const Case cases[] = {{"small cap", 4, 24}, {"default cap", ClientOptions{}.max_in_flight, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeKube server;
    server.delay("^/api/v1/namespaces/ns-\\d+/pods$", std::chrono::milliseconds(20));
    ClientOptions options;
    options.max_in_flight = c.cap;
    Client client = testing::fake_client(server, options);
    asio::io_context io;
    std::vector<std::future<KubeResult<ObjectList>>> answers;
    for (int i = 0; i < c.requests; ++i) {
      answers.push_back(asio::co_spawn(
          io, list_objects(client, kinds::pod(), "ns-" + std::to_string(i)), asio::use_future));
    }
    // Two threads on the caller's side: completions must not care which one runs them.
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    for (auto& answer : answers) {
      auto list = answer.get();
      EXPECT_TRUE(list) << list.error().text;
    }
    EXPECT_LE(server.max_in_flight(), static_cast<int>(c.cap));
    EXPECT_GE(server.max_in_flight(), 2);
  }
}

// Over HTTP/1.1 every read in flight has a connection of its own; the next
// burst of reads finds them all still open.
TEST(Transport, ABurstKeepsItsConnectionsForTheNext) {
  test::FakeKube server;
  server.delay("^/api/v1/namespaces/ns-\\d+/pods$", std::chrono::milliseconds(20));
  ClientOptions options;
  options.max_in_flight = 8;
  Client client = testing::fake_client(server, options);
  const auto burst = [&] {
    asio::io_context io;
    std::vector<std::future<KubeResult<ObjectList>>> answers;
    for (int i = 0; i < 40; ++i) {
      answers.push_back(asio::co_spawn(
          io, list_objects(client, kinds::pod(), "ns-" + std::to_string(i)), asio::use_future));
    }
    io.run();
    for (auto& answer : answers) {
      auto list = answer.get();
      EXPECT_TRUE(list) << list.error().text;
    }
  };
  burst();
  const int opened = server.tls_connections();
  EXPECT_GE(opened, 2);
  EXPECT_LE(opened, 8);
  burst();
  EXPECT_EQ(server.tls_connections(), opened);
}

TEST(Transport, CopiesShareOneConnection) {
  test::FakeKube fake;
  fake.add_object(testing::namespace_object("shop"));
  Client first = testing::fake_client(fake);
  Client copy = first;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run_await(
        get_object(i % 2 == 0 ? first : copy, kinds::namespace_type(), std::nullopt, "shop")));
  }
  EXPECT_EQ(fake.tls_connections(), 1);
  // A copy keeps working after the original is gone.
  { Client gone = std::move(first); }
  ASSERT_TRUE(run_await(get_object(copy, kinds::namespace_type(), std::nullopt, "shop")));
  EXPECT_EQ(fake.tls_connections(), 1);
  ASSERT_TRUE(run_await(
      get_object(testing::fake_client(fake), kinds::namespace_type(), std::nullopt, "shop")));
  EXPECT_EQ(fake.tls_connections(), 2);
}

// The fake speaks HTTP/1.1 only; nghttpd (Debian's nghttp2-server) offers
// h2, so concurrent requests must share one connection as streams.
TEST(Transport, MultiplexesRequestsOverHttp2) {
  if (!testing::on_path("nghttpd")) GTEST_SKIP() << "nghttpd (nghttp2-server) is not installed";
  testing::TempDir dir;
  auto ca = test::make_test_ca();
  auto cert = test::issue_server_cert(ca, {"localhost"}, {"127.0.0.1"});
  dir.write("doc/api/v1/namespaces/shop/pods",
            R"({"kind":"PodList","apiVersion":"v1","metadata":{},"items":[]})");
  std::string key = dir.write("server.key", cert.key_pem);
  std::string crt = dir.write("server.crt", cert.cert_pem);
  const std::string port = std::to_string(test::refused_port());
  testing::BackgroundProcess server({"nghttpd", "-v", "-d", dir.path("doc"), port, key, crt},
                                    dir.path("log"));
  ASSERT_TRUE(server.started());
  ConnectionConfig config;
  config.server = "https://127.0.0.1:" + port;
  config.ca_pem = ca.cert_pem;
  Client client = testing::client_for(config);
  // Wait until it listens; the first successful request opens the connection.
  ASSERT_TRUE(eventually(
      [&] { return run_await(get_text(client, "/api/v1/namespaces/shop/pods")).has_value(); }));
  asio::io_context io;
  std::vector<std::future<KubeResult<ObjectList>>> answers;
  for (int i = 0; i < 20; ++i) {
    answers.push_back(
        asio::co_spawn(io, list_objects(client, kinds::pod(), "shop"), asio::use_future));
  }
  io.run();
  for (auto& answer : answers) {
    auto list = answer.get();
    EXPECT_TRUE(list) << list.error().text;
  }
  // nghttpd tags every line of a session with its id: one id, one connection.
  std::string log = testing::read_file(dir.path("log"));
  std::set<std::string> sessions;
  for (std::size_t at = log.find("[id="); at != std::string::npos; at = log.find("[id=", at + 1)) {
    sessions.insert(log.substr(at, log.find(']', at) - at));
  }
  EXPECT_EQ(sessions.size(), 1u) << log.substr(0, 2000);
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 20);
}

TEST(Transport, DroppingTheCallerCancelsTheRequest) {
  test::FakeKube fake;
  fake.add_object(testing::namespace_object("shop"));
  fake.hang("^/api/v1/namespaces/slow/pods$");
  ClientOptions options;
  options.max_in_flight = 1;  // the second request waits in the queue
  Client client = testing::fake_client(fake, options);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  asio::cancellation_signal on_wire, queued;
  auto first = asio::co_spawn(io, list_objects(client, kinds::pod(), "slow"),
                              asio::bind_cancellation_slot(on_wire.slot(), asio::use_future));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  auto second = asio::co_spawn(io, list_objects(client, kinds::pod(), "slow"),
                               asio::bind_cancellation_slot(queued.slot(), asio::use_future));
  asio::post(io, [&] { queued.emit(asio::cancellation_type::terminal); });
  auto second_answer = second.get();
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error().kind, KubeErrorKind::Cancelled);
  asio::post(io, [&] { on_wire.emit(asio::cancellation_type::terminal); });
  auto first_answer = first.get();
  ASSERT_FALSE(first_answer);
  EXPECT_EQ(first_answer.error().kind, KubeErrorKind::Cancelled);
  // The slot is free again: the next request goes out and is answered.
  auto next = asio::co_spawn(io, get_object(client, kinds::namespace_type(), std::nullopt, "shop"),
                             asio::use_future);
  EXPECT_TRUE(next.get());
  EXPECT_EQ(fake.requests().size(), 2u);
  guard.reset();
  runner.join();
}

}  // namespace
}  // namespace tarvelin::platform::kube
