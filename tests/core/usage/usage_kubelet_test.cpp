/*
 * Checks how a kubelet's stats summary becomes figures, first as text handed to
 * parse_kubelet_summary, then as a read through the API server's node proxy. The parser tests are
 * tables of bodies, each compared with a whole reading or with the start of an error message. The
 * KubeletRead fixture runs read_kubelet_summary against a fake API server, so its tests also see
 * the path requested, the failure kinds and the time limit. A read has two layers of result: the
 * outer one tells whether the coroutine ran, the inner one whether the kubelet gave a usable
 * summary.
 */
#include "core/usage/usage_kubelet.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "platform/async/clock.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace async = platform::async;
using nlohmann::json;
using namespace std::chrono_literals;
using Kind = KubeletReadError::Kind;

}  // namespace

// Stands in tarvelin::core itself because gtest finds PrintTo by argument-dependent lookup, which
// does not look through the unnamed namespace. The kind is printed as its number in the enum.
void PrintTo(const KubeletReadError& error, std::ostream* out) {
  *out << "{kind " << static_cast<int>(error.kind) << ", \"" << error.message << "\"}";
}

namespace {

// Pastes the pod text in unparsed, so a case can pass a wrong shape as easily as a good one. The
// node has only a name, which leaves the node figures empty.
std::string summary_with_pod(const std::string& pod) {
  return R"({"node":{"nodeName":"n1"},"pods":[)" + pod + "]}";
}

// Values are hand-checked: nanocores / 1e6, byte counts as given, sums of the
// counted interfaces.
TEST(KubeletSummary, ReadsTheFieldsItUses) {
  // 100000000 + 50000000 nanocores over two containers make 150000000, and / 1e6 gives 150
  // millicores. The uid is set because the podRefs of the cases using this value carry one.
  KubeletPodReading cpu_150;
  cpu_150.namespace_name = "ns";
  cpu_150.name = "p";
  cpu_150.uid = "u1";
  cpu_150.cpu_millicores = 150.0;

  // Starts from ns/p with nothing else filled in, so a case spells out just what its body should
  // yield. A lambda that changes nothing stands for a pod that is listed without figures.
  auto with_values = [](auto change) {
    KubeletPodReading pod;
    pod.namespace_name = "ns";
    pod.name = "p";
    change(pod);
    return pod;
  };
  // The fields run received bytes, sent bytes, receive errors, transmit errors, then Unix seconds:
  // 1714557600 is 2024-05-01T10:00:00Z. The errors are 0 because a counter missing from the body
  // counts as zero.
  const NetworkCounters ten_twenty{10, 20, 0, 0, 1714557600};

  struct Case {
    const char* name;
    std::string body;
    KubeletReading expected;
  };
  // Expected values list node CPU in millicores, working set bytes, filesystem used bytes,
  // filesystem capacity and then the pods; {} means absent. A node CPU of 250000000 nanocores thus
  // becomes 250.
  const Case cases[] = {
      {"node without pods", R"({"node":{}})", {}},
      {"node figures",
       R"({"node":{"cpu":{"usageNanoCores":250000000},"memory":{"workingSetBytes":1048576,"availableBytes":5},
           "fs":{"usedBytes":10,"capacityBytes":100,"inodes":7}},"pods":[]})",
       {250.0, 1048576.0, 10.0, 100.0, {}}},
      {"one nanocore", R"({"node":{"cpu":{"usageNanoCores":1}}})", {0.000001, {}, {}, {}, {}}},
      {"null optionals are absent",
       R"({"node":{"cpu":null,"memory":{"workingSetBytes":null},"fs":{"usedBytes":3,"capacityBytes":null}}})",
       {{}, {}, 3.0, {}, {}}},
      {"pod cpu from its containers",
       summary_with_pod(R"({"podRef":{"name":"p","namespace":"ns","uid":"u1"},"containers":[
           {"name":"a","cpu":{"usageNanoCores":100000000}},{"name":"b","cpu":{"usageNanoCores":50000000}},{"name":"c"}]})"),
       {{}, {}, {}, {}, {cpu_150}}},
      {"pod cpu object without value falls back",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns","uid":"u1"},"cpu":{},"containers":[
           {"cpu":{"usageNanoCores":100000000}},{"cpu":{"usageNanoCores":50000000}}]})"),
       {{}, {}, {}, {}, {cpu_150}}},
      {"no cpu anywhere",
       summary_with_pod(R"({"podRef":{"name":"p","namespace":"ns"},"containers":[{"cpu":{}}]})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading&) {})}}},
      {"own memory wins over the containers' sum",
       summary_with_pod(R"({"podRef":{"name":"p","namespace":"ns"},"memory":{"workingSetBytes":5},
           "cpu":{"usageNanoCores":2000000},
           "containers":[{"memory":{"workingSetBytes":100}},{"memory":{"workingSetBytes":100},"cpu":{"usageNanoCores":9}}]})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading& p) {
          // The pod's own 5 bytes stand, not the containers' 100 + 100 = 200.
          p.memory_bytes = 5.0;
          // 2000000 / 1e6 = 2 from the pod's own cpu object; the container's 9 nanocores are not
          // added.
          p.cpu_millicores = 2.0;
        })}}},
      {"ephemeral used bytes only",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"ephemeral-storage":{"usedBytes":42,"capacityBytes":9}})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading& p) { p.ephemeral_bytes = 42.0; })}}},
      {"inline counters when the interface list is empty",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"time":"2024-05-01T10:00:00Z",
           "name":"eth0","interfaces":[],"rxBytes":10,"txBytes":20}})"),
       {{}, {}, {}, {}, {with_values([&](KubeletPodReading& p) { p.network = ten_twenty; })}}},
      {"interface list wins over inline counters",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"time":"2024-05-01T10:00:00.9Z",
           "rxBytes":1000,"txBytes":1000,"rxErrors":50,
           "interfaces":[{"name":"a","rxBytes":1,"txBytes":3,"rxErrors":2},{"name":"b","rxBytes":2,"txBytes":4,"txErrors":1}]}})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading& p) {
          // Sums over a and b: received 1 + 2 = 3, sent 3 + 4 = 7, receive errors 2 from a,
          // transmit errors 1 from b. The inline counters are ignored once the list has entries,
          // and the .9 of the time is cut off, not rounded up.
          p.network = NetworkCounters{3, 7, 2, 1, 1714557600};
        })}}},
      {"offset time is the same second",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"time":"2024-05-01T12:00:00+02:00","rxBytes":10,"txBytes":20}})"),
       {{}, {}, {}, {}, {with_values([&](KubeletPodReading& p) { p.network = ten_twenty; })}}},
      {"no time, no counters",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"rxBytes":10,"txBytes":20}})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading&) {})}}},
      {"time not RFC 3339",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"time":"yesterday","rxBytes":10,"txBytes":20}})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading&) {})}}},
      {"no interface reports txBytes",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns"},"network":{"time":"2024-05-01T10:00:00Z",
           "interfaces":[{"rxBytes":1},{"rxBytes":2}],"txBytes":9}})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading&) {})}}},
      {"unknown keys of any shape are skipped",
       summary_with_pod(
           R"({"podRef":{"name":"p","namespace":"ns","extra":[1]},"volume":[{"x":{"y":null}}],
           "startTime":"t","containers":[{"rootfs":{"usedBytes":-1.5}}]})"),
       {{}, {}, {}, {}, {with_values([](KubeletPodReading&) {})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KubeletResult reading = parse_kubelet_summary(c.body);
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(*reading, c.expected);
  }
}

// One bad field spoils the summary; there is no partial reading with the remaining figures. This
// strictness covers the keys the parser knows: the -1.5 under rootfs in the test above passes
// because that key is unused.
TEST(KubeletSummary, BrokenSummariesAreUnreadableAsAWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected_start;  // after "unreadable kubelet summary: "
  };
  // Null is fine for the optional figures above but not for node or for the lists pods, containers
  // and interfaces. Counts must be written as unsigned integers, so 1e3 fails although its value
  // is whole, and a repeated known key fails even when both values agree.
  const Case cases[] = {
      {"no node", R"({"pods":[]})", "missing field `node` at line 1 column"},
      {"node null", R"({"node":null})", "invalid type: null, expected struct RawNode at line"},
      {"pods null", R"({"node":{},"pods":null})", "invalid type: null, expected a sequence at"},
      {"pods not a list", R"({"node":{},"pods":{}})", "invalid type: map, expected a sequence at"},
      {"containers null",
       summary_with_pod(R"({"podRef":{"name":"p","namespace":"n"},"containers":null})"),
       "invalid type: null, expected a sequence at"},
      {"interfaces null",
       summary_with_pod(R"({"podRef":{"name":"p","namespace":"n"},"network":{"interfaces":null}})"),
       "invalid type: null, expected a sequence at"},
      {"pod without podRef", summary_with_pod(R"({"cpu":{}})"), "missing field `podRef` at"},
      {"podRef without name", summary_with_pod(R"({"podRef":{"namespace":"n"}})"),
       "missing field `name` at"},
      {"podRef without namespace", summary_with_pod(R"({"podRef":{"name":"p"}})"),
       "missing field `namespace` at"},
      {"negative count", R"({"node":{"memory":{"workingSetBytes":-1}}})",
       "invalid value: integer `-1`, expected u64 at"},
      {"fraction", R"({"node":{"memory":{"workingSetBytes":1.5}}})",
       "invalid type: floating point `1.5`, expected u64 at"},
      {"exponent", R"({"node":{"fs":{"usedBytes":1e3}}})",
       "invalid type: floating point `1000.0`, expected u64 at"},
      {"text number", R"({"node":{"cpu":{"usageNanoCores":"5"}}})",
       "invalid type: string \"5\", expected u64 at"},
      {"known key twice", R"({"node":{"fs":{"usedBytes":1,"usedBytes":1}}})",
       "duplicate field `usedBytes` at"},
      {"not JSON", "<html>", "expected value at line 1 column 1"},
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"trailing garbage", R"({"node":{}} x)", "trailing characters at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KubeletResult reading = parse_kubelet_summary(c.body);
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().kind, Kind::Failed);
    EXPECT_TRUE(
        reading.error().message.starts_with("unreadable kubelet summary: " + c.expected_start))
        << reading.error().message;
  }
}

// A 403 gets its own kind and keeps the server's message as it is. The other two statuses become
// Failed with the code in front, and an empty body still leaves the colon and space.
TEST(KubeletSummary, StatusErrors) {
  EXPECT_EQ(kubelet_status_error(403, "nodes \"n1\" is forbidden"),
            (KubeletReadError{Kind::Forbidden, "nodes \"n1\" is forbidden"}));
  EXPECT_EQ(kubelet_status_error(404, "404 page not found"),
            (KubeletReadError{Kind::Failed, "404: 404 page not found"}));
  EXPECT_EQ(kubelet_status_error(503, ""), (KubeletReadError{Kind::Failed, "503: "}));
}

json node_object(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", name}}}};
}

// Gives each test its own fake API server, runtime and client. Members are destroyed in reverse
// order, so the client goes first and the server last; keep the declarations in this order.
class KubeletRead : public ::testing::Test {
 protected:
  KubeletRead() {
    fake.add_object(node_object("n1"));
    kube::ConnectionConfig config;
    config.server = fake.server();
    config.ca_pem = fake.ca_pem();
    config.token = fake.token();
    client.emplace(*kube::make_client(config));
  }

  // Blocks the test thread until the read ends. A failure of the coroutine itself is reported
  // here, with EXPECT because ASSERT cannot be used in a function that returns a value; callers
  // then check the inner result.
  KubeletNodeRead read(const std::string& node, KubeletReadOptions options = {}) {
    auto outcome = async::block_on(runtime, read_kubelet_summary(*client, node, options));
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? std::move(*outcome) : KubeletNodeRead{};
  }

  test::FakeKube fake;
  // Outlives the client: a request cancelled on the wire is answered into it.
  async::Runtime runtime{"kubelet-test", 2};
  std::optional<kube::Client> client;
};

TEST_F(KubeletRead, AnswersThroughTheNodeProxy) {
  fake.set_node_proxy("n1", "stats/summary", R"({"node":{"cpu":{"usageNanoCores":3000000}}})");
  const KubeletNodeRead read_n1 = read("n1");
  EXPECT_EQ(read_n1.node, "n1");
  ASSERT_TRUE(read_n1.result) << read_n1.result.error().message;
  EXPECT_EQ(read_n1.result->cpu_millicores, 3.0);
  ASSERT_FALSE(fake.requests().empty());
  EXPECT_EQ(fake.requests().back().path, "/api/v1/nodes/n1/proxy/stats/summary");
  EXPECT_TRUE(fake.requests().back().query.empty());
}

TEST_F(KubeletRead, FailuresKeepTheNodeName) {
  // Cut off after the key: the HTTP answer succeeds and the failure comes from the parser.
  fake.set_node_proxy("n1", "stats/summary", "{\"node\":");
  fake.add_object(node_object("refused"));
  fake.fail("GET", "^/api/v1/nodes/refused/proxy/", 403, "Forbidden",
            "nodes \"refused\" is forbidden: User cannot get resource \"nodes/proxy\"");
  fake.add_object(node_object("broken"));
  fake.fail("GET", "^/api/v1/nodes/broken/proxy/", 500, "InternalError", "boom");

  struct Case {
    const char* node;
    Kind kind;
    std::string message_start;
  };
  // The rows fail at different stages: refusal, server error, a Node never added to the fake, and
  // a body that does not parse. A caller reading many nodes needs the name to tell whose failure
  // it holds.
  const Case cases[] = {
      {"refused", Kind::Forbidden,
       "nodes \"refused\" is forbidden: User cannot get resource \"nodes/proxy\""},
      {"broken", Kind::Failed, "500: boom"},
      {"missing", Kind::Failed, "404: "},
      {"n1", Kind::Failed, "unreadable kubelet summary: EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const KubeletNodeRead r = read(c.node);
    EXPECT_EQ(r.node, c.node);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, c.kind);
    EXPECT_TRUE(r.result.error().message.starts_with(c.message_start)) << r.result.error().message;
  }
}

// Pasted into the request path, these names would change it: slashes and ".." lead elsewhere, %2F
// can be decoded to a slash, and an empty name drops the segment. The empty request log shows the
// check comes before sending.
TEST_F(KubeletRead, NameThatIsNoPathSegmentIsRefusedUnsent) {
  for (const std::string node : {"a/../../secrets", "..", "n%2F1", ""}) {
    SCOPED_TRACE(node);
    const KubeletNodeRead r = read(node);
    EXPECT_EQ(r.node, node);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, Kind::Failed);
    EXPECT_FALSE(r.result.error().message.empty());
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(KubeletRead, NoAnswerWithinTheLimitIsTimedOut) {
  fake.hang("/proxy/stats/summary$");
  async::ManualClock clock;
  auto task = async::spawn(runtime, read_kubelet_summary(*client, "n1", {5s, &clock}));
  // The read must be asleep on the clock before time moves, or the advance would not count towards
  // its limit. The 5000ms are real time and bound the wait.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5000ms));
  // One millisecond short of the limit; the step below brings it to 4999 + 1 = 5000.
  clock.advance(4999ms);
  EXPECT_FALSE(task.finished());
  clock.advance(1ms);
  auto outcome = async::block_on(runtime, task.join());
  // Lets the held request go before the ASSERTs below, which would leave the test early.
  fake.release_hangs();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->node, "n1");
  ASSERT_FALSE(outcome->result);
  EXPECT_EQ(outcome->result.error(), (KubeletReadError{Kind::TimedOut, {}}));
}

}  // namespace
}  // namespace tarvelin::core
