/*
 * Pins the JSON written for object summary rows in its two forms: the direct text, with members in
 * declared order, and the value tree, whose text sorts keys by bytes. plain_row and pod_row supply
 * the rows, and text_of hands a fresh buffer to the writer, which appends. Exact texts are
 * compared first, then lists, then the tree. The last test writes both forms of many rows to a
 * temporary file and lets a Python script read them back and compare them.
 */
#include "core/cluster/object_summary_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "platform/json/json_tree.hpp"
#include "tests/core/cluster/object_fixtures.hpp"
#include "tests/core/python_peer.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// A row without a namespace, a status or a detail record. The labels are given out of order, so
// the output B, a, b (bytes 0x42, 0x61, 0x62) shows a sort by bytes and not insertion order.
ObjectSummary plain_row() {
  ObjectSummary row;
  row.name = "web";
  row.kind = "Namespace";
  row.labels = {{"b", "2"}, {"B", "1"}, {"a", "x"}};
  row.context = "dev";
  row.api_version = "v1";
  row.resource_plural = "namespaces";
  return row;
}

ObjectSummary pod_row() {
  ObjectSummary row;
  // A hex escape runs on while hex digits follow, so \x1f ends here only because '/' is none. The
  // name mixes a quote, a backslash, a tab, a control byte, the two UTF-8 bytes of one accented
  // letter, and 0x7f.
  row.name = "p\"q\\r\tz\x1f/\xc3\xa9\x7f";
  row.namespace_name = "shop";
  row.kind = "Pod";
  row.age = "2024-05-01T08:00:00Z";
  row.context = "c";
  row.status = "Running";
  row.api_version = "v1";
  row.resource_plural = "pods";
  PodDetails pod;
  pod.phase = "Running";
  pod.node_name = "n1";
  // `created` leaves its kind unset; the expected text below shows Created as the default, with
  // null for the container, the exit code and the reason.
  PodMoment created;
  created.at = "2024-05-01T08:00:00Z";
  PodMoment exited;
  exited.at = "2024-05-01T08:00:05Z";
  exited.kind = PodMomentKind::ContainerExited;
  exited.container = "app";
  exited.previous = true;
  exited.exit_code = -1;
  exited.reason = "Error";
  pod.timeline = {created, exited};
  // NaN has no JSON form and comes out as null, the same as an absent bound. 1e16 and 1.5e-7 are
  // written with an exponent, and 250.0 has to keep its fraction digit.
  pod.bounds = {250.0, std::numeric_limits<double>::quiet_NaN(), 1e16, 1.5e-7};
  row.pod_details = pod;
  return row;
}

std::string text_of(const ObjectSummary& row) {
  std::string text;
  object_summary_to_json(row, text);
  return text;
}

// Hand-written texts: declared member order, no whitespace, null for absent
// optionals, absent records left out, the escapes and number forms of the
// JSON writer (250.0, 1e+16, 1.5e-7, \u001f, '/' and U+007F as they are).
TEST(ObjectSummaryJson, ExactTextOfRows) {
  EXPECT_EQ(text_of(plain_row()),
            R"({"name":"web","namespace":null,"kind":"Namespace","age":"",)"
            R"("labels":{"B":"1","a":"x","b":"2"},"context":"dev","status":null,)"
            R"("api_group":"","api_version":"v1","resource_plural":"namespaces"})");

  // The first piece is an ordinary literal since the name needs real bytes such as \xc3, which a
  // raw literal would keep as a backslash and letters.
  EXPECT_EQ(
      text_of(pod_row()),
      "{\"name\":\"p\\\"q\\\\r\\tz\\u001f/\xc3\xa9\x7f\",\"namespace\":\"shop\","
      R"("kind":"Pod","age":"2024-05-01T08:00:00Z","labels":{},"context":"c",)"
      R"("status":"Running","api_group":"","api_version":"v1","resource_plural":"pods",)"
      R"("pod_details":{"phase":"Running","reason":null,"message":null,"pod_ip":null,)"
      R"("node_name":"n1","containers":[],)"
      R"("restarts":0,"conditions":[],"timeline":[{"at":"2024-05-01T08:00:00Z","kind":"Created",)"
      R"("container":null,"init":false,"previous":false,"exit_code":null,"reason":null,)"
      R"("message":null},{"at":"2024-05-01T08:00:05Z","kind":"ContainerExited",)"
      R"("container":"app","init":false,"previous":true,"exit_code":-1,"reason":"Error",)"
      R"("message":null}],"bounds":{"cpu_request_millicores":250.0,)"
      R"("cpu_limit_millicores":null,"memory_request_bytes":1e+16,)"
      R"("memory_limit_bytes":1.5e-7}}})");

  // Three records on a Namespace row: the writer goes by which records are set, not by the kind.
  // They are set as secret, config map, service and come out as service, config map, secret, the
  // declared order.
  ObjectSummary records = plain_row();
  records.labels.clear();
  records.secret_details = SecretDetails{.secret_type = "Opaque", .data_count = 0};
  records.configmap_details = ConfigMapDetails{.data_count = 0};
  // service_type is left at its default, which the text shows as ClusterIP.
  records.service_details = ServiceDetails{};
  records.service_details->selector = {{"app", "web"}};
  records.service_details->ports = {"80:80/TCP"};
  EXPECT_EQ(text_of(records),
            R"({"name":"web","namespace":null,"kind":"Namespace","age":"","labels":{},)"
            R"("context":"dev","status":null,"api_group":"","api_version":"v1",)"
            R"("resource_plural":"namespaces","service_details":{"service_type":"ClusterIP",)"
            R"("cluster_ip":null,"external_ip":null,"ports":["80:80/TCP"],)"
            R"("selector":{"app":"web"}},"configmap_details":{"data_count":0},)"
            R"("secret_details":{"secret_type":"Opaque","data_count":0}})");

  std::string bounds;
  // Bounds are written with all four members even when none is set, unlike a detail record, which
  // is left out when absent.
  resource_bounds_to_json(ResourceBounds{}, bounds);
  EXPECT_EQ(bounds, R"({"cpu_request_millicores":null,"cpu_limit_millicores":null,)"
                    R"("memory_request_bytes":null,"memory_limit_bytes":null})");
}

TEST(ObjectSummaryJson, ListsAndRepeatedWrites) {
  std::string empty;
  object_summaries_to_json({}, empty);
  EXPECT_EQ(empty, "[]");

  const std::vector<ObjectSummary> rows = {plain_row(), pod_row()};
  std::string first;
  std::string second;
  object_summaries_to_json(rows, first);
  // The second write takes a copy of the rows, so equal rows must give equal text.
  object_summaries_to_json(std::vector<ObjectSummary>(rows), second);
  EXPECT_EQ(first, second);
  // The list is the rows' own texts in input order, with a comma between them and no white space.
  EXPECT_EQ(first, "[" + text_of(rows[0]) + "," + text_of(rows[1]) + "]");

  // Appends to what the buffer already holds.
  std::string buffer = "x";
  object_summary_to_json(rows[0], buffer);
  EXPECT_EQ(buffer, "x" + text_of(rows[0]));
}

TEST(ObjectSummaryJson, TreeFormOrdersKeysByBytes) {
  const json tree = object_summary_to_value(pod_row());
  EXPECT_EQ(tree["namespace"], "shop");
  EXPECT_EQ(tree["pod_details"]["bounds"]["cpu_limit_millicores"], nullptr);  // NaN
  EXPECT_EQ(tree["pod_details"]["bounds"]["cpu_request_millicores"], 250.0);
  EXPECT_EQ(object_summary_to_value(plain_row())["namespace"], nullptr);

  const std::string text = platform::json::json_tree_text(tree);
  // items() only views its json, so the parsed tree needs a name to outlive the loop.
  const json parsed = json::parse(text);
  std::vector<std::string> order;
  for (const auto& [key, value] : parsed.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"age", "api_group", "api_version", "context", "kind",
                                             "labels", "name", "namespace", "pod_details",
                                             "resource_plural", "status"}));
  // Searched in the text itself, so the order is the one written. It differs from the declared
  // one: cpu_limit comes before cpu_request, conditions before containers, and phase after
  // node_name.
  EXPECT_TRUE(
      text.find(R"("pod_details":{"bounds":{"cpu_limit_millicores":null,)"
                R"("cpu_request_millicores":250.0,"memory_limit_bytes":1.5e-7,)"
                R"("memory_request_bytes":1e+16},"conditions":[],"containers":[],"message":null,)"
                R"("node_name":"n1","phase":"Running","pod_ip":null,"reason":null,"restarts":0,)"
                R"("timeline":[)") != std::string::npos)
      << text;
  EXPECT_EQ(resource_bounds_to_value(ResourceBounds{}).size(), 4u);
}

// Python's json module is the independent reader: every row of every fixture
// must parse, list its members in declared order, and carry the same content
// as its tree form, whose text lists keys in byte order.
constexpr const char* judge_script = R"PY(
import json, sys
declared = {
    'row': ['name', 'namespace', 'kind', 'age', 'labels', 'context', 'status', 'api_group',
            'api_version', 'resource_plural', 'pod_details', 'pv_details', 'deployment_details',
            'service_details', 'ingress_details', 'pvc_details', 'cronjob_details',
            'statefulset_details', 'configmap_details', 'secret_details', 'node_details'],
    'pod_details': ['phase', 'reason', 'message', 'pod_ip', 'node_name', 'containers', 'restarts',
                    'conditions', 'timeline', 'bounds'],
    'pv_details': ['capacity', 'access_modes', 'reclaim_policy', 'storage_class', 'claim_ref'],
    'deployment_details': ['ready_replicas', 'desired_replicas', 'updated_replicas',
                           'available_replicas', 'strategy'],
    'service_details': ['service_type', 'cluster_ip', 'external_ip', 'ports', 'selector'],
    'ingress_details': ['ingress_class', 'hosts', 'addresses', 'ports'],
    'pvc_details': ['volume_name', 'capacity', 'access_modes', 'storage_class'],
    'cronjob_details': ['schedule', 'suspend', 'active', 'last_schedule'],
    'statefulset_details': ['ready_replicas', 'desired_replicas', 'update_strategy'],
    'configmap_details': ['data_count'],
    'secret_details': ['secret_type', 'data_count'],
    'node_details': ['roles', 'version', 'internal_ip', 'external_ip', 'os_image',
                     'kernel_version', 'container_runtime', 'conditions'],
    'containers': ['name', 'ready', 'restart_count', 'state', 'state_reason'],
    'timeline': ['at', 'kind', 'container', 'init', 'previous', 'exit_code', 'reason', 'message'],
    'bounds': ['cpu_request_millicores', 'cpu_limit_millicores', 'memory_request_bytes',
               'memory_limit_bytes'],
}
problems = []
def by_bytes(keys):
    return keys == sorted(keys, key=lambda k: k.encode())
def check_text(obj, name, where):
    keys = list(obj)
    want = declared[name] if name != 'row' else [k for k in declared['row'] if k in obj]
    if keys != want:
        problems.append('%s: %s' % (where, keys))
    for k, v in obj.items():
        if k in ('labels', 'selector') and not by_bytes(list(v)):
            problems.append('%s.%s: %s' % (where, k, list(v)))
        if isinstance(v, dict) and k in declared:
            check_text(v, k, where + '.' + k)
        if isinstance(v, list) and k in declared:
            for i, e in enumerate(v):
                check_text(e, k, '%s.%s[%d]' % (where, k, i))
def check_tree(obj, where):
    if isinstance(obj, dict):
        if not by_bytes(list(obj)):
            problems.append('tree %s: %s' % (where, list(obj)))
        for k, v in obj.items():
            check_tree(v, where + '.' + k)
    elif isinstance(obj, list):
        for e in obj:
            check_tree(e, where)
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
for i in range(0, len(lines) - 1, 2):
    text, tree = json.loads(lines[i]), json.loads(lines[i + 1])
    check_text(text, 'row', 'row %d' % (i // 2))
    check_tree(tree, 'row %d' % (i // 2))
    if text != tree:
        problems.append('row %d differs from its tree' % (i // 2))
print('\n'.join(problems))
print('rows', (len(lines) - 1) // 2)
)PY";

// The script and this test share a line format: row text, then tree text, so n rows give 2n lines
// plus an empty last piece after the split. That works because JSON escapes control characters, so
// a line feed inside a value cannot break a line. A detail record must list all its declared keys,
// while the row itself may omit records.
TEST(ObjectSummaryJson, FixtureRowsParseInPythonInDeclaredOrder) {
  std::vector<ObjectSummary> rows;
  // Group, version and plural are the same for all rows, because the script looks at member order
  // and at agreement with the tree, not at these values.
  const auto add_list = [&rows](const json& list,
                                const std::function<std::string(const json&)>& kind_of) {
    for (const json& item : list["items"]) {
      rows.push_back(summarize_object(item, "ctx", kind_of(item), "", "v1", "things"));
    }
  };
  const auto own_kind = [](const json& item) { return item.value("kind", std::string()); };
  add_list(test::load_object_fixture("pods"), own_kind);
  add_list(test::load_object_fixture("nodes_and_storage"), own_kind);
  // Directory order is not specified, which does not matter as each row is checked on its own.
  for (const auto& entry : std::filesystem::directory_iterator(test::objects_fixture_dir())) {
    if (entry.path().extension() != ".json") continue;
    const json object = test::load_object_fixture(entry.path().stem().string());
    // A single object is wrapped in a list of one so that add_list can read it. Files whose kind
    // is List are passed over here.
    if (object.value("kind", "") != "List") add_list(json{{"items", {object}}}, own_kind);
  }
  rows.push_back(pod_row());
  std::string lines;
  for (const ObjectSummary& row : rows) {
    lines += text_of(row) + "\n";
    lines += platform::json::json_tree_text(object_summary_to_value(row)) + "\n";
  }
  test::TempFile file("summary-json-rows", lines);
  const auto run = test::run_python(judge_script, {file.path()});
  EXPECT_EQ(run.status, 0);
  // With no problems the script prints an empty line and then the count: 3 rows make 6 lines in
  // the file, and the output is a line feed followed by "rows 3". The count also shows that no row
  // was lost on the way.
  EXPECT_EQ(run.out, "\nrows " + std::to_string(rows.size()) + "\n");
}

}  // namespace
}  // namespace tarvelin::core
