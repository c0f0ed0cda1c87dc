// How long assembling the page takes at start-up: the template with the three shipped
// images read, encoded and written in. Run: build/linux/bin/page_assembly_benchmark

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "app/page_assembly.h"

namespace {

void RenderedHtml(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    size = brenvik::rendered_html().size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["page_bytes"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(RenderedHtml)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    });

BENCHMARK_MAIN();
