// The object list's read of every pod (list_kind_in_context: pages of 500,
// each item straight into its row) on 10,000 and 50,000 fake pods, beside
// libcurl receiving the very same pages over one connection and
// `kubectl get pods -A` on the same fake, in the same run. A cold read
// opens its own connection and has no kept rows; a refresh reads the same
// unchanged list again, every row kept from the read before.
//
// The ways are interleaved, one of each per round, and the medians of the
// rounds reported: the fake's own speed drifts from minute to minute.
// Reported: wall time per run, peak resident-set growth against the bytes
// of the pages, and the ratios at the end.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <yaml-cpp/yaml.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/pod_scale_fixture.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/list_reads.hpp"
#include "core/cluster/object_summary.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/json_types.hpp"
#include "platform/kube/requests.hpp"

namespace {

using namespace tarvelin::bench;
namespace async = tarvelin::platform::async;

constexpr int rounds = 5;
constexpr int cold_contexts = 2 * rounds;  // a cold read and a tree read per round

struct Figures {
  // One entry per round; each round runs every way once, so that all meet
  // the machine and the fake in the same state.
  std::vector<double> curl, cold, refresh, tree;
  double kubectl_seconds = 0, body_mib = 0, cold_peak_mib = 0, tree_peak_mib = 0;
};
std::map<int, Figures> figures;  // by pods per namespace

async::Runtime& runtime() {
  static async::Runtime instance("object-fetch", 2);  // the fetch worker's runtime
  return instance;
}

// One fake per size, with its context copied under several names so that
// each cold read starts without a client or kept rows.
struct Cluster {
  explicit Cluster(int pods_each) : fake({}, {}, pods_each) {
    YAML::Node config = YAML::LoadFile(fake.kubeconfig());
    YAML::Node first = config["contexts"][0];
    YAML::Node contexts(YAML::NodeType::Sequence);
    for (int i = 0; i <= cold_contexts; ++i) {
      YAML::Node entry = YAML::Clone(first);
      entry["name"] = "c" + std::to_string(i);
      contexts.push_back(entry);
    }
    config["contexts"] = contexts;
    config["current-context"] = "c0";
    kubeconfig = fake.home() + "/kubeconfig-copies";
    std::ofstream(kubeconfig) << YAML::Dump(config);
    server = config["clusters"][0]["cluster"]["server"].as<std::string>();
    ca = *kube::decode_base64(
        config["clusters"][0]["cluster"]["certificate-authority-data"].as<std::string>());
    if (auto token = config["users"][0]["user"]["token"]) bearer = token.as<std::string>();
  }
  FakeServer fake;
  std::string kubeconfig, server, ca, bearer;
  int next_cold = 1;
};

Cluster& cluster(int pods_each) {
  static std::map<int, std::unique_ptr<Cluster>> clusters;
  auto& slot = clusters[pods_each];
  if (!slot) slot = std::make_unique<Cluster>(pods_each);
  ::setenv("KUBECONFIG", slot->kubeconfig.c_str(), 1);
  ::setenv("HOME", slot->fake.home().c_str(), 1);
  return *slot;
}

std::size_t pod_total(int pods_each) {
  return static_cast<std::size_t>(namespace_count) * static_cast<std::size_t>(pods_each);
}

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The continue token of a page (the fake writes it as plain text, in the
// list's metadata before the items).
std::string continue_token(const std::string& page) {
  const std::string key = "\"continue\":\"";
  const auto at = page.find(key);
  const auto items = page.find("\"items\":");
  if (at == std::string::npos || at > items) return {};
  const auto start = at + key.size();
  return page.substr(start, page.find('"', start) - start);
}

// Seconds for curl to receive every page of the pod list over one
// connection; the bytes received go to `bytes`. Negative when it failed.
double curl_pages(const Cluster& c, std::size_t& bytes) {
  const auto started = std::chrono::steady_clock::now();
  CURL* easy = curl_easy_init();
  curl_blob ca{const_cast<char*>(c.ca.data()), c.ca.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  if (!c.bearer.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + c.bearer).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
  std::string page, token;
  bytes = 0;
  bool ok = true;
  do {
    std::string url = c.server + "/api/v1/pods?limit=500";
    if (!token.empty()) {
      char* escaped = curl_easy_escape(easy, token.c_str(), static_cast<int>(token.size()));
      url += "&continue=" + std::string(escaped);
      curl_free(escaped);
    }
    page.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
    if (curl_easy_perform(easy) != CURLE_OK) {
      ok = false;
      break;
    }
    bytes += page.size();
    token = continue_token(page);
  } while (!token.empty());
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if (!ok) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

tarvelin::core::RowsResult read_pods(const std::string& context) {
  auto run = async::block_on(runtime(), tarvelin::core::list_kind_in_context(
                                            context, std::nullopt, "pods", "", "v1", "Pod", true));
  if (!run) return std::unexpected(tarvelin::core::ReadFailure{std::move(run.error()), false});
  return std::move(*run);
}

// What the read did before: every page parsed whole into trees, then
// summarised; no row kept between reads. Returns the number of rows.
std::size_t read_pods_tree_per_item(const std::string& context) {
  auto run =
      async::block_on(runtime(), [](std::string name) -> boost::asio::awaitable<std::size_t> {
        auto client = co_await tarvelin::core::client_for_context(name);
        if (!client) co_return 0;
        const kube::ResourceType type{"", "v1", "pods", "Pod", true};
        kube::ListParams params;
        params.limit = tarvelin::core::list_page_size;
        std::vector<tarvelin::core::ObjectSummary> read;
        for (;;) {
          auto page = co_await tarvelin::core::with_kube_deadline(
              kube::list_objects(*client, type, std::nullopt, params));
          if (!page) co_return 0;
          auto more = tarvelin::core::summarize_objects(kube::parse_items(*page), name, "Pod", "",
                                                        "v1", "pods");
          read.insert(read.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
          if (page->continue_token.empty()) break;
          params.continue_token = std::move(page->continue_token);
        }
        co_return read.size();
      }(context));
  return run ? *run : 0;
}

// Seconds and peak resident-set growth (MiB) of `read`, which returns the
// number of rows it read.
template <class Read>
std::pair<double, double> timed_read(Read read, std::size_t expected, bool& ok) {
  ::malloc_trim(0);  // what an earlier read freed does not hide this one's growth
  PeakSampler sampler;
  const auto started = std::chrono::steady_clock::now();
  ok = read() == expected;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {seconds, static_cast<double>(sampler.stop()) / (1 << 20)};
}

// Each iteration is one round: curl, a cold read (its own connection, no
// kept rows), a refresh of the same unchanged list (every row kept from the
// read before) and the tree-per-item read.
void BM_ListRead(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  Cluster& c = cluster(pods_each);
  const std::size_t expected = pod_total(pods_each);
  if (!read_pods("c0")) {
    state.SkipWithError("first read failed");
    return;
  }
  Figures& f = figures[pods_each];
  auto rows_of = [](const std::string& context) {
    auto rows = read_pods(context);
    return rows ? rows->rows.size() : 0;
  };
  for (auto _ : state) {
    if (c.next_cold + 1 > cold_contexts) {
      state.SkipWithError("no cold context left");
      break;
    }
    std::size_t bytes = 0;
    const double curl = curl_pages(c, bytes);
    bool cold_ok = false, refresh_ok = false, tree_ok = false;
    const std::string cold_context = "c" + std::to_string(c.next_cold++);
    const auto [cold, cold_peak] =
        timed_read([&] { return rows_of(cold_context); }, expected, cold_ok);
    const double refresh = timed_read([&] { return rows_of("c0"); }, expected, refresh_ok).first;
    const std::string tree_context = "c" + std::to_string(c.next_cold++);
    const auto [tree, tree_peak] =
        timed_read([&] { return read_pods_tree_per_item(tree_context); }, expected, tree_ok);
    if (curl < 0 || !cold_ok || !refresh_ok || !tree_ok) {
      state.SkipWithError(curl < 0 ? "curl failed" : "wrong number of pods");
      break;
    }
    state.SetIterationTime(cold);
    f.curl.push_back(curl);
    f.cold.push_back(cold);
    f.refresh.push_back(refresh);
    f.tree.push_back(tree);
    f.body_mib = static_cast<double>(bytes) / (1 << 20);
    f.cold_peak_mib = std::max(f.cold_peak_mib, cold_peak);
    f.tree_peak_mib = std::max(f.tree_peak_mib, tree_peak);
  }
  state.counters["curl_ms"] = median(f.curl) * 1e3;
  state.counters["refresh_ms"] = median(f.refresh) * 1e3;
  state.counters["tree_ms"] = median(f.tree) * 1e3;
  state.counters["body_MiB"] = f.body_mib;
  state.counters["peak_rss_growth_MiB"] = f.cold_peak_mib;
}

void BM_KubectlGetPodsAllNamespaces(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  double peak = 0;
  measure_kubectl(state, cluster(pods_each).fake, {"get", "pods", "-A"},
                  figures[pods_each].kubectl_seconds, peak);
}

// 100 and 500 pods in each of the 100 namespaces.
#define SIZES Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ListRead)->SIZES->Iterations(rounds);
BENCHMARK(BM_KubectlGetPodsAllNamespaces)->SIZES->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [pods_each, f] : figures) {
    if (f.cold.empty()) continue;
    const double curl = median(f.curl), cold = median(f.cold), refresh = median(f.refresh),
                 tree = median(f.tree);
    std::printf(
        "\n%zu pods (medians of %zu rounds): curl %.0f ms, rows cold %.0f ms (%.2fx curl), "
        "refresh %.0f ms (%.2fx curl), kubectl get pods -A %.0f ms\n",
        pod_total(pods_each), f.cold.size(), curl * 1e3, cold * 1e3, cold / curl, refresh * 1e3,
        refresh / curl, f.kubectl_seconds * 1e3);
    std::printf("  tree per item (the read before) %.0f ms (%.2fx curl)\n", tree * 1e3,
                tree / curl);
    std::printf("  rounds, curl / cold / refresh ms:");
    for (std::size_t i = 0; i < f.cold.size(); ++i)
      std::printf(" %.0f/%.0f/%.0f", f.curl[i] * 1e3, f.cold[i] * 1e3, f.refresh[i] * 1e3);
    std::printf("\n");
    std::printf(
        "  pages %.1f MiB, peak growth of a cold read %.1f MiB (%.2fx the pages), tree per item "
        "%.1f MiB (%.2fx)\n",
        f.body_mib, f.cold_peak_mib, f.cold_peak_mib / f.body_mib, f.tree_peak_mib,
        f.tree_peak_mib / f.body_mib);
  }
  if (figures.contains(100) && figures.contains(500) && !figures[100].cold.empty() &&
      !figures[500].cold.empty()) {
    const Figures &small = figures[100], &big = figures[500];
    std::printf("  10k to 50k: rows x%.2f, tree per item x%.2f, curl x%.2f\n",
                median(big.cold) / median(small.cold), median(big.tree) / median(small.tree),
                median(big.curl) / median(small.curl));
  }
  return 0;
}
