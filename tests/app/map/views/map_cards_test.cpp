// The detail card's and hover summaries' content: which actions an object
// gets, the usage rule and its colours, the rows and figure lines a node's
// fields give, the summaries of a node and of a pod bundle, and the pods
// behind an object with the references their logs are opened for.

#include "app/map/views/map_cards.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/cluster/kind_capabilities.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/core/kind_cases.hpp"

namespace tarvelin::app {
namespace {

using Code = GraphMapAction::Code;
using testing::index_named;
using testing::TopologyFixture;

// Memory fields hold bytes, so the tables can write 100 * mib for 100 MiB and 1024 * mib for 1
// GiB.
constexpr double mib = 1024.0 * 1024.0;

// The lower-case rows pin that the kind is matched exactly: "Pod" adds Logs and Terminal to the
// four common actions and "Deployment" adds Scale, while "pod" and "deployment" get just the
// common four.
TEST(MapCards, ActionsOfAnObjectDependOnItsExactKind) {
  struct Case {
    const char* kind;
    std::vector<Code> codes;
    std::vector<std::string_view> labels;
  };
  const std::vector<Code> common{Code::Open, Code::Yaml, Code::Events, Code::Diagnose};
  const std::vector<std::string_view> common_labels{"graphOpen", "yaml", "viewEvents",
                                                    "graphDiagnose"};
  // Both lists are taken by value, so each row extends its own copy and the shared common lists
  // stay as they are for the rows after it.
  const auto with = [](auto list, auto more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };
  const Case cases[] = {
      {"Pod", with(common, std::vector{Code::Logs, Code::Terminal}),
       with(common_labels, std::vector<std::string_view>{"viewLogs", "terminal"})},
      {"Deployment", with(common, std::vector{Code::Scale}),
       with(common_labels, std::vector<std::string_view>{"scale"})},
      {"StatefulSet", common, common_labels},
      {"Namespace", common, common_labels},
      {"pod", common, common_labels},
      {"deployment", common, common_labels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Context, name and namespace are the same for each row, so a difference in the actions can
    // come from the kind alone.
    const GraphObjectRef object{"ctx", c.kind, "web", std::string("shop")};
    std::vector<Code> codes;
    std::vector<std::string_view> labels;
    for (const CardAction& action : graph_card_actions(object)) {
      codes.push_back(action.action.code);
      labels.push_back(action.label_key);
      // Each action carries its own copy of the object.
      EXPECT_EQ(action.action, graph_map_action(action.action.code, object));
      // Open is the one action without an icon; each of the others must bring one.
      EXPECT_EQ(action.icon.has_value(), action.label_key != "graphOpen");
    }
    // Comparing vectors checks the order of the buttons too: the common four first, then what the
    // kind adds.
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(labels, c.labels);
  }
}

// A card offers the logs, shell and scale the kind table grants, no more.
TEST(MapCards, ActionsFollowTheKindTable) {
  // The kinds come from the shared test list and the expected answers from kind_capabilities, so a
  // card that keeps its own idea of a kind's abilities fails here once the two differ. The codes
  // go into a set because order plays no part in this check.
  for (const auto& kind : test::capability_kinds()) {
    SCOPED_TRACE(kind);
    const core::KindCapabilities allows = core::kind_capabilities(kind);
    std::set<Code> codes;
    for (const CardAction& action : graph_card_actions({"ctx", kind, "web", std::string("shop")}))
      codes.insert(action.action.code);
    EXPECT_EQ(codes.contains(Code::Logs), allows.logs);
    EXPECT_EQ(codes.contains(Code::Terminal), allows.exec);
    EXPECT_EQ(codes.contains(Code::Scale), allows.scalable);
  }
}

// Each resource gives used / limit and the larger ratio wins: CPU 450 / 500 = 0.9 beats memory 100
// MiB / 1 GiB, about 0.1. A resource whose limit is missing or 0 drops out, and with none left
// there is no ratio. A ratio above 1 is kept as it is, so 270 / 200 reads "135". Both 0.375 and
// 0.125 are exact in binary, so 37.5 and 12.5 are true ties and show the rounding to even.
TEST(MapCards, UsageIsTheTightestLimitWithItsColourAndRoundedPercent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<double> cpu_used, cpu_limit, memory_used, memory_limit;
    // Empty means that no ratio is expected; the tone and percent of such a row are not looked at.
    std::optional<double> ratio;
    Tone tone = Tone::Good;
    const char* percent = "";
  };
  const Case cases[] = {
      {"CPU 450 of 500, memory 100 MiB of 1 GiB", 450, 500, 100 * mib, 1024 * mib, 0.9, Tone::Bad,
       "90"},
      {"memory 700 of 1000, no CPU", {}, {}, 700, 1000, 0.7, Tone::Warning, "70"},
      {"CPU limit 0, no memory limit", 10, 0, 5, {}, std::nullopt},
      {"over the limit", 270, 200, {}, {}, 1.35, Tone::Bad, "135"},
      {"a half rounds to even, up", 375, 1000, {}, {}, 0.375, Tone::Good, "38"},
      {"a half rounds to even, down", 125, 1000, {}, {}, 0.125, Tone::Good, "12"},
      {"memory not a number: the CPU ratio", 100, 200, nan, 10, 0.5, Tone::Good, "50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::TopologyNode node;
    node.cpu_used = c.cpu_used;
    node.cpu_limit = c.cpu_limit;
    node.memory_used = c.memory_used;
    node.memory_limit = c.memory_limit;
    const auto ratio = tightest_limit_ratio(node);
    // A mismatch ends the test here, which keeps the dereferences of both optionals below valid.
    ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
    if (!ratio) continue;
    EXPECT_DOUBLE_EQ(*ratio, *c.ratio);
    EXPECT_EQ(usage_tone(*ratio), c.tone);
    EXPECT_EQ(percent_text(*ratio), c.percent);
  }
  // A ratio that is not a number gets the worst tone when it is passed in directly, although
  // tightest_limit_ratio passes over such a resource while another one is usable.
  EXPECT_EQ(usage_tone(nan), Tone::Bad);
  // The tone follows the unrounded ratio: 0.6999 is still Good although it rounds to 70 percent,
  // and 0.7 in the table above is already Warning.
  EXPECT_EQ(usage_tone(0.6999), Tone::Good);
}

// CPU figures are in thousandths of a core: 10 prints as "10m" and 1500 as "1.50 cores". A limit
// of 0 counts as no limit, so just the usage is printed. One known network direction is enough for
// the network line, with "-" for the other, while an error count of 0 adds nothing.
TEST(MapCards, FigureLinesFollowTheFieldsPresent) {
  struct Case {
    const char* name;
    core::TopologyNode node;
    std::vector<CardLine> lines;
  };
  // Starts from a default node, so a field that the callback leaves alone stays absent and must
  // not produce a line.
  const auto node = [](auto fill) {
    core::TopologyNode n;
    fill(n);
    return n;
  };
  const Case cases[] = {
      {"CPU without a usable limit",
       node([](auto& n) {
         n.cpu_used = 10;
         n.cpu_limit = 0;
       }),
       {{"CPU 10m"}}},
      {"CPU and memory against limits",
       node([](auto& n) {
         n.cpu_used = 1500;
         n.cpu_limit = 2000;
         n.memory_used = 100 * mib;
         n.memory_limit = 1024 * mib;
       }),
       {{"CPU 1.50 cores / 2.00 cores"}, {"Memory 100.0 MiB / 1.00 GiB"}}},
      {"receive only",
       node([](auto& n) { n.network_in = 2048; }),
       {{"Network in 2.0 KiB/s \xC2\xB7 out -"}}},
      {"no errors yet", node([](auto& n) { n.network_errors = 0; }), {}},
      {"three errors",
       node([](auto& n) {
         n.network_out = 1536;
         n.network_errors = 3;
       }),
       {{"Network in - \xC2\xB7 out 1.5 KiB/s"},
        {"3 network errors since the pod started", Tone::Warning}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(card_figure_lines(Language::en, c.node), c.lines);
  }
}

// Namespace, context and status have a row even without a value, the namespace then as "-". The
// other rows appear once their fields are present.
TEST(MapCards, KeyValueRowsLeaveOutWhatTheNodeLacks) {
  core::TopologyNode node;
  node.context = "prod";
  // A count of 0 that is present still gets its row, in the plain text tone; the 4 further down
  // turns the same row to Warning.
  node.restarts = 0;
  node.ready_containers = 1;  // without a total: no Containers row
  std::vector<CardRow> rows = card_key_value_rows(node);
  EXPECT_EQ(rows, (std::vector<CardRow>{{"namespace", "-"},
                                        {"context", "prod"},
                                        {"status", ""},
                                        {"graphRestarts", "0", Tone::Text}}));
  node.namespace_name = "shop";
  node.restarts = 4;
  // With the total known as well, the Containers row appears between status and restarts. Its text
  // in the row is empty, like that of status.
  node.containers = 2;
  node.age = "3d";
  rows = card_key_value_rows(node);
  EXPECT_EQ(rows, (std::vector<CardRow>{{"namespace", "shop"},
                                        {"context", "prod"},
                                        {"status", ""},
                                        {"graphContainers", ""},
                                        {"graphRestarts", "4", Tone::Warning},
                                        {"age", "3d"}}));
  // Absent differs from 0: without a restart count the row goes, leaving five of the six.
  node.restarts.reset();
  rows = card_key_value_rows(node);
  EXPECT_EQ(rows.size(), 5u);
}

// Memory at 95 of 100 gives the usage line, 95% and Bad. CPU has no limit and takes no part in it.
// The warning reasons share one line, joined by commas in their given order.
TEST(MapCards, NodeSummaryLines) {
  core::TopologyNode pod;
  pod.kind = "Pod";
  pod.namespace_name = "shop";
  pod.ready_containers = 1;
  pod.containers = 2;
  pod.restarts = 3;
  pod.age = "5d";
  pod.memory_used = 95;
  pod.memory_limit = 100;
  pod.cpu_used = 200;  // no CPU limit
  pod.warning_reasons = {"BackOff", "Unhealthy"};
  EXPECT_EQ(pod_summary_lines(Language::en, pod),
            (std::vector<CardLine>{{"Containers: 1 / 2 ready"},
                                   {"Restarts: 3", Tone::Warning},
                                   {"Age: 5d"},
                                   {"Usage vs limit: 95% of the tightest limit", Tone::Bad},
                                   {"BackOff, Unhealthy", Tone::Warning}}));
  core::TopologyNode quiet;
  quiet.kind = "Node";
  quiet.restarts = 0;  // present and 0: no line, unlike the card's row
  EXPECT_TRUE(pod_summary_lines(Language::en, quiet).empty());
}

// The title is the owner's name, or without an owner the namespace of the bundled pod, or empty
// when that pod has none. The summary lines are made without the model, so they can rest on
// nothing but what the bundle itself holds.
TEST(MapCards, BundleSummaries) {
  TopologyFixture f;
  const std::string deploy = f.node("Deployment", "web", "shop");
  const std::string pod = f.node("Pod", "web-1", "shop");
  f.link(deploy, pod, "owns");
  f.node("Pod", "loose", std::nullopt);
  const auto model = testing::model_of(f.topology);
  const std::size_t owner = index_named(*model, "Deployment", "web");
  const std::size_t web = index_named(*model, "Pod", "web-1");
  const std::size_t loose = index_named(*model, "Pod", "loose");

  // The fourth and fifth values are the failed and warning counts. Both are 0 here, so the summary
  // goes from the pod count straight to the hint.
  PodBundle one{std::nullopt, {web}, {}, 0, 0, 3};
  EXPECT_EQ(bundle_title_text(*model, one), "shop");
  EXPECT_EQ(
      bundle_summary_lines(Language::en, one),
      (std::vector<CardLine>{
          {"1 pod"}, {"Zoom in to see each pod; click a bundle to zoom on it.", Tone::Weak}}));
  one.owner = owner;
  EXPECT_EQ(bundle_title_text(*model, one), "web");
  const PodBundle no_namespace{std::nullopt, {loose}, {}, 0, 0, 3};
  EXPECT_EQ(bundle_title_text(*model, no_namespace), "");

  // One index repeated twelve times is enough, since the summary counts the entries and takes the
  // 2 failed and 1 warning from the bundle's own counters.
  const PodBundle twelve{owner, std::vector<std::size_t>(12, web), {}, 2, 1, 0};
  const auto lines = bundle_summary_lines(Language::en, twelve);
  // The size is asserted before the lines are indexed; the third line is there beside the two
  // compared below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], CardLine{"12 pods"});
  EXPECT_EQ(lines[1], (CardLine{"2 failed, 1 warning", Tone::Bad}));
}

// The order is Failed, Warning, then Ready, and by name within one status: web-a comes before
// web-c although web-c was added first.
TEST(MapCards, PodsBehindAnObjectAreWorstFirstWithTheirReferences) {
  TopologyFixture f;
  const std::string deploy = f.node("Deployment", "web", "shop");
  const std::string svc = f.node("Service", "web", "shop");
  for (const auto& [name, status] : std::vector<std::pair<std::string, std::string>>{
           {"web-c", "Ready"}, {"web-b", "Warning"}, {"web-a", "Ready"}, {"web-z", "Failed"}}) {
    const std::string pod = f.node("Pod", name, "shop", status);
    f.link(deploy, pod, "owns");
    // Just this pod is routed to, so the Service must list web-b alone and not the Deployment's
    // other pods.
    if (name == "web-b") f.link(svc, pod, "routes");
  }
  f.node("Namespace", "empty");
  const ModelPair pair = build_model_pair(f.topology);
  const GraphModel& model = *pair.model;
  // Each entry names its pod twice, by index into the model and by object reference. Both must
  // mean the same pod, or the logs opened from a row would belong to another one.
  const auto names = [&](std::size_t index) {
    std::vector<std::string> out;
    for (const PodBehind& pod : pods_behind_object(model, *pair.adjacency, index)) {
      EXPECT_EQ(model.nodes[pod.index].name, pod.object.name);
      EXPECT_EQ(pod.object, *node_object_ref(model, pod.index));
      out.push_back(pod.object.name);
    }
    return out;
  };
  // The Deployment and the Service are both called "web", so the lookup needs the kind as well as
  // the name.
  EXPECT_EQ(names(index_named(model, "Deployment", "web")),
            (std::vector<std::string>{"web-z", "web-b", "web-a", "web-c"}));
  EXPECT_EQ(names(index_named(model, "Service", "web")), (std::vector<std::string>{"web-b"}));
  // A pod has no pods behind it, not even itself, and neither has a namespace without links.
  EXPECT_TRUE(names(index_named(model, "Pod", "web-a")).empty());
  EXPECT_TRUE(names(index_named(model, "Namespace", "empty")).empty());
  // An unknown rate shows as a dash rather than as zero; 1536 / 1024 gives 1.5 KiB.
  EXPECT_EQ(network_rate_text(std::nullopt), "-");
  EXPECT_EQ(network_rate_text(1536), "1.5 KiB/s");
}

}  // namespace
}  // namespace tarvelin::app
