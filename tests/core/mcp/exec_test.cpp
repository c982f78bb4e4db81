/*
 * Runs the MCP tools from raw arguments to answer text against a fake Kubernetes server and checks
 * what a client would read. Each call is first parsed and then executed, both under the same
 * settings snapshot, which a test changes before calling. The kubeconfig names two contexts on one
 * server, so an object added once is visible through either. The history tests choose a store path
 * before their first read and then put a fake collector bridge beside it. The last test needs no
 * server and calls the answer builders directly.
 */
#include "core/mcp/exec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/config/settings.hpp"
#include "core/history/bridge_client.hpp"
#include "core/mcp/history_view.hpp"
#include "core/mcp/stdio.hpp"
#include "core/mcp/tools.hpp"
#include "core/store/store.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_bridge.hpp"
#include "tests/support/fake_kube_logs.hpp"

namespace tarvelin::core::mcp {
namespace {

using nlohmann::json;
using test::AccessTest;
using test::context_on;

// The smallest pod the tools can show: one container named app and phase Running. Tests that need
// owners, a node or more containers add them to the returned JSON before handing it to the server.
json pod(const std::string& ns, const std::string& name, json labels = json::object()) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", {{"containers", json::array({{{"name", "app"}, {"image", "nginx"}}})}}},
          {"status", {{"phase", "Running"}}}};
}

class ToolCalls : public AccessTest {
 protected:
  // The body runs after the members are built, so fake_ already exists when the kubeconfig refers
  // to it. The last argument makes a the current context, which is why calls without a context
  // answer for a.
  ToolCalls() { write_kubeconfig({context_on("a", fake_), context_on("b", fake_)}, "a"); }

  // Arguments the parser turns down come back with the prefix "refused: ", while errors of the
  // tool itself keep their own text. Tests that compare a whole error text therefore also prove
  // that the call got past parsing.
  Result<std::string> call(const std::string& tool, json arguments) {
    auto request = parse_tool_call(tool, arguments, snapshot_);
    if (!request) return fail("refused: " + request.error());
    return run(run_tool_call(std::move(*request), snapshot_));
  }
  // A failed call is recorded as a test failure and yields a null JSON value, so the error text is
  // printed and parsing is not tried on a result that holds none.
  json call_json(const std::string& tool, json arguments) {
    auto text = call(tool, std::move(arguments));
    EXPECT_TRUE(text.has_value()) << text.error();
    return text ? json::parse(*text) : json();
  }

  test::FakeKube fake_;
  McpSettingsSnapshot snapshot_;
};

TEST_F(ToolCalls, ContextChoiceFollowsTheExposedList) {
  struct Case {
    // An empty list exposes all contexts of the kubeconfig. A list that names only unknown
    // contexts, such as zz, exposes none of them and does not fall back to all.
    std::vector<std::string> exposed;
    // Without a request the current context a is taken if it is exposed; with only b exposed the
    // choice falls on b. Names are matched with their case, so "A" does not find a.
    std::optional<std::string> requested;
    std::string expected;  // the context, or the error text
  };
  const Case cases[] = {
      {{}, std::nullopt, "a"},
      {{"b"}, std::nullopt, "b"},
      {{"b"}, "a", "Context 'a' is not exposed by the Tarvelin settings. Available: b."},
      {{"b"}, "x", "No context named 'x' in the kubeconfig. Available: b."},
      {{"zz"},
       std::nullopt,
       "No kube context is available: the kubeconfig has none, or the Tarvelin settings expose "
       "none."},
      {{"zz"}, "a", "Context 'a' is not exposed by the Tarvelin settings. Available: none."},
      {{}, "A", "No context named 'A' in the kubeconfig. Available: a, b."},
  };
  for (const auto& c : cases) {
    McpSettingsSnapshot snapshot;
    snapshot.contexts = c.exposed;
    auto chosen = run(choose_context(c.requested, snapshot));
    // One comparison serves both outcomes: the chosen name on success, the error text otherwise.
    EXPECT_EQ(chosen ? *chosen : chosen.error(), c.expected);
  }
  // The context list is empty here too, which alone would expose everything; the flag has to win
  // over it.
  McpSettingsSnapshot none;
  none.expose_none = true;
  auto refused = run(choose_context(std::nullopt, none));
  EXPECT_FALSE(refused.has_value());
  snapshot_.contexts = {"a"};
  json listed = call_json("list_contexts", json::object());
  EXPECT_EQ(listed["contexts"].size(), 1u);
  // The kubeconfig has two contexts and one is exposed, so 2 - 1 = 1 is reported as hidden, by
  // number and not by name.
  EXPECT_EQ(listed["note"], "1 other context(s) are hidden by the Tarvelin settings.");
}

TEST_F(ToolCalls, ListObjectsPagesAndEncodesSelectors) {
  for (int i = 0; i < 5; ++i)
    fake_.add_object(pod("shop", "p" + std::to_string(i), {{"app", "web"}}));
  // The short name po has to resolve to Pod. Two of the five pods are shown, so three remain, and
  // the kind stands once at the top of the answer instead of in each row.
  json first = call_json("list_objects", {{"kind", "po"}, {"namespace", "shop"}, {"limit", 2}});
  EXPECT_EQ(first["count"], 2);
  EXPECT_EQ(first["scope"], "shop");
  EXPECT_EQ(first["kind"], "Pod");
  EXPECT_FALSE(first["items"][0].contains("kind"));
  ASSERT_TRUE(first.contains("truncated"));
  EXPECT_EQ(first["truncated"]["remaining"], 3);
  json second =
      call_json("list_objects", {{"kind", "po"},
                                 {"namespace", "shop"},
                                 {"limit", 2},
                                 {"continue_token", first["truncated"]["continue_token"]}});
  // The first page held p0 and p1, so the token must continue at p2.
  EXPECT_EQ(second["items"][0]["name"], "p2");

  // '&' stays inside the one query value: the server itself refuses it.
  fake_.clear_requests();
  // Sent without encoding, the '&' would end the labelSelector value and b=c would arrive as a
  // parameter of its own. The checks below look for the whole text in one value and for no
  // parameter b.
  const std::string selector = "app in (web,api),tier!=a&b=c";
  auto refused = call("list_objects", {{"kind", "pods"}, {"label_selector", selector}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("(HTTP 400)"), std::string::npos);
  // Guards the back() calls below, which need at least one recorded request.
  ASSERT_FALSE(fake_.requests().empty());
  EXPECT_EQ(fake_.requests().back().query_value("labelSelector"), selector);
  EXPECT_FALSE(fake_.requests().back().has_query("b"));
  json selected =
      call_json("list_objects", {{"kind", "pods"}, {"label_selector", "app in (web,api)"}});
  EXPECT_EQ(selected["scope"], "all namespaces");
  EXPECT_EQ(selected["count"], 5);
  // Nodes have no namespace, so the one passed here is ignored and the answer says so in its
  // scope.
  json nodes = call_json("list_objects", {{"kind", "nodes"}, {"namespace", "x"}});
  EXPECT_EQ(nodes["scope"], "cluster-scoped");
}

TEST_F(ToolCalls, ListObjectsHoldsToItsLimitAgainstAServerThatDoesNot) {
  // Starting at 1000 gives every name the same number of digits, so name order and numeric order
  // agree: row 100 is p1099.
  for (int i = 0; i < 160; ++i) fake_.add_object(pod("wide", "p" + std::to_string(1000 + i), {}));
  // The server now sends all 160 pods whatever limit it is asked for. The tool has to cut the list
  // itself and count the 60 it leaves out, since 160 - 100 = 60.
  fake_.ignore_limits("^/api/v1/namespaces/wide/pods$");
  json wide = call_json("list_objects", {{"kind", "po"}, {"namespace", "wide"}, {"limit", 100}});
  EXPECT_EQ(wide["count"], 100);
  ASSERT_EQ(wide["items"].size(), 100u);
  EXPECT_EQ(wide["items"][99]["name"], "p1099");
  ASSERT_TRUE(wide.contains("truncated")) << wide.dump();
  EXPECT_EQ(wide["truncated"]["remaining"], 60);

  for (int i = 0; i < 5; ++i) fake_.add_object(pod("loop", "p" + std::to_string(i), {}));
  // The server hands back the token it was given, so following it would never reach the end. The
  // tool reports this as an error when the second page is asked for, rather than passing on the
  // same token again.
  fake_.repeat_continue_tokens("^/api/v1/namespaces/loop/pods$");
  json first = call_json("list_objects", {{"kind", "po"}, {"namespace", "loop"}, {"limit", 2}});
  ASSERT_TRUE(first.contains("truncated")) << first.dump();
  auto again = call("list_objects", {{"kind", "po"},
                                     {"namespace", "loop"},
                                     {"limit", 2},
                                     {"continue_token", first["truncated"]["continue_token"]}});
  ASSERT_FALSE(again) << *again;
  EXPECT_NE(again.error().find("repeated its continue token"), std::string::npos) << again.error();
}

TEST_F(ToolCalls, LongListsShedRowsAndPageWithoutGaps) {
  std::set<std::string> names;
  const std::string padding(400, 'v');
  // Four labels of 60 characters make each row longer than 240, so 300 rows take over 72,000
  // characters. That cannot fit into one answer of 60,000, although the limit of 500 rows would
  // allow it.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "pod-" + std::to_string(1000 + i);
    names.insert(name);
    json with_labels = pod("big", name);
    for (const char* key : {"l0", "l1", "l2", "l3"}) {
      with_labels["metadata"]["labels"][key] = padding.substr(0, 60);
    }
    fake_.add_object(with_labels);
  }
  std::set<std::string> read;
  std::optional<std::string> token;
  int pages = 0;
  // The bound of 20 ends the test if the tokens stop making progress; the comparison of the two
  // name sets at the end then fails.
  for (; pages < 20; ++pages) {
    json args = {{"kind", "Pod"}, {"namespace", "big"}, {"limit", 500}};
    if (token) args["continue_token"] = *token;
    auto text = call("list_objects", args);
    ASSERT_TRUE(text.has_value());
    // The limit counts Unicode characters, not bytes.
    EXPECT_LE(platform::text::count_scalars(*text), 60000u);
    json page = json::parse(*text);
    EXPECT_EQ(page["count"], page["items"].size());
    // insert reports false for a name already seen, so a row shown on two pages fails here; a row
    // shown on none is caught by comparing the sets after the loop.
    for (const auto& item : page["items"]) EXPECT_TRUE(read.insert(item["name"]).second);
    // Leaving here skips the increment, so pages counts only the answers that were followed by
    // another. More than 0 means that at least two were needed.
    if (!page.contains("truncated")) break;
    token = page["truncated"]["continue_token"].get<std::string>();
  }
  EXPECT_GT(pages, 0);  // the first answer could not hold every row
  // Equal sets mean that no row was lost where one answer stopped and the next began.
  EXPECT_EQ(read, names);
}

// Pods whose rows are `width` characters wide give or take a few, in name order.
void add_wide_pods(test::FakeKube& fake, const std::string& ns, int count, std::size_t width,
                   int padded_index = -1, std::size_t padding = 0) {
  for (int i = 0; i < count; ++i) {
    json p = pod(ns, "pod-" + std::to_string(1000 + i));
    // The width is split over two labels; the name and the other fields of the row come on top of
    // it.
    p["metadata"]["labels"]["pad"] = std::string(width / 2, 'v');
    p["metadata"]["labels"]["pad2"] = std::string(width / 2, 'w');
    // The default index of -1 matches no pod, so only callers that name an index get one wider
    // row.
    if (i == padded_index) p["metadata"]["labels"]["extra"] = std::string(padding, 'x');
    fake.add_object(p);
  }
}

// The answer holds the leading rows of one page of `limit` that fit under
// the cut (59,600 characters: the tool's margin under the 60,000 of the
// dispatcher), with a token that starts right after the last row shown,
// however the pages behind it were asked for.
TEST_F(ToolCalls, ListObjectsShowsTheRowsThatFitWhateverWasListedBefore) {
  // The four namespaces differ in what ends the page. 150 rows of 600 characters make 90,000 and
  // meet the cut before the limit, 150 thin rows meet the limit first, the huge rows reach the cut
  // after a few, and the first giant row is wider than a whole answer.
  add_wide_pods(fake_, "wide", 200, 600);
  add_wide_pods(fake_, "thin", 200, 40);
  add_wide_pods(fake_, "huge", 20, 6000);
  add_wide_pods(fake_, "giant", 3, 40, 0, 70000);
  const json args = {{"kind", "pods"}, {"namespace", "wide"}, {"limit", 150}};
  auto first = call("list_objects", args);
  ASSERT_TRUE(first.has_value()) << first.error();
  const json page = json::parse(*first);
  const std::size_t shown = page["count"];
  // These two bounds make sure that the cut and not the limit of 150 ended the page; otherwise the
  // comparisons below would prove nothing about the cut.
  ASSERT_GT(shown, 10u);
  ASSERT_LT(shown, 150u);
  EXPECT_LE(platform::text::count_scalars(*first), 59600u);
  // Names start at 1000 and the rows lead the list, so the last of n rows is pod-(1000 + n - 1).
  EXPECT_EQ(page["items"].back()["name"], "pod-" + std::to_string(1000 + shown - 1));
  // What remains is counted against all 200 pods, not against the 150 asked for.
  EXPECT_EQ(page["truncated"]["remaining"], 200 - shown);

  // Whatever other lists came before, the same call answers the same text.
  for (const char* before : {"thin", "huge", "wide", "thin"}) {
    // Lists of much narrower and much wider rows run in between, so a page size or row kept from
    // an earlier call would show as a difference in the text.
    ASSERT_TRUE(call("list_objects", {{"kind", "pods"}, {"namespace", before}, {"limit", 150}}));
    auto again = call("list_objects", args);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *first) << "after listing " << before;
  }
  // A page that ends where the cut falls, or one row later, answers the same.
  for (std::size_t limit : {shown, shown + 1}) {
    json exact = args;
    exact["limit"] = limit;
    auto text = call("list_objects", exact);
    ASSERT_TRUE(text.has_value());
    // The whole text is compared, so the token and the remaining count must agree too, not only
    // the rows.
    EXPECT_EQ(*text, *first) << "limit " << limit;
  }
  json fewer = args;
  // One row below the cut the limit takes over again and ends the page.
  fewer["limit"] = shown - 1;
  EXPECT_EQ(call_json("list_objects", fewer)["count"], shown - 1);

  // The next page begins with the first row left out, also where the first
  // page was the last one the server had.
  for (int limit : {150, 500}) {
    json next = args;
    next["limit"] = limit;
    const json head = call_json("list_objects", next);
    ASSERT_TRUE(head.contains("truncated"));
    // With 150 the server has more pages to give; with 500 it has sent all 200 pods and offers no
    // token of its own. The answer must be able to continue in both cases, because rows were
    // dropped from the end of what the server sent.
    EXPECT_EQ(head["truncated"]["remaining"], 200 - head["count"].get<int>());
    next["continue_token"] = head["truncated"]["continue_token"];
    const json second = call_json("list_objects", next);
    // After a first page of n rows the next one starts at index n, so nothing is repeated or
    // skipped.
    EXPECT_EQ(second["items"].front()["name"],
              "pod-" + std::to_string(1000 + head["count"].get<int>()));
  }

  const json huge =
      call_json("list_objects", {{"kind", "pods"}, {"namespace", "huge"}, {"limit", 3}});
  EXPECT_EQ(huge["count"], 3);
  EXPECT_EQ(huge["truncated"]["remaining"], 17);
  const json more = call_json("list_objects", {{"kind", "pods"}, {"namespace", "huge"}});
  // Nine rows of a little over 6,000 characters stay below 59,600, and a tenth would pass 60,000.
  // 20 - 9 = 11 remain.
  EXPECT_EQ(more["count"], 9);
  EXPECT_EQ(more["truncated"]["remaining"], 11);
  const json thin =
      call_json("list_objects", {{"kind", "pods"}, {"namespace", "thin"}, {"limit", 150}});
  EXPECT_EQ(thin["count"], 150);
  EXPECT_EQ(thin["truncated"]["remaining"], 50);

  // A row wider than the cut alone is passed over, and the token follows it.
  const json giant = call_json("list_objects", {{"kind", "pods"}, {"namespace", "giant"}});
  // Of three pods the first is too wide to show, so no row appears, and the two behind it are the
  // ones that remain. A token that began at the wide row again would keep a client on this page
  // for good.
  EXPECT_EQ(giant["count"], 0);
  EXPECT_EQ(giant["truncated"]["remaining"], 2);
  const json after =
      call_json("list_objects", {{"kind", "pods"},
                                 {"namespace", "giant"},
                                 {"continue_token", giant["truncated"]["continue_token"]}});
  EXPECT_EQ(after["items"].front()["name"], "pod-1001");
  EXPECT_FALSE(after.contains("truncated"));
}

TEST_F(ToolCalls, ListObjectsKeepsARowThatEndsExactlyAtTheCut) {
  add_wide_pods(fake_, "edge-a", 120, 600);
  auto probe = call("list_objects", {{"kind", "pods"}, {"namespace", "edge-a"}});
  ASSERT_TRUE(probe.has_value());
  const std::size_t shown = json::parse(*probe)["count"];
  // The number of characters the probe answer leaves below the cut. The next two lists widen their
  // last shown row to use up exactly this number, and one more.
  const std::size_t spare = 59600 - platform::text::count_scalars(*probe);
  ASSERT_LT(shown, 100u);
  // The same namespace name length keeps the token's length; the extra
  // label's key, quotes and comma take 11 characters.
  const int last = static_cast<int>(shown) - 1;
  // With 300 characters to spare, a label of 289 plus its 11 of JSON text lands on 59,600 exactly,
  // and 290 gives 59,601. The subtraction is unsigned, so the row width of 600 has to leave at
  // least 11 characters spare.
  add_wide_pods(fake_, "edge-b", 120, 600, last, spare - 11);
  add_wide_pods(fake_, "edge-c", 120, 600, last, spare - 10);
  auto at_cut = call("list_objects", {{"kind", "pods"}, {"namespace", "edge-b"}});
  ASSERT_TRUE(at_cut.has_value());
  EXPECT_EQ(platform::text::count_scalars(*at_cut), 59600u);
  EXPECT_EQ(json::parse(*at_cut)["count"], shown);
  const json over = call_json("list_objects", {{"kind", "pods"}, {"namespace", "edge-c"}});
  // One character too many costs the whole last row: rows are dropped entire, never shortened, and
  // the dropped one is counted as remaining.
  EXPECT_EQ(over["count"], shown - 1);
  EXPECT_EQ(over["truncated"]["remaining"], 120 - (shown - 1));
}

// Rows are kept from one answer to the next only for objects whose text is
// the same: a changed object, early or deep in a wide page, shows as it is now.
TEST_F(ToolCalls, ListObjectsShowChangedObjectsAsTheyAreNow) {
  add_wide_pods(fake_, "wide", 200, 600);
  const json args = {{"kind", "pods"}, {"namespace", "wide"}, {"limit", 150}};
  const json before = call_json("list_objects", args);
  // Row 30 is changed and row 31 compared below, so both must be on the page.
  ASSERT_GT(before["count"].get<int>(), 40);
  for (int index : {0, 30}) {
    const std::string name = "pod-" + std::to_string(1000 + index);
    json changed = fake_.get_object("v1", "Pod", "wide", name);
    changed["metadata"]["labels"]["pad"] = "short";
    changed["status"]["phase"] = "Failed";
    // Adding an object under a name that exists replaces it, so the list keeps its length and
    // order and only this row differs.
    fake_.add_object(changed);
    const json after = call_json("list_objects", args);
    const json& row = after["items"][index];
    EXPECT_EQ(row["name"], name);
    EXPECT_EQ(row["labels"]["pad"], "short");
    EXPECT_EQ(row["pod_details"]["phase"], "Failed");
    // The neighbour keeps its label, which shows that the change was applied to the right row and
    // did not shift the others.
    EXPECT_EQ(after["items"][index + 1]["labels"]["pad"],
              before["items"][index + 1]["labels"]["pad"]);
  }
  // The same objects in another context give that context's answer.
  json other = args;
  other["context"] = "b";
  const json in_b = call_json("list_objects", other);
  EXPECT_EQ(in_b["context"], "b");
  // Both contexts lead to the same server, so the change made to row 30 must be visible here as
  // well, under the name of context b.
  EXPECT_EQ(in_b["items"][30]["labels"]["pad"], "short");
}

TEST_F(ToolCalls, GetObjectRedactsSecretsAndSensitiveConfigMapKeys) {
  // The annotation that kubectl apply leaves behind holds a second copy of the data. Redacting
  // only the data field would still give the password away through it.
  fake_.add_object({{"apiVersion", "v1"},
                    {"kind", "Secret"},
                    {"metadata",
                     {{"name", "db"},
                      {"namespace", "shop"},
                      {"managedFields", json::array({{{"manager", "kubectl"}}})},
                      {"annotations",
                       {{"kubectl.kubernetes.io/last-applied-configuration",
                         "{\"data\":{\"password\":\"c2VjcmV0MTI=\"}}"}}}}},
                    {"data", {{"password", "c2VjcmV0MTI="}}}});
  // In a ConfigMap the key decides: db_password and tls.key are held back, color and logo are
  // shown. The same goes for data and binaryData.
  fake_.add_object({{"apiVersion", "v1"},
                    {"kind", "ConfigMap"},
                    {"metadata", {{"name", "cfg"}, {"namespace", "shop"}}},
                    {"data", {{"db_password", "hunter22"}, {"color", "blue"}}},
                    {"binaryData", {{"tls.key", "AAEC"}, {"logo", "AAAA"}}}});
  json secret =
      call_json("get_object",
                {{"kind", "secret"}, {"name", "db"}, {"namespace", "shop"}, {"format", "json"}});
  // The size is that of the stored base64 text, 12 characters, and not of the value it encodes.
  // tls.key below counts the same way: AAEC is 4.
  EXPECT_EQ(secret["object"]["data"]["password"], "<redacted 12 bytes>");
  EXPECT_FALSE(secret["object"]["metadata"].contains("managedFields"));
  // The copy of the applied configuration was the only annotation, so the whole field is gone.
  EXPECT_FALSE(secret["object"]["metadata"].contains("annotations"));
  EXPECT_TRUE(secret.contains("note"));
  json config = call_json(
      "get_object", {{"kind", "cm"}, {"name", "cfg"}, {"namespace", "shop"}, {"format", "json"}});
  EXPECT_EQ(config["object"]["data"]["db_password"], "<redacted 8 bytes>");
  EXPECT_EQ(config["object"]["data"]["color"], "blue");
  EXPECT_EQ(config["object"]["binaryData"]["tls.key"], "<redacted 4 bytes>");
  EXPECT_EQ(config["object"]["binaryData"]["logo"], "AAAA");

  auto yaml = call("get_object", {{"kind", "Secret"}, {"name", "db"}, {"namespace", "shop"}});
  ASSERT_TRUE(yaml.has_value());
  // YAML, the format used when none is asked for, carries the notice as a comment line at the top,
  // where the JSON form has a note field.
  EXPECT_TRUE(yaml->starts_with("# Sensitive values are redacted by Tarvelin."));
  // Searches the whole text, so it covers the annotation as well as the data.
  EXPECT_EQ(yaml->find("c2VjcmV0MTI="), std::string::npos);

  // With this setting on, the value is passed through as stored and the note about redaction
  // disappears with it.
  snapshot_.expose_secret_values = true;
  json shown =
      call_json("get_object",
                {{"kind", "Secret"}, {"name", "db"}, {"namespace", "shop"}, {"format", "json"}});
  EXPECT_EQ(shown["object"]["data"]["password"], "c2VjcmV0MTI=");
  EXPECT_FALSE(shown.contains("note"));
  // A pod lives in a namespace, so a request without one is turned down instead of searching for
  // the name everywhere.
  auto namespaced = call("get_object", {{"kind", "po"}, {"name", "x"}});
  EXPECT_FALSE(namespaced.has_value());
}

TEST_F(ToolCalls, TopologyCoversEveryNamespaceUnlessToldWhich) {
  fake_.add_object({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "n1"}}}});
  for (const char* ns : {"shop", "batch"}) {
    fake_.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
    json p = pod(ns, std::string(ns) + "-pod");
    // The node name in the spec is what produces the "schedules" link between pod and node.
    p["spec"]["nodeName"] = "n1";
    fake_.add_object(p);
  }
  struct Case {
    const char* name;
    json arguments;
    // Ids read context/kind/namespace/name. A node has no namespace, so that part is empty and its
    // id is a/Node//n1.
    std::set<std::string> pods;
  };
  const Case cases[] = {
      {"no list: every namespace",
       json::object(),
       {"a/Pod/batch/batch-pod", "a/Pod/shop/shop-pod"}},
      {"an empty list: every namespace",
       {{"namespaces", json::array()}},
       {"a/Pod/batch/batch-pod", "a/Pod/shop/shop-pod"}},
      {"one namespace", {{"namespaces", {"batch"}}}, {"a/Pod/batch/batch-pod"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = call_json("get_topology", c.arguments);
    std::set<std::string> pods;
    for (const json& node : answer["nodes"]) {
      if (node["kind"] == "Pod") pods.insert(node["id"].get<std::string>());
    }
    EXPECT_EQ(pods, c.pods);
    std::set<std::string> scheduled;
    // A link is an array of source, target and relation; here the pod is the source and the node
    // the target.
    for (const json& link : answer["links"]) {
      if (link[2] == "schedules" && link[1] == "a/Node//n1")
        scheduled.insert(link[0].get<std::string>());
    }
    // The same set is expected again: each pod that was read is linked to its node, and no link
    // mentions a pod outside the namespaces asked for.
    EXPECT_EQ(scheduled, c.pods);
    EXPECT_FALSE(answer.contains("errors")) << answer["errors"];
  }

  // A pod list refused in one namespace: the answer is no cluster without
  // those pods, it says which list failed.
  fake_.fail("GET", "^/api/v1/namespaces/batch/pods$", 403, "Forbidden",
             "pods is forbidden: User \"viewer\" cannot list resource \"pods\"", 1);
  const json partial = call_json("get_topology", json::object());
  ASSERT_TRUE(partial.contains("errors")) << partial.dump();
  // One error for the one list that failed; the namespace that could be read adds none.
  ASSERT_EQ(partial["errors"].size(), 1u) << partial["errors"];
  const std::string error = partial["errors"][0].get<std::string>();
  EXPECT_TRUE(error.starts_with("Pod in namespace batch: ")) << error;
  EXPECT_NE(error.find("pods is forbidden"), std::string::npos) << error;

  // Without the list of namespaces the tool does not know what to read, so this is a failure of
  // the whole call and not a partial answer. The error tells the client how to go on.
  fake_.fail("GET", "^/api/v1/namespaces$", 403);
  const auto refused = call("get_topology", json::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Could not list the namespaces of context 'a': "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with("Name the namespaces to read in `namespaces`."))
      << refused.error();
  // The namespace list is still refused at this point. A call that names its namespaces must
  // succeed because it does not need that list.
  EXPECT_TRUE(call("get_topology", {{"namespaces", {"shop"}}}).has_value());
}

TEST_F(ToolCalls, DeploymentEventsFollowOwnersAndSortByInstant) {
  // Builds the owner reference a controller sets on what it creates. The uid must equal the one in
  // the owner's metadata, as the objects below take care to do.
  auto owner = [](const std::string& kind, const std::string& name, const std::string& uid) {
    return json::array({{{"apiVersion", "apps/v1"},
                         {"kind", kind},
                         {"name", name},
                         {"uid", uid},
                         {"controller", true}}});
  };
  auto deployment = [](const std::string& name, const std::string& uid) {
    return json{{"apiVersion", "apps/v1"},
                {"kind", "Deployment"},
                {"metadata", {{"name", name}, {"namespace", "shop"}, {"uid", uid}}},
                {"spec", {{"selector", {{"matchLabels", {{"app", name}}}}}}}};
  };
  // The name web is a prefix of web-api, so picking related objects by the start of their names
  // would also bring in the events of the other deployment.
  fake_.add_object(deployment("web", "uid-web"));
  fake_.add_object(deployment("web-api", "uid-web-api"));
  for (auto [rs, dep, uid] : {std::tuple{"web-5f", "web", "uid-web"},
                              std::tuple{"web-api-7c", "web-api", "uid-web-api"}}) {
    fake_.add_object({{"apiVersion", "apps/v1"},
                      {"kind", "ReplicaSet"},
                      {"metadata",
                       {{"name", rs},
                        {"namespace", "shop"},
                        {"uid", std::string("uid-") + rs},
                        {"ownerReferences", owner("Deployment", dep, uid)}}}});
    json p = pod("shop", std::string(rs) + "-x");
    // This closes the chain from Deployment through ReplicaSet to Pod, with ids such as uid-web-5f
    // used on both sides.
    p["metadata"]["ownerReferences"] = owner("ReplicaSet", rs, std::string("uid-") + rs);
    fake_.add_object(p);
  }
  auto event = [&](const std::string& name, const std::string& kind, const std::string& object,
                   const std::string& at, const std::string& message) {
    fake_.add_object({{"apiVersion", "v1"},
                      {"kind", "Event"},
                      {"metadata", {{"name", name}, {"namespace", "shop"}}},
                      {"involvedObject", {{"kind", kind}, {"name", object}, {"namespace", "shop"}}},
                      {"lastTimestamp", at},
                      {"type", "Normal"},
                      {"reason", "R"},
                      {"message", message}});
  };
  event("e1", "Deployment", "web", "2025-01-01T10:00:05Z", "Scaled up replica set web-5f");
  // A quarter of a second later than e1, yet as text it sorts before it, because '.' comes before
  // 'Z'. Only a comparison of instants gives the right order.
  event("e2", "ReplicaSet", "web-5f", "2025-01-01T10:00:05.250000Z", "Created pod: web-5f-x");
  event("e3", "Pod", "web-5f-x", "2025-01-01T09:00:00Z", "Started");
  // These two are the newest events in the namespace, so if they were matched by mistake they
  // would head the answer for web.
  event("e4", "ReplicaSet", "web-api-7c", "2025-01-01T11:00:00Z", "Created pod: web-api-7c-x");
  event("e5", "Pod", "web-api-7c-x", "2025-01-01T11:00:00Z", "Started web-api");
  json events =
      call_json("get_events", {{"kind", "deploy"}, {"name", "web"}, {"namespace", "shop"}});
  // One event each from the deployment, its ReplicaSet and its pod.
  ASSERT_EQ(events["count"], 3) << events.dump();
  EXPECT_EQ(events["events"][0]["message"], "Created pod: web-5f-x");  // .250 after :05
  EXPECT_EQ(events["events"][1]["message"], "Scaled up replica set web-5f");
  EXPECT_EQ(events["events"][2]["message"], "Started");

  // Without an object all five events of the namespace match. The limit keeps the two newest, and
  // the message gives both numbers.
  json all = call_json("get_events", {{"namespace", "shop"}, {"limit", 2}});
  EXPECT_EQ(all["count"], 2);
  EXPECT_EQ(
      all["truncated"],
      "5 events matched; the newest 2 are shown. Pass warnings_only or a namespace to narrow.");
}

// A client files what it reads by lane: a Warning event is a warning, the
// Normal lifecycle events beside it are events of severity info.
TEST_F(ToolCalls, TimelineLanesSayWhatTheyHold) {
  // Taken from the clock because the call names no window, and an event with a fixed date would
  // fall out of the recent past.
  const std::string recent = platform::text::rfc3339_utc(platform::text::now().seconds - 120);
  auto event = [&](const std::string& name, const std::string& type, const std::string& reason) {
    fake_.add_object(
        {{"apiVersion", "v1"},
         {"kind", "Event"},
         {"metadata", {{"name", name}, {"namespace", "shop"}}},
         {"involvedObject", {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "shop"}}},
         {"lastTimestamp", recent},
         {"type", type},
         {"reason", reason},
         {"message", reason + " web-1"}});
  };
  event("e1", "Warning", "BackOff");
  event("e2", "Normal", "Pulled");
  event("e3", "Normal", "Killing");
  // The same reason as e3 with the other type: the lane and the severity have to follow the type
  // of the event, not its reason.
  event("e4", "Warning", "Killing");
  fake_.add_object(pod("shop", "web-1"));
  const json answer = call_json("get_timeline", {{"namespaces", {"shop"}}});
  // A multiset keeps repeated rows, so an event listed twice would fail the comparison.
  std::multiset<std::string> rows;
  for (const json& row : answer["entries"])
    rows.insert(row["title"].get<std::string>() + " " + row["lane"].get<std::string>() + " " +
                row["severity"].get<std::string>());
  EXPECT_EQ(rows, (std::multiset<std::string>{"BackOff warning critical", "Killing event info",
                                              "Killing warning critical", "Pulled event info"}))
      << answer.dump();
}

TEST_F(ToolCalls, DeleteOfAJobCollectsItsPods) {
  // Needed for the delete to be carried out: the snapshot's other tests only read.
  snapshot_.allow_actions = true;
  fake_.add_object({{"apiVersion", "batch/v1"},
                    {"kind", "Job"},
                    {"metadata", {{"name", "nightly"}, {"namespace", "ops"}}}});
  fake_.clear_requests();
  auto done = call("delete_object", {{"kind", "job"}, {"name", "nightly"}, {"namespace", "ops"}});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, "Deleted Job ops/nightly in context a.");
  // Without this flag the loop would pass when no DELETE was sent at all.
  bool seen = false;
  for (const auto& r : fake_.requests()) {
    if (r.method != "DELETE") continue;
    // For a batch/v1 Job the API server leaves the pods behind when the request names no policy,
    // so the tool has to ask for background deletion itself.
    EXPECT_EQ(json::parse(r.body).value("propagationPolicy", ""), "Background");
    seen = true;
  }
  EXPECT_TRUE(seen);
  // With actions allowed, scaling a deployment that does not exist still has to come back as an
  // error.
  auto scaled = call("scale_deployment", {{"namespace", "ops"}, {"name", "nope"}, {"replicas", 2}});
  EXPECT_FALSE(scaled.has_value());
}

TEST_F(ToolCalls, PodLogsKeepTheNewestLinesWithinTheAnswerLimit) {
  fake_.add_object(pod("shop", "chatty"));
  std::string log;
  // About 51 characters a line make some 255,000 in all, more than four times what an answer may
  // hold, so most of the log has to go.
  for (int i = 0; i < 5000; ++i)
    log += "line " + std::to_string(i) + " " + std::string(40, '.') + "\n";
  test::set_pod_log(fake_, "shop", "chatty", "app", false, log);
  auto text =
      call("get_pod_logs", {{"namespace", "shop"}, {"pod", "chatty"}, {"tail_lines", 5000}});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_LE(platform::text::count_scalars(*text), 60000u);
  // The lower bound shows that the answer is filled nearly to its limit and that no more lines are
  // dropped than necessary.
  EXPECT_GT(platform::text::count_scalars(*text), 59000u);
  // The description promises the size the answer keeps to.
  const json described = tool_descriptor_json(*find_tool_descriptor("get_pod_logs"));
  EXPECT_NE(described["description"].get<std::string>().find("about 60,000 characters"),
            std::string::npos)
      << described["description"];
  // Lines are dropped from the old end, so the last line of the log is complete.
  EXPECT_TRUE(text->ends_with("line 4999 " + std::string(40, '.') + "\n"));
  // The heading still gives the number of lines asked for; the note about dropped lines stands
  // beside it.
  EXPECT_TRUE(text->starts_with("Pod shop/chatty, container app, last 5000 lines; "));
  EXPECT_NE(text->find("older lines dropped"), std::string::npos);
  auto missing =
      call("get_pod_logs", {{"namespace", "shop"}, {"pod", "chatty"}, {"container", "side"}});
  EXPECT_EQ(missing.error(), "Pod shop/chatty has no container 'side'. Containers: app.");
}

// A pod held by an init container in a crash loop: its log is read when
// named, as kubectl logs -c does; unnamed, the app container is chosen.
TEST_F(ToolCalls, PodLogsReadANamedInitContainer) {
  json p = pod("shop", "seeding");
  // The init container is listed apart from the app container in the spec, so a lookup in
  // spec.containers alone would not find it.
  p["spec"]["initContainers"] = {{{"name", "migrate"}, {"image", "api"}}};
  // Replaces the Running status of the helper. The init container waits to restart but has an
  // ended run in lastState, which is what gives it a previous log, while the app container has
  // never started.
  p["status"] = {
      {"phase", "Pending"},
      {"initContainerStatuses",
       {{{"name", "migrate"},
         {"restartCount", 4},
         {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
         {"lastState",
          {{"terminated",
            {{"exitCode", 1}, {"reason", "Error"}, {"containerID", "containerd://m4"}}}}}}}},
      {"containerStatuses",
       {{{"name", "app"},
         {"restartCount", 0},
         {"state", {{"waiting", {{"reason", "PodInitializing"}}}}}}}}};
  fake_.add_object(p);
  // The flag stores this as the log of the previous instance, which the call below reads with
  // "previous".
  test::set_pod_log(fake_, "shop", "seeding", "migrate", true,
                    "FATAL:  password authentication failed\n");
  auto text = call("get_pod_logs", {{"namespace", "shop"},
                                    {"pod", "seeding"},
                                    {"container", "migrate"},
                                    {"previous", true},
                                    {"tail_lines", 20}});
  ASSERT_TRUE(text.has_value()) << text.error();
  // The whole text is compared: the heading names the instance that was read and the other
  // container, and the log follows unchanged, its double space included.
  EXPECT_EQ(*text,
            "Pod shop/seeding, container migrate (previous instance), last 20 lines; other "
            "containers: app:\n"
            "FATAL:  password authentication failed\n");
  // Unnamed, the app container is read, which has not started.
  auto unnamed = call("get_pod_logs", {{"namespace", "shop"}, {"pod", "seeding"}});
  ASSERT_FALSE(unnamed.has_value());
  // The server's own explanation reaches the client, so it can see why there is no log yet.
  EXPECT_NE(unnamed.error().find("container \"app\" in pod \"seeding\" is waiting to start"),
            std::string::npos)
      << unnamed.error();
  auto missing =
      call("get_pod_logs", {{"namespace", "shop"}, {"pod", "seeding"}, {"container", "nope"}});
  // Init containers are listed under their own heading, so the client learns that they can be
  // named as well.
  EXPECT_EQ(missing.error(),
            "Pod shop/seeding has no container 'nope'. Containers: app; init containers: migrate.");
}

TEST_F(ToolCalls, PodLogsReadTheDefaultContainerAndAskOnlyForTheTail) {
  // Makes a pod with app first and side second. The annotation, when given, names the container to
  // prefer.
  auto two = [](const std::string& name, std::optional<std::string> annotation) {
    json p = pod("shop", name);
    p["spec"]["containers"].push_back({{"name", "side"}, {"image", "envoy"}});
    if (annotation) {
      p["metadata"]["annotations"] = {{"kubectl.kubernetes.io/default-container", *annotation}};
    }
    return p;
  };
  fake_.add_object(pod("shop", "single"));
  fake_.add_object(two("plain", std::nullopt));
  fake_.add_object(two("marked", "side"));
  // The annotation names a container the pod does not have; the first one, app, is read instead of
  // failing.
  fake_.add_object(two("stale", "gone"));
  std::string log;
  for (int i = 0; i < 30; ++i) log += "line " + std::to_string(i) + "\n";
  for (const char* name : {"single", "plain", "marked", "stale"}) {
    test::set_pod_log(fake_, "shop", name, "app", false, "app " + log);
    test::set_pod_log(fake_, "shop", name, "side", false, "side " + log);
  }
  struct Case {
    const char* pod;
    int tail;
    const char* heading;
    const char* first_line;
  };
  for (const Case& c : {
           Case{"single", 10, "Pod shop/single, container app, last 10 lines:\n", "line 20"},
           Case{"single", 100, "Pod shop/single, container app, last 100 lines:\n", "app line 0"},
           Case{"plain", 5,
                "Pod shop/plain, container app, last 5 lines; other containers: side:\n",
                "line 25"},
           Case{"marked", 5,
                "Pod shop/marked, container side, last 5 lines; other containers: app:\n",
                "line 25"},
           Case{"stale", 30,
                "Pod shop/stale, container app, last 30 lines; other containers: side:\n",
                "app line 0"},
       }) {
    // Leaves only the requests of this call for the check on tailLines below.
    fake_.clear_requests();
    auto text =
        call("get_pod_logs", {{"namespace", "shop"}, {"pod", c.pod}, {"tail_lines", c.tail}});
    ASSERT_TRUE(text.has_value()) << text.error();
    // Must stop the test on a mismatch: the next check cuts the heading off by its length, and
    // substr throws if the text is shorter than that.
    ASSERT_TRUE(text->starts_with(c.heading)) << *text;
    EXPECT_EQ(text->substr(std::strlen(c.heading)).substr(0, std::strlen(c.first_line)),
              c.first_line)
        << c.pod;
    EXPECT_TRUE(text->ends_with("line 29\n"));
    bool bounded = false;
    for (const auto& r : fake_.requests()) {
      // Reading the whole log and cutting it afterwards would give the same answer, so only the
      // request itself can show that the server was asked for no more than the tail.
      if (r.path.ends_with("/log")) bounded = r.query_value("tailLines") == std::to_string(c.tail);
    }
    EXPECT_TRUE(bounded) << c.pod;
  }
}

TEST_F(ToolCalls, UnreadableSettingsExposeNothingOrTheLastGoodChoice) {
  auto path = settings_path();
  ASSERT_TRUE(path.has_value());
  std::filesystem::remove(*path);
  EXPECT_FALSE(load_mcp_settings_snapshot().expose_none);      // no file yet: the built-in values
  // The text breaks off in the middle of a list that limits access to b. Falling back to the
  // built-in values would expose all contexts against that choice, so nothing is exposed.
  test::write_file(*path, "{\"mcp\": {\"contexts\": [\"b\"");  // torn
  EXPECT_TRUE(load_mcp_settings_snapshot().expose_none);       // never the defaults
  AppSettings settings = default_settings();
  settings.mcp.contexts = {"b"};
  ASSERT_TRUE(save_settings(settings).has_value());
  // This load succeeds and leaves a good choice behind for the next one to fall back on, so it has
  // to come before the file is spoiled again.
  EXPECT_EQ(load_mcp_settings_snapshot().contexts, std::vector<std::string>{"b"});
  test::write_file(*path, "not json");
  // The same kind of damage as before now has another outcome: the limit to b from the last good
  // load stays in force.
  McpSettingsSnapshot kept = load_mcp_settings_snapshot();
  EXPECT_FALSE(kept.expose_none);
  EXPECT_EQ(kept.contexts, std::vector<std::string>{"b"});
}

TEST_F(ToolCalls, HistoryReadsTheStoreTheProcessWillOpen) {
  // As the window does with TARVELIN_HISTORY_DB: another file was chosen
  // first, while "history.sqlite" in the application directory is empty.
  const auto chosen = root() / "elsewhere" / "history.sqlite";
  set_history_db_path(chosen);
  auto app = app_dir();
  ASSERT_TRUE(app.has_value());
  // Creates a store at the usual place so that a lookup by that name would find a file. The first
  // call must still say that nothing is recorded, because the chosen file does not exist yet.
  ASSERT_TRUE(open_store(*app / "history.sqlite").has_value());
  json none = call_json("get_history", json::object());
  EXPECT_EQ(
      json_text(none),
      R"({"coverage":"No history is recorded on this machine: the Tarvelin app records restarts, events, pod states and metrics while it runs with history collection on."})");
  // Opening the store creates the file. From here on the answers have their normal shape, and an
  // empty result is explained as nothing recorded for this scope.
  ASSERT_TRUE(open_store(chosen).has_value());
  json events = call_json("get_history", {{"since_hours", 2}});
  EXPECT_EQ(events["view"], "events");
  EXPECT_EQ(events["context"], "a");
  EXPECT_EQ(events["by_severity"], json::object());
  EXPECT_EQ(
      events["coverage"],
      "Nothing recorded for this scope: the app was not collecting history, or never saw it.");
  json metrics = call_json("get_history", {{"view", "metrics"}, {"kind", "Node"}, {"name", "n1"}});
  EXPECT_EQ(metrics["samples"], 0);
  EXPECT_FALSE(metrics.contains("errors"));  // no collector: nothing failed

  // A collector whose bridge refuses: the answer says so beside the local record.
  test::FakeBridge bridge("bridge-token");
  // The collector is added only now, so the metrics call above ran without one and this one finds
  // a bridge that answers 403.
  test::install_fake_collector(fake_, bridge);
  bridge.set_mode(test::FakeBridgeMode::Forbidden);
  forget_bridge_endpoint("a");  // the call above found no bridge and keeps that a minute
  json refused = call_json("get_history", {{"view", "metrics"}, {"kind", "Node"}, {"name", "n1"}});
  EXPECT_EQ(refused["samples"], 0);
  EXPECT_EQ(refused["errors"],
            json::array(
                {"a: The history bridge answered 403 Forbidden: this token may not read history"}));
}

// Without a store on this machine a node's metrics come from the cluster's
// collector, through its bridge.
TEST_F(ToolCalls, HistoryMetricsWithoutAStoreComeFromTheCollector) {
  const auto nowhere = root() / "nowhere" / "history.sqlite";
  // This file is never created, so the local side has no store to read throughout the test.
  set_history_db_path(nowhere);
  test::FakeBridge bridge("bridge-token");
  test::install_fake_collector(fake_, bridge);
  // One minute old, which puts the sample inside the window the tool uses when the call names
  // none.
  const std::string at = platform::text::rfc3339_z({platform::text::now().seconds - 60, 0});
  bridge.set_answer(
      "/v1/metrics", R"({"series":[{"context":"","namespace":"","kind":"Node","name":"n1",
    "points":[{"at":")" + at +
                         R"(","cpuMillicores":250,"memoryBytes":1048576}]}],
    "generatedAt":"g","errors":[]})");
  json metrics = call_json("get_history", {{"view", "metrics"}, {"kind", "Node"}, {"name", "n1"}});
  EXPECT_EQ(metrics["context"], "a");
  EXPECT_EQ(metrics["samples"], 1) << metrics.dump();
  // The other views never ask the bridge.
  json events = call_json("get_history", json::object());
  // Coverage is the only field, so nothing from the bridge has been mixed in, although it could
  // answer.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(events.contains("coverage"));

  // A bridge that fails is told apart from one with nothing recorded.
  bridge.set_mode(test::FakeBridgeMode::Forbidden);
  json refused = call_json("get_history", {{"view", "metrics"}, {"kind", "Node"}, {"name", "n1"}});
  // The text differs from the one for a machine that never recorded: it points to the errors, so a
  // client does not take a refusal for an empty history.
  EXPECT_EQ(refused["coverage"],
            "No history is recorded on this machine, and the in-cluster collector's history could "
            "not be read: see errors.");
  EXPECT_EQ(refused["errors"],
            json::array(
                {"a: The history bridge answered 403 Forbidden: this token may not read history"}));
  EXPECT_EQ(refused["context"], "a");
}

TEST(HistoryView, ShapesOfTheAnswers) {
  EXPECT_EQ(history_time_text(1772353800), "2026-03-01T08:30:00Z");
  // A second outside the range the formatter accepts is given as its plain number instead of a
  // date.
  EXPECT_EQ(history_time_text(253402207201), "253402207201");
  // The first argument is the oldest record and the second the start of the window. 100 lies
  // before 200, so the window is covered; 300 lies after it, and the text has to warn of the gap.
  EXPECT_EQ(coverage_text(100, 200), "The record goes back to 1970-01-01T00:01:40Z.");
  EXPECT_TRUE(coverage_text(300, 200).ends_with(
      ", after the start of the window: earlier stretches are unknown, not quiet."));

  std::vector<MetricSample> samples;
  // The values are chosen for rounding: 249.96 shows as 250.0 with one decimal, and 1572864 bytes
  // are 1.5 MiB. The times run from 1000 to 1120.
  for (int i = 0; i < 121; ++i) samples.push_back({1000 + i, 249.96, 1572864});
  auto thinned = thin_samples(samples, 120);
  ASSERT_EQ(thinned.size(), 120u);
  // Thinning 121 samples to 120 must not lose the newest one, at 1000 + 120 = 1120.
  EXPECT_EQ(thinned.back().at, 1120);
  json metrics = metrics_answer(samples, "Pod", "web-0", 1000, 900, 24);
  EXPECT_EQ(json_text(metrics["points"][0]), R"(["1970-01-01T00:16:40Z",250.0,1.5])");
  EXPECT_EQ(metrics["note"],
            "121 samples, evenly reduced to 120 points; min and max are over all samples.");

  const std::vector<PodStateSpanRow> spans = {
      {"a", "shop", "b", "Pending", "", 0, 500},  // before the window start 100: counted from 100
      {"a", "shop", "b", "Ready", "", 500, 900},
      {"a", "shop", "B", "Completed", "", 600, 700},
      {"a", "shop", "calm", "Ready", "", 0, 2000},
  };
  json states = pod_states_answer(spans, std::nullopt, 100, 1000, 1, 20000, 0, 24);
  // b and B are different pods, since names keep their case, and both have time that was not
  // Ready. calm was Ready throughout and is not counted.
  EXPECT_EQ(states["pods_not_always_ready"], 2);
  ASSERT_EQ(states["pods"].size(), 1u);
  EXPECT_EQ(states["pods"][0]["pod"], "shop/b");
  // Pending from 0 to 500 counts only from the window start at 100, which gives 400 seconds. That
  // is more than B can have with its span of 100, so b is the one shown when the limit is 1.
  EXPECT_EQ(states["pods"][0]["time_not_ready_seconds"], 400);
  // The span's start is moved to the window start as well: 100 seconds is 00:01:40.
  EXPECT_EQ(states["pods"][0]["spans"][0][2], "1970-01-01T00:01:40Z");
  EXPECT_EQ(states["truncated"], "2 pods; the 1 with the most time not ready are shown.");
  EXPECT_TRUE(states.contains("note"));
  json calm = pod_states_answer(spans, std::string("calm"), 100, 1000, 10, 4, std::nullopt, 24);
  // A pod asked for by name is shown even though it was always ready, with a time of zero.
  EXPECT_EQ(calm["pods"][0]["time_not_ready"], "0s");
  EXPECT_FALSE(calm.contains("note"));
}

}  // namespace
}  // namespace tarvelin::core::mcp
