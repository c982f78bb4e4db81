// The real kubectl prints the fake's Table answers for the realistic cluster.
// source: every expected cell below is worked out by hand from the Kubernetes
// 1.32 API server's printers (pkg/printers/internalversion/printers.go: the
// columns per kind, printPod's STATUS/READY/RESTARTS rules, HumanDuration for
// ages) applied to tests/support/fixtures/realistic, not from our code. The
// fixture's times are moved so that the instant it was written against is
// now, and every age sits at least 20 s inside the span that prints its text.

#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_streams.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvelin::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Holds the objects the tables are printed from. Its \"extra\" subdirectory is read separately by
// the test that also registers further kinds.
const std::string k_realistic =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic";

// Removes the padding that aligns the columns, so that a cell equals its bare text. Spaces inside
// a cell, as in \"1 (3d4h ago)\", stay.
std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// kubectl's table cut at the header's column starts (tabwriter aligns every
// cell of a column with its header); `headers` as kubectl prints them.
Rows table_cells(const std::string& out, const std::vector<std::string>& headers,
                 std::string& problem) {
  // Cells may contain spaces or be empty, so a row can't be split on white space. The positions of
  // the headers are found first and each row is then cut at those positions.
  std::istringstream lines(out);
  std::string header;
  std::getline(lines, header);
  std::vector<size_t> starts;
  // Each search starts after the previous header. Otherwise \"NAME\" would be found at position 0,
  // inside \"NAMESPACE\", and both columns would start at the same place.
  size_t from = 0;
  for (const auto& h : headers) {
    size_t at = header.find(h, from);
    // A header must begin the line or follow a space. If AGE is expected where the next column is
    // IMAGES, the match at the third letter follows an M and is reported as a missing column. This
    // also makes the order of `headers` matter, since a column that stands further left is no
    // longer found.
    if (at == std::string::npos || (at > 0 && header[at - 1] != ' ')) {
      problem = "no column " + h + " in: " + header;
      return {};
    }
    starts.push_back(at);
    from = at + h.size();
  }
  // Text left over after the last expected header means that kubectl printed a column the test did
  // not list. The rows are still cut, but the last cell would then contain the extra columns, so
  // callers look at `problem` before the rows.
  if (trim_right(header.substr(from)) != "") problem = "more columns than expected: " + header;
  Rows rows;
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < starts.size(); ++i) {
      // A cell ends where the next column starts, and the last one runs to the end of the line.
      // With starts 0 and 12, the first cell is the 12 characters from 0 and the second is
      // everything from 12 on.
      size_t end = i + 1 < starts.size() ? starts[i + 1] : std::string::npos;
      // A line that ends before a column starts has nothing in that column and yields an empty
      // cell. The test also keeps substr from throwing on a start beyond the end of the line.
      cells.push_back(
          starts[i] < line.size()
              ? trim_right(line.substr(
                    starts[i], end == std::string::npos ? std::string::npos : end - starts[i]))
              : "");
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// source: apimachinery's duration.HumanDuration, each span's first and last second.
TEST(FakeTableAges, HumanDurationSpans) {
  // The unit kept depends on the span: 119 s is still printed in seconds, 121 s as 2m1s, and from
  // 600 s the seconds are dropped, so 10799 s (179 min 59 s) is \"179m\". Hours take over at 10800
  // s and days at 172800 s. A year counts 365 days: 63072000 s is 730 days or \"2y\", one day more
  // is \"2y1d\", and from eight years on the days are dropped. One second in the future still
  // reads \"0s\", two are invalid.
  const std::pair<long long, const char*> cases[] = {
      {-2, "<invalid>"},     {-1, "0s"},        {0, "0s"},
      {119, "119s"},         {120, "2m"},       {121, "2m1s"},
      {599, "9m59s"},        {600, "10m"},      {10799, "179m"},
      {10800, "3h"},         {10860, "3h1m"},   {28799, "7h59m"},
      {28800, "8h"},         {172799, "47h"},   {172800, "2d"},
      {176400, "2d1h"},      {691199, "7d23h"}, {691200, "8d"},
      {63071999, "729d"},    {63072000, "2y"},  {63158400, "2y1d"},
      {252287999, "7y364d"}, {252288000, "8y"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(human_duration(seconds), text);
  }
}

// Owns the scratch directory that holds the kubeconfig and serves as kubectl's HOME. It is removed
// with its contents when the test's fixture object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvelin-tables-XXXXXX").string();
    // mkdtemp fills in the X's inside tmpl itself, so on success tmpl is the real path.
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ignored;  // best effort: scratch space
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Loads the realistic cluster into a new fake for each test, so kinds that one test registers or
// events it publishes are not seen by the next. Most tests then hand a command, its headers and
// the expected rows to expect_table.
class KubectlTables : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = find_on_path("kubectl");
    // GTEST_SKIP returns from SetUp here and the test body is not run, so fake_ may stay null.
    if (kubectl_.empty()) GTEST_SKIP() << "kubectl is not installed";
    fake_ = std::make_unique<FakeKube>();
    // Shifts the fixture's times so that the instant it was written at becomes the present. The
    // relative ages in the expected rows, such as \"45m\", hold for that reason on whatever day
    // the test runs.
    auto objects = read_fixture_at_now(k_realistic, k_realistic_written_at);
    // A fatal failure in SetUp keeps the test body from running, so no table is compared against a
    // partly filled cluster.
    ASSERT_TRUE(objects) << objects.error();
    for (auto& o : *objects) fake_->add_object(o);
    fake_->write_kubeconfig(dir_.path() + "/config", "realistic");
  }

  ProgramResult kubectl(std::vector<std::string> args) const {
    // The binary has to come first in the list, then the time limit, which keeps a hanging request
    // from stalling the test, then the caller's arguments.
    args.insert(args.begin(), {kubectl_, "--request-timeout=20s"});
    // PATH is handed on from the test's environment, with a plain system default if it is unset.
    // HOME is the scratch directory, so kubectl's cache and settings in the developer's home play
    // no part.
    const char* path = std::getenv("PATH");
    return run_program(args, {"KUBECONFIG=" + dir_.path() + "/config", "HOME=" + dir_.path(),
                              std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
  }

  // Runs one command and compares its whole table. The order of the checks matters: exit code,
  // then headers, then the number of rows, then the cells, since each step relies on the one
  // before it.
  void expect_table(const std::vector<std::string>& args, const std::vector<std::string>& headers,
                    const Rows& expected) const {
    auto r = kubectl(args);
    // A fatal assertion returns from this function alone. Tests that call it in a loop therefore
    // go on to their next case and report that one too.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string problem;
    Rows got = table_cells(r.out, headers, problem);
    // With a header problem the rows are missing or cut in the wrong places, so this stops before
    // they give misleading differences.
    ASSERT_EQ(problem, "") << r.out;
    // The loop below indexes both lists with one counter, so their sizes have to agree first.
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    // The cells are what this test checks; the list order (etcd's key order)
    // has tests of its own, so both sides are compared sorted.
    Rows want = expected;
    // Rows sort by their cells from left to right. A wrong cell near the front can move its row,
    // and then several rows are reported as different; the full output printed with each failure
    // shows which cell is off.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << r.out;
  }

  TempDir dir_;
  std::string kubectl_;
  std::unique_ptr<FakeKube> fake_;
};

TEST_F(KubectlTables, PodsInEverySituation) {
  // READY is the number of ready containers over the number that count. RESTARTS is a bare number
  // while it is 0 and otherwise adds how long ago the last restart was: the crash-looping api pod
  // shows \"7 (14m ago)\", although the pod itself is 45m old. Its STATUS is the container's
  // waiting reason and not the pod's phase, and the init containers' state takes that place with
  // an \"Init:\" prefix while they are unfinished or have failed.
  expect_table(
      {"get", "pods", "-A"}, {"NAMESPACE", "NAME", "READY", "STATUS", "RESTARTS", "AGE"},
      {
          {"shop", "web-7d9f8b6c5d-2xkqp", "1/1", "Running", "0", "12d"},
          {"shop", "web-7d9f8b6c5d-8mzrt", "1/1", "Running", "1 (3d4h ago)", "12d"},
          {"shop", "api-5c8d7f9b4-q7wxn", "0/1", "CrashLoopBackOff", "7 (14m ago)", "45m"},
          // The first init container still runs: none of two is done.
          {"shop", "api-5c8d7f9b4-h2vbn", "0/1", "Init:0/2", "0", "45m"},
          {"shop", "api-5c8d7f9b4-tp9sd", "1/1", "Running", "0", "45m"},
          {"shop", "db-0", "1/1", "Running", "0", "39d"},
          // Restarts of an init container count while the pod initialises.
          {"shop", "cache-warmer-6f7b8c9d5-kx2lp", "0/1", "Init:CrashLoopBackOff", "4 (40m ago)",
           "70m"},
          {"shop", "frontend-canary-8b7c6d5f4-zz9rq", "0/1", "ImagePullBackOff", "0", "125m"},
          // Restarts add up; the latest end gives the "ago".
          {"shop", "search-5f6d7c8b9-mm4nb", "1/2", "Running", "4 (6h40m ago)", "2d1h"},
          // The sidecar counts in READY and RESTARTS.
          {"shop", "checkout-6c5b4a3d2-ws8kt", "2/2", "Running", "2 (5h10m ago)", "6d5h"},
          {"shop", "web-7d9f8b6c5d-old9x", "1/1", "Terminating", "0", "12d"},
          {"shop", "web-7d9f8b6c5d-n8w2f", "0/1", "Running", "0", "12d"},
          {"shop", "report-ui-7f8e9d6c5-ev1ct", "0/1", "ContainerStatusUnknown", "0", "3d2h"},
          {"shop", "worker-7b6c5d4e3-pend1", "0/1", "Pending", "0", "20m"},
          {"shop", "worker-7b6c5d4e3-gated", "0/1", "SchedulingGated", "0", "20m"},
          // Its readiness probe fails: running, not ready, never restarted.
          {"shop", "inventory-probe-fails", "0/1", "Running", "0", "40m"},
          // Restarted once when its node rebooted four days ago.
          {"shop", "ledger-after-reboot", "1/1", "Running", "1 (4d ago)", "10d"},
          {"batch", "nightly-report-29412360-8xk2d", "0/1", "Completed", "0", "10h"},
          {"batch", "data-import-q4t7m", "0/1", "Error", "0", "26h"},
          // A finished container beside a ready one, in a pod that is not Ready.
          {"batch", "etl-runner-v8c3n", "1/2", "NotReady", "0", "90m"},
          {"batch", "resize-images-b2n7x", "0/1", "OOMKilled", "0", "4h15m"},
          // Deleted after it succeeded: the phase's text stays.
          {"batch", "resize-images-k9d4w", "0/1", "Completed", "0", "4h15m"},
          {"batch", "resize-images-p3s8j", "0/1", "Init:Error", "0", "4h15m"},
          {"batch", "resize-images-w5f2c", "1/1", "Running", "0", "30m"},
          {"kube-system", "kube-proxy-4lq8z", "1/1", "Running", "0", "400d"},
          {"kube-system", "kube-proxy-9xw2m", "1/1", "Running", "2 (17d ago)", "400d"},
          {"kube-system", "kube-proxy-t7hvk", "0/1", "Running", "0", "58d"},
          {"kube-system", "coredns-668d6bf9bc-7rjzq", "1/1", "Running", "0", "400d"},
          // Deleted on a lost node.
          {"kube-system", "coredns-668d6bf9bc-lx5pd", "0/1", "Unknown", "0", "58d"},
      });
  // Asking for one namespace drops the NAMESPACE column, and wide output adds four columns at the
  // end. Two of their headers contain a space, which is why headers are searched for as whole
  // strings.
  expect_table({"get", "pods", "-n", "kube-system", "-o", "wide"},
               {"NAME", "READY", "STATUS", "RESTARTS", "AGE", "IP", "NODE", "NOMINATED NODE",
                "READINESS GATES"},
               {
                   {"kube-proxy-4lq8z", "1/1", "Running", "0", "400d", "192.168.10.10", "cp-1",
                    "<none>", "<none>"},
                   {"kube-proxy-9xw2m", "1/1", "Running", "2 (17d ago)", "400d", "192.168.10.21",
                    "worker-1", "<none>", "<none>"},
                   {"kube-proxy-t7hvk", "0/1", "Running", "0", "58d", "192.168.10.22", "worker-2",
                    "<none>", "<none>"},
                   {"coredns-668d6bf9bc-7rjzq", "1/1", "Running", "0", "400d", "10.244.0.3", "cp-1",
                    "<none>", "<none>"},
                   {"coredns-668d6bf9bc-lx5pd", "0/1", "Unknown", "0", "58d", "10.244.2.4",
                    "worker-2", "<none>", "<none>"},
               });
}

// Each kind has its own set of columns, so a case holds the command, the headers in printed order
// and the rows together.
TEST_F(KubectlTables, WorkloadKinds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> headers;
    Rows rows;
  };
  // The rows agree with the pods of the same cluster: one of the three api pods is ready, so the
  // Deployment shows \"1/3\" and its ReplicaSet 3, 3 and 1. A completed job's DURATION runs from
  // its start to its completion, 3m30s for the nightly report. A job without a completion is
  // measured up to now, so data-import, etl-runner and resize-images show the same text under
  // DURATION and AGE.
  const Case cases[] = {
      {{"get", "deployments", "-A", "-o", "wide"},
       {"NAMESPACE", "NAME", "READY", "UP-TO-DATE", "AVAILABLE", "AGE", "CONTAINERS", "IMAGES",
        "SELECTOR"},
       {{"shop", "web", "2/2", "2", "2", "40d", "web", "registry.example.com/shop/web:2.4.1",
         "app=web"},
        {"shop", "api", "1/3", "3", "1", "40d", "api", "registry.example.com/shop/api:3.0.0",
         "app=api"},
        {"kube-system", "coredns", "1/2", "2", "1", "400d", "coredns",
         "registry.k8s.io/coredns/coredns:v1.11.3", "k8s-app=kube-dns"}}},
      {{"get", "replicasets", "-A"},
       {"NAMESPACE", "NAME", "DESIRED", "CURRENT", "READY", "AGE"},
       {{"shop", "web-7d9f8b6c5d", "2", "2", "2", "12d"},
        {"shop", "api-5c8d7f9b4", "3", "3", "1", "45m"},
        {"kube-system", "coredns-668d6bf9bc", "2", "2", "1", "400d"}}},
      {{"get", "statefulsets", "-A", "-o", "wide"},
       {"NAMESPACE", "NAME", "READY", "AGE", "CONTAINERS", "IMAGES"},
       {{"shop", "db", "1/1", "39d", "postgres", "postgres:16.4"}}},
      {{"get", "daemonsets", "-A"},
       {"NAMESPACE", "NAME", "DESIRED", "CURRENT", "READY", "UP-TO-DATE", "AVAILABLE",
        "NODE SELECTOR", "AGE"},
       {{"kube-system", "kube-proxy", "3", "3", "2", "3", "2", "kubernetes.io/os=linux", "400d"}}},
      {{"get", "jobs", "-A"},
       {"NAMESPACE", "NAME", "STATUS", "COMPLETIONS", "DURATION", "AGE"},
       {{"batch", "nightly-report-29412360", "Complete", "1/1", "3m30s", "10h"},
        {"batch", "data-import", "Failed", "0/1", "26h", "26h"},
        {"batch", "etl-runner", "Running", "0/1", "90m", "90m"},
        {"batch", "resize-images", "Running", "3/8", "4h15m", "4h15m"}}},
      {{"get", "cronjobs", "-A"},
       {"NAMESPACE", "NAME", "SCHEDULE", "TIMEZONE", "SUSPEND", "ACTIVE", "LAST SCHEDULE", "AGE"},
       {{"batch", "nightly-report", "0 3 * * *", "Europe/Paris", "False", "0", "10h", "6d5h"},
        {"batch", "cleanup", "*/30 * * * *", "<none>", "True", "0", "<none>", "6d5h"}}},
  };
  for (const auto& c : cases) {
    // args[1] is the resource name in each case, which is enough to tell the cases apart in a
    // failure.
    SCOPED_TRACE(c.args[1]);
    expect_table(c.args, c.headers, c.rows);
  }
}

TEST_F(KubectlTables, NetworkStorageAndConfigKinds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> headers;
    Rows rows;
  };
  // The pending claim \"uploads\" has no volume, capacity or access modes yet, so three cells in a
  // row are empty; cutting by position keeps the later cells in their columns. A service port with
  // a node port prints as \"80:31080/TCP\", one without as \"80/TCP\". Endpoints show three
  // addresses and a count of the rest, so four give \"+ 1 more...\". DATA counts the keys of a
  // ConfigMap or Secret and not their size.
  const Case cases[] = {
      {{"get", "services", "-A", "-o", "wide"},
       {"NAMESPACE", "NAME", "TYPE", "CLUSTER-IP", "EXTERNAL-IP", "PORT(S)", "AGE", "SELECTOR"},
       {{"shop", "web", "ClusterIP", "10.96.120.15", "<none>", "80/TCP", "40d", "app=web"},
        {"shop", "web-public", "LoadBalancer", "10.96.77.201", "203.0.113.10",
         "80:31080/TCP,443:31443/TCP", "40d", "app=web,tier=frontend"},
        {"shop", "db", "ClusterIP", "None", "<none>", "5432/TCP", "39d", "app=db"},
        {"shop", "payments", "ExternalName", "<none>", "payments.example.net", "<none>", "6d5h",
         "<none>"},
        {"kube-system", "kube-dns", "ClusterIP", "10.96.0.10", "<none>", "53/UDP,53/TCP,9153/TCP",
         "400d", "k8s-app=kube-dns"}}},
      {{"get", "endpoints", "-A"},
       {"NAMESPACE", "NAME", "ENDPOINTS", "AGE"},
       {{"shop", "web", "10.244.1.15:8080,10.244.1.16:8080", "40d"},
        {"shop", "web-public", "10.244.1.15:8080,10.244.1.16:8080,10.244.1.15:8443 + 1 more...",
         "40d"},
        {"shop", "db", "10.244.1.20:5432", "39d"},
        // Not-ready addresses are left out.
        {"kube-system", "kube-dns", "10.244.0.3:53,10.244.0.3:53,10.244.0.3:9153", "400d"}}},
      {{"get", "ingresses", "-A"},
       {"NAMESPACE", "NAME", "CLASS", "HOSTS", "ADDRESS", "PORTS", "AGE"},
       {{"shop", "shop", "nginx", "shop.example.com,api.example.com", "203.0.113.20", "80, 443",
         "40d"}}},
      {{"get", "pvc", "-A", "-o", "wide"},
       {"NAMESPACE", "NAME", "STATUS", "VOLUME", "CAPACITY", "ACCESS MODES", "STORAGECLASS",
        "VOLUMEATTRIBUTESCLASS", "AGE", "VOLUMEMODE"},
       {{"shop", "data-db-0", "Bound", "pvc-data-db-0", "10Gi", "RWO", "standard", "<unset>", "39d",
         "Filesystem"},
        {"shop", "uploads", "Pending", "", "", "", "fast-ssd", "<unset>", "3h20m", "Filesystem"}}},
      {{"get", "pv"},
       {"NAME", "CAPACITY", "ACCESS MODES", "RECLAIM POLICY", "STATUS", "CLAIM", "STORAGECLASS",
        "VOLUMEATTRIBUTESCLASS", "REASON", "AGE"},
       {{"pvc-data-db-0", "10Gi", "RWO", "Delete", "Bound", "shop/data-db-0", "standard", "<unset>",
         "", "39d"},
        {"archive-nfs", "500Gi", "ROX,RWX", "Retain", "Released", "", "", "<unset>", "", "120d"}}},
      {{"get", "storageclasses"},
       {"NAME", "PROVISIONER", "RECLAIMPOLICY", "VOLUMEBINDINGMODE", "ALLOWVOLUMEEXPANSION", "AGE"},
       {{"standard (default)", "rancher.io/local-path", "Delete", "WaitForFirstConsumer", "false",
         "400d"},
        {"fast-ssd", "pd.csi.storage.gke.io", "Retain", "Immediate", "true", "40d"}}},
      {{"get", "configmaps", "-n", "shop"},
       {"NAME", "DATA", "AGE"},
       {{"web-config", "3", "12d"}, {"kube-root-ca.crt", "1", "40d"}}},
      {{"get", "secrets", "-n", "shop"},
       {"NAME", "TYPE", "DATA", "AGE"},
       {{"shop-tls", "kubernetes.io/tls", "2", "40d"}, {"db-credentials", "Opaque", "3", "39d"}}},
      {{"get", "rolebindings", "-n", "shop", "-o", "wide"},
       {"NAME", "ROLE", "AGE", "USERS", "GROUPS", "SERVICEACCOUNTS"},
       {{"read-pods", "Role/pod-reader", "40d", "jane", "devs", "shop/ci"}}},
  };
  for (const auto& c : cases) {
    // Names the resource of the failing case, since expect_table reports from the same place for
    // each.
    SCOPED_TRACE(c.args[1]);
    expect_table(c.args, c.headers, c.rows);
  }
}

TEST_F(KubectlTables, ClusterKindsAndEvents) {
  // A namespace prints its phase, so \"legacy\", which is being deleted, reads Terminating.
  expect_table({"get", "namespaces"}, {"NAME", "STATUS", "AGE"},
               {{"default", "Active", "400d"},
                {"kube-system", "Active", "400d"},
                {"shop", "Active", "40d"},
                {"batch", "Active", "6d5h"},
                {"legacy", "Terminating", "200d"}});
  expect_table(
      {"get", "nodes", "-o", "wide"},
      {"NAME", "STATUS", "ROLES", "AGE", "VERSION", "INTERNAL-IP", "EXTERNAL-IP", "OS-IMAGE",
       "KERNEL-VERSION", "CONTAINER-RUNTIME"},
      {{"cp-1", "Ready", "control-plane", "400d", "v1.32.0", "192.168.10.10", "<none>",
        "Debian GNU/Linux 12 (bookworm)", "6.1.0-27-amd64", "containerd://1.7.22"},
       {"worker-1", "Ready", "<none>", "400d", "v1.32.0", "192.168.10.21", "<none>",
        "Debian GNU/Linux 12 (bookworm)", "6.1.0-27-amd64", "containerd://1.7.22"},
       {"worker-2", "NotReady,SchedulingDisabled", "worker", "58d", "v1.32.0", "192.168.10.22",
        "<none>", "Debian GNU/Linux 12 (bookworm)", "6.1.0-27-amd64", "containerd://1.7.22"}});
  // The fixed part of the message, up to the bracket that opens before the uid.
  const std::string back_off =
      "Back-off restarting failed container api in pod api-5c8d7f9b4-q7wxn_shop(";
  // Does by hand what expect_table does, because one message has to be altered between reading the
  // rows and comparing them.
  auto r = kubectl({"get", "events", "-A", "-o", "wide"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string problem;
  Rows got = table_cells(r.out,
                         {"NAMESPACE", "LAST SEEN", "TYPE", "REASON", "OBJECT", "SUBOBJECT",
                          "SOURCE", "MESSAGE", "FIRST SEEN", "COUNT", "NAME"},
                         problem);
  ASSERT_EQ(problem, "") << r.out;
  // Old-style events count and time themselves; new-style ones (eventTime,
  // series) take the series' count and last time, or count 1.
  const Rows expected = {
      {"shop", "12m", "Warning", "BackOff", "pod/api-5c8d7f9b4-q7wxn", "spec.containers{api}",
       "kubelet, worker-1", "", "44m", "38", "api-5c8d7f9b4-q7wxn.18a2b3c4d5e6f701"},
      {"shop", "110m", "Warning", "Failed", "pod/frontend-canary-8b7c6d5f4-zz9rq",
       "spec.containers{web}", "kubelet, worker-1",
       "Failed to pull image \"registry.example.com/shop/web:2.5.0-rc1\": not found", "125m", "6",
       "frontend-canary-8b7c6d5f4-zz9rq.18a2b3c4d5e6f702"},
      {"shop", "15m", "Warning", "FailedScheduling", "pod/worker-7b6c5d4e3-pend1", "",
       "default-scheduler, default-scheduler-cp-1",
       "0/3 nodes are available: 1 Insufficient cpu, 1 node(s) were unschedulable.", "20m", "5",
       "worker-7b6c5d4e3-pend1.18a2b3c4d5e6f703"},
      {"shop", "45m", "Normal", "Scheduled", "pod/api-5c8d7f9b4-tp9sd", "",
       "default-scheduler, default-scheduler-cp-1",
       "Successfully assigned shop/api-5c8d7f9b4-tp9sd to worker-1", "45m", "1",
       "api-5c8d7f9b4-tp9sd.18a2b3c4d5e6f704"},
      {"shop", "10m", "Normal", "Killing", "pod/web-7d9f8b6c5d-old9x", "spec.containers{web}",
       "kubelet, worker-1", "Stopping container web", "10m", "1",
       "web-7d9f8b6c5d-old9x.18a2b3c4d5e6f705"},
      {"shop", "45m", "Normal", "ScalingReplicaSet", "deployment/api", "", "deployment-controller",
       "Scaled up replica set api-5c8d7f9b4 from 0 to 3", "45m", "1", "api.18a2b3c4d5e6f706"},
      {"default", "130m", "Normal", "NodeNotReady", "node/worker-2", "", "node-controller",
       "Node worker-2 status is now: NodeNotReady", "130m", "1", "worker-2.18a2b3c4d5e6f707"},
      {"batch", "10h", "Normal", "SuccessfulCreate", "cronjob/nightly-report", "",
       "cronjob-controller", "Created job nightly-report-29412360", "10h", "1",
       "nightly-report.18a2b3c4d5e6f708"},
      // Written through events.k8s.io/v1: micro-times, a series, no last timestamp.
      {"shop", "47m", "Warning", "Unhealthy", "pod/checkout-6c5b4a3d2-ws8kt",
       "spec.containers{checkout}", "kubelet, worker-1",
       "Liveness probe failed: HTTP probe failed with statuscode: 503", "54m", "9",
       "checkout-6c5b4a3d2-ws8kt.18a2b3c4d5e6f710"},
      {"shop", "11m", "Warning", "Unhealthy", "pod/checkout-6c5b4a3d2-ws8kt",
       "spec.containers{checkout}", "kubelet, worker-1",
       "Liveness probe failed: HTTP probe failed with statuscode: 503", "29m", "7",
       "checkout-6c5b4a3d2-ws8kt.18a2b3c4d5e6f711"},
      {"shop", "18m", "Normal", "Scheduled", "pod/report-ui-7f8e9d6c5-ev1ct", "",
       "default-scheduler, default-scheduler-cp-1",
       "Successfully assigned shop/report-ui-7f8e9d6c5-ev1ct to worker-1", "18m", "1",
       "report-ui-7f8e9d6c5-ev1ct.18a2b3c4d5e6f713"},
      {"shop", "13m", "Warning", "Unhealthy", "pod/search-5f6d7c8b9-mm4nb",
       "spec.containers{search}", "kubelet, worker-1",
       "Readiness probe failed: Get \"http://10.244.1.23:9200/_cluster/health\": context deadline "
       "exceeded",
       "13m", "1", "search-5f6d7c8b9-mm4nb.18a2b3c4d5e6f712"},
  };
  // Checked before the comparison, which walks both lists with one index.
  ASSERT_EQ(got.size(), expected.size()) << r.out;
  // The back-off message names the pod's uid; compare up to it.
  for (auto& row : got) {
    // Cell 3 is REASON and cell 7 is MESSAGE. Only a message that starts with the expected text is
    // blanked to match the blank cell in `expected`; any other wording stays and makes the
    // comparison fail, so the text is still tested.
    if (row[3] == "BackOff" && row[7].starts_with(back_off)) row[7] = "";
  }
  // Cells checked here, order (etcd's key order) elsewhere.
  Rows want = expected;
  // Sorting follows the blanking, so that both lists are ordered by the same cell contents.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << r.out;
}

// Kinds that have no printer of their own fall back to the default table of name and creation
// time, an absolute stamp where the other kinds print an age.
TEST_F(KubectlTables, KindsWithoutAPrinterShowTheirCreationTime) {
  // Each query is expected to return exactly one object, so the second part of a pair is the whole
  // expected NAME column.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"get", "roles", "-n", "shop"}, "pod-reader"},
      {{"get", "limitranges", "-n", "shop"}, "defaults"},
      {{"get", "customresourcedefinitions"}, "backups.ops.example.com"},
  };
  for (const auto& [args, name] : cases) {
    SCOPED_TRACE(args[1]);
    auto r = kubectl(args);
    // In this loop a fatal assertion ends the whole test, so later kinds are not tried after a
    // failed one.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string problem;
    Rows got = table_cells(r.out, {"NAME", "CREATED AT"}, problem);
    ASSERT_EQ(problem, "") << r.out;
    // The next two expectations read row 0, so there has to be one.
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0][0], name);
    // The fixture's times move with the present, so the exact stamp differs from run to run. Only
    // its form is compared: a UTC time in whole seconds, ending in Z.
    EXPECT_TRUE(std::regex_match(got[0][1], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << got[0][1];
  }
}

// Tries the condition every 10 ms for about 5 s and once more after the last sleep. It returns
// false on a timeout instead of failing, so the caller decides whether that matters.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// kubectl get -w asks for Tables on the watch too: a changed pod prints a new row.
TEST_F(KubectlTables, WatchEventsPrintAsRows) {
  // With --watch, kubectl keeps running until its watch is finished, so it needs a thread of its
  // own while the test publishes the change.
  auto run = std::async(std::launch::async, [&] {
    return kubectl({"get", "pods", "-n", "kube-system", "--watch"});
  });
  // Once the watch is open the change reaches kubectl as an event. Published sooner, it could be
  // missed and no further row would be printed.
  ASSERT_TRUE(eventually([&] { return open_watches(*fake_) == 1; }));
  // `pod` is a copy of the stored object, so the edits below reach kubectl only when the event is
  // published.
  nlohmann::json pod = fake_->get_object("v1", "Pod", "kube-system", "kube-proxy-4lq8z");
  // Both edits are needed for the expected row: `ready` turns READY from 1/1 into 0/1, and the
  // waiting reason becomes the STATUS. The restart count is left alone and stays 0.
  pod["status"]["containerStatuses"][0]["ready"] = false;
  pod["status"]["containerStatuses"][0]["state"] = {{"waiting", {{"reason", "CrashLoopBackOff"}}}};
  publish_watch_event(*fake_, "MODIFIED", pod);
  // kubectl starts a new watch after this end, so the test waits for that one before it expires
  // the watches; otherwise the new watch could open after the expiry and keep kubectl running.
  end_watches(*fake_);
  eventually([&] { return open_watches(*fake_) == 1; });
  expire_watches(*fake_, 1u << 30);
  auto r = run.get();
  // Rows of watch events are aligned on their own, not with the header.
  std::istringstream lines(r.out);
  std::string line;
  // The first line is the header and the next five are the pods of kube-system, so after seven
  // reads `line` holds the row printed for the event.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(std::getline(lines, line)) << r.out << r.err;
  // Splitting on white space works for this row because none of its cells is empty or contains a
  // space; a restart count above 0 would add \"(... ago)\" and break it into more words.
  std::istringstream words(line);
  std::vector<std::string> cells;
  for (std::string w; words >> w;) cells.push_back(w);
  EXPECT_EQ(cells,
            (std::vector<std::string>{"kube-proxy-4lq8z", "0/1", "CrashLoopBackOff", "0", "400d"}))
      << r.out;
}

// A custom kind prints its CRD's printer columns (no AGE unless listed);
// values its objects lack print empty.
TEST_F(KubectlTables, CustomResourcesPrintTheirColumns) {
  // A CRD column with a priority above 0 is shown in wide output only, which is why SCHEDULE
  // appears here and not in the second table. SIZE prints the plain integer from the object, while
  // LAST RUN is a date column and prints as an age. The object \"uploads-once\" has no values
  // beyond its target and schedule-less spec, so its other cells come out empty.
  expect_table({"get", "backups", "-n", "shop", "-o", "wide"},
               {"NAME", "TARGET", "PHASE", "SIZE", "READY", "LAST RUN", "SCHEDULE"},
               {{"db-nightly", "db", "Succeeded", "73400320", "True", "10h", "0 2 * * *"},
                {"uploads-once", "uploads", "", "", "", "", ""}});
  // The same objects without -o wide: the other columns and their values must not change.
  expect_table({"get", "backups", "-n", "shop"},
               {"NAME", "TARGET", "PHASE", "SIZE", "READY", "LAST RUN"},
               {{"db-nightly", "db", "Succeeded", "73400320", "True", "10h"},
                {"uploads-once", "uploads", "", "", "", ""}});
}

// Many of these cells are short texts composed from several fields, such as used against allowed
// amounts or a selector written as an expression, so the exact punctuation is part of what is
// tested.
TEST_F(KubectlTables, PolicyAccessAndAggregationKinds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> headers;
    Rows rows;
  };
  // An HPA target pairs the current value with the goal, and \"<unknown>\" stands where no current
  // value exists, as for api's \"cpu: <unknown>/80%\". A budget sets either a minimum or a
  // maximum, so the other cell is \"N/A\". Quotas print used over hard, \"pods: 12/20\", with
  // limits split off into a column of their own. An API service that the server handles itself has
  // \"Local\" as its service, and one that is not available adds the reason in brackets.
  const Case cases[] = {
      {{"get", "hpa", "-A"},
       {"NAMESPACE", "NAME", "REFERENCE", "TARGETS", "MINPODS", "MAXPODS", "REPLICAS", "AGE"},
       {{"shop", "web", "Deployment/web", "cpu: 45%/70%, memory: 150Mi/200Mi", "2", "10", "2",
         "40d"},
        {"shop", "api", "Deployment/api", "cpu: <unknown>/80%", "<unset>", "5", "3", "45m"}}},
      {{"get", "pdb", "-A"},
       {"NAMESPACE", "NAME", "MIN AVAILABLE", "MAX UNAVAILABLE", "ALLOWED DISRUPTIONS", "AGE"},
       {{"shop", "web", "1", "N/A", "1", "40d"}, {"shop", "api", "N/A", "50%", "0", "45m"}}},
      {{"get", "networkpolicies", "-A"},
       {"NAMESPACE", "NAME", "POD-SELECTOR", "AGE"},
       {{"shop", "default-deny", "<none>", "40d"},
        {"shop", "allow-web", "app=web,tier in (edge,frontend)", "12d"}}},
      {{"get", "ingressclasses"},
       {"NAME", "CONTROLLER", "PARAMETERS", "AGE"},
       {{"nginx (default)", "k8s.io/ingress-nginx", "<none>", "40d"},
        {"internal", "example.com/internal-lb", "IngressParameters.k8s.example.com/internal-params",
         "12d"}}},
      {{"get", "endpointslices", "-A"},
       {"NAMESPACE", "NAME", "ADDRESSTYPE", "PORTS", "ENDPOINTS", "AGE"},
       {{"shop", "web-x7k2p", "IPv4", "8080", "10.244.1.15,10.244.1.16", "40d"},
        {"shop", "payments-m2q9d", "FQDN", "<unset>", "<unset>", "6d5h"}}},
      {{"get", "clusterrolebindings", "-o", "wide"},
       {"NAME", "ROLE", "AGE", "USERS", "GROUPS", "SERVICEACCOUNTS"},
       {{"cluster-admin", "ClusterRole/cluster-admin", "400d", "", "system:masters", ""}}},
      {{"get", "resourcequotas", "-A"},
       {"NAMESPACE", "NAME", "REQUEST", "LIMIT", "AGE"},
       {{"shop", "compute", "pods: 12/20, requests.cpu: 850m/4, requests.memory: 1280Mi/8Gi",
         "limits.cpu: 0/8, limits.memory: 1Gi/16Gi", "40d"}}},
      {{"get", "serviceaccounts", "-n", "shop"},
       {"NAME", "SECRETS", "AGE"},
       {{"default", "0", "40d"}, {"ci", "1", "12d"}}},
      {{"get", "replicationcontrollers", "-n", "shop", "-o", "wide"},
       {"NAME", "DESIRED", "CURRENT", "READY", "AGE", "CONTAINERS", "IMAGES", "SELECTOR"},
       {{"legacy-rc", "2", "2", "1", "120d", "app,exporter",
         "nginx:1.25,nginx/nginx-prometheus-exporter:1.3", "app=legacy"}}},
      {{"get", "controllerrevisions", "-n", "kube-system"},
       {"NAME", "CONTROLLER", "REVISION", "AGE"},
       {{"kube-proxy-7b9d8c6f5", "daemonset.apps/kube-proxy", "1", "400d"}}},
      {{"get", "apiservices"},
       {"NAME", "SERVICE", "AVAILABLE", "AGE"},
       {{"v1.apps", "Local", "True", "400d"},
        {"v1beta1.metrics.k8s.io", "kube-system/metrics-server", "False (MissingEndpoints)",
         "58d"}}},
  };
  for (const auto& c : cases) {
    // The resource name labels the case in a failure message.
    SCOPED_TRACE(c.args[1]);
    expect_table(c.args, c.headers, c.rows);
  }
}

// Kinds the fake's discovery table may not list yet are added for this test,
// so their printers are checked either way.
TEST_F(KubectlTables, SchedulingCoordinationStorageAndFlowControlKinds) {
  // Group, version, kind, plural name and whether the kind is namespaced. The last value decides
  // how its objects are addressed, so it has to agree with the objects and queries below: Lease
  // and Event are the namespaced ones here.
  const FakeResourceType types[] = {
      {"scheduling.k8s.io", "v1", "PriorityClass", "priorityclasses", false},
      {"coordination.k8s.io", "v1", "Lease", "leases", true},
      {"certificates.k8s.io", "v1", "CertificateSigningRequest", "certificatesigningrequests",
       false},
      {"node.k8s.io", "v1", "RuntimeClass", "runtimeclasses", false},
      {"storage.k8s.io", "v1", "VolumeAttachment", "volumeattachments", false},
      {"storage.k8s.io", "v1", "CSIDriver", "csidrivers", false},
      {"storage.k8s.io", "v1", "CSINode", "csinodes", false},
      {"admissionregistration.k8s.io", "v1", "MutatingWebhookConfiguration",
       "mutatingwebhookconfigurations", false},
      {"admissionregistration.k8s.io", "v1", "ValidatingWebhookConfiguration",
       "validatingwebhookconfigurations", false},
      {"flowcontrol.apiserver.k8s.io", "v1", "FlowSchema", "flowschemas", false},
      {"flowcontrol.apiserver.k8s.io", "v1", "PriorityLevelConfiguration",
       "prioritylevelconfigurations", false},
      {"events.k8s.io", "v1", "Event", "events", true},
  };
  // Read against the same written-at instant as the main fixture, so the ages of both sets refer
  // to one present.
  auto extra = read_fixture_at_now(k_realistic + "/extra", k_realistic_written_at);
  ASSERT_TRUE(extra) << extra.error();
  for (auto& o : *extra) {
    // The object is tried first and a type is registered only when add_object rejects it with
    // invalid_argument, so kinds the fake already lists keep their own entry. The object is then
    // added again. A second exception is not caught here and fails the test, for example for a
    // kind that `types` does not contain.
    try {
      fake_->add_object(o);
    } catch (const std::invalid_argument&) {
      // Types are matched by kind alone, not by group or version, so a kind name should occur only
      // once in `types`.
      for (const auto& t : types)
        if (t.kind == o.value("kind", "")) fake_->add_resource_type(t);
      fake_->add_object(o);
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> headers;
    Rows rows;
  };
  const Case cases[] = {
      {{"get", "priorityclasses", "-o", "wide"},
       {"NAME", "VALUE", "GLOBAL-DEFAULT", "AGE", "PREEMPTIONPOLICY"},
       {{"shop-critical", "1000000", "false", "40d", "PreemptLowerPriority"},
        {"batch-low", "100", "true", "6d5h", "Never"}}},
      {{"get", "leases", "-n", "kube-system"},
       {"NAME", "HOLDER", "AGE"},
       {{"kube-controller-manager", "cp-1_5f0c2e7a-1b3d-4c8e-9a6f-2d7e8b9c0a1f", "400d"}}},
      {{"get", "certificatesigningrequests"},
       {"NAME", "AGE", "SIGNERNAME", "REQUESTOR", "REQUESTEDDURATION", "CONDITION"},
       {{"csr-8x2kf", "3h20m", "kubernetes.io/kube-apiserver-client-kubelet",
         "system:node:worker-1", "24h", "Approved,Issued"},
        {"jane-access", "25m", "kubernetes.io/kube-apiserver-client", "kubernetes-admin", "<none>",
         "Pending"}}},
      {{"get", "runtimeclasses"}, {"NAME", "HANDLER", "AGE"}, {{"gvisor", "runsc", "40d"}}},
      {{"get", "volumeattachments"},
       {"NAME", "ATTACHER", "PV", "NODE", "ATTACHED", "AGE"},
       {{"csi-3f6b2a9c8d7e", "pd.csi.storage.gke.io", "pvc-data-db-0", "worker-1", "true", "39d"}}},
      {{"get", "csidrivers"},
       {"NAME", "ATTACHREQUIRED", "PODINFOONMOUNT", "STORAGECAPACITY", "TOKENREQUESTS",
        "REQUIRESREPUBLISH", "MODES", "AGE"},
       {{"pd.csi.storage.gke.io", "true", "false", "false", "<unset>", "false", "Persistent",
         "40d"}}},
      {{"get", "csinodes"}, {"NAME", "DRIVERS", "AGE"}, {{"worker-1", "1", "400d"}}},
      {{"get", "mutatingwebhookconfigurations"},
       {"NAME", "WEBHOOKS", "AGE"},
       {{"sidecar-injector", "2", "40d"}}},
      {{"get", "validatingwebhookconfigurations"},
       {"NAME", "WEBHOOKS", "AGE"},
       {{"policy-check", "1", "12d"}}},
      // The server sorts flow schemas by precedence.
      {{"get", "flowschemas"},
       {"NAME", "PRIORITYLEVEL", "MATCHINGPRECEDENCE", "DISTINGUISHERMETHOD", "AGE", "MISSINGPL"},
       {{"exempt", "exempt", "1", "<none>", "400d", "False"},
        {"system-leader-election", "leader-election", "100", "ByUser", "400d", "?"},
        {"workload-low", "workload-low", "9000", "ByUser", "400d", "False"}}},
      {{"get", "prioritylevelconfigurations"},
       {"NAME", "TYPE", "NOMINALCONCURRENCYSHARES", "QUEUES", "HANDSIZE", "QUEUELENGTHLIMIT",
        "AGE"},
       {{"exempt", "Exempt", "<none>", "<none>", "<none>", "<none>", "400d"},
        {"workload-low", "Limited", "100", "128", "6", "50", "400d"},
        {"catch-all", "Limited", "5", "<none>", "<none>", "<none>", "400d"}}},
  };
  for (const auto& c : cases) {
    // Labels failures with the resource name, as the cases share one assertion helper.
    SCOPED_TRACE(c.args[1]);
    expect_table(c.args, c.headers, c.rows);
  }
}

}  // namespace
}  // namespace tarvelin::test
