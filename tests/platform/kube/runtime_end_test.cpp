// A request still out when the runtime that sent it goes: its late answer
// must find nothing of that runtime to touch.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/async/runtime.hpp"
#include "platform/kube/requests.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(RuntimeEnd, ARequestOutlivingItsRuntimeEndsWithoutIt) {
  testing::SilentListener silent;
  ConnectionConfig config;
  config.server = "http://127.0.0.1:" + std::to_string(silent.port);
  config.token = "t";
  ClientOptions options;
  options.connect_timeout = 1s;
  options.head_timeout = 300ms;
  std::optional<Client> client = testing::client_for(config, options);
  const std::weak_ptr<detail::ClientCore> core = client->core();
  int peer = -1;
  {
    async::Runtime runtime("doomed", 1);
    asio::co_spawn(
        runtime.executor(),
        [](Client c) -> asio::awaitable<void> {
          auto request = list_objects(std::move(c), kinds::pod(), Namespace{"shop"});
          auto answer = co_await std::move(request);
          (void)answer;
        }(*client),
        asio::detached);
    // The request is out once the silent server holds its connection.
    peer = ::accept(silent.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }
  client.reset();
  // The head timeout ends the request after the runtime has gone; then the
  // client, which only the request still held, goes too.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!core.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(core.expired());
  ::close(peer);
}

}  // namespace
}  // namespace tarvelin::platform::kube
