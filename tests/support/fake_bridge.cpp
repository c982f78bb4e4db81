/*
 * Runs a small HTTP/1.1 server on a background thread and builds the Kubernetes objects that lead
 * a FakeKube to it. The accept loop starts one coroutine per connection, which reads a request
 * head, has respond() choose the reply from the path tables and the mode, sends it and closes.
 * Test threads change the tables and the mode, and read the recorded requests, under the mutex the
 * server thread also takes, so settings may change while it runs. In Slow mode a reply that is
 * already chosen waits on a timer until release_slow() cancels it.
 */
#include "tests/support/fake_bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_cluster.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// A co_await with this token yields the error code as the first tuple element and does not throw,
// so a lost client ends a coroutine through a plain check.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// The keys also serve as the list of known paths: respond() answers 404 for a path that is neither
// here nor added by set_answer().
std::map<std::string, std::string> empty_answers() {
  return {
      {"/v1/metrics", R"({"series":[],"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/pod-states",
       R"({"rows":[],"sampleIntervalMs":15000,"collecting":true,"truncated":false,"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/timeline", R"({"entries":[],"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/scans",
       R"({"rules":[],"buckets":[],"bucketSeconds":3600,"cycles":0,"truncated":false,"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/trends",
       R"({"trends":[],"resolution":"1h","truncated":false,"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/sizing",
       R"({"pods":[],"resolution":"5m","truncated":false,"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
      {"/v1/logs",
       R"({"lines":[],"truncated":false,"generatedAt":"2026-01-01T00:00:00Z","errors":[]})"},
  };
}

// Content-Length counts the bytes of the body, so "ok\n" is announced as 3.
std::string answer(int status, std::string_view reason, std::string_view content_type,
                   std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

struct FakeBridge::Impl {
  std::string token;
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor binds and listens as it is
  // constructed, so port() is valid before the server thread starts.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string> answers = empty_answers();
  // Whole replies by path, which win over `answers` in Normal and Slow mode; Forbidden and
  // Malformed are decided before this table is read.
  std::map<std::string, std::string> raw;
  FakeBridgeMode mode = FakeBridgeMode::Normal;
  std::vector<BridgeRequestSeen> seen;
  std::vector<std::shared_ptr<asio::steady_timer>> slow;
  // Atomic because the server thread changes it while tests read it without the mutex.
  std::atomic<int> slow_waiting{0};

  // The answer of one request, decided when it arrives.
  std::string respond(const std::string& head, BridgeRequestSeen& record,
                      FakeBridgeMode& mode_now) {
    // For "GET /v1/logs?x=1 HTTP/1.1" the spaces are at 3 and 16, so the target is the 12
    // characters between them and the path is "/v1/logs".
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    const std::string method = line.substr(0, sp1);
    record.target =
        sp1 == std::string::npos || sp2 <= sp1 ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = record.target.substr(0, record.target.find('?'));
    // Header names are case-insensitive; the value is compared exactly.
    record.authorized = false;
    // Starts behind the request line; the blank line that ends the head makes `end == at` and
    // stops the loop.
    std::size_t at = line_end + 2;
    while (at < head.size()) {
      const std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      const std::string field = head.substr(at, end - at);
      at = end + 2;
      const std::size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      if (name == "authorization" && value == "Bearer " + token) record.authorized = true;
    }
    // The mode is copied out under the lock that also covers the choice of the reply, so serve()
    // acts on the same mode even if a test changes it in between.
    std::lock_guard lock(mutex);
    mode_now = mode;
    // The order matters: method, token, /healthz, known path, and only then the mode. So /healthz
    // needs the token but still answers 200 in Forbidden and Malformed mode.
    if (method != "GET") return answer(405, "Method Not Allowed", "text/plain", "only GET\n");
    if (!record.authorized)
      return answer(401, "Unauthorized", "text/plain", "missing or wrong bearer token\n");
    if (path == "/healthz") return answer(200, "OK", "text/plain", "ok\n");
    // A raw answer alone does not make a path known; the path must be in `answers` as well.
    auto known = answers.find(path);
    if (known == answers.end()) return answer(404, "Not Found", "text/plain", "not found\n");
    if (mode == FakeBridgeMode::Forbidden) {
      return answer(403, "Forbidden", "text/plain", "this token may not read history\n");
    }
    // Content-Length is that of the halved body, so the HTTP message is complete and only its JSON
    // breaks off.
    if (mode == FakeBridgeMode::Malformed) {
      return answer(200, "OK", "application/json",
                    known->second.substr(0, known->second.size() / 2));
    }
    if (auto r = raw.find(path); r != raw.end()) return r->second;
    return answer(200, "OK", "application/json", known->second);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                   use_tuple);
    if (ec) co_return;
    BridgeRequestSeen record;
    // The read may take in bytes behind the blank line; `n` counts up to and including it, which
    // keeps the recorded head exact.
    record.head = buffer.substr(0, n);
    FakeBridgeMode mode_now = FakeBridgeMode::Normal;
    std::string reply = respond(record.head, record, mode_now);
    {
      // Recorded before any slow wait, so a test can see the request while its reply is held back.
      std::lock_guard lock(mutex);
      seen.push_back(record);
    }
    // A request refused for its token gets the 401 at once. The others keep the reply chosen
    // above, whatever set_answer() changes during the wait.
    if (mode_now == FakeBridgeMode::Slow && record.authorized) {
      auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
      {
        std::lock_guard lock(mutex);
        slow.push_back(timer);
      }
      // Counted once the timer is in the list. Nothing suspends before the wait below, and
      // releases run on this same thread, so a cancel cannot slip in ahead of the wait.
      ++slow_waiting;
      auto [wait_ec] = co_await timer->async_wait(use_tuple);
      --slow_waiting;
      (void)wait_ec;
    }
    co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The token is set before the thread starts and not changed later, so it is read without the lock.
// The accept loop is spawned first to give io.run() work; with none it would return at once.
FakeBridge::FakeBridge(std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Held requests are dropped without a reply. The join comes before impl_ is destroyed because the
// thread works on it until run() returns.
FakeBridge::~FakeBridge() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeBridge::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::string& FakeBridge::token() const { return impl_->token; }

// Drops a raw answer set earlier for the path, as it would otherwise win over the new body.
void FakeBridge::set_answer(const std::string& path, const std::string& body) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = body;
  impl_->raw.erase(path);
}

void FakeBridge::set_raw_answer(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->raw[path] = std::move(bytes);
}

void FakeBridge::set_mode(FakeBridgeMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = mode;
}

// Posted to the server thread, where the timers are also waited on, since one timer must not be
// used from two threads at once. The swap empties the list under the lock, and the cancels follow
// outside it.
void FakeBridge::release_slow() {
  asio::post(impl_->io, [impl = impl_.get()] {
    std::vector<std::shared_ptr<asio::steady_timer>> timers;
    {
      std::lock_guard lock(impl->mutex);
      timers.swap(impl->slow);
    }
    for (auto& timer : timers) timer->cancel();
  });
}

std::vector<BridgeRequestSeen> FakeBridge::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

int FakeBridge::slow_waiting() const { return impl_->slow_waiting.load(); }

// The ReplicaSet's name is the pod's name without its last dash part:
// "tarvelin-collector-7d9f8-abcde" gives "tarvelin-collector-7d9f8". A name without a dash is kept
// whole.
nlohmann::json collector_pod(const std::string& name, bool ready) {
  const std::string replica_set = name.substr(0, name.rfind('-'));
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", name},
        {"namespace", "tarvelin"},
        {"labels", {{"app", "tarvelin-collector"}, {"app.kubernetes.io/part-of", "tarvelin"}}},
        {"ownerReferences",
         {{{"apiVersion", "apps/v1"},
           {"kind", "ReplicaSet"},
           {"name", replica_set},
           {"uid", "6f1c2a9e-0000-4000-8000-000000000001"},
           {"controller", true},
           {"blockOwnerDeletion", true}}}}}},
      {"spec", {{"containers", {{{"name", "bridge"}, {"image", "registry.example/bridge:1"}}}}}},
      {"status",
       {{"phase", "Running"},
        {"conditions", {{{"type", "Ready"}, {"status", ready ? "True" : "False"}}}}}}};
}

// Values under a Secret's `data` are base64 in the Kubernetes API, hence the encoding of the plain
// token.
nlohmann::json bridge_secret(const std::string& token) {
  return {{"apiVersion", "v1"},
          {"kind", "Secret"},
          {"metadata", {{"name", "tarvelin-bridge"}, {"namespace", "tarvelin"}}},
          {"type", "Opaque"},
          {"data", {{"token", cluster_detail::base64_encode(token)}}}};
}

// Only the bridge's port number is handed on, so the bridge has to stay alive for as long as the
// forward is used.
void install_fake_collector(FakeKube& fake, const FakeBridge& bridge, const std::string& pod) {
  fake.add_object(bridge_secret(bridge.token()));
  fake.add_object(collector_pod(pod, true));
  forward_pod_port(fake, "tarvelin", pod, 8787, bridge.port());
}

}  // namespace tarvelin::test
