// How long reading the log tail takes on a seller's months-old log, next to tail(1).
// Run: build/linux/bin/log_tail_benchmark [--benchmark_repetitions=15]
// BRENVIK_BENCH_LOG_MIB sets the log's size (default 1024 MiB); the log is made once in
// the temporary folder and kept for later runs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/connector_api.h"
#include "bridge/log_tail.h"
#include "base/process_runner.h"

namespace {

namespace fs = std::filesystem;

// The result is in bytes: with the variable unset, 1024 * 1024 * 1024 = 1073741824.
std::uint64_t wanted_size() {
  const char* mib = std::getenv("BRENVIK_BENCH_LOG_MIB");
  return (mib ? std::stoull(mib) : 1024ull) * 1024 * 1024;
}

const fs::path& big_log() {
  static const fs::path file = [] {
    const std::uint64_t size = wanted_size();
    const fs::path path = fs::temp_directory_path() / ("brenvik-bench-" + std::to_string(size) + ".log");
    std::error_code error;
    // For a missing file file_size returns the largest uintmax_t, which differs from the wanted
    // size, so an absent log and one left half written are both built anew.
    if (fs::file_size(path, error) != size) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::string chunk;
      for (int i = 0; chunk.size() < (1 << 20); ++i) {
        chunk += "2026-12-18 12:00:" + std::to_string(i % 60) + " INFO FunPay synchronized " + std::to_string(i) +
                 " orders, 2 messages; \xD0\xB2\xD1\x81\xD0\xB5 \xD0\xBE\xD0\xBA\n";
      }
      for (std::uint64_t written = 0; written < size;) {
        // The last piece is cut, mid-line if need be, so the file gets exactly `size` bytes;
        // otherwise the check above would rebuild it on the next run.
        const std::uint64_t part = std::min<std::uint64_t>(chunk.size(), size - written);
        out.write(chunk.data(), static_cast<std::streamsize>(part));
        written += part;
      }
    }
    return path;
  }();
  return file;
}

// On Linux ru_maxrss is in KiB and is the high mark of the whole process, so it never falls
// between benchmarks.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void LogTail(benchmark::State& state) {
  const fs::path& file = big_log();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = brenvik::read_log_tail(file, brenvik::log_tail_lines).size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["file_mib"] = static_cast<double>(fs::file_size(file) >> 20);
  state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

void TailCommand(benchmark::State& state) {
  const fs::path& file = big_log();
  for (auto _ : state) {
    // Starting the process and collecting its output are part of the timed work. The two
    // benchmarks compare like with like while this 120 equals log_tail_lines.
    const auto result = brenvik::run_process({"tail", {"-n", "120", file.string()}, std::nullopt, std::chrono::seconds(60)});
    if (!result || result->exit_status != 0) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("tail failed");
      break;
    }
    benchmark::DoNotOptimize(result->standard_output.size());
  }
}

}  // namespace

// Gets one value per repetition and sorts a copy, as v is const. Fifteen values give index 7, the
// middle one; four give index 2, the upper of the two middle values.
BENCHMARK(LogTail)->Unit(benchmark::kMicrosecond)->ComputeStatistics("median", [](const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
});
BENCHMARK(TailCommand)->Unit(benchmark::kMicrosecond)->ComputeStatistics("median", [](const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
});

BENCHMARK_MAIN();
