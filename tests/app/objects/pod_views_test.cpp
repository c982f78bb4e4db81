// One table of pod shapes, served by the fake API server and read through
// every view that judges a pod: the object list's rows, the map's topology
// read (its card and its attention list), the diagnosis's findings and MCP's
// tools. For each shape the views agree on problem or not, and the texts
// match what kubectl prints. Then whole clusters: every pod and node of the
// realistic fixtures, where the views differ only as a small table says.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/map/model/graph_model.hpp"
#include "app/map/model/map_views.hpp"
#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/objects/model/model.hpp"
#include "core/cluster/list_reads.hpp"
#include "core/diagnosis/diagnostics.hpp"
#include "core/diagnosis/findings.hpp"
#include "core/graph/topology_read.hpp"
#include "core/i18n/i18n.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/exec.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;

const char* health_name(ObjectHealth health) {
  switch (health) {
    case ObjectHealth::Broken:
      return "Broken";
    case ObjectHealth::Degraded:
      return "Degraded";
    case ObjectHealth::Neutral:
      return "Neutral";
    case ObjectHealth::Healthy:
      return "Healthy";
  }
  return "?";
}

// What each view says of one pod, or of one node.
struct Seen {
  std::optional<core::SharedRow> row;
  const core::TopologyNode* map_node = nullptr;
  bool map_attention = false;
  std::string map_card;  // the card's status line: "Failed (Evicted)"
  std::string map_why;   // its line in the attention list
  std::optional<core::WorkloadProblem> finding;
  bool diagnosed = false;  // a row of the diagnosis is its own or names it
  std::optional<json> mcp_problem;
  std::optional<json> mcp_node;
  std::optional<json> mcp_topology;
  std::optional<json> mcp_listed;
};

// Pods by "namespace/name", nodes by name.
struct Views {
  std::map<std::string, Seen> pods;
  std::map<std::string, Seen> nodes;
};

// What kubectl prints for a pod.
struct Kubectl {
  std::string ready;
  std::string status;
};

class PodViews : public test::AccessTest {
 protected:
  // Serves a fixture written against the realistic fixture's instant, with
  // its times moved to now.
  void serve(const std::string& fixture) {
    auto objects = test::read_fixture_at_now(
        std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/" + fixture,
        test::k_realistic_written_at);
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& object : *objects) {
      if (object.value("kind", "") == "Pod")
        served_[object["metadata"].value("namespace", "") + "/" +
                object["metadata"]["name"].get<std::string>()] = object;
      fake_.add_object(object);
    }
    write_kubeconfig({test::context_on("shapes", fake_)}, "shapes");
  }

  json mcp(Result<std::string> answered) {
    EXPECT_TRUE(answered) << answered.error();
    return answered ? json::parse(*answered) : json::object();
  }

  // Every view over the namespace, or over the cluster without one.
  Views read_every_view(std::optional<std::string> namespace_name) {
    Views seen;
    const std::vector<std::string> namespaces =
        namespace_name ? std::vector<std::string>{*namespace_name} : std::vector<std::string>{};

    auto listed =
        run(core::list_kind_in_context("shapes", namespace_name, "pods", "", "v1", "Pod", true));
    EXPECT_TRUE(listed && *listed);
    if (listed && *listed)
      for (const core::SharedRow& row : (*listed)->rows)
        seen.pods[row->namespace_name.value_or("") + "/" + row->name].row = row;
    auto listed_nodes =
        run(core::list_kind_in_context("shapes", std::nullopt, "nodes", "", "v1", "Node", false));
    EXPECT_TRUE(listed_nodes && *listed_nodes);
    if (listed_nodes && *listed_nodes)
      for (const core::SharedRow& row : (*listed_nodes)->rows) seen.nodes[row->name].row = row;

    auto read = run(core::read_topology("shapes", true, {}));
    EXPECT_TRUE(read && read->topology);
    if (read && read->topology) {
      model_ = build_graph_model(std::move(*read->topology));
      std::vector<bool> attention(model_.nodes.size(), false);
      for (std::size_t index : attention_list(model_)) attention[index] = true;
      for (std::size_t i = 0; i < model_.nodes.size(); ++i) {
        const core::TopologyNode& node = model_.nodes[i];
        Seen* object = nullptr;
        if (node.kind == "Pod" &&
            (!namespace_name || node.namespace_name.value_or("") == *namespace_name))
          object = &seen.pods[node.namespace_name.value_or("") + "/" + node.name];
        else if (node.kind == "Node")
          object = &seen.nodes[node.name];
        if (!object) continue;
        object->map_node = &node;
        object->map_attention = attention[i];
        object->map_card =
            std::string(core::i18n::tr(Language::en, status_key(status_rank(node.status))));
        if (node.detail) object->map_card += " (" + *node.detail + ")";
        object->map_why = attention_why(node);
      }
    }

    auto collected = run(core::collect_cluster_diagnostics({"shapes"}, namespaces));
    EXPECT_TRUE(collected) << collected.error();
    const core::ClusterDiagnostics report = collected ? *collected : core::ClusterDiagnostics{};
    EXPECT_EQ(report.errors, std::vector<std::string>{});
    for (core::WorkloadProblem& row :
         core::workload_causes(Language::en, core::cause_inputs(report, {}, 0))) {
      // A failed Job's row and a stuck rollout's name the pods they cover.
      if (row.kinds.front() == core::ProblemKind::failed_job ||
          row.kinds.front() == core::ProblemKind::stuck_rollout)
        for (const core::CauseLine& line : row.lines)
          if (const auto* pod = std::get_if<core::PodLink>(&line.link))
            seen.pods[pod->namespace_name + "/" + pod->name].diagnosed = true;
      if (const auto* pod = std::get_if<core::PodLink>(&row.object)) {
        Seen& object = seen.pods[pod->namespace_name + "/" + pod->name];
        object.diagnosed = true;
        object.finding = std::move(row);
      } else if (const auto* node = std::get_if<core::NodeLink>(&row.object)) {
        Seen& object = seen.nodes[node->name];
        object.diagnosed = true;
        object.finding = std::move(row);
      }
    }

    const json diagnostics = mcp(run(core::mcp::run_get_cluster_diagnostics("shapes", {})));
    EXPECT_FALSE(diagnostics.contains("problem_pods_truncated"));
    for (const json& row : diagnostics.value("problem_pods", json::array())) {
      const std::string pod = row["pod"].get<std::string>();
      if (!namespace_name || pod.starts_with(*namespace_name + "/"))
        seen.pods[pod].mcp_problem = row;
    }
    for (const json& row : diagnostics.value("nodes", json::array()))
      seen.nodes[row["name"].get<std::string>()].mcp_node = row;
    const json topology = mcp(run(core::mcp::run_get_topology(
        "shapes", {.context = std::nullopt, .namespaces = namespaces})));
    for (const json& row : topology.value("nodes", json::array())) {
      if (row["kind"] == "Pod")
        seen.pods[row.value("namespace", "") + "/" + row["name"].get<std::string>()].mcp_topology =
            row;
      else if (row["kind"] == "Node")
        seen.nodes[row["name"].get<std::string>()].mcp_topology = row;
    }
    core::mcp::ResourceType pods;
    for (const auto& type : core::mcp::builtin_resource_types())
      if (type.kind == "Pod") pods = type;
    const json objects = mcp(run(core::mcp::run_list_objects("shapes", pods,
                                                             {.context = std::nullopt,
                                                              .kind = "Pod",
                                                              .api_group = std::nullopt,
                                                              .namespace_name = namespace_name,
                                                              .label_selector = std::nullopt,
                                                              .field_selector = std::nullopt,
                                                              .limit = 100,
                                                              .continue_token = std::nullopt})));
    EXPECT_FALSE(objects.contains("continue"));
    for (const json& row : objects.value("items", json::array()))
      seen.pods[row.value("namespace", "") + "/" + row["name"].get<std::string>()].mcp_listed = row;
    return seen;
  }

  // Runs kubectl on the fake; empty when kubectl is not installed.
  std::string kubectl(std::vector<std::string> args) {
    const std::string kubectl = test::find_on_path("kubectl");
    if (kubectl.empty()) return {};
    const std::string config = (root() / "kubectl-config").string();
    fake_.write_kubeconfig(config, "shapes");
    const char* path = std::getenv("PATH");
    args.insert(args.begin(), {kubectl, "--request-timeout=20s"});
    auto r = test::run_program(args, {"KUBECONFIG=" + config, "HOME=" + root().string(),
                                      std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // kubectl's READY and STATUS columns for each pod by "namespace/name",
  // when kubectl is installed.
  std::map<std::string, Kubectl> kubectl_pods() {
    std::map<std::string, Kubectl> out;
    std::istringstream lines(kubectl({"get", "pods", "-A", "--no-headers"}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cells(line);
      std::string namespace_name, name;
      Kubectl printed;
      if (cells >> namespace_name >> name >> printed.ready >> printed.status)
        out[namespace_name + "/" + name] = printed;
    }
    return out;
  }

  // kubectl's STATUS for each node, when kubectl is installed.
  std::map<std::string, std::string> kubectl_nodes() {
    std::map<std::string, std::string> out;
    std::istringstream lines(kubectl({"get", "nodes", "--no-headers"}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cells(line);
      std::string name, status;
      if (cells >> name >> status) out[name] = status;
    }
    return out;
  }

  // The READY the API server's Table prints for each served pod, which
  // kubectl shows as it gets it.
  std::map<std::string, std::string> table_ready() {
    std::vector<const json*> pods;
    for (const auto& [name, pod] : served_) pods.push_back(&pod);
    test::ApiResourceType type;
    type.version = "v1";
    type.kind = "Pod";
    type.plural = "pods";
    const json table =
        test::to_table(type, pods, {test::AnswerShape::Table, "v1"}, "None", json::object());
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    for (const auto& [name, pod] : served_) out[name] = table["rows"][i++]["cells"][1];
    return out;
  }

  // When the pod was asked to go, as the fixture was served: its
  // deletionTimestamp less its grace period.
  std::string deletion_asked_at(const std::string& pod) {
    const json& metadata = served_.at(pod)["metadata"];
    auto due = platform::text::parse_rfc3339(metadata["deletionTimestamp"].get<std::string>());
    EXPECT_TRUE(due);
    if (!due) return {};
    due->seconds -= metadata["deletionGracePeriodSeconds"].get<std::int64_t>();
    return platform::text::rfc3339_z(*due);
  }

  test::FakeKube fake_;
  std::map<std::string, json> served_;  // the fixture's pods by namespace/name, times moved to now
  GraphModel model_;
};

TEST_F(PodViews, EveryViewAgreesOnEachPodShape) {
  serve("pod-shapes");
  struct Case {
    const char* pod;
    const char* ready;    // kubectl's READY
    const char* kubectl;  // STATUS
    bool problem;         // to the object list and the map
    // By design the diagnosis and MCP also list a pod that serves again
    // after an OOM kill: a past risk, which the list and the map leave out.
    bool past_risk;
    ObjectHealth list;
    const char* map_card;
    const char* map_why;
    const char* finding_class;  // none when the diagnosis lists no row
    core::Severity finding_severity;
    const char* mcp_severity;  // none when get_cluster_diagnostics leaves it out
  };
  using H = ObjectHealth;
  using S = core::Severity;
  const Case cases[] = {
      {"thumbnailer-5d8c7b6a4-ev2cl", "0/1", "Completed", true, false, H::Broken,
       "Failed (Evicted)", "Evicted", "diagClassNotready", S::critical, "critical"},
      {"thumbnailer-5d8c7b6a4-ev3mq", "0/1", "ContainerStatusUnknown", true, false, H::Broken,
       "Failed (Evicted)", "Evicted", "diagClassNotready", S::critical, "critical"},
      {"pricing-6b5c4d3e2-xc0de", "0/1", "ExitCode:2", true, false, H::Broken,
       "Failed (ExitCode:2)", "ExitCode:2", "diagClassCrashloop", S::critical, "critical"},
      {"pricing-6b5c4d3e2-s1g9k", "0/1", "Signal:9", true, false, H::Broken, "Failed (Signal:9)",
       "Signal:9", "diagClassCrashloop", S::critical, "critical"},
      {"mailer-7c6d5e4f3-dn0ne", "0/1", "Completed", true, false, H::Degraded, "Warning (Running)",
       "Running", "diagClassCrashloop", S::critical, "warning"},
      {"catalog-8d7e6f5a4-in1tz", "0/1", "Init:CrashLoopBackOff", true, false, H::Broken,
       "Failed (Init:CrashLoopBackOff)", "Init:CrashLoopBackOff", "diagClassCrashloop", S::critical,
       "critical"},
      {"search-9e8f7a6b5-wa1ts", "0/1", "Pending", true, false, H::Degraded, "Warning (Pending)",
       "Pending", "diagClassUnschedulable", S::warning, "warning"},
      {"cart-4a3b2c1d0-nr8dy", "1/1", "Running", true, false, H::Degraded, "Warning (Running)",
       "Running", "diagClassNotready", S::warning, "warning"},
      // Deleted by the taint manager long ago: stuck past its grace period.
      {"cart-4a3b2c1d0-gh0st", "1/1", "Terminating", true, false, H::Degraded,
       "Warning (Terminating)", "Terminating", "diagClassNotready", S::warning, "warning"},
      // A rollout's old pod within its grace period: shutting down as asked.
      {"checkout-4e3d2c1b0-old4x", "1/1", "Terminating", false, false, H::Neutral,
       "Unknown (Terminating)", "", "", S::warning, ""},
      {"recommender-2f1e0d9c8-0om1x", "1/1", "Running", false, true, H::Healthy, "Ready (Running)",
       "", "diagClassOomkilled", S::critical, "warning"},
      {"ledger-sync-unkn0", "0/1", "Unknown", true, false, H::Degraded, "Warning (Unknown)",
       "Unknown", "diagClassNotready", S::warning, "critical"},
  };
  Views views = read_every_view("store");
  std::map<std::string, Seen>& seen = views.pods;
  ASSERT_EQ(seen.size(), std::size(cases)) << "a pod of the fixture has no case";
  const std::map<std::string, Kubectl> kubectl = kubectl_pods();
  const std::map<std::string, std::string> server_ready = table_ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pod);
    const std::string id = std::string("store/") + c.pod;
    const Seen& pod = seen[id];
    const bool listed_as_risk = c.problem || c.past_risk;

    // The object list: kubectl's READY and STATUS texts, its class,
    // "problems only".
    ASSERT_TRUE(pod.row);
    const core::ObjectSummary& row = **pod.row;
    EXPECT_EQ(row.status, c.kubectl);
    EXPECT_EQ(cell_text(Language::en, row, ObjectColumn::Ready, 0), c.ready);
    EXPECT_EQ(server_ready.at(id), c.ready);
    if (!kubectl.empty()) {
      EXPECT_EQ(kubectl.at(id).status, c.kubectl);
      EXPECT_EQ(kubectl.at(id).ready, c.ready);
    }
    const ObjectHealth health = object_health(row, std::time(nullptr));
    EXPECT_STREQ(health_name(health), health_name(c.list));
    EXPECT_EQ(is_problem(health), c.problem);

    // The map: the card and the attention list say the same word.
    ASSERT_TRUE(pod.map_node);
    EXPECT_EQ(pod.map_card, c.map_card);
    ASSERT_TRUE(pod.map_node->ready_containers && pod.map_node->containers);
    EXPECT_EQ(std::to_string(*pod.map_node->ready_containers) + "/" +
                  std::to_string(*pod.map_node->containers),
              c.ready);
    EXPECT_EQ(pod.map_attention, c.problem);
    if (c.problem) {
      EXPECT_EQ(pod.map_why, c.map_why);
    }
    ASSERT_TRUE(pod.mcp_topology);
    EXPECT_EQ(pod.mcp_topology->value("status", ""), pod.map_node->status);
    EXPECT_EQ(pod.mcp_topology->value("detail", ""), pod.map_node->detail.value_or(""));

    // The diagnosis.
    EXPECT_EQ(pod.finding.has_value(), listed_as_risk);
    if (pod.finding) {
      ASSERT_FALSE(pod.finding->kinds.empty());
      EXPECT_EQ(core::problem_class_key(pod.finding->kinds.front()), c.finding_class);
      EXPECT_EQ(pod.finding->severity, c.finding_severity);
    }

    // MCP: the same problems, with kubectl's text and the pod's own reason.
    EXPECT_EQ(pod.mcp_problem.has_value(), listed_as_risk);
    if (pod.mcp_problem) {
      EXPECT_EQ(pod.mcp_problem->value("severity", ""), c.mcp_severity);
      EXPECT_EQ(pod.mcp_problem->value("status", ""), c.kubectl);
      EXPECT_EQ(pod.mcp_problem->value("ready", ""), c.ready);
    }
    ASSERT_TRUE(pod.mcp_listed);
    EXPECT_EQ(pod.mcp_listed->value("status", ""), c.kubectl);
  }

  // An eviction says why, in every MCP answer that lists the pod.
  for (const char* name : {"thumbnailer-5d8c7b6a4-ev2cl", "thumbnailer-5d8c7b6a4-ev3mq"}) {
    SCOPED_TRACE(name);
    const Seen& pod = seen[std::string("store/") + name];
    ASSERT_TRUE(pod.mcp_problem && pod.mcp_listed);
    EXPECT_EQ(pod.mcp_problem->value("reason", ""), "Evicted");
    EXPECT_TRUE(pod.mcp_problem->value("message", "").starts_with("The node was low on resource: "))
        << pod.mcp_problem->dump();
    const json& details = (*pod.mcp_listed)["pod_details"];
    EXPECT_EQ(details.value("reason", ""), "Evicted");
    EXPECT_EQ(details.value("phase", ""), "Failed");
    EXPECT_TRUE(details.value("message", "").starts_with("The node was low on resource: "));
  }
  // Stuck terminating: since when, past its grace period, and the node that
  // cannot end it.
  const Seen& stuck = seen["store/cart-4a3b2c1d0-gh0st"];
  ASSERT_TRUE(stuck.finding);
  EXPECT_EQ(stuck.finding->headline, "Terminating");
  EXPECT_EQ(stuck.finding->cause, "terminating since " +
                                      deletion_asked_at("store/cart-4a3b2c1d0-gh0st") +
                                      ", past its grace period: node node-b is not ready");

  // Running with its containers ready on a node gone NotReady: the node
  // controller's Ready False, said from the node.
  const Seen& stranded = seen["store/cart-4a3b2c1d0-nr8dy"];
  ASSERT_TRUE(stranded.finding);
  EXPECT_EQ(stranded.finding->cause,
            "its node node-b is not ready, so the pod is marked not ready");

  // A pod without a reason of its own carries none.
  EXPECT_FALSE(seen["store/pricing-6b5c4d3e2-xc0de"].mcp_problem->contains("reason"));
  EXPECT_FALSE(
      seen["store/pricing-6b5c4d3e2-xc0de"].mcp_listed->at("pod_details").contains("reason"));
}

// Each view's word on one pod or node: a problem or not.
struct Verdicts {
  bool list = false;
  bool map = false;
  bool diagnosis = false;
  bool mcp = false;
};

std::string verdict_text(const Verdicts& v) {
  auto word = [](bool problem) { return problem ? "problem" : "fine"; };
  return std::string("list ") + word(v.list) + ", map " + word(v.map) + ", diagnosis " +
         word(v.diagnosis) + ", MCP " + word(v.mcp);
}

// A new user's first look at a whole cluster with default settings: each pod
// and each node is a problem in every view or in none, and the list prints
// kubectl's texts. Where the views differ by design, the table says so.
struct ByDesign {
  const char* object;  // namespace/pod, or a node's name
  Verdicts verdicts;
  const char* why;
};

class ClusterViews : public PodViews {
 protected:
  void expect_one_story(const std::string& fixture, std::span<const ByDesign> differences) {
    serve(fixture);
    const Views views = read_every_view(std::nullopt);
    const std::map<std::string, Kubectl> kubectl = kubectl_pods();
    const std::map<std::string, std::string> kubectl_node = kubectl_nodes();
    const std::int64_t now = std::time(nullptr);
    std::map<std::string, const ByDesign*> by_design;
    for (const ByDesign& d : differences) by_design[d.object] = &d;
    // Every view says what the object list says, unless the table differs.
    auto expect_verdicts = [&](const std::string& object, const Verdicts& seen,
                               const std::string& status) {
      const auto difference = by_design.find(object);
      if (difference == by_design.end()) {
        EXPECT_EQ(verdict_text(seen), verdict_text({seen.list, seen.list, seen.list, seen.list}))
            << status;
        return;
      }
      EXPECT_EQ(verdict_text(seen), verdict_text(difference->second->verdicts))
          << status << ": " << difference->second->why;
      by_design.erase(difference);
    };

    ASSERT_EQ(views.pods.size(), served_.size());
    for (const auto& [id, pod] : views.pods) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(pod.row && pod.map_node && pod.mcp_topology && pod.mcp_listed);
      const core::ObjectSummary& row = **pod.row;
      if (!kubectl.empty()) {
        EXPECT_EQ(row.status, kubectl.at(id).status);
        EXPECT_EQ(cell_text(Language::en, row, ObjectColumn::Ready, 0), kubectl.at(id).ready);
      }
      EXPECT_EQ(pod.mcp_listed->value("status", ""), row.status.value_or(""));
      EXPECT_EQ(pod.mcp_topology->value("status", ""), pod.map_node->status);
      const Verdicts seen{.list = is_problem(object_health(row, now)),
                          .map = pod.map_attention,
                          .diagnosis = pod.diagnosed,
                          .mcp = pod.mcp_problem.has_value()};
      expect_verdicts(id, seen, row.status.value_or(""));
    }

    ASSERT_FALSE(views.nodes.empty());
    for (const auto& [name, node] : views.nodes) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(node.row && node.map_node && node.mcp_topology && node.mcp_node);
      const core::ObjectSummary& row = **node.row;
      if (!kubectl_node.empty()) {
        EXPECT_EQ(row.status, kubectl_node.at(name));
      }
      EXPECT_EQ(node.mcp_topology->value("status", ""), node.map_node->status);
      const json& mcp_node = *node.mcp_node;
      const Verdicts seen{.list = is_problem(object_health(row, now)),
                          .map = node.map_attention,
                          .diagnosis = node.diagnosed,
                          .mcp = !mcp_node.value("ready", false) ||
                                 mcp_node.value("unschedulable", false) ||
                                 !mcp_node.value("pressures", json::array()).empty()};
      expect_verdicts(name, seen, row.status.value_or(""));
    }
    for (const auto& [object, difference] : by_design) ADD_FAILURE() << object << " is not served";
  }
};

TEST_F(ClusterViews, EveryViewAgreesOnEveryPodAndNodeOfTheRealisticCluster) {
  expect_one_story("realistic", {});
}

TEST_F(ClusterViews, EveryViewAgreesOnEveryPodAndNodeOfABadMorning) {
  expect_one_story("bad-morning", {});
}

TEST_F(ClusterViews, EveryViewAgreesOnEveryPodAndNodeOfThePodShapes) {
  const ByDesign differences[] = {
      {"store/recommender-2f1e0d9c8-0om1x",
       {.list = false, .map = false, .diagnosis = true, .mcp = true},
       "ready again after an OOM kill: serving now, a past risk to the diagnosis and MCP"},
  };
  expect_one_story("pod-shapes", differences);
}

}  // namespace
}  // namespace tarvelin::app
