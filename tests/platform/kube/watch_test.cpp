// Watches against the fake API server: events, bookmarks, 410 and the end.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "platform/kube/watch.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using testing::run_await;

nlohmann::json event(const std::string& name, const std::string& reason) {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"reason", reason},
          {"involvedObject", {{"kind", "Pod"}, {"name", "web"}}}};
}

struct Seen {
  std::vector<std::string> lines;  // "Added web.1 Started"
  std::string resource_version;
  std::optional<KubeError> error;
};

TEST(Watch, EventsAndBookmarksMoveTheResourceVersionUntilTheServerEnds) {
  test::FakeKube fake;
  fake.add_object(event("old.1", "Scheduled"));
  Client client = testing::fake_client(fake);
  auto seen = run_await([&]() -> asio::awaitable<Seen> {
    Seen out;
    WatchParams params;  // no version: the current event comes first
    auto watch = co_await start_watch(client, kinds::event(), std::string("default"), params);
    if (!watch) {
      out.error = watch.error();
      co_return out;
    }
    test::publish_watch_event(fake, "ADDED", event("web.1", "Started"));
    test::publish_watch_event(fake, "DELETED", event("old.1", "Scheduled"));
    test::send_watch_bookmarks(fake, "999999");
    test::end_watches(fake);
    const char* names[] = {"Added", "Modified", "Deleted", "Bookmark"};
    for (;;) {
      auto next = co_await watch->next();
      if (!next) {
        out.error = next.error();
        break;
      }
      if (!*next) break;
      const auto& meta = (*next)->object["metadata"];
      out.lines.push_back(std::string(names[static_cast<int>((*next)->type)]) + " " +
                          meta.value("name", "") + " " + (*next)->object.value("reason", ""));
    }
    out.resource_version = watch->resource_version();
    co_return out;
  }());
  ASSERT_FALSE(seen.error) << seen.error->text;
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"Added old.1 Scheduled", "Added web.1 Started",
                                                  "Deleted old.1 Scheduled", "Bookmark  "}));
  EXPECT_EQ(seen.resource_version, "999999");
}

TEST(Watch, ATooOldVersionIsAnExpiredError) {
  test::FakeKube fake;
  Client client = testing::fake_client(fake);
  test::expire_watches(fake, 5000);
  struct Case {
    const char* name;
    bool open_first;  // expire an open watch instead of starting from an old version
  };
  const Case cases[] = {{"start from old version", false}, {"open watch expires", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_await([&]() -> asio::awaitable<KubeResult<std::optional<WatchEvent>>> {
      WatchParams params;
      params.resource_version = c.open_first ? "6000" : "10";
      auto watch = co_await start_watch(client, kinds::event(), std::nullopt, params);
      if (!watch) co_return kube_fail(std::move(watch.error()));
      if (c.open_first) test::expire_watches(fake, 7000);
      co_return co_await watch->next();
    }());
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_expired(result.error())) << result.error().text;
    EXPECT_EQ(result.error().reason, "Expired");
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
