// The Graph Map's reader thread against the fake API server, with the real
// kubeconfig and client cache: partial results on the first read of a
// context, requests, a failed namespace list, a broken kubeconfig, and a
// request that cancels a hung read.

#include "app/map/state/map_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/async/waker.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/graph/graph_fixture.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;

// Runs the real reader thread with the test in the map's place. start() makes both channels and
// gives the thread its ends; next() and whole_read() take results, send() puts in requests, and
// stop() ends the thread. Both kubeconfig contexts lead to the same fake server, so they differ in
// name but hold the same objects.
class MapReader : public test::AccessTest {
 protected:
  MapReader() {
    write_kubeconfig({test::context_on("stage", fake_), test::context_on("prod", fake_)}, "prod");
    for (const auto& item : test::load_graph_fixture("shop")) fake_.add_object(item);
  }
  // The thread must be joined before the members go: destroying a std::thread that is still
  // joinable ends the process.
  ~MapReader() override { stop(); }

  void start(std::optional<std::string> context = std::nullopt) {
    auto results = platform::async::make_channel<ReadResult>();
    auto requests = platform::async::make_channel<ReadRequest>();
    results_ = std::move(results.receiver);
    requests_ = std::move(requests.sender);
    ReaderLink link;
    link.results = std::move(results.sender);
    link.requests = std::move(requests.receiver);
    link.initial_context = std::move(context);
    link.repaint = waker_;
    link.reading = reading_;
    link.settings = [] { return ReaderSettings{}; };
    // The link is moved into the thread, which then owns its channel ends. Dropping the ends kept
    // here is what closes the channels for it.
    thread_ = std::thread(graph_read_thread, std::move(link));
  }
  // Dropping the map's ends makes the reader end at its next wait.
  void stop() {
    // Hung requests are released first; otherwise the reader could sit in one of them and join()
    // would wait on it.
    fake_.release_hangs();
    requests_ = {};
    results_ = {};
    if (thread_.joinable()) thread_.join();
  }
  ReadResult next() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      auto got = results_.try_recv();
      if (got) return std::move(*got);
      // A closed channel means that the reader has ended, so the test fails at once instead of
      // waiting out the 30 seconds.
      if (got.error() == platform::async::RecvError::Closed) break;
      // A wake that comes between try_recv and count() is already counted and would not end this
      // wait. The 200 ms limit turns that case into a short delay.
      waker_->wait_for(waker_->count() + 1, 200ms);
    }
    ADD_FAILURE() << "the reader sent nothing";
    return {};
  }
  // The partial results of one read and its final result.
  std::pair<std::size_t, ReadResult> whole_read() {
    std::size_t partials = 0;
    for (;;) {
      ReadResult result = next();
      if (!result.partial) return {partials, std::move(result)};
      ++partials;
      EXPECT_TRUE(result.outcome) << result.outcome.error();
    }
  }
  void send(ReadRequest request) { ASSERT_TRUE(requests_.send(std::move(request))); }

  test::FakeKube fake_;
  std::shared_ptr<platform::async::CountingWaker> waker_ =
      std::make_shared<platform::async::CountingWaker>();
  std::shared_ptr<std::atomic<bool>> reading_ = std::make_shared<std::atomic<bool>>(true);
  platform::async::Receiver<ReadResult> results_;
  platform::async::Sender<ReadRequest> requests_;
  std::thread thread_;
};

TEST_F(MapReader, FirstReadStreamsPartsAndRequestsReadAgain) {
  start();
  auto [partials, first] = whole_read();
  EXPECT_GE(partials, 1u);
  // The contexts arrive sorted by name, although the kubeconfig lists stage first.
  EXPECT_EQ(first.contexts, (std::vector<std::string>{"prod", "stage"}));
  EXPECT_EQ(first.context, "prod");
  ASSERT_TRUE(first.outcome) << first.outcome.error();
  EXPECT_FALSE(first.outcome->model->nodes.empty());
  EXPECT_FALSE(first.namespace_error);
  EXPECT_EQ(first.refresh, 60000ms);
  EXPECT_FALSE(reading_->load());

  // A refresh of the same context sends no partial results.
  reading_->store(true);
  send({ReadRequest::Refresh{}});
  auto [refresh_partials, again] = whole_read();
  EXPECT_EQ(refresh_partials, 0u);
  ASSERT_TRUE(again.outcome);
  EXPECT_EQ(again.outcome->model->nodes.size(), first.outcome->model->nodes.size());

  // Another context streams its first read again.
  send({ReadRequest::SetContext{"stage"}});
  auto [stage_partials, stage] = whole_read();
  EXPECT_GE(stage_partials, 1u);
  EXPECT_EQ(stage.context, "stage");
  ASSERT_TRUE(stage.outcome);
  for (const auto& node : stage.outcome->model->nodes) EXPECT_EQ(node.context, "stage");

  // Without collapsing, the ReplicaSets come back.
  send({ReadRequest::SetCollapseReplicaSets{false}});
  auto [unused, expanded] = whole_read();
  ASSERT_TRUE(expanded.outcome);
  // The same objects were read for stage with collapsing on, so the extra nodes can only come from
  // the changed setting.
  EXPECT_GT(expanded.outcome->model->nodes.size(), stage.outcome->model->nodes.size());
}

TEST_F(MapReader, AFailedNamespaceListIsReportedAndTheOwnNamespaceRead) {
  // The user's own namespace from the kubeconfig context.
  std::string text = test::kubeconfig_text({test::context_on("prod", fake_)}, "prod");
  const std::string user_line = "    user: \"prod\"\n";
  // If the fixture's text stopped containing this line, find() would return npos and replace()
  // would throw, so the test cannot quietly run without the namespace.
  text.replace(text.find(user_line), user_line.size(), user_line + "    namespace: \"shop\"\n");
  test::write_file(kubeconfig_path(), text);
  test::set_unique_mtime(kubeconfig_path());
  // The pattern is anchored at its end, so just the list of namespaces is refused; paths below it,
  // such as the objects of "shop", are still served.
  fake_.fail("GET", "^/api/v1/namespaces$", 403);
  start();
  auto [partials, result] = whole_read();
  ASSERT_TRUE(result.namespace_error);
  EXPECT_FALSE(result.namespace_error->empty());
  EXPECT_EQ(result.fallback_namespace, "shop");
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  std::size_t in_shop = 0;
  for (const auto& node : result.outcome->model->nodes) {
    if (node.namespace_name == "shop") ++in_shop;
  }
  EXPECT_GT(in_shop, 0u);
}

TEST_F(MapReader, ABrokenKubeconfigKeepsItsError) {
  test::write_file(kubeconfig_path(), "clusters: [\n  - {");
  test::set_unique_mtime(kubeconfig_path());
  start();
  const ReadResult result = next();
  EXPECT_FALSE(result.partial);
  EXPECT_TRUE(result.contexts.empty());
  EXPECT_FALSE(result.context);
  ASSERT_TRUE(result.kubeconfig_error);
  EXPECT_NE(result.kubeconfig_error->find("Failed to read kubeconfig"), std::string::npos)
      << *result.kubeconfig_error;
  ASSERT_FALSE(result.outcome);
  // The message is carried by kubeconfig_error alone. The outcome is an error too, but with an
  // empty text.
  EXPECT_EQ(result.outcome.error(), "");
}

TEST_F(MapReader, ARequestCancelsAHungRead) {
  fake_.hang("^/api/v1/namespaces$");
  start();
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The request must be in flight before the context changes. Sent earlier, the change could be
  // picked up before the first read starts, and there would be nothing to cancel.
  while (fake_.in_flight() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_GT(fake_.in_flight(), 0);
  // This has to come before the send, or the new read would hang on the same path.
  fake_.clear_faults();  // later requests are answered; the first stays hung
  send({ReadRequest::SetContext{"stage"}});
  auto [partials, result] = whole_read();
  EXPECT_EQ(result.context, "stage");
  ASSERT_TRUE(result.outcome) << result.outcome.error();
  EXPECT_FALSE(result.outcome->model->nodes.empty());
}

}  // namespace
}  // namespace tarvelin::app
