// The bubbles view packs each namespace's pods per cluster node; a large
// group (250 pods) must pack well within one frame (16 ms). The exhaustive
// search of the same definition is measured beside it for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/map/layout/circle_packer.hpp"

namespace {

// Pod radii as the bubble layout makes them from memory figures: 8 to 34.
std::vector<float> pod_radii(int n) {
  std::vector<float> radii(static_cast<std::size_t>(n));
  unsigned state = 12345;
  for (float& r : radii) {
    state = state * 1103515245u + 12345u;
    r = 8.0f + static_cast<float>((state >> 16) % 2600) / 100.0f;
  }
  return radii;
}

void BM_PackCircles(benchmark::State& state) {
  const auto radii = pod_radii(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarvelin::app::pack_circles(radii));
}
BENCHMARK(BM_PackCircles)->Arg(10)->Arg(50)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond);

void BM_PackCirclesEqualRadii(benchmark::State& state) {
  const std::vector<float> radii(static_cast<std::size_t>(state.range(0)), 8.0f);
  for (auto _ : state) benchmark::DoNotOptimize(tarvelin::app::pack_circles(radii));
}
BENCHMARK(BM_PackCirclesEqualRadii)->Arg(250)->Unit(benchmark::kMillisecond);

void BM_PackCirclesExhaustive(benchmark::State& state) {
  const auto radii = pod_radii(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tarvelin::app::pack_circles_exhaustive(radii));
}
BENCHMARK(BM_PackCirclesExhaustive)->Arg(50)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
