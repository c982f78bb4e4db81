/*
 * Checks how Kubernetes events become rows and which events count as belonging to an object. The
 * first tests hand JSON straight to the converting functions: the row with its defaults, the count
 * and times, the relation to a deployment, and the escaping of selector values. The later ones
 * have fetch_object_events read from a fake API server, reached through a kubeconfig that the
 * fixture writes. They compare the messages in result order, the requests that arrived and the
 * lines logged. Requests pile up in the fake during a test, so a loop over cases clears them
 * before each read.
 */
#include "core/cluster/k8s_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/core/access_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::AccessTest;
using test::context_on;
using test::logged;

constexpr std::string_view target = "tarvelin_core::k8s_events";

json event(const std::string& name, const std::string& kind, const std::string& object,
           json extra = json::object()) {
  json e = {{"apiVersion", "v1"},
            {"kind", "Event"},
            {"metadata", {{"name", name}, {"namespace", "shop"}}},
            {"involvedObject", {{"kind", kind}, {"name", object}, {"namespace", "shop"}}}};
  // The merge replaces whole top-level members and does not descend into them. A test that passed
  // its own "metadata" or "involvedObject" here would lose the namespace and name set above.
  e.update(extra);
  return e;
}

// [SECTION] Rows from events

TEST(EventRecords, TimesAndDefaults) {
  // Hand-checked: the time choices, and RFC 3339 in UTC with the fraction's
  // trailing zeros dropped.
  struct Case {
    const char* name;
    json event;
    EventRecord expected;
  };
  // Expected rows list last seen, first seen, type, reason, count and message. Without a usable
  // time, last seen is the text "Unknown" while first seen stays empty, so the two are not
  // interchangeable. In "last and first" eventTime lies between the other two and is ignored for
  // both; it serves only where the older member is missing.
  const Case cases[] = {
      {"no time at all",
       json::object(),
       {"Unknown", std::nullopt, "Normal", "Unknown", 1, "No message"}},
      {"only eventTime",
       {{"eventTime", "2024-03-01T10:00:00.123456Z"}},
       {"2024-03-01T10:00:00.123456Z", "2024-03-01T10:00:00.123456Z", "Normal", "Unknown", 1,
        "No message"}},
      {"last and first",
       {{"lastTimestamp", "2024-03-01T10:05:00Z"},
        {"firstTimestamp", "2024-03-01T09:00:00Z"},
        {"eventTime", "2024-03-01T09:30:00.000001Z"},
        {"type", "Warning"},
        {"reason", "BackOff"},
        {"message", "Back-off restarting"},
        {"count", 7}},
       {"2024-03-01T10:05:00Z", "2024-03-01T09:00:00Z", "Warning", "BackOff", 7,
        "Back-off restarting"}},
      {"only firstTimestamp serves both",
       {{"firstTimestamp", "2024-03-01T09:00:00Z"}},
       {"2024-03-01T09:00:00Z", "2024-03-01T09:00:00Z", "Normal", "Unknown", 1, "No message"}},
      {"trailing zeros of a fraction go, an offset becomes UTC",
       {{"eventTime", "2024-03-01T12:00:00.500000+02:00"}},
       {"2024-03-01T10:00:00.5Z", "2024-03-01T10:00:00.5Z", "Normal", "Unknown", 1, "No message"}},
      {"null and unreadable times count as absent",
       {{"lastTimestamp", nullptr},
        {"firstTimestamp", "yesterday"},
        {"eventTime", "2024-03-01T08:00:00Z"}},
       {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00Z", "Normal", "Unknown", 1, "No message"}},
      {"mistyped members take the defaults",
       {{"type", 3}, {"reason", json::array()}, {"message", nullptr}, {"count", 1.5}},
       {"Unknown", std::nullopt, "Normal", "Unknown", 1, "No message"}},
      {"empty texts are texts",
       {{"type", ""}, {"message", ""}},
       {"Unknown", std::nullopt, "", "Unknown", 1, ""}},
      {"a series gives the count and the last time",
       {{"eventTime", "2024-03-01T09:00:00.250000Z"},
        {"series", {{"count", 11}, {"lastObservedTime", "2024-03-01T09:40:00.500000Z"}}}},
       {"2024-03-01T09:40:00.5Z", "2024-03-01T09:00:00.25Z", "Normal", "Unknown", 11,
        "No message"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole row, so a case also fails when a member it is not about changes its
    // default.
    EXPECT_EQ(to_event_record(c.event), c.expected);
  }
}

// Unlike the row, an occurrence keeps "not known" apart from a default: an event without a count
// gives no value here, where the row says 1.
TEST(EventRecords, OccurrencesReadTheSeriesFirst) {
  struct Case {
    const char* name;
    json event;
    std::optional<std::int32_t> count;
    std::optional<std::string> last_seen, first_seen;
  };
  // A series wins member by member, so an empty one hides nothing: count 3 and lastTimestamp still
  // come through. With lastTimestamp as the one time given, first seen takes it too. The count
  // 4294967296 is 2^32, which would become 0 if cut down to 32 bits; it is passed over and the
  // plain count 4 is used.
  const Case cases[] = {
      {"series only, as the events API writes it",
       {{"eventTime", "2024-03-01T09:00:00.000001Z"},
        {"series", {{"count", 11}, {"lastObservedTime", "2024-03-01T09:40:00.000002Z"}}}},
       11,
       "2024-03-01T09:40:00.000002Z",
       "2024-03-01T09:00:00.000001Z"},
      {"series beats the deprecated members",
       {{"count", 2},
        {"lastTimestamp", "2024-03-01T09:10:00Z"},
        {"firstTimestamp", "2024-03-01T09:00:00Z"},
        {"series", {{"count", 5}, {"lastObservedTime", "2024-03-01T09:30:00Z"}}}},
       5,
       "2024-03-01T09:30:00Z",
       "2024-03-01T09:00:00Z"},
      {"a series without a count or time falls back",
       {{"count", 3}, {"lastTimestamp", "2024-03-01T09:10:00Z"}, {"series", json::object()}},
       3,
       "2024-03-01T09:10:00Z",
       "2024-03-01T09:10:00Z"},
      {"lastTimestamp, then eventTime, then firstTimestamp",
       {{"eventTime", "2024-03-01T09:05:00Z"}, {"firstTimestamp", "2024-03-01T09:00:00Z"}},
       std::nullopt,
       "2024-03-01T09:05:00Z",
       "2024-03-01T09:00:00Z"},
      {"a count beyond int32 is none",
       {{"series", {{"count", 4294967296LL}}}, {"count", 4}},
       4,
       std::nullopt,
       std::nullopt},
      {"nothing", json::object(), std::nullopt, std::nullopt, std::nullopt},
  };
  // Turns an instant into text so that a mismatch prints as a readable time, and keeps a missing
  // time distinct from any text.
  auto text = [](const std::optional<platform::text::Instant>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return platform::text::rfc3339_z(*t);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EventOccurrence got = event_occurrence(c.event);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(text(got.last_seen), c.last_seen);
    EXPECT_EQ(text(got.first_seen), c.first_seen);
  }
}

TEST(EventRecords, RelatedToADeployment) {
  struct Case {
    const char* name;
    json event;
    const char* deployment;
    bool related;
  };
  // Two roads lead to a relation: the message contains the deployment's name, case included, or
  // the object is a ReplicaSet whose name starts with it. The prefix is compared as plain text,
  // without looking for a hyphen after it, so web2-5d8f counts for web. A pod's name is not looked
  // at, which is why web-5d8f-x is unrelated unless its message says otherwise.
  const Case cases[] = {
      {"message mentions it", {{"message", "Scaled up replica set web-5d8f to 3"}}, "web", true},
      {"case matters", {{"message", "Scaled WEB"}}, "web", false},
      {"replica set by prefix",
       {{"involvedObject", {{"kind", "ReplicaSet"}, {"name", "web2-5d8f"}}}},
       "web",
       true},
      {"a pod is no replica set",
       {{"involvedObject", {{"kind", "Pod"}, {"name", "web-5d8f-x"}}}},
       "web",
       false},
      {"replica set without a name", {{"involvedObject", {{"kind", "ReplicaSet"}}}}, "web", false},
      {"empty name is in every message", {{"message", "anything"}}, "", true},
      {"no message, no replica set", json::object(), "web", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_related_event(c.event, c.deployment), c.related);
  }
}

TEST(EventRecords, SelectorValuesCannotAddTerms) {
  EXPECT_EQ(involved_object_selector("Pod", "web-1"),
            "involvedObject.name=web-1,involvedObject.kind=Pod");
  // A comma ends a selector term and an equals sign splits one, so both get a backslash, as does
  // the backslash itself. Unescaped, this name would add a term on the namespace. The doubled
  // backslashes are C++ spelling: the value ends in one backslash, and the selector holds two.
  EXPECT_EQ(involved_object_selector("Pod", "a,involvedObject.namespace=x\\"),
            "involvedObject.name=a\\,involvedObject.namespace\\=x\\\\,involvedObject.kind=Pod");
}

// [SECTION] Reads against the fake server

class EventsTest : public AccessTest {
 protected:
  // The fake is a member and so is already built when this body runs; its address can therefore be
  // written into the "dev" context that the tests name in their reads.
  EventsTest() { write_kubeconfig({context_on("dev", fake)}, "dev"); }

  // Keeps the order of the records, so one comparison checks both which events were chosen and how
  // they were sorted.
  std::vector<std::string> messages(const std::vector<EventRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.message);
    return out;
  }

  test::FakeKube fake;
};

TEST_F(EventsTest, AnObjectsEventsComeNewestFirstByTimeText) {
  fake.add_object(event("e-old", "Pod", "web-1",
                        {{"message", "old"}, {"lastTimestamp", "2024-03-01T09:00:00Z"}}));
  // Half a second later than e-new, yet expected after it: the texts first differ where one has
  // "." and the other "Z", and "." is the smaller character.
  fake.add_object(event("e-frac", "Pod", "web-1",
                        {{"message", "fraction"}, {"eventTime", "2024-03-01T10:00:00.500000Z"}}));
  fake.add_object(event("e-new", "Pod", "web-1",
                        {{"message", "new"}, {"lastTimestamp", "2024-03-01T10:00:00Z"}}));
  fake.add_object(event("e-undated", "Pod", "web-1", {{"message", "undated"}}));
  // Names another pod and must not appear; the logged count of 4 would become 5 if it slipped in.
  fake.add_object(event("e-other", "Pod", "web-2", {{"message", "other pod"}}));
  platform::log::LogCapture capture;

  auto records = run(fetch_object_events("dev", "shop", "Pod", "web-1"));
  ASSERT_TRUE(records) << records.error();
  // "Unknown" sorts above digits, and a fraction sorts below its whole second.
  EXPECT_EQ(messages(*records), (std::vector<std::string>{"undated", "new", "fraction", "old"}));

  auto requests = fake.requests();
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/namespaces/shop/events");
  EXPECT_EQ(requests[0].query_value("fieldSelector"),
            "involvedObject.name=web-1,involvedObject.kind=Pod");
  EXPECT_EQ(logged(capture, target),
            (std::vector<std::string>{"Fetching events for Pod 'web-1' in context 'dev'",
                                      "Found 4 direct events for Pod 'web-1'",
                                      "Found 4 events for Pod 'web-1'"}));
}

// The "own" event qualifies twice, as the deployment's own and because its message contains "web".
// The direct list yields it, the related pass finds own, rs and mention, and own is dropped as
// already there. That leaves 2 related events in the log and 3 rows in all.
TEST_F(EventsTest, ADeploymentGetsRelatedEventsOnceEach) {
  fake.add_object(event("own", "Deployment", "web",
                        {{"message", "Scaled up replica set web-5d8f to 3"},
                         {"lastTimestamp", "2024-03-01T10:00:00Z"}}));
  fake.add_object(event("rs", "ReplicaSet", "web2-5d8f",
                        {{"message", "Created pod"}, {"lastTimestamp", "2024-03-01T11:00:00Z"}}));
  fake.add_object(event("mention", "Pod", "db-0",
                        {{"message", "talks to web"}, {"lastTimestamp", "2024-03-01T09:00:00Z"}}));
  fake.add_object(event("unrelated", "Pod", "db-0", {{"message", "db only"}}));
  platform::log::LogCapture capture;

  auto records = run(fetch_object_events("dev", "shop", "Deployment", "web"));
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(messages(*records),
            (std::vector<std::string>{"Created pod", "Scaled up replica set web-5d8f to 3",
                                      "talks to web"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].has_query("fieldSelector"));
  // The second list has no selector because events of other objects must come in before their
  // messages and replica set names can be examined.
  EXPECT_FALSE(requests[1].has_query("fieldSelector"));
  EXPECT_EQ(requests[1].path, "/api/v1/namespaces/shop/events");
  auto lines = logged(capture, target);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Found 2 related events for Deployment 'web'"),
            lines.end());
}

TEST_F(EventsTest, OtherKindsAndDeploymentsWithoutANamespaceGetDirectEventsOnly) {
  fake.add_object(event("own", "Deployment", "web", {{"message", "mine"}}));
  fake.add_object(event("lower", "deployment", "web", {{"message", "lower-case kind"}}));
  // Related to web by its name, so it would show up in a result if a second, unfiltered list were
  // read.
  fake.add_object(event("rs", "ReplicaSet", "web-5d8f", {{"message", "rs"}}));
  struct Case {
    const char* name;
    std::optional<std::string> ns;
    const char* kind;
    std::vector<std::string> expected;
    const char* path;
  };
  // Without a namespace the one request goes to the cluster-wide path. The kind is matched
  // exactly: "deployment" selects events of that spelling and does not bring in related ones.
  const Case cases[] = {
      {"no namespace", std::nullopt, "Deployment", {"mine"}, "/api/v1/events"},
      {"lower-case kind",
       "shop",
       "deployment",
       {"lower-case kind"},
       "/api/v1/namespaces/shop/events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    auto records = run(fetch_object_events("dev", c.ns, c.kind, "web"));
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(messages(*records), c.expected);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
  }
}

TEST_F(EventsTest, FailuresNameTheList) {
  fake.fail("GET", "^/api/v1/namespaces/shop/events$", 403, "Forbidden", "events are private");
  platform::log::LogCapture capture;
  auto records = run(fetch_object_events("dev", "shop", "Deployment", "web"));
  ASSERT_FALSE(records);
  EXPECT_TRUE(
      records.error().starts_with("Failed to list events: ApiError: events are private: Forbidden"))
      << records.error();
  // Collected before the second read below, so that the failure of the unknown context cannot add
  // to the single line expected. The log names the object, while the returned text names only the
  // list.
  auto errors = logged(capture, target, "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to list events for Deployment 'web': ApiError: "))
      << errors[0];

  // No such context was written to the kubeconfig, so this fails while the client is being set up
  // and with a different prefix.
  auto no_client = run(fetch_object_events("nope", "shop", "Pod", "web"));
  ASSERT_FALSE(no_client);
  EXPECT_TRUE(no_client.error().starts_with("Failed to load config for context 'nope': "));
}

}  // namespace
}  // namespace tarvelin::core
