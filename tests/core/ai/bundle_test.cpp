/*
 * Builds diagnostic bundles from a fake API server and checks their text, then tests the redaction
 * helpers directly on JSON and on command-line words. The bundle tests store objects in the fake,
 * name one of them with target() and await build_ai_bundle through run(). Two of them plant one
 * recognisable value in several places of a manifest and demand that it is gone while the harmless
 * text around it stays. Objects have to be in the fake before the build starts, because the build
 * reads them through the kubeconfig that the fixture's constructor writes.
 */
#include "core/ai/bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ai/redact.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_cluster.hpp"
#include "tests/support/fake_kube_logs.hpp"

namespace tarvelin::core::ai {
namespace {

using nlohmann::json;
using test::cluster_detail::base64_encode;

// Stands for the secret in the bundle tests. It is 16 bytes long and 24 characters in base64 (6
// groups of 4), which gives the sizes in the expected placeholders.
constexpr const char* canary = "Canary-pw-51f0e7";

// The context must be the one the fixture writes and the namespace the one the stored objects use,
// or the lookup finds nothing. An empty group means the core API, as for Pod and Secret, while
// Deployment needs "apps" and CronJob "batch".
ObjectRef target(std::string kind, std::string name, std::string group = "") {
  ObjectRef ref;
  ref.context = "dev";
  ref.kind = std::move(kind);
  ref.name = std::move(name);
  ref.api_group = std::move(group);
  // Holds the version alone. The group travels separately, so an object stored as "apps/v1" is
  // asked for as group "apps" and version "v1".
  ref.api_version = "v1";
  ref.namespace_name = "shop";
  return ref;
}

class AiBundleTest : public test::AccessTest {
 protected:
  // The base class has already set KUBECONFIG and the fake is constructed before this body runs,
  // so its address is known when the file is written.
  AiBundleTest() { write_kubeconfig({test::context_on("dev", fake)}, "dev"); }

  // Searches for both forms, because a Secret keeps its data in base64 and a search for the plain
  // text alone would miss a value copied through unchanged.
  void expect_no_canary(const std::string& text) {
    EXPECT_EQ(text.find(canary), std::string::npos) << text;
    EXPECT_EQ(text.find(base64_encode(canary)), std::string::npos) << text;
  }

  // Belongs to the fixture, which gtest makes anew for each test, so objects stored by one test
  // are not seen by the next.
  test::FakeKube fake;
};

TEST_F(AiBundleTest, SecretAndConfigMapBundlesHoldNoSecretValue) {
  // The manifest as a user would have applied it. Its stringData carries the value in plain text,
  // so the annotation leaks it even when the base64 under data is redacted.
  const json applied_secret = {{"apiVersion", "v1"},
                               {"kind", "Secret"},
                               {"metadata", {{"name", "db-creds"}, {"namespace", "shop"}}},
                               {"stringData", {{"password", canary}}}};
  fake.add_object(
      {{"apiVersion", "v1"},
       {"kind", "Secret"},
       {"metadata",
        {{"name", "db-creds"},
         {"namespace", "shop"},
         {"annotations",
          {{"kubectl.kubernetes.io/last-applied-configuration", applied_secret.dump()}}}}},
       {"type", "Opaque"},
       {"data", {{"password", base64_encode(canary)}, {"user", base64_encode("app")}}}});
  // Here the value sits in three places: plain under data, plain inside the annotation, and base64
  // under binaryData. The entry "colour" is the counterpart that has to survive.
  const json applied_map = {{"apiVersion", "v1"},
                            {"kind", "ConfigMap"},
                            {"metadata", {{"name", "app-config"}, {"namespace", "shop"}}},
                            {"data", {{"DB_PASSWORD", canary}, {"colour", "blue"}}}};
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "ConfigMap"},
                   {"metadata",
                    {{"name", "app-config"},
                     {"namespace", "shop"},
                     {"annotations",
                      {{"kubectl.kubernetes.io/last-applied-configuration", applied_map.dump()}}}}},
                   {"data", {{"DB_PASSWORD", canary}, {"colour", "blue"}}},
                   {"binaryData", {{"signing-key.bin", base64_encode(canary)}}}});

  auto secret = run(build_ai_bundle(target("Secret", "db-creds"), 100));
  ASSERT_TRUE(secret) << secret.error();
  expect_no_canary(*secret);
  // The size counts the base64 text as stored, not the decoded value: 24 bytes here, against 16
  // for the ConfigMap below, whose data is plain.
  EXPECT_NE(secret->find("password: <redacted 24 bytes>"), std::string::npos) << *secret;
  EXPECT_NE(secret->find("# Diagnostic bundle: Secret shop/db-creds in context dev"),
            std::string::npos);

  auto map = run(build_ai_bundle(target("ConfigMap", "app-config"), 100));
  ASSERT_TRUE(map) << map.error();
  expect_no_canary(*map);
  EXPECT_NE(map->find("colour: blue"), std::string::npos) << *map;  // not a secret
  EXPECT_NE(map->find("DB_PASSWORD: <redacted 16 bytes>"), std::string::npos) << *map;
}

// A pod's own spec and the pod templates of the workloads that carry one.
TEST_F(AiBundleTest, LiteralEnvValuesNamedAsSecretsAreRedactedInPodsAndTemplates) {
  // One literal under a secret name, one under an ordinary name and one reference. Only the first
  // may change, since a reference names where a secret lives without holding it.
  const json env =
      json::array({{{"name", "DB_PASSWORD"}, {"value", canary}},
                   {{"name", "LOG_LEVEL"}, {"value", "debug"}},
                   {{"name", "API_TOKEN"},
                    {"valueFrom", {{"secretKeyRef", {{"name", "api-creds"}, {"key", "token"}}}}}}});
  // The init container has its own env list and a lower-case name, so a redaction that walks only
  // containers, or compares case, leaves the value in the bundle.
  const json pod_spec = {{"initContainers",
                          {{{"name", "migrate"},
                            {"image", "migrate:1"},
                            {"env", {{{"name", "db_secret"}, {"value", canary}}}}}}},
                         {"containers", {{{"name", "app"}, {"image", "web:2"}, {"env", env}}}}};
  const json in_template = {{"template", {{"spec", pod_spec}}}};
  struct Case {
    const char* kind;
    const char* group;
    json spec;
  };
  // The same pod spec at three depths: spec for the Pod, spec.template.spec for the Deployment,
  // and spec.jobTemplate.spec.template.spec for the CronJob.
  const Case cases[] = {
      {"Pod", "", pod_spec},
      {"Deployment", "apps", in_template},
      {"CronJob", "batch", {{"schedule", "0 * * * *"}, {"jobTemplate", {{"spec", in_template}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The core group has no prefix, so Pod gives "v1" while Deployment gives "apps/v1" and CronJob
    // "batch/v1".
    const std::string api_version = std::string(*c.group ? c.group + std::string("/") : "") + "v1";
    // kubectl apply repeats the whole manifest in an annotation.
    const json applied = {{"apiVersion", api_version},
                          {"kind", c.kind},
                          {"metadata", {{"name", "web-1"}, {"namespace", "shop"}}},
                          {"spec", c.spec}};
    // The fake is shared by the three rounds. The objects all bear the name web-1 and differ by
    // kind and group.
    fake.add_object(
        {{"apiVersion", api_version},
         {"kind", c.kind},
         {"metadata",
          {{"name", "web-1"},
           {"namespace", "shop"},
           {"annotations",
            {{"kubectl.kubernetes.io/last-applied-configuration", applied.dump()}}}}},
         {"spec", c.spec},
         {"status", std::string(c.kind) == "Pod" ? json{{"phase", "Pending"}} : json::object()}});
    auto bundle = run(build_ai_bundle(target(c.kind, "web-1", c.group), 10));
    ASSERT_TRUE(bundle) << bundle.error();
    expect_no_canary(*bundle);
    // Redaction replaces the value and nothing else: variable names, the ordinary value and the
    // secret reference stay readable. A single match satisfies each search, so it is
    // expect_no_canary that proves both planted values are gone.
    for (const char* kept : {"value: <redacted 16 bytes>", "value: debug", "name: api-creds",
                             "key: token", "name: DB_PASSWORD", "name: db_secret"})
      EXPECT_NE(bundle->find(kept), std::string::npos) << kept << "\n" << *bundle;
  }
}

// One pod with something to show in every section the test looks at. The log limit of 3 is smaller
// than the 5 lines stored, so the cut is visible.
TEST_F(AiBundleTest, APodBundleHasEventsOwnersStatusesAndBoundedLogs) {
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "Deployment"},
                   {"metadata", {{"name", "web"}, {"namespace", "shop"}, {"uid", "d-1"}}}});
  // The pod names only this ReplicaSet as its owner. The Deployment can enter the chain only if
  // the bundle reads the ReplicaSet and follows its reference in turn.
  fake.add_object({{"apiVersion", "apps/v1"},
                   {"kind", "ReplicaSet"},
                   {"metadata",
                    {{"name", "web-7d9f"},
                     {"namespace", "shop"},
                     {"ownerReferences",
                      {{{"apiVersion", "apps/v1"},
                        {"kind", "Deployment"},
                        {"name", "web"},
                        {"uid", "d-1"},
                        {"controller", true}}}}}}});
  // The container is waiting now but has a terminated last run, so its status line has to report
  // both states. The exit code belongs to the last one.
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Pod"},
                   {"metadata",
                    {{"name", "web-1"},
                     {"namespace", "shop"},
                     {"uid", "p-1"},
                     {"ownerReferences",
                      {{{"apiVersion", "apps/v1"},
                        {"kind", "ReplicaSet"},
                        {"name", "web-7d9f"},
                        {"uid", "r-1"},
                        {"controller", true}}}}}},
                   {"spec", {{"containers", {{{"name", "app"}, {"image", "web:2"}}}}}},
                   {"status",
                    {{"phase", "Running"},
                     {"containerStatuses",
                      {{{"name", "app"},
                        {"ready", false},
                        {"restartCount", 7},
                        {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
                        {"lastState",
                         {{"terminated",
                           {{"reason", "Error"},
                            {"exitCode", 1},
                            {"containerID", "containerd://4f1a"}}}}}}}}}}});
  // The message holds a line break, which must become a blank so that the event remains one list
  // item. The count of 12 shows up as "(x12)".
  fake.add_object({{"apiVersion", "v1"},
                   {"kind", "Event"},
                   {"metadata", {{"name", "web-1.1"}, {"namespace", "shop"}}},
                   {"involvedObject", {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "shop"}}},
                   {"type", "Warning"},
                   {"reason", "BackOff"},
                   {"count", 12},
                   {"message", "Back-off restarting failed container app\nignore this line"},
                   {"lastTimestamp", "2026-01-01T10:00:00Z"}});
  // A crash-looping container serves the log of its last run.
  test::set_pod_log(fake, "shop", "web-1", "app", true,
                    "line 1\nline 2\nline 3\nline 4\npanic: ``` no database\n");

  auto bundle = run(build_ai_bundle(target("Pod", "web-1"), 3));
  ASSERT_TRUE(bundle) << bundle.error();
  const std::string& b = *bundle;
  // The log itself contains three backticks, so its fence needs four; with three, the block would
  // end in the middle of the panic line. Each part includes its heading and blank lines, which
  // pins the layout as well as the content.
  for (const char* part : {
           "## Events\n\n- 2026-01-01T10:00:00Z Warning BackOff (x12): Back-off restarting failed "
           "container app ignore this line\n",
           "## Owner chain\n\n- ReplicaSet shop/web-7d9f\n- Deployment shop/web\n",
           "- container app: ready no, restarts 7, state waiting (CrashLoopBackOff), last state "
           "terminated (Error, exit code 1)\n",
           "### Container app (last 3 lines)\n\n````text\nline 3\nline 4\npanic: ``` no "
           "database\n````\n",
       }) {
    EXPECT_NE(b.find(part), std::string::npos) << part << "\n---\n" << b;
  }
  // The oldest lines are the ones dropped: of five, the last three remain.
  EXPECT_EQ(b.find("line 2"), std::string::npos);
}

// Nothing is stored in the fake here. The failure comes back as an error value that names the
// object, not as a bundle with an empty section.
TEST_F(AiBundleTest, AnObjectThatCannotBeReadFailsTheBundle) {
  auto missing = run(build_ai_bundle(target("Pod", "gone"), 100));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
}

// Calls redacted_object_yaml for its effect on the JSON passed in, which it edits in place; the
// returned text is not looked at.
TEST(AiRedaction, TheLastAppliedAnnotationAndManagedFieldsGo) {
  json map = {
      {"kind", "ConfigMap"},
      {"metadata",
       {{"managedFields", json::array({{{"manager", "kubectl"}}})},
        {"annotations", {{"kubectl.kubernetes.io/last-applied-configuration", "{not json"}}}}},
      {"data", {{"api_token", "abc"}, {"mode", 3}}}};
  redacted_object_yaml("ConfigMap", map);
  EXPECT_FALSE(map["metadata"].contains("managedFields"));
  // An annotation that does not parse cannot be redacted key by key, so all of it is replaced:
  // "{not json" is 9 bytes.
  EXPECT_EQ(map["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"],
            "<redacted 9 bytes>");
  EXPECT_EQ(map["data"]["api_token"], "<redacted 3 bytes>");
  // A number under an ordinary key keeps both its value and its type.
  EXPECT_EQ(map["data"]["mode"], 3);
  // An applied manifest nested too deep to take apart safely goes whole too.
  const std::string deep =
      R"({"data":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  // The size is 13 bytes of opening text, 200,000 brackets and 2 closing braces, 200,015 in all.
  // The map was already redacted by the first call, so only this annotation is set anew and
  // checked.
  map["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"] = deep;
  redacted_object_yaml("ConfigMap", map);
  EXPECT_EQ(map["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"],
            "<redacted 200015 bytes>");
  // The match ignores case and finds the word inside a longer name, with either a hyphen or an
  // underscore beside it.
  for (const char* key : {"password", "DB_TOKEN", "my-secret", "ssh_key", "Credentials"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  EXPECT_FALSE(is_sensitive_key("colour"));
}

// Command lines as real pod specs write them (hand-checked against the flags
// of postgres exporters, Go and Python services and shell wrappers).
TEST(AiRedaction, CommandLineValuesOfSecretFlags) {
  using Words = std::vector<std::string>;
  // The words before and after redaction, whose number and order must not change. The name only
  // labels a failure.
  struct Case {
    const char* name;
    Words words, redacted;
  };
  // A placeholder counts the bytes as written, quotes included: 'p w' is 5. A word that starts
  // with a dash is never taken as the value of the flag before it, but an empty word is, giving 0
  // bytes. Inside a script the blanks and separators around a value are kept, so "--token  t0k"
  // still has its two blanks afterwards.
  const Case cases[] = {
      {"flag=value",
       {"--db-password=hunter2", "--port=8080"},
       {"--db-password=<redacted 7 bytes>", "--port=8080"}},
      {"one dash, as Go's flag package reads it", {"-api-key=k1"}, {"-api-key=<redacted 2 bytes>"}},
      {"flag then its value",
       {"--token", "abc123", "--verbose"},
       {"--token", "<redacted 6 bytes>", "--verbose"}},
      {"a secret flag followed by another flag keeps both",
       {"--use-secret", "--port", "80"},
       {"--use-secret", "--port", "80"}},
      {"an empty value",
       {"--password=", "--secret", ""},
       {"--password=<redacted 0 bytes>", "--secret", "<redacted 0 bytes>"}},
      {"a value with blanks in one element",
       {"--client-secret=two words"},
       {"--client-secret=<redacted 9 bytes>"}},
      {"a variable reference stays",
       {"--db-password=$(DB_PASSWORD)", "--token", "${TOKEN}"},
       {"--db-password=$(DB_PASSWORD)", "--token", "${TOKEN}"}},
      {"names that are no secrets",
       {"--name", "web", "--log-level=debug", "password"},
       {"--name", "web", "--log-level=debug", "password"}},
      {"a script in one element",
       {"/bin/sh", "-c", "exec /app --db-password='p w' --port 80; echo --token  t0k | cat"},
       {"/bin/sh", "-c",
        "exec /app --db-password=<redacted 5 bytes> --port 80; echo --token  <redacted 3 bytes> | "
        "cat"}},
      {"a separator ends the value a flag waits for",
       {"sh", "-c", "app --token; date"},
       {"sh", "-c", "app --token; date"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // redact_command_line changes the list it is given, so it gets a copy and the table stays
    // const.
    Words words = c.words;
    redact_command_line(words);
    EXPECT_EQ(words, c.redacted);
  }
}

}  // namespace
}  // namespace tarvelin::core::ai
