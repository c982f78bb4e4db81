// The object list's read of every pod (list_kind_in_context: pages of 500,
// each item straight into its row) on 10,000 and 50,000 fake pods, beside
// libcurl receiving the very same pages over one connection and
// `kubectl get pods -A` on the same fake, in the same run. A cold read
// opens its own connection and has no kept rows; a refresh reads the same
// unchanged list again, every row kept from the read before.
//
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

#include "app/objects/fetch_reads.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/cluster/object_summary.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/json_types.hpp"
#include "platform/kube/requests.hpp"

namespace {

using namespace tarvelin::bench;
namespace app = tarvelin::app;
namespace async = tarvelin::platform::async;

constexpr int cold_contexts = 8;  // three cold reads of each way, and spares

struct Figures {
  double curl_seconds = 0, cold_seconds = 0, refresh_seconds = 0, kubectl_seconds = 0;
  double body_mib = 0, cold_peak_mib = 0, tree_seconds = 0, tree_peak_mib = 0;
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

void BM_CurlPages(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  Cluster& c = cluster(pods_each);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    CURL* easy = curl_easy_init();
    curl_blob ca{c.ca.data(), c.ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    if (!c.bearer.empty())
      headers = curl_slist_append(headers, ("Authorization: Bearer " + c.bearer).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    std::string page, token;
    std::size_t bytes = 0;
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
        state.SkipWithError("curl failed");
        break;
      }
      bytes += page.size();
      token = continue_token(page);
    } while (!token.empty());
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    state.counters["body_MiB"] = static_cast<double>(bytes) / (1 << 20);
    figures[pods_each].curl_seconds = seconds;
    figures[pods_each].body_mib = static_cast<double>(bytes) / (1 << 20);
  }
}

app::RowsResult read_pods(const std::string& context) {
  auto run = async::block_on(
      runtime(), app::list_kind_in_context(context, std::nullopt, "pods", "", "v1", "Pod", true));
  if (!run) return std::unexpected(app::ReadFailure{std::move(run.error()), false});
  return std::move(*run);
}

void BM_TableRowsCold(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  Cluster& c = cluster(pods_each);
  for (auto _ : state) {
    if (c.next_cold > cold_contexts) {
      state.SkipWithError("no cold context left");
      break;
    }
    const std::string context = "c" + std::to_string(c.next_cold++);
    ::malloc_trim(0);  // what an earlier read freed does not hide this one's growth
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    auto rows = read_pods(context);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = static_cast<double>(sampler.stop()) / (1 << 20);
    if (!rows || rows->rows.size() != pod_total(pods_each)) {
      state.SkipWithError(rows ? "wrong number of pods" : rows.error().text.c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["peak_rss_growth_MiB"] = peak;
    figures[pods_each].cold_seconds = seconds;
    figures[pods_each].cold_peak_mib = std::max(figures[pods_each].cold_peak_mib, peak);
  }
}

// What the read did before: every page parsed whole into trees, then
// summarised; no row kept between reads.
void BM_TableRowsTreePerItem(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  Cluster& c = cluster(pods_each);
  for (auto _ : state) {
    if (c.next_cold > cold_contexts) {
      state.SkipWithError("no cold context left");
      break;
    }
    const std::string context = "c" + std::to_string(c.next_cold++);
    ::malloc_trim(0);  // what an earlier read freed does not hide this one's growth
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    auto rows =
        async::block_on(runtime(), [](std::string name) -> boost::asio::awaitable<std::size_t> {
          auto client = co_await tarvelin::core::client_for_context(name);
          if (!client) co_return 0;
          const kube::ResourceType type{"", "v1", "pods", "Pod", true};
          kube::ListParams params;
          params.limit = app::list_page_size;
          std::vector<tarvelin::core::ObjectSummary> read;
          for (;;) {
            auto page = co_await tarvelin::core::with_kube_deadline(
                kube::list_objects(*client, type, std::nullopt, params));
            if (!page) co_return 0;
            auto more = tarvelin::core::summarize_objects(kube::parse_items(*page), name, "Pod",
                                                          "", "v1", "pods");
            read.insert(read.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
            if (page->continue_token.empty()) break;
            params.continue_token = std::move(page->continue_token);
          }
          co_return read.size();
        }(context));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = static_cast<double>(sampler.stop()) / (1 << 20);
    if (!rows || *rows != pod_total(pods_each)) {
      state.SkipWithError("wrong number of pods");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["peak_rss_growth_MiB"] = peak;
    figures[pods_each].tree_seconds = seconds;
    figures[pods_each].tree_peak_mib = std::max(figures[pods_each].tree_peak_mib, peak);
  }
}

void BM_TableRowsRefresh(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  cluster(pods_each);
  if (!read_pods("c0")) {
    state.SkipWithError("first read failed");
    return;
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto rows = read_pods("c0");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!rows || rows->rows.size() != pod_total(pods_each)) {
      state.SkipWithError("wrong number of pods");
      break;
    }
    state.SetIterationTime(seconds);
    figures[pods_each].refresh_seconds = seconds;
  }
}

void BM_KubectlGetPodsAllNamespaces(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  double peak = 0;
  measure_kubectl(state, cluster(pods_each).fake, {"get", "pods", "-A"},
                  figures[pods_each].kubectl_seconds, peak);
}

// 100 and 500 pods in each of the 100 namespaces.
#define SIZES Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
BENCHMARK(BM_CurlPages)->SIZES;
BENCHMARK(BM_TableRowsCold)->SIZES;
BENCHMARK(BM_TableRowsTreePerItem)->SIZES;
BENCHMARK(BM_TableRowsRefresh)->SIZES;
BENCHMARK(BM_KubectlGetPodsAllNamespaces)->SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [pods_each, f] : figures) {
    if (f.curl_seconds <= 0 || f.cold_seconds <= 0) continue;
    std::printf(
        "\n%zu pods: curl %.0f ms, rows cold %.0f ms (%.2fx curl), refresh %.0f ms (%.2fx curl), "
        "kubectl get pods -A %.0f ms\n",
        pod_total(pods_each), f.curl_seconds * 1e3, f.cold_seconds * 1e3,
        f.cold_seconds / f.curl_seconds, f.refresh_seconds * 1e3,
        f.refresh_seconds / f.curl_seconds, f.kubectl_seconds * 1e3);
    std::printf("  tree per item (the read before) %.0f ms (%.2fx curl)\n", f.tree_seconds * 1e3,
                f.tree_seconds / f.curl_seconds);
    std::printf(
        "  pages %.1f MiB, peak growth of a cold read %.1f MiB (%.2fx the pages), tree per item "
        "%.1f MiB (%.2fx)\n",
        f.body_mib, f.cold_peak_mib, f.cold_peak_mib / f.body_mib, f.tree_peak_mib,
        f.tree_peak_mib / f.body_mib);
  }
  if (figures.contains(100) && figures.contains(500) && figures[100].cold_seconds > 0) {
    std::printf("  10k to 50k: rows x%.2f, tree per item x%.2f, curl x%.2f\n",
                figures[500].cold_seconds / figures[100].cold_seconds,
                figures[500].tree_seconds / figures[100].tree_seconds,
                figures[500].curl_seconds / figures[100].curl_seconds);
  }
  return 0;
}
