/*
 * Compares list_row_text, which writes the row of an ObjectSummary as text, with the same row
 * built as a JSON tree by tree_text. One test summarises Kubernetes objects from fixture files,
 * the other fills summaries by hand with values that are hard to print. Both expect equal bytes,
 * so a change to the members of a row has to reach the direct writer and tree_text together.
 */
#include "core/mcp/list_rows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cluster/kind_coords.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/exec.hpp"
#include "tests/core/cluster/object_fixtures.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;

// The row as the tree serialiser writes it: what the direct writer must
// reproduce byte for byte.
std::string tree_text(const ObjectSummary& summary) {
  json row = object_summary_to_value(summary);
  // The full summary carries these members but a row does not. Erasing by key does nothing when
  // the key is absent.
  for (auto key : {"context", "api_group", "api_version", "resource_plural", "kind"})
    row.erase(key);
  // Empty labels go here because drop_null_members takes out nulls and would leave an empty object
  // in place.
  if (auto it = row.find("labels"); it != row.end() && it->empty()) row.erase(it);
  drop_null_members(row);
  return answer_text(row);
}

ObjectSummary summarize(const json& object, std::string_view kind) {
  // A kind without a known version gets an empty group and version instead of stopping the test.
  const auto coordinates = api_group_version_for_kind(kind).value_or(ApiGroupVersion{});
  return summarize_object(object, "kind-dev", kind, coordinates.group, coordinates.version,
                          resource_plural_for_kind(kind));
}

TEST(ListRowText, FixtureObjectsOfEveryKindMatchTheTreeForm) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pods", "Pod"},
      {"deployment", "Deployment"},
      {"service_nodeport", "Service"},
      {"ingress", "Ingress"},
      {"cronjob", "CronJob"},
      {"configmap", "ConfigMap"},
      {"secret", "Secret"},
      {"job", "Job"},
      {"namespace", "Namespace"},
      {"nodes_and_storage", ""},
  };
  for (const auto& [file, kind] : files) {
    json fixture = test::load_object_fixture(file);
    std::vector<json> objects;
    // A fixture is either a list with "items" or one object; both become a vector so that one loop
    // serves them.
    if (fixture.contains("items")) {
      objects = fixture["items"].get<std::vector<json>>();
    } else {
      objects.push_back(fixture);
    }
    for (const json& object : objects) {
      // An empty kind in the table marks a file of mixed kinds, where each object names its own.
      const std::string k = kind.empty() ? object.value("kind", "") : kind;
      const ObjectSummary summary = summarize(object, k);
      EXPECT_EQ(list_row_text(summary), tree_text(summary)) << file << " " << k;
    }
  }
}

TEST(ListRowText, AwkwardValuesMatchTheTreeForm) {
  ObjectSummary base;
  base.name = "web-0";
  base.kind = "Pod";
  base.context = "c";
  base.api_version = "v1";
  base.resource_plural = "pods";
  base.pod_details = PodDetails{};

  std::vector<ObjectSummary> cases;
  cases.push_back(base);  // every optional absent, empty lists and labels

  ObjectSummary full = base;
  full.namespace_name = "ns";
  full.status = "Running";
  full.age = "2024-05-01T10:00:00Z";
  // The json tree sorts keys by byte, so "Z" comes before "a.b/c" and the accented key last. The
  // direct writer must give that order too.
  full.labels = {{"app", "web"}, {"a.b/c", "x"}, {"Z", ""}, {"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9"}};
  PodDetails& d = *full.pod_details;
  d.phase = "Running";
  d.pod_ip = "10.0.0.1";
  d.node_name = "node-1";
  d.conditions = {"Ready", "PodScheduled"};
  d.containers = {{"app", true, 3, "Running", std::nullopt},
                  {"side", false, -1, "Waiting", "CrashLoopBackOff"}};
  d.timeline = {{"2024-05-01T10:00:00Z", PodMomentKind::Created, std::nullopt, false, false,
                 std::nullopt, std::nullopt, std::nullopt},
                {"2024-05-01T10:00:05Z", PodMomentKind::ContainerExited, "app", true, true,
                 std::int64_t{-9223372036854775807 - 1}, "Error", "exit \"137\"\n\tkilled"}};
  d.bounds = {100.0, 250.5, 134217728.0, 1e300};
  cases.push_back(full);

  // Texts the serialiser must escape or mend; numbers it must leave out.
  for (std::string text :
       {std::string("quote \" and \\ back"), std::string("ctl \x01\x1f\x7f"),
        std::string("bad \xff\xfe utf8"), std::string("cut \xe2\x82"), std::string("nul \0 in", 8),
        std::string("emoji \xf0\x9f\x98\x80"), std::string("slash / and <tag>"), std::string()}) {
    ObjectSummary odd = full;
    odd.name = text;
    // The text serves as key and as value, since both need escaping.
    odd.labels = {{text, text}};
    odd.status = text;
    odd.pod_details->containers[1].state_reason = text;
    // The timeline is edited through an unpacked copy, so the change reaches the summary only when
    // it is assigned back below.
    auto moments = odd.pod_details->timeline.unpacked();
    moments[1].message = text;
    odd.pod_details->timeline = moments;
    odd.pod_details->conditions = {text};
    cases.push_back(odd);
  }
  for (double number : {0.0, -0.0, 0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308,
                        std::numeric_limits<double>::infinity(), std::nan("")}) {
    ObjectSummary bounds = full;
    // Negating the last bound tries the other sign as well, such as minus infinity, and the empty
    // second one leaves a gap between present members.
    bounds.pod_details->bounds = {number, std::nullopt, number, -number};
    cases.push_back(bounds);
  }
  ObjectSummary no_details = full;
  no_details.pod_details = std::nullopt;
  cases.push_back(no_details);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list_row_text(cases[i]), tree_text(cases[i])) << "case " << i;
  }
}

}  // namespace
}  // namespace tarvelin::core::mcp
