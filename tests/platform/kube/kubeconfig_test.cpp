/*
 * Checks how kubeconfig files are found, parsed, merged and resolved, with the installed kubectl
 * as the reference for merging. MergeFixture writes the files, then load_kubeconfig and kubectl
 * config view read the same list and the results are compared entry by entry. The other tests do
 * without kubectl: they hand text to parse_kubeconfig, or set the KUBECONFIG and HOME values in a
 * KubeEnvironment and leave the process environment untouched. Errors come back as values, and the
 * tests match parts of their text.
 */
#include "platform/kube/kubeconfig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "platform/kube/connection.hpp"
#include "tests/platform/kube/kube_test_util.hpp"

namespace tarvelin::platform::kube {
namespace {

using nlohmann::json;
using testing::TempDir;

// Three files in three directories: names defined twice must come from the
// first file, relative paths resolve against the file that names them, the
// first non-empty current-context wins and a missing file is skipped.
struct MergeFixture {
  TempDir dir;
  std::string kubeconfig;

  MergeFixture() {
    // The contents all differ, so a path resolved against the wrong directory is noticed: there is
    // one ca.crt under a and another under b/sub.
    dir.write("a/ca.crt", "CA OF A\n");
    dir.write("certs/u.crt", "CERT OF A\n");
    dir.write("a/u.key", "KEY OF A\n");
    dir.write("a/tok", "token-from-file\n");
    dir.write("b/sub/ca.crt", "CA OF B\n");
    // Relative to a/, "../certs/u.crt" becomes certs/u.crt and "./u.key" becomes a/u.key. The
    // empty current-context at the end must not count as a choice.
    std::string a = dir.write("a/config", R"(apiVersion: v1
kind: Config
clusters:
- name: c-a
  cluster:
    server: https://a.example:6443
    certificate-authority: ca.crt
- name: shared
  cluster:
    server: https://from-a
users:
- name: u-a
  user:
    client-certificate: ../certs/u.crt
    client-key: ./u.key
    tokenFile: tok
- name: shared-user
  user:
    token: token-a
contexts:
- name: ctx-a
  context: {cluster: c-a, user: u-a, namespace: team-a}
- name: shared-ctx
  context: {cluster: shared, user: shared-user}
current-context: ""
)");
    // The shared names appear again with other values, which must lose to those of a. The merge
    // therefore holds three clusters (c-a, shared, c-b), three users and three contexts.
    std::string b = dir.write("b/config", R"(clusters:
- name: shared
  cluster:
    server: https://from-b
- name: c-b
  cluster:
    server: https://b.example
    certificate-authority: sub/ca.crt
users:
- name: shared-user
  user:
    token: token-b
- name: u-b
  user:
    username: admin
    password: hunter2
contexts:
- name: shared-ctx
  context: {cluster: c-b, user: u-b}
- name: ctx-b
  context: {cluster: c-b, user: u-b}
current-context: ctx-b
)");
    // The current-context values in list order are "", ctx-b and ctx-a, so the merged one is ctx-b
    // and this file changes nothing.
    std::string c = dir.write("c/config", "current-context: ctx-a\n");
    kubeconfig = a + ":" + dir.path("missing/config") + ":" + b + ":" + c;
  }
};

json kubectl_view(const MergeFixture& f, bool flatten) {
  // Without --raw kubectl hides credentials in its output, and the comparison of tokens and
  // passwords would fail.
  std::vector<std::string> args = {"config", "view", "--merge", "--raw", "-o", "json"};
  if (flatten) args.push_back("--flatten");
  auto out = testing::run_kubectl(args, f.kubeconfig, f.dir.path());
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  return json::parse(out.stdout_text);
}

// An entry without the body gets an empty object, so later lookups with a default still work.
// Entries of the same name collapse into the last one, which the size checks in the test would
// reveal.
std::map<std::string, json> by_name(const json& list, const char* body) {
  std::map<std::string, json> out;
  for (const auto& entry : list)
    out[entry.at("name").get<std::string>()] = entry.value(body, json::object());
  return out;
}

TEST(KubeconfigMerge, AgreesWithKubectlConfigView) {
  MergeFixture f;
  KubeEnvironment env;
  env.kubeconfig = f.kubeconfig;
  auto ours = load_kubeconfig(env);
  ASSERT_TRUE(ours) << ours.error();
  json view = kubectl_view(f, false);
  json flat = kubectl_view(f, true);

  EXPECT_EQ(ours->current_context, view.at("current-context").get<std::string>());
  // Four paths are listed, and missing/config is left out of the files that were read.
  EXPECT_EQ(ours->files.size(), 3u);

  auto contexts = by_name(view.at("contexts"), "context");
  // With equal sizes and unique names, looking up our entries in kubectl's map covers both sides.
  // An unknown name makes at() throw, which fails the test.
  ASSERT_EQ(ours->contexts.size(), contexts.size());
  for (const auto& entry : ours->contexts) {
    SCOPED_TRACE(entry.name);
    const json& theirs = contexts.at(entry.name);
    ASSERT_TRUE(entry.context);
    // kubectl leaves empty fields out of its JSON, so a value absent on either side is compared as
    // an empty string.
    EXPECT_EQ(entry.context->cluster.value_or(""), theirs.value("cluster", ""));
    EXPECT_EQ(entry.context->user.value_or(""), theirs.value("user", ""));
    EXPECT_EQ(entry.context->namespace_name.value_or(""), theirs.value("namespace", ""));
  }

  // kubectl prints paths as written; --flatten reads the files it resolved,
  // so its data must be the content of the file our path points at.
  auto clusters = by_name(view.at("clusters"), "cluster");
  auto flat_clusters = by_name(flat.at("clusters"), "cluster");
  ASSERT_EQ(ours->clusters.size(), clusters.size());
  for (const auto& entry : ours->clusters) {
    SCOPED_TRACE(entry.name);
    ASSERT_TRUE(entry.cluster);
    EXPECT_EQ(entry.cluster->server, clusters.at(entry.name).value("server", ""));
    const std::string& ca = entry.cluster->certificate_authority;
    if (ca.empty()) {
      // The cluster named shared has no certificate file, so flattening must not have produced
      // data for it either.
      EXPECT_FALSE(flat_clusters.at(entry.name).contains("certificate-authority-data"));
    } else {
      EXPECT_TRUE(std::filesystem::path(ca).is_absolute());
      EXPECT_EQ(encode_base64(testing::read_file(ca)),
                flat_clusters.at(entry.name).value("certificate-authority-data", ""));
    }
  }

  auto users = by_name(view.at("users"), "user");
  auto flat_users = by_name(flat.at("users"), "user");
  ASSERT_EQ(ours->users.size(), users.size());
  for (const auto& entry : ours->users) {
    SCOPED_TRACE(entry.name);
    ASSERT_TRUE(entry.user);
    const json& theirs = users.at(entry.name);
    EXPECT_EQ(entry.user->token, theirs.value("token", ""));
    EXPECT_EQ(entry.user->username, theirs.value("username", ""));
    EXPECT_EQ(entry.user->password, theirs.value("password", ""));
    // Only u-a names certificate files. The key is compared under the same condition, because the
    // fixture sets both together.
    if (!entry.user->client_certificate.empty()) {
      EXPECT_EQ(encode_base64(testing::read_file(entry.user->client_certificate)),
                flat_users.at(entry.name).value("client-certificate-data", ""));
      EXPECT_EQ(encode_base64(testing::read_file(entry.user->client_key)),
                flat_users.at(entry.name).value("client-key-data", ""));
    }
    // Only the presence is compared here, since kubectl prints the path as written and ours is
    // resolved. The exact path is checked after the loop.
    EXPECT_EQ(entry.user->token_file.empty(), !theirs.contains("tokenFile"));
  }
  // tokenFile is not flattened; it resolves like the other paths.
  EXPECT_EQ(find_user(*ours, "u-a")->user->token_file, f.dir.path("a/tok"));
}

// Within one file the rule is the reverse of merging across files: both entries stay in the list
// and a lookup returns the last. The first x has no body, so its context stays unset, while
// find_context still returns the second one.
TEST(KubeconfigMerge, KeepsDuplicatesWithinOneFile) {
  auto config = parse_kubeconfig(R"(clusters:
- name: c
  cluster: {server: https://first}
- name: c
  cluster: {server: https://second}
contexts:
- name: x
- name: x
  context: {cluster: c}
)",
                                 "/tmp/dup");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->clusters.size(), 2u);
  EXPECT_EQ(config->contexts.size(), 2u);
  EXPECT_FALSE(config->contexts[0].context);
  // The later entry is the one a lookup finds.
  EXPECT_EQ(find_cluster(*config, "c")->cluster->server, "https://second");
  EXPECT_TRUE(find_context(*config, "x")->context);
}

TEST(KubeconfigPaths, SplitsTheVariableAndFallsBackToHome) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> home;
    std::vector<std::string> expected;
  };
  // "::/a:/b:/a:" splits into "", "", /a, /b, /a and "". Dropping the empty pieces and the repeat
  // leaves /a and /b in their first order.
  const Case cases[] = {
      {"list with repeats and empty pieces", "::/a:/b:/a:", "/h", {"/a", "/b"}},
      {"single file", "/only", "/h", {"/only"}},
      {"empty variable means the default file", "", "/h", {"/h/.kube/config"}},
      {"unset variable means the default file", std::nullopt, "/h", {"/h/.kube/config"}},
      {"empty HOME without user database", std::nullopt, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KubeEnvironment env;
    env.kubeconfig = c.variable;
    env.home = c.home;
    // With the database allowed, the case of the empty HOME could yield the home directory of
    // whoever runs the test.
    env.use_user_database = false;
    EXPECT_EQ(kubeconfig_paths(env), c.expected);
  }
}

TEST(KubeconfigPaths, UsesTheUserDatabaseWithoutHome) {
  // source: getent, the system's own reader of the user database
  ProcessSpec spec;
  spec.argv = {"getent", "passwd", std::to_string(::getuid())};
  spec.env = environment_with({});
  auto out = run_process(spec);
  ASSERT_TRUE(out);
  std::string line = out->stdout_text;
  // name:x:uid:gid:gecos:home:shell
  std::vector<std::string> fields;
  std::size_t start = 0;
  // A field is stored when its closing colon is found, so the shell at the end is not collected.
  // "u:x:1000:1000::/home/u:/bin/sh" gives six fields, the empty gecos included, and fields[5] is
  // /home/u.
  for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(line.substr(start, colon - start));
  }
  ASSERT_GE(fields.size(), 6u);
  KubeEnvironment env;
  // Neither KUBECONFIG nor HOME is given, which leaves the user database as the source of the home
  // directory.
  env.home = std::nullopt;
  EXPECT_EQ(kubeconfig_paths(env), std::vector<std::string>{fields[5] + "/.kube/config"});
}

TEST(KubeconfigLoad, BadInputGivesAClearText) {
  TempDir dir;
  // Using a regular file as a directory fails with an error other than "not found", so it must be
  // reported and not skipped like an absent file.
  dir.write("file", "not a directory");
  std::filesystem::create_directories(dir.path("adir"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did so
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // written to dir/config when set
    std::string kubeconfig;              // KUBECONFIG; empty: HOME/.kube/config
    std::string expected;                // part of the error text
  };
  const std::string config = dir.path("config");
  // /proc/self/mem opens, but reading at address 0 hits unmapped memory and gives an I/O error.
  // /dev/zero has no end, so it has to be refused by its type before its content is read. Absent
  // files are skipped in a list, yet a list in which none exists is an error.
  const Case cases[] = {
      {"malformed YAML", "clusters: [\n", config, "is not valid YAML"},
      {"clusters not a list", "clusters: 5\n", config, "clusters must be a list"},
      {"entry not a mapping", "users: [abc]\n", config, "users entry 0 must be a mapping"},
      {"boolean that is not one",
       "clusters:\n- name: c\n  cluster: {insecure-skip-tls-verify: maybe}\n", config,
       "insecure-skip-tls-verify of cluster \"c\" must be true or false"},
      {"unknown interactive mode",
       "users:\n- name: u\n  user: {exec: {command: x, interactiveMode: Sometimes}}\n", config,
       "interactiveMode of user \"u\" must be"},
      {"document not a mapping", "- a\n- b\n", config, "the document must be a mapping"},
      {"path through a file", std::nullopt, dir.path("file") + "/config",
       "Cannot read the kubeconfig file"},
      {"a directory", std::nullopt, dir.path("adir"), "is a directory"},
      // Hostile paths: a read error, an endless device and a FIFO nobody writes.
      {"process memory", std::nullopt, "/proc/self/mem",
       "Cannot read the kubeconfig file /proc/self/mem: Input/output error"},
      {"an endless device", std::nullopt, "/dev/zero",
       "Cannot read the kubeconfig file /dev/zero: it is a device"},
      {"a FIFO", std::nullopt, dir.path("fifo"), "it is a named pipe, not a regular file"},
      {"no listed file exists", std::nullopt, dir.path("nope1") + ":" + dir.path("nope2"),
       "None of the kubeconfig files in KUBECONFIG exist"},
      {"default file missing", std::nullopt, "", "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with content overwrite the same file. The others point elsewhere, so text left by an
    // earlier case does not affect them.
    if (c.content) dir.write("config", *c.content);
    KubeEnvironment env;
    // An empty entry leaves the variable unset, so the loader turns to .kube/config under home,
    // which this test does not create.
    if (!c.kubeconfig.empty()) env.kubeconfig = c.kubeconfig;
    env.home = dir.path("home");
    auto loaded = load_kubeconfig(env);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << loaded.error();
  }
}

// Hostile or broken texts: each gives a clear error naming the file (or a
// harmless document), never a crash, a hang or a runaway allocation.
TEST(KubeconfigParse, HostileTextsGiveAClearTextNeverACrash) {
  const std::string valid = R"(apiVersion: v1
kind: Config
clusters:
- name: c
  cluster: {server: "https://k.example:6443", certificate-authority-data: QUJD}
users:
- name: u
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: plugin
      args: [get-token, --cluster, c]
      env: [{name: A, value: b}]
      interactiveMode: Never
contexts:
- name: x
  context: {cluster: c, user: u, namespace: shop}
current-context: x
)";
  // Every truncation of a valid file parses or fails cleanly.
  for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
    // The cuts run from 0, an empty document, to valid.size(), the whole text. A result that
    // parses is not examined, because a shorter text can be a valid config of its own.
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto parsed = parse_kubeconfig(valid.substr(0, cut), "/k/config");
    if (!parsed) {
      // rfind with position 0 can match only at the start, so a result of 0 means that the error
      // begins with this text.
      EXPECT_EQ(parsed.error().rfind("The kubeconfig file /k/config is not valid", 0), 0u)
          << parsed.error();
    }
  }

  // Levels b to k are lists of ten aliases to the level below. a holds 10 strings, b stands for
  // 100 and k for 10^11, all from about 500 bytes of text, so code that expanded the aliases would
  // run out of time or memory.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    const char below = static_cast<char>(level - 1);
    laughs += std::string(1, level) + ": &" + level + " [*" + below + ", *" + below + ", *" +
              below + ", *" + below + ", *" + below + ", *" + below + ", *" + below + ", *" +
              below + ", *" + below + ", *" + below + "]\n";
  }
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // part of the error text; empty: parses
  };
  // The text with a NUL byte passes its length, 53, because a string built from the bare literal
  // would stop at the NUL. The 4 MiB server value must parse, so length alone is no reason to
  // refuse. In the alias cases the first element of k is itself a list, so a type check can stop
  // there without walking the rest.
  const Case cases[] = {
      {"clusters a mapping", "clusters: {a: 1}\n", "clusters must be a list"},
      {"cluster body a list", "clusters:\n- name: c\n  cluster: [1]\n",
       "cluster of cluster \"c\" must be a mapping"},
      {"server a list", "clusters:\n- name: c\n  cluster: {server: [a]}\n",
       "server of cluster \"c\" must be a string"},
      {"name a mapping", "contexts:\n- name: {a: b}\n",
       "name of contexts entry 0 must be a string"},
      {"args a mapping", "users:\n- name: u\n  user: {exec: {command: p, args: {a: 1}}}\n",
       "args of user \"u\" must be a list"},
      {"env a text", "users:\n- name: u\n  user: {exec: {command: p, env: x}}\n",
       "env of user \"u\" must be a list"},
      {"current-context a list", "current-context: [a]\n",
       "current-context of the document must be a string"},
      {"deep flow nesting", std::string(100000, '[') + std::string(100000, ']'), "is not valid"},
      {"deep block nesting",
       [] {
         // Line i is indented by i spaces, which nests its key under the one before. The 5000
         // levels take about 12.5 MB, nearly all of it indentation.
         std::string text;
         for (int i = 0; i < 5000; ++i)
           text += std::string(static_cast<std::size_t>(i), ' ') + "a:\n";
         return text;
       }(),
       "is not valid"},
      {"a huge value",
       "clusters:\n- name: c\n  cluster: {server: \"https://" + std::string(4 << 20, 'h') + "\"}\n",
       ""},
      {"a NUL byte", std::string("clusters:\n- name: c\0d\n  cluster: {server: https://k}\n", 53),
       "is not valid YAML: unknown escape character"},
      {"only NUL bytes", std::string(64, '\0'), "is not valid YAML"},
      {"an alias bomb in args",
       laughs + "users:\n- name: u\n  user: {exec: {command: p, args: *k}}\n",
       "args of user \"u\" must hold strings"},
      {"an alias bomb as the clusters", laughs + "clusters: *k\n",
       "clusters entry 0 must be a mapping"},
      {"an unknown alias", "clusters: *nowhere\n", "is not valid YAML"},
      {"a tab for indentation", "clusters:\n\t- name: c\n", "is not valid YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_kubeconfig(c.text, "/k/config");
    if (c.expected.empty()) {
      EXPECT_TRUE(parsed) << parsed.error();
      continue;
    }
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().rfind("The kubeconfig file /k/config is not valid", 0), 0u)
        << parsed.error();
    // The prefix check alone would accept an error raised for another reason, so the specific part
    // is matched as well.
    EXPECT_NE(parsed.error().find(c.expected), std::string::npos) << parsed.error();
  }
}

TEST(KubeconfigLoad, EmptyFileIsAnEmptyConfig) {
  TempDir dir;
  KubeEnvironment env;
  env.kubeconfig = dir.write("config", "");
  auto loaded = load_kubeconfig(env);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->contexts.empty());
  // An empty file counts as read, unlike a list whose files do not exist, which is refused.
  EXPECT_EQ(loaded->files.size(), 1u);
}

}  // namespace
}  // namespace tarvelin::platform::kube
