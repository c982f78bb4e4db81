/*
 * Checks how an object is fetched from a cluster and turned into YAML: the group, version and
 * plural worked out for a request, the path that results, the text handed back, the log lines and
 * the errors. Apart from the coordinates table, the tests run get_object_yaml against a fake API
 * server named by a kubeconfig. A LogCapture has to exist before the read whose lines it is to
 * hold.
 */
#include "core/cluster/object_yaml.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/core/access_fixture.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/support/hard_objects.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::AccessTest;
using test::context_on;
using test::logged;

constexpr std::string_view target = "tarvelin_core::object_yaml";

// The context is fixed to "dev", the one the ObjectYamlTest kubeconfig defines. ObjectRef is
// filled by position, and group, version and plural are all strings, so two of them swapped would
// still compile.
ObjectRef ref(std::string kind, std::string name, std::string group, std::string version,
              std::string plural, std::optional<std::string> ns) {
  return {"dev",
          std::move(kind),
          std::move(name),
          std::move(group),
          std::move(version),
          std::move(plural),
          std::move(ns)};
}

TEST(ObjectCoordinates, FillWhatTheRequestLeavesEmpty) {
  struct Case {
    const char* name;
    ObjectRef request;
    ApiCoordinates expected;
  };
  // The group decides whose version counts. Ingress comes without one, so the table supplies
  // networking.k8s.io together with v1 and the v1beta1 asked for is dropped, while Deployment with
  // apps given keeps v1beta2. Pod's group is the core one, whose name is empty, so v2 stays as
  // asked.
  const Case cases[] = {
      {"known kind, nothing given",
       ref("Deployment", "web", "", "", "", "shop"),
       {"apps", "v1", "deployments"}},
      {"core kind keeps its version", ref("Pod", "p", "", "v1", "", "shop"), {"", "v1", "pods"}},
      {"core kind with another version", ref("Pod", "p", "", "v2", "", "shop"), {"", "v2", "pods"}},
      {"grouped kind takes the table's version",
       ref("Ingress", "i", "", "v1beta1", "", "shop"),
       {"networking.k8s.io", "v1", "ingresses"}},
      {"a group given wins",
       ref("Deployment", "web", "apps", "v1beta2", "deployments", "shop"),
       {"apps", "v1beta2", "deployments"}},
      {"plural from the kind",
       ref("StatefulSet", "s", "apps", "v1", "", "shop"),
       {"apps", "v1", "statefulsets"}},
      {"unknown kind gets no version", ref("Widget", "w", "", "", "", "shop"), {"", "", "widgets"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(object_api_coordinates(c.request), c.expected);
  }
}

class ObjectYamlTest : public AccessTest {
 protected:
  ObjectYamlTest() { write_kubeconfig({context_on("dev", fake)}, "dev"); }
  test::FakeKube fake;
};

TEST_F(ObjectYamlTest, ReadsTheWholeObjectAsYamlThatReadsBackToIt) {
  // The note "yes" must come out quoted, or PyYAML reads it as true, and the labels app and App
  // differ only in case. The additional braces around the entries of managedFields and containers
  // make one-element arrays; one pair less would give objects.
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata",
                    {{"name", "web"},
                     {"namespace", "shop"},
                     {"labels", {{"app", "web"}, {"App", "x"}}},
                     {"annotations", {{"note", "yes"}}},
                     {"managedFields", {{{"manager", "kubectl"}, {"operation", "Update"}}}}}},
                   {"spec",
                    {{"replicas", 3},
                     {"selector", {{"matchLabels", {{"app", "web"}}}}},
                     {"template",
                      {{"metadata", {{"labels", {{"app", "web"}}}}},
                       {"spec", {{"containers", {{{"name", "web"}, {"image", "web:1"}}}}}}}}}},
                   {"status", {{"replicas", 3}}}});
  platform::log::LogCapture capture;
  auto text = run(get_object_yaml(ref("Deployment", "web", "", "", "", "shop")));
  ASSERT_TRUE(text) << text.error();

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/apis/apps/v1/namespaces/shop/deployments/web");

  // source: python3's yaml reads the text back to the object the server holds
  auto peer = test::run_python(
      "import sys, json, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read())))", {}, *text);
  // A failed python run, for instance without its yaml module, must stop the test here, since
  // json::parse would throw on the empty output.
  ASSERT_EQ(peer.status, 0);
  EXPECT_EQ(json::parse(peer.out), fake.get_object("apps/v1", "Deployment", "shop", "web"));

  // Top level and metadata in the panel's order.
  auto at = [&](const std::string& line) { return text->find("\n" + line); };
  EXPECT_TRUE(text->starts_with("apiVersion: apps/v1\nkind: Deployment\nmetadata:\n")) << *text;
  // The newline that at puts in front ties a match to a line start, so "spec:" finds the top-level
  // key and not the indented spec of the pod template.
  EXPECT_LT(at("spec:"), at("status:"));
  EXPECT_LT(at("  labels:"), at("  managedFields:"));
  EXPECT_LT(at("  managedFields:"), at("  name: web"));

  // The request left group, version and plural empty, yet the log is to show apps, v1 and
  // deployments: it reports the coordinates after they were filled in. The whole sequence is
  // compared, so a moved line fails too.
  const std::vector<std::string> expected_log = {
      "=== GET_OBJECT_YAML START ===",
      "  object_name: 'web'",
      "  namespace: Some(\"shop\")",
      "  kind: 'Deployment'",
      "  context: 'dev'",
      "  api_group: 'apps'",
      "  api_version: 'v1'",
      "  resource_plural: 'deployments'",
      "  Constructed full_api_version: 'apps/v1'",
      "  ApiResource constructed:",
      "    api_version: 'apps/v1'",
      "    version: 'v1'",
      "    group: 'apps'",
      "    kind: 'Deployment'",
      "    plural: 'deployments'",
      "  Using namespaced API for namespace: 'shop'",
      "  Attempting to fetch object from Kubernetes API...",
      "=== Successfully fetched YAML for Deployment 'web' ===",
  };
  EXPECT_EQ(logged(capture, target), expected_log);
}

TEST_F(ObjectYamlTest, AnEmptyNamespaceReadsClusterScoped) {
  fake.add_object({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "node-a"}}}});
  platform::log::LogCapture capture;
  // The last argument makes an optional that holds an empty string, not an empty optional. It has
  // to count as no namespace: the path gets no namespaces segment and the log says None.
  auto text = run(get_object_yaml(ref("Node", "node-a", "", "", "", "")));
  ASSERT_TRUE(text) << text.error();
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/api/v1/nodes/node-a");
  auto lines = logged(capture, target);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  namespace: None"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  Using cluster-scoped API"), lines.end());
}

TEST_F(ObjectYamlTest, FailuresAreLoggedAndPassedOnUnchanged) {
  {
    platform::log::LogCapture capture;
    auto missing = run(get_object_yaml(ref("Pod", "ghost", "", "v1", "", "shop")));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("ApiError: ")) << missing.error();
    EXPECT_EQ(logged(capture, target, "ERROR"),
              (std::vector<std::string>{
                  "Failed to get object 'ghost': " + missing.error(),
                  "  This usually means the API endpoint is wrong or the object doesn't exist"}));
  }
  {
    platform::log::LogCapture capture;
    auto no_client = run(get_object_yaml({"nope", "Pod", "p", "", "v1", "", "shop"}));
    ASSERT_FALSE(no_client);
    EXPECT_TRUE(no_client.error().starts_with("Failed to load config for context 'nope': "));
    EXPECT_EQ(logged(capture, target, "ERROR"), std::vector<std::string>{no_client.error()});
  }
  // No version to address the kind by: refused before anything is sent.
  fake.clear_requests();
  // Widget without a group gets an empty version, as the coordinates table shows. Clearing the
  // requests beforehand drops the lookup of ghost, which would otherwise leave the list non-empty.
  auto unaddressable = run(get_object_yaml(ref("Widget", "w", "", "", "", "shop")));
  ASSERT_FALSE(unaddressable);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ObjectYamlTest, HardObjectsSayWhatIsWrongOrReadAsTheServerDecodesThem) {
  fake.add_object(test::widget_definition());
  fake.add_object(test::nested_widget("shop", "deep", 600));
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Pod"},
                   {"metadata",
                    {{"name", "odd"},
                     {"namespace", "shop"},
                     {"labels", {{"app", test::lone_surrogate_stand_in}}}}},
                   {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}}});
  test::send_lone_surrogates(fake, "/pods/");

  // Group, version and plural are spelled out because the table does not know Widget. The 600
  // handed to nested_widget exceeds the 512 levels allowed, and the read must end in an error, not
  // in a partial text.
  auto deep = run(get_object_yaml(ref("Widget", "deep", "example.com", "v1", "widgets", "shop")));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "The answer of the API server at " + fake.server() +
                              " to GET /apis/example.com/v1/namespaces/shop/widgets/deep cannot "
                              "be read: it nests more than 512 levels deep");

  auto odd = run(get_object_yaml(ref("Pod", "odd", "", "v1", "", "shop")));
  ASSERT_TRUE(odd) << odd.error();
  // A lone surrogate has no valid UTF-8 form, so the label is to arrive as the replacement
  // character while the rest of the pod stays readable.
  EXPECT_NE(odd->find(std::string("app: ") + test::replacement_character + "\n"), std::string::npos)
      << *odd;
}

TEST_F(ObjectYamlTest, ASecretIsReadWithItsValuesHiddenUnlessRevealedAndNeverLogged) {
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Secret"},
                   {"metadata", {{"name", "db"}, {"namespace", "shop"}}},
                   {"data", {{"password", "cDRzcw=="}}},
                   {"type", "Opaque"}});
  // The placeholder's {size} becomes the length of the decoded value. Its 8 base64 characters end
  // in two padding signs, so they stand for 6 bytes less 2, which gives the 4 in the masked text.
  const SecretView hidden{.reveal = false, .placeholder = "<hidden: {size} bytes>"};
  platform::log::LogCapture capture;
  auto masked = run(get_object_yaml(ref("Secret", "db", "", "v1", "", "shop"), hidden));
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_EQ(masked->find("cDRzcw=="), std::string::npos);
  EXPECT_NE(masked->find("<hidden: 4 bytes>"), std::string::npos) << *masked;
  auto revealed = run(get_object_yaml(ref("Secret", "db", "", "v1", "", "shop"),
                                      SecretView{.reveal = true, .placeholder = {}}));
  ASSERT_TRUE(revealed);
  EXPECT_NE(revealed->find("password: cDRzcw=="), std::string::npos) << *revealed;
  // The capture spans both reads, so the value must stay out of the log even when the caller asked
  // to have it revealed.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("cDRzcw=="), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::core
